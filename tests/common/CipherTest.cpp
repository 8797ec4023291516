#include <gtest/gtest.h>

#include <string>

#include "common/Cipher.h"

namespace {

// Vectors computed once outside this code base (hand-written RC4, MD5 and Base64 over the Windows-1252
// bytes), and the RC4 ones checked again with a second, unrelated tool.
constexpr const char* kKeyText = "D3EDEB5C8321162D1089E3DBE395B035";

TEST(CodePage, MapsTheWholeHighControlBlockBothWays) {
    const std::string utf8 = "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ";
    const std::string bytes =
        "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96"
        "\x97\x98\x99\x9A\x9B\x9C\x9E\x9F";
    EXPECT_EQ(Utf8ToWindows1252(utf8), bytes);
    EXPECT_EQ(Windows1252ToUtf8(bytes), utf8);
}

TEST(CodePage, LatinOneLettersAreSingleBytes) {
    EXPECT_EQ(Utf8ToWindows1252("João Ação ÿ ©"), "Jo\xE3o A\xE7\xE3o \xFF \xA9");
    EXPECT_EQ(Windows1252ToUtf8("Jo\xE3o A\xE7\xE3o \xFF \xA9"), "João Ação ÿ ©");
}

TEST(CodePage, CharactersWithoutAByteBecomeQuestionMarks) {
    // Cyrillic, a CJK ideograph, an emoji, a C1 control that the code page reassigns, and ill-formed UTF-8.
    EXPECT_EQ(Utf8ToWindows1252("Ж中😀\xC2\x80|\xFF|\xC3"), "????|?|?");
}

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(MD5Hex, EmptyTextHasNoDigest) {
    EXPECT_EQ(MD5Hex(""), "");
}

TEST(MD5Hex, HashesTheWindows1252BytesInUppercaseHex) {
    EXPECT_EQ(MD5Hex("SENHA"), "85EE0FE4F155A9AF2657D85054AD63CA");
    EXPECT_EQ(MD5Hex("ação"), "AE4A7803202641A834921DAD2D15BB2C");
    EXPECT_EQ(MD5Hex("€uro"), "203B6DA413075E767581E4BE9354295B");
    EXPECT_EQ(MD5Hex("MINHA RESPOSTA É"), "3717A4ADDE210FBBE99137DC17A02635");
}

TEST(Cipher, KeyTextIsTheDigestOfThePassPhrase) {
    EXPECT_EQ(CipherKeyText(), kKeyText);
}

TEST(Cipher, MatchesKnownVectors) {
    struct Case {
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"admin", "YWfzo/Q="},
        {"sa", "c2I="},
        {"0123456789", "MDKs+a6fCcRUCQ=="},
        {"João Ação", "Smx9pbrr2BAD"},
        {"€ “quoted”", "gCMNu+/FS5YIpA=="},
        {"Password=Çedilha", "UGLtue3FTZdR94af3TkWwg=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncryptText(c.plain, CipherKeyText()), c.cipher) << c.plain;
        EXPECT_EQ(DecryptText(c.cipher, CipherKeyText()), c.plain) << c.plain;
    }
    EXPECT_EQ(EncryptText("hello", "0123456789ABCDEF0123456789ABCDEF"), "2zka84c=");
}

TEST(Cipher, EveryValueStartsAtTheBeginningOfTheKeyStream) {
    const std::string first = EncryptText("0123456789", kKeyText);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(EncryptText("0123456789", kKeyText), first);
}

TEST(Cipher, EmptyInEmptyOut) {
    EXPECT_EQ(EncryptText("", kKeyText), "");
    EXPECT_EQ(DecryptText("", kKeyText), "");
}

TEST(Cipher, RoundTripsAnyText) {
    const std::string texts[] = {"x", "uma senha longa com espaços e acentos: áéíóú ÀÈÌÒÙ ñ ü", "a\nb\tc",
                                 std::string("nul\0inside", 10)};
    for (const auto& text : texts) {
        EXPECT_EQ(DecryptText(EncryptText(text, kKeyText), kKeyText), text);
    }
}

TEST(Cipher, TextThatIsNotBase64GivesGarbageNotAnError) {
    // Characters outside the alphabet are skipped, so line breaks inside a value do not matter.
    EXPECT_EQ(DecryptText("MDKs+a6f\r\nCcRUCQ==", kKeyText), "0123456789");
    EXPECT_NO_THROW(DecryptText("***not base64 at all!!!", kKeyText));
    EXPECT_EQ(DecryptText("===", kKeyText), "");
    // The wrong key deciphers to something else, without failing.
    EXPECT_NE(DecryptText("YWfzo/Q=", "0123456789ABCDEF0123456789ABCDEF"), "admin");
}

}  // namespace
