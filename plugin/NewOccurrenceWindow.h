#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Types.h"
#include "plugin/FtpUploader.h"
#include "plugin/NewOccurrenceFlow.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;
typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

// The test hook, off unless its environment variables are set. QUOTELV_TEST_SCRIPT names a script run in
// the page after each finished document; QUOTELV_TEST_ANSWERS ("yes,no,…") answers the window's questions
// in order and accepts its messages. With either set, the page's alerts and confirmations are accepted
// too. Each question, message and page dialog is written to standard error.
struct TPluginTestHook {
    bool Enabled = false;
    std::string Script;
    std::deque<TAnswer> Answers;

    static TPluginTestHook FromEnvironment();
};

// The plug-in window: the embedded browser on the server's insertion road, the upload progress and the
// Cancel button. Lives on the thread that called NewOccurrence, which must be able to run GTK.
class TF_NewOccurrence final : private TFlowActions {
public:
    struct TArguments {
        std::string Server;
        int32_t HttpPort = 0;
        int32_t FtpPort = 0;
        std::vector<TOccurrenceFile> Files;
        TStringArray Cameras;
        TDateTime DateTime = kNoDateTime;
        int32_t Language = 1;
    };

    TF_NewOccurrence(TArguments arguments, TPluginTestHook hook);
    ~TF_NewOccurrence() override;
    TF_NewOccurrence(const TF_NewOccurrence&) = delete;
    TF_NewOccurrence& operator=(const TF_NewOccurrence&) = delete;

    // Shows the window and returns when it has closed.
    void ShowModal();

private:
    // TFlowActions
    void Connect(const std::string& user, const std::string& password) override;
    void QuerySize(const std::string& remoteName) override;
    void Store(const std::string& localPath, const std::string& remoteName) override;
    void Abort() override;
    void ShowProgress(int percent) override;
    void ShowStatus(const std::string& line) override;
    TAnswer Ask(std::string_view textKey, std::string_view captionKey) override;
    void Inform(std::string_view textKey, std::string_view captionKey) override;
    void CloseWindow() override;

    void BuildControls();
    void Navigate();
    void DocumentFinished();
    void RunTestScript();
    void FieldsRead(THiddenFields fields);
    void UploadReported(TFtpUploader::TReport report);

    // Runs work on the main loop; held back while a question is open, so that the flow never answers an
    // upload step in the middle of asking something.
    void Post(std::function<void()> work);
    void SchedulePending();
    static int RunPending(void* window);

    // Runs an event handler; an error is logged and the window stays usable.
    void Guarded(const char* handler, const std::function<void()>& work);

    TArguments Arguments_;
    TPluginTestHook Hook_;
    TPluginLanguage Language_;
    std::string Url_;
    TNewOccurrenceFlow Flow_;
    std::unique_ptr<TFtpUploader> Uploader_;

    GtkWidget* Window_ = nullptr;
    WebKitWebView* WBEmbbeded_ = nullptr;
    GtkWidget* lblProgressLabel_ = nullptr;
    GtkWidget* pbFile_ = nullptr;
    GtkWidget* lblProgress_ = nullptr;
    GtkWidget* btnClose_ = nullptr;
    GtkWidget* stbFTPMessages_ = nullptr;
    GMainLoop* Loop_ = nullptr;
    GCancellable* Cancellable_ = nullptr;
    // Held by the browser's pending callbacks, which may be answered after the window is gone.
    std::shared_ptr<TF_NewOccurrence*> Alive_;
    bool Closed_ = false;
    int OpenQuestions_ = 0;

    std::mutex PendingMutex_;
    std::deque<std::function<void()>> Pending_;
    unsigned PendingSource_ = 0;
};
