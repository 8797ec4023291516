#include "web/WebApplication.h"

#include <array>
#include <vector>

#include "common/Log.h"
#include "web/Html.h"
#include "common/Utils.h"
#include "common/WorkerThread.h"

namespace {

constexpr std::string_view kSessionPrefix = "/s/";

// "/s/<id>/..." gives the id; anything else gives "".
std::string SessionIdOf(std::string_view path) {
    if (!path.starts_with(kSessionPrefix))
        return {};
    path.remove_prefix(kSessionPrefix.size());
    const size_t slash = path.find('/');
    return std::string(path.substr(0, slash));
}

bool IsSessionId(std::string_view id) {
    if (id.size() != 32)
        return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string ContentDispositionFileName(std::string_view name) {
    std::string plain;
    for (const char c : name)
        plain += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + PercentEncode(name);
}

}  // namespace

class TWebApplication::TSweeper : public TWorkerThread {
public:
    explicit TSweeper(TWebApplication& owner) : Owner_(owner) {}
    ~TSweeper() override { Stop(); }

protected:
    void Execute() override {
        while (!WaitFor(std::chrono::seconds(30)))
            Owner_.SweepExpired();
    }

private:
    TWebApplication& Owner_;
};

std::string NewSessionId() {
    std::array<uint8_t, 16> bytes{};
    FillRandomBytes(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const uint8_t b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

TWebApplication::TWebApplication(TWebHooks hooks, std::string staticFolder,
                                 std::chrono::minutes sessionTimeout)
    : Hooks_(std::move(hooks)), StaticFolder_(std::move(staticFolder)), Timeout_(sessionTimeout) {
    if (!StaticFolder_.empty() && !StaticFolder_.ends_with('/'))
        StaticFolder_ += '/';
    Sweeper_ = std::make_unique<TSweeper>(*this);
    Sweeper_->Start();
}

TWebApplication::~TWebApplication() {
    Sweeper_.reset();
    EndAllSessions();
}

size_t TWebApplication::SessionCount() const {
    std::lock_guard lock(Mutex_);
    return Sessions_.size();
}

std::shared_ptr<TWebSession> TWebApplication::FindSession(const std::string& id) const {
    std::lock_guard lock(Mutex_);
    const auto it = Sessions_.find(id);
    return it == Sessions_.end() ? nullptr : it->second;
}

void TWebApplication::SetSessionTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(Mutex_);
    Timeout_ = timeout;
}

void TWebApplication::SweepExpired() {
    std::vector<std::shared_ptr<TWebSession>> expired;
    {
        std::lock_guard lock(Mutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = Sessions_.begin(); it != Sessions_.end();) {
            // A session busy with a request is not idle, whatever its clock says.
            std::unique_lock serving(it->second->Serving_, std::try_to_lock);
            if (serving.owns_lock() && now - it->second->LastAccess_ > Timeout_) {
                serving.unlock();
                expired.push_back(std::move(it->second));
                it = Sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroyed here, outside the registry's lock: a session's clean-up may take a while.
    expired.clear();
}

void TWebApplication::EndAllSessions() {
    std::unordered_map<std::string, std::shared_ptr<TWebSession>> sessions;
    {
        std::lock_guard lock(Mutex_);
        sessions.swap(Sessions_);
    }
}

THttpResponse TWebApplication::Handle(const THttpRequest& request) {
    const std::string_view path = request.Path;
    if (path.starts_with("/static/"))
        return StaticFile(path.substr(8));
    if (path == "/favicon.ico")
        return StaticFile("favicon.png");
    if (path == "/" || path.empty()) {
        if (request.Method != "GET" && request.Method != "POST" && request.Method != "HEAD") {
            THttpResponse response = THttpResponse::Html("Method not allowed", 405);
            return response;
        }
        return StartSession(request);
    }
    if (!path.starts_with(kSessionPrefix)) {
        THttpResponse response = THttpResponse::Html("<!DOCTYPE html><title>Not found</title>Not found", 404);
        return response;
    }
    const std::string id = SessionIdOf(path);
    std::shared_ptr<TWebSession> session = IsSessionId(id) ? FindSession(id) : nullptr;
    if (!session)
        return TimedOut();
    return Serve(*session, request);
}

TRequestRoute TWebApplication::Route(const THttpRequest& head) const {
    const std::string id = SessionIdOf(head.Path);
    if (!IsSessionId(id))
        return {{}, kStartBodyLimit};
    const std::shared_ptr<TWebSession> session = FindSession(id);
    if (!session)
        return {{}, kStartBodyLimit};
    return {id, session->TakesFiles_ ? kUploadBodyLimit : kPageBodyLimit};
}

THttpResponse TWebApplication::StartSession(const THttpRequest& request) {
    const std::string id = NewSessionId();
    std::unique_ptr<TWebSession> created = Hooks_.NewSession(id, request);
    std::shared_ptr<TWebSession> session(std::move(created));
    {
        std::lock_guard lock(Mutex_);
        Sessions_[id] = session;
    }
    THttpResponse response = THttpResponse::Redirect(std::string(kSessionPrefix) + id + "/");
    for (const auto& cookie : session->Cookies_)
        response.SetCookie(cookie.Name, cookie.Value, cookie.MaxAge);
    session->Cookies_.clear();
    return response;
}

THttpResponse TWebApplication::Serve(TWebSession& session, const THttpRequest& request) {
    std::lock_guard serving(session.Serving_);
    session.LastAccess_ = std::chrono::steady_clock::now();
    TWebSession::SetCurrent(&session);
    session.Request_ = &request;
    struct TReset {
        TWebSession& Session;
        ~TReset() {
            Session.Request_ = nullptr;
            Session.Retired_.clear();
            Session.LastAccess_ = std::chrono::steady_clock::now();
            TWebSession::SetCurrent(nullptr);
        }
    } reset{session};

    const std::string pageUrl = std::string(kSessionPrefix) + session.Id() + "/";
    THttpResponse response;
    if (request.Method == "POST") {
        try {
            const TFormData form = TFormData::FromRequest(request);
            if (TPage* page = session.ActivePage()) {
                if (page->MayServe())
                    page->HandlePost(form);
                else
                    page->Refuse();
            }
        } catch (const std::exception& e) {
            Log(TLogLevel::Error, "web", "a page event failed: " + std::string(e.what()));
            Hooks_.Exception(session);
        }
        if (session.Download_) {
            TWebSession::TDownload download = std::move(*session.Download_);
            session.Download_.reset();
            response.Status = 200;
            response.Body = std::move(download.Content);
            response.Headers.emplace_back("Content-Type", download.ContentType);
            response.Headers.emplace_back("Content-Disposition",
                                          ContentDispositionFileName(download.FileName));
            response.Headers.emplace_back("Cache-Control", "no-store");
        } else if (session.Redirect_) {
            response = THttpResponse::Redirect(*session.Redirect_);
            session.Redirect_.reset();
        } else {
            response = THttpResponse::Redirect(pageUrl);
        }
    } else if (request.Method == "GET" || request.Method == "HEAD") {
        std::string html;
        try {
            TPage* page = session.ActivePage();
            if (page && !page->MayServe()) {
                page->Refuse();
                page = session.ActivePage();
                if (page && !page->MayServe())
                    throw std::logic_error("the page shown after a refusal refuses too");
            }
            if (!page)
                throw std::logic_error("the session shows no page");
            html = page->Render(pageUrl);
            session.TakesFiles_ = page->TakesFiles();
        } catch (const std::exception& e) {
            Log(TLogLevel::Error, "web", "a page could not be rendered: " + std::string(e.what()));
            Hooks_.Exception(session);
            TPage* page = session.ActivePage();
            if (!page)
                return THttpResponse::Html("<!DOCTYPE html><title>Error</title>Error", 500);
            html = page->Render(pageUrl);
        }
        response = THttpResponse::Html(std::move(html));
    } else {
        return THttpResponse::Html("Method not allowed", 405);
    }
    for (const auto& cookie : session.Cookies_)
        response.SetCookie(cookie.Name, cookie.Value, cookie.MaxAge);
    session.Cookies_.clear();
    return response;
}

THttpResponse TWebApplication::StaticFile(std::string_view name) const {
    // Only plain names of files of the folder itself and of its subfolders; never a way out of it.
    const bool safe = !name.empty() && name.find("..") == std::string_view::npos && !name.starts_with('/') &&
                      name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
    THttpResponse response;
    if (!safe || StaticFolder_.empty()) {
        response = THttpResponse::Html("<!DOCTYPE html><title>Not found</title>Not found", 404);
        return response;
    }
    response.FilePath = StaticFolder_ + std::string(name);
    return response;
}

THttpResponse TWebApplication::TimedOut() const {
    THttpResponse response;
    response.FilePath = StaticFolder_ + "SessionTimeOut.html";
    response.Headers.emplace_back("Cache-Control", "no-store");
    return response;
}
