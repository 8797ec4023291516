#include "reports/ChartReport.h"

#include <cmath>

#include "common/DateTime.h"
#include "data/OccurrenceFilter.h"
#include "data/RequestFilter.h"
#include "data/SearchConditions.h"

void ClearOccurrenceChartFilter(TOccurrenceChartReportFilter& filter) { filter = TOccurrenceChartReportFilter{}; }

void ClearRequestChartFilter(TRequestChartReportFilter& filter) {
    ClearRequestFilterInsertion(filter.Insertion);
    ClearRequestFilterSolve(filter.Solve);
    ClearRequestFilterApprovation(filter.Approvation);
    filter.States.clear();
    filter.Grouping = cgPerDay;
}

std::string DayOfTimestamp(std::string_view column, TDatabaseBackend backend) {
    // Timestamps are the server's local time without a zone, so their date part is the server's day. SQLite
    // keeps them as "yyyy-mm-dd hh:nn:ss" text.
    if (backend == TDatabaseBackend::PostgreSQL) return "CAST(" + std::string(column) + " AS DATE)";
    return "substr(" + std::string(column) + ", 1, 10)";
}

void TChartReport::ReadItems(const std::string& sql, const std::vector<TDbValue>& values, bool perDay) {
    TResultSet rows = Connection_.Query(sql, values);
    for (rows.First(); !rows.Eof(); rows.Next()) {
        TChartReportSerieItem item;
        if (perDay) {
            item.Label = RegionalDateTimeText(std::floor(rows.FieldByName("LABEL").AsDateTime()));
        } else {
            item.Label = rows.FieldByName("LABEL").AsString();
        }
        item.Count = rows.FieldByName("COUNT").AsInteger();
        Items_.push_back(std::move(item));
    }
}

namespace {

TOccurrenceFilterData OccurrenceConditions(const TOccurrenceChartReportFilter& filter) {
    TOccurrenceFilterData data;
    InitOccurrenceFilter(data);
    data.TypeCodes = filter.OccurrenceTypes;
    data.OperatorCodes = filter.Operators;
    data.CameraCodes = filter.Cameras;
    data.MinDate = filter.DateFrom;
    data.MaxDate = filter.DateTo;
    data.OccurrenceWords = filter.Occurrence;
    data.ArrangementsWords = filter.Arrangements;
    data.CustomFields = filter.CustomFields;
    return data;
}

TRequestFilterData RequestConditions(const TRequestChartReportFilter& filter) {
    TRequestFilterData data;
    ClearRequestFilter(data);
    data.Insertion = filter.Insertion;
    data.Solve = filter.Solve;
    data.Approvation = filter.Approvation;
    data.States = filter.States;
    return data;
}

// One grouped count over a view of one row per record: the conditions only narrow the rows, so each
// record is counted once.
std::string GroupedCount(std::string_view label, std::string_view from, const TSqlWhere& where, bool perDay) {
    std::string sql = "SELECT " + std::string(label) + " AS LABEL, COUNT(*) AS COUNT FROM " + std::string(from) +
                      where.Clause() + " GROUP BY " + std::string(label);
    // Days in date order; names without regard to case or accents, then as written.
    sql += perDay ? " ORDER BY 1" : " ORDER BY TV_FOLD(" + std::string(label) + "), 1";
    return sql;
}

}  // namespace

void TOccurrenceChartReport::Execute(const TOccurrenceChartReportFilter& filter) {
    Clear();
    if (filter.Grouping != cgPerDay && filter.Grouping != cgPerType) return;
    const TDatabaseBackend backend = Connection().Backend();
    TSqlWhere where;
    AddOccurrenceConditions(where, OccurrenceConditions(filter), backend);
    const bool perDay = filter.Grouping == cgPerDay;
    const std::string label =
        perDay ? DayOfTimestamp("V.T_OCCURRENCES_OCCURRENCE_DATE", backend) : "V.T_OCCURRENCE_TYPES_NAME";
    ReadItems(GroupedCount(label, "V_OCCURRENCES V", where, perDay), where.Values(), perDay);
}

void TRequestChartReport::Execute(const TRequestChartReportFilter& filter) {
    Clear();
    if (filter.Grouping != cgPerDay && filter.Grouping != cgPerType) return;
    TSqlWhere where;
    AddRequestConditions(where, RequestConditions(filter));
    const bool perDay = filter.Grouping == cgPerDay;
    const std::string label = perDay ? DayOfTimestamp("V.DATE", Connection().Backend()) : "V.REQUEST_TYPE";
    ReadItems(GroupedCount(label, "V_REQUESTS_SIMPLE V", where, perDay), where.Values(), perDay);
}
