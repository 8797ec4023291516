/*
 * Small helpers for text, lists, numbers and random values. The text functions walk UTF-8 with
 * NextCodePoint and rebuild it with AppendCodePoint. So upper-casing and case-blind comparison
 * share UpperCodePoint and keep ill-formed bytes as they are. The key/value and field splitters
 * rest on TrimView, SplitAt and SameText. The day bounds go through DecodeDateTime and
 * EncodeDateTime, and the password draws its bytes through FillRandomBytes.
 */
#include "common/Utils.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <system_error>

#include "common/DateTime.h"
#include "common/Utf8.h"

namespace {

bool IsBlank(char c) {
    // The unsigned cast matters: as a plain char, UTF-8 bytes from 0x80 up could be negative and
    // would be trimmed as blanks. With the cast, only bytes 0x00..0x20 count.
    return static_cast<unsigned char>(c) <= ' ';
}

char32_t UpperCodePoint(char32_t cp) {
    if (cp >= 'a' && cp <= 'z')
        return cp - 0x20;
    // Latin-1 small letters à..þ sit 0x20 above their capitals; 0xF7 is the division sign.
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)
        return cp - 0x20;
    // Gives capitals outside Latin-1 for the remaining small letters. Any other code point,
    // including every ill-formed byte, comes back unchanged.
    switch (cp) {
        case 0xFF:  // ÿ
            return 0x178;
        case 0x153:  // œ
            return 0x152;
        case 0x161:  // š
            return 0x160;
        case 0x17E:  // ž
            return 0x17D;
        default:
            return cp;
    }
}

// Pads to at least two digits, with the sign in front: -5 gives "-05", 7 gives "07", and 123 stays
// "123".
std::string TwoDigits(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < 2)
        digits.insert(0, 1, '0');
    return value < 0 ? "-" + digits : digits;
}

}  // namespace

std::string_view TrimView(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string TrimText(std::string_view text) {
    return std::string(TrimView(text));
}

std::string UpperText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();)
        AppendCodePoint(out, UpperCodePoint(NextCodePoint(text, pos)));
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    // Both texts advance one code point per step, so characters of different byte lengths still
    // pair up. "ab" against "abc" stops with j short of the end and gives false. Accents count:
    // "a" and "á" differ.
    while (i < a.size() && j < b.size()) {
        if (UpperCodePoint(NextCodePoint(a, i)) != UpperCodePoint(NextCodePoint(b, j)))
            return false;
    }
    return i == a.size() && j == b.size();
}

void AppendText(std::string_view text, TStringArray& list, bool unique) {
    if (unique) {
        for (const std::string& entry : list) {
            // A linear scan with SameText, so a unique list costs one comparison per entry on each
            // append.
            if (SameText(entry, text))
                return;
        }
    }
    // Copied before the array grows: text may view one of its entries.
    std::string entry(text);
    list.push_back(std::move(entry));
}

void AppendTexts(const TStringArray& source, TStringArray& target, bool unique) {
    if (&source == &target) {
        // Appending to the array being read would invalidate the loop; read a copy instead.
        const TStringArray copy = source;
        AppendTexts(copy, target, unique);
        return;
    }
    for (const std::string& entry : source)
        AppendText(entry, target, unique);
}

void AppendInteger(int32_t value, TIntegerArray& list) {
    list.push_back(value);
}

std::string IfThenText(bool condition, std::string_view whenTrue, std::string_view whenFalse) {
    return std::string(condition ? whenTrue : whenFalse);
}

bool SplitKeyValue(std::string_view text, std::string& key, std::string& value) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        key.clear();
        value.clear();
        return false;
    }
    // Cuts at the first "=" only: "a=b=c" gives key "a" and value "b=c". "=x" fills the value but
    // returns false.
    key = text.substr(0, equals);
    value = text.substr(equals + 1);
    return !key.empty() && !value.empty();
}

int IndexOfKey(const TStringArray& lines, std::string_view wantedKey, std::string& key, std::string& value) {
    for (size_t i = 0; i < lines.size(); ++i) {
        // Keys are not trimmed, so " a=1" does not match "a". A matching line with an empty value
        // is passed over.
        if (SplitKeyValue(lines[i], key, value) && key == wantedKey)
            return static_cast<int>(i);
    }
    key.clear();
    value.clear();
    return -1;
}

int CountFields(std::string_view text, char separator) {
    const std::string_view trimmed = TrimView(text);
    if (trimmed.empty())
        return 0;
    // Examples: "a,b" gives 2, "a,b," gives 2, "a,,b" gives 3, and " , " gives 1.
    int count = 0;
    for (const char c : trimmed)
        count += c == separator ? 1 : 0;
    return trimmed.back() == separator ? count : count + 1;
}

bool SplitFields(std::string_view text, TStringArray& fields, int lastIndex, char separator) {
    // Computed in 64 bits so that lastIndex at INT32_MAX does not overflow. Example: five entries
    // and lastIndex 2 leave room for 3, so "a,b,c,d" (4 fields) returns false with fields
    // untouched.
    const int64_t capacity = std::min<int64_t>(int64_t{lastIndex} + 1, static_cast<int64_t>(fields.size()));
    if (capacity < CountFields(text, separator))
        return false;
    // Every piece is trimmed, so trimming the whole text first changes no piece; it keeps a blank tail
    // after the last separator from making a piece that CountFields does not count.
    std::string_view rest = TrimView(text);
    size_t index = 0;
    for (; !rest.empty() && index < static_cast<size_t>(capacity); ++index) {
        const size_t cut = rest.find(separator);
        fields[index] = TrimText(rest.substr(0, cut));
        // For "a,b," the piece "b" is followed by its comma, which leaves rest empty, so there are
        // two pieces. The last piece has no separator, so cut is npos and rest empties.
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    }
    return rest.empty();
}

void SplitWords(std::string_view text, TStringArray& words) {
    words.clear();
    std::string word;
    // Each flush ends the word being built. Trimming and dropping empty words also absorbs runs of
    // blanks and empty quotes.
    const auto flush = [&] {
        std::string trimmed = TrimText(word);
        if (!trimmed.empty())
            words.push_back(std::move(trimmed));
        word.clear();
    };
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            flush();
            quoted = !quoted;
        } else if (!quoted && IsBlank(c)) {
            flush();
        } else {
            word += c;
        }
    }
    flush();
}

bool SplitAt(std::string_view text, char separator, std::string& left, std::string& right) {
    const size_t cut = text.find(separator);
    if (cut == std::string_view::npos) {
        left.clear();
        right.clear();
        return false;
    }
    left = TrimText(text.substr(0, cut));
    right = TrimText(text.substr(cut + 1));
    return true;
}

bool FindKeyedValue(std::string_view text, char fieldSeparator, char keySeparator, std::string& value,
                    std::string_view wantedKey) {
    std::string key;
    std::string found;
    // start may equal text.size(), so a field after a trailing separator is still examined; end +
    // 1 then passes the size and ends the loop. Example: "a=1; B = 2" with ';', '=' and wantedKey
    // "b" gives "2". Fields without keySeparator are skipped.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(fieldSeparator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (SplitAt(text.substr(start, end - start), keySeparator, key, found) && SameText(key, wantedKey)) {
            value = std::move(found);
            return true;
        }
        start = end + 1;
    }
    value.clear();
    return false;
}

int64_t RoundHalfEven(double value) {
    // Floor, not truncation, keeps negatives right: -2.5 gives lower -3 and fraction 0.5. fmod(-3,
    // 2) is -1, so the result is -2.
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction > 0.5)
        return static_cast<int64_t>(lower) + 1;
    if (fraction < 0.5)
        return static_cast<int64_t>(lower);
    return std::fmod(lower, 2.0) == 0.0 ? static_cast<int64_t>(lower) : static_cast<int64_t>(lower) + 1;
}

std::string DurationText(int64_t minutes) {
    const double hours = static_cast<double>(minutes) / 60.0;
    double wholeHours = std::trunc(hours);
    const double rest = hours - wholeHours;
    int64_t days = 0;
    // Example: 1530 minutes is 25.5 hours. inDays = 25/24 gives 1 day, and the rest times 24
    // rounds to 1 hour. rest 0.5 gives 30 minutes, so the text is "1 dia e 01:30". The rounding
    // absorbs the floating error in (inDays - wholeDays) * 24.
    if (wholeHours >= 24) {
        const double inDays = wholeHours / 24;
        const double wholeDays = std::trunc(inDays);
        days = static_cast<int64_t>(wholeDays);
        wholeHours = static_cast<double>(RoundHalfEven((inDays - wholeDays) * 24));
    }
    const std::string clock =
        TwoDigits(static_cast<int64_t>(wholeHours)) + ":" + TwoDigits(RoundHalfEven(rest * 60));
    if (days <= 0)
        return clock;
    if (days == 1)
        return "1 dia e " + clock;
    return std::to_string(days) + " dias e " + clock;
}

TDateTime StartOfDay(TDateTime value) {
    TDateTimeParts parts = DecodeDateTime(value);
    // Going through the parts keeps the date and replaces only the time fields.
    parts.Hour = parts.Minute = parts.Second = parts.Millisecond = 0;
    return EncodeDateTime(parts);
}

TDateTime EndOfDay(TDateTime value) {
    TDateTimeParts parts = DecodeDateTime(value);
    parts.Hour = 23;
    parts.Minute = 59;
    parts.Second = 59;
    parts.Millisecond = 0;
    return EncodeDateTime(parts);
}

int LayoutTop(int index, int step, int base, bool withCaption) {
    // Example: index 2, step 25 and base 10 with a caption give 50 + 10 + 8 + 18 = 86.
    return index * step + base + 8 + (withCaption ? 18 : 0);
}

void FillRandomBytes(std::span<uint8_t> buffer) {
    while (!buffer.empty()) {
        // getrandom may fill less than was asked, so the span moves past what arrived and the rest
        // is requested again. EINTR is retried; any other error throws.
        const ssize_t got = getrandom(buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        buffer = buffer.subspan(static_cast<size_t>(got));
    }
}

std::string RandomPassword() {
    constexpr size_t kLength = 10;
    constexpr unsigned kLetters = 25;  // "a".."y"
    // Bytes from 250 up would favour the first six letters; they are drawn again.
    constexpr unsigned kAcceptBelow = 256 / kLetters * kLetters;
    std::string password;
    std::array<uint8_t, 32> pool{};
    while (password.size() < kLength) {
        FillRandomBytes(pool);
        for (const uint8_t byte : pool) {
            if (byte < kAcceptBelow && password.size() < kLength) {
                password += static_cast<char>('a' + byte % kLetters);
            }
        }
    }
    // Clears the drawn bytes before the pool goes out of scope.
    std::fill(pool.begin(), pool.end(), 0);
    return password;
}

namespace {

bool IsAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsValidLocalPart(std::string_view local) {
    constexpr std::string_view kSymbols = "!#$%&'*+/=?^_`{|}~-";
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos)
        return false;
    for (const char c : local) {
        if (!IsAsciiLetterOrDigit(c) && c != '.' && kSymbols.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

bool IsValidDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253)
        return false;
    for (size_t start = 0;;) {
        const size_t dot = domain.find('.', start);
        // Each label runs to the next dot. A leading, trailing or doubled dot makes an empty
        // label, so "a.b." and "a..b" are rejected.
        const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label) {
            if (!IsAsciiLetterOrDigit(c) && c != '-')
                return false;
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

}  // namespace

bool IsValidEmailAddress(std::string_view address) {
    // The last "@" splits the address, so "a@b@c" puts "a@b" in the local part, which then fails
    // because "@" is not an allowed symbol.
    const size_t at = address.rfind('@');
    if (address.size() > 254 || at == std::string_view::npos)
        return false;
    return IsValidLocalPart(address.substr(0, at)) && IsValidDomain(address.substr(at + 1));
}

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            result += c;
        } else {
            result += '%';
            // The unsigned byte keeps the shift free of a sign: a space (0x20) gives "%20", and
            // the UTF-8 bytes 0xC3 0xA9 give "%C3%A9".
            result += kHex[byte >> 4];
            result += kHex[byte & 0x0f];
        }
    }
    return result;
}
