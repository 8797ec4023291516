#include "data/OccurrenceFilter.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "common/Utf8.h"
#include "common/Utils.h"

namespace {

// The trigram index finds pieces of at least three characters; shorter words are looked for row by row.
constexpr size_t kIndexedLength = 3;

size_t CharacterCount(std::string_view text) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        NextCodePoint(text, pos);
    return count;
}

// An FTS5 phrase limited to one column: the text between double quotes (inner ones doubled) is taken
// literally, so "%", "_", "*" or a quote typed by a user are looked for as themselves.
std::string ColumnPhrase(std::string_view column, std::string_view folded) {
    std::string phrase = "{" + std::string(column) + "} : \"";
    for (char c : folded) {
        if (c == '"')
            phrase += '"';
        phrase += c;
    }
    return phrase + "\"";
}

void AddScannedWord(TSqlWhere& where, std::string_view foldedSql, std::string_view word) {
    where.And(std::string(foldedSql) + " LIKE ? ESCAPE '\\'", {ContainsPattern(word)});
}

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
    const TSearchedText texts[] = {
        {sqlite ? "TV_FOLD(V.T_OCCURRENCES_OCCURRENCE)" : "V.T_OCCURRENCES_OCCURRENCE_FOLDED", "OCCURRENCE",
         criteria.OccurrenceWords},
        {sqlite ? "TV_FOLD(V.T_OCCURRENCES_ARRANGEMENTS)" : "V.T_OCCURRENCES_ARRANGEMENTS_FOLDED", "ARRANGEMENTS",
         criteria.ArrangementsWords},
    };
    std::string match;
    for (const TSearchedText& text : texts) {
        TStringArray words;
        SplitWords(text.Words, words);
        for (const std::string& word : words) {
            const std::string folded = FoldText(word);
            if (!sqlite || CharacterCount(folded) < kIndexedLength) {
                AddScannedWord(where, text.FoldedSql, word);
                continue;
            }
            if (!match.empty())
                match += " AND ";
            match += ColumnPhrase(text.IndexColumn, folded);
        }
    }
    if (!match.empty())
        where.And("V.T_OCCURRENCES_CODE IN (SELECT rowid FROM T_OCCURRENCES_WORDS WHERE T_OCCURRENCES_WORDS MATCH ?)",
                  {match});
}

}  // namespace

void AddOccurrenceConditions(TSqlWhere& where, const TOccurrenceFilterData& criteria, TDatabaseBackend backend) {
    if (criteria.Code != -1)
        where.And("V.T_OCCURRENCES_CODE = ?", {int64_t{criteria.Code}});
    if (!criteria.CameraCodes.empty())
        where.And("V.T_OCCURRENCES_CODE IN (SELECT OCCURRENCE FROM T_OCCURRENCE_CAMERAS WHERE CAMERA IN " +
                      InPlaceholders(criteria.CameraCodes.size()) + ")",
                  CodeValues(criteria.CameraCodes));
    AddWordConditions(where, criteria, backend);
    where.Between("V.T_OCCURRENCES_OCCURRENCE_DATE", criteria.MinDate, criteria.MaxDate);
    where.AnyOf("V.T_OCCURRENCES_OCCURRENCE_TYPE", criteria.TypeCodes);
    where.AnyOf("V.T_OCCURRENCES_OPERATOR", criteria.OperatorCodes);
    where.CustomFields(kOccurrenceCustomValues, "V.T_OCCURRENCES_CODE", criteria.CustomFields, TNumberMatch::Whole);
}

std::string OccurrenceOrderBy(const TOccurrenceFilterData& criteria) {
    const std::string direction = criteria.Direction == sdAscending ? " ASC" : " DESC";
    std::string first;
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

std::span<const int32_t> TOccurrenceMatches::Slice(size_t first, size_t count) const {
    if (first >= Codes_.size())
        return {};
    return std::span<const int32_t>(Codes_).subspan(first, std::min(count, Codes_.size() - first));
}

TOccurrenceFilter::TOccurrenceFilter(TDatabaseConnection& connection)
    : Connection_(connection), CustomValues_(connection), UserTypes_(connection) {}

std::string TOccurrenceFilter::SelectSql(const TOccurrenceFilterData& criteria, std::vector<TDbValue>& values) const {
    TSqlWhere where;
    AddOccurrenceConditions(where, criteria, Connection_.Backend());
    values = where.Values();
    return "SELECT V.T_OCCURRENCES_CODE FROM V_OCCURRENCES V" + where.Clause() + OccurrenceOrderBy(criteria);
}

TOccurrenceMatches TOccurrenceFilter::Select(const TOccurrenceFilterData& criteria) {
    std::vector<TDbValue> values;
    const std::string sql = SelectSql(criteria, values);
    return TOccurrenceMatches(Connection_.QueryKeys(sql, values));
}

TOccurrenceFilterItemList TOccurrenceFilter::Load(std::span<const int32_t> codes) {
    TOccurrenceFilterItemList items;
    if (codes.empty())
        return items;
    const TIntegerArray keys(codes.begin(), codes.end());
    TResultSet rows = Connection_.Query(
        "SELECT V.* FROM V_OCCURRENCES V WHERE V.T_OCCURRENCES_CODE IN " + InPlaceholders(keys.size()), CodeValues(keys));
    std::map<int32_t, TUserTypes> typesOf;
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
        if (rows.FieldByName("T_OCCURRENCES_OWNER").IsNull()) {
            item.Occurrence.OWNER = -1;
        } else {
            ReadUserPrefixed(rows, urOccurrenceOwner, item.Owner);
            item.Owner.Types = typesFor(item.Owner.CODE_PK);
        }
        item.CustomValues = CustomValues_.Select(item.Occurrence.CODE);
        found.emplace(item.Occurrence.CODE, std::move(item));
    }
    items.reserve(found.size());
    for (int32_t code : keys) {
        if (auto it = found.find(code); it != found.end())
            items.push_back(it->second);
    }
    return items;
}
