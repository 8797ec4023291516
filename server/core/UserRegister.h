#pragma once

#include "core/RegisterPage.h"
#include "data/User.h"

// The register of users: the list of every user, a panel to add or edit one, and a panel that downloads the
// users of the surveillance server.
class TF_UserRegister : public TF_Register {
public:
    explicit TF_UserRegister(TUserSession& session);

    // Columns of grdItem; the edit and delete icons follow.
    enum : int { colCode, colName, colDescription, colEdit, colDelete };

    TLink& lnkSyncronize;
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
    TRegion& regSyncronize;
    TGrid& grdSyncronize;
    TEdit& edtSyncronizeAddress;
    TSpinEdit& speSyncronizePort;
    TEdit& edtSyncronizePassword;
    TRegion& regSyncronizeButtons;
    TButton& btnSyncronizeOK;
    TButton& btnSyncronizeCancel;

    bool EditMode() const { return EditMode_; }
    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

protected:
    void OnRender() override;
    void ApplyTexts() override;
    void ResetCaptions() override;
    void AddClick() override;
    void EditClick(int64_t key) override;
    void DeleteClick(int64_t key) override;
    void OkClick() override;

private:
    void LeaveEditMode();
    void lnkSyncronizeClick();
    void chkCodeClick();
    void btnSyncronizeOKClick();

    // The key of the user being edited; the rest of it is in the panel.
    int32_t EditedKey_ = 0;
    bool EditMode_ = false;
};

// Makes the menu's "Users" link open the register.
void RegisterUserRegisterPage();
