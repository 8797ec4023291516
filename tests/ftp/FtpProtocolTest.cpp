/*
 * Tests the standalone helpers of the FTP protocol layer with literal inputs and no server or
 * socket. They cover mapping a STOR argument to a name directly inside the root, stripping Telnet
 * commands from control lines, recognizing the root folder and normalizing its text, parsing PORT
 * and EPRT data addresses, turning IPv4-mapped addresses into plain ones, and quoting paths in
 * replies.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ftp/FtpProtocol.h"

namespace {

// Written without a trailing slash, as FtpRootText gives the root.
constexpr const char* kRoot = "/var/lib/telvora/occurrences/FTPRoot";

struct TStoredNameCase {
    const char* Argument;
    std::optional<std::string> Expected;
};

// Bare names and absolute paths directly inside the root are accepted and reduced to the bare
// name. Refused are empty and dot names, any further folder level, paths outside the root or
// merely beginning with its text, the root path without its leading slash, backslash paths and
// names with control characters. Names of the partial-upload form are refused, while
// .upload-clip.part, whose middle is not of that form, is kept.
TEST(FtpStoredName, KeepsEveryNameInsideTheRoot) {
    const std::string root = kRoot;
    const TStoredNameCase cases[] = {
        {"clip.avi", "clip.avi"},
        {"0123456789ABCDEF0123456789ABCDEF-clip.avi", "0123456789ABCDEF0123456789ABCDEF-clip.avi"},
        {"/var/lib/telvora/occurrences/FTPRoot/TEMP-clip.avi", "TEMP-clip.avi"},
        {"/var/lib/telvora/occurrences/FTPRoot//TEMP-clip.avi", "TEMP-clip.avi"},
        {"/TEMP-clip.avi", "TEMP-clip.avi"},
        {"clip..avi", "clip..avi"},
        {"Câmera 1 - vídeo.avi", "Câmera 1 - vídeo.avi"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"sub/x", std::nullopt},
        {"./x", std::nullopt},
        {"/etc/x", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"/var/lib/telvora/occurrences/FTPRoot/", std::nullopt},
        {"/var/lib/telvora/occurrences/FTPRoot/..", std::nullopt},
        {"/var/lib/telvora/occurrences/FTPRoot/../x", std::nullopt},
        {"/var/lib/telvora/occurrences/FTPRoot/sub/x", std::nullopt},
        {"/var/lib/telvora/occurrences/FTPRoot/./x", std::nullopt},
        {"/var/lib/telvora/occurrences/FTPRootX/x", std::nullopt},
        {"/var/lib/telvora/occurrences/x", std::nullopt},
        {"var/lib/telvora/occurrences/FTPRoot/x", std::nullopt},
        {"..\\x", std::nullopt},
        {"C:\\FTPRoot\\x", std::nullopt},
        {"a\rb", std::nullopt},
        {"a\tb", std::nullopt},
        // A client may not pass its file for an upload in progress, nor have it swept away as one.
        {".upload-0123456789abcdef.part", std::nullopt},
        {"/.upload-0123456789abcdef.part", std::nullopt},
        {".upload-clip.part", ".upload-clip.part"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FtpStoredName(c.Argument, root), c.Expected) << "argument: " << c.Argument;
    }
    // 255 bytes is the longest name accepted and 256 is refused; the name with an embedded NUL is
    // built with an explicit length so the string does not end at it.
    EXPECT_EQ(FtpStoredName(std::string(255, 'a'), root), std::string(255, 'a'));
    EXPECT_EQ(FtpStoredName(std::string(256, 'a'), root), std::nullopt);
    EXPECT_EQ(FtpStoredName(std::string("a\0b", 3), root), std::nullopt);
}

// A Telnet IAC byte before a command byte is dropped with it, a doubled IAC becomes one literal
// byte, and a trailing IAC is dropped, while UTF-8 bytes pass through. The literals are split so
// that a hex escape does not swallow the letters after it.
TEST(FtpTelnet, CommandsAreStrippedAndNamesKept) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xFF\xF4\xFF\xF2"
         "ABOR",
         "ABOR"},
        {"\xFF\xF4\xFF"
         "ABOR",
         "ABOR"},
        {"STOR a\xFF\xFF"
         "b",
         "STOR a\xFF"
         "b"},
        {"STOR C\xC3\xA2mera.avi", "STOR C\xC3\xA2mera.avi"},
        {"NOOP\xFF", "NOOP"},
    };
    // Taken by value, since StripTelnetCommands edits its argument in place.
    for (auto [line, expected] : cases) {
        StripTelnetCommands(line);
        EXPECT_EQ(line, expected);
    }
    // A name made by FtpPartialUploadName must be recognized by IsFtpPartialUploadName, so the two
    // agree on the form.
    EXPECT_TRUE(IsFtpPartialUploadName(FtpPartialUploadName(0xFEDCBA9876543210ull)));
}

// The root is named by /, //, ., its own text and that text with a trailing slash; an empty
// argument, its parent, a folder below it, a .. beneath it and other paths are not the root.
TEST(FtpRootFolder, OnlyTheRootIsAFolder) {
    const std::string root = kRoot;
    for (const char* folder : {"/", "//", ".", kRoot, "/var/lib/telvora/occurrences/FTPRoot/"}) {
        EXPECT_TRUE(IsFtpRootFolder(folder, root)) << folder;
    }
    for (const char* folder :
         {"", "..", "/etc", "FTPRoot", "/var/lib/telvora/occurrences",
          "/var/lib/telvora/occurrences/FTPRoot/..", "/var/lib/telvora/occurrences/FTPRoot/sub"}) {
        EXPECT_FALSE(IsFtpRootFolder(folder, root)) << folder;
    }
}

// A trailing slash, a . component and a doubled separator are removed; the filesystem root gives
// an empty text, and a relative path comes out absolute.
TEST(FtpRootFolder, RootTextIsAbsoluteAndWithoutTrailingSlash) {
    EXPECT_EQ(FtpRootText("/var/lib/telvora/occurrences/FTPRoot/"), kRoot);
    EXPECT_EQ(FtpRootText("/var/lib/telvora/./occurrences//FTPRoot"), kRoot);
    EXPECT_EQ(FtpRootText("/"), "");
    EXPECT_EQ(FtpRootText("relative/FTPRoot/").front(), '/');
}

// The first four numbers are the address bytes and the last two the port's high and low bytes:
// 4*256+210 = 1234. Too few or too many fields, a byte over 255, port 0, a negative or
// blank-prefixed number, letters and an empty last field are refused.
TEST(FtpDataAddress, ParsesPortArguments) {
    const auto endpoint = ParseFtpPortArgument("127,0,0,1,4,210");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->address().to_string(), "127.0.0.1");
    EXPECT_EQ(endpoint->port(), 4 * 256 + 210);

    for (const char* bad :
         {"", "127,0,0,1,4", "127,0,0,1,4,210,1", "256,0,0,1,4,1", "127,0,0,1,4,256", "127,0,0,1,0,0",
          "127,0,0,1,4,-1", "127,0,0,1, 4,1", "a,b,c,d,e,f", "127,0,0,1,4,"}) {
        EXPECT_FALSE(ParseFtpPortArgument(bad)) << bad;
    }
}

// The argument's first character is its delimiter, here '|' or '!'. Protocol 1 must carry an IPv4
// address and 2 an IPv6 one, the port must lie in 1 to 65535, and a missing or extra field, a host
// name, an unknown protocol or spaces as delimiters are refused.
TEST(FtpDataAddress, ParsesEprtArguments) {
    const auto v4 = ParseFtpEprtArgument("|1|127.0.0.1|6275|");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->address().to_string(), "127.0.0.1");
    EXPECT_EQ(v4->port(), 6275);
    const auto v6 = ParseFtpEprtArgument("!2!::1!6275!");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->address().is_v6());

    for (const char* bad : {"", "|", "|1|127.0.0.1|6275", "|3|127.0.0.1|6275|", "|1|::1|6275|",
                            "|2|127.0.0.1|6275|", "|1|127.0.0.1|0|", "|1|127.0.0.1|65536|",
                            "|1|127.0.0.1|6275|x|", "|1|host|6275|", " 1 127.0.0.1 6275 "}) {
        EXPECT_FALSE(ParseFtpEprtArgument(bad)) << bad;
    }
}

// The IPv4-mapped form compares equal to the plain IPv4 address once converted, while a true IPv6
// address is left as it is.
TEST(FtpDataAddress, MappedAddressesCompareAsIpv4) {
    const auto mapped = boost::asio::ip::make_address("::ffff:127.0.0.1");
    EXPECT_EQ(PlainAddress(mapped), boost::asio::ip::make_address("127.0.0.1"));
    EXPECT_EQ(PlainAddress(boost::asio::ip::make_address("::1")), boost::asio::ip::make_address("::1"));
}

// A double quote in a path is doubled, since the path in a 257 reply is itself enclosed in quotes.
TEST(FtpReply, QuotesInPathsAreDoubled) {
    EXPECT_EQ(QuoteFtpPath("/srv/a\"b"), "/srv/a\"\"b");
}

}  // namespace
