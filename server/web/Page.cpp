/*
 * Builds one page's HTML form and turns posts of that form back into control values and an event.
 * Register keeps ByName_ sorted so FindByName can binary-search it. Render numbers each rendering
 * with the session's counter and records in Live_ which controls it showed. HandlePost accepts
 * only a post carrying the last number, fills only the live controls and fires at most one event,
 * so Render must run before any post can be taken.
 */
#include "web/Page.h"

#include <algorithm>
#include <stdexcept>

#include "web/Html.h"
#include "web/WebSession.h"
#include "common/Utils.h"

namespace {

// Binary search over a list kept sorted by control name, comparing name views through a
// projection; it gives end() unless a control has exactly that name, so callers must keep the list
// in name order.
template <class TList>
auto FindByName(const TList& list, std::string_view name) {
    const auto it = std::ranges::lower_bound(list, name, {}, [](const TControl* control) {
        return std::string_view(control->Name());
    });
    return it != list.end() && (*it)->Name() == name ? it : list.end();
}

}  // namespace

void TPage::Register(std::unique_ptr<TControl> control) {
    const std::string& name = control->Name();
    // Names beginning "__" are refused because the form's own fields (__EVENT, __ARGS, __TRACK)
    // use that prefix and a control name could collide with them.
    if (name.empty() || name.starts_with("__"))
        throw std::invalid_argument("bad control name '" + name + "'");
    // lower_bound gives both the duplicate check and the insert position that keeps ByName_
    // sorted.
    const auto at = std::ranges::lower_bound(ByName_, std::string_view(name), {},
                                             [](const TControl* each) { return std::string_view(each->Name()); });
    if (at != ByName_.end() && (*at)->Name() == name)
        throw std::invalid_argument("control named twice: " + name);
    ByName_.insert(at, control.get());
    Controls_.push_back(std::move(control));
}

TControl* TPage::FindControl(std::string_view name) const {
    const auto it = FindByName(ByName_, name);
    return it == ByName_.end() ? nullptr : *it;
}

bool TPage::WasLive(std::string_view name) const {
    return FindByName(Live_, name) != Live_.end();
}

void TPage::SetHiddenField(const std::string& name, const std::string& value) {
    // Linear search: a name set again keeps its first place in the rendered order; a new name is
    // appended last.
    for (auto& [key, text] : HiddenFields_) {
        if (key == name) {
            text = value;
            return;
        }
    }
    HiddenFields_.emplace_back(name, value);
}

std::string TPage::HiddenField(const std::string& name) const {
    for (const auto& [key, text] : HiddenFields_) {
        if (key == name)
            return text;
    }
    return {};
}

std::string TPage::Render(std::string_view actionUrl) {
    // OnRender runs before the alerts are taken, so alerts it adds appear in this same rendering.
    OnRender();
    const std::vector<std::string> alerts = Session_.TakeAlerts();
    const std::vector<std::string> downloads = Session_.TakeOfferedDownloads();
    // Each rendering takes a fresh number from the session; the form carries it as __TRACK and
    // HandlePost compares posts against it.
    RenderCount_ = Session_.NextRenderNumber();
    TRenderContext context;
    std::string& out = context.Out;
    out.reserve(16 * 1024);
    out += "<!DOCTYPE html>\n<html lang=\"" + HtmlEscape(Language) + "\"><head><meta charset=\"utf-8\">";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    out += "<title>" + HtmlEscape(Title) + "</title>";
    out += "<link rel=\"icon\" href=\"/static/favicon.png\">";
    out += "<link rel=\"stylesheet\" href=\"/static/telvora.css\">";
    out += "<script src=\"/static/telvora.js\" defer></script></head>";
    out += "<body class=\"" + HtmlEscape(BodyClass) + "\">";
    out +=
        "<form name=\"SubmitForm\" id=\"SubmitForm\" method=\"post\" enctype=\"multipart/form-data\" "
        "action=\"" +
        HtmlEscape(actionUrl) + "\"";
    if (!DefaultButton.empty())
        out += " data-default-button=\"" + HtmlEscape(DefaultButton) + "\"";
    out += ">";
    out += "<input type=\"hidden\" name=\"__EVENT\" value=\"\">";
    out += "<input type=\"hidden\" name=\"__ARGS\" value=\"\">";
    out += "<input type=\"hidden\" name=\"__TRACK\" value=\"" + std::to_string(RenderCount_) + "\">";
    for (const auto& [name, value] : HiddenFields_) {
        out += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" id=\"" + HtmlEscape(name) +
               "\" value=\"" + HtmlEscape(value) + "\">";
    }
    for (const TControl* control : Body)
        context.Render(control);
    out += "</form><script id=\"__ALERTS\" type=\"application/json\">[";
    for (size_t i = 0; i < alerts.size(); ++i)
        out += (i ? "," : "") + JsonString(alerts[i]);
    out += "]</script><script id=\"__DOWNLOADS\" type=\"application/json\">[";
    for (size_t i = 0; i < downloads.size(); ++i)
        out += (i ? "," : "") + JsonString(std::string(actionUrl) + "download/" + downloads[i]);
    out += "]</script></body></html>";
    Live_.clear();
    Live_.reserve(context.Live().size());
    // The set is in name order, so Live_ is too.
    for (const std::string& name : context.Live()) {
        // Names the context reports that are not registered on this page are dropped, so Live_
        // holds only real controls.
        if (const TControl* control = FindControl(name))
            Live_.push_back(control);
    }
    Live_.shrink_to_fit();
    return std::move(out);
}

void TPage::HandlePost(const TFormData& form) {
    if (form.Value("__TRACK") != std::to_string(RenderCount_)) {
        // An older tab, a page from the history or a repeated post: nothing runs, and the page that shows
        // next says why the click did nothing.
        if (!form.Value("__EVENT").empty())
            Session_.ShowAlert(Session_.OutOfDateText());
        return;
    }
    // A post is answered once: a repeat of the same form is stale from here on.
    RenderCount_ = Session_.NextRenderNumber();
    // Values go into every live control before the event runs, so the event's code sees the whole
    // posted form.
    for (const auto& control : Controls_) {
        if (WasLive(control->Name()))
            control->ReadPost(form);
    }
    const std::string event = form.Value("__EVENT");
    // The event must name a control that was live in the rendering answered; a name not shown then
    // is ignored.
    if (event.empty() || !WasLive(event))
        return;
    TControl* target = FindControl(event);
    if (!target)
        return;
    TStringArray args;
    const std::string text = form.Value("__ARGS");
    // Splitting keeps empty pieces: "a,,b" gives ["a","","b"], "x," gives ["x",""], and an empty
    // __ARGS gives no arguments at all.
    if (!text.empty()) {
        size_t start = 0;
        while (true) {
            const size_t comma = text.find(',', start);
            args.push_back(
                text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    target->Fire(args);
}

bool TPage::TakesFiles() const {
    // Only upload controls that were live count, so a page that hid its upload does not raise the
    // next post's body limit.
    return std::any_of(Controls_.begin(), Controls_.end(), [this](const auto& control) {
        return dynamic_cast<const TFileUpload*>(control.get()) != nullptr && WasLive(control->Name());
    });
}
