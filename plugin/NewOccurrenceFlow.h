#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Types.h"

// The plug-in's side of one occurrence, without any window: the files the surveillance client announced,
// the start request that opens the server's insertion road, and the upload that runs while the operator
// fills in the form. The window and the FTP worker are thin around TNewOccurrenceFlow.

// One file to send: its full local path and its size when NewOccurrence was called.
struct TOccurrenceFile {
    std::string Path;
    int64_t Size = 0;
};

// The comma-separated pieces of a Files or Cameras argument, trimmed; a trailing "," gives no empty piece.
TStringArray SplitList(std::string_view text);

// The files of the paths with their sizes, or nothing when one path names no regular file.
std::optional<std::vector<TOccurrenceFile>> ReadOccurrenceFiles(const TStringArray& paths);

// The parameters of the start request in the order the server reads them: Redirect first, DATETIME (only
// for a moment other than -1), LANGUAGE, CAMERA (only with cameras; every name followed by ","), then
// FILE<n> and SIZE<n> for each file. Values are UTF-8 text.
using TFormFields = std::vector<std::pair<std::string, std::string>>;
TFormFields StartParameters(const std::vector<TOccurrenceFile>& files, const TStringArray& cameras,
                            TDateTime dateTime, int32_t language);

// A page that posts the parameters to url at once, as an application/x-www-form-urlencoded form in
// UTF-8: the embedded browser navigates with a POST body only through a form.
std::string StartPageHtml(std::string_view url, const TFormFields& parameters);

// "http://host:port/"; an IPv6 address is put in brackets.
std::string ServerUrl(std::string_view host, int32_t port);

// Percentage of the whole upload: (bytes of the files already sent + bytes of the current file) * 100 /
// total, within 0..100; a total of zero counts as complete.
int ProgressPercent(int64_t sentBefore, int64_t current, int64_t total);

// ---- Texts of the window ---------------------------------------------------------------------------------

// 1 Portuguese, 2 English; any other number is taken as Portuguese.
enum class TPluginLanguage { Portuguese, English };
TPluginLanguage PluginLanguage(int32_t language);

// The window's texts by key ("IDS_0000"…"IDS_0004" and the captions of the controls); the key itself when
// it is unknown.
std::string PluginText(std::string_view key, TPluginLanguage language);

// ---- The upload ------------------------------------------------------------------------------------------

// The hidden fields of the server page's form "SubmitForm", looked up by name ignoring case.
class THiddenFields {
public:
    void Set(std::string name, std::string value);
    // Empty when the field is missing.
    std::string Value(std::string_view name) const;

private:
    TFormFields Fields_;
};

enum class TAnswer { Yes, No };

// What the flow asks of the window and of the FTP worker. Requests to the worker are answered later, one
// at a time, through the flow's ...Done calls.
class TFlowActions {
public:
    virtual ~TFlowActions() = default;
    // Drops any connection (ending its transfer) and logs in afresh.
    virtual void Connect(const std::string& user, const std::string& password) = 0;
    // The size of a file on the server; answered with SizeDone.
    virtual void QuerySize(const std::string& remoteName) = 0;
    virtual void Store(const std::string& localPath, const std::string& remoteName) = 0;
    // Ends the connection and any transfer at once; nothing more is answered for it.
    virtual void Abort() = 0;
    virtual void ShowProgress(int percent) = 0;
    virtual void ShowStatus(const std::string& line) = 0;
    virtual TAnswer Ask(std::string_view textKey, std::string_view captionKey) = 0;
    virtual void Inform(std::string_view textKey, std::string_view captionKey) = 0;
    // Closes the window without asking anything more.
    virtual void CloseWindow() = 0;
};

enum class TFlowState {
    WaitingForPage,  // the insertion page has not been seen yet
    Connecting,
    Checking,  // asking the server what a retry may skip
    Sending,
    AllSent,
    Stopped,  // an upload failed and was not retried
    Saved,
    Closed,
};

class TNewOccurrenceFlow {
public:
    TNewOccurrenceFlow(std::vector<TOccurrenceFile> files, TFlowActions& actions);

    // A document finished loading; fields are the hidden fields of its "SubmitForm".
    void DocumentFinished(const THiddenFields& fields);

    // Answers of the FTP worker. reply is the server's last reply line.
    void ConnectDone(bool ok, const std::string& reply);
    // remoteSize is -1 when the server has no such file.
    void SizeDone(bool ok, const std::string& reply, int64_t remoteSize);
    void StoreProgress(int64_t bytesOfCurrentFile);
    void StoreDone(bool ok, const std::string& reply);

    // The operator closes the window: true when it may close. Before the save this asks first, and
    // agreeing ends the upload.
    bool CloseRequested();

    TFlowState State() const { return State_; }
    bool UploadStarted() const { return UploadStarted_; }
    int Percent() const { return Percent_; }
    // The remote name of a file: insert directory + temporary name + "-" + its file name.
    std::string RemoteName(const TOccurrenceFile& file) const;

private:
    void StartUpload();
    void SendFrom(size_t index);
    void Failed(const std::string& reply);
    void Progress(int64_t current);

    std::vector<TOccurrenceFile> Files_;
    TFlowActions& Actions_;
    TFlowState State_ = TFlowState::WaitingForPage;
    bool UploadStarted_ = false;
    std::string InsertDirectory_;
    std::string TemporaryName_;
    std::string User_;
    std::string Password_;
    size_t Index_ = 0;
    int64_t TotalSize_ = 0;
    int64_t SentSize_ = 0;
    // A retry first asks the server which files already arrived whole.
    bool CheckRemote_ = false;
    int Percent_ = 0;
};
