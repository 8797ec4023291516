#pragma once

#include <cstdint>

#include "core/TypeRegisterPage.h"
#include "data/Occurrence.h"

// The occurrence types: the list of every type, disabled ones included, and a panel to add or change one.
class TF_OccurrenceTypeRegister : public TF_TypeRegister {
public:
    explicit TF_OccurrenceTypeRegister(TUserSession& session);

    // The code box, as this page names it.
    TCheckBox& chkAutoCode;

    const TOccurrenceTypeList& Types() const { return Types_; }

protected:
    void AddClick() override;
    void EditClick(int64_t key) override;
    void DeleteClick(int64_t key) override;
    void OkClick() override;

private:
    void LoadTypes();

    TOccurrenceTypeList Types_;
    TOccurrenceTypeData Chosen_;
};

// Makes the menu's "Occurrence types" link open the register.
void RegisterOccurrenceTypeRegisterPage();
