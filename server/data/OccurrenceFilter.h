#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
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
// The conditions name only the view's T_OCCURRENCES_… columns, so they hold as well over the lean rows of
// OccurrenceRows, which the searches count and page through without the view's joins.
// A number field's condition holds for the whole typed number in the search, and for a value containing it in
// the charts.
void AddOccurrenceConditions(TSqlWhere& where, const TOccurrenceFilterData& criteria, TDatabaseBackend backend,
                             TNumberMatch numbers = TNumberMatch::Whole);

// "(SELECT … FROM T_OCCURRENCES)": the occurrence columns of V_OCCURRENCES under the view's names.
std::string OccurrenceRows(TDatabaseBackend backend);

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

// The occurrences a search found: how many, and their numbers in the order of the search, read from the
// database a stretch at a time as pages ask for them (a few stretches are kept), so a result of a million
// occurrences costs no more memory than one of ten. The result is the log as it stood at the search:
// occurrences stored later are left out, so positions never shift while the user pages.
class TOccurrenceMatches {
public:
    TOccurrenceMatches() = default;
    // A fixed list.
    explicit TOccurrenceMatches(std::vector<int32_t> codes);
    // keysSql selects the numbers in order and ends in "LIMIT ? OFFSET ?", which follow values.
    TOccurrenceMatches(TDatabaseConnection& connection, std::string keysSql, std::vector<TDbValue> values,
                       size_t count);
    TOccurrenceMatches(TOccurrenceMatches&& other) noexcept;
    TOccurrenceMatches(const TOccurrenceMatches&) = delete;
    TOccurrenceMatches& operator=(const TOccurrenceMatches&) = delete;

    size_t Count() const { return Count_; }
    bool Empty() const { return Count_ == 0; }
    // Throws std::out_of_range past the end.
    int32_t CodeAt(size_t index) const;
    // The numbers from first on, at most count of them (fewer at the end, none past it).
    std::vector<int32_t> Slice(size_t first, size_t count) const;

private:
    static constexpr size_t kStretch = 500;
    static constexpr size_t kKeptStretches = 64;
    const std::vector<int32_t>& Stretch(size_t index) const;

    TDatabaseConnection* Connection_ = nullptr;
    std::string KeysSql_;
    std::vector<TDbValue> Values_;
    size_t Count_ = 0;
    mutable std::mutex Mutex_;
    mutable std::map<size_t, std::vector<int32_t>> Stretches_;
};

// Runs occurrence searches on the server's connection.
class TOccurrenceFilter {
public:
    explicit TOccurrenceFilter(TDatabaseConnection& connection);

    // The occurrences that meet the criteria, in their sort order.
    TOccurrenceMatches Select(const TOccurrenceFilterData& criteria);
    // The statement that reads the numbers of the matches stored up to lastCode, with its values (without
    // the LIMIT and OFFSET values).
    std::string KeysSql(const TOccurrenceFilterData& criteria, int32_t lastCode, std::vector<TDbValue>& values) const;
    // The items of these occurrences in the order given, with type, operator and recorder (with their user
    // types) and custom values; a number no longer stored is left out.
    TOccurrenceFilterItemList Load(std::span<const int32_t> codes);

private:
    TDatabaseConnection& Connection_;
    TOccurrenceCustomField CustomValues_;
    TUserType UserTypes_;
};
