#include "tests/support/PageHarness.h"

#include <stdexcept>

#include "common/Utf8.h"

namespace {

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += PercentEncode(name) + "=" + PercentEncode(value);
    }
    return body;
}

}  // namespace

std::vector<std::string> AlertsOf(const std::string& html) {
    const std::string marker = "<script id=\"__ALERTS\" type=\"application/json\">";
    const size_t start = html.find(marker);
    if (start == std::string::npos) return {};
    const size_t end = html.find("</script>", start);
    const std::string json = html.substr(start + marker.size(), end - start - marker.size());
    std::vector<std::string> alerts;
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '"') continue;
        std::string text;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] != '\\') {
                text += json[i];
                continue;
            }
            const char escaped = json[++i];
            switch (escaped) {
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'u': AppendCodePoint(text, static_cast<char32_t>(std::stoul(json.substr(i + 1, 4), nullptr, 16))); i += 4; break;
                default: text += escaped;
            }
        }
        alerts.push_back(std::move(text));
    }
    return alerts;
}

THttpResponse TPageHarness::Send(const std::string& method, const std::string& target, const std::string& body) {
    THttpRequest request;
    request.Method = method;
    request.Target = target;
    const size_t question = target.find('?');
    request.Path = target.substr(0, question);
    request.Query = question == std::string::npos ? std::string() : target.substr(question + 1);
    request.Host = "127.0.0.1";
    request.Port = 8080;
    request.RemoteAddress = "127.0.0.1";
    request.Headers.emplace_back("Host", "127.0.0.1:8080");
    request.Headers.emplace_back("User-Agent", UserAgent);
    if (!Cookies_.empty()) {
        std::string cookie;
        for (const auto& [name, value] : Cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + PercentEncode(value);
        request.Headers.emplace_back("Cookie", cookie);
    }
    if (method == "POST") {
        request.Headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        request.Body = body;
    }
    THttpResponse response = Application_.Handle(request);
    for (const auto& [name, value] : response.Headers) {
        if (name != "Set-Cookie") continue;
        const size_t equals = value.find('=');
        const size_t end = value.find(';');
        bool ok = true;
        const std::string cookieValue = PercentDecode(value.substr(equals + 1, end - equals - 1), false, ok);
        if (value.find("Max-Age=0") != std::string::npos) {
            Cookies_.erase(value.substr(0, equals));
        } else {
            Cookies_[value.substr(0, equals)] = cookieValue;
        }
    }
    return response;
}

void TPageHarness::Follow(THttpResponse response) {
    Last_ = response;
    for (int hops = 0; Last_.Status == 303 || Last_.Status == 302; ++hops) {
        if (hops > 5) throw std::runtime_error("too many redirects");
        std::string location;
        for (const auto& [name, value] : Last_.Headers) {
            if (name == "Location") location = value;
        }
        // The restart link names the server's full address; the path is what matters here.
        if (location.starts_with("http://") || location.starts_with("https://")) {
            const size_t slash = location.find('/', location.find("//") + 2);
            location = slash == std::string::npos ? "/" : location.substr(slash);
        }
        if (location.starts_with("/s/")) SessionUrl_ = location.substr(0, location.find('/', 3) + 1);
        Last_ = Send("GET", location, {});
    }
    if (Last_.Status == 200 && Last_.FilePath.empty()) {
        Html_ = Last_.Body;
        Alerts_ = AlertsOf(Html_);
    }
}

void TPageHarness::Open(const std::string& query) {
    Typed_.clear();
    Follow(Send("GET", query.empty() ? "/" : "/?" + query, {}));
}

void TPageHarness::OpenPosting(const std::vector<std::pair<std::string, std::string>>& fields) {
    Typed_.clear();
    Follow(Send("POST", "/", EncodeForm(fields)));
}

const std::string& TPageHarness::Reload() {
    Follow(Send("GET", SessionUrl_, {}));
    return Html_;
}

TWebSession& TPageHarness::Session() const {
    const std::string id = SessionUrl_.size() > 4 ? SessionUrl_.substr(3, SessionUrl_.size() - 4) : std::string();
    auto session = Application_.FindSession(id);
    if (!session) throw std::runtime_error("the harness has no session");
    return *session;
}

TPage* TPageHarness::Page() const { return Session().ActivePage(); }

void TPageHarness::Type(const std::string& name, const std::string& value) { Typed_.emplace_back(name, value); }

void TPageHarness::Fire(const std::string& control, const std::string& args) {
    TPage* page = Page();
    if (!page) throw std::runtime_error("no page to post");
    std::vector<std::pair<std::string, std::string>> fields = page->BrowserFields();
    for (const auto& [name, value] : Typed_) {
        std::erase_if(fields, [&](const auto& field) { return field.first == name; });
    }
    fields.insert(fields.end(), Typed_.begin(), Typed_.end());
    Typed_.clear();
    fields.emplace_back("__EVENT", control);
    fields.emplace_back("__ARGS", args);
    PostRaw(fields);
}

void TPageHarness::PostRaw(const std::vector<std::pair<std::string, std::string>>& fields) {
    Follow(Send("POST", SessionUrl_, EncodeForm(fields)));
}
