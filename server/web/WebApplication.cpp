/*
 * Turns HTTP requests into work on per-client web sessions held in a registry keyed by a random
 * id. Handle dispatches static files, session starts at "/" and requests under "/s/<id>/"; Route,
 * run earlier on the server's I/O thread, names that id as the serialisation key and picks a body
 * limit from whether the session's last page took files. Serve locks the session, checks its key
 * cookie, then runs a post, a rendering or a download. Sessions that have not renewed their id
 * count against per-client and overall caps until they renew or expire; a sweeper thread drops
 * idle sessions every 30 seconds, and Mutex_ guards the registry and the counts.
 */
#include "web/WebApplication.h"

#include <algorithm>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/Log.h"
#include "common/Utils.h"
#include "common/WorkerThread.h"
#include "web/Html.h"

namespace {

constexpr std::string_view kSessionPrefix = "/s/";
constexpr std::string_view kDownloadPrefix = "download/";

// "/s/<id>/..." gives the id; anything else gives "".
std::string SessionIdOf(std::string_view path) {
    if (!path.starts_with(kSessionPrefix))
        return {};
    path.remove_prefix(kSessionPrefix.size());
    const size_t slash = path.find('/');
    return std::string(path.substr(0, slash));
}

bool IsSessionId(std::string_view id) {
    // Only exactly 32 lowercase hex digits pass; this check comes before any registry lookup.
    if (id.size() != 32)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string PageUrlOf(std::string_view id) {
    return std::string(kSessionPrefix) + std::string(id) + "/";
}

// Comparison whose time does not tell how much of the key was right.
bool SameSecret(std::string_view a, std::string_view b) {
    // A length mismatch returns at once; otherwise the loop always runs the full length and ORs
    // every byte difference, so its time depends only on the length.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The key cookie lives with the session's address only, so one browser may hold several sessions; the
// script never reads it and other sites never send it.
void SetKeyCookie(THttpResponse& response, std::string_view id, std::string_view key) {
    std::string header(TWebApplication::kKeyCookie);
    header += '=';
    header += key;
    header += "; Path=";
    header += PageUrlOf(id);
    if (key.empty())
        header += "; Max-Age=0; Expires=" + HttpDate({});
    header += "; HttpOnly; SameSite=Strict";
    response.Headers.emplace_back("Set-Cookie", std::move(header));
}

// The fallback "filename" keeps ASCII only (one "_" for each other character); "filename*" has the name
// whole.
std::string ContentDispositionFileName(std::string_view name) {
    std::string plain;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A byte at or above 0x80 starts a multibyte UTF-8 character whose continuation bytes
        // (10xxxxxx) are skipped: "Relatório.pdf" gives "Relat_rio.pdf" in filename, while
        // filename* keeps the whole name percent-encoded.
        if (c >= 0x80) {
            plain += '_';
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
                ++i;
        } else {
            // Quotes, backslashes and control characters would break the quoted filename
            // parameter, so they become "_" too.
            plain += (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + PercentEncode(name);
}

THttpResponse NotFound() {
    return THttpResponse::Html("<!DOCTYPE html><title>Not found</title>Not found", 404);
}

}  // namespace

class TWebApplication::TSweeper : public TWorkerThread {
public:
    explicit TSweeper(TWebApplication& owner) : Owner_(owner) {}
    ~TSweeper() override { Stop(); }

protected:
    void Execute() override {
        // Sweeps every 30 seconds for as long as WaitFor returns false; the destructor calls Stop
        // before the owner is torn down.
        while (!WaitFor(std::chrono::seconds(30)))
            Owner_.SweepExpired();
    }

private:
    TWebApplication& Owner_;
};

std::string NewSessionId() {
    return NewRandomToken();
}

std::string ClientGroup(const std::string& address) {
    boost::system::error_code error;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, error);
    // IPv4 addresses and unparsable text are their own group; an IPv6 address is cut to its first
    // 8 bytes, its /64 network, so "2001:db8:1:2:aaaa::1" gives "2001:db8:1:2::/64" and a client
    // changing addresses inside one network counts once.
    if (error || !parsed.is_v6())
        return address;
    const auto bytes = parsed.to_v6().to_bytes();
    std::array<unsigned char, 16> network{};
    std::copy_n(bytes.begin(), 8, network.begin());
    return boost::asio::ip::make_address_v6(network).to_string() + "/64";
}

TWebApplication::TWebApplication(TWebHooks hooks, std::string staticFolder, std::chrono::minutes sessionTimeout)
    : TWebApplication(std::move(hooks), std::move(staticFolder), TWebOptions{.SessionTimeout = sessionTimeout}) {}

TWebApplication::TWebApplication(TWebHooks hooks, std::string staticFolder, TWebOptions options)
    : Hooks_(std::move(hooks)), StaticFolder_(std::move(staticFolder)), Options_(options) {
    // The trailing slash lets StaticFile and TimedOut append a name directly.
    if (!StaticFolder_.empty() && !StaticFolder_.ends_with('/'))
        StaticFolder_ += '/';
    Sweeper_ = std::make_unique<TSweeper>(*this);
    Sweeper_->Start();
}

TWebApplication::~TWebApplication() {
    // The sweeper goes first so it cannot run while the sessions are being ended.
    Sweeper_.reset();
    EndAllSessions();
}

size_t TWebApplication::SessionCount() const {
    std::lock_guard lock(Mutex_);
    return Sessions_.size();
}

size_t TWebApplication::UnsignedSessionCount() const {
    std::lock_guard lock(Mutex_);
    return UnsignedCount_;
}

std::shared_ptr<TWebSession> TWebApplication::FindSession(const std::string& id) const {
    std::lock_guard lock(Mutex_);
    const auto it = Sessions_.find(id);
    return it == Sessions_.end() ? nullptr : it->second;
}

void TWebApplication::SetSessionTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(Mutex_);
    Options_.SessionTimeout = timeout;
}

void TWebApplication::SetUnsignedTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(Mutex_);
    Options_.UnsignedTimeout = timeout;
}

// Called with the registry's lock held.
void TWebApplication::ReleasePlace(const std::string& group) {
    // The client's entry is erased when it reaches zero, so the map holds only groups with places
    // still held.
    --UnsignedCount_;
    const auto it = UnsignedPerClient_.find(group);
    if (it != UnsignedPerClient_.end() && --it->second == 0)
        UnsignedPerClient_.erase(it);
}

// Called with the registry's lock held.
void TWebApplication::Forget(TWebSession& session) {
    // Counted_ makes the release happen at most once per session, whether renewal or expiry comes
    // first.
    if (!session.Counted_)
        return;
    session.Counted_ = false;
    ReleasePlace(session.ClientGroup_);
}

void TWebApplication::SweepExpired() {
    std::vector<std::shared_ptr<TWebSession>> expired;
    {
        std::lock_guard lock(Mutex_);
        const auto now = std::chrono::steady_clock::now();
        // A session still holding an unsigned place gets the shorter timeout: with 20 minutes for
        // sessions and 5 for unsigned ones, an idle unsigned session goes after 5 minutes, a
        // renewed one after 20.
        const auto unsignedTimeout = std::min(Options_.UnsignedTimeout, Options_.SessionTimeout);
        for (auto it = Sessions_.begin(); it != Sessions_.end();) {
            TWebSession& session = *it->second;
            // A session busy with a request is not idle, whatever its clock says.
            std::unique_lock serving(session.Serving_, std::try_to_lock);
            const auto timeout = session.Counted_ ? unsignedTimeout : Options_.SessionTimeout;
            if (serving.owns_lock() && now - session.LastAccess_ > timeout) {
                serving.unlock();
                Forget(session);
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
        // Swapping empties the registry under the lock; the sessions are destroyed when the local
        // map leaves scope, after the lock is released.
        sessions.swap(Sessions_);
        UnsignedPerClient_.clear();
        UnsignedCount_ = 0;
    }
}

THttpResponse TWebApplication::Handle(const THttpRequest& request) {
    const std::string_view path = request.Path;
    // "/static/" is 8 characters, so "/static/css/a.css" asks StaticFile for "css/a.css".
    if (path.starts_with("/static/"))
        return StaticFile(path.substr(8));
    if (path == "/favicon.ico")
        return StaticFile("favicon.png");
    if (path == "/" || path.empty()) {
        if (request.Method != "GET" && request.Method != "POST" && request.Method != "HEAD")
            return THttpResponse::Html("Method not allowed", 405);
        return StartSession(request);
    }
    if (!path.starts_with(kSessionPrefix))
        return NotFound();
    const std::string id = SessionIdOf(path);
    // A malformed id and an unknown one both get the same timed-out page.
    std::shared_ptr<TWebSession> session = IsSessionId(id) ? FindSession(id) : nullptr;
    if (!session)
        return TimedOut();
    return Serve(session, request);
}

TRequestRoute TWebApplication::Route(const THttpRequest& head) const {
    // Runs before the body arrives; the id becomes the server's key, so requests of one session
    // run one at a time. The upload limit applies only while the session's last rendered page
    // showed a live file upload.
    const std::string id = SessionIdOf(head.Path);
    if (!IsSessionId(id))
        return {{}, kStartBodyLimit};
    const std::shared_ptr<TWebSession> session = FindSession(id);
    if (!session)
        return {{}, kStartBodyLimit};
    return {id, session->TakesFiles_ ? Options_.UploadBodyLimit : kPageBodyLimit};
}

THttpResponse TWebApplication::StartSession(const THttpRequest& request) {
    const std::string group = ClientGroup(request.RemoteAddress);
    {
        std::lock_guard lock(Mutex_);
        const auto it = UnsignedPerClient_.find(group);
        const size_t ofClient = it == UnsignedPerClient_.end() ? 0 : it->second;
        // With a per-client cap of 3, a fourth start from the same group before any of the first
        // three renews or expires gets 503 with Retry-After 60.
        if (ofClient >= Options_.MaxUnsignedPerClient || UnsignedCount_ >= Options_.MaxUnsignedSessions) {
            Log(TLogLevel::Warning, "web",
                "no new session for " + request.RemoteAddress + ": " + std::to_string(ofClient) + " of the client, " +
                    std::to_string(UnsignedCount_) + " in all wait for a log-in");
            THttpResponse busy = THttpResponse::Html(
                "<!DOCTYPE html><title>Busy</title>Too many sessions are open; please try again later.", 503);
            busy.Headers.emplace_back("Retry-After", "60");
            return busy;
        }
        // The place is held while the session is built, outside the lock.
        ++UnsignedPerClient_[group];
        ++UnsignedCount_;
    }
    std::shared_ptr<TWebSession> session;
    std::string id;
    try {
        id = NewSessionId();
        session = Hooks_.NewSession(id, request);
        if (!session)
            throw std::logic_error("the new-session hook made no session");
    } catch (const std::exception& e) {
        Log(TLogLevel::Error, "web", "a session could not be started: " + std::string(e.what()));
        std::lock_guard lock(Mutex_);
        ReleasePlace(group);
        return THttpResponse::Html("<!DOCTYPE html><title>Error</title>Error", 500);
    }
    // Key, counting flag and group are set before the session enters the registry, so no other
    // request can find it half set.
    session->Key_ = NewRandomToken();
    session->Counted_ = true;
    session->ClientGroup_ = group;
    {
        std::lock_guard lock(Mutex_);
        Sessions_[id] = session;
    }
    THttpResponse response = THttpResponse::Redirect(PageUrlOf(id));
    SetKeyCookie(response, id, session->Key_);
    // Cookies the hook queued go out with the redirect and are then cleared so they are not sent
    // twice.
    for (const auto& cookie : session->Cookies_)
        response.SetCookie(cookie.Name, cookie.Value, cookie.MaxAge);
    session->Cookies_.clear();
    return response;
}

THttpResponse TWebApplication::Serve(const std::shared_ptr<TWebSession>& shared, const THttpRequest& request) {
    TWebSession& session = *shared;
    // Holding Serving_ for the whole request serialises work on the session and makes the sweeper
    // skip it meanwhile.
    std::lock_guard serving(session.Serving_);
    // The session may have moved to a new address while this request waited for it.
    const std::string pageUrl = PageUrlOf(session.Id());
    // If Renew gave the session a new id while this request waited, the old address no longer
    // matches and gets the timed-out page.
    if (!request.Path.starts_with(pageUrl))
        return TimedOut();
    const std::string key = request.Cookie(kKeyCookie);
    if (!SameSecret(key, session.Key_)) {
        // A browser sent here from another site's page (the plug-in's start form, a link) does not send its
        // SameSite=Strict key with the first visit; loading the address again from here does. It is offered
        // once, to a session whose key never came back, and shows nothing of the session.
        const bool firstVisit = key.empty() && !session.Claimed_ && !session.Reloaded_ && request.Method == "GET" &&
                                request.Path == pageUrl;
        if (!firstVisit)
            return TimedOut();
        session.Reloaded_ = true;
        THttpResponse reload = THttpResponse::Html(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0\">"
            "<title>Quorvex Telvora</title></head><body></body></html>");
        reload.Headers.emplace_back("Cache-Control", "no-store");
        return reload;
    }
    session.Claimed_ = true;
    session.LastAccess_ = std::chrono::steady_clock::now();
    TWebSession::SetCurrent(&session);
    session.Request_ = &request;
    // The destructor runs on every return below, so the request pointer and Retired_ are cleared,
    // the access time refreshed and the current session unset even when page code throws.
    struct TReset {
        TWebSession& Session;
        ~TReset() {
            Session.Request_ = nullptr;
            Session.Retired_.clear();
            Session.LastAccess_ = std::chrono::steady_clock::now();
            TWebSession::SetCurrent(nullptr);
        }
    } reset{session};

    const std::string_view rest = std::string_view(request.Path).substr(pageUrl.size());
    THttpResponse response;
    // Only a POST to the page address itself is an event; downloads and other paths return early,
    // leaving queued cookies for the next page or post.
    if (request.Method == "POST" && rest.empty()) {
        response = ServePost(shared, request);
    } else if (request.Method == "GET" || request.Method == "HEAD") {
        if (rest.empty())
            response = ServePage(session, pageUrl);
        else if (rest.starts_with(kDownloadPrefix))
            return ServeDownload(session, std::string(rest.substr(kDownloadPrefix.size())), request);
        else
            return NotFound();
    } else if (request.Method == "POST") {
        return NotFound();
    } else {
        return THttpResponse::Html("Method not allowed", 405);
    }
    for (const auto& cookie : session.Cookies_)
        response.SetCookie(cookie.Name, cookie.Value, cookie.MaxAge);
    session.Cookies_.clear();
    return response;
}

THttpResponse TWebApplication::ServePost(const std::shared_ptr<TWebSession>& shared, const THttpRequest& request) {
    TWebSession& session = *shared;
    // Any exception from parsing the form or from the page is logged and handed to the Exception
    // hook; the answer is still a redirect.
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
    THttpResponse keys;
    // A renewal asked for during the event happens after it, and its cookie headers are copied
    // onto the redirect.
    if (session.RenewId_)
        Renew(shared, keys);
    // Post/redirect/get, downloads included: the page shows again and offers the files to fetch.
    THttpResponse response = THttpResponse::Redirect(session.Redirect_.value_or(PageUrlOf(session.Id())));
    session.Redirect_.reset();
    response.Headers.insert(response.Headers.end(), keys.Headers.begin(), keys.Headers.end());
    return response;
}

void TWebApplication::Renew(const std::shared_ptr<TWebSession>& shared, THttpResponse& response) {
    TWebSession& session = *shared;
    session.RenewId_ = false;
    const std::string oldId = session.Id_;
    const std::string newId = NewSessionId();
    {
        // Both changes happen under one lock, so the session is always findable by one of its ids;
        // Forget releases its unsigned place because a renewed session no longer counts against
        // the caps.
        std::lock_guard lock(Mutex_);
        Sessions_.erase(oldId);
        Sessions_[newId] = shared;
        Forget(session);
    }
    session.Id_ = newId;
    session.Key_ = NewRandomToken();
    // Offered files belong to the old address's pages.
    session.Offers_.clear();
    session.NewOffers_.clear();
    // Cookies are scoped to the session's address, so the old path's key is deleted and a fresh
    // key set for the new path.
    SetKeyCookie(response, oldId, {});
    SetKeyCookie(response, newId, session.Key_);
}

THttpResponse TWebApplication::ServePage(TWebSession& session, const std::string& pageUrl) {
    std::string html;
    try {
        TPage* page = session.ActivePage();
        // A refused page gets one chance to switch pages through Refuse; if the page then shown
        // refuses too, it is handled as an error.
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
        // The active page, possibly changed by the Exception hook, is rendered again; only a
        // session with no page at all gets the bare 500.
        TPage* page = session.ActivePage();
        if (!page)
            return THttpResponse::Html("<!DOCTYPE html><title>Error</title>Error", 500);
        html = page->Render(pageUrl);
        session.TakesFiles_ = page->TakesFiles();
    }
    return THttpResponse::Html(std::move(html));
}

THttpResponse TWebApplication::ServeDownload(TWebSession& session, const std::string& token,
                                             const THttpRequest& request) {
    // A HEAD asks about the file without spending its token.
    const auto offered = session.Offers_.find(token);
    if (offered == session.Offers_.end())
        return NotFound();
    std::optional<TWebSession::TDownload> download =
        request.Method == "HEAD" ? std::optional(offered->second.Download) : session.TakeDownload(token);
    if (!download)
        return NotFound();
    THttpResponse response;
    response.Status = 200;
    // A download names either a file, which the server checks against its download folders
    // (FileScope Download), or content held in memory.
    if (!download->FilePath.empty()) {
        response.FilePath = std::move(download->FilePath);
        response.FileScope = THttpResponse::TFileScope::Download;
    } else
        response.Body = std::move(download->Content);
    // In-memory content without a type is marked as generic bytes; a file's type is left unset
    // here.
    if (!download->ContentType.empty())
        response.Headers.emplace_back("Content-Type", download->ContentType);
    else if (response.FilePath.empty())
        response.Headers.emplace_back("Content-Type", "application/octet-stream");
    response.Headers.emplace_back("Content-Disposition", ContentDispositionFileName(download->FileName));
    response.Headers.emplace_back("Cache-Control", "no-store");
    return response;
}

THttpResponse TWebApplication::StaticFile(std::string_view name) const {
    // Only plain names of files of the folder itself and of its subfolders; never a way out of it.
    const bool safe = !name.empty() && name.find("..") == std::string_view::npos && !name.starts_with('/') &&
                      name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
    // Rejecting every ".." also refuses harmless names such as "a..b.css"; an empty folder means
    // no static files at all.
    if (!safe || StaticFolder_.empty())
        return NotFound();
    THttpResponse response;
    response.FilePath = StaticFolder_ + std::string(name);
    return response;
}

THttpResponse TWebApplication::TimedOut() const {
    THttpResponse response;
    // The timed-out page comes from the static folder with no-store, so browsers do not keep a
    // copy of it.
    response.FilePath = StaticFolder_ + "SessionTimeOut.html";
    response.Headers.emplace_back("Cache-Control", "no-store");
    return response;
}
