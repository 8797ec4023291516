#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "core/BasePages.h"
#include "data/User.h"

// The register of users: the list of every user, a panel to add or edit one, and a panel that downloads the
// users of the surveillance server. Administrators only.
class TF_UserRegister : public TF_BaseMenu {
public:
    explicit TF_UserRegister(TUserSession& session);

    // Columns of grdItem; the last one, hidden, holds the user's key.
    enum : int { colCode, colName, colDescription, colEdit, colDelete, colKey };

    TGrid& grdLinks;
    TLink& lnkAddUser;
    TLink& lnkSyncronize;
    TRegion& regControls;
    TGrid& grdControls;
    TRegion& regCode;
    TEdit& edtCode;
    TCheckBox& chkCode;
    TEdit& edtName;
    TEdit& edtDescription;
    TEdit& edtUsername;
    TCheckBox& chkEnabled;
    TCheckBox& chkAdministrator;
    TCheckBox& chkOperator;
    TCheckBox& chkTechnician;
    TRegion& regButtons;
    TButton& btnOK;
    TButton& btnCancel;
    TRegion& regSyncronize;
    TGrid& grdSyncronize;
    TEdit& edtSyncronizeAddress;
    TSpinEdit& speSyncronizePort;
    TEdit& edtSyncronizePassword;
    TRegion& regSyncronizeButtons;
    TButton& btnSyncronizeOK;
    TButton& btnSyncronizeCancel;
    TDataGrid& grdItem;

    const TUserList& Users() const { return Users_; }
    bool EditMode() const { return EditMode_; }
    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

protected:
    void OnRender() override;
    void ApplyTexts() override;

private:
    bool Allowed() const;
    void AddCaptionRow(TGrid& grid, std::string_view textId, bool heading);
    void LoadList();
    void ResetCaptions();
    void LeaveEditMode();
    void lnkAddUserClick();
    void lnkSyncronizeClick();
    void chkCodeClick();
    void grdItemCellClick(int row, int column);
    void btnOKClick();
    void btnCancelClick();
    void btnSyncronizeOKClick();
    void btnSyncronizeCancelClick();

    TUserList Users_;
    TUserData Edited_;
    bool EditMode_ = false;
    // Rows of the form grids that hold a caption or a heading, with the text each shows.
    std::vector<std::tuple<TGrid*, size_t, std::string_view>> Captions_;
};

// Makes the menu's "Users" link open the register.
void RegisterUserRegisterPage();
