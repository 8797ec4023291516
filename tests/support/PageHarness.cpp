/*
 * Drives the application in-process the way a browser would. TPageHarness hands requests straight
 * to the application's Handle, keeps cookies and the session URL, follows redirects, and holds the
 * last HTML page with its alerts. A test queues typed values and attached files with Type and
 * Attach. Fire then reads the page's form, checks that an enabled element posts the event, applies
 * the typed values, and posts the submission either urlencoded or as multipart. Open, OpenPosting
 * and Fire all drop the queued values, so they apply only to the next Fire on the current page.
 */
#include "tests/support/PageHarness.h"

#include <algorithm>
#include <stdexcept>

#include "common/Utf8.h"
#include "tests/support/HtmlForm.h"

namespace {

// Joins pairs as name=value with '&', both percent-encoded by PercentEncode; an empty list gives
// an empty body.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += PercentEncode(name) + "=" + PercentEncode(value);
    }
    return body;
}

[[noreturn]] void Refuse(const std::string& what) { throw std::runtime_error("page harness: " + what); }

// Fills the typed values into the form as a user would; only fields shown enabled can be filled.
void ApplyTyped(THtmlForm& form, const std::vector<std::pair<std::string, std::string>>& typed) {
    // Each name is handled once, in first-typed order, with all of its typed values together.
    std::vector<std::string> names;
    for (const auto& [name, value] : typed) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (const std::string& name : names) {
        std::vector<std::string> values;
        for (const auto& [key, value] : typed) {
            if (key == name) values.push_back(value);
        }
        std::vector<THtmlField*> fields;
        for (THtmlField& field : form.Fields) {
            if (field.Name == name) fields.push_back(&field);
        }
        if (fields.empty()) Refuse("the page has no field " + name + " to fill in");
        // Every field sharing the name must be fillable; a hidden field named like a text field
        // makes the whole name fail.
        for (THtmlField* field : fields) {
            if (field->Disabled) Refuse("the field " + name + " is disabled");
            if (field->IsFixed()) Refuse("the field " + name + " is " + (field->ReadOnly ? "read-only" : "hidden"));
            if (field->Kind == "file") Refuse("the field " + name + " takes a file: attach one");
        }
        THtmlField& first = *fields.front();
        // The first field's kind decides how all the values are applied.
        if (first.IsCheckable()) {
            // The boxes whose values were typed end up checked, the rest unchecked.
            std::erase(values, std::string());
            // A radio group can hold one choice, so only the last typed value counts.
            if (first.Kind == "radio" && values.size() > 1) values.erase(values.begin(), values.end() - 1);
            for (const std::string& value : values) {
                if (std::none_of(fields.begin(), fields.end(), [&](const THtmlField* field) { return field->Value == value; }))
                    Refuse("no box " + name + " has the value '" + value + "'");
            }
            for (THtmlField* field : fields)
                field->Checked = std::find(values.begin(), values.end(), field->Value) != values.end();
        } else if (first.Kind == "select") {
            if (fields.size() > 1) Refuse("several lists are named " + name);
            std::erase(values, std::string());
            if (!first.Multiple && values.size() > 1) values.erase(values.begin(), values.end() - 1);
            // Typed values replace the page's selection rather than add to it. For a single list,
            // typing "2" and then "1" selects only "1".
            for (THtmlField::TOption& option : first.Options) option.Selected = false;
            for (const std::string& value : values) {
                const auto option = std::find_if(first.Options.begin(), first.Options.end(),
                                                 [&](const THtmlField::TOption& o) { return o.Value == value; });
                // Only an enabled option with exactly the typed value can be chosen.
                if (option == first.Options.end() || option->Disabled)
                    Refuse("the list " + name + " offers no option '" + value + "'");
                option->Selected = true;
            }
        } else {
            // Text fields: the last value typed stands.
            first.Value = values.back();
        }
    }
}

// The event is posted by an element the page shows enabled, as the page script would post it.
void CheckClickable(const THtmlForm& form, const std::string& event, const std::string& args) {
    // Set when only disabled targets match, which chooses between the two refusal messages.
    bool disabled = false;
    for (const THtmlEventTarget& target : form.Events) {
        // Both the event and the arguments must match exactly; the first matching enabled target
        // is enough.
        if (target.Event != event || target.Args != args) continue;
        if (!target.Disabled) return;
        disabled = true;
    }
    Refuse(disabled ? "the element posting " + event + " (" + args + ") is disabled"
                    : "no element of the page posts the event " + event + " (" + args + ")");
}

}  // namespace

// The caption is taken to be the cell directly above the control. A control in row 0 has none and
// is never red. The colour is compared as an exact string.
bool CaptionIsRed(const TGrid& grid, const TControl& control) {
    size_t row = 0;
    size_t column = 0;
    return grid.FindControl(&control, row, column) && row > 0 && grid.Cell(row - 1, column).FontColor == "#FF0000";
}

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

THttpResponse TPageHarness::Send(const std::string& method, const std::string& target, const std::string& body,
                                 const std::string& contentType) {
    THttpRequest request;
    request.Method = method;
    request.Target = target;
    const size_t question = target.find('?');
    request.Path = target.substr(0, question);
    // The query is everything after the first '?', or empty when there is none.
    request.Query = question == std::string::npos ? std::string() : target.substr(question + 1);
    request.Host = "127.0.0.1";
    request.Port = 8080;
    request.RemoteAddress = "127.0.0.1";
    request.Headers.emplace_back("Host", "127.0.0.1:8080");
    request.Headers.emplace_back("User-Agent", UserAgent);
    if (!Cookies_.empty()) {
        std::string cookie;
        // Cookies are sent in one header, percent-encoded, and separated by "; ".
        for (const auto& [name, value] : Cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + PercentEncode(value);
        request.Headers.emplace_back("Cookie", cookie);
    }
    // Only a POST carries a body and a content type.
    if (method == "POST") {
        request.Headers.emplace_back("Content-Type", contentType);
        request.Body = body;
    }
    THttpResponse response = Application_.Handle(request);
    for (const auto& [name, value] : response.Headers) {
        if (name != "Set-Cookie") continue;
        // The cookie name runs up to the first '='; the value runs from there to the first ';' and
        // is percent-decoded. A Max-Age=0 attribute deletes the cookie.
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
    // Follows redirects until the response is not a 302 or 303. The check runs before each hop, so
    // six redirects are followed and a seventh throws.
    for (int hops = 0; Last_.Status == 303 || Last_.Status == 302; ++hops) {
        if (hops > 5) throw std::runtime_error("too many redirects");
        std::string location;
        for (const auto& [name, value] : Last_.Headers) {
            if (name == "Location") location = value;
        }
        // The restart link names the server's full address; the path is what matters here.
        if (location.starts_with("http://") || location.starts_with("https://")) {
            // Keeps the path from the first '/' after the scheme's "//"; an address without a path
            // becomes "/".
            const size_t slash = location.find('/', location.find("//") + 2);
            location = slash == std::string::npos ? "/" : location.substr(slash);
        }
        // For "/s/abc/x", find('/', 3) gives 6, so SessionUrl_ becomes "/s/abc/".
        if (location.starts_with("/s/")) SessionUrl_ = location.substr(0, location.find('/', 3) + 1);
        Last_ = Send("GET", location, {});
    }
    // A download leaves the page in place, as in a browser.
    if (Last_.Status == 200 && Last_.FilePath.empty() && Last_.Header("Content-Type").starts_with("text/html") &&
        !Last_.HasHeader("Content-Disposition")) {
        Html_ = Last_.Body;
        Alerts_ = AlertsOf(Html_);
    }
}

void TPageHarness::Open(const std::string& query) {
    Typed_.clear();
    Attached_.clear();
    // An empty query opens "/"; any other opens "/?" followed by the query.
    Follow(Send("GET", query.empty() ? "/" : "/?" + query, {}));
}

void TPageHarness::OpenPosting(const std::vector<std::pair<std::string, std::string>>& fields) {
    Typed_.clear();
    Attached_.clear();
    Follow(Send("POST", "/", EncodeForm(fields)));
}

// Fetches the session URL again, and returns the page kept by Follow, which may be the previous
// one when the answer is not a page.
const std::string& TPageHarness::Reload() {
    Follow(Send("GET", SessionUrl_, {}));
    return Html_;
}

TWebSession& TPageHarness::Session() const {
    // For "/s/abc/" the id is "abc"; a URL of four characters or fewer gives an empty id.
    const std::string id = SessionUrl_.size() > 4 ? SessionUrl_.substr(3, SessionUrl_.size() - 4) : std::string();
    auto session = Application_.FindSession(id);
    if (!session) throw std::runtime_error("the harness has no session");
    return *session;
}

TPage* TPageHarness::Page() const { return Session().ActivePage(); }

void TPageHarness::Type(const std::string& name, const std::string& value) { Typed_.emplace_back(name, value); }

void TPageHarness::Attach(const std::string& name, TChosenFile file) { Attached_.emplace_back(name, std::move(file)); }

void TPageHarness::Fire(const std::string& control, const std::string& args) {
    // The queued values are taken first, so they are gone even when a check below refuses.
    const auto typed = std::exchange(Typed_, {});
    const auto attached = std::exchange(Attached_, {});
    // Reads the form with the default id from the last kept page.
    THtmlForm form = THtmlForm::Read(Html_);
    CheckClickable(form, control, args);
    // The event check comes before the typed values are applied, so a refusal about the element is
    // reported first.
    ApplyTyped(form, typed);
    bool hasEvent = false;
    for (THtmlField& field : form.Fields) {
        // Every field named __EVENT or __ARGS gets the event and its arguments.
        if (field.Name == "__EVENT") {
            field.Value = control;
            hasEvent = true;
        } else if (field.Name == "__ARGS") {
            field.Value = args;
        }
    }
    if (!hasEvent) Refuse("the form has no __EVENT field");
    std::vector<THtmlFormEntry> entries = form.Submission();
    // Each attached file fills the first file entry of its name that still has no file name, so
    // attaching twice to one name needs two file inputs.
    for (const auto& [name, file] : attached) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const THtmlFormEntry& e) { return e.IsFile && e.Name == name && e.FileName.empty(); });
        if (entry == entries.end()) Refuse("the page has no enabled file field " + name + " left to attach to");
        entry->Value = file.Content;
        entry->FileName = file.FileName;
        if (!file.ContentType.empty()) entry->ContentType = file.ContentType;
    }
    // A form without an action posts back to the session URL.
    const std::string target = form.Action.empty() ? SessionUrl_ : form.Action;
    if (!form.IsMultipart()) {
        std::vector<std::pair<std::string, std::string>> fields;
        // A urlencoded body cannot carry content, so a file entry sends only its file name.
        for (const THtmlFormEntry& entry : entries) fields.emplace_back(entry.Name, entry.IsFile ? entry.FileName : entry.Value);
        Follow(Send("POST", target, EncodeForm(fields)));
        return;
    }
    // The boundary must not occur in any part.
    std::string boundary = "----TelvoraHarnessBoundary7MA4YWxkTrZu0gW";
    // The boundary grows by 'x' until no part's value or name contains it.
    while (std::any_of(entries.begin(), entries.end(), [&](const THtmlFormEntry& e) {
        return e.Value.find(boundary) != std::string::npos || e.Name.find(boundary) != std::string::npos;
    })) {
        boundary += 'x';
    }
    const std::string body = EncodeMultipart(entries, boundary);
    Follow(Send("POST", target, body, "multipart/form-data; boundary=" + boundary));
}

// Posts the given pairs to the session URL as they are, without reading the page's form or
// checking any field.
void TPageHarness::PostRaw(const std::vector<std::pair<std::string, std::string>>& fields) {
    Follow(Send("POST", SessionUrl_, EncodeForm(fields)));
}

// Throws std::out_of_range for a column the row lacks.
std::string GridCellText(const TGridRow& row, int column) {
    const TGridValue& value = row.Cells.at(column);
    // Numbers are truncated toward zero: 3.9 gives "3" and -2.5 gives "-2". Any other kind of
    // value gives an empty string.
    if (const auto* number = std::get_if<double>(&value))
        return std::to_string(static_cast<int64_t>(*number));
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return {};
}
