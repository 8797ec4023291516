#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/HttpMessage.h"
#include "web/Page.h"

// One browser's session: its active page, the alerts and cookies for the next answer, a pending download.
// The web layer serves its requests one at a time.
class TWebSession {
public:
    explicit TWebSession(std::string id) : Id_(std::move(id)) {}
    virtual ~TWebSession() = default;
    TWebSession(const TWebSession&) = delete;
    TWebSession& operator=(const TWebSession&) = delete;

    const std::string& Id() const { return Id_; }

    TPage* ActivePage() const { return ActivePage_.get(); }
    // Shows the page; the one it replaces lives on until the request that replaced it has ended, since its
    // own event handler may be the caller.
    void SetActivePage(std::unique_ptr<TPage> page);
    template <class T>
    T* Active() const {
        return dynamic_cast<T*>(ActivePage_.get());
    }

    void ShowAlert(std::string text) { Alerts_.push_back(std::move(text)); }
    std::vector<std::string> TakeAlerts();
    const std::vector<std::string>& PendingAlerts() const { return Alerts_; }

    void SetCookie(std::string name, std::string value, std::chrono::seconds maxAge);

    struct TDownload {
        std::string FileName;
        std::string ContentType;
        std::string Content;
    };
    // The answer to the current post is this file; the page stays as it is.
    void SendDownload(TDownload download) { Download_ = std::move(download); }

    // The answer to the current post sends the browser to this address instead of back to the page.
    void RedirectTo(std::string url) { Redirect_ = std::move(url); }

    // The first request of the session: its query or form.
    const TFormData& StartParameters() const { return StartParameters_; }
    void SetStartParameters(TFormData parameters) { StartParameters_ = std::move(parameters); }

    // The request being served for this session; nullptr between requests.
    const THttpRequest* Request() const { return Request_; }

private:
    friend class TWebApplication;
    static void SetCurrent(TWebSession* session);

    std::string Id_;
    std::unique_ptr<TPage> ActivePage_;
    std::vector<std::unique_ptr<TPage>> Retired_;
    std::vector<std::string> Alerts_;
    struct TCookie {
        std::string Name;
        std::string Value;
        std::chrono::seconds MaxAge;
    };
    std::vector<TCookie> Cookies_;
    std::optional<TDownload> Download_;
    std::optional<std::string> Redirect_;
    TFormData StartParameters_;
    const THttpRequest* Request_ = nullptr;
    std::mutex Serving_;
    // Whether the page last rendered takes files; read by the HTTP server's router on an I/O thread.
    std::atomic<bool> TakesFiles_{false};
    std::chrono::steady_clock::time_point LastAccess_ = std::chrono::steady_clock::now();
};

// The session whose request this thread serves; nullptr elsewhere.
TWebSession* CurrentWebSession();
