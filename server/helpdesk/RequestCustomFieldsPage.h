#pragma once

#include "occurrences/CustomFieldsPage.h"

// The custom fields of the three steps of a request: the user chooses the step (opening, resolution,
// approval), then keeps that step's fields as the occurrence page keeps the occurrence fields.
class TF_RequestCustomFields : public TF_CustomFields {
public:
    explicit TF_RequestCustomFields(TUserSession& session);

    TGrid& grdStep;
    TLabel& lblIntro;
    TLabel& lblChooseStep;
    // Items in the order of the steps: register 1, 2, 3.
    TRadioGroup& rgStep;

protected:
    void ApplyTexts() override;
    void AddClick() override;

private:
    void rgStepClick();
};

// Makes the menu's help-desk "Customize" link open the page.
void RegisterRequestCustomFieldsPage();
