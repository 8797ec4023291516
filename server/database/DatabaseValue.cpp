/*
 * Converts one TDbValue into the type a reader asks for, with one std::visit per target type and
 * one if-constexpr branch per alternative. NULL reads as 0 or empty text, numbers convert between
 * each other, and text is trimmed and then parsed. A timestamp gives its stored moment. Text that
 * cannot be read as the wanted type throws TDatabaseError, either through ParseDouble or through
 * the date parse.
 */
#include "database/DatabaseValue.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/DateTime.h"
#include "common/Utils.h"

namespace {

// The trimmed view is copied because strtod needs a NUL-terminated string. Blank text reads as 0.
// Only text whose start is not a number throws: strtod stops at the first unusable character, so
// "12abc" reads as 12.
double ParseDouble(std::string_view text) {
    const std::string copy(TrimView(text));
    if (copy.empty()) return 0;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str()) throw TDatabaseError("not a number: '" + copy + "'");
    return value;
}

}  // namespace

int64_t DbValueAsInt64(const TDbValue& value) {
    return std::visit(
        [](const auto& v) -> int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return v;
            } else if constexpr (std::is_same_v<T, double>) {
                // llround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
                return static_cast<int64_t>(std::llround(v));
            } else if constexpr (std::is_same_v<T, std::string>) {
                const std::string_view text = TrimView(v);
                int64_t result = 0;
                // An exact integer such as "42" is taken directly. "4.7" stops at '.', so ptr
                // falls short of the end and the text goes through ParseDouble, giving 4.7 and
                // then 5. Digits beyond the int64 range also fail here and fall back to the same
                // path.
                const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
                if (ec == std::errc() && ptr == text.data() + text.size()) return result;
                return static_cast<int64_t>(std::llround(ParseDouble(text)));
            } else {
                // Only TDbTimestamp reaches this branch. Its moment is cast, not rounded as the
                // double branch is.
                return static_cast<int64_t>(v.Value);
            }
        },
        value);
}

double DbValueAsFloat(const TDbValue& value) {
    return std::visit(
        [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return ParseDouble(v);
            } else {
                return v.Value;
            }
        },
        value);
}

std::string DbValueAsString(const TDbValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // to_chars writes the shortest text that reads back to the same double, so 0.1
                // gives "0.1". A failure yields empty text rather than throwing.
                char buffer[64];
                const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
                return ec == std::errc() ? std::string(buffer, ptr) : std::string();
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else {
                return FormatIsoDateTime(v.Value);
            }
        },
        value);
}

TDateTime DbValueAsDateTime(const TDbValue& value) {
    return std::visit(
        [](const auto& v) -> TDateTime {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
                // A number is taken as the moment itself, without conversion.
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Blank text reads as 0, the same as NULL. Any other text the ISO parse rejects
                // throws, quoting the text.
                if (TrimView(v).empty()) return 0;
                if (const auto parsed = ParseIsoDateTime(v)) return *parsed;
                throw TDatabaseError("not a date and time: '" + v + "'");
            } else {
                return v.Value;
            }
        },
        value);
}
