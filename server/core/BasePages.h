#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "web/Controls.h"
#include "web/Page.h"
#include "core/TextTable.h"
#include "core/UserSession.h"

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
    static void Run(std::string_view link);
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

    // The compact layout of the surveillance client's window: no menu, narrower regions.
    virtual void HideMenu();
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
