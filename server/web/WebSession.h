#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/HttpMessage.h"
#include "web/Page.h"

// One browser's session: its active page, the alerts and cookies for the next answer, the files offered
// for download. The web layer serves its requests one at a time.
class TWebSession {
public:
    explicit TWebSession(std::string id) : Id_(std::move(id)) {}
    virtual ~TWebSession() = default;
    TWebSession(const TWebSession&) = delete;
    TWebSession& operator=(const TWebSession&) = delete;

    // Changes once, when the user signs in (SignedIn).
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

    // A file for the browser: bytes in memory, or a file on disk (FilePath) that is streamed from there.
    // An empty content type is taken from the file name's extension.
    struct TDownload {
        std::string FileName;
        std::string ContentType;
        std::string Content;
        std::string FilePath;
    };
    // Offers the file with the next rendering of the page; the page script fetches it from an address of
    // its own, so the page stays in place and usable.
    void SendDownload(TDownload download);
    // The tokens of the files offered since the last rendering, each for one "download/<token>" address.
    std::vector<std::string> TakeOfferedDownloads();

    // The answer to the current post sends the browser to this address instead of back to the page.
    void RedirectTo(std::string url) { Redirect_ = std::move(url); }

    // The first request of the session: its query or form.
    const TFormData& StartParameters() const { return StartParameters_; }
    void SetStartParameters(TFormData parameters) { StartParameters_ = std::move(parameters); }

    // The request being served for this session; nullptr between requests.
    const THttpRequest* Request() const { return Request_; }

    // A user has signed in: the answer to this request moves the session to a new address and key, so that
    // an address known before (handed out by someone else) leads nowhere. From then on the session lives
    // for the full time-out rather than the short one of sessions nobody signed in to.
    void SignedIn() { SignedIn_ = true; RenewId_ = true; }
    bool IsSignedIn() const { return SignedIn_; }

    // The message shown with the current page when a post came from a page that was out of date (an older
    // tab, a page brought back from the history); sessions give it in their own language.
    virtual std::string OutOfDateText() const;

    // Numbers each rendering of any page of the session, so that a post of one page never matches another.
    uint64_t NextRenderNumber() { return ++RenderNumber_; }

private:
    friend class TWebApplication;
    static void SetCurrent(TWebSession* session);

    // The offered file of that token, once: the token is spent, and one older than a few minutes is void.
    std::optional<TDownload> TakeDownload(const std::string& token);

    struct TOffer {
        TDownload Download;
        std::chrono::steady_clock::time_point Offered;
    };

    std::string Id_;
    // The second secret, kept in an HttpOnly cookie: an address alone does not reach the session.
    std::string Key_;
    std::unique_ptr<TPage> ActivePage_;
    std::vector<std::unique_ptr<TPage>> Retired_;
    std::vector<std::string> Alerts_;
    struct TCookie {
        std::string Name;
        std::string Value;
        std::chrono::seconds MaxAge;
    };
    std::vector<TCookie> Cookies_;
    std::map<std::string, TOffer> Offers_;
    std::vector<std::string> NewOffers_;
    std::optional<std::string> Redirect_;
    TFormData StartParameters_;
    const THttpRequest* Request_ = nullptr;
    std::mutex Serving_;
    // Whether the page last rendered takes files; read by the HTTP server's router on an I/O thread.
    std::atomic<bool> TakesFiles_{false};
    std::chrono::steady_clock::time_point LastAccess_ = std::chrono::steady_clock::now();
    uint64_t RenderNumber_ = 0;
    bool SignedIn_ = false;
    bool RenewId_ = false;
    // The key cookie has come back once: the browser holds it.
    bool Claimed_ = false;
    // A first visit without the key was sent to load the address again (see TWebApplication::Serve).
    bool Reloaded_ = false;
    // The registry counts the session among those nobody signed in to, under this client.
    bool Counted_ = false;
    std::string ClientGroup_;
};

// The session whose request this thread serves; nullptr elsewhere.
TWebSession* CurrentWebSession();

// A random token of 32 hexadecimal digits from the system's random source.
std::string NewRandomToken();
