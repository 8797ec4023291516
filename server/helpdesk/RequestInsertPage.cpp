/*
 * Lets an operator open a help-desk request, or continue a reproved one when a parent request is
 * given. The constructor builds one grid of caption rows and inputs. It reads the parent's opener
 * so Rights can admit him. It loads the insertion-step custom fields and the request types only
 * for a user the page will serve. btnOKClick validates the form, inserts the request, e-mails
 * technicians (and administrators when configured), and clears the form for the next request.
 */
#include "helpdesk/RequestInsertPage.h"

#include "common/DateTime.h"
#include "common/Utils.h"
#include "core/ServerController.h"
#include "helpdesk/EmailRequest.h"
#include "helpdesk/RequestListPage.h"
#include "occurrences/CustomFieldControls.h"

namespace {

constexpr TTextEntry kTexts[] = {
    {"lblModuleName", "Inserir Chamado Técnico", "Insert Request"},
    {"IDS_2000", "Tipo de chamado", "Request type"},
    {"IDS_2001", "Problema", "Problem"},
    {"IDS_2002", "Descrição dos problemas", "Problem description"},
    {"IDS_2003", "Por favor, preencha os campos sinalizados", "Please, fill in the highlighted fields"},
    {"IDS_2004", "Chamado inserido com sucesso", "Request inserted successfully"},
    {"btnOK", "OK", "OK"},
};
const TTextTable Texts("TF_RequestInsert", kTexts);

// Common width, in pixels, of the grid, the inputs and the bottom line.
constexpr int kWidth = 580;

}  // namespace

TF_RequestInsert::TF_RequestInsert(TUserSession& session, int32_t parent, const std::string& problems)
    : TF_BaseMenu(session, Texts),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      cbRequestType(Add<TComboBox>("cbRequestType")),
      edtProblem(Add<TEdit>("edtProblem")),
      memProblems(Add<TMemo>("memProblems")),
      recBottom(Add<TRectangle>("recBottom")),
      btnOK(Add<TButton>("btnOK")),
      Parent_(parent) {
    regContent.CssClass = "tv-content tv-text";
    grdMain.Width = kWidth;
    grdMain.CellSpacing = 4;
    cbRequestType.Width = kWidth;
    edtProblem.Width = kWidth;
    edtProblem.MaxLength = 100;
    memProblems.Width = kWidth;
    memProblems.Height = 139;
    memProblems.Text = problems;
    recBottom.Width = kWidth;
    recBottom.Height = 1;
    recBottom.BackgroundColor = "#22628E";

    AddCaptionRow("IDS_2000");
    AddGridRow(grdMain, {}, &cbRequestType);
    AddCaptionRow("IDS_2001");
    AddGridRow(grdMain, {}, &edtProblem);
    AddCaptionRow("IDS_2002");
    AddGridRow(grdMain, {}, &memProblems);
    // This must run before MayUse below, because Rights reads ParentOpener_. A parent that cannot
    // be read leaves it at 0, and the page falls back to operator rights.
    if (Parent_ >= 0) {
        TFullRequestData continued;
        if (session.DatabaseManager().Requests->Select(Parent_, continued))
            ParentOpener_ = continued.Request.OPERATOR;
    }
    // Nothing is read for a user the web layer will not serve.
    const bool serves = session.MayUse(Rights());
    if (serves) {
        Fields_ = session.DatabaseManager().CustomFields->Select(srRequestInsertion, false);
        AddCustomFieldControls(Fields_, *this, grdMain);
        Types_ = session.DatabaseManager().RequestTypes->Select(false);
        // Items and SecondColumn are filled in step with Types_, so a combo index is also an index
        // into Types_.
        for (const TRequestTypeData& type : Types_) {
            cbRequestType.Items.push_back(type.NAME);
            cbRequestType.SecondColumn.push_back(std::to_string(type.CODE));
        }
    }
    // A blank row, a one-pixel line, another blank row and the centred button close the grid after
    // any custom-field rows.
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &recBottom);
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &btnOK, TAlign::Center);
    btnOK.OnClick = [this] { btnOKClick(); };
}

TPageRights TF_RequestInsert::Rights() const {
    // The opener of a reproved request continues it whatever types he has now: he was shown the approval.
    const bool continuesOwn = ParentOpener_ != 0 && UserSession().User.CODE_PK == ParentOpener_;
    // Anyone logged in may continue his own parent request, and every other case needs the
    // operator type. The built-in administrator is shut out in both cases.
    TPageRights rights = continuesOwn ? TPageRights::LoggedIn() : TPageRights::UserTypes({utOperator});
    rights.NotBuiltInAdministrator = true;
    return rights;
}

void TF_RequestInsert::AddCaptionRow(std::string_view textId) {
    // RowCount is read before the row is added, so it is the new row's index, and ApplyTexts
    // writes the caption into column 0 of that row. Example: the first call records row 0.
    Captions_.emplace_back(grdMain.RowCount(), textId);
    AddGridRow(grdMain, {}, nullptr);
}

void TF_RequestInsert::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    for (const auto& [row, id] : Captions_) grdMain.Cell(row, 0).Text = Text(id);
    cbRequestType.NoSelectionText = UserSession().Text("IDS_0000");
    btnOK.Caption = Text("btnOK");
}

void TF_RequestInsert::ClearForm() {
    cbRequestType.ItemIndex = -1;
    edtProblem.Text.clear();
    memProblems.Text.clear();
    ClearCustomFieldControls(Fields_, grdMain);
    ResetCaptionColors(grdMain);
    ResetCustomFieldCaptions(Fields_, grdMain);
}

void TF_RequestInsert::btnOKClick() {
    ResetCaptionColors(grdMain);
    ResetCustomFieldCaptions(Fields_, grdMain);
    TUserSession& session = UserSession();
    TRequestData request;
    request.TITLE = TrimText(edtProblem.Text);
    request.PROBLEMS = TrimText(memProblems.Text);
    request.DATE = Now();
    request.OPERATOR = session.User.CODE_PK;
    request.PARENT = Parent_;
    const int index = cbRequestType.ItemIndex;
    // Index -1, or an index past the loaded types, gives kNoValue, which the check below reports
    // as unfilled.
    request.REQUEST_TYPE = index >= 0 && static_cast<size_t>(index) < Types_.size() ? Types_[index].CODE_PK : kNoValue;
    request.CustomFields = ReadCustomFieldControls(Fields_, grdMain);

    bool valid = true;
    // Each check marks its caption even after an earlier failure, so every empty field is
    // highlighted in one pass.
    const auto check = [&](const TControl& control, bool filled) {
        MarkCaption(grdMain, &control, filled);
        valid = valid && filled;
    };
    check(edtProblem, !request.TITLE.empty());
    check(memProblems, !request.PROBLEMS.empty());
    check(cbRequestType, request.REQUEST_TYPE != kNoValue);
    if (!ValidateRequiredCustomFields(Fields_, grdMain)) valid = false;
    if (!valid) {
        ShowAlert(Text("IDS_2003"));
        return;
    }

    TRequest& requests = *session.DatabaseManager().Requests;
    requests.Insert(request);
    TFullRequestData full;
    // The stored request is read back in full for the e-mail. If it cannot be read, no e-mail goes
    // out, but the form is still cleared and success is shown.
    if (requests.Select(request.CODE, full)) {
        TUserTypes types{utTechnician};
        // Technicians always receive the e-mail, administrators only when the configuration asks,
        // and no extra address is added.
        if (session.Controller().CurrentConfiguration().HELP_DESK_SEND_EMAIL_ADMIN) types.insert(utAdministrator);
        SendRequestEmail(session, full, types, {});
    }
    ClearForm();
    ShowAlert(Text("IDS_2004"));
}

void ShowRequestInsert(int32_t parent, const std::string& problems) {
    TUserSession* session = CurrentSession();
    if (!session || session->IsBuiltInAdministrator()) return;
    ShowPage<TF_RequestInsert>(parent, problems);
}

void RegisterRequestPages() {
    // -1 means no parent, so this opens a new request with an empty description.
    TMenuActions::Set("lnkHelpDeskInsert", [] { ShowRequestInsert(-1, {}); });
    RegisterRequestListPages();
}
