#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/DatabaseValue.h"

// One column of the current row. Reading a NULL gives 0, "" or false.
class TDbField {
public:
    explicit TDbField(const TDbValue& value) : Value_(value) {}

    bool IsNull() const { return ::IsNull(Value_); }
    int32_t AsInteger() const { return static_cast<int32_t>(DbValueAsInt64(Value_)); }
    int64_t AsInt64() const { return DbValueAsInt64(Value_); }
    double AsFloat() const { return DbValueAsFloat(Value_); }
    bool AsBoolean() const { return DbValueAsInt64(Value_) != 0; }
    std::string AsString() const { return DbValueAsString(Value_); }
    TDateTime AsDateTime() const { return DbValueAsDateTime(Value_); }
    const TDbValue& Value() const { return Value_; }

private:
    const TDbValue& Value_;
};

// The rows a query returned, read with a cursor. Column names are looked up without regard to case,
// because PostgreSQL folds unquoted names to lower case.
class TResultSet {
public:
    TResultSet() = default;
    explicit TResultSet(std::vector<std::string> columns);

    void AddRow(std::vector<TDbValue> row);

    const std::vector<std::string>& Columns() const { return Columns_; }
    bool HasColumn(std::string_view name) const;
    size_t RecordCount() const { return Rows_.size(); }
    bool IsEmpty() const { return Rows_.empty(); }

    void First() { Cursor_ = 0; }
    bool Eof() const { return Cursor_ >= Rows_.size(); }
    void Next();
    size_t RecordNo() const { return Cursor_; }

    // The named column of the current row; throws TDatabaseError for an unknown column or past the end.
    TDbField FieldByName(std::string_view name) const;
    TDbField FieldAt(size_t row, std::string_view name) const;

private:
    size_t ColumnIndex(std::string_view name) const;

    std::vector<std::string> Columns_;
    std::unordered_map<std::string, size_t> Index_;
    std::vector<std::vector<TDbValue>> Rows_;
    size_t Cursor_ = 0;
};
