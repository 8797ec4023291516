#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "BasePages.h"
#include "User.h"

// The register of users: the list of every user, and a panel to add or edit one. Administrators only.
class TF_UserRegister : public TF_BaseMenu {
public:
    explicit TF_UserRegister(TUserSession& session);

    // Columns of grdItem; the last one, hidden, holds the user's key.
    enum : int { colCode, colName, colDescription, colEdit, colDelete, colKey };

    TLink& lnkAddUser;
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
    TDataGrid& grdItem;

    const TUserList& Users() const { return Users_; }
    bool EditMode() const { return EditMode_; }

protected:
    void OnRender() override;
    void ApplyTexts() override;

private:
    bool Allowed() const;
    void AddCaptionRow(std::string_view textId, bool heading);
    void LoadList();
    void ResetCaptions();
    void lnkAddUserClick();
    void chkCodeClick();
    void grdItemCellClick(int row, int column);
    void btnOKClick();
    void btnCancelClick();

    TUserList Users_;
    TUserData Edited_;
    bool EditMode_ = false;
    // Rows of grdControls that hold a caption or a heading, with the text each shows.
    std::vector<std::pair<size_t, std::string_view>> Captions_;
};

// Makes the menu's "Users" link open the register.
void RegisterUserRegisterPage();
