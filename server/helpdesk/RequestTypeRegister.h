#pragma once

#include <cstdint>

#include "core/RegisterPage.h"
#include "data/Request.h"

// The request types with their maximum resolution times: the list of every type, disabled ones included,
// and a panel to add or change one.
class TF_RequestTypeRegister : public TF_Register {
public:
    explicit TF_RequestTypeRegister(TUserSession& session);

    // Columns of grdItems; the edit and delete icons follow. The row's key is the type's CODE_PK.
    enum : int { colCode, colName, colDescription, colEdit, colDelete };

    TEdit& edtCode;
    TCheckBox& chkCode;
    TEdit& edtName;
    TEdit& edtDescription;
    TCheckBox& chkEnabled;
    TEdit& edtHour;

    bool Editing() const { return Editing_; }
    const TRequestTypeList& Types() const { return Types_; }

protected:
    void OnRender() override;
    void ApplyTexts() override;
    void AddClick() override;
    void EditClick(int64_t key) override;
    void DeleteClick(int64_t key) override;
    void OkClick() override;

private:
    void LoadTypes();
    void chkCodeClick();

    TListGridModel* Rows_ = nullptr;
    TRequestTypeList Types_;
    TRequestTypeData Chosen_;
    bool Editing_ = false;
};

// Makes the menu's "Request types" link open the register.
void RegisterRequestTypeRegisterPage();
