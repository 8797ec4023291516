/*
 * Implements the windowless logic of one occurrence: helpers that turn the announced paths into
 * sized files, build the start request's fields and the page that submits them, format the server
 * URL and pick the window's texts, and TNewOccurrenceFlow, a state machine driven by page loads
 * and FTP answers. DocumentFinished reads the insertion page's hidden fields and starts the
 * upload. ConnectDone, SizeDone, StoreProgress and StoreDone each act only in the state that
 * expects them, so answers arriving late are ignored. SendFrom walks the files in order. A retry
 * reconnects and first asks each file's remote size, skipping files already whole.
 */
#include "plugin/NewOccurrenceFlow.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/Files.h"
#include "common/Cipher.h"
#include "common/DateTime.h"
#include "common/HtmlEscape.h"
#include "common/Log.h"
#include "common/Utils.h"

namespace {

// Values of the hidden QTV_PAGE_ACTION field, compared ignoring case after trimming: the first
// marks the insertion form, the second the page shown once the occurrence is saved.
constexpr std::string_view kInsertAction = "QTV_OCCURRENCE_INSERT";
constexpr std::string_view kInsertedAction = "QTV_OCCURRENCE_INSERTED";

struct TTextEntry {
    std::string_view Key;
    std::string_view Portuguese;
    std::string_view English;
};

// Searched linearly by PluginText; the texts are returned as they stand, without formatting.
constexpr TTextEntry kTexts[] = {
    {"IDS_0000",
     "Falha ao enviar o arquivo. Deseja tentar enviar novamente? Se o arquivo não for enviado a ocorrência "
     "será "
     "cancelada.",
     "Error uppon sending the file. Do want to try again? If the file is not sent the occurrence will be "
     "cancelled."},
    {"IDS_0001", "Falha no FTP", "FTP Error"},
    {"IDS_0002", "Deseja cancelar a inserção da ocorrência?",
     "Do you want to cancel the occurrence insertion?"},
    {"IDS_0003", "Aviso", "Warning"},
    {"IDS_0004", "Ocorrência salva com sucesso", "Occurrence saved successfully"},
    {"TF_NewOccurrence", "Inserir Ocorrência", "Insert Occurrence"},
    {"lblProgressLabel", "Andamento do envio do arquivo", "File transfer progress"},
    {"btnClose", "Cancelar", "Cancel"},
};

}  // namespace

TStringArray SplitList(std::string_view text) {
    // The array is sized from CountFields before splitting; zero fields give an empty array and
    // SplitFields is never called.
    const int count = CountFields(text, ',');
    TStringArray pieces(static_cast<size_t>(count));
    if (count > 0)
        SplitFields(text, pieces, count - 1, ',');
    return pieces;
}

std::optional<std::vector<TOccurrenceFile>> ReadOccurrenceFiles(const TStringArray& paths) {
    std::vector<TOccurrenceFile> files;
    // All or nothing: the first unusable path ends the loop with nullopt, while an empty list
    // gives an empty vector. The error_code overloads report filesystem failures instead of
    // throwing.
    for (const std::string& path : paths) {
        std::error_code error;
        // Only a regular file can be sent; a folder or a broken link counts as missing.
        if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
            Log(TLogLevel::Warning, "plugin", "no file \"" + path + "\" to send");
            return std::nullopt;
        }
        // The size is read now, once; the progress total and the retry's whole-file check both
        // compare against this value.
        const auto size = std::filesystem::file_size(path, error);
        if (error) {
            Log(TLogLevel::Warning, "plugin", "cannot read the size of \"" + path + "\": " + error.message());
            return std::nullopt;
        }
        files.push_back({path, static_cast<int64_t>(size)});
    }
    return files;
}

TFormFields StartParameters(const std::vector<TOccurrenceFile>& files, const TStringArray& cameras,
                            TDateTime dateTime, int32_t language) {
    TFormFields fields{{"Redirect", "OCCURRENCE_INSERT"}};
    // DATETIME is left out for the kNoDateTime marker and for NaN or infinite values.
    if (dateTime != kNoDateTime && std::isfinite(dateTime))
        fields.emplace_back("DATETIME", FormatIsoDateTime(dateTime));
    fields.emplace_back("LANGUAGE", std::to_string(language));
    if (!cameras.empty()) {
        std::string list;
        // Every camera gets a trailing comma, the last one too: "A" and "B" give "A,B,".
        for (const std::string& camera : cameras)
            list += camera + ",";
        fields.emplace_back("CAMERA", list);
    }
    // Indices start at 0 and pair up: FILE0 with SIZE0, FILE1 with SIZE1.
    for (size_t i = 0; i < files.size(); ++i) {
        fields.emplace_back("FILE" + std::to_string(i), files[i].Path);
        fields.emplace_back("SIZE" + std::to_string(i), std::to_string(files[i].Size));
    }
    return fields;
}

std::string StartPageHtml(std::string_view url, const TFormFields& parameters) {
    // The url and every name and value are HTML-escaped because they land inside quoted
    // attributes; onload submits the first form as soon as the page loads.
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
        "<body onload=\"document.forms[0].submit()\"><form method=\"post\" accept-charset=\"UTF-8\" "
        "enctype=\"application/x-www-form-urlencoded\" action=\"" +
        HtmlEscape(url) + "\">";
    for (const auto& [name, value] : parameters) {
        html +=
            "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">";
    }
    html += "</form></body></html>";
    return html;
}

std::string ServerUrl(std::string_view host, int32_t port) {
    const std::string name(host);
    const bool v6 = name.find(':') != std::string::npos && !name.starts_with("[");
    return "http://" + (v6 ? "[" + name + "]" : name) + ":" + std::to_string(port) + "/";
}

int ProgressPercent(int64_t sentBefore, int64_t current, int64_t total) {
    if (total <= 0)
        return 100;
    // Clamping keeps the result in 0..100, and integer division rounds down: 300 sent before plus
    // 150 of the current file out of 1000 gives 45, and 999 of 1000 gives 99.
    const int64_t done = std::clamp<int64_t>(sentBefore + current, 0, total);
    // done <= total, so done * 100 overflows only for totals beyond 92 petabytes.
    return static_cast<int>(done * 100 / total);
}

TPluginLanguage PluginLanguage(int32_t language) {
    // Only 2 selects English; 0, 1 and every other value fall back to Portuguese.
    return language == 2 ? TPluginLanguage::English : TPluginLanguage::Portuguese;
}

std::string PluginText(std::string_view key, TPluginLanguage language) {
    for (const TTextEntry& entry : kTexts) {
        if (entry.Key == key)
            return std::string(language == TPluginLanguage::English ? entry.English : entry.Portuguese);
    }
    return std::string(key);
}

// ---- THiddenFields ---------------------------------------------------------------------------------------

void THiddenFields::Set(std::string name, std::string value) {
    Fields_.emplace_back(std::move(name), std::move(value));
}

std::string THiddenFields::Value(std::string_view name) const {
    // Set appends without replacing, so with duplicate names the first one set wins.
    for (const auto& [key, value] : Fields_) {
        if (SameText(key, name))
            return value;
    }
    return {};
}

// ---- TNewOccurrenceFlow ----------------------------------------------------------------------------------

TNewOccurrenceFlow::TNewOccurrenceFlow(std::vector<TOccurrenceFile> files, TFlowActions& actions)
    : Files_(std::move(files)), Actions_(actions) {
    // TotalSize_ is the sum of the announced sizes and is the denominator of every percentage.
    for (const TOccurrenceFile& file : Files_)
        TotalSize_ += file.Size;
}

std::string TNewOccurrenceFlow::RemoteName(const TOccurrenceFile& file) const {
    // No separator is added between the directory and the temporary name; only a "-" goes before
    // the file part.
    return InsertDirectory_ + TemporaryName_ + "-" + SafeUploadName(file.Path);
}

void TNewOccurrenceFlow::DocumentFinished(const THiddenFields& fields) {
    // Once the occurrence is saved or the window is closing, no page may restart anything.
    if (State_ == TFlowState::Saved || State_ == TFlowState::Closed)
        return;
    const std::string action = TrimText(fields.Value("QTV_PAGE_ACTION"));
    if (SameText(action, kInsertAction)) {
        // Later renders of the insertion page (a refused OK, the send-files page and back) find the
        // upload running or done.
        if (UploadStarted_)
            return;
        InsertDirectory_ = fields.Value("QTV_OCCURRENCE_INSERT_DIR");
        TemporaryName_ = fields.Value("QTV_OCCURRENCE_TEMP_DIR");
        // The credentials arrive encrypted in the page and are decrypted with CipherKeyText before
        // they are handed to Connect.
        User_ = DecryptText(fields.Value("QTV_OCCURRENCE_USERNAME"), CipherKeyText());
        Password_ = DecryptText(fields.Value("QTV_OCCURRENCE_PASSWORD"), CipherKeyText());
        StartUpload();
    } else if (SameText(action, kInsertedAction)) {
        // The connection is dropped before the dialog. State_ is Saved while Inform is open, so a
        // close request during it returns true without asking.
        Actions_.Abort();
        State_ = TFlowState::Saved;
        Actions_.Inform("IDS_0004", "IDS_0003");
        State_ = TFlowState::Closed;
        Actions_.CloseWindow();
    }
}

void TNewOccurrenceFlow::StartUpload() {
    // On the first start UploadStarted_ is still false, so nothing is checked; a retry from Failed
    // finds it true and queries remote sizes first.
    CheckRemote_ = UploadStarted_;
    UploadStarted_ = true;
    State_ = TFlowState::Connecting;
    Actions_.Connect(User_, Password_);
}

void TNewOccurrenceFlow::ConnectDone(bool ok, const std::string& reply) {
    // A stale answer, arriving after a failure or a close changed the state, is dropped here.
    if (State_ != TFlowState::Connecting)
        return;
    Actions_.ShowStatus(reply);
    if (!ok)
        return Failed(reply);
    // Counting restarts from zero on every connection; files the retry skips add their sizes back
    // in SizeDone.
    SentSize_ = 0;
    SendFrom(0);
}

// Sends the files from index on; a retry first asks the server whether a file already arrived whole.
void TNewOccurrenceFlow::SendFrom(size_t index) {
    Index_ = index;
    // Past the last file, Progress(0) reports even an unchanged percentage because State_ is now
    // AllSent.
    if (Index_ >= Files_.size()) {
        State_ = TFlowState::AllSent;
        Progress(0);
        return;
    }
    const TOccurrenceFile& file = Files_[Index_];
    // CheckRemote_ stays set for the whole retry, so every remaining file is checked, not only the
    // one that failed.
    if (CheckRemote_) {
        State_ = TFlowState::Checking;
        Actions_.QuerySize(RemoteName(file));
    } else {
        State_ = TFlowState::Sending;
        Progress(0);
        Actions_.Store(file.Path, RemoteName(file));
    }
}

void TNewOccurrenceFlow::SizeDone(bool ok, const std::string& reply, int64_t remoteSize) {
    if (State_ != TFlowState::Checking)
        return;
    Actions_.ShowStatus(reply);
    if (!ok)
        return Failed(reply);
    const TOccurrenceFile& file = Files_[Index_];
    // Only an exact size match counts as arrived: -1 (no file) or a shorter partial file is stored
    // again from the start.
    if (remoteSize == file.Size) {
        SentSize_ += file.Size;
        Progress(0);
        return SendFrom(Index_ + 1);
    }
    State_ = TFlowState::Sending;
    Progress(0);
    Actions_.Store(file.Path, RemoteName(file));
}

void TNewOccurrenceFlow::StoreProgress(int64_t bytesOfCurrentFile) {
    // Progress from a store that is no longer the current step is ignored.
    if (State_ == TFlowState::Sending)
        Progress(bytesOfCurrentFile);
}

void TNewOccurrenceFlow::StoreDone(bool ok, const std::string& reply) {
    if (State_ != TFlowState::Sending)
        return;
    Actions_.ShowStatus(reply);
    if (!ok)
        return Failed(reply);
    SentSize_ += Files_[Index_].Size;
    SendFrom(Index_ + 1);
}

void TNewOccurrenceFlow::Progress(int64_t current) {
    const int percent = ProgressPercent(SentSize_, current, TotalSize_);
    // Unchanged percentages are skipped to spare the window, except in AllSent, where the final
    // value is always shown.
    if (percent == Percent_ && State_ != TFlowState::AllSent)
        return;
    Percent_ = percent;
    Actions_.ShowProgress(percent);
}

void TNewOccurrenceFlow::Failed(const std::string& reply) {
    Log(TLogLevel::Warning, "plugin", "upload failed: " + reply);
    // Abort comes first so that the dropped connection answers nothing more, and Stopped makes the
    // flow ignore any answer already queued. Yes retries with remote checks. No leads to the
    // cancel question; refusing it leaves the flow Stopped.
    Actions_.Abort();
    State_ = TFlowState::Stopped;
    if (Actions_.Ask("IDS_0000", "IDS_0001") == TAnswer::Yes)
        return StartUpload();
    if (CloseRequested())
        Actions_.CloseWindow();
}

bool TNewOccurrenceFlow::CloseRequested() {
    // After the save, or once closing has begun, the window closes without another question.
    if (State_ == TFlowState::Saved || State_ == TFlowState::Closed)
        return true;
    if (Actions_.Ask("IDS_0002", "IDS_0003") == TAnswer::No)
        return false;
    // Agreeing to cancel drops the connection at once; Closed then makes the flow ignore any later
    // page or answer.
    Actions_.Abort();
    State_ = TFlowState::Closed;
    return true;
}
