/*
 * Turns occurrence search criteria into SQL for SQLite or PostgreSQL, counts the matches and pages
 * through their numbers without holding them all. AddOccurrenceConditions fills a TSqlWhere,
 * OccurrenceRows supplies the row source and OccurrenceOrderBy the order, and
 * TOccurrenceFilter::Select joins them. It counts the matches and reads the highest stored number
 * in one statement, then hands TOccurrenceMatches a keys statement capped at that number and
 * ending in LIMIT/OFFSET. TOccurrenceMatches runs that statement one 500-number stretch at a time
 * under its mutex, and Load turns a page of numbers into full items in the order given.
 */
#include "data/OccurrenceFilter.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "common/Utf8.h"
#include "common/Utils.h"

namespace {

// The trigram index finds pieces of at least three characters; shorter words are looked for row by row.
constexpr size_t kIndexedLength = 3;

// An FTS5 phrase limited to one column: the text between double quotes (inner ones doubled) is taken
// literally, so "%", "_", "*" or a quote typed by a user are looked for as themselves.
std::string ColumnPhrase(std::string_view column, std::string_view folded) {
    // Builds the phrase by wrapping the folded text in quotes and doubling any inner quote. For
    // example, column OCCURRENCE and text say "hi" give {OCCURRENCE} : "say ""hi""".
    std::string phrase = "{" + std::string(column) + "} : \"";
    for (char c : folded) {
        if (c == '"')
            phrase += '"';
        phrase += c;
    }
    return phrase + "\"";
}

// The ESCAPE '\\' clause makes a backslash in the pattern from ContainsPattern take the next
// character literally.
void AddScannedWord(TSqlWhere& where, std::string_view foldedSql, std::string_view word) {
    where.And(std::string(foldedSql) + " LIKE ? ESCAPE '\\'", {ContainsPattern(word)});
}

// Words refers into the criteria, so an entry must not outlive the criteria it was built from.
struct TSearchedText {
    std::string_view FoldedSql;    // the folded text in the statement
    std::string_view IndexColumn;  // its column in SQLite's word index
    const std::string& Words;
};

// PostgreSQL keeps the folded texts in columns of their own whose trigram indexes serve LIKE '%word%' as it
// is. SQLite folds on reading, and its index is a table of its own, asked once for all the indexed words of
// both texts.
void AddWordConditions(TSqlWhere& where, const TOccurrenceFilterData& criteria, TDatabaseBackend backend) {
    const bool sqlite = backend == TDatabaseBackend::SQLite;
    // The first entry searches the description and the second the measures. On SQLite the folded
    // text is computed with TV_FOLD while reading, and on PostgreSQL it is read from the stored
    // folded column.
    const TSearchedText texts[] = {
        {sqlite ? "TV_FOLD(V.T_OCCURRENCES_OCCURRENCE)" : "V.T_OCCURRENCES_OCCURRENCE_FOLDED", "OCCURRENCE",
         criteria.OccurrenceWords},
        {sqlite ? "TV_FOLD(V.T_OCCURRENCES_ARRANGEMENTS)" : "V.T_OCCURRENCES_ARRANGEMENTS_FOLDED", "ARRANGEMENTS",
         criteria.ArrangementsWords},
    };
    // Phrases from both texts gather into one FTS5 expression joined by AND, so at most one index
    // subquery is added and a row must hold every phrase.
    std::string match;
    for (const TSearchedText& text : texts) {
        TStringArray words;
        SplitWords(text.Words, words);
        for (const std::string& word : words) {
            const std::string folded = FoldText(word);
            // On PostgreSQL every word is scanned. On SQLite, "ab" has 2 characters, fewer than 3,
            // so it is scanned, while "camera" becomes the phrase {OCCURRENCE} : "camera".
            if (!sqlite || CharacterCount(folded) < kIndexedLength) {
                AddScannedWord(where, text.FoldedSql, word);
                continue;
            }
            if (!match.empty())
                match += " AND ";
            match += ColumnPhrase(text.IndexColumn, folded);
        }
    }
    // The whole expression is bound as one value, and the index table's rowid is compared with the
    // occurrence number.
    if (!match.empty())
        where.And("V.T_OCCURRENCES_CODE IN (SELECT rowid FROM T_OCCURRENCES_WORDS WHERE T_OCCURRENCES_WORDS MATCH ?)",
                  {match});
}

}  // namespace

void AddOccurrenceConditions(TSqlWhere& where, const TOccurrenceFilterData& criteria, TDatabaseBackend backend,
                             TNumberMatch numbers) {
    // Only −1 means any; every other value, including 0, becomes an equality condition.
    if (criteria.Code != -1)
        where.And("V.T_OCCURRENCES_CODE = ?", {int64_t{criteria.Code}});
    // Adds one placeholder per camera code, so an occurrence with any of these cameras passes; an
    // empty list adds nothing.
    if (!criteria.CameraCodes.empty())
        where.And("V.T_OCCURRENCES_CODE IN (SELECT OCCURRENCE FROM T_OCCURRENCE_CAMERAS WHERE CAMERA IN " +
                      InPlaceholders(criteria.CameraCodes.size()) + ")",
                  CodeValues(criteria.CameraCodes));
    AddWordConditions(where, criteria, backend);
    where.Between("V.T_OCCURRENCES_OCCURRENCE_DATE", criteria.MinDate, criteria.MaxDate);
    where.AnyOf("V.T_OCCURRENCES_OCCURRENCE_TYPE", criteria.TypeCodes);
    where.AnyOf("V.T_OCCURRENCES_OPERATOR", criteria.OperatorCodes);
    where.CustomFields(kOccurrenceCustomValues, "V.T_OCCURRENCES_CODE", criteria.CustomFields, numbers);
}

std::string OccurrenceOrderBy(const TOccurrenceFilterData& criteria) {
    // Any direction other than sdAscending sorts descending.
    const std::string direction = criteria.Direction == sdAscending ? " ASC" : " DESC";
    std::string first;
    // ooNumber and unknown values leave first empty. For example, ooDate descending gives " ORDER
    // BY V.T_OCCURRENCES_OCCURRENCE_DATE DESC, V.T_OCCURRENCES_CODE DESC", while ooNumber gives
    // only the code term.
    switch (criteria.OrderBy) {
        case ooDate:
            first = "V.T_OCCURRENCES_OCCURRENCE_DATE";
            break;
        case ooType:
            first = "TV_FOLD(V.T_OCCURRENCE_TYPES_NAME)";
            break;
        case ooOperator:
            first = "TV_FOLD(V.T_USERS_OCCURRENCE_OPERATOR_NAME)";
            break;
        default:
            break;
    }
    std::string order = " ORDER BY ";
    if (!first.empty())
        order += first + direction + ", ";
    return order + "V.T_OCCURRENCES_CODE" + direction;
}

std::string OccurrenceRows(TDatabaseBackend backend) {
    std::string columns;
    for (const char* column : {"CODE", "OCCURRENCE_DATE", "OCCURRENCE_TYPE", "OPERATOR", "OWNER", "OCCURRENCE",
                               "ARRANGEMENTS", "DATE"}) {
        // The first column gets no comma, as in "CODE AS T_OCCURRENCES_CODE, OCCURRENCE_DATE AS
        // T_OCCURRENCES_OCCURRENCE_DATE, …".
        columns += std::string(columns.empty() ? "" : ", ") + column + " AS T_OCCURRENCES_" + column;
    }
    // Only PostgreSQL adds the folded columns, which AddWordConditions names on that backend;
    // SQLite folds with TV_FOLD instead.
    if (backend == TDatabaseBackend::PostgreSQL)
        columns += ", OCCURRENCE_FOLDED AS T_OCCURRENCES_OCCURRENCE_FOLDED, "
                   "ARRANGEMENTS_FOLDED AS T_OCCURRENCES_ARRANGEMENTS_FOLDED";
    return "(SELECT " + columns + " FROM T_OCCURRENCES)";
}

// Splits the list into stretches keyed by position: 1200 codes give stretches 0, 1 and 2 of 500,
// 500 and 200. Connection_ stays null, so Stretch never queries and an absent stretch reads as
// empty.
TOccurrenceMatches::TOccurrenceMatches(std::vector<int32_t> codes) : Count_(codes.size()) {
    for (size_t first = 0; first < codes.size(); first += kStretch) {
        const auto from = codes.begin() + static_cast<std::ptrdiff_t>(first);
        Stretches_[first / kStretch].assign(from, from + static_cast<std::ptrdiff_t>(std::min(kStretch, codes.size() - first)));
    }
}

TOccurrenceMatches::TOccurrenceMatches(TDatabaseConnection& connection, std::string keysSql,
                                       std::vector<TDbValue> values, size_t count)
    : Connection_(&connection), KeysSql_(std::move(keysSql)), Values_(std::move(values)), Count_(count) {}

// The mutex cannot move, so the new object starts with its own unlocked mutex; other keeps its
// connection pointer.
TOccurrenceMatches::TOccurrenceMatches(TOccurrenceMatches&& other) noexcept
    : Connection_(other.Connection_),
      KeysSql_(std::move(other.KeysSql_)),
      Values_(std::move(other.Values_)),
      Count_(other.Count_),
      Stretches_(std::move(other.Stretches_)) {}

// Both callers hold Mutex_ when calling this. A missed stretch runs KeysSql_ with LIMIT 500 and
// OFFSET index × 500, so stretch 3 reads offset 1500. Once 64 stretches are kept, the whole cache
// is dropped before the new one is stored.
const std::vector<int32_t>& TOccurrenceMatches::Stretch(size_t index) const {
    if (const auto found = Stretches_.find(index); found != Stretches_.end())
        return found->second;
    static const std::vector<int32_t> kNone;
    if (!Connection_)
        return kNone;
    if (Stretches_.size() >= kKeptStretches)
        Stretches_.clear();
    // Copies Values_ so the stored values never gain the LIMIT and OFFSET pair.
    std::vector<TDbValue> values = Values_;
    values.emplace_back(static_cast<int64_t>(kStretch));
    values.emplace_back(static_cast<int64_t>(index * kStretch));
    return Stretches_[index] = Connection_->QueryKeys(KeysSql_, values);
}

int32_t TOccurrenceMatches::CodeAt(size_t index) const {
    // The bounds check runs before locking, against the count taken at search time.
    if (index >= Count_)
        throw std::out_of_range("occurrence " + std::to_string(index) + " of a result of " + std::to_string(Count_));
    const std::lock_guard lock(Mutex_);
    const std::vector<int32_t>& stretch = Stretch(index / kStretch);
    // A stretch shorter than expected means rows are gone since the count, and this throws rather
    // than reading past its end.
    if (index % kStretch >= stretch.size())
        throw std::out_of_range("the result lost its occurrence " + std::to_string(index));
    return stretch[index % kStretch];
}

std::vector<int32_t> TOccurrenceMatches::Slice(size_t first, size_t count) const {
    std::vector<int32_t> codes;
    const std::lock_guard lock(Mutex_);
    // The loop ends at the count or when a stretch runs short, so fewer than count numbers may
    // come back. For example, first 480 and count 40 read 20 numbers from stretch 0 and 20 from
    // stretch 1.
    for (size_t index = first; index < std::min(Count_, first + count);) {
        const std::vector<int32_t>& stretch = Stretch(index / kStretch);
        if (index % kStretch >= stretch.size())
            break;
        codes.push_back(stretch[index % kStretch]);
        ++index;
    }
    return codes;
}

TOccurrenceFilter::TOccurrenceFilter(TDatabaseConnection& connection)
    : Connection_(connection), CustomValues_(connection), UserTypes_(connection) {}

std::string TOccurrenceFilter::KeysSql(const TOccurrenceFilterData& criteria, int32_t lastCode,
                                       std::vector<TDbValue>& values) const {
    TSqlWhere where;
    AddOccurrenceConditions(where, criteria, Connection_.Backend());
    where.And("V.T_OCCURRENCES_CODE <= ?", {int64_t{lastCode}});
    values = where.Values();
    // Sorting by a name needs the view's joins; the other orders read the occurrences alone.
    const bool byName = criteria.OrderBy == ooType || criteria.OrderBy == ooOperator;
    // Only the name orders need V_OCCURRENCES; the others use the lean rows.
    return "SELECT V.T_OCCURRENCES_CODE FROM " +
           (byName ? std::string("V_OCCURRENCES") : OccurrenceRows(Connection_.Backend())) + " V" + where.Clause() +
           OccurrenceOrderBy(criteria);
}

TOccurrenceMatches TOccurrenceFilter::Select(const TOccurrenceFilterData& criteria) {
    TSqlWhere where;
    AddOccurrenceConditions(where, criteria, Connection_.Backend());
    // One statement, so the count and the last number see the log at one moment.
    TResultSet counted = Connection_.Query(
        "SELECT (SELECT MAX(CODE) FROM T_OCCURRENCES) AS LAST_CODE, (SELECT COUNT(*) FROM " +
            OccurrenceRows(Connection_.Backend()) + " V" + where.Clause() + ") AS MATCHES",
        where.Values());
    const int32_t lastCode = counted.FieldByName("LAST_CODE").AsInteger();
    // A negative count is clamped to 0.
    const auto count = static_cast<size_t>(std::max<int64_t>(0, counted.FieldByName("MATCHES").AsInt64()));
    std::vector<TDbValue> values;
    // The statement's values leave out LIMIT and OFFSET; Stretch appends them for each page.
    std::string sql = KeysSql(criteria, lastCode, values) + " LIMIT ? OFFSET ?";
    return TOccurrenceMatches(Connection_, std::move(sql), std::move(values), count);
}

TOccurrenceFilterItemList TOccurrenceFilter::Load(std::span<const int32_t> codes) {
    TOccurrenceFilterItemList items;
    // An empty list returns without a query.
    if (codes.empty())
        return items;
    const TIntegerArray keys(codes.begin(), codes.end());
    TResultSet rows = Connection_.Query(
        "SELECT V.* FROM V_OCCURRENCES V WHERE V.T_OCCURRENCES_CODE IN " + InPlaceholders(keys.size()), CodeValues(keys));
    std::map<int32_t, TUserTypes> typesOf;
    // Caches types per user key, so a user seen again as operator or owner, or on another row, is
    // queried once.
    auto typesFor = [&](int32_t userKey) -> const TUserTypes& {
        auto found = typesOf.find(userKey);
        if (found == typesOf.end())
            found = typesOf.emplace(userKey, UserTypes_.Select(userKey)).first;
        return found->second;
    };
    std::unordered_map<int32_t, TOccurrenceFilterItem> found;
    for (; !rows.Eof(); rows.Next()) {
        TOccurrenceFilterItem item;
        ReadOccurrencePrefixed(rows, item.Occurrence);
        ReadOccurrenceTypePrefixed(rows, item.OccurrenceType);
        ReadUserPrefixed(rows, urOccurrenceOperator, item.Operator);
        item.Operator.Types = typesFor(item.Operator.CODE_PK);
        // When the owner is null, OWNER is set to −1 and Owner stays default.
        if (rows.FieldByName("T_OCCURRENCES_OWNER").IsNull()) {
            item.Occurrence.OWNER = -1;
        } else {
            ReadUserPrefixed(rows, urOccurrenceOwner, item.Owner);
            item.Owner.Types = typesFor(item.Owner.CODE_PK);
        }
        // Runs one custom-value query per row.
        item.CustomValues = CustomValues_.Select(item.Occurrence.CODE);
        found.emplace(item.Occurrence.CODE, std::move(item));
    }
    items.reserve(found.size());
    // The output follows the order of the codes given; a missing number is skipped, and a number
    // given twice appears twice.
    for (int32_t code : keys) {
        if (auto it = found.find(code); it != found.end())
            items.push_back(it->second);
    }
    return items;
}
