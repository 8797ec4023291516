#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

// Pure pieces of the FTP dialogue: where a client's names lead and how data addresses are written.
// Clients see one folder only, the root folder, named by its full server path.

// The root folder as clients name it: absolute, normalised, without a trailing "/" ("" for "/" itself).
std::string FtpRootText(const std::filesystem::path& folder);

// True when a CWD argument stays in the root: "/", "." or the root's full path, with or without a
// trailing "/".
bool IsFtpRootFolder(std::string_view folder, std::string_view rootText);

// The name a STOR or SIZE argument is stored under inside the root folder: a bare name, or an absolute
// path whose folder is exactly the root (or "/"). Nothing for any other argument, so that no name can
// lead outside the root or into a subfolder, nor pass for an upload in progress.
std::optional<std::string> FtpStoredName(std::string_view argument, std::string_view rootText);

// Uploads in progress are written under hidden names of this shape and renamed when complete.
std::string FtpPartialUploadName(uint64_t number);
bool IsFtpPartialUploadName(std::string_view name);

// Removes the Telnet commands a client may put in a command line (IAC IP, IAC DM before ABOR); an escaped
// IAC IAC stays as one byte. UTF-8 text never holds the IAC byte, so names are left whole.
void StripTelnetCommands(std::string& line);

// "h1,h2,h3,h4,p1,p2" of PORT.
std::optional<boost::asio::ip::tcp::endpoint> ParseFtpPortArgument(std::string_view argument);
// "|1|a.b.c.d|port|" or "|2|ipv6|port|" of EPRT (any printable delimiter).
std::optional<boost::asio::ip::tcp::endpoint> ParseFtpEprtArgument(std::string_view argument);

// An IPv4 address seen through an IPv6 socket compares as the IPv4 address it is.
boost::asio::ip::address PlainAddress(const boost::asio::ip::address& address);

// The path of a 257 reply: inner quotes are doubled.
std::string QuoteFtpPath(std::string_view path);
