/*
 * Serves a grid's rows straight from SQL built out of a TSqlGridQuery. RowCount counts the
 * filtered rows. Rows runs the statement RowsSql builds for the current sort, binding the query's
 * own values followed by the page size and offset. Each column that has an expression is selected
 * under an alias made from its index, read back by that alias into a typed cell, and passed to
 * OnRow before the row is returned.
 */
#include "data/SqlGridSource.h"

#include <limits>

namespace {

// The alias depends only on the index (column 2 becomes GRID_C2), so the select list and the
// reader stay in step whatever the expression's text is.
std::string ColumnAlias(size_t column) {
    return "GRID_C" + std::to_string(column);
}

// A NULL field becomes the empty variant whatever the column kind. Otherwise the kind picks the
// accessor, and Text, Link and any kind not listed are read as a plain string.
TGridValue ReadValue(const TDbField& field, TGridColumnKind kind) {
    if (field.IsNull())
        return std::monostate{};
    switch (kind) {
        case TGridColumnKind::Number:
            return field.AsFloat();
        case TGridColumnKind::DateTime:
            return field.AsDateTime();
        case TGridColumnKind::Check:
            return field.AsBoolean();
        case TGridColumnKind::Html:
            return THtml::Text(field.AsString());
        default:
            return field.AsString();
    }
}

}  // namespace

TSqlGridSource::TSqlGridSource(TDatabaseConnection& connection, TSqlGridQuery query)
    : Connection_(connection), Query_(std::move(query)) {}

std::string TSqlGridSource::WhereClause() const {
    // An empty Where adds nothing, so both the count and the page read the whole From.
    return Query_.Where.empty() ? std::string() : " WHERE " + Query_.Where;
}

size_t TSqlGridSource::RowCount() {
    TResultSet result = Connection_.Query("SELECT COUNT(*) AS ROW_COUNT FROM " + Query_.From + WhereClause(),
                                          Query_.Values);
    // No returned row gives 0, and a negative count is clamped to 0 before the cast so it cannot
    // wrap to a huge size_t.
    return result.Eof() ? 0 : static_cast<size_t>(std::max<int64_t>(0, result.FieldByName("ROW_COUNT").AsInt64()));
}

// Example: Key "ID", columns [NAME Text, "" (no expression), AGE Number], sort column 0 descending
// gives SELECT ID AS GRID_KEY, NAME AS GRID_C0, AGE AS GRID_C2 FROM … ORDER BY TV_FOLD(NAME) DESC
// NULLS LAST, ID DESC LIMIT ? OFFSET ?.
std::string TSqlGridSource::RowsSql(const TGridSort& sort) const {
    std::string sql = "SELECT " + Query_.Key + " AS GRID_KEY";
    for (size_t c = 0; c < Query_.Columns.size(); ++c) {
        if (!Query_.Columns[c].Expression.empty())
            sql += ", " + Query_.Columns[c].Expression + " AS " + ColumnAlias(c);
    }
    sql += " FROM " + Query_.From + WhereClause() + " ORDER BY ";
    // Each of these falls back to DefaultOrder with the key ascending: a negative index, an index
    // past the last column, or a column without an expression.
    const bool byColumn = sort.Column >= 0 && static_cast<size_t>(sort.Column) < Query_.Columns.size() &&
                          !Query_.Columns[sort.Column].Expression.empty();
    std::string keyDirection = " ASC";
    if (byColumn) {
        const TSqlGridColumn& column = Query_.Columns[sort.Column];
        const bool text = column.Kind == TGridColumnKind::Text || column.Kind == TGridColumnKind::Link ||
                          column.Kind == TGridColumnKind::Html;
        // Empty cells first, as the grid orders them in memory, on both backends alike; the key follows the
        // direction, so an index on (column NULLS FIRST, key) serves both.
        keyDirection = sort.Descending ? " DESC" : " ASC";
        sql += (text ? "TV_FOLD(" + column.Expression + ")" : column.Expression) +
               (sort.Descending ? " DESC NULLS LAST, " : " ASC NULLS FIRST, ");
    } else if (!Query_.DefaultOrder.empty()) {
        sql += Query_.DefaultOrder + ", ";
    }
    sql += Query_.Key + keyDirection + " LIMIT ? OFFSET ?";
    return sql;
}

std::vector<TGridRow> TSqlGridSource::Rows(const TGridSort& sort, size_t first, size_t count) {
    // The page values are appended after the query's own values so they bind, in order, to the
    // final LIMIT ? and OFFSET ?.
    std::vector<TDbValue> values = Query_.Values;
    // Sizes above the int64 maximum are clamped before the signed cast so they cannot turn
    // negative.
    constexpr auto kLargest = static_cast<size_t>(std::numeric_limits<int64_t>::max());
    values.emplace_back(static_cast<int64_t>(std::min(count, kLargest)));
    values.emplace_back(static_cast<int64_t>(std::min(first, kLargest)));
    TResultSet result = Connection_.Query(RowsSql(sort), values);
    std::vector<TGridRow> rows;
    rows.reserve(result.RecordCount());
    for (; !result.Eof(); result.Next()) {
        TGridRow row;
        row.Key = result.FieldByName("GRID_KEY").AsInt64();
        // Cells are sized to every column. The cells of expression-less columns stay empty for
        // OnRow or the page to fill.
        row.Cells.resize(Query_.Columns.size());
        for (size_t c = 0; c < Query_.Columns.size(); ++c) {
            if (!Query_.Columns[c].Expression.empty())
                row.Cells[c] = ReadValue(result.FieldByName(ColumnAlias(c)), Query_.Columns[c].Kind);
        }
        if (OnRow)
            OnRow(row);
        rows.push_back(std::move(row));
    }
    return rows;
}
