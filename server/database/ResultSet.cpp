/*
 * Holds a query's rows in memory with a cursor over them. Each column name is indexed under its
 * upper-cased ASCII form, so lookups ignore case.
 */
#include "database/ResultSet.h"

#include <cctype>

namespace {

std::string UpperAscii(std::string_view text) {
    std::string result(text);
    // The cast to unsigned char keeps bytes above 127 out of toupper as negative values.
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace

TResultSet::TResultSet(std::vector<std::string> columns) : Columns_(std::move(columns)) {
    // For repeated column names, emplace keeps the first index, so a second "ID" resolves to the
    // first.
    for (size_t i = 0; i < Columns_.size(); ++i) Index_.emplace(UpperAscii(Columns_[i]), i);
}

void TResultSet::AddRow(std::vector<TDbValue> row) {
    // Each row is padded with NULLs or cut to the column count, so every column index is in range
    // for every row.
    row.resize(Columns_.size());
    Rows_.push_back(std::move(row));
}

bool TResultSet::HasColumn(std::string_view name) const { return Index_.contains(UpperAscii(name)); }

void TResultSet::Next() {
    // The cursor stops one past the last row, which is the position Eof reports.
    if (Cursor_ < Rows_.size()) ++Cursor_;
}

size_t TResultSet::ColumnIndex(std::string_view name) const {
    const auto it = Index_.find(UpperAscii(name));
    if (it == Index_.end()) throw TDatabaseError("the result has no column " + std::string(name));
    return it->second;
}

TDbField TResultSet::FieldByName(std::string_view name) const { return FieldAt(Cursor_, name); }

TDbField TResultSet::FieldAt(size_t row, std::string_view name) const {
    // The column is checked first, so an unknown column is reported even past the last row.
    const size_t column = ColumnIndex(name);
    if (row >= Rows_.size()) throw TDatabaseError("no current row to read " + std::string(name) + " from");
    return TDbField(Rows_[row][column]);
}
