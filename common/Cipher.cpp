#include "common/Cipher.h"

#include <nettle/arcfour.h>
#include <nettle/base64.h>
#include <nettle/md5.h>

#include <string.h>
#include <array>
#include <cstdint>

#include "common/Utf8.h"

namespace {

// Built into both deliverables and the configuration program; changing it makes every stored secret
// unreadable.
constexpr std::string_view kPassPhrase = "#m0rn!ngst@r%v3l0c!ty^gl@ss&w1nd0ws~";

// Code points of the bytes 0x80..0x9F. The unassigned bytes keep their own value.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char ToWindows1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    for (size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == cp)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// explicit_bzero is not removed by the optimiser even though the buffer is dead afterwards.
void Wipe(void* data, size_t size) {
    explicit_bzero(data, size);
}

void Wipe(std::string& text) {
    Wipe(text.data(), text.size());
}

// Wipes a secret value when it goes out of scope, whichever way the scope is left.
template <typename T>
class TWipeOnExit {
public:
    explicit TWipeOnExit(T& value) : value_(value) {}
    ~TWipeOnExit() { Wipe(&value_, sizeof value_); }
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;

private:
    T& value_;
};

using TDigest = std::array<uint8_t, MD5_DIGEST_SIZE>;

TDigest Md5(std::string_view bytes) {
    md5_ctx ctx;
    TWipeOnExit wipeCtx(ctx);
    md5_init(&ctx);
    md5_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    TDigest digest;
    md5_digest(&ctx, digest.size(), digest.data());
    return digest;
}

// RC4 in place, from the start of the key stream of MD5(keyText).
void Rc4(std::string& bytes, std::string_view keyText) {
    std::string keyBytes = Utf8ToWindows1252(keyText);
    TDigest key = Md5(keyBytes);
    Wipe(keyBytes);
    arcfour_ctx ctx;
    TWipeOnExit wipeKey(key);
    TWipeOnExit wipeCtx(ctx);
    arcfour_set_key(&ctx, key.size(), key.data());
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    arcfour_crypt(&ctx, bytes.size(), data, data);
}

bool IsBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string Utf8ToWindows1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, pos);
        out += IsUtf8Invalid(cp) ? '?' : ToWindows1252(cp);
    }
    return out;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    // Room for the longest form up front, so no partial copy of a deciphered secret is left behind.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        AppendCodePoint(out, byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : char32_t{byte});
    }
    return out;
}

std::string MD5Hex(std::string_view text) {
    if (text.empty())
        return {};
    std::string bytes = Utf8ToWindows1252(text);
    TDigest digest = Md5(bytes);
    Wipe(bytes);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    Wipe(digest.data(), digest.size());
    return hex;
}

std::string CipherKeyText() {
    return MD5Hex(kPassPhrase);
}

std::string EncryptText(std::string_view plain, std::string_view keyText) {
    if (plain.empty())
        return {};
    std::string bytes = Utf8ToWindows1252(plain);
    Rc4(bytes, keyText);
    return Base64Encode(bytes);
}

std::string Base64Encode(std::string_view bytes) {
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(encoded.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return encoded;
}

std::string DecryptText(std::string_view cipherText, std::string_view keyText) {
    std::string letters;
    for (const char c : cipherText) {
        if (c == '=')
            break;
        if (IsBase64Letter(c))
            letters += c;
    }
    // A single letter left over carries fewer than 8 bits and cannot form a byte.
    if (letters.size() % 4 == 1)
        letters.pop_back();
    if (letters.empty())
        return {};
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::string bytes(BASE64_DECODE_LENGTH(letters.size()), '\0');
    size_t length = bytes.size();
    base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(bytes.data()), letters.size(),
                         letters.data());
    // The letters were filtered to the alphabet, so decoding cannot fail; missing padding is not checked
    // because the bytes it would complete are already out.
    bytes.resize(length);
    Rc4(bytes, keyText);
    std::string plain = Windows1252ToUtf8(bytes);
    Wipe(bytes);
    return plain;
}
