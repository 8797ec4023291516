/*
 * Builds the users register page: a sortable list of users read from T_USERS, a panel to add or
 * edit one user, and a second panel that downloads users from the surveillance server and inserts
 * them. The Add, Edit, Delete and OK handlers of the base register are overridden here; EditMode_
 * and EditedKey_ carry the edited user from EditClick to OkClick. LeaveEditMode must run before
 * any panel opens, so that the code and enabled boxes do not keep the state that editing forced on
 * them. Users whose key is below kFirstEditableKey are never edited or deleted.
 */
#include "core/UserRegister.h"

#include <array>
#include <string>
#include <utility>

#include "common/Utf8.h"
#include "common/Utils.h"
#include "core/ServerController.h"
#include "core/UserDownload.h"
#include "data/SqlGridSource.h"

namespace {

constexpr auto kOwnTexts = std::to_array<TTextEntry>({
    {"IDS_2000", "Administrador do sistema", "System administrator"},
    {"IDS_2001",
     "Este usuário está sendo usado, portando não poderá ser removido. "
     "Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.",
     "This user is in use, and cannot be removed. However it can be disabled, avoiding its future use."},
    {"IDS_2002", "Os seguintes erros foram encontrados", "The folowing errors were found"},
    {"IDS_2003", "* Preencha os campos sinalizados", "* Fill in the highlighted fields"},
    {"IDS_2004", "* O código deve ser superior a 1", "* The code must be greater than 1"},
    {"IDS_2005", "Já existe um usuário com o nome de usuário especificado",
     "There is already a user with the specified username"},
    {"IDS_2006", "Já existe um usuário com o código especificado",
     "There is already a user with the specified code"},
    {"IDS_2007", "Já existe um usuário com o nome especificado",
     "There is already a user with the specified name"},
    {"IDS_2008", "Não é possível alterar as configurações do usuário Administrador",
     "It's not possible to alter the configurations of the user Administrator"},
    {"lblModuleName", "Cadastro de Usuários", "User Registration"},
    {"lnkAddUser", "Adicionar usuário", "Add user"},
    {"lnkSyncronize", "Baixar usuários do Quorvex", "Download Quorvex users"},
    {"colCode", "Código", "Code"},
    {"colName", "Nome", "Name"},
    {"colDescription", "Descrição", "Description"},
    {"colDeleteConfirmation", "Confirma a exclusão do usuário selecionado?",
     "Confirm exclusion of the selected user?"},
    {"lblMainData", "Dados principais", "Main data"},
    {"lblCode", "Código", "Code"},
    {"chkCode", "Gerar automaticamente", "Automatically generate"},
    {"lblName", "Nome", "Name"},
    {"lblDescription", "Descrição", "Description"},
    {"lblUsername", "Nome de usuário", "Username"},
    {"chkEnabled", "Habilitado", "Enabled"},
    {"lblUserType", "Tipo de usuário", "User"},
    {"chkAdministrator", "Administrador", "Administrator"},
    {"chkOperator", "Operador", "Operator"},
    {"chkTechnician", "Técnico", "Technician"},
    {"btnOK", "OK", "OK"},
    {"btnCancel", "Cancelar", "Cancel"},
    {"lblSyncronizeAddress", "Endereço do servidor", "Server address"},
    {"lblSyncronizePort", "Porta", "Port"},
    {"lblSyncronizePassword", "Senha do usuário Admin", "Admin password"},
    {"btnSyncronizeOK", "OK", "OK"},
    {"btnSyncronizeCancel", "Cancelar", "Cancel"},
});
// The download failure ids are joined in so that Text can resolve the id DownloadFailureTextId
// returns in btnSyncronizeOKClick.
constexpr auto kTexts = JoinTexts(kOwnTexts, kDownloadFailureTexts);
const TTextTable Texts("TF_UserRegister", kTexts);

// Keys below this one belong to the built-in administrator, which the register never changes.
constexpr int32_t kFirstEditableKey = 2;

// Colours the three type boxes when none is ticked, since they have no caption row of their own
// that MarkCaption could highlight.
constexpr std::string_view kRed = "#FF0000";

// What the register's fields, and the columns behind them, hold at most.
constexpr size_t kNameLength = 50;
// Also the limit btnSyncronizeOKClick cuts downloaded descriptions to, so a fetched user fits the
// column as a typed one does.
constexpr size_t kDescriptionLength = 200;

// The port the surveillance server's interface listens on unless configured otherwise.
constexpr int kDefaultSyncronizePort = 8601;

// The list: code, name and description of every user, disabled ones included, by name as people read it.
TSqlGridQuery UserListQuery() {
    TSqlGridQuery query;
    query.From = "T_USERS";
    query.Key = "CODE_PK";
    query.Columns = {{"CODE", TGridColumnKind::Number},
                     {"NAME", TGridColumnKind::Text},
                     {"DESCRIPTION", TGridColumnKind::Text}};
    query.DefaultOrder = "TV_FOLD(NAME)";
    return query;
}

}  // namespace

// The code edit and its tick box live in regCode so that both share one panel row. The download
// fields sit in grdSyncronize, and its buttons in regSyncronizeButtons.
TF_UserRegister::TF_UserRegister(TUserSession& session)
    : TF_Register(session, Texts, "lnkAddUser", "grdItem"),
      lnkSyncronize(Add<TLink>("lnkSyncronize")),
      regCode(Add<TRegion>("regCode")),
      edtCode(AddTo<TEdit>(regCode, "edtCode")),
      chkCode(AddTo<TCheckBox>(regCode, "chkCode")),
      edtName(Add<TEdit>("edtName")),
      edtDescription(Add<TEdit>("edtDescription")),
      edtUsername(Add<TEdit>("edtUsername")),
      chkEnabled(Add<TCheckBox>("chkEnabled")),
      chkAdministrator(Add<TCheckBox>("chkAdministrator")),
      chkOperator(Add<TCheckBox>("chkOperator")),
      chkTechnician(Add<TCheckBox>("chkTechnician")),
      regSyncronize(Add<TRegion>("regSyncronize")),
      grdSyncronize(AddTo<TGrid>(regSyncronize, "grdSyncronize")),
      edtSyncronizeAddress(Add<TEdit>("edtSyncronizeAddress")),
      speSyncronizePort(Add<TSpinEdit>("speSyncronizePort")),
      edtSyncronizePassword(Add<TEdit>("edtSyncronizePassword")),
      regSyncronizeButtons(Add<TRegion>("regSyncronizeButtons")),
      btnSyncronizeOK(AddTo<TButton>(regSyncronizeButtons, "btnSyncronizeOK")),
      btnSyncronizeCancel(AddTo<TButton>(regSyncronizeButtons, "btnSyncronizeCancel")) {
    AddLink(lnkSyncronize);

    // A new user starts with a generated code: the box is ticked and the edit disabled until the
    // tick is taken off.
    edtCode.NumbersOnly = true;
    edtCode.MaxLength = 6;
    edtCode.Width = 80;
    edtCode.Enabled = false;
    chkCode.Checked = true;
    chkCode.OnClick = [this] { chkCodeClick(); };
    edtName.MaxLength = kNameLength;
    edtName.Width = 300;
    edtDescription.MaxLength = kDescriptionLength;
    edtDescription.Width = 500;
    edtUsername.MaxLength = 50;
    edtUsername.Width = 300;
    chkEnabled.Checked = true;

    // The rows are added in the order the panel shows them, and the base's buttons go last.
    AddCaptionRow(grdControls, "lblMainData", true);
    AddCaptionRow(grdControls, "lblCode");
    AddGridRow(grdControls, {}, &regCode);
    AddCaptionRow(grdControls, "lblName");
    AddGridRow(grdControls, {}, &edtName);
    AddCaptionRow(grdControls, "lblDescription");
    AddGridRow(grdControls, {}, &edtDescription);
    AddCaptionRow(grdControls, "lblUsername");
    AddGridRow(grdControls, {}, &edtUsername);
    AddGridRow(grdControls, {}, &chkEnabled);
    AddCaptionRow(grdControls, "lblUserType", true);
    AddGridRow(grdControls, {}, &chkAdministrator);
    AddGridRow(grdControls, {}, &chkOperator);
    AddGridRow(grdControls, {}, &chkTechnician);
    AddGridRow(grdControls, {}, &regButtons);

    AddPanel(regSyncronize, btnSyncronizeOK);
    edtSyncronizeAddress.MaxLength = 100;
    edtSyncronizeAddress.Width = 300;
    // Only shown when the panel is, which is when the address is to be typed.
    edtSyncronizeAddress.AutoFocus = true;
    // The spin keeps the port within the valid TCP range; its value stays between openings of the
    // panel, while the address and password are cleared.
    speSyncronizePort.MinValue = 1;
    speSyncronizePort.MaxValue = 65535;
    speSyncronizePort.Value = kDefaultSyncronizePort;
    speSyncronizePort.Width = 80;
    edtSyncronizePassword.Password = true;
    edtSyncronizePassword.MaxLength = 100;
    edtSyncronizePassword.Width = 300;
    AddCaptionRow(grdSyncronize, "lblSyncronizeAddress");
    AddGridRow(grdSyncronize, {}, &edtSyncronizeAddress);
    AddCaptionRow(grdSyncronize, "lblSyncronizePort");
    AddGridRow(grdSyncronize, {}, &speSyncronizePort);
    AddCaptionRow(grdSyncronize, "lblSyncronizePassword");
    AddGridRow(grdSyncronize, {}, &edtSyncronizePassword);
    AddGridRow(grdSyncronize, {}, &regSyncronizeButtons);

    // Only the three text columns are sized here, indices 0 to 2, so the size is colDescription +
    // 1 = 3.
    grdItems.Columns.resize(colDescription + 1);
    const std::pair<int, int> textColumns[] = {{colCode, 60}, {colName, 158}, {colDescription, 305}};
    for (const auto& [column, width] : textColumns) {
        grdItems.Columns[column].Width = width;
        grdItems.Columns[column].Sortable = true;
    }
    grdItems.Columns[colCode].Kind = TGridColumnKind::Number;
    auto list = std::make_unique<TSqlGridSource>(session.Controller().DatabaseConnection, UserListQuery());
    // The built-in administrator is described in the session's language, whatever the row says.
    list->OnRow = [this](TGridRow& row) {
        // Rows of the built-in administrator, keys 0 and 1, get the translated IDS_2000 in place
        // of the stored description.
        if (row.Key < kFirstEditableKey)
            row.Cells[colDescription] = Text("IDS_2000");
    };
    // The register takes ownership of the source; the `list` pointer is empty after the move.
    SetList(std::move(list));

    lnkSyncronize.OnClick = [this] { lnkSyncronizeClick(); };
    btnSyncronizeOK.OnClick = [this] { btnSyncronizeOKClick(); };
    btnSyncronizeCancel.OnClick = [this] { regSyncronize.Visible = false; };
}

void TF_UserRegister::OnRender() {
    // The base renders first and the code box is set afterwards, so every render in edit mode
    // forces the box unticked and locked and the edit open, whatever the last click left.
    TF_Register::OnRender();
    // An edited user keeps a code of its own: it is typed, never generated.
    if (EditMode_) {
        chkCode.Checked = false;
        chkCode.Enabled = false;
        edtCode.Enabled = true;
    }
}

void TF_UserRegister::ApplyTexts() {
    TF_Register::ApplyTexts();
    lnkSyncronize.Caption = Text("lnkSyncronize");
    // Each box's caption is looked up by the box's own name, so each of these names needs an entry
    // in kOwnTexts.
    for (TCheckBox* box : {&chkCode, &chkEnabled, &chkAdministrator, &chkOperator, &chkTechnician}) {
        box->Caption = Text(box->Name());
    }
    btnSyncronizeOK.Caption = Text("btnSyncronizeOK");
    btnSyncronizeCancel.Caption = Text("btnSyncronizeCancel");
    grdItems.Columns[colCode].Caption = Text("colCode");
    grdItems.Columns[colName].Caption = Text("colName");
    grdItems.Columns[colDescription].Caption = Text("colDescription");
}

void TF_UserRegister::ResetCaptions() {
    TF_Register::ResetCaptions();
    ResetCaptionColors(grdSyncronize);
    // Clears the red that OkClick puts on the type boxes; the base resets only the caption rows.
    for (TCheckBox* box : {&chkAdministrator, &chkOperator, &chkTechnician})
        box->FontColor.clear();
}

void TF_UserRegister::LeaveEditMode() {
    // The ticks stay as the last addition left them, but not as an edited user left them.
    if (EditMode_) {
        chkCode.Checked = true;
        chkEnabled.Checked = true;
    }
    EditMode_ = false;
}

void TF_UserRegister::AddClick() {
    LeaveEditMode();
    ShowPanel(&regControls);
    edtCode.Text.clear();
    edtName.Text.clear();
    edtDescription.Text.clear();
    edtUsername.Text.clear();
    chkAdministrator.Checked = false;
    chkOperator.Checked = false;
    chkTechnician.Checked = false;
    chkEnabled.Enabled = true;
    chkCode.Enabled = true;
    // With the box ticked the edit stays disabled and the database chooses the code; with it
    // unticked the code is typed.
    edtCode.Enabled = !chkCode.Checked;
    ResetCaptions();
}

void TF_UserRegister::chkCodeClick() {
    edtCode.Enabled = !chkCode.Checked;
    // Ticking clears a typed code, so OkClick reads an empty text and asks the database for the
    // code.
    if (!edtCode.Enabled)
        edtCode.Text.clear();
}

void TF_UserRegister::EditClick(int64_t key) {
    if (key < kFirstEditableKey) {
        ShowAlert(Text("IDS_2008"));
        return;
    }
    // All users are read and searched by key; if the user is no longer there, the click does
    // nothing.
    const TUserList users = UserSession().DatabaseManager().Users->Select(0, true);
    const int index = IndexOfUser(static_cast<int32_t>(key), users);
    if (index < 0)
        return;
    const TUserData& user = users[index];
    // Kept for OkClick, which sends it as the key of the update.
    EditedKey_ = user.CODE_PK;
    edtCode.Text = std::to_string(user.CODE);
    edtName.Text = user.NAME;
    chkEnabled.Checked = user.ENABLED;
    chkEnabled.Enabled = true;
    edtUsername.Text = user.USERNAME;
    chkAdministrator.Checked = user.Types.contains(utAdministrator);
    chkOperator.Checked = user.Types.contains(utOperator);
    chkTechnician.Checked = user.Types.contains(utTechnician);
    edtDescription.Text = user.DESCRIPTION;
    // From here OnRender locks the code box in its typed state for as long as the panel edits this
    // user.
    EditMode_ = true;
    ShowPanel(&regControls);
}

void TF_UserRegister::DeleteClick(int64_t key) {
    if (key < kFirstEditableKey) {
        ShowAlert(Text("IDS_2008"));
        return;
    }
    // A non-zero result from Delete is shown as the user being in use and not removable. The panel
    // is hidden whether or not the delete succeeded.
    if (UserSession().DatabaseManager().Users->Delete(static_cast<int32_t>(key)) != 0)
        ShowAlert(Text("IDS_2001"));
    regControls.Visible = false;
}

void TF_UserRegister::OkClick() {
    // Collects the panel into a TUserData, marks every empty required field, shows all problems in
    // one alert, and then updates or inserts according to EditMode_.
    ResetCaptions();
    TUserData user;
    // Only an edit carries a key; an insert leaves CODE_PK at its default.
    if (EditMode_)
        user.CODE_PK = EditedKey_;
    const std::string codeText = TrimText(edtCode.Text);
    user.CODE = TypedCode(codeText, chkCode);
    user.NAME = TrimText(edtName.Text);
    user.DESCRIPTION = TrimText(edtDescription.Text);
    user.USERNAME = TrimText(edtUsername.Text);
    user.ENABLED = chkEnabled.Checked;
    if (chkAdministrator.Checked)
        user.Types.insert(utAdministrator);
    if (chkOperator.Checked)
        user.Types.insert(utOperator);
    if (chkTechnician.Checked)
        user.Types.insert(utTechnician);

    bool missing = false;
    if (user.NAME.empty()) {
        MarkCaption(grdControls, &edtName, false);
        missing = true;
    }
    if (user.USERNAME.empty()) {
        MarkCaption(grdControls, &edtUsername, false);
        missing = true;
    }
    if (user.Types.empty()) {
        for (TCheckBox* box : {&chkAdministrator, &chkOperator, &chkTechnician})
            box->FontColor = kRed;
        missing = true;
    }
    // With the box unticked but no code typed, TypedCode gives kNoValue and the code row is marked
    // like an empty field.
    if (user.CODE == kNoValue && !chkCode.Checked) {
        MarkCaption(grdControls, &regCode, false);
        missing = true;
    }
    std::string problems;
    if (missing)
        problems += Text("IDS_2003") + "\n";
    // A typed code of 0 or less gets its own line. With the box ticked the code is never checked,
    // since the database chooses it.
    if (!chkCode.Checked && user.CODE <= 0 && !codeText.empty())
        problems += Text("IDS_2004") + "\n";
    // With both a missing field and a bad code the alert reads IDS_2002, then IDS_2003, then
    // IDS_2004, one per line.
    if (!problems.empty()) {
        ShowAlert(Text("IDS_2002") + "\n" + problems);
        return;
    }

    TUser& users = *UserSession().DatabaseManager().Users;
    // On usStored the panel closes. On each named clash the panel stays open with its alert, so
    // the user can correct the field.
    switch (EditMode_ ? users.Update(user) : users.Insert(user)) {
        case usStored:
            // The session acts with what the register now says of its own user.
            if (EditMode_ && user.CODE_PK == UserSession().User.CODE_PK) {
                TUserData& self = UserSession().User;
                self.CODE = user.CODE;
                self.NAME = user.NAME;
                self.DESCRIPTION = user.DESCRIPTION;
                self.USERNAME = user.USERNAME;
                self.ENABLED = user.ENABLED;
                self.Types = user.Types;
            }
            regControls.Visible = false;
            break;
        case usUserNameExists:
            ShowAlert(Text("IDS_2005"));
            break;
        case usCodeExists:
            ShowAlert(Text("IDS_2006"));
            break;
        case usNameExists:
            ShowAlert(Text("IDS_2007"));
            break;
    }
}

void TF_UserRegister::lnkSyncronizeClick() {
    // Leaves edit mode first so the user panel, when next opened, does not keep an edited user's
    // ticks.
    LeaveEditMode();
    ShowPanel(&regSyncronize);
    ResetCaptions();
    edtSyncronizeAddress.Text.clear();
    edtSyncronizePassword.Text.clear();
}

void TF_UserRegister::btnSyncronizeOKClick() {
    ResetCaptions();
    // Only the address is required; an empty password is passed on as it is.
    if (TrimText(edtSyncronizeAddress.Text).empty()) {
        MarkCaption(grdSyncronize, &edtSyncronizeAddress, false);
        ShowAlert(Text("IDS_2003"));
        return;
    }
    TUserList fetched;
    // The address is sent untrimmed, even though it was checked trimmed. This throws
    // std::logic_error if no download function was set at start-up.
    const TDownloadFailure failure =
        DownloadUsers(edtSyncronizeAddress.Text, speSyncronizePort.Value, edtSyncronizePassword.Text, fetched);
    if (failure != TDownloadFailure::None) {
        ShowAlert(Text(DownloadFailureTextId(failure)));
        return;
    }
    // Only adds: a user whose name or user name the register already holds is refused by the insert and
    // keeps what the register says of it.
    TUser& users = *UserSession().DatabaseManager().Users;
    for (TUserData& user : fetched) {
        // A name the register could not hold, or show in its own form, leaves the user out.
        if (user.NAME.empty() || CharacterCount(user.NAME) > kNameLength)
            continue;
        user.DESCRIPTION = FirstCharacters(user.DESCRIPTION, kDescriptionLength);
        // The result is ignored, so one refused insert does not stop the others.
        users.Insert(user);
    }
    // The panel closes once the loop ends, however many users were inserted.
    regSyncronize.Visible = false;
}

void RegisterUserRegisterPage() {
    // Binds the menu link lnkUsers to opening this page.
    TMenuActions::Set("lnkUsers", [] { ShowPage<TF_UserRegister>(); });
}
