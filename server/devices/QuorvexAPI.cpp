#include "devices/QuorvexAPI.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/Cipher.h"
#include "web/HttpMessage.h"
#include "common/Utf8.h"
#include "common/Utils.h"

namespace {

constexpr std::string_view kCamerasCommand = "INTERFACE/CAMERAS/GETCAMERAS";
constexpr std::string_view kAlarmDevicesCommand = "INTERFACE/ALARMDEVICES/GETALARMDEVICES";
constexpr std::string_view kUsersCommand = "INTERFACE/USERS/GETUSERS";

// The entity key formats "CAMERA_%d_%s" and so on, up to the number.
constexpr std::string_view kCameraPrefix = "CAMERA_";
constexpr std::string_view kAlarmDevicePrefix = "ALARMDEVICE_";
constexpr std::string_view kUserPrefix = "USER_";

// The one form field, FIELDS=NAME,DESCRIPTION,DEVICETYPE form-encoded. Every command asks for the same
// fields; the server leaves out what a command has none of.
constexpr std::string_view kFieldsBody = "FIELDS=NAME%2CDESCRIPTION%2CDEVICETYPE";

// The server's own administrator account, never imported.
constexpr std::string_view kServerAdministrator = "admin";

// No list of devices or users comes near this; a reply that does is cut off rather than fill the memory.
constexpr size_t kReplyLimit = 64 * 1024 * 1024;

// The fields an entity may carry; the index into TEntity::Values.
enum TField : size_t { fName, fDescription, fDeviceType, fFieldCount };
constexpr std::array<std::string_view, fFieldCount> kFieldNames = {"NAME", "DESCRIPTION", "DEVICETYPE"};

// What the reply says of one entity: each field is absent or holds its (possibly empty) value.
struct TEntity {
    std::array<std::optional<std::string>, fFieldCount> Values;

    bool Has(std::initializer_list<TField> fields) const {
        return std::ranges::all_of(fields, [this](TField field) { return Values[field].has_value(); });
    }
    std::string Value(TField field) const { return Values[field].value_or(std::string()); }
};

struct TReply {
    std::string StatusText;  // the status line without the protocol: "401 Unauthorized"
    std::string Body;
    bool TooLarge = false;
};

struct TCurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

bool CurlReady() {
    // Once for the process: curl_easy_init would do it too, but not safely on several threads at once.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

size_t ReadBody(char* data, size_t size, size_t count, void* context) {
    TReply& reply = *static_cast<TReply*>(context);
    const size_t length = size * count;
    if (reply.Body.size() + length > kReplyLimit) {
        reply.TooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    reply.Body.append(data, length);
    return length;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* context) {
    TReply& reply = *static_cast<TReply*>(context);
    const std::string_view line(data, size * count);
    // Each response of the exchange starts with its status line; the last one is the answer.
    if (line.starts_with("HTTP/")) {
        const size_t space = line.find(' ');
        reply.StatusText = space == std::string_view::npos ? std::string() : TrimText(line.substr(space + 1));
    }
    return size * count;
}

bool WellFormedUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        if (IsUtf8Invalid(NextCodePoint(text, pos)))
            return false;
    }
    return true;
}

// The server writes Windows-1252 unless it names another charset; a reply that does not name one but is
// well-formed UTF-8 is taken as it is. Either way what comes out is UTF-8, as the database expects.
std::string DecodeReply(std::string body, std::string_view contentType) {
    const std::string charset = HeaderParameter(contentType, "charset");
    const bool utf8 =
        charset.empty() || EqualsIgnoringCase(charset, "utf-8") || EqualsIgnoringCase(charset, "utf8");
    if (utf8 && WellFormedUtf8(body))
        return body;
    return Windows1252ToUtf8(body);
}

TQuorvexFailure FailureOf(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_URL_MALFORMAT:
            return TQuorvexFailure::HostNotFound;
        case CURLE_COULDNT_CONNECT:
            return TQuorvexFailure::Refused;
        case CURLE_OPERATION_TIMEDOUT:
            return TQuorvexFailure::TimeOut;
        default:
            return TQuorvexFailure::BadAnswer;
    }
}

// Sends the command with the FIELDS form and reads the whole reply. False, with the reason, when the
// request fails or times out or the answer's status is not 200.
bool Post(const TQuorvexAPI& api, const std::string& server, int32_t port, const std::string& password,
          std::string_view command, std::string& text, TQuorvexError& error) {
    std::unique_ptr<CURL, TCurlCleanup> curl(CurlReady() ? curl_easy_init() : nullptr);
    if (!curl) {
        error = {TQuorvexFailure::BadAnswer, "The HTTP client could not be started"};
        return false;
    }
    CURL* handle = curl.get();
    // The address goes in as typed: a host name, an IPv4 address or a bracketed IPv6 one.
    const std::string url =
        "http://" + server + ":" + std::to_string(port) + "/" + std::string(command) + "?ResponseFormat=Text";
    const auto milliseconds = [](std::chrono::seconds timeout) {
        return static_cast<long>(std::max<int64_t>(0, std::chrono::milliseconds(timeout).count()));
    };
    TReply reply;
    char message[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    // Straight to the server, whatever proxy the environment of the service names.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // Time-outs without SIGALRM, which would hit whichever of the page threads it pleases.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(api.ConnectTimeout));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, milliseconds(api.RequestTimeout));
    // Basic alone, so the credentials go with the request itself instead of waiting for a challenge.
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(handle, CURLOPT_USERNAME, "admin");
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, kFieldsBody.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(kFieldsBody.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ReadBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message);

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        if (reply.TooLarge) {
            error = {TQuorvexFailure::BadAnswer,
                     "The reply is larger than " + std::to_string(kReplyLimit / (1024 * 1024)) + " MiB"};
        } else {
            error = {FailureOf(result), message[0] != '\0' ? message : curl_easy_strerror(result)};
        }
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        error = {status == 401 || status == 403 ? TQuorvexFailure::LogInRefused : TQuorvexFailure::BadAnswer,
                 reply.StatusText.empty() ? "HTTP status " + std::to_string(status) : reply.StatusText};
        return false;
    }
    const char* contentType = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    text = DecodeReply(std::move(reply.Body), contentType ? contentType : "");
    return true;
}

// The lines of the reply, cut at CR, LF or CR LF. A line break at the very end starts no further line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// The entity number and field of a key such as "CAMERA_12_NAME" (already upper case), when it is one of
// the prefix's keys: the number written as the format writes it, without sign or leading zeros.
bool ParseEntityKey(std::string_view key, std::string_view prefix, int32_t& number, TField& field) {
    if (!key.starts_with(prefix))
        return false;
    key.remove_prefix(prefix.size());
    const size_t underscore = key.find('_');
    if (underscore == std::string_view::npos || underscore == 0 || key[0] < '1' || key[0] > '9')
        return false;
    const std::string_view digits = key.substr(0, underscore);
    const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (problem != std::errc() || end != digits.data() + digits.size())
        return false;
    const auto name = std::ranges::find(kFieldNames, key.substr(underscore + 1));
    if (name == kFieldNames.end())
        return false;
    field = static_cast<TField>(name - kFieldNames.begin());
    return true;
}

// Entities 1 to count in number order, with the fields the reply gives them. A key takes the first value
// found going through the lines from the first and through each line's items from the left, keys compared
// ignoring case: the same answer as looking each key up with FindKeyedValue line by line, in one pass
// rather than one pass per key, which a list of thousands of users would feel.
std::vector<TEntity> CollectEntities(const std::vector<std::string_view>& lines, std::string_view prefix,
                                     int32_t count) {
    std::map<int32_t, TEntity> byNumber;
    std::string key;
    std::string value;
    for (const std::string_view line : lines) {
        for (size_t start = 0; start <= line.size();) {
            const size_t end = std::min(line.find(',', start), line.size());
            int32_t number = 0;
            TField field{};
            if (SplitAt(line.substr(start, end - start), '=', key, value) &&
                ParseEntityKey(UpperText(key), prefix, number, field) && number <= count) {
                std::optional<std::string>& slot = byNumber[number].Values[field];
                if (!slot)
                    slot = value;
            }
            start = end + 1;
        }
    }
    std::vector<TEntity> entities;
    entities.reserve(byNumber.size());
    for (auto& [number, entity] : byNumber)
        entities.push_back(std::move(entity));
    return entities;
}

// One command from request to the entities of its reply. The third line gives their number as its COUNT
// item; a reply without one holds none.
bool Fetch(const TQuorvexAPI& api, const std::string& server, int32_t port, const std::string& password,
           std::string_view command, std::string_view prefix, std::vector<TEntity>& entities,
           TQuorvexError& error) {
    std::string text;
    if (!Post(api, server, port, password, command, text, error))
        return false;
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.size() < 3) {
        error = {TQuorvexFailure::BadAnswer, "The reply of the surveillance server has " +
                                                 std::to_string(lines.size()) + " lines; at least 3 were expected"};
        return false;
    }
    std::string countText;
    if (!FindKeyedValue(lines[2], ',', '=', countText, "COUNT"))
        return true;
    int32_t count = 0;
    const auto [end, problem] = std::from_chars(countText.data(), countText.data() + countText.size(), count);
    if (countText.empty() || problem != std::errc() || end != countText.data() + countText.size()) {
        error = {TQuorvexFailure::BadAnswer,
                 "The reply of the surveillance server gives a COUNT that is not a number: \"" + countText + "\""};
        return false;
    }
    entities = CollectEntities(lines, prefix, count);
    return true;
}

template <class TDevice>
TDevice FetchedDevice(const TEntity& entity) {
    TDevice device;
    device.NAME = entity.Value(fName);
    device.DESCRIPTION = entity.Value(fDescription);
    device.ENABLED = true;
    return device;
}

}  // namespace

bool TQuorvexAPI::GetCameras(const std::string& server, int32_t port, const std::string& password,
                             TCameraList& list, TQuorvexError& error) const {
    std::vector<TEntity> entities;
    if (!Fetch(*this, server, port, password, kCamerasCommand, kCameraPrefix, entities, error))
        return false;
    // Only what the server calls a device is a camera: DEVICETYPE must be there, whatever it says.
    for (const TEntity& entity : entities) {
        if (entity.Has({fDeviceType, fName, fDescription}))
            list.push_back(FetchedDevice<TCameraData>(entity));
    }
    return true;
}

bool TQuorvexAPI::GetAlarmDevices(const std::string& server, int32_t port, const std::string& password,
                                  TIOControllerList& list, TQuorvexError& error) const {
    std::vector<TEntity> entities;
    if (!Fetch(*this, server, port, password, kAlarmDevicesCommand, kAlarmDevicePrefix, entities, error))
        return false;
    for (const TEntity& entity : entities) {
        if (entity.Has({fName, fDescription}))
            list.push_back(FetchedDevice<TIOControllerData>(entity));
    }
    return true;
}

bool TQuorvexAPI::GetUsers(const std::string& server, int32_t port, const std::string& password,
                           TUserList& list, TQuorvexError& error) const {
    std::vector<TEntity> entities;
    if (!Fetch(*this, server, port, password, kUsersCommand, kUserPrefix, entities, error))
        return false;
    for (const TEntity& entity : entities) {
        if (!entity.Has({fName, fDescription}) || SameText(entity.Value(fName), kServerAdministrator))
            continue;
        // A fetched user logs in under its own name, as an operator, with no password until the first log-in.
        TUserData user;
        user.CODE = kNoValue;
        user.NAME = entity.Value(fName);
        user.DESCRIPTION = entity.Value(fDescription);
        user.ENABLED = true;
        user.USERNAME = user.NAME;
        user.Types = {utOperator};
        AppendUser(user, list);
    }
    return true;
}
