/*
 * Turns the values a client sends when it opens the occurrence insertion form into typed data.
 * ReadStartRequest walks the parameter pairs, converts each value to UTF-8 with
 * StartParameterText, and keeps the cameras, the moment and the announced files it can use.
 * ParseStartDateTime and the local ParseWhole read the dates and numbers, and NewTemporaryName
 * gives each form its own random name.
 */
#include "occurrences/InsertionSupport.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "common/Files.h"
#include "common/Cipher.h"
#include "common/DateTime.h"
#include "common/Log.h"
#include "common/Utf8.h"
#include "common/Utils.h"

namespace {

// Reads a whole signed number with surrounding blanks trimmed, or nothing when any character is
// left over: "  42 " gives 42, while "42kb" and "" give nothing. "-5" gives -5, so callers check
// the sign themselves.
std::optional<int64_t> ParseWhole(std::string_view text) {
    text = TrimView(text);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string NewTemporaryName() {
    std::array<uint8_t, 16> bytes{};
    FillRandomBytes(bytes);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string name;
    name.reserve(32);
    // Each byte becomes two digits, high half first: 0xA7 gives "A7", so the 16 bytes always give
    // 32 characters.
    for (const uint8_t byte : bytes) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0F];
    }
    return name;
}

std::optional<TDateTime> ParseStartDateTime(std::string_view text) {
    text = TrimView(text);
    if (auto iso = ParseIsoDateTime(text)) return iso;
    // dd/mm/yyyy[ hh:nn[:ss]]
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    const std::string copy(text);
    // The result counts the fields read: 3 for a date alone, 5 with hours and minutes (seconds
    // stay 0), and 6 with seconds. 7 means a character followed the seconds, and that is refused.
    const int read = std::sscanf(copy.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%c", &day, &month, &year, &hour, &minute,
                                 &second, &tail);
    if (read != 3 && read != 5 && read != 6) return std::nullopt;
    // The slash positions require two digits for day and month, so "5/3/2024" is refused even
    // though sscanf reads three fields from it.
    if (copy.size() < 10 || copy[2] != '/' || copy[5] != '/') return std::nullopt;
    if (!IsValidDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59) {
        return std::nullopt;
    }
    return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

std::string StartParameterText(std::string_view value) {
    return IsValidUtf8(value) ? std::string(value) : Windows1252ToUtf8(value);
}

TStartRequest ReadStartRequest(const std::vector<std::pair<std::string, std::string>>& parameters) {
    TStartRequest start;
    // The first parameter names the page to open; the others describe the occurrence.
    for (size_t i = 1; i < parameters.size(); ++i) {
        const std::string& key = parameters[i].first;
        const std::string value = StartParameterText(parameters[i].second);
        if (key.empty() || TrimView(value).empty()) continue;
        // Every CAMERA parameter adds to the list, so names from repeated parameters accumulate;
        // names left blank after trimming are dropped.
        if (SameText(key, "CAMERA")) {
            TStringArray names;
            const int count = CountFields(value, ',');
            names.resize(static_cast<size_t>(count));
            if (count > 0) SplitFields(value, names, count - 1, ',');
            for (const std::string& name : names) {
                const std::string trimmed = TrimText(name);
                if (!trimmed.empty()) start.Cameras.push_back(trimmed);
            }
        } else if (SameText(key, "DATETIME")) {
            // A later DATETIME replaces an earlier one, and an unreadable later one leaves no
            // moment at all.
            start.DateTime = ParseStartDateTime(value);
            if (!start.DateTime)
                Log(TLogLevel::Warning, "occurrence", "start request: ignored DATETIME \"" + value + "\"");
        } else if (key.size() > 4 && SameText(std::string_view(key).substr(0, 4), "FILE")) {
            const std::string number = key.substr(4);
            std::optional<int64_t> size;
            // FILE2 pairs with the first SIZE2 found among all the parameters, with the suffix
            // compared exactly; the size is read from the raw value, not the UTF-8 one.
            for (const auto& [other, otherValue] : parameters) {
                if (other.size() == number.size() + 4 && SameText(std::string_view(other).substr(0, 4), "SIZE") &&
                    other.substr(4) == number) {
                    size = ParseWhole(otherValue);
                    break;
                }
            }
            const std::string name = SafeUploadName(value);
            if (!size || *size < 0 || name.empty()) {
                Log(TLogLevel::Warning, "occurrence",
                    "start request: ignored " + key + " \"" + value + "\" without a usable size or name");
                continue;
            }
            start.Files.push_back({name, *size});
        }
    }
    return start;
}
