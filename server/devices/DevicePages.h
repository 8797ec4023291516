#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/BasePages.h"
#include "data/DatabaseManager.h"
#include "data/Devices.h"
#include "devices/QuorvexAPI.h"

// What tells the three device registers apart: their data, the names of their own controls and, for the
// registers the surveillance server knows, the call that downloads its devices.
struct TCameraKind {
    using Access = TCamera;
    using List = TCameraList;
    static constexpr auto Manager = &TDatabaseManager::Cameras;
    static constexpr auto IndexOf = &IndexOfCamera;
    static constexpr auto Fetch = &TQuorvexAPI::GetCameras;
    static constexpr std::string_view AddLink = "lnkAddCamera";
    static constexpr std::string_view Grid = "grdCameras";
};

struct TIOControllerKind {
    using Access = TIOController;
    using List = TIOControllerList;
    static constexpr auto Manager = &TDatabaseManager::IOControllers;
    static constexpr auto IndexOf = &IndexOfIOController;
    static constexpr auto Fetch = &TQuorvexAPI::GetAlarmDevices;
    static constexpr std::string_view AddLink = "lnkAddIOController";
    static constexpr std::string_view Grid = "grdIOControllers";
};

struct TVideoServerKind {
    using Access = TVideoServer;
    using List = TVideoServerList;
    static constexpr auto Manager = &TDatabaseManager::VideoServers;
    static constexpr auto IndexOf = &IndexOfVideoServer;
    static constexpr std::nullptr_t Fetch = nullptr;  // entered by hand only
    static constexpr std::string_view AddLink = "lnkAddVideoServer";
    static constexpr std::string_view Grid = "grdVideoServers";
};

// The panel that downloads devices from the surveillance server.
struct TDeviceDownloadPanel {
    TLink& lnkSyncronize;
    TRegion& regSyncronize;
    TGrid& grdSyncronize;
    TEdit& edtSyncronizeAddress;
    TSpinEdit& speSyncronizePort;
    TEdit& edtSyncronizePassword;
    TRegion& regSyncronizeButtons;
    TButton& btnSyncronizeOK;
    TButton& btnSyncronizeCancel;
};

// A device register: the list of every device, disabled ones included, and a panel to add or edit one;
// with a download panel where the surveillance server knows the devices. Administrators only.
template <class Kind>
class TF_DeviceRegister : public TF_BaseMenu {
public:
    using List = typename Kind::List;
    using Record = typename List::value_type;
    static constexpr bool Downloads = !std::is_null_pointer_v<decltype(Kind::Fetch)>;

    // Columns of the grid; the last one, hidden, holds the device's key.
    enum : int { colName, colDescription, colProperty, colEdit, colDelete, colKey };

    TGrid& grdLinks;
    TLink& lnkAdd;
    TRegion& regControls;
    TGrid& grdControls;
    TEdit& edtName;
    TEdit& edtDescription;
    TEdit& edtProperty;
    TCheckBox& chkEnabled;
    TRegion& regButtons;
    TButton& btnOK;
    TButton& btnCancel;
    TDataGrid& grdDevices;

    // Null on the registers that are entered by hand only.
    TDeviceDownloadPanel* Download() const { return Download_.get(); }
    const List& Devices() const { return Devices_; }
    bool Editing() const { return Editing_; }
    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

protected:
    TF_DeviceRegister(TUserSession& session, const TTextTable& texts);

    void OnRender() override;
    void ApplyTexts() override;

private:
    bool Allowed() const;
    typename Kind::Access& Register() const;
    void AddCaptionRow(TGrid& grid, std::string_view textId);
    // The box the browser puts the cursor in.
    void Focus(TEdit& edit);
    void LoadList();
    void lnkAddClick();
    void lnkSyncronizeClick();
    void grdDevicesImageClick(int row, int column);
    void btnOKClick();
    void btnCancelClick();
    void btnSyncronizeOKClick();
    void btnSyncronizeCancelClick();

    std::unique_ptr<TDeviceDownloadPanel> Download_;
    List Devices_;
    Record Selected_{};
    bool Editing_ = false;
    // Cells of the panels' grids that hold a caption, with the text each shows.
    struct TCaption {
        TGrid* Grid;
        size_t Row;
        std::string_view TextId;
    };
    std::vector<TCaption> Captions_;
};

extern template class TF_DeviceRegister<TCameraKind>;
extern template class TF_DeviceRegister<TIOControllerKind>;
extern template class TF_DeviceRegister<TVideoServerKind>;

class TF_CameraRegister : public TF_DeviceRegister<TCameraKind> {
public:
    explicit TF_CameraRegister(TUserSession& session);
};

class TF_IOControllers : public TF_DeviceRegister<TIOControllerKind> {
public:
    explicit TF_IOControllers(TUserSession& session);
};

class TF_VideoServers : public TF_DeviceRegister<TVideoServerKind> {
public:
    explicit TF_VideoServers(TUserSession& session);
};

// Makes the menu's "Cameras", "IO controllers" and "Video servers" links open the registers.
void RegisterDevicePages();
