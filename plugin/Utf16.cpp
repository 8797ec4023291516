/*
 * Converts between the UTF-16 texts at the plug-in's C boundary and UTF-8. Surrogate pairs are
 * joined and split here, while the UTF-8 encoding and decoding itself comes from AppendCodePoint
 * and NextCodePoint.
 */
#include "plugin/Utf16.h"

#include "common/Utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text) {
    return text == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(text));
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        char32_t point = unit;
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // A high unit followed by a low unit combines into one code point, and both units are
            // consumed. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            point = kReplacement;
        }
        AppendCodePoint(utf8, point);
    }
    return utf8;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string utf16;
    utf16.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t point = NextCodePoint(text, pos);
        if (IsUtf8Invalid(point))
            point = kReplacement;
        if (point >= 0x10000) {
            point -= 0x10000;
            // This is the reverse split: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D and
            // lower ten bits 0x200 give D83D and DE00.
            utf16 += static_cast<char16_t>(0xD800 + (point >> 10));
            utf16 += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            utf16 += static_cast<char16_t>(point);
        }
    }
    return utf16;
}
