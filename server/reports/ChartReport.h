#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Types.h"
#include "data/CustomField.h"
#include "data/RequestFilterData.h"
#include "database/DatabaseConnection.h"

// How a chart counts: per day of the record's date, or per type.
enum TChartGrouping : uint8_t {
    cgPerDay = 0,
    cgPerType = 1,
};

// One counted item of a chart: the day ("dd/mm/yyyy") or the type's name, and how many records it has.
struct TChartReportSerieItem {
    std::string Label;
    int32_t Count = 0;
};
using TChartReportSerieList = std::vector<TChartReportSerieItem>;

// What the chart page needs besides the items: its title and the chart style (TChartKind: 0 bar, 1 pie,
// 2 line).
struct TChartReportData {
    std::string Title;
    uint8_t ChartKind = 0;
};

// The conditions of an occurrence chart. Every unset condition accepts any occurrence.
struct TOccurrenceChartReportFilter {
    TIntegerArray OccurrenceTypes;  // occurrence-type CODE_PKs
    TIntegerArray Operators;        // operator CODE_PKs
    TIntegerArray Cameras;          // the occurrence involves at least one of them
    TDateTime DateFrom = -1;        // −1: no date condition
    TDateTime DateTo = -1;
    std::string Occurrence;    // words that must all occur in the description
    std::string Arrangements;  // words that must all occur in the measures
    uint8_t Grouping = cgPerDay;
    TCustomFieldRelationshipList CustomFields;  // every condition must hold
};

// The conditions of a request chart: those of the request search, and the grouping (per day of opening or
// per request type).
struct TRequestChartReportFilter {
    TRequestFilterInsertionData Insertion;
    TRequestFilterSolveData Solve;
    TRequestFilterApprovationData Approvation;
    TRequestStateList States;  // current states accepted; empty for any
    uint8_t Grouping = cgPerDay;
};

void ClearOccurrenceChartFilter(TOccurrenceChartReportFilter& filter);
void ClearRequestChartFilter(TRequestChartReportFilter& filter);

// The counted items of one chart. Each count is one statement on the connection with every value bound.
class TChartReport {
public:
    explicit TChartReport(TDatabaseConnection& connection) : Connection_(connection) {}
    virtual ~TChartReport() = default;
    TChartReport(const TChartReport&) = delete;
    TChartReport& operator=(const TChartReport&) = delete;

    size_t Count() const { return Items_.size(); }
    // The item, or nullptr past the end.
    const TChartReportSerieItem* Item(size_t index) const { return index < Items_.size() ? &Items_[index] : nullptr; }
    const TChartReportSerieList& Items() const { return Items_; }
    void Clear() { Items_.clear(); }

protected:
    TDatabaseConnection& Connection() const { return Connection_; }
    // Runs a statement whose rows hold LABEL (a day per day, a type's name per type) and COUNT, and appends
    // one item per row in row order.
    void ReadItems(const std::string& sql, const std::vector<TDbValue>& values, TChartGrouping grouping);

private:
    TDatabaseConnection& Connection_;
    TChartReportSerieList Items_;
};

class TOccurrenceChartReport : public TChartReport {
public:
    using TChartReport::TChartReport;
    // Replaces the items with the occurrences the filter accepts, counted by its grouping: per day oldest
    // first, or per type in name order. Another grouping counts nothing.
    void Execute(const TOccurrenceChartReportFilter& filter);
};

class TRequestChartReport : public TChartReport {
public:
    using TChartReport::TChartReport;
    // Replaces the items with the requests the filter accepts, counted per day of opening (oldest first) or
    // per request type (in name order). Another grouping counts nothing.
    void Execute(const TRequestChartReportFilter& filter);
};

// The SQL of the calendar day of a timestamp column, as a value that sorts by date.
std::string DayOfTimestamp(std::string_view column, TDatabaseBackend backend);
