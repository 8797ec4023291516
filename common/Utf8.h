#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A small UTF-8 codec for the text helpers. Ill-formed input never stops a conversion: each byte that does
// not start a well-formed sequence is reported on its own as kUtf8InvalidBase + byte, so callers can pass it
// through unchanged or replace it.
inline constexpr char32_t kUtf8InvalidBase = 0x110000;

inline constexpr bool IsUtf8Invalid(char32_t codePoint) {
    return codePoint >= kUtf8InvalidBase;
}

// Decodes the code point at pos and moves pos past it. pos must be below text.size().
char32_t NextCodePoint(std::string_view text, size_t& pos);

// True when every byte of the text belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of a code point; an ill-formed byte reported by NextCodePoint is appended as it was.
void AppendCodePoint(std::string& out, char32_t codePoint);

// The number of characters (code points; an ill-formed byte counts as one).
size_t CharacterCount(std::string_view text);

// The text cut after that many characters (not bytes, so no character is split).
std::string FirstCharacters(std::string_view text, size_t count);

// Lower case without accents ("ÇÃO" -> "cao"): the one fold of case- and accent-blind comparisons, the same
// as TV_FOLD in SQL.
std::string FoldText(std::string_view text);
