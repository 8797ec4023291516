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
    // keeps them as "yyyy-mm-dd hh:nn:ss" text; its expression is the one the day index of the occurrences holds.
    if (backend == TDatabaseBackend::PostgreSQL) return "CAST(" + std::string(column) + " AS DATE)";
    return "substr(" + std::string(column) + ", 1, 10)";
}

void TChartReport::ReadItems(const std::string& sql, const std::vector<TDbValue>& values, TChartGrouping grouping) {
    TResultSet rows = Connection_.Query(sql, values);
    for (rows.First(); !rows.Eof(); rows.Next()) {
        TChartReportSerieItem item;
        if (grouping == cgPerDay) {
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

// The records per day: the rows are one per record and the conditions only narrow the rows, so each
// record counts once.
std::string PerDayCount(std::string_view day, std::string_view rows, const TSqlWhere& where) {
    return "SELECT " + std::string(day) + " AS LABEL, COUNT(*) AS COUNT FROM " + std::string(rows) + where.Clause() +
           " GROUP BY " + std::string(day) + " ORDER BY 1";
}

// The records per type, counted by the type's key (which its index serves) and named after: names without
// regard to case or accents, then as written.
std::string PerTypeCount(std::string_view typeKey, std::string_view rows, std::string_view types,
                         const TSqlWhere& where) {
    return "SELECT T.NAME AS LABEL, C.COUNT AS COUNT FROM (SELECT " + std::string(typeKey) +
           " AS TYPE_KEY, COUNT(*) AS COUNT FROM " + std::string(rows) + where.Clause() + " GROUP BY " +
           std::string(typeKey) + ") C INNER JOIN " + std::string(types) +
           " T ON T.CODE_PK = C.TYPE_KEY ORDER BY TV_FOLD(T.NAME), T.NAME";
}

}  // namespace

void TOccurrenceChartReport::Execute(const TOccurrenceChartReportFilter& filter) {
    Clear();
    if (filter.Grouping != cgPerDay && filter.Grouping != cgPerType) return;
    const TDatabaseBackend backend = Connection().Backend();
    TSqlWhere where;
    // A chart finds a typed number inside the stored value, as the request conditions do.
    AddOccurrenceConditions(where, OccurrenceConditions(filter), backend, TNumberMatch::Contained);
    // The occurrence's own columns, not the whole view: SQLite leaves unused joins out of plain selects but
    // not out of grouped ones, and would look the type and both users of every occurrence up.
    const std::string rows = OccurrenceRows(backend) + " V";
    if (filter.Grouping == cgPerDay) {
        ReadItems(PerDayCount(DayOfTimestamp("V.T_OCCURRENCES_OCCURRENCE_DATE", backend), rows, where),
                  where.Values(), cgPerDay);
    } else {
        ReadItems(PerTypeCount("V.T_OCCURRENCES_OCCURRENCE_TYPE", rows, "T_OCCURRENCE_TYPES", where),
                  where.Values(), cgPerType);
    }
}

void TRequestChartReport::Execute(const TRequestChartReportFilter& filter) {
    Clear();
    if (filter.Grouping != cgPerDay && filter.Grouping != cgPerType) return;
    TSqlWhere where;
    AddRequestConditions(where, RequestConditions(filter));
    if (filter.Grouping == cgPerDay) {
        ReadItems(PerDayCount(DayOfTimestamp("V.DATE", Connection().Backend()), "V_REQUESTS_SIMPLE V", where),
                  where.Values(), cgPerDay);
    } else {
        ReadItems(PerTypeCount("V.REQUEST_TYPE_CODE", "V_REQUESTS_SIMPLE V", "T_REQUEST_TYPES", where),
                  where.Values(), cgPerType);
    }
}
