#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/HttpServer.h"

// A stand-in for the surveillance server's HTTP text interface on a loopback port. It checks what the real
// one would before answering: POST to a known command with ResponseFormat=Text, the form field
// FIELDS=NAME,DESCRIPTION,DEVICETYPE, and Basic credentials of "admin" with the password it was given.
// Anything else is answered as the real server would refuse it (401, 404, 400, 405).
class TSimulatedQuorvex {
public:
    static constexpr std::string_view kCameras = "/INTERFACE/CAMERAS/GETCAMERAS";
    static constexpr std::string_view kAlarmDevices = "/INTERFACE/ALARMDEVICES/GETALARMDEVICES";
    static constexpr std::string_view kUsers = "/INTERFACE/USERS/GETUSERS";

    struct TRequest {
        std::string Method;
        std::string Path;
        std::string Query;
        std::string ContentType;
        std::string Authorization;
        std::string Body;
    };

    // Listening once constructed.
    TSimulatedQuorvex();
    // Lets go of requests held by SetSilent, then stops.
    ~TSimulatedQuorvex();
    TSimulatedQuorvex(const TSimulatedQuorvex&) = delete;
    TSimulatedQuorvex& operator=(const TSimulatedQuorvex&) = delete;

    uint16_t Port() const { return Server_->LocalPort(); }

    // The body the command answers with, status 200. A command without one answers three lines, COUNT=0.
    void SetReply(std::string_view command, std::string body, std::string contentType = "text/plain");
    // The admin password the server accepts (empty at first).
    void SetPassword(std::string password);
    // Answer every accepted request with this status instead of the reply; 200 answers normally again.
    void SetStatus(int status);
    // Take requests and never answer them, until the server is destroyed.
    void SetSilent(bool silent);

    // Every request received, refused ones included, in order of arrival.
    std::vector<TRequest> Requests() const;

private:
    THttpResponse Answer(const THttpRequest& request);

    struct TReply {
        std::string Body;
        std::string ContentType;
    };

    mutable std::mutex Mutex_;
    std::condition_variable Released_;
    bool Stopping_ = false;
    bool Silent_ = false;
    int Status_ = 200;
    std::string Password_;
    std::map<std::string, TReply, std::less<>> Replies_;
    std::vector<TRequest> Requests_;
    std::unique_ptr<THttpServer> Server_;
};

// A reply of the text format: the lines joined with CR LF, with the two header lines the real server
// writes first and COUNT=count on the third.
std::string QuorvexReply(int count, const std::vector<std::string>& itemLines);
