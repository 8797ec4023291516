/*
 * Tests the server controller's start-up against each database backend. Each test writes a
 * settings file into its own temporary folder, builds the controller from it and checks the
 * problem flags, the database connection and the FTP service. WriteSettings has to run before
 * Start, because the controller is built from that file. TPortHolder keeps a port busy to force a
 * clash, and Upload performs a real FTP upload through libcurl to probe log-in. Further cases
 * cover a database that answers only later, saved configuration, port range checks on the start-up
 * page and mail that is queued across a restart.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <future>

#include "common/Cipher.h"
#include "core/BasePages.h"
#include "core/Config.h"
#include "core/ServerController.h"
#include "mail/Email.h"
#include "mail/SMTPThread.h"
#include "tests/support/PageHarness.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestPorts.h"
#include "web/WebApplication.h"

namespace fs = std::filesystem;

namespace {

// Holds a port taken, as another process would.
class TPortHolder {
public:
    // Holds a port the system chooses: one picked beforehand could be taken by another process meanwhile.
    TPortHolder() : Socket_(socket(AF_INET, SOCK_STREAM, 0)) {
        // Port 0 asks the kernel for any free port. getsockname then reads back the port it
        // picked.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        // The || chain stops at the first failing call, so listen runs only after a successful
        // bind, and getsockname only after both.
        if (bind(Socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(Socket_, 1) != 0 ||
            getsockname(Socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot hold a port");
        }
        // The socket stays bound for the object's whole life, so a server told to use this port
        // cannot listen on it.
        Port_ = ntohs(address.sin_port);
    }
    ~TPortHolder() { close(Socket_); }
    uint16_t Port() const { return Port_; }

private:
    int Socket_;
    uint16_t Port_ = 0;
};

// Uploads a small file with libcurl; the result code tells a refused log-in (CURLE_LOGIN_DENIED).
CURLcode Upload(uint16_t port, const std::string& user, const std::string& password, const std::string& name) {
    // The read callback consumes this state, and Offset records how much of Content has already
    // been sent.
    struct TSource {
        std::string Content = "clip bytes";
        size_t Offset = 0;
    } source;
    CURL* curl = curl_easy_init();
    // The file name in the URL becomes the name of the uploaded file in the server's root folder.
    curl_easy_setopt(curl, CURLOPT_URL, ("ftp://127.0.0.1:" + std::to_string(port) + "/" + name).c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // The 20-second limit stops a server that never answers from hanging the test.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    // The unary + turns the captureless lambda into a plain function pointer, which libcurl's C
    // interface needs. Each call copies at most size*count bytes of what is left. With the 10-byte
    // content and a larger buffer, the first call returns 10 and the next returns 0, which ends
    // the upload.
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* data) {
        auto& from = *static_cast<TSource*>(data);
        const size_t n = std::min(size * count, from.Content.size() - from.Offset);
        std::memcpy(buffer, from.Content.data() + from.Offset, n);
        from.Offset += n;
        return n;
    });
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

// Runs once for each database backend. GetParam names the backend and is used to keep folders
// apart.
class ServerControllerTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        // Stops here when the base fixture skipped or failed, so no folder is made for a test that
        // will not run.
        if (IsSkipped() || HasFatalFailure()) return;
        // The process id and the backend name together keep concurrent runs out of each other's
        // folders. remove_all clears anything an earlier run left behind.
        Folder_ = fs::temp_directory_path() / ("telvora-controller-" + std::to_string(getpid()) + "-" + GetParam());
        fs::remove_all(Folder_);
        fs::create_directories(Folder_);
        // Each test gets a free FTP port. A test can replace it before writing the settings.
        FtpPort_ = FreePort();
    }

    void TearDown() override {
        if (!Folder_.empty()) fs::remove_all(Folder_);
        TBackendTest::TearDown();
    }

    std::string SettingsFile() const { return (Folder_ / "telvora.ini").string(); }
    std::string OccurrencePath() const { return (Folder_ / "occurrences").string(); }

    // Every setting present; the connection string as given.
    void WriteSettings(const std::string& connectionString, int smtpPort = FreePort()) {
        TConfig settings(SettingsFile());
        ASSERT_TRUE(settings.OpenKey("SOFTWARE\\Quorvex Telvora", true));
        settings.WriteString("SMTP", "127.0.0.1");
        settings.WriteInteger("SMTPPort", smtpPort);
        settings.WriteString("SMTPUsername", EncryptText("telvora", CipherKeyText()));
        settings.WriteString("SMTPPassword", EncryptText("secret", CipherKeyText()));
        settings.WriteString("OccurrencePath", OccurrencePath());
        settings.WriteString("ConnectionString", EncryptText(connectionString, CipherKeyText()));
        settings.WriteInteger("HTTPPort", 8080);
        settings.WriteInteger("FTPPort", FtpPort_);
    }

    std::unique_ptr<TIWServerController> Start() {
        TServerControllerOptions options;
        options.SettingsFile = SettingsFile();
        // The short retry interval lets a database that comes up later be noticed well within the
        // polling deadline of the late-database test.
        options.RetryInterval = std::chrono::milliseconds(200);
        options.FtpBindAddress = "127.0.0.1";
        options.FilesFolder = (Folder_ / "Files").string() + "/";
        return std::make_unique<TIWServerController>(options);
    }

    // Writes straight to the table and keeps only the MD5 digest of the password. The FTP test
    // shows that this digest itself is the password FTP accepts.
    void AddUser(int code, const std::string& userName, const std::string& password, bool changePassword) {
        Connection().Execute(
            "INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, PASSWORD, CHANGE_PASSWORD) "
            "VALUES (?, ?, ?, 1, ?, ?, ?)",
            {int64_t{code}, int64_t{code}, userName, userName, MD5Hex(password), int64_t{changePassword}});
    }

    fs::path Folder_;
    uint16_t FtpPort_ = 0;
};

// With no settings file, spNotConfigured is the only flag, and neither the database nor FTP is
// started.
TEST_P(ServerControllerTest, WithoutASettingsFileOnlyNotConfigured) {
    const auto controller = Start();
    EXPECT_EQ(controller->Problems(), spNotConfigured);
    EXPECT_FALSE(controller->DatabaseConnection.Connected());
    EXPECT_FALSE(controller->FtpRunning());
}

// An empty connection string gets its own flag. The occurrence folder is still prepared.
TEST_P(ServerControllerTest, AnEmptyConnectionStringIsReportedWithoutTryingToConnect) {
    WriteSettings("");
    const auto controller = Start();
    EXPECT_EQ(controller->Problems(), spNoConnectionString);
    EXPECT_FALSE(controller->DatabaseConnection.Connected());
    // The occurrence path gets its "/" and is created with its parents.
    EXPECT_EQ(controller->OccurrencePath(), OccurrencePath() + "/");
    EXPECT_TRUE(fs::is_directory(OccurrencePath()));
}

// User 10 may log in. User 11 has CHANGE_PASSWORD set.
TEST_P(ServerControllerTest, AHealthyStartServesFtpAndLogsInWithTheStoredDigestOnly) {
    WriteSettings(Database().ConnectionString());
    AddUser(10, "operador", "s3nha", false);
    AddUser(11, "novato", "s3nha", true);
    auto controller = Start();
    ASSERT_EQ(controller->Problems(), 0);
    ASSERT_TRUE(controller->FtpRunning());

    // Only the stored digest logs in. The plain password is refused, and so is a user who must
    // change the password, even when that user sends the right digest.
    EXPECT_EQ(Upload(FtpPort_, "operador", MD5Hex("s3nha"), "ABC-clip.avi"), CURLE_OK);
    EXPECT_TRUE(fs::exists(controller->FtpRootPath() + "ABC-clip.avi"));
    EXPECT_EQ(Upload(FtpPort_, "operador", "s3nha", "ABC-other.avi"), CURLE_LOGIN_DENIED);
    EXPECT_EQ(Upload(FtpPort_, "novato", MD5Hex("s3nha"), "ABC-new.avi"), CURLE_LOGIN_DENIED);
    EXPECT_FALSE(fs::exists(controller->FtpRootPath() + "ABC-other.avi"));

    // Stopping empties the upload folder but leaves folders in it alone.
    const std::string root = controller->FtpRootPath();
    // A subfolder is made in the upload root so the test can check that stopping leaves folders in
    // place.
    fs::create_directories(root + "keep");
    // Destroying the controller stops it, and that is when the root folder is emptied.
    controller.reset();
    EXPECT_FALSE(fs::exists(root + "ABC-clip.avi"));
    EXPECT_TRUE(fs::is_directory(root + "keep"));
}

// The holder keeps the FTP port bound until the test ends, so only FTP fails while the database
// still connects.
TEST_P(ServerControllerTest, AFtpPortTakenIsReportedWhileTheRestRuns) {
    const TPortHolder holder;
    FtpPort_ = holder.Port();
    WriteSettings(Database().ConnectionString());
    const auto controller = Start();
    EXPECT_EQ(controller->Problems(), spFtpPortInUse);
    EXPECT_TRUE(controller->DatabaseConnection.Connected());
    EXPECT_FALSE(controller->FtpRunning());
}

// The database is made unreachable first and then made reachable while the controller keeps
// running.
TEST_P(ServerControllerTest, ADatabaseThatAnswersLaterCompletesTheStart) {
    std::string unreachable;
    const std::string databaseName = "telvora_late_" + std::to_string(getpid());
    if (IsPostgres()) {
        // On PostgreSQL the connection string names a database that does not exist yet.
        unreachable = PgConnectionStringFor(databaseName);
    } else {
        // A file where the database's folder should be: opening fails until it goes away.
        std::ofstream(Folder_ / "blocked") << "x";
        unreachable = "sqlite3:db=" + (Folder_ / "blocked" / "telvora.db").string();
    }
    WriteSettings(unreachable);
    auto controller = Start();
    EXPECT_EQ(controller->Problems(), spDatabaseUnavailable);
    EXPECT_FALSE(controller->FtpRunning());

    if (IsPostgres()) {
        PgExecute("CREATE DATABASE " + databaseName);
    } else {
        fs::remove(Folder_ / "blocked");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 50 ms for up to 10 s, so the retries spaced 200 ms apart have about 50 chances
    // to succeed.
    while (controller->Problems() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(controller->Problems(), 0);
    // The steps the failure had skipped ran once the database answered.
    EXPECT_TRUE(controller->FtpRunning());
    controller.reset();
    // The database is dropped only after reset has closed the controller's connection, because
    // PostgreSQL refuses to drop a database that has open sessions.
    if (IsPostgres()) PgExecute("DROP DATABASE " + databaseName);
}

TEST_P(ServerControllerTest, ASavedConfigurationReachesTheControllerAndTheSettingsFile) {
    WriteSettings(Database().ConnectionString());
    const auto controller = Start();
    ASSERT_EQ(controller->Problems(), 0);
    TConfigurationData data = controller->CurrentConfiguration();
    // A fresh configuration has language 1. The test changes it to 2 so the save can be seen.
    EXPECT_EQ(data.Language, 1);
    data.HELP_DESK_SEND_EMAIL_ADMIN = true;
    data.HELP_DESK_SEND_EMAIL_ENDING = 6;
    data.GENERAL_COMPANY_NAME = "Vigilância Ltda.";
    data.Language = 2;
    // One Update has to reach three places: the controller's language, its cached configuration
    // and the database row. The settings file is checked below.
    controller->Configuration().Update(data);
    EXPECT_EQ(controller->Language(), 2);
    EXPECT_EQ(controller->CurrentConfiguration().GENERAL_COMPANY_NAME, "Vigilância Ltda.");

    TConfigurationData stored;
    controller->Configuration().Select(stored);
    EXPECT_TRUE(stored.HELP_DESK_SEND_EMAIL_ADMIN);
    EXPECT_EQ(stored.HELP_DESK_SEND_EMAIL_ENDING, 6);
    EXPECT_EQ(stored.GENERAL_COMPANY_NAME, "Vigilância Ltda.");
    EXPECT_EQ(stored.Language, 2);
    TConfig settings(SettingsFile());
    // The language is written under a separate settings key, outside the application key that
    // WriteSettings fills.
    ASSERT_TRUE(settings.OpenKey("SOFTWARE\\Quorvex\\Global\\Language", false));
    EXPECT_EQ(settings.ReadInteger("ActiveLanguage", 0), 2);
}

// A port the server cannot listen on, or that would be cut to another port, is named on the start-up page;
// the server starts nothing on it and serves that page on port 80.
TEST_P(ServerControllerTest, PortsOutsideTheirRangeAreStartUpProblems) {
    // Each case overrides one setting with a bad value. HttpPort is the port the controller ends
    // up with: 80 when the HTTP port itself is rejected, otherwise the 8080 that WriteSettings
    // wrote.
    struct TCase {
        const char* Name;
        std::string Value;
        uint8_t Problems;
        int32_t HttpPort;
        const char* Text;
    };
    // 73616 would wrap round to 8080 if cut to 16 bits (73616 − 65536), and 99999999999 does not
    // fit in 32 bits. An HTTP port of 0 counts as not configured rather than invalid.
    const std::vector<TCase> cases = {
        {"HTTPPort", "73616", spHttpPortInvalid, 80, "A porta HTTP configurada não é um número de 1 a 65535"},
        {"HTTPPort", "0", spNotConfigured, 80, "ainda não foi configurado"},
        {"FTPPort", "73616", spFtpPortInvalid, 8080, "A porta FTP configurada não é um número de 1 a 65535"},
        {"FTPPort", "-21", spFtpPortInvalid, 8080, "A porta FTP configurada"},
        {"SMTPPort", "99999999999", spSmtpPortInvalid, 8080, "A porta SMTP configurada"},
        {"SMTPPort", "25a", spSmtpPortInvalid, 8080, "A porta SMTP configurada"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::string(test.Name) + "=" + test.Value);
        // WriteSettings rewrites every key, which undoes the previous case's override before this
        // case applies its own.
        WriteSettings(Database().ConnectionString());
        TConfig settings(SettingsFile());
        ASSERT_TRUE(settings.OpenKey("SOFTWARE\\Quorvex Telvora", false));
        settings.WriteString(test.Name, test.Value);

        auto controller = Start();
        EXPECT_EQ(controller->Problems(), test.Problems);
        EXPECT_EQ(controller->HttpPort(), test.HttpPort);
        EXPECT_FALSE(controller->FtpRunning());
        // In every case the start stops before the database is opened.
        EXPECT_FALSE(controller->DatabaseConnection.Connected());

        TWebHooks hooks;
        // Sessions come from the controller, so the page the harness opens is the start-up problem
        // page with the problem's text.
        hooks.NewSession = [&](const std::string& id, const THttpRequest& request) {
            return controller->NewSession(id, request);
        };
        TWebApplication application(hooks, TELVORA_STATIC_FOLDER);
        TPageHarness harness(application);
        harness.Open();
        ASSERT_NE(harness.Active<TF_Exception>(), nullptr);
        EXPECT_NE(harness.Html().find(test.Text), std::string::npos);
    }
}

// The callback may use the configuration object, here from another thread, without waiting for the save.
TEST_P(ServerControllerTest, TheChangeCallbackRunsOutsideTheConfigurationLock) {
    WriteSettings(Database().ConnectionString());
    const auto controller = Start();
    ASSERT_EQ(controller->Problems(), 0);
    TConfiguration& configuration = controller->Configuration();
    std::future<int32_t> reader;
    // Starts as deferred, so if the callback never ran, the ready check below fails.
    std::future_status status = std::future_status::deferred;
    // The callback starts a second thread that calls Select and waits up to 10 s for it. If Update
    // still held the configuration lock during the callback, Select would block and status would
    // be timeout.
    configuration.SetOnChange([&](const TConfigurationData&) {
        reader = std::async(std::launch::async, [&] {
            TConfigurationData stored;
            configuration.Select(stored);
            return stored.Language;
        });
        status = reader.wait_for(std::chrono::seconds(10));
    });
    TConfigurationData data = controller->CurrentConfiguration();
    data.Language = 2;
    configuration.Update(data);
    EXPECT_EQ(status, std::future_status::ready);
    // Reading 2 also shows that the change was already stored when the callback ran.
    EXPECT_EQ(reader.get(), 2);
}

// An e-mail queued while the mail server is down survives a restart of the server and is sent then, with
// the credentials in clear only because the settings allow it.
TEST_P(ServerControllerTest, MailQueuedBeforeAStopIsSentAfterTheRestart) {
    const int smtpPort = FreePort();
    WriteSettings(Database().ConnectionString(), smtpPort);
    {
        // The settings object gets its own block so its life ends before any controller reads the
        // file.
        TConfig settings(SettingsFile());
        ASSERT_TRUE(settings.OpenKey("SOFTWARE\\Quorvex Telvora", false));
        settings.WriteInteger("SMTPAllowPlainAuth", 1);
    }
    // The smallest possible e-mail: one recipient and one row.
    class TNote : public TEmail {
    public:
        TNote() : TEmail({"desk@example.com"}) { FullRow("note", "#", false); }
    };
    {
        // Nothing listens on the SMTP port yet, so the queued message stays in the spool. The
        // controller is destroyed at the end of this block.
        const auto controller = Start();
        ASSERT_EQ(controller->Problems(), 0);
        EXPECT_EQ(controller->MailSpoolPath(), (Folder_ / "mail-spool").string() + "/");
        controller->SMTP().Enqueue(TNote().BuildMessage());
    }
    // The sink is listening on the same port before the second controller starts, so the spooled
    // message is delivered at start-up and checked with the expected credentials.
    TSmtpSink sink(smtpPort, {.Auth = "telvora:secret"});
    sink.Start();
    const auto controller = Start();
    ASSERT_TRUE(sink.WaitForMessages(1));
    EXPECT_EQ(sink.Message(1).Value("rcpt-to"), "desk@example.com");
    EXPECT_EQ(sink.LogLines("auth.log"), std::vector<std::string>{"telvora secret ok"});
}

// Runs every test in this file once for each database backend.
TELVORA_INSTANTIATE_BACKENDS(ServerControllerTest);

}  // namespace
