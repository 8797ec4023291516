#pragma once

#include <cstdint>

#include "core/RegisterPage.h"
#include "data/Occurrence.h"

// The occurrence types: the list of every type, disabled ones included, and a panel to add or change one.
class TF_OccurrenceTypeRegister : public TF_Register {
public:
    explicit TF_OccurrenceTypeRegister(TUserSession& session);

    // Columns of grdItems; the edit and delete icons follow. The row's key is the type's CODE_PK.
    enum : int { colCode, colName, colDescription, colEdit, colDelete };

    TEdit& edtCode;
    TCheckBox& chkAutoCode;
    TEdit& edtName;
    TEdit& edtDescription;
    TCheckBox& chkEnabled;

    bool Editing() const { return Editing_; }
    const TOccurrenceTypeList& Types() const { return Types_; }

protected:
    void OnRender() override;
    void ApplyTexts() override;
    void AddClick() override;
    void EditClick(int64_t key) override;
    void DeleteClick(int64_t key) override;
    void OkClick() override;

private:
    void LoadTypes();
    void chkAutoCodeClick();

    TListGridModel* Rows_ = nullptr;
    TOccurrenceTypeList Types_;
    TOccurrenceTypeData Chosen_;
    bool Editing_ = false;
};

// Makes the menu's "Occurrence types" link open the register.
void RegisterOccurrenceTypeRegisterPage();
