#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/BasePages.h"

// A spin edit that does not clamp: a posted value that is not a whole number within its limits leaves
// the value as it was and clears InRange, so that the page can refuse it instead of storing another one.
class TCheckedSpinEdit : public TSpinEdit {
public:
    using TSpinEdit::TSpinEdit;
    bool InRange = true;
    void ReadPost(const TFormData& form) override;
};

// The run-time settings: the occurrence and help-desk options, the company name and logo of the
// printouts and the server language. Administrators only.
class TF_Configurations : public TF_BaseMenu {
public:
    explicit TF_Configurations(TUserSession& session);

    // The hours before a deadline the near-deadline warning may be set to.
    static constexpr int kMaxEndingHours = 999999;
    // The side of the square the logo is shown in.
    static constexpr int kLogoSide = 185;

    TGrid& grdControls;
    TCheckBox& chkOccurrenceSelectOperator;
    TCheckBox& chkOccurrenceSelectDateTime;
    TCheckBox& chkHelpDeskSendEmailTimeOut;
    TCheckBox& chkHelpDeskSendEmailEnding;
    TGrid& grdHelpDeskEnding;
    TCheckedSpinEdit& speHelpDeskEnding;
    TCheckBox& chkHelpDeskSendEmailAdmin;
    TEdit& edtCompanyName;
    TComboBox& cbLanguage;
    TFileUpload& flCompanyLogo;
    TImage& imgCompanyLogo;
    TButton& btnOK;

    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

protected:
    void ApplyTexts() override;

private:
    void AddCaptionRow(std::string_view textId, bool heading);
    void LoadForm();
    void btnOKClick();

    // Rows of grdControls that hold a caption or a heading, with the text each shows.
    std::vector<std::pair<size_t, std::string_view>> Captions_;
};

// Makes the menu's "Configurations" link open the page.
void RegisterConfigurationPage();
