#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/RegisterPage.h"
#include "data/DatabaseManager.h"
#include "data/Devices.h"
#include "devices/QuorvexAPI.h"

// What tells the three device registers apart: their data and table, the names of their own controls and,
// for the registers the surveillance server knows, the call that downloads its devices.
struct TCameraKind {
    using Access = TCamera;
    using List = TCameraList;
    static constexpr auto Manager = &TDatabaseManager::Cameras;
    static constexpr auto IndexOf = &IndexOfCamera;
    static constexpr auto Fetch = &TQuorvexAPI::GetCameras;
    static constexpr std::string_view Table = "T_CAMERAS";
    static constexpr std::string_view Key = "CODE_PK";
    static constexpr std::string_view AddLink = "lnkAddCamera";
    static constexpr std::string_view Grid = "grdCameras";
};

struct TIOControllerKind {
    using Access = TIOController;
    using List = TIOControllerList;
    static constexpr auto Manager = &TDatabaseManager::IOControllers;
    static constexpr auto IndexOf = &IndexOfIOController;
    static constexpr auto Fetch = &TQuorvexAPI::GetAlarmDevices;
    static constexpr std::string_view Table = "T_IO_CONTROLLERS";
    static constexpr std::string_view Key = "CODE";
    static constexpr std::string_view AddLink = "lnkAddIOController";
    static constexpr std::string_view Grid = "grdIOControllers";
};

struct TVideoServerKind {
    using Access = TVideoServer;
    using List = TVideoServerList;
    static constexpr auto Manager = &TDatabaseManager::VideoServers;
    static constexpr auto IndexOf = &IndexOfVideoServer;
    static constexpr std::nullptr_t Fetch = nullptr;  // entered by hand only
    static constexpr std::string_view Table = "T_VIDEO_SERVERS";
    static constexpr std::string_view Key = "CODE";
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
// with a download panel where the surveillance server knows the devices.
template <class Kind>
class TF_DeviceRegister : public TF_Register {
public:
    using List = typename Kind::List;
    using Record = typename List::value_type;
    static constexpr bool Downloads = !std::is_null_pointer_v<decltype(Kind::Fetch)>;

    // Columns of the grid; the edit and delete icons follow.
    enum : int { colName, colDescription, colProperty, colEdit, colDelete };

    TEdit& edtName;
    TEdit& edtDescription;
    TEdit& edtProperty;
    TCheckBox& chkEnabled;

    // Null on the registers that are entered by hand only.
    TDeviceDownloadPanel* Download() const { return Download_.get(); }
    bool Editing() const { return Editing_; }
    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

protected:
    TF_DeviceRegister(TUserSession& session, const TTextTable& texts);

    void ApplyTexts() override;
    void ResetCaptions() override;
    void AddClick() override;
    void EditClick(int64_t key) override;
    void DeleteClick(int64_t key) override;
    void OkClick() override;

private:
    typename Kind::Access& Register() const;
    // The box the browser puts the cursor in.
    void Focus(TEdit& edit);
    void lnkSyncronizeClick();
    void btnSyncronizeOKClick();

    std::unique_ptr<TDeviceDownloadPanel> Download_;
    // The key of the device being edited; the rest of it is in the panel.
    int32_t SelectedKey_ = 0;
    bool Editing_ = false;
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

// Makes the menu's "Cameras", "IO controllers" and "Video servers" links open the registers, and lets the
// user register download the surveillance server's users.
void RegisterDevicePages();
