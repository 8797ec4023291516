/*
 * Decodes and re-encodes UTF-8 one code point at a time, and builds character counting, cutting
 * and case-and-accent folding on that pair. NextCodePoint turns each byte that cannot start a
 * well-formed sequence into kUtf8InvalidBase + byte and moves on by that one byte only.
 * AppendCodePoint writes such a value back as the raw byte. So a decode-then-append loop keeps
 * ill-formed input byte for byte and still reads the well-formed characters around it.
 */
#include "common/Utf8.h"

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

char32_t NextCodePoint(std::string_view text, size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Leads 0xC0 and 0xC1 are left out because they can only begin overlong two-byte forms. A
    // continuation byte, or a lead above 0xF4, leaves length at 0. Example: 0xC3 0xA9 starts with
    // value 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    }
    // A sequence cut short by the end of the text is ill-formed. Stepping a single byte lets the
    // following byte be tried as a lead of its own.
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return kUtf8InvalidBase + lead;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!IsContinuation(byte)) {
            ++pos;
            return kUtf8InvalidBase + lead;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        ++pos;
        return kUtf8InvalidBase + lead;
    }
    pos += length;
    return value;
}

void AppendCodePoint(std::string& out, char32_t cp) {
    if (IsUtf8Invalid(cp)) {
        out += static_cast<char>(cp - kUtf8InvalidBase);
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        if (IsUtf8Invalid(NextCodePoint(text, pos)))
            return false;
    }
    return true;
}

namespace {

char32_t FoldCodePoint(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // Ill-formed bytes, at kUtf8InvalidBase and up, also come back unchanged here.
    if (c < 0xC0 || c > 0xFF) return c;
    // U+00C0..U+00FF: accented Latin letters lose the accent; the rest only lose their capital.
    static constexpr char32_t kLatin1[64] = {
        'a', 'a', 'a', 'a', 'a', 'a', 0xE6, 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
        0xF0, 'n', 'o', 'o', 'o', 'o', 'o', 0xD7, 0xF8, 'u', 'u', 'u', 'u', 'y', 0xFE, 0xDF,
        'a', 'a', 'a', 'a', 'a', 'a', 0xE6, 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
        0xF0, 'n', 'o', 'o', 'o', 'o', 'o', 0xF7, 0xF8, 'u', 'u', 'u', 'u', 'y', 0xFE, 'y'};
    // c - 0xC0 maps U+00C0..U+00FF onto entries 0..63, so the capital and small form of one letter
    // sit 32 entries apart; U+00C7 takes entry 7.
    return kLatin1[c - 0xC0];
}

}  // namespace

size_t CharacterCount(std::string_view text) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        NextCodePoint(text, pos);
    return count;
}

std::string FirstCharacters(std::string_view text, size_t count) {
    size_t pos = 0;
    for (size_t taken = 0; taken < count && pos < text.size(); ++taken)
        NextCodePoint(text, pos);
    return std::string(text.substr(0, pos));
}

std::string FoldText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) AppendCodePoint(out, FoldCodePoint(NextCodePoint(text, pos)));
    return out;
}
