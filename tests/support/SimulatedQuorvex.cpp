/*
 * Serves a loopback HTTP port that checks each request as the header describes and answers with
 * the reply text set for its command. Answer runs on the server's worker threads while the test
 * calls the setters, so every setting and the request log share one mutex. Answer logs each
 * request before any check, so refused ones show up in Requests too. It then decides in a fixed
 * order: silent hold, credentials, known command, method, form shape, forced status and finally
 * the reply.
 */
#include "tests/support/SimulatedQuorvex.h"

#include "common/Cipher.h"

TSimulatedQuorvex::TSimulatedQuorvex() {
    THttpServer::TOptions options;
    options.BindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, which Port reads back from the running server.
    options.Port = 0;
    options.WorkerThreads = 4;
    options.IoThreads = 1;
    Server_ = std::make_unique<THttpServer>(options,
                                            [this](const THttpRequest& request) { return Answer(request); });
    Server_->Start();
}

TSimulatedQuorvex::~TSimulatedQuorvex() {
    {
        std::lock_guard lock(Mutex_);
        // Stopping_ is set under the lock and the held handlers are woken before Stop, so each
        // handler held by SetSilent can return 503 before the server stops.
        Stopping_ = true;
    }
    Released_.notify_all();
    Server_->Stop();
}

void TSimulatedQuorvex::SetReply(std::string_view command, std::string body, std::string contentType) {
    std::lock_guard lock(Mutex_);
    // Keyed by request path; a second call for the same command replaces the first reply.
    Replies_[std::string(command)] = {std::move(body), std::move(contentType)};
}

void TSimulatedQuorvex::SetPassword(std::string password) {
    std::lock_guard lock(Mutex_);
    Password_ = std::move(password);
}

void TSimulatedQuorvex::SetStatus(int status) {
    std::lock_guard lock(Mutex_);
    Status_ = status;
}

void TSimulatedQuorvex::SetSilent(bool silent) {
    std::lock_guard lock(Mutex_);
    Silent_ = silent;
}

std::vector<TSimulatedQuorvex::TRequest> TSimulatedQuorvex::Requests() const {
    std::lock_guard lock(Mutex_);
    return Requests_;
}

THttpResponse TSimulatedQuorvex::Answer(const THttpRequest& request) {
    std::unique_lock lock(Mutex_);
    Requests_.push_back({request.Method, request.Path, request.Query, request.Header("Content-Type"),
                         request.Header("Authorization"), request.Body});
    if (Silent_) {
        // The wait releases the mutex, so other requests and setters go on meanwhile; only
        // Stopping_ ends it, so SetSilent(false) does not release requests already held.
        Released_.wait(lock, [this] { return Stopping_; });
        return THttpResponse{.Status = 503};
    }
    const auto text = [](int status, std::string body) {
        THttpResponse response{.Status = status, .Body = std::move(body)};
        response.Headers.emplace_back("Content-Type", "text/plain");
        return response;
    };
    if (request.Header("Authorization") != "Basic " + Base64Encode("admin:" + Password_)) {
        THttpResponse response = text(401, "Unauthorized");
        response.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"Quorvex\"");
        return response;
    }
    const auto reply = Replies_.find(request.Path);
    // A command is known when it has a reply set or is one of the three built-in paths.
    const bool known = reply != Replies_.end() || request.Path == kCameras || request.Path == kAlarmDevices ||
                       request.Path == kUsers;
    if (!known)
        return text(404, "Unknown command");
    // The path is checked before the method, so a GET to an unknown path gets 404 and a GET to a
    // known one gets 405.
    if (request.Method != "POST")
        return text(405, "Commands are posted");
    const TFormData form = TFormData::FromRequest(request);
    // Exactly one form field is allowed, so any extra field also gets 400.
    if (request.Query != "ResponseFormat=Text" ||
        MediaType(request.Header("Content-Type")) != "application/x-www-form-urlencoded" ||
        form.Fields().size() != 1 || form.Value("FIELDS") != "NAME,DESCRIPTION,DEVICETYPE") {
        return text(400, "Bad request");
    }
    // A forced status only applies to requests that passed every check above.
    if (Status_ != 200)
        return text(Status_, "Refused");
    // A built-in command without a set reply answers an empty list.
    if (reply == Replies_.end())
        return text(200, QuorvexReply(0, {}));
    THttpResponse response{.Status = 200, .Body = reply->second.Body};
    response.Headers.emplace_back("Content-Type", reply->second.ContentType);
    return response;
}

// QuorvexReply(2, {"a", "b"}) gives "RESPONSE=OK\r\nVERSION=1\r\nCOUNT=2\r\na\r\nb\r\n"; count is
// written as given and not checked against the lines.
std::string QuorvexReply(int count, const std::vector<std::string>& itemLines) {
    std::string reply = "RESPONSE=OK\r\nVERSION=1\r\nCOUNT=" + std::to_string(count) + "\r\n";
    for (const std::string& line : itemLines)
        reply += line + "\r\n";
    return reply;
}
