#include "web/HttpMessage.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <boost/url/parse_query.hpp>

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// The parameters of a header value after its first ";": name=value or name="value". Browsers never put
// a backslash escape in a quoted value (they percent-encode quotes), and old ones send Windows paths with
// plain backslashes, so a backslash is an ordinary character here.
std::vector<std::pair<std::string, std::string>> HeaderParameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> parameters;
    size_t position = value.find(';');
    while (position != std::string_view::npos && position < value.size()) {
        ++position;
        const size_t equals = value.find_first_of("=;", position);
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
            const size_t end = closing == std::string_view::npos ? value.size() : closing;
            parameterValue = value.substr(position + 1, end - position - 1);
            position = closing == std::string_view::npos ? closing : value.find(';', closing);
        } else {
            const size_t end = value.find(';', position);
            parameterValue = TrimBlanks(value.substr(position, end - position));
            position = end;
        }
        std::string lowerName(name);
        std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), LowerAscii);
        parameters.emplace_back(std::move(lowerName), std::move(parameterValue));
    }
    return parameters;
}

// Browsers write a quote, CR and LF of a multipart name or file name as %22, %0D and %0A, and nothing
// else; any other "%" is part of the name.
std::string UnescapeMultipartName(std::string_view text) {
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
    const size_t slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// filename*=UTF-8''%C3%A7.txt; nothing for another charset or a broken value.
std::optional<std::string> ExtendedFileName(std::string_view value) {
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

// The next CRLF + delimiter at or after position that really is one: followed by "--" or by the end of
// its line. Content may hold the delimiter text with more characters after it.
size_t FindDelimiter(std::string_view body, std::string_view partEnd, size_t position) {
    for (;;) {
        const size_t found = body.find(partEnd, position);
        if (found == std::string_view::npos) {
            return found;
        }
        size_t after = found + partEnd.size();
        if (body.substr(after).starts_with("--")) {
            return found;
        }
        while (after < body.size() && (body[after] == ' ' || body[after] == '\t')) {
            ++after;
        }
        if (body.substr(after).starts_with("\r\n")) {
            return found;
        }
        position = found + 1;
    }
}

}  // namespace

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

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string MediaType(std::string_view contentType) {
    std::string type(TrimBlanks(contentType.substr(0, contentType.find(';'))));
    std::transform(type.begin(), type.end(), type.begin(), LowerAscii);
    return type;
}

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
    for (const auto& [headerName, value] : Headers) {
        if (EqualsIgnoringCase(headerName, name)) {
            return value;
        }
    }
    return {};
}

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
    const bool expired = maxAge.count() <= 0;
    const auto expires =
        expired ? std::chrono::system_clock::time_point{} : std::chrono::system_clock::now() + maxAge;
    std::string header(name);
    header += '=';
    header += PercentEncode(value);
    header += "; Max-Age=" + std::to_string(expired ? 0 : maxAge.count());
    header += "; Expires=" + HttpDate(expires);
    if (!path.empty()) {
        header += "; Path=";
        header += path;
    }
    header += "; SameSite=Lax";
    Headers.emplace_back("Set-Cookie", std::move(header));
}

// ---- TFormData -------------------------------------------------------------------------------------------

TFormData TFormData::FromRequest(const THttpRequest& request) {
    if (request.Method != "POST") {
        return FromUrlEncoded(request.Query);
    }
    const std::string contentType = request.Header("Content-Type");
    const std::string mediaType = MediaType(contentType);
    if (mediaType == "application/x-www-form-urlencoded") {
        return FromUrlEncoded(request.Body);
    }
    if (mediaType == "multipart/form-data") {
        return FromMultipart(contentType, request.Body);
    }
    return {};
}

TFormData TFormData::FromUrlEncoded(std::string_view text) {
    TFormData form;
    auto add = [&form](std::string name, std::string value) {
        if (!name.empty()) {
            form.Fields_.emplace_back(std::move(name), std::move(value));
        }
    };
    // The checked parse takes the well-formed queries. Its grammar also refuses characters browsers leave
    // unescaped in a typed address ("|", "{"), so a refused query is read leniently, piece by piece, and
    // counts as invalid only when an escape is broken.
    const auto parsed = boost::urls::parse_query(boost::urls::string_view(text.data(), text.size()));
    if (parsed.has_value()) {
        const boost::urls::encoding_opts plusAsSpace(true);
        for (const auto& param : *parsed) {
            add(param.key.decode(plusAsSpace),
                param.has_value ? param.value.decode(plusAsSpace) : std::string());
        }
        return form;
    }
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

TFormData TFormData::FromMultipart(std::string_view contentType, std::string_view body) {
    TFormData form;
    const std::string boundary = HeaderParameter(contentType, "boundary");
    if (boundary.empty()) {
        form.Valid_ = false;
        return form;
    }
    const std::string delimiter = "--" + boundary;
    const std::string partEnd = "\r\n" + delimiter;

    // The first delimiter opens the body or a line of its own; anything before it is preamble.
    size_t position = 0;
    if (body.starts_with(delimiter)) {
        position = delimiter.size();
    } else {
        const size_t first = FindDelimiter(body, partEnd, 0);
        if (first == std::string_view::npos) {
            form.Valid_ = false;
            return form;
        }
        position = first + partEnd.size();
    }

    for (;;) {
        if (body.substr(position).starts_with("--")) {
            return form;
        }
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t')) {
            ++position;
        }
        if (!body.substr(position).starts_with("\r\n")) {
            break;
        }
        position += 2;

        std::string disposition;
        std::string partType;
        bool headersComplete = false;
        for (size_t lineEnd = body.find("\r\n", position); lineEnd != std::string_view::npos;
             lineEnd = body.find("\r\n", position)) {
            const std::string_view line = body.substr(position, lineEnd - position);
            position = lineEnd + 2;
            if (line.empty()) {
                headersComplete = true;
                break;
            }
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                continue;
            }
            const std::string_view headerName = TrimBlanks(line.substr(0, colon));
            const std::string_view headerValue = TrimBlanks(line.substr(colon + 1));
            if (EqualsIgnoringCase(headerName, "Content-Disposition")) {
                disposition = headerValue;
            } else if (EqualsIgnoringCase(headerName, "Content-Type")) {
                partType = headerValue;
            }
        }
        if (!headersComplete) {
            break;
        }
        // A part whose closing delimiter never came is cut off: it is dropped, not kept half.
        const size_t contentEnd = FindDelimiter(body, partEnd, position);
        if (contentEnd == std::string_view::npos) {
            break;
        }
        const std::string_view content = body.substr(position, contentEnd - position);
        position = contentEnd + partEnd.size();

        if (MediaType(disposition) != "form-data") {
            continue;
        }
        const auto parameters = HeaderParameters(disposition);
        auto parameter = [&parameters](std::string_view name) -> const std::string* {
            const auto found = std::find_if(parameters.begin(), parameters.end(),
                                            [&](const auto& p) { return p.first == name; });
            return found == parameters.end() ? nullptr : &found->second;
        };
        const std::string* name = parameter("name");
        if (name == nullptr || name->empty()) {
            continue;
        }
        const std::string* fileName = parameter("filename");
        const std::string* extendedFileName = parameter("filename*");
        if (fileName == nullptr && extendedFileName == nullptr) {
            form.Fields_.emplace_back(UnescapeMultipartName(*name), std::string(content));
            continue;
        }
        std::optional<std::string> chosen;
        if (extendedFileName != nullptr) {
            chosen = ExtendedFileName(*extendedFileName);
        }
        if (!chosen && fileName != nullptr) {
            chosen = UnescapeMultipartName(*fileName);
        }
        TUploadedFile file;
        file.FileName = BaseFileName(chosen.value_or(std::string()));
        if (file.FileName.empty()) {
            continue;
        }
        file.ContentType = partType.empty() ? "application/octet-stream" : partType;
        file.Content = content;
        form.Files_.emplace_back(UnescapeMultipartName(*name), std::move(file));
    }
    form.Valid_ = false;
    return form;
}

bool TFormData::Has(std::string_view name) const {
    return std::any_of(Fields_.begin(), Fields_.end(),
                       [&](const auto& field) { return field.first == name; });
}

std::string TFormData::Value(std::string_view name) const {
    const auto found =
        std::find_if(Fields_.begin(), Fields_.end(), [&](const auto& field) { return field.first == name; });
    return found == Fields_.end() ? std::string() : found->second;
}

std::vector<std::string> TFormData::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [fieldName, value] : Fields_) {
        if (fieldName == name) {
            values.push_back(value);
        }
    }
    return values;
}

const TUploadedFile* TFormData::File(std::string_view name) const {
    const auto found =
        std::find_if(Files_.begin(), Files_.end(), [&](const auto& file) { return file.first == name; });
    return found == Files_.end() ? nullptr : &found->second;
}
