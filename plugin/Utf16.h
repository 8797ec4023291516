#pragma once

#include <string>
#include <string_view>

// The surveillance client hands the plug-in UTF-16 texts; everything inside is UTF-8.

// A zero-terminated UTF-16 text as UTF-8; a null pointer gives an empty text. An unpaired surrogate
// becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 as UTF-16; each byte of ill-formed UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
