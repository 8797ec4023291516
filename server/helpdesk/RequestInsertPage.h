#pragma once

#include <cstdint>
#include <string>

#include "core/BasePages.h"
#include "data/CustomField.h"
#include "data/Request.h"

// Operators open a request: its type, the problem, its description and the opening step's custom fields.
// A page opened from a reproved request continues it: every request inserted here names it as parent.
class TF_RequestInsert : public TF_BaseMenu {
public:
    TF_RequestInsert(TUserSession& session, int32_t parent, const std::string& problems);

    TGrid& grdMain;
    TComboBox& cbRequestType;
    TEdit& edtProblem;
    TMemo& memProblems;
    TRectangle& recBottom;
    TButton& btnOK;

    TPageRights Rights() const override;
    int32_t Parent() const { return Parent_; }

protected:
    void ApplyTexts() override;

private:
    void AddCaptionRow(std::string_view textId);
    void ClearForm();
    void btnOKClick();

    int32_t Parent_;
    int32_t ParentOpener_ = 0;  // the opener of the continued request; 0 for a new one
    TRequestTypeList Types_;
    TCustomFieldList Fields_;
    std::vector<std::pair<size_t, std::string_view>> Captions_;
};

// Opens the insertion page; the built-in administrator stays where he is.
void ShowRequestInsert(int32_t parent, const std::string& problems);

// The menu's "Insert" link of the help desk, and every other help-desk page the menu and main page open.
void RegisterRequestPages();
