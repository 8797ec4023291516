/*
 * Turns a TRequestFilterData into conditions over the view V_REQUESTS_SIMPLE and runs the three
 * reads of a request list. AddRequestConditions fills a TSqlWhere, and Count and Search append its
 * clause and bound values to their own SELECT. Search returns only request numbers in
 * kRequestListOrder, and Items then reads the list rows for a page of those numbers. The where
 * builder keeps its values in the order its conditions were added, so any placeholders a query
 * writes after the clause need their values appended after where.Values().
 */
#include "data/RequestFilter.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Each repaired-device table is keyed by the request number, so ExactDeviceSet compares the rows
// for V.CODE with the chosen devices.
constexpr TDeviceSetTable kRepairedCameras{"T_REQUESTS_END_CAMERAS", "REQUEST", "CAMERA"};
constexpr TDeviceSetTable kRepairedIOControllers{"T_REQUESTS_END_IO_CONTROLLERS", "REQUEST", "IO_CONTROLLER"};
constexpr TDeviceSetTable kRepairedVideoServers{"T_REQUESTS_END_VIDEO_SERVERS", "REQUEST", "VIDEO_SERVER"};

// An empty state list adds no condition, so any state passes. States outside 1 to 5 are dropped.
// If every given state is dropped, for example {0, 9}, the clause 1 = 0 makes the search match
// nothing rather than widening it to all states.
void AddStates(TSqlWhere& where, const TRequestStateList& states) {
    if (states.empty())
        return;
    TIntegerArray known;
    for (uint8_t state : states) {
        if (state >= rsOpened && state <= rsNotApproved)
            known.push_back(state);
    }
    if (known.empty())
        where.And("1 = 0");
    else
        where.AnyOf("V.STATE", known);
}

}  // namespace

// A CODE of −1 leaves the number free. Every other part adds nothing when its text, list or
// DateFrom is unset, so a cleared filter yields an empty clause and matches every request.
void AddRequestConditions(TSqlWhere& where, const TRequestFilterData& filter) {
    if (filter.CODE != -1)
        where.And("V.CODE = ?", {int64_t{filter.CODE}});
    const TRequestFilterInsertionData& insertion = filter.Insertion;
    const TRequestFilterSolveData& solve = filter.Solve;
    const TRequestFilterApprovationData& approvation = filter.Approvation;
    where.AllWords("V.ARRANGEMENTS", solve.Arrangements);
    where.AllWords("V.OBS", approvation.Obs);
    where.AllWords("V.TITLE", insertion.Title);
    where.AllWords("V.PROBLEMS", insertion.Problems);
    where.Between("V.DATE", insertion.DateFrom, insertion.DateTo);
    where.Between("V.END_DATE", solve.DateFrom, solve.DateTo);
    where.Between("V.APPROVATION_DATE", approvation.DateFrom, approvation.DateTo);
    where.AnyOf("V.REQUEST_TYPE_CODE", insertion.RequestTypes);
    where.AnyOf("V.OPERATOR", insertion.Operators);
    where.AnyOf("V.RESERVED", solve.Technicians);
    where.ExactDeviceSet(kRepairedCameras, "V.CODE", solve.Cameras);
    where.ExactDeviceSet(kRepairedIOControllers, "V.CODE", solve.IOControllers);
    where.ExactDeviceSet(kRepairedVideoServers, "V.CODE", solve.VideoServers);
    AddStates(where, filter.States);
    where.CustomFields(kRequestCustomValues, "V.CODE", insertion.CustomFields, TNumberMatch::Contained);
    where.CustomFields(kRequestEndCustomValues, "V.CODE", solve.CustomFields, TNumberMatch::Contained);
    where.CustomFields(kRequestApprovationCustomValues, "V.CODE", approvation.CustomFields,
                       TNumberMatch::Contained);
}

// The user is bound twice, once for each placeholder, because values are matched to "?" by
// position.
void AddUserRequestsCondition(TSqlWhere& where, int32_t user) {
    where.And("(V.OPERATOR = ? OR V.RESERVED = ?)", {int64_t{user}, int64_t{user}});
}

size_t TRequestFilter::Count(const TRequestFilterData& filter) {
    TSqlWhere where;
    AddRequestConditions(where, filter);
    TResultSet result =
        Connection_.Query("SELECT COUNT(*) AS MATCHES FROM V_REQUESTS_SIMPLE V" + where.Clause(), where.Values());
    // The Eof check and the clamp to 0 keep a missing or negative count from turning into a huge
    // size_t.
    return result.Eof() ? 0 : static_cast<size_t>(std::max<int64_t>(0, result.FieldByName("MATCHES").AsInt64()));
}

TIntegerArray TRequestFilter::Search(const TRequestFilterData& filter, size_t first, size_t count) {
    TSqlWhere where;
    AddRequestConditions(where, filter);
    std::vector<TDbValue> values = where.Values();
    // size_t can exceed int64_t, so kAll and any larger argument are clamped to the largest
    // bindable value. With first = 20 and count = 10, the query returns positions 21 to 30.
    // LIMIT's value is appended before OFFSET's to match the placeholder order after the clause.
    constexpr auto kLargest = static_cast<size_t>(std::numeric_limits<int64_t>::max());
    values.emplace_back(static_cast<int64_t>(std::min(count, kLargest)));
    values.emplace_back(static_cast<int64_t>(std::min(first, kLargest)));
    TResultSet result = Connection_.Query("SELECT V.CODE AS CODE FROM V_REQUESTS_SIMPLE V" + where.Clause() +
                                              " ORDER BY " + kRequestListOrder + " LIMIT ? OFFSET ?",
                                          values);
    TIntegerArray codes;
    codes.reserve(result.RecordCount());
    for (; !result.Eof(); result.Next())
        codes.push_back(result.FieldByName("CODE").AsInteger());
    return codes;
}

// The IN query returns rows in no set order, so rows are gathered by number and then emitted in
// the order of codes. A number listed twice yields its row twice. An empty list returns early
// because InPlaceholders(0) would give an empty IN list.
TRequestFilterList TRequestFilter::Items(const TIntegerArray& codes) {
    if (codes.empty())
        return {};
    TResultSet result = Connection_.Query(
        "SELECT V.CODE, V.DATE, V.TITLE, V.REQUEST_TYPE, V.STATE, V.OPERATOR, V.SOLVE_TIME FROM V_REQUESTS_SIMPLE V "
        "WHERE V.CODE IN " + InPlaceholders(codes.size()),
        CodeValues(codes));
    std::unordered_map<int32_t, TRequestFilterItem> found;
    for (; !result.Eof(); result.Next()) {
        TRequestFilterItem item;
        item.CODE = result.FieldByName("CODE").AsInteger();
        item.DATE = result.FieldByName("DATE").AsDateTime();
        item.TITLE = result.FieldByName("TITLE").AsString();
        item.REQUEST_TYPE = result.FieldByName("REQUEST_TYPE").AsString();
        item.STATE = static_cast<uint8_t>(result.FieldByName("STATE").AsInteger());
        item.OPERATOR = result.FieldByName("OPERATOR").AsInteger();
        item.SOLVE_TIME = result.FieldByName("SOLVE_TIME").AsInteger();
        found.emplace(item.CODE, std::move(item));
    }
    TRequestFilterList items;
    items.reserve(codes.size());
    for (int32_t code : codes) {
        if (auto it = found.find(code); it != found.end())
            items.push_back(it->second);
    }
    return items;
}
