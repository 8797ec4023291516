// The plug-in's state machine without a window: the files and the start request it builds, the upload it
// drives through its actions, and what closing asks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Cipher.h"
#include "common/DateTime.h"
#include "plugin/NewOccurrenceFlow.h"
#include "plugin/Utf16.h"

namespace fs = std::filesystem;

namespace {

// Writes down what the flow asks for, and answers questions from a list.
class TRecordingActions : public TFlowActions {
public:
    // Tests the plug-in's parts that need no window: list splitting and file checks, the start
    // request and its posting page, UTF-16 and UTF-8 conversion, the texts, and above all
    // TNewOccurrenceFlow. The flow is fed by hand. DocumentFinished takes a page's hidden fields,
    // and ConnectDone, SizeDone, StoreProgress and StoreDone play the FTP worker's reports. The
    // flow answers by calling its TFlowActions. TRecordingActions logs each of those calls as a
    // string in Calls, hands out queued answers to Ask and keeps the last progress percent. Take
    // returns the log and clears it, so each check sees only the calls since the one before.
    std::vector<std::string> Calls;
    // Answers are used in order; asking with the queue empty fails the test and answers No.
    std::deque<TAnswer> Answers;
    // -1 means no progress has been shown yet.
    int Progress = -1;

    void Connect(const std::string& user, const std::string& password) override {
        Calls.push_back("connect " + user + " " + password);
    }
    void QuerySize(const std::string& remoteName) override { Calls.push_back("size " + remoteName); }
    void Store(const std::string& localPath, const std::string& remoteName) override {
        Calls.push_back("store " + localPath + " " + remoteName);
    }
    void Abort() override { Calls.push_back("abort"); }
    void ShowProgress(int percent) override { Progress = percent; }
    void ShowStatus(const std::string&) override {}
    TAnswer Ask(std::string_view textKey, std::string_view) override {
        Calls.push_back("ask " + std::string(textKey));
        EXPECT_FALSE(Answers.empty()) << "unexpected question " << textKey;
        if (Answers.empty())
            return TAnswer::No;
        const TAnswer answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void Inform(std::string_view textKey, std::string_view) override {
        Calls.push_back("inform " + std::string(textKey));
    }
    void CloseWindow() override { Calls.push_back("close"); }

    // The calls since the last look.
    std::vector<std::string> Take() { return std::exchange(Calls, {}); }
};

// The directory ends in "/", so each remote name is directory + temporary + "-" + file name, which
// is what kRemote spells out.
THiddenFields InsertPage(const std::string& temporary = "0123456789ABCDEF0123456789ABCDEF") {
    THiddenFields fields;
    // The server writes the names in upper case; they are compared ignoring case.
    fields.Set("qtv_page_action", "qtv_occurrence_insert");
    fields.Set("QTV_OCCURRENCE_INSERT_DIR", "/srv/occ/FTPRoot/");
    fields.Set("QTV_OCCURRENCE_TEMP_DIR", temporary);
    fields.Set("QTV_OCCURRENCE_USERNAME", EncryptText("oper", CipherKeyText()));
    fields.Set("QTV_OCCURRENCE_PASSWORD", EncryptText(MD5Hex("Oper-1"), CipherKeyText()));
    return fields;
}

THiddenFields InsertedPage() {
    THiddenFields fields;
    fields.Set("QTV_PAGE_ACTION", "QTV_OCCURRENCE_INSERTED");
    return fields;
}

// The flow is expected to decrypt the hidden credentials and connect with the user and the
// password's digest.
const std::string kConnect = "connect oper " + MD5Hex("Oper-1");
const std::string kRemote = "/srv/occ/FTPRoot/0123456789ABCDEF0123456789ABCDEF-";

std::vector<TOccurrenceFile> ThreeFiles() {
    // The sizes add up to 1000, so each byte sent is a tenth of a percent of the bar.
    return {{"/home/op/a.avi", 100}, {"C:\\Vídeos\\b ç.avi", 200}, {"/home/op/c.jpg", 700}};
}

TEST(PlugInFiles, TheListsAreSplitAtCommasAndAMissingFileEndsTheCheck) {
    // The process id in the folder name keeps parallel runs apart.
    const fs::path folder = fs::temp_directory_path() / ("quotelv-files-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string first = (folder / "câmera 1.avi").string();
    std::ofstream(first) << "12345";
    const std::string second = (folder / "foto.jpg").string();
    std::ofstream(second) << "ab";

    // Items are trimmed, empty items are dropped, and a trailing comma adds nothing.
    EXPECT_EQ(SplitList(" a , b ,"), (TStringArray{"a", "b"}));
    EXPECT_EQ(SplitList(""), TStringArray{});
    const auto files = ReadOccurrenceFiles(SplitList(first + "," + second + ","));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].Path, first);
    EXPECT_EQ((*files)[0].Size, 5);
    EXPECT_EQ((*files)[1].Size, 2);
    // A single missing file fails the whole list, giving an empty optional instead of a shorter
    // one.
    EXPECT_FALSE(ReadOccurrenceFiles({first, (folder / "missing.jpg").string()}));
    // A folder is no file to send.
    EXPECT_FALSE(ReadOccurrenceFiles({folder.string()}));

    // The exported function answers 1 before it touches the display: without one it would answer 2.
    void* library = dlopen(QUOTELV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using TNewOccurrence =
        int32_t (*)(const char16_t*, int32_t, int32_t, const char16_t*, const char16_t*, double, int32_t);
    const auto newOccurrence = reinterpret_cast<TNewOccurrence>(dlsym(library, "NewOccurrence"));
    ASSERT_NE(newOccurrence, nullptr);
    // DISPLAY is saved and unset so that a display cannot be reached, then restored after the
    // call.
    const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    const std::u16string paths = Utf8ToUtf16(first + "," + (folder / "missing.jpg").string() + ",");
    // The second path names a missing file, and that alone must produce the answer 1.
    EXPECT_EQ(newOccurrence(u"127.0.0.1", 1, 2, paths.c_str(), u"", -1, 1), 1);
    if (!display.empty())
        ::setenv("DISPLAY", display.c_str(), 1);
    fs::remove_all(folder);
}

TEST(PlugInStartRequest, ParametersComeInTheServersOrderAndLeaveOutWhatIsUnset) {
    const std::vector<TOccurrenceFile> files = {{"/v/saída ç.avi", 300000}, {"/v/foto.jpg", 4321}};
    const TDateTime moment = EncodeDateTime({2026, 12, 12, 14, 30, 5, 0});
    struct TCase {
        const char* Name;
        TStringArray Cameras;
        TDateTime DateTime;
        TFormFields Expected;
    };
    // The expected order is Redirect, DATETIME, LANGUAGE, CAMERA, then a FILEn and SIZEn pair per
    // file; cameras are joined with a trailing comma. An unset moment or an empty camera list
    // leaves its key out.
    const TCase cases[] = {
        {"everything",
         {"Câmera Portão", "Garagem"},
         moment,
         {{"Redirect", "OCCURRENCE_INSERT"},
          {"DATETIME", "2026-12-12 14:30:05"},
          {"LANGUAGE", "2"},
          {"CAMERA", "Câmera Portão,Garagem,"},
          {"FILE0", "/v/saída ç.avi"},
          {"SIZE0", "300000"},
          {"FILE1", "/v/foto.jpg"},
          {"SIZE1", "4321"}}},
        {"no moment, no cameras",
         {},
         kNoDateTime,
         {{"Redirect", "OCCURRENCE_INSERT"},
          {"LANGUAGE", "2"},
          {"FILE0", "/v/saída ç.avi"},
          {"SIZE0", "300000"},
          {"FILE1", "/v/foto.jpg"},
          {"SIZE1", "4321"}}},
    };
    for (const TCase& test : cases) {
        EXPECT_EQ(StartParameters(files, test.Cameras, test.DateTime, 2), test.Expected) << test.Name;
    }
    // With no files, no moment and no cameras, only Redirect and LANGUAGE remain.
    EXPECT_EQ(StartParameters({}, {}, kNoDateTime, 1),
              (TFormFields{{"Redirect", "OCCURRENCE_INSERT"}, {"LANGUAGE", "1"}}));
}

TEST(PlugInStartRequest, ThePostingPageCarriesEveryValueEscaped) {
    // An IPv6 host is put in brackets, and each value is HTML-escaped: quote, less-than,
    // greater-than, ampersand and apostrophe.
    const std::string html = StartPageHtml(
        ServerUrl("::1", 8080), {{"Redirect", "OCCURRENCE_INSERT"}, {"FILE0", "/v/a\"b<c>&d'.avi"}});
    EXPECT_NE(html.find("action=\"http://[::1]:8080/\""), std::string::npos) << html;
    EXPECT_NE(html.find("method=\"post\""), std::string::npos);
    EXPECT_NE(html.find("name=\"FILE0\" value=\"/v/a&quot;b&lt;c&gt;&amp;d&#39;.avi\""), std::string::npos)
        << html;
    EXPECT_LT(html.find("Redirect"), html.find("FILE0"));
    // The port is written even when it is 80.
    EXPECT_EQ(ServerUrl("srv.local", 80), "http://srv.local:80/");
}

TEST(PlugInText, Utf16ArgumentsBecomeUtf8) {
    // A character beyond 16 bits arrives as a surrogate pair and must become one four-byte UTF-8
    // character.
    EXPECT_EQ(Utf16ToUtf8(u"Câmera \U0001F4F7"), "Câmera \U0001F4F7");
    EXPECT_EQ(Utf16ToUtf8(nullptr), "");
    // A lone surrogate cannot be written in UTF-8.
    const char16_t broken[] = {u'a', 0xD800, u'b', 0};
    // The lone surrogate is replaced by a three-byte sequence, and the "a" and "b" around it
    // survive.
    EXPECT_EQ(Utf16ToUtf8(broken),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Utf8ToUtf16("ação \U0001F4F7"), u"ação \U0001F4F7");
}

// The server looks for each announced file under the name it makes safe for its folder; the plug-in must
// upload under that same name, or the form's OK never finds the file.
TEST(PlugInUpload, FilesAreStoredUnderTheNamesTheServerLooksFor) {
    TRecordingActions actions;
    // Each path maps to a remote name as the assertion below expects: the backslash path gives
    // "b.avi", "D:con.avi" gives "_con.avi", and "/home/op/clip. " loses its trailing dot and
    // space to give "clip".
    TNewOccurrenceFlow flow({{"C:\\Vídeos\\b.avi", 1}, {"D:con.avi", 1}, {"/home/op/clip. ", 1}}, actions);
    flow.DocumentFinished(InsertPage());
    flow.ConnectDone(true, "230 Login successful.");
    flow.StoreDone(true, "226 Transfer complete.");
    flow.StoreDone(true, "226 Transfer complete.");
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{kConnect, "store C:\\Vídeos\\b.avi " + kRemote + "b.avi",
                                                        "store D:con.avi " + kRemote + "_con.avi",
                                                        "store /home/op/clip.  " + kRemote + "clip"}));
}

TEST(PlugInProgress, PercentOfTheWholeUpload) {
    TRecordingActions actions;
    TNewOccurrenceFlow flow(ThreeFiles(), actions);
    flow.DocumentFinished(InsertPage());
    flow.ConnectDone(true, "230 Login successful.");
    flow.StoreDone(true, "226 Transfer complete.");
    flow.StoreDone(true, "226 Transfer complete.");
    flow.StoreProgress(350);
    // During the third file: 100 + 200 bytes already sent plus 350 in progress make 650 of 1000,
    // so 65.
    EXPECT_EQ(actions.Progress, 65);
    flow.StoreDone(true, "226 Transfer complete.");
    EXPECT_EQ(actions.Progress, 100);
    EXPECT_EQ(flow.State(), TFlowState::AllSent);

    // A total of zero shows a full bar instead of dividing by zero.
    EXPECT_EQ(ProgressPercent(0, 0, 0), 100);
    // A file that grew since it was announced never takes the bar past the end.
    EXPECT_EQ(ProgressPercent(900, 500, 1000), 100);
}

TEST(PlugInProgress, NothingToSendShowsAFullBar) {
    for (const std::vector<TOccurrenceFile>& files :
         {std::vector<TOccurrenceFile>{}, std::vector<TOccurrenceFile>{{"/e/empty.txt", 0}}}) {
        TRecordingActions actions;
        TNewOccurrenceFlow flow(files, actions);
        flow.DocumentFinished(InsertPage());
        flow.ConnectDone(true, "230 Login successful.");
        // With no files, ConnectDone alone ends the upload; with one empty file, a store still
        // runs.
        if (!files.empty()) {
            flow.StoreProgress(0);
            flow.StoreDone(true, "226 Transfer complete.");
        }
        EXPECT_EQ(actions.Progress, 100) << files.size();
        EXPECT_EQ(flow.State(), TFlowState::AllSent);
        EXPECT_EQ(actions.Take().front(), kConnect);
    }
}

TEST(PlugInUpload, TheInsertionPageStartsOneUploadOfEveryFileInOrder) {
    TRecordingActions actions;
    TNewOccurrenceFlow flow(ThreeFiles(), actions);
    // The log-in page and pages without the form say nothing to the plug-in.
    THiddenFields login;
    // A log-in page has __EVENT but no page action, so the flow ignores it.
    login.Set("__EVENT", "");
    flow.DocumentFinished(login);
    flow.DocumentFinished(THiddenFields());
    EXPECT_TRUE(actions.Take().empty());

    flow.DocumentFinished(InsertPage());
    EXPECT_EQ(actions.Take(), std::vector<std::string>{kConnect});
    // A render after a refused OK, or back from the send-files page, finds the upload running.
    flow.DocumentFinished(InsertPage());
    flow.ConnectDone(true, "230 Login successful.");
    flow.DocumentFinished(InsertPage("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
    flow.StoreDone(true, "226 Transfer complete.");
    flow.StoreDone(true, "226 Transfer complete.");
    flow.StoreDone(true, "226 Transfer complete.");
    // An insertion page after everything is sent starts nothing again.
    flow.DocumentFinished(InsertPage());
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{
                                  "store /home/op/a.avi " + kRemote + "a.avi",
                                  "store C:\\Vídeos\\b ç.avi " + kRemote + "b ç.avi",
                                  "store /home/op/c.jpg " + kRemote + "c.jpg",
                              }));

    // The closing page: the saved message, and the window closes without a question.
    flow.DocumentFinished(InsertedPage());
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{"abort", "inform IDS_0004", "close"}));
    EXPECT_TRUE(flow.CloseRequested());
    EXPECT_TRUE(actions.Take().empty());
}

TEST(PlugInUpload, ARetrySendsOnlyWhatTheServerLacks) {
    TRecordingActions actions;
    TNewOccurrenceFlow flow(ThreeFiles(), actions);
    flow.DocumentFinished(InsertPage());
    flow.ConnectDone(true, "230 Login successful.");
    flow.StoreDone(true, "226 Transfer complete.");
    actions.Answers = {TAnswer::Yes};
    // A failed store aborts and asks whether to retry; Yes reconnects.
    flow.StoreDone(false, "426 Connection closed; transfer aborted.");
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{kConnect, "store /home/op/a.avi " + kRemote + "a.avi",
                                                        "store C:\\Vídeos\\b ç.avi " + kRemote + "b ç.avi",
                                                        "abort", "ask IDS_0000", kConnect}));
    flow.ConnectDone(true, "230 Login successful.");
    // After the reconnect, each file's size is asked in order: the first matches its 100 bytes and
    // is skipped.
    flow.SizeDone(true, "213 100", 100);
    // The second file is there only in part, the third not at all: both go again, the first does not.
    flow.SizeDone(true, "213 120", 120);
    flow.StoreProgress(100);
    // The skipped first file counts as sent: 100 + 100 of the second make 200 of 1000, so 20.
    EXPECT_EQ(actions.Progress, 20);
    flow.StoreDone(true, "226 Transfer complete.");
    // Size -1 means the file is absent, so it is stored in full.
    flow.SizeDone(true, "550 Could not get the file size.", -1);
    flow.StoreDone(true, "226 Transfer complete.");
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{
                                  "size " + kRemote + "a.avi", "size " + kRemote + "b ç.avi",
                                  "store C:\\Vídeos\\b ç.avi " + kRemote + "b ç.avi",
                                  "size " + kRemote + "c.jpg", "store /home/op/c.jpg " + kRemote + "c.jpg"}));
    EXPECT_EQ(flow.State(), TFlowState::AllSent);
    EXPECT_EQ(actions.Progress, 100);
}

TEST(PlugInUpload, NoToTheRetryAsksWhetherToCloseAndNoThereLeavesTheUploadStopped) {
    TRecordingActions actions;
    TNewOccurrenceFlow flow(ThreeFiles(), actions);
    flow.DocumentFinished(InsertPage());
    actions.Answers = {TAnswer::No, TAnswer::No};
    // A refused log-in asks whether to retry; No then asks whether to close, and a second No
    // leaves the flow Stopped.
    flow.ConnectDone(false, "530 Login incorrect.");
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{kConnect, "abort", "ask IDS_0000", "ask IDS_0002"}));
    EXPECT_EQ(flow.State(), TFlowState::Stopped);
    // Late answers of the dropped connection change nothing, and the page does not restart the upload.
    flow.ConnectDone(true, "230 Login successful.");
    flow.StoreDone(true, "226 Transfer complete.");
    flow.DocumentFinished(InsertPage());
    EXPECT_TRUE(actions.Take().empty());

    // Closing later asks again; yes closes.
    actions.Answers = {TAnswer::Yes};
    // Yes to closing aborts and lets the window close.
    EXPECT_TRUE(flow.CloseRequested());
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{"ask IDS_0002", "abort"}));
}

TEST(PlugInUpload, ClosingDuringATransferAsksAndYesEndsIt) {
    TRecordingActions actions;
    TNewOccurrenceFlow flow(ThreeFiles(), actions);
    flow.DocumentFinished(InsertPage());
    flow.ConnectDone(true, "230 Login successful.");
    actions.Take();
    actions.Answers = {TAnswer::No, TAnswer::Yes};
    // No keeps the window open, and CloseRequested answers false.
    EXPECT_FALSE(flow.CloseRequested());
    // Kept open: the upload goes on.
    flow.StoreDone(true, "226 Transfer complete.");
    EXPECT_EQ(actions.Take(),
              (std::vector<std::string>{"ask IDS_0002", "store C:\\Vídeos\\b ç.avi " + kRemote + "b ç.avi"}));
    EXPECT_TRUE(flow.CloseRequested());
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{"ask IDS_0002", "abort"}));
    // A Yes during a transfer ends in the Closed state.
    EXPECT_EQ(flow.State(), TFlowState::Closed);
}

TEST(PlugInText, EveryTextInBothLanguages) {
    for (const char* key : {"IDS_0000", "IDS_0001", "IDS_0002", "IDS_0003", "IDS_0004", "TF_NewOccurrence",
                            "lblProgressLabel", "btnClose"}) {
        const std::string portuguese = PluginText(key, TPluginLanguage::Portuguese);
        const std::string english = PluginText(key, TPluginLanguage::English);
        // Each key must have a real text in both languages, and the two texts must differ.
        EXPECT_NE(portuguese, key);
        EXPECT_NE(english, key);
        EXPECT_NE(portuguese, english) << key;
    }
    // Language code 2 gives English and 1 gives Portuguese.
    EXPECT_EQ(PluginText("IDS_0004", PluginLanguage(2)), "Occurrence saved successfully");
    EXPECT_EQ(PluginText("IDS_0004", PluginLanguage(1)), "Ocorrência salva com sucesso");
}

}  // namespace
