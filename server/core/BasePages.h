#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "web/Controls.h"
#include "web/Page.h"
#include "core/TextTable.h"
#include "core/UserSession.h"

// Who may use a page: anyone (the log-in and error pages), any logged-in user, or the holders of one of
// some user types; the insertion pages also turn the built-in administrator away.
struct TPageRights {
    enum class TWho { Anyone, LoggedIn, UserTypes };
    TWho Who = TWho::Anyone;
    TUserTypes Types;
    bool NotBuiltInAdministrator = false;

    static TPageRights Anyone() { return {}; }
    static TPageRights LoggedIn() { return {TWho::LoggedIn, {}, false}; }
    static TPageRights UserTypes(TUserTypes types) { return {TWho::UserTypes, std::move(types), false}; }
};

// Pages of the server: the header band over the white content region, texts in the session's language.
class TF_Base : public TPage {
public:
    TF_Base(TUserSession& session, const TTextTable& texts);

    TUserSession& UserSession() const { return Session_; }
    // A text of this page's table in the session's language (ids and control captions).
    std::string Text(std::string_view id) const;

    TRegion& regFrame;
    TRegion& regBanner;
    TRegion& regHeader;
    TLabel& lblTitle;
    TImage& imgLogo;
    TLabel& lblVersion;
    TRegion& regMain;

    // Who may use the page; every post and rendering checks it against the session's user as it stands.
    virtual TPageRights Rights() const { return TPageRights::Anyone(); }
    bool MayServe() override;
    // Shows the main page (the log-in page to a session without a user) with a message.
    void Refuse() override;

protected:
    void OnRender() override;
    // Sets the captions of the page's controls in the session's language; runs before every rendering.
    virtual void ApplyTexts() {}

private:
    TUserSession& Session_;
    const TTextTable& Texts_;
};

// The menu rows and what each opens: filled once when the program starts, before any page is shown.
struct TMenuActions {
    static void Set(std::string_view link, std::function<void()> action);
    // Runs the row's action; a row with none says so to the user and in the log.
    static void Run(std::string_view link);
    static bool Has(std::string_view link);
};

// Pages with the menu column at the left of the content.
class TF_BaseMenu : public TF_Base {
public:
    TF_BaseMenu(TUserSession& session, const TTextTable& texts);

    TRegion& regMenu;
    TGrid& grdMenu;
    // Where the page puts its own controls, below the module name and its rule.
    TRegion& regContent;
    TLabel& lblModuleName;
    TRectangle& recModuleName;

    TPageRights Rights() const override { return TPageRights::LoggedIn(); }

    // The compact layout of the surveillance client's window: no menu, narrower regions.
    virtual void HideMenu();
    // Only the menu column goes: the content takes the whole width of the region.
    void RemoveMenu();
    bool MenuHidden() const { return MenuHidden_; }

protected:
    void OnRender() override;

private:
    bool MenuHidden_ = false;
};

// The error page: a message and, after an error in a page, the link that starts over.
class TF_Exception : public TF_Base {
public:
    TF_Exception(TUserSession& session, std::string message, bool showRestart);

    // The line above a list of start-up problems.
    static std::string ProblemsHeader(int language);

    TGrid& grdMain;
    TImage& imgError;
    TLabel& lblMessage;
    TLink& lnkRestart;

protected:
    void ApplyTexts() override;

private:
    void lnkRestartClick();
    std::string Message_;
};

// Releases the session's page and shows the error page with the message (the generic text when empty).
TF_Exception& ShowErrorPage(TUserSession& session, const std::string& message, bool showRestart);

// Form-grid helpers: pages lay their forms out as one- or two-column grids.
void AddGridRow(TGrid& grid, const std::string& text, TControl* control, TAlign alignment = TAlign::Left,
                TFontStyle fontStyle = {}, const std::string& backgroundColor = {});
void SetControlRowVisible(TGrid& grid, const TControl* control, bool visible, bool withCellAbove, bool withCellLeft);
void MarkCaption(TGrid& grid, const TControl* control, bool valid);
void ResetCaptionColors(TGrid& grid);
