#include "devices/DevicePages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "common/Utf8.h"
#include "common/Utils.h"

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

constexpr std::array<TTextEntry, 6> kDownloadTexts = {{
    {"IWLabel1", "Endereço do servidor", "Server address"},
    {"IWLabel2", "Porta", "Port"},
    {"IWLabel3", "Senha do usuário Admin", "Admin password"},
    {"btnSyncronizeOK", "OK", "OK"},
    {"btnSyncronizeCancel", "Cancelar", "Cancel"},
    {"IDS_2003", "Por favor, informe os dados de acesso ao Servidor do Quorvex",
     "Please, inform access data of Quorvex Server"},
}};

template <size_t... Sizes>
constexpr auto JoinTexts(const std::array<TTextEntry, Sizes>&... parts) {
    std::array<TTextEntry, (Sizes + ...)> joined{};
    size_t next = 0;
    ((std::ranges::copy(parts, joined.begin() + next), next += Sizes), ...);
    return joined;
}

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
constexpr auto kCameraTexts = JoinTexts(kCameraOwnTexts, kPanelTexts, kDownloadTexts);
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
constexpr auto kIOControllerTexts = JoinTexts(kIOControllerOwnTexts, kPanelTexts, kDownloadTexts);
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
constexpr auto kVideoServerTexts = JoinTexts(kVideoServerOwnTexts, kPanelTexts);
const TTextTable VideoServerTexts("TF_VideoServers", kVideoServerTexts);

// The lengths the register keeps, in characters: the panel's boxes allow no more.
constexpr int kNameLength = 100;
constexpr int kDescriptionLength = 200;
constexpr int kPropertyLength = 200;
constexpr int kAddressLength = 100;
constexpr int kPasswordLength = 100;

// The port the surveillance server's interface listens on unless it was set up otherwise.
constexpr int kDefaultPort = 8601;

int32_t ParseKey(const TStringArray& row, size_t column) {
    if (row.size() <= column)
        return 0;
    const std::string& text = row[column];
    int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
    size_t position = 0;
    for (size_t characters = 0; position < text.size() && characters < count; ++characters)
        NextCodePoint(text, position);
    return text.substr(0, position);
}

}  // namespace

template <class Kind>
TF_DeviceRegister<Kind>::TF_DeviceRegister(TUserSession& session, const TTextTable& texts)
    : TF_BaseMenu(session, texts),
      grdLinks(AddTo<TGrid>(regContent, "grdLinks")),
      lnkAdd(Add<TLink>(std::string(Kind::AddLink))),
      regControls(Add<TRegion>("regControls")),
      grdControls(AddTo<TGrid>(regControls, "grdControls")),
      edtName(Add<TEdit>("edtName")),
      edtDescription(Add<TEdit>("edtDescription")),
      edtProperty(Add<TEdit>("edtProperty")),
      chkEnabled(Add<TCheckBox>("chkEnabled")),
      regButtons(Add<TRegion>("regButtons")),
      btnOK(AddTo<TButton>(regButtons, "btnOK")),
      btnCancel(AddTo<TButton>(regButtons, "btnCancel")),
      grdDevices(Add<TDataGrid>(std::string(Kind::Grid))) {
    lnkAdd.OnClick = [this] { lnkAddClick(); };

    if constexpr (Downloads) {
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
    }

    // The links side by side, a gap between them.
    grdLinks.SetSize(1, Downloads ? 3 : 1);
    grdLinks.Cell(0, 0).Control = &lnkAdd;
    if (TDeviceDownloadPanel* download = Download_.get()) {
        grdLinks.Cell(0, 1).Width = 24;
        grdLinks.Cell(0, 2).Control = &download->lnkSyncronize;
    }

    // The panels sit between the links and the grid, so the grid always follows the one that is open.
    regContent.Controls.push_back(&regControls);
    regControls.CssClass = "tv-text";
    regControls.Visible = false;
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
    AddGridRow(grdControls, {}, &chkEnabled);
    AddGridRow(grdControls, {}, &regButtons);
    btnOK.OnClick = [this] { btnOKClick(); };
    btnCancel.OnClick = [this] { btnCancelClick(); };

    if (TDeviceDownloadPanel* download = Download_.get()) {
        download->lnkSyncronize.OnClick = [this] { lnkSyncronizeClick(); };
        regContent.Controls.push_back(&download->regSyncronize);
        download->regSyncronize.Controls.push_back(&download->grdSyncronize);
        download->regSyncronize.CssClass = "tv-text";
        download->regSyncronize.Visible = false;
        download->edtSyncronizeAddress.MaxLength = kAddressLength;
        download->edtSyncronizeAddress.Width = 300;
        download->speSyncronizePort.MinValue = 1;
        download->speSyncronizePort.MaxValue = 65535;
        download->speSyncronizePort.Value = kDefaultPort;
        download->speSyncronizePort.Width = 80;
        download->edtSyncronizePassword.Password = true;
        download->edtSyncronizePassword.MaxLength = kPasswordLength;
        download->edtSyncronizePassword.Width = 200;
        download->regSyncronizeButtons.Controls = {&download->btnSyncronizeOK,
                                                   &download->btnSyncronizeCancel};
        AddCaptionRow(download->grdSyncronize, "IWLabel1");
        AddGridRow(download->grdSyncronize, {}, &download->edtSyncronizeAddress);
        AddCaptionRow(download->grdSyncronize, "IWLabel2");
        AddGridRow(download->grdSyncronize, {}, &download->speSyncronizePort);
        AddCaptionRow(download->grdSyncronize, "IWLabel3");
        AddGridRow(download->grdSyncronize, {}, &download->edtSyncronizePassword);
        AddGridRow(download->grdSyncronize, {}, &download->regSyncronizeButtons);
        download->btnSyncronizeOK.OnClick = [this] { btnSyncronizeOKClick(); };
        download->btnSyncronizeCancel.OnClick = [this] { btnSyncronizeCancelClick(); };
    }

    regContent.Controls.push_back(&grdDevices);
    grdDevices.Columns.resize(colKey + 1);
    const std::pair<int, int> textColumns[] = {{colName, 160}, {colDescription, 316}, {colProperty, 80}};
    for (const auto& [column, width] : textColumns) {
        grdDevices.Columns[column].Width = width;
        grdDevices.Columns[column].Sortable = true;
    }
    const std::pair<int, const char*> imageColumns[] = {{colEdit, "/static/edit.png"},
                                                        {colDelete, "/static/delete.png"}};
    for (const auto& [column, image] : imageColumns) {
        grdDevices.Columns[column].Kind = TDataGrid::TColumnKind::Image;
        grdDevices.Columns[column].Width = 24;
        grdDevices.Columns[column].Alignment = TAlign::Center;
        grdDevices.Columns[column].ImageUrl = image;
    }
    grdDevices.Columns[colKey].Visible = false;
    grdDevices.OnCellClick = [this](int row, int column) { grdDevicesImageClick(row, column); };

    // The menu hides the link from everyone else, but the page does not count on it.
    if (Allowed())
        LoadList();
}

template <class Kind>
bool TF_DeviceRegister<Kind>::Allowed() const {
    return UserSession().User.Types.contains(utAdministrator);
}

template <class Kind>
typename Kind::Access& TF_DeviceRegister<Kind>::Register() const {
    return *(UserSession().DatabaseManager().*Kind::Manager);
}

template <class Kind>
void TF_DeviceRegister<Kind>::AddCaptionRow(TGrid& grid, std::string_view textId) {
    Captions_.push_back({&grid, grid.RowCount(), textId});
    AddGridRow(grid, {}, nullptr);
}

template <class Kind>
void TF_DeviceRegister<Kind>::Focus(TEdit& edit) {
    edtName.AutoFocus = false;
    if (TDeviceDownloadPanel* download = Download_.get())
        download->edtSyncronizeAddress.AutoFocus = false;
    edit.AutoFocus = true;
}

template <class Kind>
void TF_DeviceRegister<Kind>::OnRender() {
    TF_BaseMenu::OnRender();
    // Rights are read from the session at every rendering: a user who lost them sees nothing of the register.
    const bool allowed = Allowed();
    lnkAdd.Visible = allowed;
    if (!allowed)
        regControls.Visible = false;
    // Enter posts the open panel's OK.
    DefaultButton = "btnOK";
    if (TDeviceDownloadPanel* download = Download_.get()) {
        download->lnkSyncronize.Visible = allowed;
        if (!allowed)
            download->regSyncronize.Visible = false;
        if (download->regSyncronize.Visible)
            DefaultButton = "btnSyncronizeOK";
    }
    grdDevices.Visible = allowed && !Devices_.empty();
}

template <class Kind>
void TF_DeviceRegister<Kind>::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    lnkAdd.Caption = Text(lnkAdd.Name());
    for (const TCaption& caption : Captions_)
        caption.Grid->Cell(caption.Row, 0).Text = Text(caption.TextId);
    chkEnabled.Caption = Text("chkEnabled");
    btnOK.Caption = Text("btnOK");
    btnCancel.Caption = Text("btnCancel");
    grdDevices.Columns[colName].Caption = Text("colName");
    grdDevices.Columns[colDescription].Caption = Text("colDescription");
    grdDevices.Columns[colProperty].Caption = Text("colProperty");
    grdDevices.Columns[colDelete].Confirmation = Text("colDeleteConfirmation");
    if (TDeviceDownloadPanel* download = Download_.get()) {
        download->lnkSyncronize.Caption = Text("lnkSyncronize");
        download->btnSyncronizeOK.Caption = Text("btnSyncronizeOK");
        download->btnSyncronizeCancel.Caption = Text("btnSyncronizeCancel");
    }
}

template <class Kind>
void TF_DeviceRegister<Kind>::LoadList() {
    Devices_ = Register().Select(true);
    grdDevices.Rows.clear();
    grdDevices.Rows.reserve(Devices_.size());
    for (const Record& device : Devices_) {
        grdDevices.Rows.push_back(
            {device.NAME, device.DESCRIPTION, device.PROPERTY, {}, {}, std::to_string(device.CODE_PK)});
    }
    // A reloaded list keeps the order the user chose.
    if (grdDevices.SortColumn >= 0)
        grdDevices.SortBy(grdDevices.SortColumn, grdDevices.SortDescending);
}

template <class Kind>
void TF_DeviceRegister<Kind>::lnkAddClick() {
    if (!Allowed())
        return;
    Editing_ = false;
    regControls.Visible = true;
    if (TDeviceDownloadPanel* download = Download_.get())
        download->regSyncronize.Visible = false;
    edtName.Text.clear();
    edtDescription.Text.clear();
    edtProperty.Text.clear();
    chkEnabled.Checked = true;
    ResetCaptionColors(grdControls);
    Focus(edtName);
}

template <class Kind>
void TF_DeviceRegister<Kind>::lnkSyncronizeClick() {
    if (!Allowed())
        return;
    TDeviceDownloadPanel& download = *Download_;
    Editing_ = false;
    regControls.Visible = false;
    download.regSyncronize.Visible = true;
    // The port keeps what was typed last.
    download.edtSyncronizeAddress.Text.clear();
    download.edtSyncronizePassword.Text.clear();
    Focus(download.edtSyncronizeAddress);
}

template <class Kind>
void TF_DeviceRegister<Kind>::grdDevicesImageClick(int row, int column) {
    if (!Allowed())
        return;
    ResetCaptionColors(grdControls);
    // The row's own key: the grid may have been sorted since the list was loaded.
    const int index = Kind::IndexOf(ParseKey(grdDevices.Rows.at(row), colKey), Devices_);
    if (index < 0)
        return;
    Selected_ = Devices_[index];
    if (column == colEdit) {
        edtName.Text = Selected_.NAME;
        edtDescription.Text = Selected_.DESCRIPTION;
        edtProperty.Text = Selected_.PROPERTY;
        chkEnabled.Checked = Selected_.ENABLED;
        Editing_ = true;
        regControls.Visible = true;
        if (TDeviceDownloadPanel* download = Download_.get())
            download->regSyncronize.Visible = false;
        Focus(edtName);
    } else if (column == colDelete) {
        // The browser asked for confirmation before the click came.
        regControls.Visible = false;
        if (TDeviceDownloadPanel* download = Download_.get())
            download->regSyncronize.Visible = false;
        if (Register().Delete(Selected_.CODE_PK) == drInUse) {
            ShowAlert(Text("IDS_2000"));
        } else {
            LoadList();
        }
    }
}

template <class Kind>
void TF_DeviceRegister<Kind>::btnOKClick() {
    if (!Allowed())
        return;
    ResetCaptionColors(grdControls);
    Record device{};
    if (Editing_)
        device.CODE_PK = Selected_.CODE_PK;
    device.NAME = TrimText(edtName.Text);
    device.DESCRIPTION = TrimText(edtDescription.Text);
    device.PROPERTY = TrimText(edtProperty.Text);
    device.ENABLED = chkEnabled.Checked;
    if (device.NAME.empty()) {
        MarkCaption(grdControls, &edtName, false);
        ShowAlert(Text("IDS_2001"));
        return;
    }
    typename Kind::Access& devices = Register();
    if ((Editing_ ? devices.Update(device) : devices.Insert(device)) == drNameExists) {
        // The panel stays open with what was typed.
        ShowAlert(Text("IDS_2002"));
        return;
    }
    regControls.Visible = false;
    LoadList();
}

template <class Kind>
void TF_DeviceRegister<Kind>::btnCancelClick() {
    if (!Allowed())
        return;
    regControls.Visible = false;
}

template <class Kind>
void TF_DeviceRegister<Kind>::btnSyncronizeOKClick() {
    if constexpr (Downloads) {
        if (!Allowed())
            return;
        TDeviceDownloadPanel& download = *Download_;
        // The spin box keeps a number in its range whatever is posted, so the address is what can be missing.
        if (TrimText(download.edtSyncronizeAddress.Text).empty()) {
            ShowAlert(Text("IDS_2003"));
            return;
        }
        List fetched;
        std::string error;
        // The address and the password go as typed.
        if (!(UserSession().QuorvexAPI.*Kind::Fetch)(download.edtSyncronizeAddress.Text,
                                                     download.speSyncronizePort.Value,
                                                     download.edtSyncronizePassword.Text, fetched, error)) {
            // Both registers say why: a download that silently did nothing would look like an empty server.
            ShowAlert(error);
            return;
        }
        // A download adds and never changes: a name already in the register is refused by the insert and
        // the stored device keeps its description, property and state.
        typename Kind::Access& devices = Register();
        for (Record& device : fetched) {
            device.NAME = FirstCharacters(TrimText(device.NAME), kNameLength);
            if (device.NAME.empty())
                continue;  // nothing to list it by
            device.DESCRIPTION = FirstCharacters(TrimText(device.DESCRIPTION), kDescriptionLength);
            device.ENABLED = true;
            device.PROPERTY.clear();
            devices.Insert(device);
        }
        download.regSyncronize.Visible = false;
        LoadList();
    }
}

template <class Kind>
void TF_DeviceRegister<Kind>::btnSyncronizeCancelClick() {
    if (!Allowed())
        return;
    Download_->regSyncronize.Visible = false;
}

template class TF_DeviceRegister<TCameraKind>;
template class TF_DeviceRegister<TIOControllerKind>;
template class TF_DeviceRegister<TVideoServerKind>;

TF_CameraRegister::TF_CameraRegister(TUserSession& session) : TF_DeviceRegister(session, CameraTexts) {}

TF_IOControllers::TF_IOControllers(TUserSession& session) : TF_DeviceRegister(session, IOControllerTexts) {}

TF_VideoServers::TF_VideoServers(TUserSession& session) : TF_DeviceRegister(session, VideoServerTexts) {}

namespace {

template <class Page>
void OpenForAdministrators() {
    const TUserSession* session = CurrentSession();
    if (session && session->User.Types.contains(utAdministrator))
        ShowPage<Page>();
}

}  // namespace

void RegisterDevicePages() {
    TMenuActions::Set("lnkCameras", OpenForAdministrators<TF_CameraRegister>);
    TMenuActions::Set("lnkIOControllers", OpenForAdministrators<TF_IOControllers>);
    TMenuActions::Set("lnkVideoServers", OpenForAdministrators<TF_VideoServers>);
}
