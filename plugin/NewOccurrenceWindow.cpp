/*
 * Builds the GTK window around TNewOccurrenceFlow: a WebKit view that posts the start request
 * through a self-submitting page, then a progress row and an FTP status bar. The window is the
 * flow's TFlowActions: it forwards FTP requests to a TFtpUploader and shows progress, status lines
 * and modal dialogs. Reports from the uploader's worker thread and results of asynchronous script
 * reads are queued by Post and run on the main thread by RunPending, which waits while a dialog is
 * open and stops once the window is destroyed. ShowModal runs a main loop until the destroy
 * handler quits it. An environment-driven test hook replaces the dialogs with scripted answers.
 */
#include "plugin/NewOccurrenceWindow.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/Log.h"
#include "common/Utils.h"

namespace {

// The design of the window's client area above the status bar; the controls below the browser keep their
// distance to its bottom edge, and those on the right to its right edge.
constexpr int kDesignWidth = 649;
constexpr int kDesignHeight = 547;
constexpr int kStatusBarHeight = 19;
// The browser and the row are placed in this area, so their margins are derived from it: 547 - 19
// = 528.
constexpr int kAreaHeight = kDesignHeight - kStatusBarHeight;

// Must match the wanted list in kReadHiddenFields; only these keys are copied into THiddenFields.
constexpr const char* kHiddenFieldKeys[] = {"QTV_PAGE_ACTION", "QTV_OCCURRENCE_INSERT_DIR",
                                            "QTV_OCCURRENCE_TEMP_DIR", "QTV_OCCURRENCE_USERNAME",
                                            "QTV_OCCURRENCE_PASSWORD"};

// The values of the wanted INPUT elements of the form "SubmitForm", by upper-case name; null without the
// form.
constexpr const char* kReadHiddenFields = R"js(
(function () {
  var form = document.forms['SubmitForm'];
  if (!form) return null;
  var wanted = ['QTV_PAGE_ACTION', 'QTV_OCCURRENCE_INSERT_DIR', 'QTV_OCCURRENCE_TEMP_DIR',
                'QTV_OCCURRENCE_USERNAME', 'QTV_OCCURRENCE_PASSWORD'];
  var found = {};
  var inputs = form.getElementsByTagName('input');
  for (var i = 0; i < inputs.length; ++i) {
    var name = (inputs[i].name || '').toUpperCase();
    if (wanted.indexOf(name) >= 0 && !(name in found)) found[name] = inputs[i].value;
  }
  return found;
})()
)js";

void TestLine(std::string_view text) {
    // Test output goes to stderr behind a fixed prefix, flushed at each line by endl.
    std::cerr << "quotelv-test: " << text << std::endl;
}

}  // namespace

TPluginTestHook TPluginTestHook::FromEnvironment() {
    // Either variable enables the hook. An empty QUOTELV_TEST_SCRIPT does not, but a
    // QUOTELV_TEST_ANSWERS that is set and empty does, leaving no answers, so every question is
    // answered No.
    TPluginTestHook hook;
    const char* script = std::getenv("QUOTELV_TEST_SCRIPT");
    const char* answers = std::getenv("QUOTELV_TEST_ANSWERS");
    if (script != nullptr && *script != '\0') {
        hook.Enabled = true;
        std::ifstream file(script, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        // A script that cannot be read is logged but keeps the hook enabled, with whatever text
        // was read.
        if (!file)
            Log(TLogLevel::Error, "plugin", std::string("cannot read the test script ") + script);
        hook.Script = text.str();
    }
    if (answers != nullptr) {
        hook.Enabled = true;
        for (const std::string& answer : SplitList(answers)) {
            // Each listed piece equal to "yes", ignoring case, answers Yes; any other piece
            // answers No.
            hook.Answers.push_back(SameText(answer, "yes") ? TAnswer::Yes : TAnswer::No);
        }
    }
    return hook;
}

TF_NewOccurrence::TF_NewOccurrence(TArguments arguments, TPluginTestHook hook)
    : Arguments_(std::move(arguments)),
      Hook_(std::move(hook)),
      Language_(PluginLanguage(Arguments_.Language)),
      Url_(ServerUrl(Arguments_.Server, Arguments_.HttpPort)),
      Flow_(Arguments_.Files, *this) {
    Cancellable_ = g_cancellable_new();
    // Alive_ owns a pointer to this window. Asynchronous callbacks hold weak copies and find it
    // gone once the destructor resets it.
    Alive_ = std::make_shared<TF_NewOccurrence*>(this);
    Uploader_ = std::make_unique<TFtpUploader>(
        Arguments_.Server, Arguments_.FtpPort, [this](TFtpUploader::TReport report) {
            // This lambda runs on the uploader's worker thread, so it only queues the report for
            // the main thread.
            Post([this, report = std::move(report)]() mutable { UploadReported(std::move(report)); });
        });
    BuildControls();
}

TF_NewOccurrence::~TF_NewOccurrence() {
    // The worker ends first: its last reports must not reach a window that is going away.
    Uploader_.reset();
    // With Alive_ gone, script reads still in flight find no window; cancelling then ends them
    // with G_IO_ERROR_CANCELLED.
    Alive_.reset();
    g_cancellable_cancel(Cancellable_);
    // The idle source points at this object, so it must not fire after the destructor.
    if (PendingSource_ != 0)
        g_source_remove(PendingSource_);
    // Closed_ is set by the destroy handler, so the window is destroyed here only if that has not
    // happened yet.
    if (!Closed_ && Window_ != nullptr)
        gtk_widget_destroy(Window_);
    g_object_unref(Cancellable_);
    if (Loop_ != nullptr)
        g_main_loop_unref(Loop_);
}

void TF_NewOccurrence::BuildControls() {
    Window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(Window_), PluginText("TF_NewOccurrence", Language_).c_str());
    gtk_window_set_default_size(GTK_WINDOW(Window_), kDesignWidth, kDesignHeight);
    gtk_window_set_position(GTK_WINDOW(Window_), GTK_WIN_POS_CENTER);
    gtk_window_set_modal(GTK_WINDOW(Window_), TRUE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(Window_), box);
    GtkWidget* area = gtk_overlay_new();
    gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);

    // The browser fills the area around its margins and follows every resize.
    WBEmbbeded_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkWidget* browser = GTK_WIDGET(WBEmbbeded_);
    gtk_widget_set_margin_start(browser, 8);
    gtk_widget_set_margin_top(browser, 8);
    // The design places the browser at 8,8 with a size of 633x484, so the right margin is 649 -
    // 641 = 8 and the bottom margin is 528 - 492 = 36, which leaves room for the row.
    gtk_widget_set_margin_end(browser, kDesignWidth - (8 + 633));
    gtk_widget_set_margin_bottom(browser, kAreaHeight - (8 + 484));
    gtk_widget_set_size_request(browser, 200, 150);
    gtk_container_add(GTK_CONTAINER(area), browser);

    // The row under the browser keeps to the bottom edge; the bar takes the width the label leaves, so a
    // longer caption never runs under it, and the percentage and the button keep to the right edge.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_valign(row, GTK_ALIGN_END);
    gtk_widget_set_margin_start(row, 8);
    // The design puts the button's right edge at 645 and the row's bottom at 523, giving margins
    // of 4 and 5.
    gtk_widget_set_margin_end(row, kDesignWidth - (570 + 75));
    gtk_widget_set_margin_bottom(row, kAreaHeight - (498 + 25));
    lblProgressLabel_ = gtk_label_new(PluginText("lblProgressLabel", Language_).c_str());
    pbFile_ = gtk_progress_bar_new();
    gtk_widget_set_name(pbFile_, "pbFile");
    gtk_widget_set_valign(pbFile_, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(pbFile_, TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    // The provider is attached only to the bar, selected by the name "pbFile", to raise its trough
    // and fill to 15 pixels.
    gtk_css_provider_load_from_data(css, "#pbFile trough, #pbFile progress { min-height: 15px; }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(pbFile_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    lblProgress_ = gtk_label_new("0 %");
    gtk_label_set_xalign(GTK_LABEL(lblProgress_), 0);
    gtk_widget_set_size_request(lblProgress_, 40, -1);
    btnClose_ = gtk_button_new_with_label(PluginText("btnClose", Language_).c_str());
    gtk_widget_set_size_request(btnClose_, 75, 25);
    for (GtkWidget* control : {lblProgressLabel_, pbFile_, lblProgress_, btnClose_}) {
        // Only the bar expands and fills; the label, the percentage and the button keep their
        // natural or requested widths.
        gtk_box_pack_start(GTK_BOX(row), control, control == pbFile_, control == pbFile_, 0);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(area), row);

    stbFTPMessages_ = gtk_statusbar_new();
    gtk_widget_set_size_request(stbFTPMessages_, 50, kStatusBarHeight);
    gtk_box_pack_end(GTK_BOX(box), stbFTPMessages_, FALSE, FALSE, 0);

    g_signal_connect(Window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* window = static_cast<TF_NewOccurrence*>(data);
                         bool mayClose = false;
                         window->Guarded("FormClose", [&] { mayClose = window->Flow_.CloseRequested(); });
                         if (mayClose)
                             window->CloseWindow();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(Window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         // Destroying by any path marks the window closed, which stops RunPending,
                         // and ends ShowModal's loop.
                         auto* window = static_cast<TF_NewOccurrence*>(data);
                         window->Closed_ = true;
                         if (window->Loop_ != nullptr)
                             g_main_loop_quit(window->Loop_);
                     }),
                     this);
    g_signal_connect(btnClose_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* window = static_cast<TF_NewOccurrence*>(data);
                         bool mayClose = false;
                         window->Guarded("btnCloseClick", [&] { mayClose = window->Flow_.CloseRequested(); });
                         if (mayClose)
                             window->CloseWindow();
                     }),
                     this);
    g_signal_connect(
        WBEmbbeded_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            // Only a finished load is passed on; the other load events carry no complete document
            // to read.
            if (event != WEBKIT_LOAD_FINISHED)
                return;
            auto* window = static_cast<TF_NewOccurrence*>(data);
            window->Guarded("WBEmbbededDocumentComplete", [window] { window->DocumentFinished(); });
        }),
        this);
    g_signal_connect(
        WBEmbbeded_, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
            // Returning FALSE only logs the failure and leaves the failed load to WebKit's own
            // handling.
            Log(TLogLevel::Warning, "plugin",
                std::string("cannot load ") + uri + ": " + (error != nullptr ? error->message : "?"));
            return FALSE;
        }),
        this);
    g_signal_connect(
        WBEmbbeded_, "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
            auto* window = static_cast<TF_NewOccurrence*>(data);
            // Without the hook, page dialogs are left to WebKit. With it, each one is logged,
            // confirmations are accepted, and TRUE marks it handled, so nothing is shown.
            if (!window->Hook_.Enabled)
                return FALSE;
            const auto type = webkit_script_dialog_get_dialog_type(dialog);
            const std::string message = webkit_script_dialog_get_message(dialog);
            TestLine((type == WEBKIT_SCRIPT_DIALOG_ALERT ? "alert " : "confirm ") + message);
            if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            return TRUE;
        }),
        this);
}

void TF_NewOccurrence::ShowModal() {
    // Navigate only starts the load; its signals are handled once the loop below runs, and that
    // loop blocks until the destroy handler quits it.
    gtk_widget_show_all(Window_);
    Navigate();
    Loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(Loop_);
}

// The browser posts the start request through a page holding it as a form, which it submits at once.
void TF_NewOccurrence::Navigate() {
    const TFormFields parameters =
        StartParameters(Arguments_.Files, Arguments_.Cameras, Arguments_.DateTime, Arguments_.Language);
    // A null base URI means the start page has no http URI, so its own load-changed does not
    // trigger a field read.
    webkit_web_view_load_html(WBEmbbeded_, StartPageHtml(Url_, parameters).c_str(), nullptr);
}

void TF_NewOccurrence::DocumentFinished() {
    const char* uri = webkit_web_view_get_uri(WBEmbbeded_);
    // The start page is ours; only the server's pages speak to the plug-in.
    if (uri == nullptr || !(g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://")))
        return;
    webkit_web_view_evaluate_javascript(
        WBEmbbeded_, kReadHiddenFields, -1, nullptr, nullptr, Cancellable_,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            // The heap weak_ptr passed as user data is owned here and freed on every return path,
            // errors included.
            const std::unique_ptr<std::weak_ptr<TF_NewOccurrence*>> token(
                static_cast<std::weak_ptr<TF_NewOccurrence*>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (error != nullptr) {
                // A cancelled read belongs to a window that is gone.
                if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    Log(TLogLevel::Warning, "plugin",
                        std::string("cannot read the page's fields: ") + error->message);
                }
                g_error_free(error);
                return;
            }
            const auto alive = token->lock();
            // The window was destroyed after the read started; the value must still be released.
            if (!alive) {
                g_object_unref(value);
                return;
            }
            TF_NewOccurrence* window = *alive;
            THiddenFields fields;
            // The script returns null when the page has no SubmitForm, so such pages never reach
            // the flow.
            const bool found = jsc_value_is_object(value);
            if (found) {
                for (const char* key : kHiddenFieldKeys) {
                    // Missing keys are not set; THiddenFields::Value then returns an empty string
                    // for them.
                    if (!jsc_value_object_has_property(value, key))
                        continue;
                    JSCValue* property = jsc_value_object_get_property(value, key);
                    char* text = jsc_value_to_string(property);
                    fields.Set(key, text != nullptr ? text : "");
                    g_free(text);
                    g_object_unref(property);
                }
            }
            g_object_unref(value);
            if (found)
                window->Post([window, fields = std::move(fields)] { window->FieldsRead(fields); });
        },
        new std::weak_ptr<TF_NewOccurrence*>(Alive_));
    // The test script runs on every server page, right after the field read is started.
    RunTestScript();
}

void TF_NewOccurrence::RunTestScript() {
    if (Hook_.Script.empty())
        return;
    webkit_web_view_evaluate_javascript(
        WBEmbbeded_, Hook_.Script.c_str(), static_cast<gssize>(Hook_.Script.size()), nullptr,
        "quotelv-test.js", Cancellable_,
        +[](GObject* view, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (error != nullptr) {
                if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    Log(TLogLevel::Warning, "plugin", std::string("test script: ") + error->message);
                g_error_free(error);
                return;
            }
            g_object_unref(value);
        },
        nullptr);
}

void TF_NewOccurrence::FieldsRead(THiddenFields fields) {
    Guarded("WBEmbbededDocumentComplete", [&] { Flow_.DocumentFinished(fields); });
}

void TF_NewOccurrence::UploadReported(TFtpUploader::TReport report) {
    // Reports of a connection that was dropped since mean nothing any more.
    if (report.Generation != Uploader_->Generation())
        return;
    Guarded("OnUploadRequestDone", [&] {
        // A progress report is checked before its kind, because it is a step of a store and not
        // its end.
        if (report.Progress)
            return Flow_.StoreProgress(report.Bytes);
        switch (report.Kind) {
            case TFtpUploader::TRequestKind::Connect:
                return Flow_.ConnectDone(report.Ok, report.Reply);
            case TFtpUploader::TRequestKind::Size:
                return Flow_.SizeDone(report.Ok, report.Reply, report.Bytes);
            case TFtpUploader::TRequestKind::Store:
                return Flow_.StoreDone(report.Ok, report.Reply);
        }
    });
}

// Handlers run from GTK callbacks; any exception is logged under the handler's name and goes no
// further.
void TF_NewOccurrence::Guarded(const char* handler, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, "plugin", std::string(handler) + ": " + error.what());
    } catch (...) {
        Log(TLogLevel::Error, "plugin", std::string(handler) + ": unknown error");
    }
}

// ---- The main-loop queue ---------------------------------------------------------------------------------

void TF_NewOccurrence::Post(std::function<void()> work) {
    // Called from the worker thread as well as the main thread. The mutex guards the queue and
    // PendingSource_, so at most one idle source is pending at a time.
    std::lock_guard lock(PendingMutex_);
    Pending_.push_back(std::move(work));
    if (PendingSource_ == 0)
        PendingSource_ = g_idle_add(&TF_NewOccurrence::RunPending, this);
}

void TF_NewOccurrence::SchedulePending() {
    // Restarts the queue after a dialog, since RunPending returns while OpenQuestions_ is above
    // zero.
    std::lock_guard lock(PendingMutex_);
    if (PendingSource_ == 0 && !Pending_.empty())
        PendingSource_ = g_idle_add(&TF_NewOccurrence::RunPending, this);
}

int TF_NewOccurrence::RunPending(void* data) {
    auto* window = static_cast<TF_NewOccurrence*>(data);
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(window->PendingMutex_);
            // Work waits while a dialog is open, because gtk_dialog_run runs a nested loop and
            // queued answers would otherwise re-enter the flow mid-question. PendingSource_ is
            // cleared under the lock, so the next Post installs a new source.
            if (window->Closed_ || window->OpenQuestions_ > 0 || window->Pending_.empty()) {
                window->PendingSource_ = 0;
                return G_SOURCE_REMOVE;
            }
            work = std::move(window->Pending_.front());
            window->Pending_.pop_front();
        }
        // Work runs outside the lock so it may Post more; the loop keeps draining until one of the
        // stop conditions holds.
        work();
    }
}

// ---- TFlowActions ----------------------------------------------------------------------------------------

void TF_NewOccurrence::Connect(const std::string& user, const std::string& password) {
    Uploader_->Connect(user, password);
}

void TF_NewOccurrence::QuerySize(const std::string& remoteName) {
    Uploader_->QuerySize(remoteName);
}

void TF_NewOccurrence::Store(const std::string& localPath, const std::string& remoteName) {
    Uploader_->Store(localPath, remoteName);
}

void TF_NewOccurrence::Abort() {
    Uploader_->Abort();
}

void TF_NewOccurrence::ShowProgress(int percent) {
    // A percentage of 45 becomes a fraction of 0.45 and the label text "45 %".
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pbFile_), percent / 100.0);
    gtk_label_set_text(GTK_LABEL(lblProgress_), (std::to_string(percent) + " %").c_str());
}

void TF_NewOccurrence::ShowStatus(const std::string& line) {
    const unsigned context = gtk_statusbar_get_context_id(GTK_STATUSBAR(stbFTPMessages_), "ftp");
    // Removing the context's messages first keeps only the latest line, rather than a growing
    // stack.
    gtk_statusbar_remove_all(GTK_STATUSBAR(stbFTPMessages_), context);
    gtk_statusbar_push(GTK_STATUSBAR(stbFTPMessages_), context, line.c_str());
}

TAnswer TF_NewOccurrence::Ask(std::string_view textKey, std::string_view captionKey) {
    if (Hook_.Enabled) {
        TAnswer answer = TAnswer::No;
        // With the hook, answers are used in order; once they run out, every further question gets
        // No.
        if (Hook_.Answers.empty()) {
            Log(TLogLevel::Warning, "plugin", "the test hook has no answer left; answering no");
        } else {
            answer = Hook_.Answers.front();
            Hook_.Answers.pop_front();
        }
        TestLine(std::string(textKey) + (answer == TAnswer::Yes ? " yes" : " no"));
        return answer;
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(Window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_YES_NO, "%s", PluginText(textKey, Language_).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), PluginText(captionKey, Language_).c_str());
    // OpenQuestions_ holds back RunPending during the dialog's nested loop, and SchedulePending
    // afterwards runs whatever arrived in the meantime.
    ++OpenQuestions_;
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    --OpenQuestions_;
    gtk_widget_destroy(dialog);
    SchedulePending();
    return response == GTK_RESPONSE_YES ? TAnswer::Yes : TAnswer::No;
}

void TF_NewOccurrence::Inform(std::string_view textKey, std::string_view captionKey) {
    if (Hook_.Enabled) {
        TestLine(std::string(textKey) + " ok");
        return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(Window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", PluginText(textKey, Language_).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), PluginText(captionKey, Language_).c_str());
    // Counted like a question, so nothing queued runs while the saved-message dialog is open.
    ++OpenQuestions_;
    gtk_dialog_run(GTK_DIALOG(dialog));
    --OpenQuestions_;
    gtk_widget_destroy(dialog);
    SchedulePending();
}

void TF_NewOccurrence::CloseWindow() {
    // The destroy handler has already run, so the window must not be destroyed twice.
    if (Closed_)
        return;
    // The transfer is dropped before the window goes, so the worker stops reporting for it.
    Uploader_->Abort();
    gtk_widget_destroy(Window_);
}
