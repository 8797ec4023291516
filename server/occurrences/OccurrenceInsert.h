#pragma once

#include <string>
#include <vector>

#include "core/BasePages.h"
#include "data/Occurrence.h"
#include "data/User.h"
#include "occurrences/InsertionSupport.h"
#include "web/DataGrid.h"

// Who opened the insertion form: a user in the browser, or the surveillance client's plug-in window, which
// uploads the announced files over FTP while the user fills the form in.
enum class TInsertRoad { Browser, PlugIn };

// What an insertion form carries while the user adds files on the send-files page and comes back.
struct TOccurrenceForm {
    TOccurrenceData Data;
    TInsertRoad Road = TInsertRoad::Browser;
    // Empty: the form makes a new one.
    std::string TemporaryName;
    TOccurrenceFileList Announced;
    TDateTime PlugInDate = kNoDateTime;
};

// Operators record an occurrence: the fixed fields, the occurrence custom fields, the cameras and the files.
class TF_OccurrenceInsert : public TF_BaseMenu {
public:
    TF_OccurrenceInsert(TUserSession& session, TOccurrenceForm form);

    TGrid& grdMain;
    TDateSelector& dsDate;
    TTimeEdit& teTime;
    TComboBox& cbOperator;
    TComboBox& cbOccurrenceType;
    TMemo& memOccurrence;
    TMemo& memArrangements;
    TDataGrid& grdCameras;
    TLink& lnkAddFile;
    TDataGrid& grdFiles;
    TRectangle& recBottom;
    TButton& btnOK;

    TPageRights Rights() const override;

    const std::string& TemporaryName() const { return Form_.TemporaryName; }
    std::string TemporaryFolder() const;
    const TOccurrenceFileList& Announced() const { return Form_.Announced; }
    // The file rows, in order.
    const TStringArray& Files() const { return Files_; }
    // The form as it would be stored now.
    TOccurrenceData Gather() const;

protected:
    void ApplyTexts() override;
    void OnRender() override;

private:
    void AddCaptionRow(std::string_view textId);
    void LoadLists();
    void ApplyData(const TOccurrenceData& data);
    void ApplyStartRequest();
    void NewTemporaryFolder();
    void ShowDate(TDateTime moment);
    bool Validate(const TOccurrenceData& data);
    void ClearForm();
    TStringArray MissingUploads() const;

    void lnkAddFileClick();
    void grdFilesImageClick(int64_t row);
    void btnOKClick();

    TOccurrenceForm Form_;
    TUserList Operators_;
    TOccurrenceTypeList Types_;
    TCameraList Cameras_;
    TCustomFieldList Fields_;
    std::vector<bool> CameraChecked_;
    TStringArray Files_;
    std::vector<std::pair<size_t, std::string_view>> Captions_;
};

// Shown in the plug-in's window after a save: its hidden field tells the plug-in to close.
class TF_OccurrenceInserted : public TF_Base {
public:
    explicit TF_OccurrenceInserted(TUserSession& session);

    THtmlText& lblText;

    TPageRights Rights() const override { return TPageRights::LoggedIn(); }

protected:
    void ApplyTexts() override;
    void OnRender() override;
};

// Opens the form; the built-in administrator stays where he is.
void ShowOccurrenceInsert(TOccurrenceForm form);

// The menu's "Insert" link and the log-in page's plug-in road.
void RegisterOccurrenceInsertPages();
