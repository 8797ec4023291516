#pragma once

#include <cstdint>

#include "core/TypeRegisterPage.h"
#include "data/Request.h"

// The request types with their maximum resolution times: the list of every type, disabled ones included,
// and a panel to add or change one.
class TF_RequestTypeRegister : public TF_TypeRegister {
public:
    explicit TF_RequestTypeRegister(TUserSession& session);

    TEdit& edtHour;

    const TRequestTypeList& Types() const { return Types_; }

protected:
    void AddClick() override;
    void EditClick(int64_t key) override;
    void DeleteClick(int64_t key) override;
    void OkClick() override;

private:
    void LoadTypes();

    TRequestTypeList Types_;
    TRequestTypeData Chosen_;
};

// Makes the menu's "Request types" link open the register.
void RegisterRequestTypeRegisterPage();
