/*
 * Pure helpers for the FTP dialogue. They map a client's path arguments onto the single root
 * folder and name and recognise hidden partial-upload files. They also strip Telnet commands from
 * command lines, parse PORT and EPRT data addresses and quote paths for 257 replies. FtpStoredName
 * compares folders against the text FtpRootText produces, so both must come from the same root
 * folder. No function keeps state between calls.
 */
#include "ftp/FtpProtocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace {

// Longer names are refused by FtpStoredName before any file is touched.
constexpr std::size_t kMaxFileNameLength = 255;
constexpr std::string_view kPartialPrefix = ".upload-";
constexpr std::string_view kPartialSuffix = ".part";
// Sixteen hex digits hold any 64-bit number, so every partial name has one fixed length, 8 + 16 +
// 5 = 29 characters, which IsFtpPartialUploadName checks first.
constexpr std::size_t kPartialDigits = 16;
constexpr unsigned char kTelnetIac = 0xFF;
// An IAC followed by a byte below this is not a command pair and is dropped alone.
constexpr unsigned char kTelnetFirstCommand = 0xF0;

// Removes every trailing '/', so "/" and "//" both become empty, which callers read as the
// file-system root.
std::string_view StripTrailingSlashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

// Control characters would let a name hide in a reply line; "\" was a folder separator where the
// clients come from, so a name holding one is a path, not a name.
bool HasForbiddenCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '\\';
    });
}

// At most five characters, so "00255" passes and "000255" fails; from_chars takes no sign, so "+1"
// and "-1" fail too.
std::optional<unsigned> ParseDecimal(std::string_view text, unsigned maximum) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > maximum) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string FtpRootText(const std::filesystem::path& folder) {
    // generic_string writes '/' separators, so "/srv/ftp/" gives "/srv/ftp" and "/" gives "",
    // matching how clients' arguments are stripped.
    const std::string text = std::filesystem::absolute(folder).lexically_normal().generic_string();
    return std::string(StripTrailingSlashes(text));
}

bool IsFtpRootFolder(std::string_view folder, std::string_view rootText) {
    if (folder.empty()) {
        return false;
    }
    const std::string_view stripped = StripTrailingSlashes(folder);
    // An empty stripped text means the argument was only slashes; "./" strips to "." and is
    // refused, as only the exact "." passes.
    return stripped.empty() || folder == "." || stripped == rootText;
}

std::optional<std::string> FtpStoredName(std::string_view argument, std::string_view rootText) {
    if (argument.empty() || HasForbiddenCharacter(argument)) {
        return std::nullopt;
    }
    std::string_view name = argument;
    if (const auto slash = argument.rfind('/'); slash != std::string_view::npos) {
        // A name holding '/' must be absolute: "sub/a.txt" and "./a.txt" are refused before any
        // folder is compared.
        if (argument.front() != '/') {
            return std::nullopt;
        }
        const std::string_view folder = StripTrailingSlashes(argument.substr(0, slash));
        // For root "/srv/ftp", "/a.txt" and "/srv/ftp/a.txt" pass, while "/srv/ftp/x/a.txt" and
        // "/srv/ftp/../a.txt" fail because their folder differs from the root text.
        if (!folder.empty() && folder != rootText) {
            return std::nullopt;
        }
        name = argument.substr(slash + 1);
    }
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxFileNameLength ||
        IsFtpPartialUploadName(name)) {
        return std::nullopt;
    }
    return std::string(name);
}

std::string FtpPartialUploadName(uint64_t number) {
    char digits[kPartialDigits + 1];
    // Zero-padded lower-case hex: 255 gives ".upload-00000000000000ff.part"; the buffer holds the
    // 16 digits and the terminator.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number));
    return std::string(kPartialPrefix) + digits + std::string(kPartialSuffix);
}

bool IsFtpPartialUploadName(std::string_view name) {
    if (name.size() != kPartialPrefix.size() + kPartialDigits + kPartialSuffix.size() ||
        !name.starts_with(kPartialPrefix) || !name.ends_with(kPartialSuffix)) {
        return false;
    }
    const std::string_view digits = name.substr(kPartialPrefix.size(), kPartialDigits);
    // Only lower-case hex matches, the exact shape FtpPartialUploadName writes.
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void StripTelnetCommands(std::string& line) {
    // Compacts in place: out never passes in, so each kept byte overwrites one already read.
    std::size_t out = 0;
    for (std::size_t in = 0; in < line.size(); ++in) {
        const auto byte = static_cast<unsigned char>(line[in]);
        // 0 means no next byte, so a trailing IAC falls to the lone-IAC case and is dropped.
        const auto next = in + 1 < line.size() ? static_cast<unsigned char>(line[in + 1]) : 0;
        if (byte != kTelnetIac) {
            line[out++] = line[in];
        } else if (next >= kTelnetFirstCommand) {
            // IAC and the command after it go; IAC IAC is one data byte.
            if (next == kTelnetIac)
                line[out++] = line[in];
            // Skips the command byte, or the second IAC of an escaped pair.
            ++in;
        }
        // An IAC before anything else (its urgent DM taken out of the stream) goes alone.
    }
    line.resize(out);
}

std::optional<boost::asio::ip::tcp::endpoint> ParseFtpPortArgument(std::string_view argument) {
    std::array<unsigned, 6> numbers{};
    std::size_t index = 0;
    while (index < numbers.size()) {
        const auto comma = argument.find(',');
        const bool last = index + 1 == numbers.size();
        // The first five numbers need a following comma and the sixth none, so "1,2,3,4,5" and
        // "1,2,3,4,5,6,7" are refused.
        if (last != (comma == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto number = ParseDecimal(argument.substr(0, comma), 255);
        if (!number) {
            return std::nullopt;
        }
        numbers[index++] = *number;
        argument = last ? std::string_view() : argument.substr(comma + 1);
    }
    // "10,0,0,5,4,1" gives port 4 * 256 + 1 = 1025.
    const unsigned port = numbers[4] * 256 + numbers[5];
    if (port == 0) {
        return std::nullopt;
    }
    const boost::asio::ip::address_v4 address(
        {static_cast<unsigned char>(numbers[0]), static_cast<unsigned char>(numbers[1]),
         static_cast<unsigned char>(numbers[2]), static_cast<unsigned char>(numbers[3])});
    return boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

std::optional<boost::asio::ip::tcp::endpoint> ParseFtpEprtArgument(std::string_view argument) {
    if (argument.size() < 2) {
        return std::nullopt;
    }
    const char delimiter = argument.front();
    if (delimiter < 33 || delimiter > 126 || argument.back() != delimiter) {
        return std::nullopt;
    }
    // Between the outer delimiters: protocol, address and port.
    std::string_view rest = argument.substr(1, argument.size() - 2);
    std::array<std::string_view, 3> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto next = rest.find(delimiter);
        const bool last = i + 1 == fields.size();
        if (last != (next == std::string_view::npos)) {
            return std::nullopt;
        }
        fields[i] = rest.substr(0, next);
        rest = last ? std::string_view() : rest.substr(next + 1);
    }
    const auto port = ParseDecimal(fields[2], 65535);
    if (!port || *port == 0) {
        return std::nullopt;
    }
    boost::system::error_code error;
    boost::asio::ip::address address;
    const std::string addressText(fields[1]);
    // The protocol field picks the parser, so IPv6 text under "1" is refused.
    if (fields[0] == "1") {
        address = boost::asio::ip::make_address_v4(addressText, error);
    } else if (fields[0] == "2") {
        address = boost::asio::ip::make_address_v6(addressText, error);
    } else {
        return std::nullopt;
    }
    if (error) {
        return std::nullopt;
    }
    return boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(*port));
}

boost::asio::ip::address PlainAddress(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::string QuoteFtpPath(std::string_view path) {
    std::string quoted;
    for (const char c : path) {
        quoted += c;
        // a"b becomes a""b.
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted;
}
