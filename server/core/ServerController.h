#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/LoginThrottle.h"
#include "core/Configuration.h"
#include "database/DatabaseConnection.h"

class TConfig;
class TFtpServer;
class TSMTPThread;
class TWebSession;
struct THttpRequest;

// What keeps the server from working; new sessions see the list instead of the log-in page.
enum TStartupProblem : uint8_t {
    spNoConnectionString = 1 << 0,
    spNotConfigured = 1 << 1,
    spDatabaseUnavailable = 1 << 2,
    spFtpPortInUse = 1 << 3,
    // A port setting that is not a number from 1 to 65535 (0 or a missing value is spNotConfigured).
    spHttpPortInvalid = 1 << 4,
    spFtpPortInvalid = 1 << 5,
    spSmtpPortInvalid = 1 << 6,
};

class TIWServerController;

// Work the controller starts once the configuration row is read and ends first at shutdown, before the
// SMTP sender it uses (the request deadline monitors, which live above the controller in the link order).
class TBackgroundWork {
public:
    virtual ~TBackgroundWork() = default;
};
using TBackgroundWorkFactory =
    std::function<std::unique_ptr<TBackgroundWork>(TIWServerController&, const TConfigurationData&)>;

struct TServerControllerOptions {
    std::string SettingsFile;
    std::chrono::milliseconds RetryInterval{5000};
    std::string FtpBindAddress = "0.0.0.0";
    // The e-mail pictures and the company logo; the "Files" folder beside the program when empty.
    std::string FilesFolder;
    std::chrono::milliseconds SmtpRetryDelay{20000};
    TLoginThrottle::TOptions LoginThrottle;
    TBackgroundWorkFactory BackgroundWork;
};

// The one object shared by every session: the settings, the database connection, the configuration,
// the FTP server and the SMTP sender, built in a fixed order with the problems it met on the way.
class TIWServerController {
public:
    explicit TIWServerController(TServerControllerOptions options);
    ~TIWServerController();
    TIWServerController(const TIWServerController&) = delete;
    TIWServerController& operator=(const TIWServerController&) = delete;

    TDatabaseConnection DatabaseConnection;

    uint8_t Problems() const { return Problems_.load(); }
    bool HasProblem(TStartupProblem problem) const { return (Problems_.load() & problem) != 0; }

    // The server language of texts made outside a session (e-mails): 1 Portuguese (Brazil), 2 English.
    int32_t Language() const { return Language_.load(); }
    TConfigurationData CurrentConfiguration() const;
    TConfiguration& Configuration() { return *Configuration_; }
    TSMTPThread& SMTP() { return *SMTP_; }
    TConfig& Settings() { return *Settings_; }
    // Failed log-ins of the web pages, the password recovery and the FTP server, counted together.
    TLoginThrottle& LoginThrottle() { return *LoginThrottle_; }

    // Ends in "/" once set.
    std::string OccurrencePath() const;
    // Where e-mails wait until they are sent: MailSpoolPath, else mail-spool/ beside the occurrence folder;
    // empty without either.
    std::string MailSpoolPath() const;
    std::string FtpRootPath() const { return OccurrencePath() + "FTPRoot/"; }
    // The HTTPPort setting when it is a valid port, else 80, so that the start-up page can be served.
    int32_t HttpPort() const;
    int32_t FtpPort() const;
    bool FtpRunning() const;
    const std::string& FilesFolder() const { return Options_.FilesFolder; }
    // The largest file a browser may send to an insertion form (MaxUploadBytes, default 4 GB).
    static constexpr uint64_t kDefaultMaxUploadBytes = 4ull * 1024 * 1024 * 1024;
    uint64_t MaxUploadBytes() const { return MaxUploadBytes_.load(); }
    // The pause of the deadline monitors between passes (MonitorIntervalSeconds, default 300).
    std::chrono::seconds MonitorInterval() const { return MonitorInterval_.load(); }

    bool LoadSettings();
    // Opens the connection; true when it failed (the retry timer then runs).
    bool TryConnect();
    void ConfigurationChanged(const TConfigurationData& configuration);

    // The web layer's hooks: a new browser gets its session and first page (the error page while start-up
    // problems stand); an exception in a page event shows the error page, and the session lives on.
    std::unique_ptr<TWebSession> NewSession(const std::string& id, const THttpRequest& request);
    void HandleException(TWebSession& session);

    // The FTP log-in: the password the client sends is the stored password digest.
    bool FtpAuthenticate(const std::string& userName, const std::string& password);
    void FtpUploadSession();

private:
    class TRetryTimer;

    void AddProblem(TStartupProblem problem) { Problems_.fetch_or(problem); }
    void RemoveProblem(TStartupProblem problem) { Problems_.fetch_and(static_cast<uint8_t>(~problem)); }
    // The steps that need the database; run once, at start or when the database first answers.
    void CompleteStartup();

    TServerControllerOptions Options_;
    std::atomic<uint8_t> Problems_{0};
    std::atomic<int32_t> Language_{1};
    std::unique_ptr<TRetryTimer> RetryTimer_;
    std::shared_ptr<TLoginThrottle> LoginThrottle_;
    std::unique_ptr<TConfig> Settings_;
    std::unique_ptr<TSMTPThread> SMTP_;
    std::unique_ptr<TFtpServer> FTP_;
    std::unique_ptr<TConfiguration> Configuration_;
    std::unique_ptr<TBackgroundWork> BackgroundWork_;
    std::atomic<std::chrono::seconds> MonitorInterval_{std::chrono::seconds(300)};
    std::atomic<uint64_t> MaxUploadBytes_{kDefaultMaxUploadBytes};
    mutable std::mutex Mutex_;  // guards the values below, which the retry timer may write
    TConfigurationData CurrentConfiguration_;
    std::string OccurrencePath_;
    std::string MailSpoolPath_;
    int32_t HttpPort_ = 80;
    int32_t FtpPort_ = 0;
    std::once_flag StartupCompleted_;
};

// The controller of the process; nullptr before it is built and after it is gone.
TIWServerController* ServerControllerInstance();
