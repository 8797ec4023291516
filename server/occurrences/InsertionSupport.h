#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Types.h"

// One file the client plug-in announced: its name without folder and its size in bytes.
struct TOccurrenceFile {
    std::string Name;
    int64_t Size = 0;
};
using TOccurrenceFileList = std::vector<TOccurrenceFile>;

// A new name for an insertion form's folder and uploads: 32 upper-case hexadecimal digits from the
// cryptographic random source, so that forms opened at the same moment never share one.
std::string NewTemporaryName();

// The moment of the start request: "yyyy-mm-dd hh:nn:ss" (what the plug-in writes), or the server's own
// "dd/mm/yyyy hh:nn:ss" (seconds optional in both). Nothing for any other text.
std::optional<TDateTime> ParseStartDateTime(std::string_view text);

// A start parameter's value as UTF-8: well-formed UTF-8 stays as it is, anything else is read as the
// single-byte text older clients send.
std::string StartParameterText(std::string_view value);

// What the insertion form takes from the start request. Parameters it cannot use (a moment that is no
// moment, a FILEn without a SIZEn or with a size that is no size, a name with nothing usable) are logged
// and left out.
struct TStartRequest {
    std::optional<TDateTime> DateTime;
    TStringArray Cameras;
    TOccurrenceFileList Files;
};
TStartRequest ReadStartRequest(const std::vector<std::pair<std::string, std::string>>& parameters);
