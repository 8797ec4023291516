/*
 * Builds the web register pages for cameras, IO controllers and video servers from one template,
 * TF_DeviceRegister<Kind>, where Kind supplies the table, key, grid and add-link names, a pointer
 * to its register in the database manager and, for some kinds, a fetch from the surveillance
 * server. The constructor lays out an editing panel, an optional download panel and a list grid
 * fed by SQL. The click handlers fill a panel, and OkClick or btnSyncronizeOKClick write through
 * Register(). EditClick sets Editing_ and SelectedKey_, and OkClick reads them, so an update
 * happens only after an edit opened the panel; AddClick clears Editing_ so the next OK inserts.
 * RegisterDevicePages binds the menu links and installs the download used for users.
 */
#include "devices/DevicePages.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/Log.h"
#include "common/Utf8.h"
#include "common/Utils.h"
#include "core/ServerController.h"
#include "core/UserDownload.h"
#include "data/SqlGridSource.h"

namespace {

// Texts every register shares, and those of the download panel.
constexpr std::array<TTextEntry, 8> kPanelTexts = {{
    {"lblName", "Nome", "Name"},
    {"lblDescription", "Descrição", "Description"},
    {"lblProperty", "Patrimônio", "Property"},
    {"btnOK", "OK", "OK"},
    {"btnCancel", "Cancelar", "Cancel"},
    {"colName", "Nome", "Name"},
    {"colDescription", "Descrição", "Description"},
    {"colProperty", "Patrimônio", "Property"},
}};

// Only the camera and IO controller tables join these; the video server table joins neither these
// nor the failure texts, and it has no lnkSyncronize entry.
constexpr std::array<TTextEntry, 6> kDownloadTexts = {{
    {"IWLabel1", "Endereço do servidor", "Server address"},
    {"IWLabel2", "Porta", "Port"},
    {"IWLabel3", "Senha do usuário Admin", "Admin password"},
    {"btnSyncronizeOK", "OK", "OK"},
    {"btnSyncronizeCancel", "Cancelar", "Cancel"},
    {"IDS_2003", "Por favor, informe os dados de acesso ao Servidor do Quorvex",
     "Please, inform access data of Quorvex Server"},
}};

constexpr std::array<TTextEntry, 8> kCameraOwnTexts = {{
    {"lblModuleName", "Cadastro de Câmeras", "Camera Registration"},
    {"lnkAddCamera", "Adicionar câmera", "Add camera"},
    {"lnkSyncronize", "Baixar câmeras do Quorvex", "Download Quorvex cameras"},
    {"chkEnabled", "Habilitada", "Enabled"},
    {"colDeleteConfirmation", "Confirma a exclusão da câmera selecionada?",
     "Confirm exclusion of the selected camera?"},
    {"IDS_2000",
     "Esta câmera está sendo usada, portando não poderá ser removida. Entretanto ela poderá ser "
     "desabilitada, "
     "evitando que ela seja utilizada no futuro.",
     "This camera is in use, and cannot be removed. However it can be disabled, avoiding its future use."},
    {"IDS_2001", "Por favor, preencha os campos sinalizados", "Please fill in the highlighted fields"},
    {"IDS_2002", "Já existe uma câmera com o nome especificado",
     "There is already a camera with the specified name"},
}};
// The page's own texts come first, then the shared panel texts, the download texts and the
// download-failure texts, all joined at compile time.
constexpr auto kCameraTexts = JoinTexts(kCameraOwnTexts, kPanelTexts, kDownloadTexts, kDownloadFailureTexts);
// The first argument names the table after the page class that uses it.
const TTextTable CameraTexts("TF_CameraRegister", kCameraTexts);

constexpr std::array<TTextEntry, 8> kIOControllerOwnTexts = {{
    {"lblModuleName", "Cadastro de Controladoras IO", "IO Controller Registration"},
    {"lnkAddIOController", "Adicionar controladora IO", "Add IO controller"},
    {"lnkSyncronize", "Baixar controladoras IO do Quorvex", "Download Quorvex IO controllers"},
    {"chkEnabled", "Habilitada", "Enabled"},
    {"colDeleteConfirmation", "Confirma a exclusão da controladora IO selecionada?",
     "Confirm exclusion of the selected IO controller?"},
    {"IDS_2000",
     "Esta controladora IO está sendo usada, portando não poderá ser removida. Entretanto ela poderá ser "
     "desabilitada, evitando que ela seja utilizada no futuro",
     "This IO controller is in use, and cannot be removed. However it can be disabled, avoiding its future "
     "use."},
    {"IDS_2001", "Por favor, preencha os campos sinalizados", "Please, fill in the highlighted fields"},
    {"IDS_2002", "Já existe uma controladora IO com o nome especificado",
     "There is already an IO controller with the specified name"},
}};
// Same layout as the camera table, with the IO controller's own texts in front.
constexpr auto kIOControllerTexts =
    JoinTexts(kIOControllerOwnTexts, kPanelTexts, kDownloadTexts, kDownloadFailureTexts);
const TTextTable IOControllerTexts("TF_IOControllers", kIOControllerTexts);

constexpr std::array<TTextEntry, 7> kVideoServerOwnTexts = {{
    {"lblModuleName", "Cadastro de Video Servers", "Video Servers Registration"},
    {"lnkAddVideoServer", "Adicionar video server", "Add video server"},
    {"chkEnabled", "Habilitado", "Enabled"},
    {"colDeleteConfirmation", "Confirma a exclusão do video server selecionado?",
     "Confirm exclusion of the selected video server?"},
    {"IDS_2000",
     "Este video server está sendo usado, portando não poderá ser removido. Entretanto ele poderá ser "
     "desabilitado, evitando que ele seja utilizado no futuro.",
     "This video server is in use, and cannot be removed. However it can be disabled, avoiding its future "
     "use."},
    {"IDS_2001", "Por favor, preencha os campos sinalizados", "Please, fill in the highlighted fields"},
    {"IDS_2002", "Já existe um video server com o nome especificado",
     "There is already a video server with the specified name"},
}};
// No download texts here: the video server page offers no download.
constexpr auto kVideoServerTexts = JoinTexts(kVideoServerOwnTexts, kPanelTexts);
const TTextTable VideoServerTexts("TF_VideoServers", kVideoServerTexts);

// The lengths the register keeps, in characters: the panel's boxes allow no more.
constexpr int kNameLength = 100;
constexpr int kDescriptionLength = 200;
constexpr int kPropertyLength = 200;
// The address and password limits serve only the download panel.
constexpr int kAddressLength = 100;
constexpr int kPasswordLength = 100;

// The port the surveillance server's interface listens on unless it was set up otherwise.
constexpr int kDefaultPort = 8601;

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
    // Counts code points rather than bytes, so a cut never splits a multi-byte character. For
    // example, "Câmera" with count 2 stops after "â" and returns 3 bytes. An empty text, or one
    // shorter than `count`, comes back whole.
    size_t position = 0;
    for (size_t characters = 0; position < text.size() && characters < count; ++characters)
        NextCodePoint(text, position);
    return text.substr(0, position);
}

// Maps each surveillance-server failure onto the download's own failure kinds. BadAnswer, and any
// value outside the listed cases, falls out of the switch and becomes BadAnswer.
TDownloadFailure DownloadFailureOf(TQuorvexFailure failure) {
    switch (failure) {
        case TQuorvexFailure::None:
            return TDownloadFailure::None;
        case TQuorvexFailure::HostNotFound:
            return TDownloadFailure::HostNotFound;
        case TQuorvexFailure::Refused:
            return TDownloadFailure::Refused;
        case TQuorvexFailure::TimeOut:
            return TDownloadFailure::TimeOut;
        case TQuorvexFailure::LogInRefused:
            return TDownloadFailure::LogInRefused;
        case TQuorvexFailure::BadAnswer:
            break;
    }
    return TDownloadFailure::BadAnswer;
}

// Logs the address and the error message as a warning under "devices"; the password typed is not
// part of the text.
void LogDownloadFailure(std::string_view what, const std::string& address, const TQuorvexError& error) {
    Log(TLogLevel::Warning, "devices",
        "the download for " + std::string(what) + " from the surveillance server at " + address +
            " failed: " + error.Message);
}

// The list: name, description and property of every device, disabled ones included, by name as people
// read it.
template <class Kind>
TSqlGridQuery DeviceListQuery() {
    TSqlGridQuery query;
    query.From = std::string(Kind::Table);
    query.Key = std::string(Kind::Key);
    query.Columns = {{"NAME", TGridColumnKind::Text},
                     {"DESCRIPTION", TGridColumnKind::Text},
                     {"PROPERTY", TGridColumnKind::Text}};
    // Sorts without regard to case and accents through the database's TV_FOLD, the same folding
    // the user procedures use for names.
    query.DefaultOrder = "TV_FOLD(NAME)";
    return query;
}

}  // namespace

// The controls come from Add<...> in the member initialisers, so they exist before the body sizes
// them and places them in rows.
template <class Kind>
TF_DeviceRegister<Kind>::TF_DeviceRegister(TUserSession& session, const TTextTable& texts)
    : TF_Register(session, texts, std::string(Kind::AddLink), std::string(Kind::Grid)),
      edtName(Add<TEdit>("edtName")),
      edtDescription(Add<TEdit>("edtDescription")),
      edtProperty(Add<TEdit>("edtProperty")),
      chkEnabled(Add<TCheckBox>("chkEnabled")) {
    // MaxLength comes from the same constants the download uses to cut fetched texts, so typed and
    // downloaded values obey one limit.
    edtName.MaxLength = kNameLength;
    edtName.Width = 300;
    edtDescription.MaxLength = kDescriptionLength;
    edtDescription.Width = 500;
    edtProperty.MaxLength = kPropertyLength;
    edtProperty.Width = 200;
    chkEnabled.Checked = true;
    AddCaptionRow(grdControls, "lblName");
    AddGridRow(grdControls, {}, &edtName);
    AddCaptionRow(grdControls, "lblDescription");
    AddGridRow(grdControls, {}, &edtDescription);
    AddCaptionRow(grdControls, "lblProperty");
    AddGridRow(grdControls, {}, &edtProperty);
    // The order of these rows is the order the panel shows them in.
    AddGridRow(grdControls, {}, &chkEnabled);
    AddGridRow(grdControls, {}, &regButtons);

    // Only kinds with downloads build this panel. For the others Download_ stays empty, which is
    // why Focus, ApplyTexts and ResetCaptions test it before use.
    if constexpr (Downloads) {
        // The braced list fills the panel's members in their declaration order, so the order here
        // must follow the panel type.
        Download_ = std::unique_ptr<TDeviceDownloadPanel>(new TDeviceDownloadPanel{
            Add<TLink>("lnkSyncronize"),
            Add<TRegion>("regSyncronize"),
            Add<TGrid>("grdSyncronize"),
            Add<TEdit>("edtSyncronizeAddress"),
            Add<TSpinEdit>("speSyncronizePort"),
            Add<TEdit>("edtSyncronizePassword"),
            Add<TRegion>("regSyncronizeButtons"),
            Add<TButton>("btnSyncronizeOK"),
            Add<TButton>("btnSyncronizeCancel"),
        });
        TDeviceDownloadPanel& download = *Download_;
        AddLink(download.lnkSyncronize);
        download.lnkSyncronize.OnClick = [this] { lnkSyncronizeClick(); };
        AddPanel(download.regSyncronize, download.btnSyncronizeOK);
        download.regSyncronize.Controls.push_back(&download.grdSyncronize);
        download.edtSyncronizeAddress.MaxLength = kAddressLength;
        download.edtSyncronizeAddress.Width = 300;
        // Restricts the port to 1–65535, the range of TCP ports; the default is set once, so it
        // survives reopening the panel.
        download.speSyncronizePort.MinValue = 1;
        download.speSyncronizePort.MaxValue = 65535;
        download.speSyncronizePort.Value = kDefaultPort;
        download.speSyncronizePort.Width = 80;
        download.edtSyncronizePassword.Password = true;
        download.edtSyncronizePassword.MaxLength = kPasswordLength;
        download.edtSyncronizePassword.Width = 200;
        download.regSyncronizeButtons.Controls = {&download.btnSyncronizeOK, &download.btnSyncronizeCancel};
        AddCaptionRow(download.grdSyncronize, "IWLabel1");
        AddGridRow(download.grdSyncronize, {}, &download.edtSyncronizeAddress);
        AddCaptionRow(download.grdSyncronize, "IWLabel2");
        AddGridRow(download.grdSyncronize, {}, &download.speSyncronizePort);
        AddCaptionRow(download.grdSyncronize, "IWLabel3");
        AddGridRow(download.grdSyncronize, {}, &download.edtSyncronizePassword);
        AddGridRow(download.grdSyncronize, {}, &download.regSyncronizeButtons);
        download.btnSyncronizeOK.OnClick = [this] { btnSyncronizeOKClick(); };
        // Cancel only hides the panel. lnkSyncronizeClick clears the address and password the next
        // time the panel opens.
        download.btnSyncronizeCancel.OnClick = [this] { Download_->regSyncronize.Visible = false; };
    }

    // Sized so that colName, colDescription and colProperty are all valid indexes below.
    grdItems.Columns.resize(colProperty + 1);
    const std::pair<int, int> textColumns[] = {{colName, 160}, {colDescription, 316}, {colProperty, 80}};
    for (const auto& [column, width] : textColumns) {
        grdItems.Columns[column].Width = width;
        grdItems.Columns[column].Sortable = true;
    }
    // The list reads straight from the database through the controller's connection, with the
    // query built for this kind.
    SetList(std::make_unique<TSqlGridSource>(session.Controller().DatabaseConnection, DeviceListQuery<Kind>()));
}

template <class Kind>
typename Kind::Access& TF_DeviceRegister<Kind>::Register() const {
    // Follows Kind::Manager, a pointer to a member of the session's database manager, and
    // dereferences the result, so that member must hold a register whenever a page calls this.
    return *(UserSession().DatabaseManager().*Kind::Manager);
}

template <class Kind>
void TF_DeviceRegister<Kind>::Focus(TEdit& edit) {
    // Clears autofocus on both possible first fields, so only the control passed in holds it.
    edtName.AutoFocus = false;
    if (TDeviceDownloadPanel* download = Download_.get())
        download->edtSyncronizeAddress.AutoFocus = false;
    edit.AutoFocus = true;
}

template <class Kind>
void TF_DeviceRegister<Kind>::ApplyTexts() {
    TF_Register::ApplyTexts();
    chkEnabled.Caption = Text("chkEnabled");
    grdItems.Columns[colName].Caption = Text("colName");
    grdItems.Columns[colDescription].Caption = Text("colDescription");
    grdItems.Columns[colProperty].Caption = Text("colProperty");
    if (TDeviceDownloadPanel* download = Download_.get()) {
        download->lnkSyncronize.Caption = Text("lnkSyncronize");
        download->btnSyncronizeOK.Caption = Text("btnSyncronizeOK");
        download->btnSyncronizeCancel.Caption = Text("btnSyncronizeCancel");
    }
}

template <class Kind>
void TF_DeviceRegister<Kind>::ResetCaptions() {
    TF_Register::ResetCaptions();
    if (TDeviceDownloadPanel* download = Download_.get())
        ResetCaptionColors(download->grdSyncronize);
}

template <class Kind>
void TF_DeviceRegister<Kind>::AddClick() {
    // Puts the page in insert mode, so the next OkClick inserts rather than updates.
    Editing_ = false;
    ShowPanel(&regControls);
    edtName.Text.clear();
    edtDescription.Text.clear();
    edtProperty.Text.clear();
    chkEnabled.Checked = true;
    ResetCaptions();
    Focus(edtName);
}

template <class Kind>
void TF_DeviceRegister<Kind>::lnkSyncronizeClick() {
    TDeviceDownloadPanel& download = *Download_;
    // Clears the edit mode, as AddClick does, when the download panel opens.
    Editing_ = false;
    ShowPanel(&download.regSyncronize);
    ResetCaptions();
    // The port keeps what was typed last.
    download.edtSyncronizeAddress.Text.clear();
    download.edtSyncronizePassword.Text.clear();
    Focus(download.edtSyncronizeAddress);
}

template <class Kind>
void TF_DeviceRegister<Kind>::EditClick(int64_t key) {
    // Reads the whole register and finds the key with Kind::IndexOf. The key is narrowed to 32
    // bits for that lookup.
    const List devices = Register().Select(true);
    const int index = Kind::IndexOf(static_cast<int32_t>(key), devices);
    // A negative index, such as for a device deleted since the list was drawn, leaves the page as
    // it was.
    if (index < 0)
        return;
    const Record& device = devices[index];
    SelectedKey_ = device.CODE_PK;
    edtName.Text = device.NAME;
    edtDescription.Text = device.DESCRIPTION;
    edtProperty.Text = device.PROPERTY;
    chkEnabled.Checked = device.ENABLED;
    Editing_ = true;
    ShowPanel(&regControls);
    Focus(edtName);
}

template <class Kind>
void TF_DeviceRegister<Kind>::DeleteClick(int64_t key) {
    // Closes any open panel first. Only a device in use gets an alert; every other result of the
    // delete passes silently.
    ShowPanel(nullptr);
    if (Register().Delete(static_cast<int32_t>(key)) == drInUse)
        ShowAlert(Text("IDS_2000"));
}

template <class Kind>
void TF_DeviceRegister<Kind>::OkClick() {
    // Clears the marks of an earlier attempt before checking again.
    ResetCaptions();
    Record device{};
    // Record{} leaves CODE_PK zero for an insert; only an edit carries the key chosen in
    // EditClick.
    if (Editing_)
        device.CODE_PK = SelectedKey_;
    device.NAME = TrimText(edtName.Text);
    device.DESCRIPTION = TrimText(edtDescription.Text);
    device.PROPERTY = TrimText(edtProperty.Text);
    device.ENABLED = chkEnabled.Checked;
    // The name is the only field required; the description and property may be empty after
    // trimming.
    if (device.NAME.empty()) {
        MarkCaption(grdControls, &edtName, false);
        ShowAlert(Text("IDS_2001"));
        return;
    }
    typename Kind::Access& devices = Register();
    // Only a duplicate name keeps the panel open. Any other result of the insert or update closes
    // it below.
    if ((Editing_ ? devices.Update(device) : devices.Insert(device)) == drNameExists) {
        // The panel stays open with what was typed.
        ShowAlert(Text("IDS_2002"));
        return;
    }
    regControls.Visible = false;
}

template <class Kind>
void TF_DeviceRegister<Kind>::btnSyncronizeOKClick() {
    // The body compiles only for kinds with downloads, since it uses Kind::Fetch and the panel;
    // for other kinds the handler does nothing.
    if constexpr (Downloads) {
        TDeviceDownloadPanel& download = *Download_;
        ResetCaptions();
        // The spin box keeps a number in its range whatever is posted, so the address is what can be missing.
        if (TrimText(download.edtSyncronizeAddress.Text).empty()) {
            MarkCaption(download.grdSyncronize, &download.edtSyncronizeAddress, false);
            ShowAlert(Text("IDS_2003"));
            return;
        }
        List fetched;
        TQuorvexError error;
        // The address and the password go as typed.
        if (!(TQuorvexAPI().*Kind::Fetch)(download.edtSyncronizeAddress.Text, download.speSyncronizePort.Value,
                                          download.edtSyncronizePassword.Text, fetched, error)) {
            // Both registers say why: a download that silently did nothing would look like an empty server.
            LogDownloadFailure(Kind::Grid, download.edtSyncronizeAddress.Text, error);
            // The alert's text is picked by the failure kind, after mapping it to the download's
            // own kinds.
            ShowAlert(Text(DownloadFailureTextId(DownloadFailureOf(error.Kind))));
            return;
        }
        // A download adds and never changes: a name already in the register is refused by the insert and
        // the stored device keeps its description, property and state.
        typename Kind::Access& devices = Register();
        for (Record& device : fetched) {
            // Trims the name first and then keeps at most kNameLength characters, so a
            // 120-character name keeps its first 100.
            device.NAME = FirstCharacters(TrimText(device.NAME), kNameLength);
            if (device.NAME.empty())
                continue;  // nothing to list it by
            device.DESCRIPTION = FirstCharacters(TrimText(device.DESCRIPTION), kDescriptionLength);
            // Each downloaded device starts enabled and with no property.
            device.ENABLED = true;
            device.PROPERTY.clear();
            // The result is not checked: a device whose name already exists is skipped without an
            // alert, and the loop goes on.
            devices.Insert(device);
        }
        // The panel closes only after every fetched device has been offered to the insert.
        download.regSyncronize.Visible = false;
    }
}

// Explicit instantiations, so the member definitions in this file exist for the three kinds the
// pages below use.
template class TF_DeviceRegister<TCameraKind>;
template class TF_DeviceRegister<TIOControllerKind>;
template class TF_DeviceRegister<TVideoServerKind>;

TF_CameraRegister::TF_CameraRegister(TUserSession& session) : TF_DeviceRegister(session, CameraTexts) {}

TF_IOControllers::TF_IOControllers(TUserSession& session) : TF_DeviceRegister(session, IOControllerTexts) {}

TF_VideoServers::TF_VideoServers(TUserSession& session) : TF_DeviceRegister(session, VideoServerTexts) {}

// Binds each menu link to its page. Each click shows a fresh page through ShowPage.
void RegisterDevicePages() {
    TMenuActions::Set("lnkCameras", [] { ShowPage<TF_CameraRegister>(); });
    TMenuActions::Set("lnkIOControllers", [] { ShowPage<TF_IOControllers>(); });
    TMenuActions::Set("lnkVideoServers", [] { ShowPage<TF_VideoServers>(); });
    // The user download returns None on success; on failure it logs the error under "users" and
    // returns the mapped failure kind.
    SetUserDownload([](const std::string& address, int32_t port, const std::string& password, TUserList& users) {
        TQuorvexError error;
        if (TQuorvexAPI().GetUsers(address, port, password, users, error))
            return TDownloadFailure::None;
        LogDownloadFailure("users", address, error);
        return DownloadFailureOf(error.Kind);
    });
}
