#pragma once

#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Types.h"
#include "data/Occurrence.h"
#include "data/User.h"

// One occurrence as the search result holds it.
struct TOccurrencePrintItem {
    TOccurrenceData Occurrence;  // with its Cameras for the detail
    TOccurrenceTypeData Type;
    TUserData Operator;
    TUserData Owner;              // empty when nobody recorded it for the operator
    TMultiStringArray CustomValues;  // [label, text] pairs, as the pages show stored values
};

// What every printout carries besides its records.
struct TPrintHeader {
    int Language = 1;       // 1 Portuguese, 2 English, as the session's
    std::string Title;      // the printing page's title (the request printout makes its own)
    std::string Company;    // the company name of the configuration
    std::string Logo;       // LoadCompanyLogo(files folder, as bitmap); empty for none
    TDateTime Now = 0;
};

// The lists of texts of the occurrence list report (TReportKind::OccurrenceList): the occurrences in the
// order given, each with its custom values.
TMultiStringArray OccurrenceListPrint(const TPrintHeader& header, const std::vector<TOccurrencePrintItem>& items);
// Its download name: "Lista de ocorrências" / "Occurrence list".
std::string OccurrenceListPrintName(int language);

// The lists of texts of the occurrence detail report (TReportKind::OccurrenceDetail), cameras included.
TMultiStringArray OccurrenceDetailPrint(const TPrintHeader& header, const TOccurrencePrintItem& item);
// Its download name: "Ocorrência <n>" / "Occurrence <n>".
std::string OccurrenceDetailPrintName(int language, int32_t code);

// The lists of texts of the request report (TReportKind::Request): the rows of the request page's data grid,
// [label, value] each, in row order; a label without value is a section heading, an empty row stays empty.
TMultiStringArray RequestPrint(const TPrintHeader& header, int32_t number, const TMultiStringArray& rows);
// Its download name: "Chamado n.<n>" / "Request nr.<n>".
std::string RequestPrintName(int language, int32_t number);
