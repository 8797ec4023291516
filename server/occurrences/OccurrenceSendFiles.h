#pragma once

#include "core/BasePages.h"
#include "occurrences/OccurrenceInsert.h"

// Sends up to five files at a time from the browser into the insertion form's folder.
class TF_OccurrenceSendFiles : public TF_BaseMenu {
public:
    TF_OccurrenceSendFiles(TUserSession& session, TOccurrenceForm form);

    TGrid& grdMain;
    TLabel& lblCaption;
    TFileUpload& fl1;
    TFileUpload& fl2;
    TFileUpload& fl3;
    TFileUpload& fl4;
    TFileUpload& fl5;
    TButton& btnSend;
    TButton& btnBack;

    TPageRights Rights() const override;
    const TOccurrenceForm& Form() const { return Form_; }

protected:
    void ApplyTexts() override;

private:
    void btnSendClick();
    void btnBackClick();

    TOccurrenceForm Form_;
};
