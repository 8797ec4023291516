/*
 * Turns occurrence and request data into the flat text lists the printed reports read, and builds
 * their download names, in Portuguese or English. In each printout the first list holds the header
 * texts: title, company, logo, footer, page caption and date line. The later lists hold the
 * records, flattened into groups of fixed size, so a reader finds each value by its offset. The
 * language is taken from the header on every call; nothing is cached.
 */
#include "reports/Printouts.h"

#include <string_view>

namespace {

struct TBilingual {
    std::string_view Portuguese;
    std::string_view English;
};

// Only language 2 gives English; 1 and any other value give Portuguese.
std::string In(int language, const TBilingual& text) {
    return std::string(language == 2 ? text.English : text.Portuguese);
}

constexpr TBilingual kFooter{"Quorvex - Sistema de Segurança Digital", "Quorvex - IP Surveillance System"};
constexpr TBilingual kPage{"Página", "Page"};
// Keeps its trailing ": " because the date text is appended directly to it.
constexpr TBilingual kDate{"Data: ", "Date: "};

// Captions of the list, each followed by its value.
constexpr TBilingual kListHeading{"Ocorrência: ", "Occurrence: "};
// Seven captions, in the same order as the seven values that OccurrenceListPrint adds after them.
constexpr TBilingual kListCaptions[] = {
    {"Data da ocorrência: ", "Occurrence date: "}, {"Data do cadastro: ", "Registration date: "},
    {"Operador: ", "Operator: "},                  {"Autor: ", "Author: "},
    {"Tipo de ocorrência: ", "Occurrence type: "}, {"Ocorrência: ", "Occurrence: "},
    {"Providências: ", "Measures: "},
};
constexpr TBilingual kListName{"Lista de ocorrências", "Occurrence list"};

// Captions of the detail rows.
constexpr TBilingual kNumber{"Número", "Number"};
constexpr TBilingual kOccurrenceDate{"Data da ocorrência", "Occurrence date"};
constexpr TBilingual kRegistrationDate{"Data do cadastro", "Registration date"};
constexpr TBilingual kType{"Tipo de ocorrência", "Occurrence type"};
constexpr TBilingual kOperator{"Operador", "Operator"};
constexpr TBilingual kOwner{"Autor", "Author"};
constexpr TBilingual kOccurrence{"Ocorrência", "Occurrence"};
constexpr TBilingual kMeasures{"Providências", "Measures"};
constexpr TBilingual kCameras{"Câmeras", "Cameras"};
constexpr TBilingual kDetailName{"Ocorrência ", "Occurrence "};

constexpr TBilingual kRequestTitle{"Visualização do chamado n: ", "View of request nr: "};
constexpr TBilingual kRequestName{"Chamado n.", "Request nr."};

std::string CodeAndName(int32_t code, const std::string& name) { return std::to_string(code) + " - " + name; }

// The recorder is printed only when somebody recorded the occurrence for its operator.
bool HasOwner(const TOccurrencePrintItem& item) { return item.Occurrence.OWNER != -1; }

// A missing entry reads as an empty string, so a short row still gives a full group. Example: the
// one-entry row ["Heading"] gives "Heading" and "".
std::string PairEntry(const TStringArray& pair, size_t index) { return index < pair.size() ? pair[index] : std::string(); }

// A negative timestamp prints as an empty string.
std::string DateText(TDateTime value) { return value < 0 ? std::string() : RegionalDateTimeText(value); }

}  // namespace

TMultiStringArray OccurrenceListPrint(const TPrintHeader& header, const std::vector<TOccurrencePrintItem>& items) {
    const int language = header.Language;
    // Three lists: the header, the occurrences and the custom values.
    TMultiStringArray data(3);
    data[0] = {header.Title, header.Company, In(language, kFooter), In(language, kPage), header.Logo,
               In(language, kDate) + RegionalDateTimeText(header.Now)};
    // Each occurrence adds exactly 16 entries to data[1]: its code, the heading with the code, the
    // seven captions and the seven values. Example: three occurrences give 48 entries.
    for (const TOccurrencePrintItem& item : items) {
        const TOccurrenceData& occurrence = item.Occurrence;
        const std::string code = std::to_string(occurrence.CODE);
        data[1].push_back(code);
        data[1].push_back(In(language, kListHeading) + code);
        for (const TBilingual& caption : kListCaptions)
            data[1].push_back(In(language, caption));
        // The owner's name is printed only when HasOwner holds; otherwise an empty string keeps
        // the group at 16 entries.
        data[1].insert(data[1].end(), {DateText(occurrence.OCCURRENCE_DATE), DateText(occurrence.DATE),
                                       item.Operator.NAME, HasOwner(item) ? item.Owner.NAME : std::string(),
                                       item.Type.NAME, occurrence.OCCURRENCE, occurrence.ARRANGEMENTS});
        // Each custom value adds a triple of occurrence code, label and text to data[2], and the
        // code ties it to its occurrence. Example: occurrence 42 with two custom values adds six
        // entries, each triple starting with "42".
        for (const TStringArray& pair : item.CustomValues)
            data[2].insert(data[2].end(), {code, PairEntry(pair, 0), PairEntry(pair, 1)});
    }
    return data;
}

std::string OccurrenceListPrintName(int language) { return In(language, kListName); }

TMultiStringArray OccurrenceDetailPrint(const TPrintHeader& header, const TOccurrencePrintItem& item) {
    const int language = header.Language;
    const TOccurrenceData& occurrence = item.Occurrence;
    // The cameras one after another, each with its description.
    std::string cameras;
    // Example: camera A described as x and camera B described as y give "A - x; B - y"; with no
    // cameras the text stays empty.
    for (const TOccurrenceCameraData& camera : occurrence.Cameras) {
        if (!cameras.empty())
            cameras += "; ";
        cameras += camera.Camera.NAME + " - " + camera.Camera.DESCRIPTION;
    }
    TMultiStringArray data(2);
    // Eight header texts, including the cameras caption and the joined camera text.
    data[0] = {header.Logo, header.Company, header.Title, In(language, kFooter), In(language, kPage),
               In(language, kCameras), cameras, In(language, kDate) + RegionalDateTimeText(header.Now)};
    // Label and value pairs: eight fixed pairs first, then one pair for each custom value.
    data[1] = {In(language, kNumber), std::to_string(occurrence.CODE),
               In(language, kOccurrenceDate), DateText(occurrence.OCCURRENCE_DATE),
               In(language, kRegistrationDate), DateText(occurrence.DATE),
               In(language, kType), CodeAndName(item.Type.CODE, item.Type.NAME),
               In(language, kOperator), CodeAndName(item.Operator.CODE, item.Operator.NAME),
               In(language, kOwner), HasOwner(item) ? CodeAndName(item.Owner.CODE, item.Owner.NAME) : std::string(),
               In(language, kOccurrence), occurrence.OCCURRENCE,
               In(language, kMeasures), occurrence.ARRANGEMENTS};
    for (const TStringArray& pair : item.CustomValues)
        data[1].insert(data[1].end(), {PairEntry(pair, 0), PairEntry(pair, 1)});
    return data;
}

// kDetailName ends in a space, so code 7 gives "Occurrence 7" in English.
std::string OccurrenceDetailPrintName(int language, int32_t code) {
    return In(language, kDetailName) + std::to_string(code);
}

// The title is built here from the request number; header.Title is not used.
TMultiStringArray RequestPrint(const TPrintHeader& header, int32_t number, const TMultiStringArray& rows) {
    const int language = header.Language;
    TMultiStringArray data(2);
    data[0] = {header.Logo, header.Company, In(language, kRequestTitle) + std::to_string(number), In(language, kFooter),
               In(language, kPage), In(language, kDate) + RegionalDateTimeText(header.Now)};
    // Every row gives exactly two entries, so an empty row stays an empty pair and a heading is a
    // label with an empty value.
    for (const TStringArray& row : rows)
        data[1].insert(data[1].end(), {PairEntry(row, 0), PairEntry(row, 1)});
    return data;
}

// There is no space before the number: number 15 gives "Request nr.15".
std::string RequestPrintName(int language, int32_t number) { return In(language, kRequestName) + std::to_string(number); }
