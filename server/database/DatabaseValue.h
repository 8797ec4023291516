#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "common/Types.h"

// A moment stored in a timestamp column, kept apart from plain numbers so it binds as a timestamp.
struct TDbTimestamp {
    TDateTime Value = 0;
    bool operator==(const TDbTimestamp&) const = default;
};

// One value crossing the database boundary; std::monostate is SQL NULL.
using TDbValue = std::variant<std::monostate, int64_t, double, std::string, TDbTimestamp>;

inline bool IsNull(const TDbValue& value) { return std::holds_alternative<std::monostate>(value); }

// Reading follows one rule everywhere: NULL reads as 0, "" or false. Texts that hold numbers or
// moments (SQLite returns computed columns as text) convert.
int64_t DbValueAsInt64(const TDbValue& value);
double DbValueAsFloat(const TDbValue& value);
std::string DbValueAsString(const TDbValue& value);
TDateTime DbValueAsDateTime(const TDbValue& value);

// A database or connection failure, carrying the backend's own message.
class TDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
