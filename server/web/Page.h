#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/Controls.h"
#include "web/HttpMessage.h"

class TWebSession;

// One screen: it owns its controls, renders them as one form and takes the posts of that form.
class TPage {
public:
    explicit TPage(TWebSession& session) : Session_(session) {}
    virtual ~TPage() = default;
    TPage(const TPage&) = delete;
    TPage& operator=(const TPage&) = delete;

    TWebSession& Session() const { return Session_; }

    // Creates a control owned by the page; names are unique within a page.
    template <class T>
    T& Add(std::string name) {
        auto control = std::make_unique<T>(std::move(name));
        T& added = *control;
        Register(std::move(control));
        return added;
    }
    // The same, placed last in a region.
    template <class T>
    T& AddTo(TRegion& region, std::string name) {
        T& added = Add<T>(std::move(name));
        region.Controls.push_back(&added);
        return added;
    }
    TControl* FindControl(std::string_view name) const;
    template <class T>
    T* Find(std::string_view name) const {
        return dynamic_cast<T*>(FindControl(name));
    }

    // The top-level controls, in the order they are written.
    std::vector<TControl*> Body;
    std::string Title = "Quorvex Telvora";
    std::string BodyClass;
    std::string Language = "pt-BR";
    // The button Enter posts from a text field; none when empty.
    std::string DefaultButton;

    // Hidden inputs of the form that pages and the plug-in read (e.g. the QTV keys).
    void SetHiddenField(const std::string& name, const std::string& value);
    std::string HiddenField(const std::string& name) const;

    // Called before every rendering (menus filter themselves here).
    virtual void OnRender() {}

    // Whether the session may use this page as it stands now; asked before every post and every rendering.
    virtual bool MayServe() { return true; }
    // Runs instead of a post or a rendering that MayServe refused: shows a page the session may use.
    virtual void Refuse() {}

    // The whole document, posting to actionUrl, with the session's alerts (those OnRender adds too) and
    // the addresses of the files offered since the last rendering; remembers what was live.
    std::string Render(std::string_view actionUrl);

    // A post of this page's form: ignored unless it answers the last rendering (an event from an older one
    // gets the session's out-of-date message); then the posted values go into the controls that were live
    // and the event, if it names a live control, runs.
    void HandlePost(const TFormData& form);

    // The number of the last rendering, unique within the session: what a post of it carries as __TRACK.
    uint64_t RenderCount() const { return RenderCount_; }
    bool WasLive(std::string_view name) const;
    // Whether the last rendering showed a file upload, so that the next post may carry files.
    bool TakesFiles() const;

private:
    void Register(std::unique_ptr<TControl> control);

    TWebSession& Session_;
    std::vector<std::unique_ptr<TControl>> Controls_;
    // Both sorted by name, pointing at the controls' own names: a session holds pages for an hour, so the
    // lookups cost a pointer per control rather than a copy of every name.
    std::vector<TControl*> ByName_;
    std::vector<std::pair<std::string, std::string>> HiddenFields_;
    std::vector<const TControl*> Live_;
    uint64_t RenderCount_ = 0;
};
