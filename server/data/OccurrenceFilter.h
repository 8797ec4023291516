#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/Types.h"
#include "data/CustomField.h"
#include "data/Occurrence.h"
#include "data/OccurrenceFilterData.h"
#include "data/SearchConditions.h"
#include "data/User.h"
#include "database/DatabaseConnection.h"

// Adds every criterion of the search as conditions over the occurrence view, for a statement
// "... FROM V_OCCURRENCES V <where.Clause()>": number, types, operators, cameras (any of them), date range,
// the words of the description and of the measures (each word anywhere, ignoring case and accents) and the
// custom-field conditions (all must hold). The sort choice is not a condition: see OccurrenceOrderBy.
void AddOccurrenceConditions(TSqlWhere& where, const TOccurrenceFilterData& criteria, TDatabaseBackend backend);

// " ORDER BY …" for the sort choice of the criteria; the occurrence number breaks ties in the same direction,
// so the order is total and pages neither repeat nor skip occurrences.
std::string OccurrenceOrderBy(const TOccurrenceFilterData& criteria);

// One occurrence found, with what the list and detail pages show of it.
struct TOccurrenceFilterItem {
    TOccurrenceData Occurrence;
    TOccurrenceTypeData OccurrenceType;
    TUserData Operator;
    TUserData Owner;                      // empty, and Occurrence.OWNER −1, when nobody is recorded
    TOccurrenceCameraList Cameras;        // filled by the detail page
    TCustomFieldSearchList CustomValues;
    TStringArray Files;                   // filled by the detail page
};
using TOccurrenceFilterItemList = std::vector<TOccurrenceFilterItem>;

// The occurrences a search found: their numbers only, in the order of the search. Pages load the items of
// the numbers they show, so a result of a million occurrences costs four bytes each.
class TOccurrenceMatches {
public:
    TOccurrenceMatches() = default;
    explicit TOccurrenceMatches(std::vector<int32_t> codes) : Codes_(std::move(codes)) {}

    size_t Count() const { return Codes_.size(); }
    bool Empty() const { return Codes_.empty(); }
    int32_t CodeAt(size_t index) const { return Codes_.at(index); }
    // The numbers from first on, at most count of them (fewer at the end, none past it).
    std::span<const int32_t> Slice(size_t first, size_t count) const;

private:
    std::vector<int32_t> Codes_;
};

// Runs occurrence searches on the server's connection.
class TOccurrenceFilter {
public:
    explicit TOccurrenceFilter(TDatabaseConnection& connection);

    // The numbers of the occurrences that meet the criteria, in their sort order.
    TOccurrenceMatches Select(const TOccurrenceFilterData& criteria);
    // The statement Select runs and its values.
    std::string SelectSql(const TOccurrenceFilterData& criteria, std::vector<TDbValue>& values) const;
    // The items of these occurrences in the order given, with type, operator and recorder (with their user
    // types) and custom values; a number no longer stored is left out.
    TOccurrenceFilterItemList Load(std::span<const int32_t> codes);

private:
    TDatabaseConnection& Connection_;
    TOccurrenceCustomField CustomValues_;
    TUserType UserTypes_;
};
