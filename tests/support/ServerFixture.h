#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Cipher.h"
#include "core/Config.h"
#include "core/ServerController.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestPorts.h"
#include "web/WebApplication.h"

// A whole server on the test database: the controller with its settings in a temporary folder and the web
// application over it, ready for the page harness.
class TServerTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Folder_ = std::filesystem::temp_directory_path() /
                  ("telvora-server-" + std::to_string(getpid()) + "-" + GetParam());
        std::filesystem::remove_all(Folder_);
        std::filesystem::create_directories(Folder_);
    }

    void TearDown() override {
        Application_.reset();
        Controller_.reset();
        if (!Folder_.empty()) std::filesystem::remove_all(Folder_);
        TBackendTest::TearDown();
    }

    // Starts the server; unconfigured, it has no settings file at all.
    void Start(bool configured = true, int smtpPort = 2525) {
        const std::string settingsFile = (Folder_ / "telvora.ini").string();
        if (configured) {
            TConfig settings(settingsFile);
            settings.OpenKey("SOFTWARE\\Quorvex Telvora", true);
            settings.WriteString("SMTP", "127.0.0.1");
            settings.WriteInteger("SMTPPort", smtpPort);
            settings.WriteString("SMTPUsername", EncryptText("telvora", CipherKeyText()));
            settings.WriteString("SMTPPassword", EncryptText("secret", CipherKeyText()));
            settings.WriteString("OccurrencePath", (Folder_ / "occurrences").string());
            settings.WriteString("ConnectionString", EncryptText(Database().ConnectionString(), CipherKeyText()));
            settings.WriteInteger("HTTPPort", 8080);
            settings.WriteInteger("FTPPort", FreePort());
            for (const auto& [name, value] : ExtraSettings_) settings.WriteString(name, value);
        }
        TServerControllerOptions options;
        options.SettingsFile = settingsFile;
        options.FtpBindAddress = "127.0.0.1";
        options.SmtpRetryDelay = std::chrono::milliseconds(200);
        options.LoginThrottle = ThrottleOptions_;
        // The company logo is written there: never beside the test programs.
        options.FilesFolder = FilesFolder();
        Controller_ = std::make_unique<TIWServerController>(options);
        TWebHooks hooks;
        hooks.NewSession = [this](const std::string& id, const THttpRequest& request) {
            return Controller_->NewSession(id, request);
        };
        hooks.Exception = [this](TWebSession& session) { Controller_->HandleException(session); };
        // Page tests open many sessions from one address without logging in.
        TWebOptions web;
        web.MaxUnsignedPerClient = web.MaxUnsignedSessions = 100000;
        Application_ = std::make_unique<TWebApplication>(hooks, TELVORA_STATIC_FOLDER, web);
    }

    std::string FilesFolder() const { return (Folder_ / "Files").string() + "/"; }

    std::filesystem::path Folder_;
    // More [Telvora] settings a test wants written before the server starts.
    std::vector<std::pair<std::string, std::string>> ExtraSettings_;
    TLoginThrottle::TOptions ThrottleOptions_;
    std::unique_ptr<TIWServerController> Controller_;
    std::unique_ptr<TWebApplication> Application_;
};
