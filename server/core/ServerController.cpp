/*
 * Holds the process-wide server controller, which reads the settings, opens the database and, once
 * the database answers, finishes start-up by reading the configuration and starting the FTP
 * server. The constructor loads the settings and makes the first connection attempt. On failure,
 * TRetryTimer calls TryConnect again on its own thread until a connection succeeds, and
 * CompleteStartup runs under a once-flag on that first success. Each failure along the way sets a
 * bit in the problem mask, and NewSession reads that mask to give a new browser either the main
 * page or an error page listing the problems. The paths, ports and configuration that the retry
 * thread may write are read through getters under Mutex_.
 */
#include "core/ServerController.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "core/BasePages.h"
#include "common/Cipher.h"
#include "core/Config.h"
#include "common/Log.h"
#include "common/LoginThrottle.h"
#include "data/OccurrenceFiles.h"
#include "common/Utils.h"
#include "ftp/FtpServer.h"
#include "core/MainPage.h"
#include "mail/SMTPThread.h"
#include "data/User.h"
#include "core/UserSession.h"
#include "common/Utils.h"
#include "common/WorkerThread.h"

namespace {

constexpr const char* kSettingsKey = "SOFTWARE\\Quorvex Telvora";
// Files of forms never saved are kept this long after their last change, then removed at a start.
constexpr std::chrono::hours kUnsavedUploadAge{24};

// The constructor sets this, and the destructor clears it only while it still points at that
// controller, so the accessor can be read from any thread.
std::atomic<TIWServerController*> Instance{nullptr};

std::string ProgramFilesFolder() {
    std::error_code error;
    // The folder of the running executable comes from the /proc link; when the link cannot be
    // read, the fallback is a path relative to the working directory.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "Files/";
    return (program.parent_path() / "Files").string() + "/";
}

std::string Deciphered(TConfig& settings, const char* name) {
    return DecryptText(settings.ReadString(name, ""), CipherKeyText());
}

// What the session keeps of its first request: the start request of the client plug-in names the page to
// open, the moment, the language, the cameras and the files it announces (FILE<n> with SIZE<n>); the log-in
// and insertion pages read nothing else.
bool IsStartParameter(std::string_view name) {
    if (SameText(name, "Redirect") || SameText(name, "DATETIME") || SameText(name, "LANGUAGE") ||
        SameText(name, "CAMERA")) {
        return true;
    }
    // Only FILE or SIZE followed by one to four digits passes: "FILE1" (5 chars) up to "SIZE9999"
    // (8 chars); "FILE" alone or "FILE12a" is refused.
    if (name.size() < 5 || name.size() > 8) return false;
    const std::string_view prefix = name.substr(0, 4);
    if (!SameText(prefix, "FILE") && !SameText(prefix, "SIZE")) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Room for a few hundred announced files; the rest of a longer list is dropped.
constexpr size_t kMaxStartParameters = 516;

// Only the whitelisted fields are re-encoded and parsed back into a fresh form, so the session
// keeps nothing else of the first request.
TFormData StartParametersOf(const THttpRequest& request) {
    std::string kept;
    size_t count = 0;
    const TFormData posted = TFormData::FromRequest(request);
    for (const auto& [name, value] : posted.Fields()) {
        if (!IsStartParameter(name)) continue;
        // The count is raised only for kept fields, so unrelated fields never use up the limit;
        // the 517th kept field ends the loop.
        if (++count > kMaxStartParameters) break;
        if (!kept.empty()) kept += '&';
        kept += PercentEncode(name) + "=" + PercentEncode(value);
    }
    return TFormData::FromUrlEncoded(kept);
}

// A port setting as read: 0 when missing or 0 (not configured), nullopt when it is no port at all, since
// a value cut to 16 bits would serve on another port than the one set.
std::optional<int32_t> ReadPort(TConfig& settings, const char* name) {
    // A missing setting reads as "0", not configured; a setting present but blank trims to empty
    // and is reported as no port.
    const std::string text = TrimText(settings.ReadString(name, "0"));
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "8080" gives 8080, "21x" stops before the end and "70000" exceeds 65535; both of those give
    // nullopt, as does "-1".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// mail-spool/ beside the occurrence folder ("/srv/telvora/occurrences/" -> "/srv/telvora/mail-spool/").
std::string DefaultMailSpool(const std::string& occurrencePath) {
    // The path must end in "/" so that the first parent_path only drops the empty last element;
    // LoadSettings adds that slash before it calls this.
    if (occurrencePath.empty()) return {};
    const std::filesystem::path folder = std::filesystem::path(occurrencePath).parent_path();
    return (folder.parent_path() / "mail-spool").string() + "/";
}

}  // namespace

// Retries the database connection while it is enabled.
class TIWServerController::TRetryTimer : public TWorkerThread {
public:
    TRetryTimer(TIWServerController& owner, std::chrono::milliseconds interval)
        : Owner_(owner), Interval_(interval) {}
    ~TRetryTimer() override { Stop(); }

    void SetEnabled(bool enabled) {
        Enabled_ = enabled;
        if (enabled) Start();
    }

protected:
    // Disabling only skips passes; the thread keeps waiting one interval between checks.
    void Execute() override {
        while (!WaitFor(Interval_)) {
            if (Enabled_) RunPass("database", [this] { Owner_.TryConnect(); });
        }
    }

private:
    TIWServerController& Owner_;
    const std::chrono::milliseconds Interval_;
    std::atomic<bool> Enabled_{false};
};

TIWServerController* ServerControllerInstance() { return Instance.load(); }

TIWServerController::TIWServerController(TServerControllerOptions options) : Options_(std::move(options)) {
    // This must be resolved before any session asks for FilesFolder, because FilesFolder hands out
    // a reference to this string.
    if (Options_.FilesFolder.empty()) Options_.FilesFolder = ProgramFilesFolder();
    Instance = this;
    RetryTimer_ = std::make_unique<TRetryTimer>(*this, Options_.RetryInterval);
    LoginThrottle_ = std::make_shared<TLoginThrottle>(Options_.LoginThrottle);

    Settings_ = std::make_unique<TConfig>(Options_.SettingsFile);
    SMTP_ = std::make_unique<TSMTPThread>(Options_.SmtpRetryDelay);
    FTP_ = std::make_unique<TFtpServer>();

    Configuration_ = std::make_unique<TConfiguration>(DatabaseConnection, Options_.SettingsFile);
    // The handler is attached before any Select, so the first configuration read already goes
    // through ConfigurationChanged as well.
    Configuration_->SetOnChange([this](const TConfigurationData& data) { ConfigurationChanged(data); });

    // When the settings are incomplete, no connection is tried and the retry timer is never
    // enabled; the problem bits alone tell sessions why.
    if (!LoadSettings()) return;
    // The steps that need the database follow in TryConnect once it answers, now or on a retry.
    TryConnect();
}

TIWServerController::~TIWServerController() {
    // The retry thread goes first so that it cannot run TryConnect (and CompleteStartup) while the
    // members it uses are torn down. The background work goes next, before the SMTP sender it
    // uses.
    RetryTimer_.reset();
    BackgroundWork_.reset();
    const std::string occurrencePath = OccurrencePath();
    // Uploads of forms never saved; the sessions that announced them end with the server. Those of stored
    // occurrences stay for the next start.
    RemoveUnsavedUploads(DatabaseConnection, occurrencePath);
    Configuration_.reset();
    FTP_.reset();
    SMTP_.reset();
    Settings_.reset();
    DatabaseConnection.Close();
    TIWServerController* self = this;
    // If another controller has replaced this one as the instance since, the exchange fails and
    // that controller stays registered.
    Instance.compare_exchange_strong(self, nullptr);
}

TConfigurationData TIWServerController::CurrentConfiguration() const {
    std::lock_guard lock(Mutex_);
    return CurrentConfiguration_;
}

std::string TIWServerController::OccurrencePath() const {
    std::lock_guard lock(Mutex_);
    return OccurrencePath_;
}

std::string TIWServerController::MailSpoolPath() const {
    std::lock_guard lock(Mutex_);
    return MailSpoolPath_;
}

int32_t TIWServerController::HttpPort() const {
    std::lock_guard lock(Mutex_);
    return HttpPort_;
}

int32_t TIWServerController::FtpPort() const {
    std::lock_guard lock(Mutex_);
    return FtpPort_;
}

bool TIWServerController::FtpRunning() const { return FTP_ && FTP_->IsRunning(); }

bool TIWServerController::LoadSettings() {
    // The second argument asks not to create the key, so a missing key means the server was never
    // configured.
    if (!Settings_->OpenKey(kSettingsKey, false)) {
        // No settings at all: the server was never configured, which says it all.
        AddProblem(spNotConfigured);
        return false;
    }
    const std::string host = Settings_->ReadString("SMTP", "");
    const std::optional<int32_t> smtpPort = ReadPort(*Settings_, "SMTPPort");
    const std::string userName = Deciphered(*Settings_, "SMTPUsername");
    const std::string password = Deciphered(*Settings_, "SMTPPassword");
    std::string occurrencePath = Settings_->ReadString("OccurrencePath", "");
    const std::string connectionString = Deciphered(*Settings_, "ConnectionString");
    const std::optional<int32_t> httpPort = ReadPort(*Settings_, "HTTPPort");
    const std::optional<int32_t> ftpPort = ReadPort(*Settings_, "FTPPort");
    const bool allowPlainAuth = Settings_->ReadInteger("SMTPAllowPlainAuth", 0) == 1;
    std::string mailSpool = Settings_->ReadString("MailSpoolPath", "");
    const int32_t monitorInterval = Settings_->ReadInteger("MonitorIntervalSeconds", 300);
    const std::string maxUpload = TrimText(Settings_->ReadString("MaxUploadBytes", ""));
    Settings_->CloseKey();
    if (!maxUpload.empty()) {
        uint64_t bytes = 0;
        const auto [end, error] = std::from_chars(maxUpload.data(), maxUpload.data() + maxUpload.size(), bytes);
        // "0", a sign or trailing text is refused, and the earlier limit (4 GB at first) is kept.
        if (error == std::errc() && end == maxUpload.data() + maxUpload.size() && bytes > 0) {
            MaxUploadBytes_ = bytes;
        } else {
            Log(TLogLevel::Warning, "settings", "MaxUploadBytes \"" + maxUpload + "\" is no size; the limit stays " +
                                                     std::to_string(MaxUploadBytes_.load()) + " bytes");
        }
    }
    // Zero or a negative interval would make the monitors spin, so it falls back to 300 seconds.
    MonitorInterval_ = std::chrono::seconds(monitorInterval > 0 ? monitorInterval : 300);

    SMTP_->SetSetting(TSMTPThread::kSettingHost, host);
    SMTP_->SetPort(smtpPort.value_or(0));
    SMTP_->SetSetting(TSMTPThread::kSettingUserName, userName);
    SMTP_->SetSetting(TSMTPThread::kSettingPassword, password);
    SMTP_->SetAllowPlainAuth(allowPlainAuth);
    if (!occurrencePath.empty()) {
        // OccurrencePath_ is always stored with a trailing slash, which FtpRootPath and
        // DefaultMailSpool rely on.
        if (!occurrencePath.ends_with('/')) occurrencePath += '/';
        std::error_code error;
        std::filesystem::create_directories(occurrencePath, error);
        if (error) Log(TLogLevel::Error, "settings", "cannot create " + occurrencePath + ": " + error.message());
    }
    // An empty occurrence path leaves the spool empty too, so no spool folder is set.
    if (mailSpool.empty()) mailSpool = DefaultMailSpool(occurrencePath);
    // E-mails left by the last run go out as soon as the SMTP settings allow.
    if (!mailSpool.empty()) SMTP_->SetSpoolFolder(mailSpool);
    DatabaseConnection.SetConnectionString(connectionString);
    {
        std::lock_guard lock(Mutex_);
        OccurrencePath_ = occurrencePath;
        MailSpoolPath_ = mailSpool;
        // A missing, zero or invalid HTTP port still yields 80, so that the error page can be
        // served; the FTP port stays 0 in those cases.
        HttpPort_ = httpPort.value_or(0) != 0 ? *httpPort : 80;
        FtpPort_ = ftpPort.value_or(0);
    }

    bool result = true;
    if (connectionString.empty()) {
        AddProblem(spNoConnectionString);
        result = false;
    }
    // Each invalid port adds its own bit, so one bad setting appears as one line on the error
    // page.
    for (const auto& [port, problem] : {std::pair{httpPort, spHttpPortInvalid}, std::pair{ftpPort, spFtpPortInvalid},
                                        std::pair{smtpPort, spSmtpPortInvalid}}) {
        if (port) continue;
        AddProblem(problem);
        result = false;
    }
    // An invalid port is its own problem; it does not also count as missing.
    const auto set = [](const std::optional<int32_t>& port) { return !port || *port != 0; };
    // A port counts as set when it is nonzero or invalid. For example, a missing SMTPPort (0)
    // makes the settings incomplete, while "abc" only raises spSmtpPortInvalid.
    const bool complete = !host.empty() && set(smtpPort) && !userName.empty() && !password.empty() &&
                          set(httpPort) && set(ftpPort) && !occurrencePath.empty();
    if (complete) return result;
    AddProblem(spNotConfigured);
    return false;
}

bool TIWServerController::TryConnect() {
    // The timer is disabled while this attempt runs, so a pass on the retry thread does not
    // overlap a second attempt; a failure enables it again.
    RetryTimer_->SetEnabled(false);
    try {
        DatabaseConnection.Open();
        // If CompleteStartup throws, std::call_once leaves the flag unset. That exception (other
        // than a TFtpError) reaches the catch below, and the next retry runs start-up again.
        std::call_once(StartupCompleted_, [this] { CompleteStartup(); });
        RemoveProblem(spDatabaseUnavailable);
        return false;
    } catch (const std::exception& e) {
        Log(TLogLevel::Warning, "controller", std::string("the database cannot be reached: ") + e.what());
        AddProblem(spDatabaseUnavailable);
        RetryTimer_->SetEnabled(true);
        // Returning true means failed, as the header states; the retry thread ignores the result.
        return true;
    }
}

void TIWServerController::CompleteStartup() {
    // The report module is created here, before the configuration is read.
    TConfigurationData configuration;
    Configuration_->Select(configuration);
    {
        std::lock_guard lock(Mutex_);
        CurrentConfiguration_ = configuration;
    }
    Language_ = configuration.Language;

    // The FTP callbacks and the throttle are set before Start, so the first client already has its
    // log-in checked and counted.
    FTP_->SetOnAuthenticate(
        [this](const std::string& user, const std::string& password) { return FtpAuthenticate(user, password); });
    FTP_->SetOnUploadSession([this] { FtpUploadSession(); });
    FTP_->SetLoginThrottle(LoginThrottle_);

    // The deadline monitors, by the help-desk settings just read.
    if (Options_.BackgroundWork) BackgroundWork_ = Options_.BackgroundWork(*this, configuration);

    // Files the last run left behind: those of stored occurrences reach them before new uploads arrive.
    try {
        // This runs before FTP_->Start, so old files are swept before new uploads can arrive; a
        // failed sweep is logged and start-up carries on.
        SweepOccurrenceUploads(DatabaseConnection, OccurrencePath(), kUnsavedUploadAge);
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, "occurrences", std::string("the sweep of the upload folders failed: ") + error.what());
    }

    try {
        FtpUploadSession();
        // ReadPort keeps the value within 0..65535, so the 16-bit cast loses nothing; an invalid
        // FTP setting is stored as 0.
        FTP_->SetPort(static_cast<uint16_t>(FtpPort()));
        FTP_->SetBindAddress(Options_.FtpBindAddress);
        FTP_->SetRootFolder(FtpRootPath());
        FTP_->Start();
    } catch (const TFtpError& error) {
        Log(TLogLevel::Error, "ftp", error.what());
        AddProblem(spFtpPortInUse);
    }
}

void TIWServerController::ConfigurationChanged(const TConfigurationData& configuration) {
    {
        std::lock_guard lock(Mutex_);
        CurrentConfiguration_ = configuration;
    }
    Language_ = configuration.Language;
}

std::unique_ptr<TWebSession> TIWServerController::NewSession(const std::string& id, const THttpRequest& request) {
    auto session = std::make_unique<TUserSession>(id, *this);
    session->SetStartParameters(StartParametersOf(request));
    const uint8_t problems = Problems();
    // The start parameters are stored before the page is built, so TF_Main can read them from the
    // session.
    if (problems == 0) {
        session->SetActivePage(std::make_unique<TF_Main>(*session, &request));
        return session;
    }
    std::string message = TF_Exception::ProblemsHeader(session->Language());
    static constexpr std::pair<TStartupProblem, const char*> kTexts[] = {
        {spNoConnectionString, "IDS_4000"},
        {spNotConfigured, "IDS_4001"},
        {spDatabaseUnavailable, "IDS_4002"},
        {spFtpPortInUse, "IDS_4004"},
        {spHttpPortInvalid, "IDS_4005"},
        {spFtpPortInvalid, "IDS_4006"},
        {spSmtpPortInvalid, "IDS_4007"},
    };
    // The texts are appended in table order; for example, a mask of 0b0100100 (database
    // unavailable plus invalid FTP port) gives the header, then IDS_4002, then IDS_4006.
    for (const auto& [problem, text] : kTexts) {
        if (problems & problem) message += session->Text(text);
    }
    ShowErrorPage(*session, message, false);
    return session;
}

void TIWServerController::HandleException(TWebSession& session) {
    // Sessions that are not TUserSession get no error page here.
    if (auto* userSession = dynamic_cast<TUserSession*>(&session)) ShowErrorPage(*userSession, {}, true);
}

bool TIWServerController::FtpAuthenticate(const std::string& userName, const std::string& password) {
    try {
        TUser user(DatabaseConnection);
        TUserData data;
        // The final true argument goes to TUser::Login; only lrLoggedIn admits the client, and
        // every other result refuses it.
        return user.Login(userName, password, data, true) == lrLoggedIn;
    } catch (const std::exception& error) {
        // A database failure refuses the log-in; the client may try again.
        Log(TLogLevel::Error, "ftp", "cannot check the log-in of \"" + userName + "\": " + error.what());
        return false;
    }
}

void TIWServerController::FtpUploadSession() {
    const std::string occurrencePath = OccurrencePath();
    // Without an occurrence folder there is no FTP root; a failure to create the folder is ignored
    // here, and the FTP server meets it later.
    if (occurrencePath.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(FtpRootPath(), ignored);
}
