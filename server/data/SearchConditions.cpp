/*
 * Builds WHERE clauses whose values are bound rather than written into the SQL. Each TSqlWhere
 * method appends one or more SQL fragments to Conditions_ and appends their values to Values_ in
 * the same order as the "?" marks. Clause or Conditions joins the fragments with AND at the end.
 * Text matching folds the user's text with FoldText, escapes LIKE wildcards and compares the
 * result with TV_FOLD of the stored column, so both sides are folded the same way.
 */
#include "data/SearchConditions.h"

#include <algorithm>
#include <set>

#include "common/Utf8.h"
#include "common/Utils.h"

namespace {

std::string EscapeLike(std::string_view folded) {
    std::string escaped;
    escaped.reserve(folded.size() + 2);
    for (char c : folded) {
        if (c == '%' || c == '_' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

}  // namespace

std::string ContainsPattern(std::string_view text) {
    return "%" + EscapeLike(FoldText(text)) + "%";
}

std::string EqualsPattern(std::string_view text) {
    return EscapeLike(FoldText(text));
}

std::string InPlaceholders(size_t count) {
    std::string list = "(";
    for (size_t i = 0; i < count; ++i)
        list += i == 0 ? "?" : ", ?";
    return list + ")";
}

std::vector<TDbValue> CodeValues(const TIntegerArray& codes) {
    return {codes.begin(), codes.end()};
}

void TSqlWhere::And(std::string_view condition, std::vector<TDbValue> values) {
    Conditions_.emplace_back(condition);
    Values_.insert(Values_.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

// Each word becomes its own LIKE condition, so the words may appear in any order and place. A text
// with no words adds nothing.
void TSqlWhere::Words(const std::string& foldedExpression, std::string_view text) {
    TStringArray words;
    SplitWords(text, words);
    for (const std::string& word : words)
        And(foldedExpression + " LIKE ? ESCAPE '\\'", {ContainsPattern(word)});
}

void TSqlWhere::AllWords(std::string_view column, std::string_view text) {
    Words("TV_FOLD(" + std::string(column) + ")", text);
}

void TSqlWhere::AllFoldedWords(std::string_view foldedColumn, std::string_view text) {
    Words(std::string(foldedColumn), text);
}

void TSqlWhere::AnyOf(std::string_view column, const TIntegerArray& codes) {
    if (!codes.empty())
        And(std::string(column) + " IN " + InPlaceholders(codes.size()), CodeValues(codes));
}

// Only from decides whether the range applies. When from is set, to is bound exactly as given, so
// a caller must set both ends.
void TSqlWhere::Between(std::string_view column, TDateTime from, TDateTime to) {
    if (from < 0)
        return;
    And(std::string(column) + " BETWEEN ? AND ?", {TDbTimestamp{from}, TDbTimestamp{to}});
}

// One EXISTS subquery per condition keeps the conditions independent: two conditions on one field
// must each be met by some stored row of that field, not necessarily the same row. A text
// condition whose value splits into no words only requires that the record store some value for
// the field.
void TSqlWhere::CustomFields(const TCustomValueTable& table, std::string_view ownerKey,
                             const TCustomFieldRelationshipList& conditions, TNumberMatch numbers) {
    const std::string head = "EXISTS (SELECT 1 FROM " + std::string(table.Table) +
                             " X INNER JOIN T_CUSTOM_FIELDS_ITEMS I ON I.CODE = X.CUSTOM_FIELD_ITEM WHERE X." +
                             std::string(table.OwnerColumn) + " = " + std::string(ownerKey) +
                             " AND I.CUSTOM_FIELD = ?";
    for (const TCustomFieldRelationshipData& condition : conditions) {
        std::string sql = head;
        std::vector<TDbValue> values{int64_t{condition.CUSTOM_FIELD}};
        if (IsListType(condition.FIELD_TYPE)) {
            sql += " AND X.CUSTOM_FIELD_ITEM = ?";
            values.emplace_back(int64_t{condition.CUSTOM_FIELD_ITEM});
        } else if (condition.FIELD_TYPE == cftNumber) {
            sql += " AND TV_FOLD(X.VALUE) LIKE ? ESCAPE '\\'";
            // The number is trimmed first. Whole must match the entire folded value, while
            // Contained finds it anywhere, so under Contained 12 also matches 312.
            const std::string number = TrimText(condition.VALUE);
            values.emplace_back(numbers == TNumberMatch::Whole ? EqualsPattern(number) : ContainsPattern(number));
        } else {
            TStringArray words;
            SplitWords(condition.VALUE, words);
            for (const std::string& word : words) {
                sql += " AND TV_FOLD(X.VALUE) LIKE ? ESCAPE '\\'";
                values.emplace_back(ContainsPattern(word));
            }
        }
        And(sql + ")", std::move(values));
    }
}

// Duplicates are removed first so that n counts distinct devices. The record must have exactly n
// rows in the table, and n of those rows must name chosen devices. For chosen {7, 9}, devices {7,
// 9} pass, {7} fails the first count, and {7, 9, 12} fails it as well. The values follow the
// placeholders: n, then the codes, then n again.
void TSqlWhere::ExactDeviceSet(const TDeviceSetTable& table, std::string_view ownerKey,
                               const TIntegerArray& devices) {
    if (devices.empty())
        return;
    const std::set<int32_t> chosen(devices.begin(), devices.end());
    const TIntegerArray distinct(chosen.begin(), chosen.end());
    const std::string rows = "(SELECT COUNT(*) FROM " + std::string(table.Table) + " D WHERE D." +
                             std::string(table.OwnerColumn) + " = " + std::string(ownerKey);
    std::vector<TDbValue> values{int64_t(distinct.size())};
    std::vector<TDbValue> codes = CodeValues(distinct);
    values.insert(values.end(), codes.begin(), codes.end());
    values.emplace_back(int64_t(distinct.size()));
    And(rows + ") = ? AND " + rows + " AND D." + std::string(table.DeviceColumn) + " IN " +
            InPlaceholders(distinct.size()) + ") = ?",
        std::move(values));
}

std::string TSqlWhere::Clause() const {
    return Conditions_.empty() ? std::string() : " WHERE " + Conditions();
}

// Returning 1 = 1 when there are no conditions keeps the text valid SQL wherever a condition is
// expected.
std::string TSqlWhere::Conditions() const {
    return Conditions_.empty() ? std::string("1 = 1") : Joined(Conditions_, " AND ");
}
