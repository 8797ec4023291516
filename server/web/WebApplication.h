#pragma once

#include <chrono>
#include <functional>
#include <map>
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

struct TWebOptions {
    std::chrono::milliseconds SessionTimeout = std::chrono::minutes(60);
    // Sessions nobody signed in to end sooner: most are a log-in page left open, or a client that opens
    // sessions and never comes back.
    std::chrono::milliseconds UnsignedTimeout = std::chrono::minutes(5);
    // Sessions nobody signed in to, per client address (an IPv6 client per /64 network) and in all; a new
    // session beyond either gets 503.
    size_t MaxUnsignedPerClient = 32;
    size_t MaxUnsignedSessions = 500;
    // The largest post of a page that shows a file upload.
    uint64_t UploadBodyLimit = 512ull * 1024 * 1024;
};

// Routes requests to sessions and their pages: new sessions at "/", pages at "/s/<id>/", files at "/static/".
//
// A session is reached by its address together with its key, a second secret the browser keeps in an
// HttpOnly, SameSite=Strict cookie scoped to the session's address. When a user signs in, the session moves
// to a new address and key.
class TWebApplication {
public:
    TWebApplication(TWebHooks hooks, std::string staticFolder,
                    std::chrono::minutes sessionTimeout = std::chrono::minutes(60));
    TWebApplication(TWebHooks hooks, std::string staticFolder, TWebOptions options);
    ~TWebApplication();
    TWebApplication(const TWebApplication&) = delete;
    TWebApplication& operator=(const TWebApplication&) = delete;

    THttpResponse Handle(const THttpRequest& request);
    // How the HTTP server reads a request before Handle: a session's requests queue by its id, and bodies
    // are small except where the session's page shows a file upload.
    TRequestRoute Route(const THttpRequest& head) const;
    static constexpr uint64_t kStartBodyLimit = 64 * 1024;
    static constexpr uint64_t kPageBodyLimit = 1024 * 1024;

    size_t SessionCount() const;
    size_t UnsignedSessionCount() const;
    std::shared_ptr<TWebSession> FindSession(const std::string& id) const;
    // Ends the sessions idle for longer than their time-out; their destructors clean up after them.
    void SweepExpired();
    void SetSessionTimeout(std::chrono::milliseconds timeout);
    void SetUnsignedTimeout(std::chrono::milliseconds timeout);
    void EndAllSessions();

    const std::string& StaticFolder() const { return StaticFolder_; }

    // The name of the cookie that holds a session's key.
    static constexpr const char* kKeyCookie = "TelvoraKey";

private:
    THttpResponse StartSession(const THttpRequest& request);
    THttpResponse Serve(const std::shared_ptr<TWebSession>& session, const THttpRequest& request);
    THttpResponse ServePost(const std::shared_ptr<TWebSession>& session, const THttpRequest& request);
    THttpResponse ServePage(TWebSession& session, const std::string& pageUrl);
    THttpResponse ServeDownload(TWebSession& session, const std::string& token, const THttpRequest& request);
    // Gives the signed-in session its new address and key.
    void Renew(const std::shared_ptr<TWebSession>& session, THttpResponse& response);
    void Forget(TWebSession& session);
    void ReleasePlace(const std::string& group);
    THttpResponse StaticFile(std::string_view name) const;
    THttpResponse TimedOut() const;

    TWebHooks Hooks_;
    std::string StaticFolder_;
    TWebOptions Options_;
    mutable std::mutex Mutex_;  // guards the registry: the sessions and the counts below
    std::unordered_map<std::string, std::shared_ptr<TWebSession>> Sessions_;
    std::map<std::string, size_t, std::less<>> UnsignedPerClient_;
    size_t UnsignedCount_ = 0;
    class TSweeper;
    std::unique_ptr<TSweeper> Sweeper_;
};

// A new session id: 32 hexadecimal digits from the system's random source.
std::string NewSessionId();
// Who counts as one client for the cap on new sessions: an IPv4 address, or the /64 network of an IPv6 one.
std::string ClientGroup(const std::string& address);
