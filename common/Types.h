#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Arrays shared by every record and helper of the system.
using TStringArray = std::vector<std::string>;
using TIntegerArray = std::vector<int32_t>;
using TMultiStringArray = std::vector<TStringArray>;

// Days since 1899-12-30; the fraction is the time of day, in the server's local time. -1 means unset.
using TDateTime = double;

inline constexpr TDateTime kNoDateTime = -1.0;

// A type, operator or code that is absent, or that the database is to generate.
inline constexpr int32_t kNoValue = -100;
