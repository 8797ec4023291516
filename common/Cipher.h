#pragma once

#include <string>
#include <string_view>

// Texts are UTF-8 in memory, but the digest and the credential cipher work on the Windows-1252 bytes of a
// text, so that stored digests and enciphered settings match those of the rest of the installation.

// Each character with a Windows-1252 form becomes that byte (the full table, € and the typographic quotes
// included); any other character, and each byte of ill-formed UTF-8, becomes "?".
std::string Utf8ToWindows1252(std::string_view utf8);
// Every byte has a UTF-8 form: the five bytes the code page leaves unassigned map to the control characters
// of the same value, so Utf8ToWindows1252 gives them back.
std::string Windows1252ToUtf8(std::string_view bytes);

// MD5 of the text's Windows-1252 bytes as 32 uppercase hexadecimal digits. An empty text gives an empty
// result, so a blank password is stored and compared as "no password".
std::string MD5Hex(std::string_view text);

// The key text of the credential cipher: MD5Hex of the built-in pass phrase.
std::string CipherKeyText();

// RC4 keyed with the MD5 digest of keyText, started afresh for every value, then standard padded Base64.
// An empty plain text gives an empty result.
std::string EncryptText(std::string_view plain, std::string_view keyText);
// Base64-decodes and deciphers. Text that is not Base64 yields garbage rather than an error: characters
// outside the Base64 alphabet are skipped and decoding stops at the padding. An empty input gives an
// empty result.
std::string DecryptText(std::string_view cipherText, std::string_view keyText);

// Standard padded Base64 of the bytes as they are.
std::string Base64Encode(std::string_view bytes);
