/*
 * Implements a session's per-request state: a thread-local pointer to the session being served,
 * page replacement that keeps the replaced page alive, and alerts and download tokens that are
 * each taken once. A download offer lives in Offers_ under a random token, and NewOffers_ lists
 * the tokens not yet handed to a rendering. SendDownload prunes both before adding an offer,
 * TakeOfferedDownloads empties the list, and TakeDownload spends one token.
 */
#include "web/WebSession.h"

#include <array>

#include "common/Utils.h"

namespace {

// Written only through SetCurrent, so CurrentWebSession reports just the session this thread is
// serving.
thread_local TWebSession* Current = nullptr;

// A browser fetches an offered file right after the page that offers it has loaded.
constexpr auto kDownloadLife = std::chrono::minutes(2);
// Files offered and never fetched are dropped beyond this many, the oldest first.
constexpr size_t kMaxOffers = 8;

}  // namespace

TWebSession* CurrentWebSession() {
    return Current;
}

std::string NewRandomToken() {
    std::array<uint8_t, 16> bytes{};
    FillRandomBytes(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    // Each byte gives two digits, high nibble first: 0xA7 gives "a7", so 16 bytes give 32 digits.
    for (const uint8_t b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

void TWebSession::SetCurrent(TWebSession* session) {
    Current = session;
}

void TWebSession::SetActivePage(std::unique_ptr<TPage> page) {
    // Moved to Retired_ instead of being destroyed, because the caller may be the old page's own
    // event handler.
    if (ActivePage_)
        Retired_.push_back(std::move(ActivePage_));
    ActivePage_ = std::move(page);
}

std::vector<std::string> TWebSession::TakeAlerts() {
    std::vector<std::string> alerts;
    alerts.swap(Alerts_);
    return alerts;
}

void TWebSession::SetCookie(std::string name, std::string value, std::chrono::seconds maxAge) {
    Cookies_.push_back({std::move(name), std::move(value), maxAge});
}

std::string TWebSession::OutOfDateText() const {
    return "This page was out of date; it now shows its current state.";
}

void TWebSession::SendDownload(TDownload download) {
    const auto now = std::chrono::steady_clock::now();
    // Expired offers are dropped first, so the cap below evicts only live ones.
    std::erase_if(Offers_, [&](const auto& offer) { return now - offer.second.Offered > kDownloadLife; });
    // With 8 live offers the oldest by Offered time goes, leaving 7 before the insert. It also
    // leaves NewOffers_, so a rendering never lists a token that no longer resolves.
    while (Offers_.size() >= kMaxOffers) {
        auto oldest = Offers_.begin();
        for (auto it = Offers_.begin(); it != Offers_.end(); ++it) {
            if (it->second.Offered < oldest->second.Offered)
                oldest = it;
        }
        std::erase(NewOffers_, oldest->first);
        Offers_.erase(oldest);
    }
    std::string token = NewRandomToken();
    Offers_.emplace(token, TOffer{std::move(download), now});
    NewOffers_.push_back(std::move(token));
}

std::vector<std::string> TWebSession::TakeOfferedDownloads() {
    std::vector<std::string> tokens;
    tokens.swap(NewOffers_);
    return tokens;
}

std::optional<TWebSession::TDownload> TWebSession::TakeDownload(const std::string& token) {
    const auto it = Offers_.find(token);
    if (it == Offers_.end())
        return std::nullopt;
    // The offer is erased before its age is checked, so a token works at most once, and an expired
    // token is spent without returning a file.
    TOffer offer = std::move(it->second);
    Offers_.erase(it);
    if (std::chrono::steady_clock::now() - offer.Offered > kDownloadLife)
        return std::nullopt;
    return std::move(offer.Download);
}
