/*
 * Parses the parts of HTTP messages the web server uses: header and cookie lookup, header
 * parameters, percent-decoding, HTTP dates and Set-Cookie headers. It also reads form data from
 * query strings, url-encoded bodies and multipart bodies. TFormData::FromRequest picks a reader
 * from the method and media type. A multipart body, in memory or in a file, is wrapped in a
 * TBodySource and walked by TMultipartReader, which keeps text fields in memory up to kTextLimit
 * and copies each file part into its own TTemporaryFile. Valid_ marks a form whose body was
 * broken, cut short or too large; the parts read before the problem stay in the form.
 */
#include "web/HttpMessage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Log.h"

#include <boost/url/parse_query.hpp>

namespace {

char LowerAscii(char c) {
    // Only ASCII letters are lowered; bytes above 0x7f are unchanged, so non-ASCII letters compare
    // case-sensitively.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns -1 for any character that is not a hexadecimal digit, which PercentDecode treats as a
// broken escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Only spaces and tabs are trimmed, not CR or LF.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A token character of HTTP header names and cookie names.
bool IsTokenChar(char c) {
    // A token character is visible ASCII other than the separators. "session_id" is a token; "a b"
    // and "a;b" are not.
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
}

bool IsToken(std::string_view text) {
    // An empty name is not a token.
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// The parameters of a header value after its first ";": name=value or name="value". Browsers never put
// a backslash escape in a quoted value (they percent-encode quotes), and old ones send Windows paths with
// plain backslashes, so a backslash is an ordinary character here.
std::vector<std::pair<std::string, std::string>> HeaderParameters(std::string_view value) {
    // For `form-data; name="a;b"; filename=x.txt` this gives ("name", "a;b") and ("filename",
    // "x.txt"). The quotes keep the ";" inside the value, and the text before the first ";" is
    // never a parameter.
    std::vector<std::pair<std::string, std::string>> parameters;
    size_t position = value.find(';');
    while (position != std::string_view::npos && position < value.size()) {
        ++position;
        const size_t equals = value.find_first_of("=;", position);
        // A piece without "=", as in "; flag;", is skipped; position becomes the next ";" or npos,
        // which ends the loop.
        if (equals == std::string_view::npos || value[equals] == ';') {
            position = equals;
            continue;
        }
        const std::string_view name = TrimBlanks(value.substr(position, equals - position));
        position = equals + 1;
        while (position < value.size() && (value[position] == ' ' || value[position] == '\t')) {
            ++position;
        }
        std::string parameterValue;
        if (position < value.size() && value[position] == '"') {
            const size_t closing = value.find('"', position + 1);
            // An unclosed quote takes the rest of the value and ends the loop.
            const size_t end = closing == std::string_view::npos ? value.size() : closing;
            parameterValue = value.substr(position + 1, end - position - 1);
            // Anything between the closing quote and the next ";" is dropped.
            position = closing == std::string_view::npos ? closing : value.find(';', closing);
        } else {
            const size_t end = value.find(';', position);
            parameterValue = TrimBlanks(value.substr(position, end - position));
            position = end;
        }
        // Names are lowered here, so AddPart can look them up with an exact comparison.
        std::string lowerName(name);
        std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), LowerAscii);
        parameters.emplace_back(std::move(lowerName), std::move(parameterValue));
    }
    return parameters;
}

// Browsers write a quote, CR and LF of a multipart name or file name as %22, %0D and %0A, and nothing
// else; any other "%" is part of the name.
std::string UnescapeMultipartName(std::string_view text) {
    // "a%22b%41" becomes `a"b%41`: only the three escapes are decoded, in either case ("%0d" too),
    // and any other "%" stays as it is.
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string_view escape = text.substr(i, 3);
            if (EqualsIgnoringCase(escape, "%22")) {
                result += '"';
                i += 2;
                continue;
            }
            if (EqualsIgnoringCase(escape, "%0D")) {
                result += '\r';
                i += 2;
                continue;
            }
            if (EqualsIgnoringCase(escape, "%0A")) {
                result += '\n';
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

// The file name without the folder some browsers put in front of it (C:\Users\...\file.txt).
std::string BaseFileName(std::string_view name) {
    // "C:\dir\f.txt" and "dir/f.txt" both give "f.txt". A name ending in a slash gives an empty
    // name, which AddPart skips.
    const size_t slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// filename*=UTF-8''%C3%A7.txt; nothing for another charset or a broken value.
std::optional<std::string> ExtendedFileName(std::string_view value) {
    // The charset before the first quote must be UTF-8, and the language between the quotes is
    // ignored. The rest is percent-decoded with "+" kept. A broken escape gives nothing, so
    // AddPart falls back to the plain filename.
    const size_t firstQuote = value.find('\'');
    if (firstQuote == std::string_view::npos || !EqualsIgnoringCase(value.substr(0, firstQuote), "UTF-8")) {
        return std::nullopt;
    }
    const size_t secondQuote = value.find('\'', firstQuote + 1);
    if (secondQuote == std::string_view::npos) {
        return std::nullopt;
    }
    bool ok = false;
    std::string decoded = PercentDecode(value.substr(secondQuote + 1), false, ok);
    if (!ok) {
        return std::nullopt;
    }
    return decoded;
}

// The bytes of a file when it holds at most limit of them.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t limit) {
    // The file is read in 64 KiB pieces with EINTR retried. Nothing is returned when opening
    // fails, a read fails, or the content would pass limit.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The limit is tested before appending, so content never exceeds it. A 150-byte file with
        // limit 100 fails on its first read. ok is true only at a clean end of file (got == 0).
        if (got <= 0 || content.size() + static_cast<size_t>(got) > limit) {
            ok = got == 0;
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(descriptor);
    return ok ? std::optional<std::string>(std::move(content)) : std::nullopt;
}

}  // namespace

// "%41" becomes "A". A broken escape such as "a%2" sets ok to false but is kept literally ("a%2"),
// and decoding goes on. Decoded bytes may be anything, NUL included. With plusIsSpace, "+" becomes
// a space as in form encoding.
std::string PercentDecode(std::string_view text, bool plusIsSpace, bool& ok) {
    ok = true;
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                result += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                ok = false;
                result += c;
            }
        } else if (c == '+' && plusIsSpace) {
            result += ' ';
        } else {
            result += c;
        }
    }
    return result;
}

// Produces the fixed-length form "Day, DD Mon YYYY HH:MM:SS GMT" in UTC. A default time_point
// gives the epoch, which SetCookie uses for an expired cookie.
std::string HttpDate(std::chrono::system_clock::time_point moment) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays.at(utc.tm_wday),
                  utc.tm_mday, kMonths.at(utc.tm_mon), utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

// Lengths must match, and letters compare without ASCII case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string MediaType(std::string_view contentType) {
    // "Multipart/Form-Data; boundary=x" gives "multipart/form-data"; a value without ";" is taken
    // whole.
    std::string type(TrimBlanks(contentType.substr(0, contentType.find(';'))));
    std::transform(type.begin(), type.end(), type.begin(), LowerAscii);
    return type;
}

// The first parameter with that name wins. An absent parameter and an empty one both give an empty
// string.
std::string HeaderParameter(std::string_view headerValue, std::string_view name) {
    for (auto& [parameterName, value] : HeaderParameters(headerValue)) {
        if (EqualsIgnoringCase(parameterName, name)) {
            return std::move(value);
        }
    }
    return {};
}

// ---- THttpRequest ----------------------------------------------------------------------------------------

std::string THttpRequest::Header(std::string_view name) const {
    // Only the first header with the name is returned; an absent header gives an empty string.
    for (const auto& [headerName, value] : Headers) {
        if (EqualsIgnoringCase(headerName, name)) {
            return value;
        }
    }
    return {};
}

// Every Cookie header and every ";"-separated pair is searched, with the name compared exactly and
// case-sensitively. Surrounding quotes are removed, and the value is percent-decoded with "+"
// kept. Broken escapes stay as they are, since ok is not checked.
std::string THttpRequest::Cookie(std::string_view name) const {
    for (const auto& [headerName, value] : Headers) {
        if (!EqualsIgnoringCase(headerName, "Cookie")) {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t end = rest.find(';');
            const std::string_view pair = TrimBlanks(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const size_t equals = pair.find('=');
            if (equals == std::string_view::npos || TrimBlanks(pair.substr(0, equals)) != name) {
                continue;
            }
            std::string_view cookieValue = TrimBlanks(pair.substr(equals + 1));
            if (cookieValue.size() >= 2 && cookieValue.front() == '"' && cookieValue.back() == '"') {
                cookieValue = cookieValue.substr(1, cookieValue.size() - 2);
            }
            bool ok = false;
            return PercentDecode(cookieValue, false, ok);
        }
    }
    return {};
}

// ---- THttpResponse ---------------------------------------------------------------------------------------

THttpResponse THttpResponse::Redirect(std::string location, int status) {
    // Only the status and Location are set; the body stays empty.
    THttpResponse response;
    response.Status = status;
    response.Headers.emplace_back("Location", std::move(location));
    return response;
}

THttpResponse THttpResponse::Html(std::string body, int status) {
    THttpResponse response;
    response.Status = status;
    response.Headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.Body = std::move(body);
    return response;
}

std::string THttpResponse::Header(std::string_view name) const {
    for (const auto& [headerName, value] : Headers) {
        if (EqualsIgnoringCase(headerName, name)) {
            return value;
        }
    }
    return {};
}

bool THttpResponse::HasHeader(std::string_view name) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& header) { return EqualsIgnoringCase(header.first, name); });
}

// Throws std::invalid_argument for a name that is not a token, or a path holding ";" or control
// characters. Such a character would end the cookie's value or path and start further attributes
// in the header.
void THttpResponse::SetCookie(std::string_view name, std::string_view value, std::chrono::seconds maxAge,
                              std::string_view path) {
    if (!IsToken(name)) {
        throw std::invalid_argument("cookie name is not a token");
    }
    const bool badPath = std::any_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == ';';
    });
    if (badPath) {
        throw std::invalid_argument("cookie path holds ';' or control characters");
    }
    // A maxAge of zero or less removes the cookie: Max-Age=0 and an Expires at the epoch both mark
    // it expired.
    const bool expired = maxAge.count() <= 0;
    const auto expires =
        expired ? std::chrono::system_clock::time_point{} : std::chrono::system_clock::now() + maxAge;
    std::string header(name);
    header += '=';
    // The value goes through PercentEncode, and Cookie reads it back through PercentDecode.
    header += PercentEncode(value);
    header += "; Max-Age=" + std::to_string(expired ? 0 : maxAge.count());
    header += "; Expires=" + HttpDate(expires);
    if (!path.empty()) {
        header += "; Path=";
        header += path;
    }
    // SameSite=Lax is always written; no Secure or HttpOnly attribute is added.
    header += "; SameSite=Lax";
    Headers.emplace_back("Set-Cookie", std::move(header));
}

// ---- TFormData -------------------------------------------------------------------------------------------

TFormData TFormData::FromRequest(const THttpRequest& request) {
    // A request that is not POST is read from its query string. A POST is read by its media type,
    // from memory or from BodyFile. Any other media type gives an empty form.
    if (request.Method != "POST") {
        return FromUrlEncoded(request.Query);
    }
    const std::string contentType = request.Header("Content-Type");
    const std::string mediaType = MediaType(contentType);
    if (mediaType == "multipart/form-data") {
        return request.BodyFile.empty() ? FromMultipart(contentType, request.Body, request.UploadFolder)
                                        : FromMultipartFile(contentType, request.BodyFile, request.UploadFolder);
    }
    if (mediaType != "application/x-www-form-urlencoded") {
        return {};
    }
    if (request.BodyFile.empty()) {
        return FromUrlEncoded(request.Body);
    }
    // A url-encoded body stored in a file is read whole, up to kTextLimit bytes. A larger or
    // unreadable one gives an empty form marked invalid.
    const auto body = ReadWholeFile(request.BodyFile, kTextLimit);
    if (!body) {
        TFormData form;
        form.Valid_ = false;
        return form;
    }
    return FromUrlEncoded(*body);
}

TFormData TFormData::FromUrlEncoded(std::string_view text) {
    TFormData form;
    // Fields with an empty name are dropped: "=x&a=1" keeps only a.
    auto add = [&form](std::string name, std::string value) {
        if (!name.empty()) {
            form.Fields_.emplace_back(std::move(name), std::move(value));
        }
    };
    // The checked parse takes the well-formed queries. Its grammar also refuses characters browsers leave
    // unescaped in a typed address ("|", "{"), so a refused query is read leniently, piece by piece, and
    // counts as invalid only when an escape is broken.
    const auto parsed = boost::urls::parse_query(boost::urls::string_view(text.data(), text.size()));
    // A key without "=" has no value and is stored with an empty one. Keys and values are decoded
    // with "+" as a space.
    if (parsed.has_value()) {
        const boost::urls::encoding_opts plusAsSpace(true);
        for (const auto& param : *parsed) {
            add(param.key.decode(plusAsSpace),
                param.has_value ? param.value.decode(plusAsSpace) : std::string());
        }
        return form;
    }
    // The lenient reading splits on "&" and the first "=", and decodes both sides. A pair with a
    // broken escape is kept with its "%" as it is, but it marks the form invalid.
    while (!text.empty()) {
        const size_t end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t equals = pair.find('=');
        bool nameOk = false;
        bool valueOk = true;
        std::string name = PercentDecode(pair.substr(0, equals), true, nameOk);
        std::string value = equals == std::string_view::npos
                                ? std::string()
                                : PercentDecode(pair.substr(equals + 1), true, valueOk);
        form.Valid_ = form.Valid_ && nameOk && valueOk;
        add(std::move(name), std::move(value));
    }
    return form;
}

// ---- Multipart forms -------------------------------------------------------------------------------------

// A body to parse, in memory or in a file, read piece by piece so that a file body never is whole in memory.
class TBodySource {
public:
    // Returned by Find when the needle is not there.
    static constexpr uint64_t kNone = UINT64_MAX;

    // The memory behind the view must outlive the source. A descriptor is only borrowed: the
    // source never closes it, and FromMultipartFile does.
    explicit TBodySource(std::string_view memory) : Memory_(memory), Size_(memory.size()) {}
    TBodySource(int descriptor, uint64_t size) : Descriptor_(descriptor), Size_(size) {}

    uint64_t Size() const { return Size_; }

    // Up to count bytes from offset, fewer at the end or after a read error.
    std::string Read(uint64_t offset, size_t count) const {
        // An offset at or past the end gives nothing, and count is cut to what remains. pread is
        // used so that reads share no file position. A read error or early end returns the bytes
        // read so far.
        if (offset >= Size_) {
            return {};
        }
        count = static_cast<size_t>(std::min<uint64_t>(count, Size_ - offset));
        if (Descriptor_ < 0) {
            return std::string(Memory_.substr(offset, count));
        }
        std::string text(count, '\0');
        size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(Descriptor_, text.data() + done, count - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        text.resize(done);
        return text;
    }

    // Near the end fewer bytes are read than text holds, so the test is false there.
    bool StartsWith(uint64_t offset, std::string_view text) const { return Read(offset, text.size()) == text; }

    // Where needle first occurs at or after from; kNone when it does not.
    uint64_t Find(std::string_view needle, uint64_t from) const {
        if (Descriptor_ < 0) {
            const size_t found = from > Size_ ? std::string_view::npos : Memory_.find(needle, from);
            return found == std::string_view::npos ? kNone : found;
        }
        // Each window holds at least twice the needle, so every step moves forward by at least one
        // needle length plus one.
        const size_t chunk = std::max<size_t>(kChunk, 2 * needle.size());
        for (uint64_t position = from; position < Size_;) {
            const std::string piece = Read(position, chunk);
            const size_t found = piece.find(needle);
            if (found != std::string::npos) {
                return position + found;
            }
            // A piece shorter than the needle, or a window that reached the end, means there is
            // nothing more to find.
            if (piece.size() < needle.size() || position + piece.size() >= Size_) {
                return kNone;
            }
            // The next window begins needle.size() − 1 bytes before this one ended, so a needle
            // split across two windows is still found. With a 256 KiB chunk and a 40-byte needle,
            // the step is 262144 − 40 + 1 = 262105 bytes.
            position += piece.size() - needle.size() + 1;
        }
        return kNone;
    }

    // Writes count bytes from offset to the descriptor; false when a write fails.
    bool CopyTo(int descriptor, uint64_t offset, uint64_t count) const {
        // Copies in pieces of up to 256 KiB, continuing after short writes. It returns false when
        // a write fails or the body yields no bytes where count still wants some.
        while (count > 0) {
            std::string buffer;
            std::string_view piece;
            if (Descriptor_ < 0) {
                piece = Memory_.substr(offset, static_cast<size_t>(std::min<uint64_t>(count, kChunk)));
            } else {
                buffer = Read(offset, static_cast<size_t>(std::min<uint64_t>(count, kChunk)));
                piece = buffer;
            }
            if (piece.empty()) {
                return false;
            }
            while (!piece.empty()) {
                const ssize_t written = ::write(descriptor, piece.data(), piece.size());
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    return false;
                }
                piece.remove_prefix(static_cast<size_t>(written));
                offset += static_cast<uint64_t>(written);
                count -= static_cast<uint64_t>(written);
            }
        }
        return true;
    }

private:
    static constexpr size_t kChunk = 256 * 1024;

    std::string_view Memory_;
    int Descriptor_ = -1;
    uint64_t Size_ = 0;
};

// Reads a multipart/form-data body: text fields into memory (up to TFormData::kTextLimit in all), each file
// part into a file of its own in the upload folder.
class TMultipartReader {
public:
    // An empty upload folder means the system's temporary directory.
    TMultipartReader(const TBodySource& body, std::string uploadFolder)
        : Body_(body), Folder_(uploadFolder.empty() ? std::filesystem::temp_directory_path().string()
                                                    : std::move(uploadFolder)) {}

    // Fields and files added before Parse gave up stay in the form; Valid_ only reports the
    // failure.
    TFormData Read(std::string_view contentType) {
        TFormData form;
        form.Valid_ = Parse(contentType, form);
        return form;
    }

private:
    // Header lines of a part longer than 16 KiB end the parse as invalid.
    static constexpr size_t kLineLimit = 16 * 1024;

    // The next CRLF + delimiter at or after position that really is one: followed by "--" or by the end
    // of its line. Content may hold the delimiter text with more characters after it.
    uint64_t FindDelimiter(std::string_view partEnd, uint64_t position) const {
        for (;;) {
            const uint64_t found = Body_.Find(partEnd, position);
            if (found == TBodySource::kNone) {
                return found;
            }
            uint64_t after = SkipBlanks(found + partEnd.size());
            if (Body_.StartsWith(found + partEnd.size(), "--") || Body_.StartsWith(after, "\r\n")) {
                return found;
            }
            position = found + 1;
        }
    }

    // Blanks are read in 256-byte pieces until one holds something else or the body ends short.
    uint64_t SkipBlanks(uint64_t position) const {
        for (;;) {
            const std::string piece = Body_.Read(position, 256);
            const size_t blanks = piece.find_first_not_of(" \t");
            if (blanks != std::string::npos || piece.size() < 256) {
                return position + (blanks == std::string::npos ? piece.size() : blanks);
            }
            position += piece.size();
        }
    }

    // Without a boundary parameter the body cannot be split at all, so the form is invalid.
    bool Parse(std::string_view contentType, TFormData& form) {
        const std::string boundary = HeaderParameter(contentType, "boundary");
        if (boundary.empty()) {
            return false;
        }
        const std::string delimiter = "--" + boundary;
        const std::string partEnd = "\r\n" + delimiter;

        // The first delimiter opens the body or a line of its own; anything before it is preamble.
        uint64_t position = 0;
        // A delimiter at the very start has no CRLF before it, so it is matched without the "\r\n"
        // of partEnd.
        if (Body_.StartsWith(0, delimiter)) {
            position = delimiter.size();
        } else {
            const uint64_t first = FindDelimiter(partEnd, 0);
            if (first == TBodySource::kNone) {
                return false;
            }
            position = first + partEnd.size();
        }
        bool valid = true;
        for (;;) {
            // "--" right after a delimiter closes the body; any epilogue is ignored, and the
            // result is whether every part was kept.
            if (Body_.StartsWith(position, "--")) {
                return valid;
            }
            position = SkipBlanks(position);
            // After a delimiter only blanks may come before the CRLF that starts the part's
            // headers.
            if (!Body_.StartsWith(position, "\r\n")) {
                return false;
            }
            position += 2;

            std::string disposition;
            std::string partType;
            bool headersComplete = false;
            // The headers end at their first empty line. A line without CRLF, or longer than
            // kLineLimit, leaves headersComplete false, and the whole parse fails. Lines without a
            // colon are skipped, and a repeated header keeps its last value.
            for (uint64_t lineEnd = Body_.Find("\r\n", position);
                 lineEnd != TBodySource::kNone && lineEnd - position <= kLineLimit;
                 lineEnd = Body_.Find("\r\n", position)) {
                const std::string line = Body_.Read(position, static_cast<size_t>(lineEnd - position));
                position = lineEnd + 2;
                if (line.empty()) {
                    headersComplete = true;
                    break;
                }
                const size_t colon = line.find(':');
                if (colon == std::string::npos) {
                    continue;
                }
                const std::string_view lineView = line;
                const std::string_view headerName = TrimBlanks(lineView.substr(0, colon));
                const std::string_view headerValue = TrimBlanks(lineView.substr(colon + 1));
                if (EqualsIgnoringCase(headerName, "Content-Disposition")) {
                    disposition = headerValue;
                } else if (EqualsIgnoringCase(headerName, "Content-Type")) {
                    partType = headerValue;
                }
            }
            if (!headersComplete) {
                return false;
            }
            // A part whose closing delimiter never came is cut off: it is dropped, not kept half.
            const uint64_t contentEnd = FindDelimiter(partEnd, position);
            if (contentEnd == TBodySource::kNone) {
                return false;
            }
            const uint64_t contentStart = position;
            // Past the delimiter, the next turn of the loop checks for "--" or the next part's
            // CRLF.
            position = contentEnd + partEnd.size();
            // A dropped part marks the form invalid but parsing goes on, so later parts that fit
            // are still kept.
            valid = AddPart(disposition, partType, contentStart, contentEnd - contentStart, form) && valid;
        }
    }

    // Keeps one part; false when it had to be dropped for want of room.
    bool AddPart(const std::string& disposition, const std::string& partType, uint64_t start, uint64_t size,
                 TFormData& form) {
        // Parts that are not form-data are ignored without making the form invalid; so are
        // nameless ones below.
        if (MediaType(disposition) != "form-data") {
            return true;
        }
        const auto parameters = HeaderParameters(disposition);
        auto parameter = [&parameters](std::string_view name) -> const std::string* {
            const auto found = std::find_if(parameters.begin(), parameters.end(),
                                            [&](const auto& p) { return p.first == name; });
            return found == parameters.end() ? nullptr : &found->second;
        };
        const std::string* name = parameter("name");
        if (name == nullptr || name->empty()) {
            return true;
        }
        const std::string* fileName = parameter("filename");
        const std::string* extendedFileName = parameter("filename*");
        // A part without filename or filename* is a text field. TextSize_ counts all text fields
        // together: with 10 bytes of room left, an 11-byte field is dropped and marks the form
        // invalid, while a later 5-byte one still fits. TextSize_ never passes kTextLimit, so the
        // subtraction cannot wrap.
        if (fileName == nullptr && extendedFileName == nullptr) {
            if (size > TFormData::kTextLimit - TextSize_) {
                return false;
            }
            TextSize_ += size;
            form.Fields_.emplace_back(UnescapeMultipartName(*name), Body_.Read(start, static_cast<size_t>(size)));
            return true;
        }
        // filename* is preferred when it decodes as UTF-8; otherwise the plain filename is used,
        // unescaped.
        std::optional<std::string> chosen;
        if (extendedFileName != nullptr) {
            chosen = ExtendedFileName(*extendedFileName);
        }
        if (!chosen && fileName != nullptr) {
            chosen = UnescapeMultipartName(*fileName);
        }
        TUploadedFile file;
        file.FileName = BaseFileName(chosen.value_or(std::string()));
        // A part with an empty file name, as sent for a file input left empty, adds no file and is
        // not an error.
        if (file.FileName.empty()) {
            return true;
        }
        // A part without its own Content-Type is stored as application/octet-stream.
        file.ContentType = partType.empty() ? "application/octet-stream" : partType;
        file.Size = size;
        try {
            // The descriptor is taken from the temporary file so it can be closed here, with the
            // close checked. On failure `stored` is released at the return, and its destructor
            // removes the half-written file.
            auto stored = std::make_shared<TTemporaryFile>(Folder_);
            const int descriptor = stored->TakeDescriptor();
            const bool written = Body_.CopyTo(descriptor, start, size);
            const bool closed = ::close(descriptor) == 0;
            if (!written || !closed) {
                Log(TLogLevel::Error, "web", "cannot store the uploaded file " + file.FileName + " in " + Folder_);
                return false;
            }
            file.Stored = std::move(stored);
        } catch (const std::system_error& e) {
            Log(TLogLevel::Error, "web", "cannot store the uploaded file " + file.FileName + ": " + e.what());
            return false;
        }
        form.Files_.emplace_back(UnescapeMultipartName(*name), std::move(file));
        return true;
    }

    // The reader only refers to the body, so it must not outlive the TBodySource passed to it.
    const TBodySource& Body_;
    const std::string Folder_;
    uint64_t TextSize_ = 0;
};

TFormData TFormData::FromMultipart(std::string_view contentType, std::string_view body,
                                   const std::string& uploadFolder) {
    // The source views body, which the caller keeps alive for the whole read.
    const TBodySource source(body);
    return TMultipartReader(source, uploadFolder).Read(contentType);
}

TFormData TFormData::FromMultipartFile(std::string_view contentType, const std::string& bodyFile,
                                       const std::string& uploadFolder) {
    // The file's size from fstat bounds every read. Failure to open or stat is logged and gives an
    // empty form marked invalid.
    const int descriptor = ::open(bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        Log(TLogLevel::Error, "web", "cannot read the request body in " + bodyFile + ": " + std::strerror(errno));
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        TFormData form;
        form.Valid_ = false;
        return form;
    }
    const TBodySource source(descriptor, static_cast<uint64_t>(status.st_size));
    // The body file's descriptor is closed after parsing; the uploaded files hold descriptors of
    // their own.
    TFormData form = TMultipartReader(source, uploadFolder).Read(contentType);
    ::close(descriptor);
    return form;
}

// ---- Files of the server ---------------------------------------------------------------------------------

TTemporaryFile::TTemporaryFile(const std::string& folder) {
    // mkostemp replaces the six X's with a unique suffix and creates the file, here with O_CLOEXEC
    // so child processes do not inherit the descriptor.
    std::string pattern = folder;
    if (!pattern.empty() && !pattern.ends_with('/')) {
        pattern += '/';
    }
    pattern += "upload-XXXXXX";
    // mkstemp creates the file with mode 0600 whatever the umask.
    Descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (Descriptor_ < 0) {
        // errno from mkostemp is carried in the exception.
        throw std::system_error(errno, std::generic_category(), "cannot create a file in " + folder);
    }
    Path_ = std::move(pattern);
}

// The descriptor is closed only while still owned; after TakeDescriptor it is -1. The file is then
// unlinked, so it lasts exactly as long as its object.
TTemporaryFile::~TTemporaryFile() {
    if (Descriptor_ >= 0) {
        ::close(Descriptor_);
    }
    // Gone already when the server's folder was removed at stop.
    if (::unlink(Path_.c_str()) != 0 && errno != ENOENT) {
        Log(TLogLevel::Warning, "web", "cannot remove " + Path_ + ": " + std::strerror(errno));
    }
}

// Hands over the descriptor, and the caller must close it; a second call returns -1.
int TTemporaryFile::TakeDescriptor() {
    return std::exchange(Descriptor_, -1);
}

// Reads the whole stored file with no size limit and throws std::runtime_error when it cannot.
std::string TUploadedFile::ReadContent() const {
    const auto content = ReadWholeFile(Path(), SIZE_MAX);
    if (!content) {
        throw std::runtime_error("cannot read the uploaded file " + Path());
    }
    return *content;
}

// Names compare exactly and case-sensitively, and only text fields are searched; uploaded files
// are reached through File.
bool TFormData::Has(std::string_view name) const {
    return std::any_of(Fields_.begin(), Fields_.end(),
                       [&](const auto& field) { return field.first == name; });
}

// The first field with the name wins. An absent field and an empty one both give an empty string,
// which is why Has exists.
std::string TFormData::Value(std::string_view name) const {
    const auto found =
        std::find_if(Fields_.begin(), Fields_.end(), [&](const auto& field) { return field.first == name; });
    return found == Fields_.end() ? std::string() : found->second;
}

// All values with the name, in the order they came in the request.
std::vector<std::string> TFormData::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [fieldName, value] : Fields_) {
        if (fieldName == name) {
            values.push_back(value);
        }
    }
    return values;
}

// The pointer stays valid while the form lives and its file list is not changed; nullptr when no
// file part had the name.
const TUploadedFile* TFormData::File(std::string_view name) const {
    const auto found =
        std::find_if(Files_.begin(), Files_.end(), [&](const auto& file) { return file.first == name; });
    return found == Files_.end() ? nullptr : &found->second;
}
