#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "web/HttpMessage.h"
#include "web/WebSession.h"

struct TWebHooks {
    // Builds the session of a new browser with its first page shown.
    std::function<std::unique_ptr<TWebSession>(const std::string& id, const THttpRequest& request)>
        NewSession;
    // An exception escaped a page event or a rendering: show the error page. Must not throw.
    std::function<void(TWebSession& session)> Exception;
};

// Routes requests to sessions and their pages: new sessions at "/", pages at "/s/<id>/", files at "/static/".
class TWebApplication {
public:
    TWebApplication(TWebHooks hooks, std::string staticFolder,
                    std::chrono::minutes sessionTimeout = std::chrono::minutes(60));
    ~TWebApplication();
    TWebApplication(const TWebApplication&) = delete;
    TWebApplication& operator=(const TWebApplication&) = delete;

    THttpResponse Handle(const THttpRequest& request);
    // How the HTTP server reads a request before Handle: a session's requests queue by its id, and bodies
    // are small except where the session's page shows a file upload.
    TRequestRoute Route(const THttpRequest& head) const;
    static constexpr uint64_t kStartBodyLimit = 64 * 1024;
    static constexpr uint64_t kPageBodyLimit = 1024 * 1024;
    static constexpr uint64_t kUploadBodyLimit = 512ull * 1024 * 1024;

    size_t SessionCount() const;
    std::shared_ptr<TWebSession> FindSession(const std::string& id) const;
    // Ends the sessions idle for longer than the time-out; their destructors clean up after them.
    void SweepExpired();
    void SetSessionTimeout(std::chrono::milliseconds timeout);
    void EndAllSessions();

    const std::string& StaticFolder() const { return StaticFolder_; }

private:
    THttpResponse StartSession(const THttpRequest& request);
    THttpResponse Serve(TWebSession& session, const THttpRequest& request);
    THttpResponse StaticFile(std::string_view name) const;
    THttpResponse TimedOut() const;

    TWebHooks Hooks_;
    std::string StaticFolder_;
    std::chrono::milliseconds Timeout_;
    mutable std::mutex Mutex_;
    std::unordered_map<std::string, std::shared_ptr<TWebSession>> Sessions_;
    class TSweeper;
    std::unique_ptr<TSweeper> Sweeper_;
};

// A new session id: 32 hexadecimal digits from the system's random source.
std::string NewSessionId();
