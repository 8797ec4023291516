/*
 * Builds the page skeleton every server page shares and the helpers its grids use. TF_Base lays
 * out the banner with logo and version, looks texts up in the session's language, and checks
 * rights before serving. TF_BaseMenu adds a menu grid made from kMenuRows, whose links run actions
 * kept in one process-wide map under a mutex, filled by TMenuActions::Set and looked up by link
 * name at click time. On each render, captions follow the language and rows are shown by the
 * user's types. TF_Exception is the error page that ShowErrorPage makes active, and the grid
 * helpers locate a control's cell to add rows, hide cells or colour captions.
 */
#include "core/BasePages.h"

#include <map>
#include <mutex>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/Log.h"
#include "core/ServerController.h"
#include "web/Html.h"

namespace {

// Shown in lblVersion on every page built on TF_Base.
constexpr std::string_view kVersion = "1.0.2.1";

// Each entry pairs a control name with its Portuguese and English caption. The names match
// kMenuRows, so OnRender can look each row's caption up by the row's own name.
constexpr TTextEntry kMenuTexts[] = {
    {"HeaderOccurrence", "Ocorrências", "Occurrences"},
    {"lnkOccurrenceInsert", "Inserir", "Insert"},
    {"lnkOccurrenceSearch", "Consultar", "Inquire"},
    {"lnkOccurrenceChart", "Gráficos", "Graphs"},
    {"lnkOccurrenceCustomize", "Personalizar", "Customize"},
    {"lnkOccurrenceTypes", "Tipos de ocorrência", "Occurrence types"},
    {"HeaderHelpDesk", "Help Desk", "Help Desk"},
    {"lnkHelpDeskInsert", "Inserir", "Insert"},
    {"lnkHelpDeskSearch", "Consultar", "Inquire"},
    {"lnkHelpDeskAdvSearch", "Consulta avançada", "Advanced inquiry"},
    {"lnkHelpDeskChart", "Gráficos", "Graphs"},
    {"lnkHelpDeskCustomize", "Personalizar", "Customize"},
    {"lnkRequestTypes", "Tipos de chamado", "Request types"},
    {"HeaderAdministration", "Administração", "Administration"},
    {"lnkUsers", "Usuários", "Users"},
    {"lnkCameras", "Câmeras", "Cameras"},
    {"lnkIOControllers", "Controladoras IO", "IO controllers"},
    {"lnkVideoServers", "Video servers", "Video servers"},
    {"lnkConfigurations", "Configurações", "Configurations"},
    {"HeaderUser", "Usuário", "User"},
    {"lnkMainPage", "Página principal", "Main page"},
    {"lnkChangePassword", "Alterar senha", "Change password"},
    {"lnkExit", "Sair", "Exit"},
};
const TTextTable MenuTexts("menu", kMenuTexts);

// IDS_1001 is also served on its own by ProblemsHeader, without a page.
constexpr TTextEntry kExceptionTexts[] = {
    {"IDS_1000", "<center>Um erro ocorreu ao processar sua requisição.</center>",
     "\"<center>An error has occurred while handling your request.</center>\""},
    {"IDS_1001",
     "O Quorvex Telvora não pode ser iniciado porque os seguintes erros foram encontrados:<br><br>",
     "The Quorvex Telvora canot be initialized because the folowing errors was found:<br><br>"},
    {"lnkRestart", "Clique aqui para reiniciar sua sessão.", "Click here to restart your session."},
};
const TTextTable ExceptionTexts("TF_Exception", kExceptionTexts);

// Who sees a menu row.
enum class TMenuRule { Everyone, NotOnlyTechnician, OperatorNotBuiltIn, Administrator };

// Header rows become labels and the others become clickable links; Name is both the control's name
// and the key of its caption and menu action.
struct TMenuRow {
    std::string_view Name;
    bool Header;
    TMenuRule Rule;
};

// The order here is the order of rows in the menu grid, and each row's Rule decides its visibility
// in TF_BaseMenu::OnRender.
constexpr TMenuRow kMenuRows[] = {
    {"HeaderOccurrence", true, TMenuRule::NotOnlyTechnician},
    {"lnkOccurrenceInsert", false, TMenuRule::OperatorNotBuiltIn},
    {"lnkOccurrenceSearch", false, TMenuRule::Administrator},
    {"lnkOccurrenceChart", false, TMenuRule::Administrator},
    {"lnkOccurrenceCustomize", false, TMenuRule::Administrator},
    {"lnkOccurrenceTypes", false, TMenuRule::Administrator},
    {"HeaderHelpDesk", true, TMenuRule::Everyone},
    {"lnkHelpDeskInsert", false, TMenuRule::OperatorNotBuiltIn},
    {"lnkHelpDeskSearch", false, TMenuRule::Everyone},
    {"lnkHelpDeskAdvSearch", false, TMenuRule::Administrator},
    {"lnkHelpDeskChart", false, TMenuRule::Administrator},
    {"lnkHelpDeskCustomize", false, TMenuRule::Administrator},
    {"lnkRequestTypes", false, TMenuRule::Administrator},
    {"HeaderAdministration", true, TMenuRule::Administrator},
    {"lnkUsers", false, TMenuRule::Administrator},
    {"lnkCameras", false, TMenuRule::Administrator},
    {"lnkIOControllers", false, TMenuRule::Administrator},
    {"lnkVideoServers", false, TMenuRule::Administrator},
    {"lnkConfigurations", false, TMenuRule::Administrator},
    {"HeaderUser", true, TMenuRule::Everyone},
    {"lnkMainPage", false, TMenuRule::Everyone},
    {"lnkChangePassword", false, TMenuRule::Everyone},
    {"lnkExit", false, TMenuRule::Everyone},
};

// __cxa_demangle returns a malloc'ed buffer, released by the unique_ptr with std::free. If
// demangling fails, status is non-zero and the raw name from type_info is returned instead.
std::string TypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? name.get() : type.name();
}

// Function-local statics are constructed on first use, so the mutex and map exist whenever the
// first call arrives, whatever the initialisation order between files.
std::mutex& MenuMutex() {
    static std::mutex mutex;
    return mutex;
}

// std::less<> allows lookups by string_view in Has and Run without building a std::string.
std::map<std::string, std::function<void()>, std::less<>>& MenuActionMap() {
    static std::map<std::string, std::function<void()>, std::less<>> actions;
    return actions;
}

}  // namespace

// All controls hang below regFrame, the only entry in Body, so rendering the page walks the whole
// tree from there.
TF_Base::TF_Base(TUserSession& session, const TTextTable& texts)
    : TPage(session),
      regFrame(Add<TRegion>("regFrame")),
      regBanner(AddTo<TRegion>(regFrame, "regBanner")),
      regHeader(AddTo<TRegion>(regBanner, "regHeader")),
      lblTitle(AddTo<TLabel>(regHeader, "lblTitle")),
      imgLogo(AddTo<TImage>(regHeader, "imgLogo")),
      lblVersion(AddTo<TLabel>(regHeader, "lblVersion")),
      regMain(AddTo<TRegion>(regFrame, "regMain")),
      Session_(session),
      Texts_(texts) {
    Body = {&regFrame};
    BodyClass = "tv-page";
    regFrame.CssClass = "tv-frame";
    regBanner.CssClass = "tv-banner";
    regHeader.CssClass = "tv-header";
    lblTitle.CssClass = "tv-title";
    lblTitle.Caption = "Quorvex Telvora";
    imgLogo.CssClass = "tv-logo";
    imgLogo.Url = "/static/logo.png";
    imgLogo.Width = 385;
    imgLogo.Height = 96;
    imgLogo.AlternateText = "Quorvex Telvora";
    lblVersion.CssClass = "tv-version";
    lblVersion.Caption = std::string(kVersion);
    regMain.CssClass = "tv-main";
}

// Reads the language from the session on each call, so a change of language shows on the next
// lookup.
std::string TF_Base::Text(std::string_view id) const { return Texts_.Text(id, Session_.Language()); }

bool TF_Base::MayServe() {
    // The rights are taken before the user record is refreshed; MayUse then tests them against the
    // refreshed user.
    const TPageRights rights = Rights();
    // Rights an administrator took away, or a user deleted or disabled meanwhile, count from the next event.
    UserSession().RefreshUser();
    return UserSession().MayUse(rights);
}

// The log names the concrete page class through TypeName. A logged-in user gets IDS_5000 and the
// main-page action, while anyone else gets IDS_5001 and the exit action. If that action is not
// registered, an error page with the escaped message and a restart link is shown instead.
void TF_Base::Refuse() {
    TUserSession& session = UserSession();
    Log(TLogLevel::Warning, "rights",
        "user '" + session.User.USERNAME + "' was refused the page " + TypeName(typeid(*this)));
    const bool loggedIn = session.MayUse(TPageRights::LoggedIn());
    const std::string message = session.Text(loggedIn ? "IDS_5000" : "IDS_5001");
    const std::string_view next = loggedIn ? "lnkMainPage" : "lnkExit";
    if (TMenuActions::Has(next)) {
        TMenuActions::Run(next);
        ShowAlert(message);
    } else {
        ShowErrorPage(session, HtmlEscape(message), true);
    }
}

// The page language is "en" only for lgEnglish and "pt-BR" for any other value; ApplyTexts then
// fills the captions for it.
void TF_Base::OnRender() {
    Language = Session_.Language() == lgEnglish ? "en" : "pt-BR";
    ApplyTexts();
}

// A second Set for the same link replaces the earlier action.
void TMenuActions::Set(std::string_view link, std::function<void()> action) {
    std::lock_guard lock(MenuMutex());
    MenuActionMap()[std::string(link)] = std::move(action);
}

bool TMenuActions::Has(std::string_view link) {
    std::lock_guard lock(MenuMutex());
    return MenuActionMap().contains(link);
}

// The action is copied under the lock and called after the lock is released. Without this, an
// action that itself calls Set, Has or Run would block on the non-recursive mutex. An unknown link
// is logged and, when there is a current session, answered with the IDS_5002 alert.
void TMenuActions::Run(std::string_view link) {
    std::function<void()> action;
    {
        std::lock_guard lock(MenuMutex());
        const auto it = MenuActionMap().find(link);
        if (it != MenuActionMap().end()) action = it->second;
    }
    if (action) {
        action();
        return;
    }
    Log(TLogLevel::Warning, "menu", "the menu row " + std::string(link) + " opens no page in this build");
    if (TUserSession* session = CurrentSession()) ShowAlert(session->Text("IDS_5002"));
}

// Each link captures its row name by value and resolves the action only when clicked, so actions
// registered after the page was built are still found.
TF_BaseMenu::TF_BaseMenu(TUserSession& session, const TTextTable& texts)
    : TF_Base(session, texts),
      regMenu(AddTo<TRegion>(regMain, "regMenu")),
      grdMenu(AddTo<TGrid>(regMenu, "grdMenu")),
      regContent(AddTo<TRegion>(regMain, "regContent")),
      lblModuleName(AddTo<TLabel>(regContent, "lblModuleName")),
      recModuleName(AddTo<TRectangle>(regContent, "recModuleName")) {
    regMenu.CssClass = "tv-menu";
    grdMenu.CssClass = "tv-menu-grid";
    lblModuleName.CssClass = "tv-module-name";
    recModuleName.CssClass = "tv-module-rule";
    regContent.CssClass = "tv-content";
    for (const TMenuRow& row : kMenuRows) {
        if (row.Header) {
            TLabel& header = Add<TLabel>(std::string(row.Name));
            header.CssClass = "tv-menu-header";
            AddGridRow(grdMenu, {}, &header);
        } else {
            TLink& link = Add<TLink>(std::string(row.Name));
            link.CssClass = "tv-menu-link";
            link.OnClick = [name = std::string(row.Name)] { TMenuActions::Run(name); };
            AddGridRow(grdMenu, {}, &link);
        }
    }
}

void TF_BaseMenu::HideMenu() {
    MenuHidden_ = true;
    regMenu.Visible = false;
    BodyClass = "tv-page tv-compact";
}

void TF_BaseMenu::RemoveMenu() {
    regMenu.Visible = false;
    BodyClass = "tv-page tv-no-menu";
}

// Captions are reset on every render from the session's language. Everyone rows skip the
// visibility step through continue, so their cells are never changed here.
void TF_BaseMenu::OnRender() {
    TF_Base::OnRender();
    const TUserData& user = UserSession().User;
    const bool administrator = user.Types.contains(utAdministrator);
    const bool operatorType = user.Types.contains(utOperator);
    // Exact set equality: a user with types {utTechnician} has the Occurrences header hidden,
    // while {utTechnician, utOperator} shows it. The insert link then also shows, unless the user
    // is the built-in administrator.
    const bool onlyTechnician = user.Types == TUserTypes{utTechnician};
    const bool builtIn = UserSession().IsBuiltInAdministrator();
    for (const TMenuRow& row : kMenuRows) {
        TControl* control = FindControl(row.Name);
        if (auto* label = dynamic_cast<TLabel*>(control)) label->Caption = MenuTexts.Text(row.Name, UserSession().Language());
        if (auto* link = dynamic_cast<TLink*>(control)) link->Caption = MenuTexts.Text(row.Name, UserSession().Language());
        bool visible = true;
        switch (row.Rule) {
            case TMenuRule::Everyone: continue;
            case TMenuRule::NotOnlyTechnician: visible = !onlyTechnician; break;
            case TMenuRule::OperatorNotBuiltIn: visible = operatorType && !builtIn; break;
            case TMenuRule::Administrator: visible = administrator; break;
        }
        SetControlRowVisible(grdMenu, control, visible, false, false);
    }
}

// The page lays out three single-column rows for icon, message and restart link, and the restart
// row is hidden when showRestart is false.
TF_Exception::TF_Exception(TUserSession& session, std::string message, bool showRestart)
    : TF_Base(session, ExceptionTexts),
      grdMain(AddTo<TGrid>(regMain, "grdMain")),
      imgError(Add<TImage>("imgError")),
      lblMessage(Add<TLabel>("lblMessage")),
      lnkRestart(Add<TLink>("lnkRestart")),
      Message_(std::move(message)) {
    grdMain.CssClass = "tv-error";
    grdMain.CellSpacing = 8;
    grdMain.FontFamily = "Arial, \"Liberation Sans\", sans-serif";
    imgError.Url = "/static/error.jpg";
    imgError.Width = 48;
    imgError.Height = 48;
    // The message is the system's own text (start-up problems carry their line breaks as HTML).
    lblMessage.RawHtml = true;
    lnkRestart.OnClick = [this] { lnkRestartClick(); };
    AddGridRow(grdMain, {}, &imgError, TAlign::Center);
    AddGridRow(grdMain, {}, &lblMessage, TAlign::Left);
    AddGridRow(grdMain, {}, &lnkRestart, TAlign::Center);
    SetControlRowVisible(grdMain, &lnkRestart, showRestart, false, false);
}

// Static, so start-up code can fetch the header text by language number without building a page.
std::string TF_Exception::ProblemsHeader(int language) { return ExceptionTexts.Text("IDS_1001", language); }

// An empty message falls back to the generic IDS_1000 text.
void TF_Exception::ApplyTexts() {
    lblMessage.Caption = Message_.empty() ? Text("IDS_1000") : Message_;
    lnkRestart.Caption = Text("lnkRestart");
}

void TF_Exception::lnkRestartClick() {
    // Relative: the browser stays on the server it reached, whatever a request's Host header claimed.
    UserSession().RedirectTo("/");
}

// Ownership of the page moves to the session. The returned reference stays usable only while the
// session still holds that page.
TF_Exception& ShowErrorPage(TUserSession& session, const std::string& message, bool showRestart) {
    auto page = std::make_unique<TF_Exception>(session, message, showRestart);
    TF_Exception& shown = *page;
    session.SetActivePage(std::move(page));
    return shown;
}

// Appends one row and keeps at least one column, always filling column 0. For example, an empty
// grid becomes 1x1, and a 3x2 grid becomes 4x2 with only the new row's first cell set.
void AddGridRow(TGrid& grid, const std::string& text, TControl* control, TAlign alignment, TFontStyle fontStyle,
                const std::string& backgroundColor) {
    const size_t row = grid.RowCount();
    grid.SetSize(row + 1, std::max<size_t>(grid.ColumnCount(), 1));
    TGrid::TCell& cell = grid.Cell(row, 0);
    cell.Text = text;
    cell.Control = control;
    cell.Alignment = alignment;
    cell.Font = fontStyle;
    cell.BackgroundColor = backgroundColor;
    cell.Wrap = true;
}

// A control not found in the grid leaves it unchanged. The optional neighbours are the cell above
// and the cell to the left, each skipped at the grid's edge.
void SetControlRowVisible(TGrid& grid, const TControl* control, bool visible, bool withCellAbove, bool withCellLeft) {
    size_t row = 0;
    size_t column = 0;
    if (!grid.FindControl(control, row, column)) return;
    grid.Cell(row, column).Visible = visible;
    if (withCellAbove && row > 0) grid.Cell(row - 1, column).Visible = visible;
    if (withCellLeft && column > 0) grid.Cell(row, column - 1).Visible = visible;
}

// The caption is taken to be the cell directly above the control, so a control in row 0 has none
// and nothing changes. Invalid turns it red, and valid turns it black.
void MarkCaption(TGrid& grid, const TControl* control, bool valid) {
    size_t row = 0;
    size_t column = 0;
    if (!grid.FindControl(control, row, column) || row == 0) return;
    grid.Cell(row - 1, column).FontColor = valid ? "#000000" : "#FF0000";
}

// Every cell goes back to black, not only caption cells.
void ResetCaptionColors(TGrid& grid) {
    for (size_t r = 0; r < grid.RowCount(); ++r) {
        for (size_t c = 0; c < grid.ColumnCount(); ++c) grid.Cell(r, c).FontColor = "#000000";
    }
}
