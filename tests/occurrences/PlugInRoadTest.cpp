// The client plug-in's road, driven by a scripted client instead of the plug-in window: the start request
// over HTTP, the log-in, the hidden fields, the uploads over FTP and the two presses of OK.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Cipher.h"
#include "common/DateTime.h"
#include "core/MainPage.h"
#include "core/ServerController.h"
#include "data/DatabaseManager.h"
#include "occurrences/OccurrenceInsert.h"
#include "tests/support/HtmlForm.h"
#include "tests/support/OccurrenceFiles.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"
#include "web/HttpServer.h"

namespace fs = std::filesystem;

namespace {

// Drives the whole plug-in road against a running server, with a scripted client in place of the
// plug-in window. TScriptedBrowser posts the start request and then the page forms over HTTP with
// libcurl. FtpStore uploads the announced files to the server's FTP service under the temporary
// prefix read from the page's hidden fields. Two presses of OK follow: the first meets a wait
// alert for the half-sent file, and the second stores the occurrence. SetUp seeds an operator,
// three cameras, an occurrence type and a configuration before it starts an HTTP server that
// routes to the application; each browser keeps one curl handle, so its cookies carry the session
// from page to page.
size_t AppendTo(char* data, size_t size, size_t count, void* target) {
    // The whole chunk is always reported as taken; returning fewer than size * count bytes would
    // make libcurl abort the transfer with a write error.
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string Escape(const std::string& text) {
    // Percent-encodes each byte of the UTF-8 text, so an accented letter of two bytes becomes two
    // %XX groups and a comma becomes %2C; the same helper serves form bodies and FTP path names.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// A browser as the plug-in window embeds it: keeps cookies, follows redirects, posts the page's form.
class TScriptedBrowser {
public:
    explicit TScriptedBrowser(uint16_t port) : Base_("http://127.0.0.1:" + std::to_string(port)), Curl_(curl_easy_init()) {
        // This option turns on libcurl's cookie engine for the handle, so the session cookie set
        // at log-in goes out with every later post of this browser.
        curl_easy_setopt(Curl_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(Curl_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(Curl_, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(Curl_, CURLOPT_WRITEFUNCTION, AppendTo);
    }
    ~TScriptedBrowser() { curl_easy_cleanup(Curl_); }

    // The start request: a form post to the server's root.
    const std::string& Start(const std::string& body) {
        return Post(Base_ + "/", body, "Content-Type: application/x-www-form-urlencoded");
    }

    // Posts the current page's form with an event, after typing the values given.
    const std::string& Fire(const std::string& event, const std::vector<std::pair<std::string, std::string>>& typed = {}) {
        // The form is read from the last page received, so Fire only works after Start or an
        // earlier Fire has left a page in Html_.
        const THtmlForm form = THtmlForm::Read(Html_);
        std::vector<THtmlFormEntry> entries = form.Submission();
        for (const auto& [name, value] : typed) {
            bool found = false;
            // A typed value replaces every entry of that name, not only the first.
            for (THtmlFormEntry& entry : entries) {
                if (entry.Name == name) {
                    entry.Value = value;
                    found = true;
                }
            }
            // A typed name the page lacks is appended, so the post carries it even if the form
            // never rendered that field.
            if (!found) entries.push_back({name, value});
        }
        for (THtmlFormEntry& entry : entries) {
            // The event travels only in an existing __EVENT entry; a page without that field is
            // posted with no event at all.
            if (entry.Name == "__EVENT") entry.Value = event;
        }
        const std::string boundary = "----plugin7e3f";
        // An action starting with "/" is made absolute against Base_; any other action is used as
        // written.
        const std::string action = form.Action.starts_with("/") ? Base_ + form.Action : form.Action;
        return Post(action, EncodeMultipart(entries, boundary), "Content-Type: multipart/form-data; boundary=" + boundary);
    }

    const std::string& Html() const { return Html_; }

    std::string Hidden(const std::string& name) const {
        // The page is parsed again on each call; a name with no field gives an empty string, which
        // the tests' equality checks then reject.
        for (const THtmlField& field : THtmlForm::Read(Html_).Fields) {
            if (field.Name == name) return field.Value;
        }
        return {};
    }

private:
    const std::string& Post(const std::string& url, const std::string& body, const std::string& header) {
        // Clearing first means Html_ holds only this response, and a failed transfer leaves no
        // earlier page behind for the next Fire to read.
        Html_.clear();
        curl_slist* headers = curl_slist_append(nullptr, header.c_str());
        curl_easy_setopt(Curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(Curl_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(Curl_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(Curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(Curl_, CURLOPT_WRITEDATA, &Html_);
        // A redirect after a post is followed with GET, as browsers do.
        curl_easy_setopt(Curl_, CURLOPT_POSTREDIR, 0L);
        const CURLcode code = curl_easy_perform(Curl_);
        // The header list is freed only after curl_easy_perform, because the handle reads it
        // during the transfer; it is freed before the throw as well.
        curl_slist_free_all(headers);
        if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
        return Html_;
    }

    std::string Base_;
    CURL* Curl_;
    std::string Html_;
};

CURLcode FtpStore(uint16_t port, const std::string& user, const std::string& password, const std::string& name,
                  const std::string& content) {
    // The upload is fed from memory: Content is a reference to the caller's string, so it must
    // outlive curl_easy_perform, and Offset counts the bytes already handed to libcurl.
    struct TSource {
        const std::string& Content;
        size_t Offset = 0;
    } source{content};
    // The unary plus turns the captureless lambda into a plain function pointer, which is what
    // libcurl's variadic setopt needs for a read callback.
    const auto read = +[](char* buffer, size_t size, size_t count, void* data) -> size_t {
        auto& from = *static_cast<TSource*>(data);
        // Hands over the smaller of libcurl's buffer and what remains; once Offset reaches the end
        // it returns 0, which libcurl takes as the end of the upload.
        const size_t length = std::min(size * count, from.Content.size() - from.Offset);
        std::copy_n(from.Content.data() + from.Offset, length, buffer);
        from.Offset += length;
        return length;
    };
    CURL* curl = curl_easy_init();
    // The name is percent-encoded so that spaces and accented bytes survive in the URL path.
    const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/" + Escape(name);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Failures come back as the CURLcode instead of an exception, so the test asserts on it
    // directly.
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
}

std::string Pattern(size_t size, unsigned seed) {
    std::string content(size, '\0');
    // The bytes repeat with a period of 251, which is never a power of two; with seed 7 they run
    // 7, 138, 18, and so on. The clip and the snapshot use different seeds, so their contents
    // differ.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + seed) % 251);
    return content;
}

class PlugInRoadTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        // A skipped or already failed base set-up leaves nothing to seed.
        if (IsSkipped() || HasFatalFailure()) return;
        Start();
        RegisterLoginPages();
        RegisterOccurrenceInsertPages();
        TDatabaseManager manager(Connection());
        TUserData user;
        user.CODE = kNoValue;
        user.NAME = "Otávio Operador";
        user.USERNAME = "oper";
        user.ENABLED = true;
        user.Types = {utOperator};
        ASSERT_EQ(manager.Users->Insert(user), usStored);
        // The row is read back to get the key that UpdatePassword needs.
        manager.Users->GetByUserName("oper", user);
        manager.Users->UpdatePassword(user.CODE_PK, "Oper-1", "Qual?", "azul", "", true);
        // Three cameras exist, but the start request names only two, the second in lower case; the
        // final check expects "Garagem", so the server is expected to match camera names ignoring
        // case.
        for (const char* name : {"Câmera Portão", "Garagem", "Depósito"}) {
            TCameraData camera;
            camera.NAME = name;
            camera.ENABLED = true;
            ASSERT_EQ(manager.Cameras->Insert(camera), drDone);
        }
        TOccurrenceTypeData type;
        type.NAME = "Intrusão";
        type.ENABLED = true;
        ASSERT_EQ(manager.OccurrenceTypes->Insert(type), otrDone);
        TConfigurationData configuration;
        Controller_->Configuration().Select(configuration);
        // With this flag off, the test expects the stored moment to be exactly the DATETIME of the
        // start request.
        configuration.OCCURRENCE_SELECT_DATETIME = false;
        Controller_->Configuration().Update(configuration);

        THttpServer::TOptions http;
        http.BindAddress = "127.0.0.1";
        // Port 0 lets the system choose a free port, which the test reads back through LocalPort.
        http.Port = 0;
        http.Router = [this](const THttpRequest& head) { return Application_->Route(head); };
        Http_ = std::make_unique<THttpServer>(http, [this](const THttpRequest& request) { return Application_->Handle(request); });
        Http_->Start();
    }

    void TearDown() override {
        // The HTTP server stops first, so no request reaches the application while the base
        // fixture tears down.
        Http_.reset();
        TServerTest::TearDown();
    }

    std::unique_ptr<THttpServer> Http_;
};

TEST_P(PlugInRoadTest, TheFilesArriveByFtpAndTheOccurrenceIsStoredWithThem) {
    ASSERT_TRUE(Controller_->FtpRunning());
    const std::string clip = Pattern(300000, 7);
    const std::string snapshot = Pattern(4321, 99);
    TScriptedBrowser browser(Http_->LocalPort());
    // Names with accents, percent-encoded UTF-8; the camera list ends with "," as the plug-in writes it.
    browser.Start("Redirect=OCCURRENCE_INSERT&DATETIME=" + Escape("2026-12-12 14:30:05") + "&LANGUAGE=2&CAMERA=" +
                  Escape("Câmera Portão,garagem,") + "&FILE0=" + Escape("C:\\Vídeos\\saída ç.avi") +
                  "&SIZE0=" + std::to_string(clip.size()) + "&FILE1=" + Escape("C:\\Fotos\\foto.jpg") +
                  "&SIZE1=" + std::to_string(snapshot.size()));
    ASSERT_NE(browser.Html().find("edtUserName"), std::string::npos) << browser.Html();
    browser.Fire("btnOK", {{"edtUserName", "oper"}, {"edtPassword", "Oper-1"}});

    ASSERT_EQ(browser.Hidden("QTV_PAGE_ACTION"), "QTV_OCCURRENCE_INSERT") << browser.Html();
    EXPECT_EQ(browser.Hidden("QTV_OCCURRENCE_INSERT_DIR"), Controller_->FtpRootPath());
    const std::string temporary = browser.Hidden("QTV_OCCURRENCE_TEMP_DIR");
    // The temporary folder name is 32 characters long and becomes the prefix of each uploaded
    // file's name, joined to it by "-".
    ASSERT_EQ(temporary.size(), 32u);
    const std::string user = DecryptText(browser.Hidden("QTV_OCCURRENCE_USERNAME"), CipherKeyText());
    const std::string password = DecryptText(browser.Hidden("QTV_OCCURRENCE_PASSWORD"), CipherKeyText());
    EXPECT_EQ(user, "oper");
    // The FTP password is the MD5 hex digest of the log-in password, not the password itself.
    EXPECT_EQ(password, MD5Hex("Oper-1"));

    // The first file completely, the second only in part.
    ASSERT_EQ(FtpStore(Controller_->FtpPort(), user, password, temporary + "-saída ç.avi", clip), CURLE_OK);
    // Only 1000 of the snapshot's 4321 bytes are sent, so the first OK must find this file
    // incomplete.
    ASSERT_EQ(FtpStore(Controller_->FtpPort(), user, password, temporary + "-foto.jpg", snapshot.substr(0, 1000)),
              CURLE_OK);
    const std::vector<std::pair<std::string, std::string>> form = {
        {"cbOccurrenceType", "0"}, {"memOccurrence", "Portão forçado"}, {"memArrangements", "Ronda"}};
    browser.Fire("btnOK", form);
    // Exactly one alert, naming the incomplete file; the page stays on the insert action, so the
    // occurrence is not stored yet.
    const std::vector<std::string> alerts = AlertsOf(browser.Html());
    ASSERT_EQ(alerts.size(), 1u) << browser.Html();
    EXPECT_EQ(alerts[0].rfind("Por favor, aguarde o envio do arquivo", 0), 0u);
    EXPECT_NE(alerts[0].find("foto.jpg"), std::string::npos);
    EXPECT_EQ(browser.Hidden("QTV_PAGE_ACTION"), "QTV_OCCURRENCE_INSERT");

    // The full snapshot overwrites the partial one under the same name, after which OK may
    // succeed.
    ASSERT_EQ(FtpStore(Controller_->FtpPort(), user, password, temporary + "-foto.jpg", snapshot), CURLE_OK);
    browser.Fire("btnOK", form);
    ASSERT_EQ(browser.Hidden("QTV_PAGE_ACTION"), "QTV_OCCURRENCE_INSERTED") << browser.Html();

    TResultSet row = Connection().Query("SELECT * FROM V_OCCURRENCES");
    ASSERT_FALSE(row.Eof());
    TOccurrenceData stored;
    ReadOccurrencePrefixed(row, stored);
    EXPECT_EQ(FormatIsoDateTime(stored.OCCURRENCE_DATE), "2026-12-12 14:30:05");
    EXPECT_EQ(stored.OCCURRENCE, "Portão forçado");
    TDatabaseManager manager(Connection());
    TStringArray cameras;
    for (const TOccurrenceCameraData& camera : manager.Occurrences->Cameras().Select(stored.CODE))
        cameras.push_back(camera.Camera.NAME);
    std::sort(cameras.begin(), cameras.end());
    EXPECT_EQ(cameras, (TStringArray{"Câmera Portão", "Garagem"}));
    // The files end up in a folder named by the occurrence's code and lose the temporary prefix of
    // their upload names.
    const fs::path folder = fs::path(Controller_->OccurrencePath()) / std::to_string(stored.CODE);
    EXPECT_TRUE(ReadTestFile(folder / "saída ç.avi") == clip);
    EXPECT_TRUE(ReadTestFile(folder / "foto.jpg") == snapshot);
    EXPECT_EQ(TOccurrence::ListOccurrenceFiles(Controller_->OccurrencePath(), stored.CODE),
              (TStringArray{"foto.jpg", "saída ç.avi"}));
}

// Runs each test of the fixture once for every database backend the macro instantiates.
TELVORA_INSTANTIATE_BACKENDS(PlugInRoadTest);

}  // namespace
