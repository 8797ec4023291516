#include "web/WebSession.h"

namespace {

thread_local TWebSession* Current = nullptr;

}  // namespace

TWebSession* CurrentWebSession() {
    return Current;
}

void TWebSession::SetCurrent(TWebSession* session) {
    Current = session;
}

void TWebSession::SetActivePage(std::unique_ptr<TPage> page) {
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
