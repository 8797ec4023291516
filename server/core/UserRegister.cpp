#include "core/UserRegister.h"

#include <charconv>
#include <string>
#include <utility>

#include "common/Utf8.h"
#include "common/Utils.h"

namespace {

constexpr TTextEntry kTexts[] = {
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
    {"IDS_2009", "Não foi possível baixar os usuários do Quorvex: %s",
     "The Quorvex users could not be downloaded: %s"},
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
};
const TTextTable Texts("TF_UserRegister", kTexts);

// The code that asks the database for the next free one.
// Keys below this one belong to the built-in administrator, which the register never changes.
constexpr int32_t kFirstEditableKey = 2;

constexpr std::string_view kRed = "#FF0000";

// What the register's fields, and the columns behind them, hold at most.
constexpr size_t kNameLength = 50;
constexpr size_t kDescriptionLength = 200;

// The port the surveillance server's interface listens on unless configured otherwise.
constexpr int kDefaultSyncronizePort = 8601;

size_t CharacterCount(std::string_view text) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        NextCodePoint(text, pos);
    return count;
}

// The text cut after that many characters (not bytes, so no character is split).
std::string FirstCharacters(std::string_view text, size_t count) {
    size_t pos = 0;
    for (size_t taken = 0; taken < count && pos < text.size(); ++taken)
        NextCodePoint(text, pos);
    return std::string(text.substr(0, pos));
}

// A typed code: the number when it is a positive one, else 0 (which validation refuses).
int32_t ParseCode(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return 0;
    return value;
}

int32_t ParseKey(const TStringArray& row) {
    if (row.size() <= static_cast<size_t>(TF_UserRegister::colKey))
        return 0;
    const std::string& text = row[TF_UserRegister::colKey];
    int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

TF_UserRegister::TF_UserRegister(TUserSession& session)
    : TF_BaseMenu(session, Texts),
      grdLinks(AddTo<TGrid>(regContent, "grdLinks")),
      lnkAddUser(Add<TLink>("lnkAddUser")),
      lnkSyncronize(Add<TLink>("lnkSyncronize")),
      regControls(AddTo<TRegion>(regContent, "regControls")),
      grdControls(AddTo<TGrid>(regControls, "grdControls")),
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
      regButtons(Add<TRegion>("regButtons")),
      btnOK(AddTo<TButton>(regButtons, "btnOK")),
      btnCancel(AddTo<TButton>(regButtons, "btnCancel")),
      regSyncronize(AddTo<TRegion>(regContent, "regSyncronize")),
      grdSyncronize(AddTo<TGrid>(regSyncronize, "grdSyncronize")),
      edtSyncronizeAddress(Add<TEdit>("edtSyncronizeAddress")),
      speSyncronizePort(Add<TSpinEdit>("speSyncronizePort")),
      edtSyncronizePassword(Add<TEdit>("edtSyncronizePassword")),
      regSyncronizeButtons(Add<TRegion>("regSyncronizeButtons")),
      btnSyncronizeOK(AddTo<TButton>(regSyncronizeButtons, "btnSyncronizeOK")),
      btnSyncronizeCancel(AddTo<TButton>(regSyncronizeButtons, "btnSyncronizeCancel")),
      grdItem(AddTo<TDataGrid>(regContent, "grdItem")) {
    // The two links side by side, a gap between them.
    grdLinks.SetSize(1, 3);
    grdLinks.Cell(0, 0).Control = &lnkAddUser;
    grdLinks.Cell(0, 1).Width = 24;
    grdLinks.Cell(0, 2).Control = &lnkSyncronize;

    regControls.CssClass = "tv-text";
    regControls.Visible = false;

    edtCode.NumbersOnly = true;
    edtCode.MaxLength = 6;
    edtCode.Width = 80;
    edtCode.Enabled = false;
    chkCode.Checked = true;
    chkCode.OnClick = [this] { chkCodeClick(); };
    edtName.MaxLength = 50;
    edtName.Width = 300;
    edtDescription.MaxLength = 200;
    edtDescription.Width = 500;
    edtUsername.MaxLength = 50;
    edtUsername.Width = 300;
    chkEnabled.Checked = true;

    AddCaptionRow(grdControls, "lblMainData", true);
    AddCaptionRow(grdControls, "lblCode", false);
    AddGridRow(grdControls, {}, &regCode);
    AddCaptionRow(grdControls, "lblName", false);
    AddGridRow(grdControls, {}, &edtName);
    AddCaptionRow(grdControls, "lblDescription", false);
    AddGridRow(grdControls, {}, &edtDescription);
    AddCaptionRow(grdControls, "lblUsername", false);
    AddGridRow(grdControls, {}, &edtUsername);
    AddGridRow(grdControls, {}, &chkEnabled);
    AddCaptionRow(grdControls, "lblUserType", true);
    AddGridRow(grdControls, {}, &chkAdministrator);
    AddGridRow(grdControls, {}, &chkOperator);
    AddGridRow(grdControls, {}, &chkTechnician);
    AddGridRow(grdControls, {}, &regButtons);

    regSyncronize.CssClass = "tv-text";
    regSyncronize.Visible = false;
    edtSyncronizeAddress.MaxLength = 100;
    edtSyncronizeAddress.Width = 300;
    // Only shown when the panel is, which is when the address is to be typed.
    edtSyncronizeAddress.AutoFocus = true;
    speSyncronizePort.MinValue = 1;
    speSyncronizePort.MaxValue = 65535;
    speSyncronizePort.Value = kDefaultSyncronizePort;
    speSyncronizePort.Width = 80;
    edtSyncronizePassword.Password = true;
    edtSyncronizePassword.MaxLength = 100;
    edtSyncronizePassword.Width = 300;
    AddCaptionRow(grdSyncronize, "lblSyncronizeAddress", false);
    AddGridRow(grdSyncronize, {}, &edtSyncronizeAddress);
    AddCaptionRow(grdSyncronize, "lblSyncronizePort", false);
    AddGridRow(grdSyncronize, {}, &speSyncronizePort);
    AddCaptionRow(grdSyncronize, "lblSyncronizePassword", false);
    AddGridRow(grdSyncronize, {}, &edtSyncronizePassword);
    AddGridRow(grdSyncronize, {}, &regSyncronizeButtons);

    grdItem.Columns.resize(colKey + 1);
    const std::pair<int, int> textColumns[] = {{colCode, 60}, {colName, 158}, {colDescription, 305}};
    for (const auto& [column, width] : textColumns) {
        grdItem.Columns[column].Width = width;
        grdItem.Columns[column].Sortable = true;
    }
    const std::pair<int, const char*> imageColumns[] = {{colEdit, "/static/edit.png"},
                                                        {colDelete, "/static/delete.png"}};
    for (const auto& [column, image] : imageColumns) {
        grdItem.Columns[column].Kind = TDataGrid::TColumnKind::Image;
        grdItem.Columns[column].Width = 20;
        grdItem.Columns[column].Alignment = TAlign::Center;
        grdItem.Columns[column].ImageUrl = image;
    }
    grdItem.Columns[colKey].Visible = false;
    grdItem.OnCellClick = [this](int row, int column) { grdItemCellClick(row, column); };

    lnkAddUser.OnClick = [this] { lnkAddUserClick(); };
    btnOK.OnClick = [this] { btnOKClick(); };
    btnCancel.OnClick = [this] { btnCancelClick(); };
    lnkSyncronize.OnClick = [this] { lnkSyncronizeClick(); };
    btnSyncronizeOK.OnClick = [this] { btnSyncronizeOKClick(); };
    btnSyncronizeCancel.OnClick = [this] { btnSyncronizeCancelClick(); };
    DefaultButton = "btnOK";

    // The menu hides the link from everyone else, but the page does not count on it.
    if (Allowed())
        LoadList();
}

bool TF_UserRegister::Allowed() const {
    return UserSession().User.Types.contains(utAdministrator);
}

void TF_UserRegister::AddCaptionRow(TGrid& grid, std::string_view textId, bool heading) {
    Captions_.emplace_back(&grid, grid.RowCount(), textId);
    if (heading) {
        AddGridRow(grid, {}, nullptr, TAlign::Left, {.Bold = true}, "#EBEBEB");
    } else {
        AddGridRow(grid, {}, nullptr);
    }
}

void TF_UserRegister::OnRender() {
    TF_BaseMenu::OnRender();
    // Rights are read from the session at every rendering: a user who lost them sees nothing of the register.
    const bool allowed = Allowed();
    lnkAddUser.Visible = allowed;
    lnkSyncronize.Visible = allowed;
    if (!allowed) {
        regControls.Visible = false;
        regSyncronize.Visible = false;
    }
    DefaultButton = regSyncronize.Visible ? "btnSyncronizeOK" : "btnOK";
    grdItem.Visible = allowed && !Users_.empty();
    // An edited user keeps a code of its own: it is typed, never generated.
    if (EditMode_) {
        chkCode.Checked = false;
        chkCode.Enabled = false;
        edtCode.Enabled = true;
    }
}

void TF_UserRegister::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    lnkAddUser.Caption = Text("lnkAddUser");
    lnkSyncronize.Caption = Text("lnkSyncronize");
    for (const auto& [grid, row, id] : Captions_)
        grid->Cell(row, 0).Text = Text(id);
    for (TCheckBox* box : {&chkCode, &chkEnabled, &chkAdministrator, &chkOperator, &chkTechnician}) {
        box->Caption = Text(box->Name());
    }
    btnOK.Caption = Text("btnOK");
    btnCancel.Caption = Text("btnCancel");
    btnSyncronizeOK.Caption = Text("btnSyncronizeOK");
    btnSyncronizeCancel.Caption = Text("btnSyncronizeCancel");
    grdItem.Columns[colCode].Caption = Text("colCode");
    grdItem.Columns[colName].Caption = Text("colName");
    grdItem.Columns[colDescription].Caption = Text("colDescription");
    grdItem.Columns[colDelete].Confirmation = Text("colDeleteConfirmation");
    for (TStringArray& row : grdItem.Rows) {
        if (ParseKey(row) < kFirstEditableKey)
            row[colDescription] = Text("IDS_2000");
    }
}

void TF_UserRegister::LoadList() {
    Users_ = UserSession().DatabaseManager().Users->Select(0, true);
    grdItem.Rows.clear();
    grdItem.Rows.reserve(Users_.size());
    for (const TUserData& user : Users_) {
        grdItem.Rows.push_back({std::to_string(user.CODE),
                                user.NAME,
                                user.CODE_PK < kFirstEditableKey ? Text("IDS_2000") : user.DESCRIPTION,
                                {},
                                {},
                                std::to_string(user.CODE_PK)});
    }
    // A reloaded list keeps the order the user chose.
    if (grdItem.SortColumn >= 0)
        grdItem.SortBy(grdItem.SortColumn, grdItem.SortDescending);
}

void TF_UserRegister::ResetCaptions() {
    ResetCaptionColors(grdControls);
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

void TF_UserRegister::lnkAddUserClick() {
    if (!Allowed())
        return;
    LeaveEditMode();
    regSyncronize.Visible = false;
    regControls.Visible = true;
    edtCode.Text.clear();
    edtName.Text.clear();
    edtDescription.Text.clear();
    edtUsername.Text.clear();
    chkAdministrator.Checked = false;
    chkOperator.Checked = false;
    chkTechnician.Checked = false;
    chkEnabled.Enabled = true;
    chkCode.Enabled = true;
    edtCode.Enabled = !chkCode.Checked;
    ResetCaptions();
}

void TF_UserRegister::chkCodeClick() {
    if (!Allowed())
        return;
    edtCode.Enabled = !chkCode.Checked;
    if (!edtCode.Enabled)
        edtCode.Text.clear();
}

void TF_UserRegister::grdItemCellClick(int row, int column) {
    if (!Allowed())
        return;
    ResetCaptions();
    // The row's own key: the grid may have been sorted since the list was loaded.
    const int index = IndexOfUser(ParseKey(grdItem.Rows.at(row)), Users_);
    if (index < 0)
        return;
    const TUserData& user = Users_[index];
    if (user.CODE_PK < kFirstEditableKey) {
        ShowAlert(Text("IDS_2008"));
        return;
    }
    if (column == colEdit) {
        Edited_ = user;
        edtCode.Text = std::to_string(user.CODE);
        edtName.Text = user.NAME;
        chkEnabled.Checked = user.ENABLED;
        chkEnabled.Enabled = true;
        edtUsername.Text = user.USERNAME;
        chkAdministrator.Checked = user.Types.contains(utAdministrator);
        chkOperator.Checked = user.Types.contains(utOperator);
        chkTechnician.Checked = user.Types.contains(utTechnician);
        edtDescription.Text = user.DESCRIPTION;
        EditMode_ = true;
        regControls.Visible = true;
    } else if (column == colDelete) {
        if (UserSession().DatabaseManager().Users->Delete(user.CODE_PK) == 0) {
            LoadList();
        } else {
            ShowAlert(Text("IDS_2001"));
        }
        regControls.Visible = false;
    }
}

void TF_UserRegister::btnOKClick() {
    if (!Allowed())
        return;
    ResetCaptions();
    TUserData user;
    if (EditMode_)
        user.CODE_PK = Edited_.CODE_PK;
    const std::string codeText = TrimText(edtCode.Text);
    user.CODE = codeText.empty() || chkCode.Checked ? kNoValue : ParseCode(codeText);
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
    if (user.CODE == kNoValue && !chkCode.Checked) {
        MarkCaption(grdControls, &regCode, false);
        missing = true;
    }
    std::string problems;
    if (missing)
        problems += Text("IDS_2003") + "\n";
    if (!chkCode.Checked && user.CODE <= 0 && !codeText.empty())
        problems += Text("IDS_2004") + "\n";
    if (!problems.empty()) {
        ShowAlert(Text("IDS_2002") + "\n" + problems);
        return;
    }

    TUser& users = *UserSession().DatabaseManager().Users;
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
            LoadList();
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

void TF_UserRegister::btnCancelClick() {
    if (!Allowed())
        return;
    regControls.Visible = false;
}

void TF_UserRegister::lnkSyncronizeClick() {
    if (!Allowed())
        return;
    LeaveEditMode();
    regControls.Visible = false;
    regSyncronize.Visible = true;
    edtSyncronizeAddress.Text.clear();
    edtSyncronizePassword.Text.clear();
}

void TF_UserRegister::btnSyncronizeOKClick() {
    if (!Allowed())
        return;
    TUserList fetched;
    std::string error;
    if (!UserSession().QuorvexAPI.GetUsers(edtSyncronizeAddress.Text, speSyncronizePort.Value,
                                           edtSyncronizePassword.Text, fetched, error)) {
        ShowAlert(FormatText(Text("IDS_2009"), {error}));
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
        users.Insert(user);
    }
    regSyncronize.Visible = false;
    LoadList();
}

void TF_UserRegister::btnSyncronizeCancelClick() {
    if (!Allowed())
        return;
    regSyncronize.Visible = false;
}

void RegisterUserRegisterPage() {
    TMenuActions::Set("lnkUsers", [] {
        const TUserSession* session = CurrentSession();
        if (session && session->User.Types.contains(utAdministrator))
            ShowPage<TF_UserRegister>();
    });
}
