#include "ftp/FtpServer.h"

#include "common/Log.h"
#include "common/LoginThrottle.h"
#include "common/Utils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ftp/FtpProtocol.h"

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// I/O results come back as values, never as exceptions, so that no failure unwinds a handler.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kArea = "ftp";
constexpr std::size_t kMaxLineLength = 4096;
constexpr int kMaxLoginFailures = 3;
// Commands a client sends while its upload runs wait for its end; a client sending more is not speaking FTP.
constexpr std::size_t kMaxPendingCommands = 16;
constexpr std::size_t kTransferBufferSize = 64 * 1024;
constexpr std::chrono::milliseconds kAcceptErrorPause{100};
constexpr int kLoginThreads = 4;

struct TFtpConfig {
    std::filesystem::path RootFolder;
    std::string RootText;
    TFtpServer::TAuthenticateHandler OnAuthenticate;
    TFtpServer::TUploadSessionHandler OnUploadSession;
    std::chrono::milliseconds IdleTimeout{};
    std::chrono::milliseconds DataTimeout{};
    std::chrono::milliseconds LoginTimeout{};
    int MaxConnections = 0;
    int MaxConnectionsPerAddress = 0;
    std::shared_ptr<TLoginThrottle> Throttle;
};

class TFtpSession;

// What the listener and the sessions share. Only the server's thread touches it, but for the log-in pool.
struct TFtpCore {
    explicit TFtpCore(TFtpConfig config)
        : Config(std::move(config)), Random(std::random_device{}()), LoginPool(kLoginThreads) {}

    const TFtpConfig Config;
    std::map<asio::ip::address, int> ConnectionsPerAddress;
    std::map<uint64_t, std::weak_ptr<TFtpSession>> Sessions;
    uint64_t NextSessionId = 0;
    std::mt19937_64 Random;
    bool Stopping = false;
    // Set while connections are being turned away, so that a flood is logged once and not per connection.
    bool Full = false;
    // Password checks run here, off the event thread.
    asio::thread_pool LoginPool;
};

// The result of an operation, or nothing when the time ran out first; the operation is then cancelled.
template <typename T>
awaitable<std::optional<T>> WithTimeout(awaitable<T> operation, std::chrono::milliseconds timeout) {
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    auto result = co_await (std::move(operation) || timer.async_wait(kNoThrow));
    if (result.index() == 0) {
        co_return std::get<0>(std::move(result));
    }
    co_return std::nullopt;
}

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string_view VerbOf(std::string_view line) {
    return line.substr(0, line.find(' '));
}

// An upload being received. It is written under a hidden name of its own, locked while it is written,
// and takes its real name only when complete, so a broken transfer never leaves a partial file under the
// name the client asked for.
class TUploadFile {
public:
    static std::optional<TUploadFile> Create(const std::filesystem::path& folder, std::mt19937_64& random) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::filesystem::path path = folder / FtpPartialUploadName(random());
            const int descriptor =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
            if (descriptor >= 0) {
                // The lock tells the start-up sweep of another process that this upload is alive.
                if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
                    Log(TLogLevel::Debug, kArea,
                        "cannot lock " + path.string() + ": " + std::strerror(errno));
                }
                return TUploadFile(std::move(path), descriptor);
            }
            if (errno != EEXIST) {
                Log(TLogLevel::Error, kArea, "cannot create " + path.string() + ": " + std::strerror(errno));
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    TUploadFile(TUploadFile&& other) noexcept
        : Path_(std::move(other.Path_)), Descriptor_(std::exchange(other.Descriptor_, -1)) {}
    TUploadFile& operator=(TUploadFile&&) = delete;
    TUploadFile(const TUploadFile&) = delete;
    TUploadFile& operator=(const TUploadFile&) = delete;

    ~TUploadFile() {
        if (Descriptor_ >= 0) {
            ::unlink(Path_.c_str());
            ::close(Descriptor_);
        }
    }

    // 0, or the errno of the failed write (EFBIG past the file-size limit, ENOSPC on a full disk).
    int Write(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(Descriptor_, data, size);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return 0;
    }

    // Gives the upload its final name, replacing a file of that name. On failure the upload is gone.
    // Renamed while still locked, so that the sweep never sees an unlocked partial file of a live upload.
    bool Commit(const std::filesystem::path& finalPath) {
        if (::rename(Path_.c_str(), finalPath.c_str()) != 0) {
            Log(TLogLevel::Error, kArea, "cannot store " + finalPath.string() + ": " + std::strerror(errno));
            return false;
        }
        if (::close(std::exchange(Descriptor_, -1)) != 0) {
            // The last writes did not reach the disk: the file is not what the client sent.
            Log(TLogLevel::Error, kArea, "cannot close " + finalPath.string() + ": " + std::strerror(errno));
            ::unlink(finalPath.c_str());
            return false;
        }
        return true;
    }

private:
    TUploadFile(std::filesystem::path path, int descriptor)
        : Path_(std::move(path)), Descriptor_(descriptor) {}

    std::filesystem::path Path_;
    int Descriptor_;
};

// Removes the partial uploads of a folder that nobody holds: an upload in progress keeps its lock until it
// ends, so a file whose lock can be taken was left by a process that died.
int RemoveAbandonedUploads(const std::filesystem::path& folder) {
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!IsFtpPartialUploadName(entry->path().filename().string())) {
            continue;
        }
        const std::string path = entry->path().string();
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (descriptor < 0) {
            Log(TLogLevel::Warning, kArea,
                "cannot open the partial upload " + path + ": " + std::strerror(errno));
            continue;
        }
        struct stat status {};
        if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(path.c_str()) == 0) {
                ++removed;
            } else {
                Log(TLogLevel::Warning, kArea, "cannot remove " + path + ": " + std::strerror(errno));
            }
        }
        ::close(descriptor);
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        Log(TLogLevel::Warning, kArea, "cannot read " + folder.string() + ": " + error.message());
    }
    return removed;
}

// A plain coroutine rather than a lambda: GCC 12 destroys the captures of a coroutine lambda twice.
awaitable<bool> CheckLogIn(TFtpServer::TAuthenticateHandler handler, std::string user, std::string password) {
    try {
        co_return handler(user, password);
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, kArea, "cannot check the log-in of \"" + user + "\": " + error.what());
    } catch (...) {
        Log(TLogLevel::Error, kArea, "cannot check the log-in of \"" + user + "\"");
    }
    // The check could not be made (the database is away): refused like a wrong password.
    co_return false;
}

// Counts one control connection against its client address for as long as it lives.
class TAddressSlot {
public:
    TAddressSlot(TFtpCore& core, asio::ip::address address) : Core_(core), Address_(std::move(address)) {
        ++Core_.ConnectionsPerAddress[Address_];
    }
    ~TAddressSlot() {
        if (--Core_.ConnectionsPerAddress[Address_] <= 0) {
            Core_.ConnectionsPerAddress.erase(Address_);
        }
    }
    TAddressSlot(const TAddressSlot&) = delete;
    TAddressSlot& operator=(const TAddressSlot&) = delete;

private:
    TFtpCore& Core_;
    asio::ip::address Address_;
};

asio::ip::address RemoteAddress(const tcp::socket& socket) {
    error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? asio::ip::address() : PlainAddress(endpoint.address());
}

// One control connection: the command dialogue and its data connections, run as one coroutine.
class TFtpSession {
public:
    TFtpSession(TFtpCore& core, uint64_t id, tcp::socket control)
        : Core_(core),
          Id_(id),
          Control_(std::move(control)),
          Passive_(Control_.get_executor()),
          Data_(Control_.get_executor()),
          PeerAddress_(RemoteAddress(Control_)),
          Slot_(core, PeerAddress_),
          LoginDeadline_(std::chrono::steady_clock::now() + core.Config.LoginTimeout) {
        error_code error;
        // Every reply goes out at once: with Nagle's algorithm the 226 after a 150 waited for the client's
        // delayed acknowledgement, some 40 ms per upload.
        Control_.set_option(tcp::no_delay(true), error);
        // Clients send the end of ABOR as urgent data; kept in line, it reads as part of the command.
        Control_.set_option(asio::socket_base::out_of_band_inline(true), error);
        if (error) {
            Log(TLogLevel::Warning, kArea,
                "cannot set the options of a control connection: " + error.message());
        }
    }

    ~TFtpSession() { Core_.Sessions.erase(Id_); }

    TFtpSession(const TFtpSession&) = delete;
    TFtpSession& operator=(const TFtpSession&) = delete;

    awaitable<void> Run();

    // Ends the session from outside: every pending operation completes at once with an error.
    void Abort() {
        Aborted_ = true;
        error_code ignored;
        Control_.close(ignored);
        Passive_.close(ignored);
        Data_.close(ignored);
    }

private:
    using THandler = awaitable<bool> (TFtpSession::*)(std::string_view argument);
    struct TCommand {
        std::string_view Verb;
        bool NeedsLogin;
        THandler Handler;
    };
    static const std::array<TCommand, 20> kCommands;

    enum class TLineStatus { Line, Closed, TimedOut, TooLong };
    // How a STOR ended: the data arrived whole, or why not.
    enum class TTransferResult {
        Complete,
        NoDataConnection,
        CannotCreate,
        Broken,
        TimedOut,
        WriteFailed,
        Aborted,
        ControlLost
    };

    awaitable<std::pair<TLineStatus, std::string>> ReadLine();
    awaitable<std::pair<TLineStatus, std::string>> ReadLine(std::chrono::milliseconds timeout);
    // false when the reply could not be sent: the connection is then finished. The text is taken by
    // value: the coroutine outlives the caller's expression.
    awaitable<bool> Send(std::string text);
    // Callers build computed replies in named locals first: GCC 12 may destroy a temporary of a co_await
    // expression twice.
    awaitable<bool> Reply(std::string_view line) { return Send(std::string(line) + "\r\n"); }
    // false when the session should end.
    awaitable<bool> Execute(std::string_view line);

    awaitable<bool> OnUser(std::string_view argument);
    awaitable<bool> OnPass(std::string_view argument);
    awaitable<bool> OnSyst(std::string_view argument);
    awaitable<bool> OnFeat(std::string_view argument);
    awaitable<bool> OnOpts(std::string_view argument);
    awaitable<bool> OnPwd(std::string_view argument);
    awaitable<bool> OnCwd(std::string_view argument);
    awaitable<bool> OnCdup(std::string_view argument);
    awaitable<bool> OnType(std::string_view argument);
    awaitable<bool> OnPasv(std::string_view argument);
    awaitable<bool> OnEpsv(std::string_view argument);
    awaitable<bool> OnPort(std::string_view argument);
    awaitable<bool> OnEprt(std::string_view argument);
    awaitable<bool> OnStor(std::string_view argument);
    awaitable<bool> OnAbor(std::string_view argument);
    awaitable<bool> OnSize(std::string_view argument);
    awaitable<bool> OnNoop(std::string_view argument);
    awaitable<bool> OnQuit(std::string_view argument);

    awaitable<bool> Authenticate(std::string password);
    void NotifyUploadSession();
    bool OpenPassiveListener();
    awaitable<bool> SetActiveTarget(const std::optional<tcp::endpoint>& target, std::string_view command);
    awaitable<bool> OpenDataConnection();
    awaitable<TTransferResult> Transfer(std::optional<TUploadFile>& file, int& writeError);
    awaitable<TTransferResult> Receive(TUploadFile& file, int& writeError);
    awaitable<TTransferResult> WatchControl();
    bool ControlClosedByPeer();
    void ResetDataConnection();

    TFtpCore& Core_;
    const uint64_t Id_;
    tcp::socket Control_;
    tcp::acceptor Passive_;
    tcp::socket Data_;
    std::optional<tcp::endpoint> ActiveTarget_;
    const asio::ip::address PeerAddress_;
    TAddressSlot Slot_;
    const std::chrono::steady_clock::time_point LoginDeadline_;
    std::string Buffer_;
    // Commands that arrived during an upload, run when it has ended.
    std::deque<std::string> Pending_;
    std::string User_;
    bool UserGiven_ = false;
    bool LoggedIn_ = false;
    int LoginFailures_ = 0;
    bool EpsvOnly_ = false;
    bool AbortRequested_ = false;
    bool Aborted_ = false;
};

const std::array<TFtpSession::TCommand, 20> TFtpSession::kCommands = {{
    {"USER", false, &TFtpSession::OnUser}, {"PASS", false, &TFtpSession::OnPass},
    {"SYST", false, &TFtpSession::OnSyst}, {"FEAT", false, &TFtpSession::OnFeat},
    {"OPTS", false, &TFtpSession::OnOpts}, {"QUIT", false, &TFtpSession::OnQuit},
    {"PWD", true, &TFtpSession::OnPwd},    {"XPWD", true, &TFtpSession::OnPwd},
    {"CWD", true, &TFtpSession::OnCwd},    {"CDUP", true, &TFtpSession::OnCdup},
    {"TYPE", true, &TFtpSession::OnType},  {"PASV", true, &TFtpSession::OnPasv},
    {"EPSV", true, &TFtpSession::OnEpsv},  {"PORT", true, &TFtpSession::OnPort},
    {"EPRT", true, &TFtpSession::OnEprt},  {"STOR", true, &TFtpSession::OnStor},
    {"SIZE", true, &TFtpSession::OnSize},  {"NOOP", true, &TFtpSession::OnNoop},
    {"XCUP", true, &TFtpSession::OnCdup},  {"ABOR", true, &TFtpSession::OnAbor},
}};

awaitable<void> TFtpSession::Run() {
    if (!co_await Reply("220 Telvora FTP server ready.")) {
        co_return;
    }
    while (!Aborted_) {
        std::string line;
        if (!Pending_.empty()) {
            line = std::move(Pending_.front());
            Pending_.pop_front();
        } else {
            // Until it logs in, a connection has its log-in deadline as well as the idle time.
            auto timeout = Core_.Config.IdleTimeout;
            bool loginDeadline = false;
            if (!LoggedIn_) {
                const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                    LoginDeadline_ - std::chrono::steady_clock::now());
                if (remaining < timeout) {
                    timeout = std::max(remaining, std::chrono::milliseconds::zero());
                    loginDeadline = true;
                }
            }
            auto [status, text] = co_await ReadLine(timeout);
            switch (status) {
                case TLineStatus::Closed:
                    co_return;
                case TLineStatus::TimedOut:
                    co_await Reply(loginDeadline ? "421 Log-in time-out, closing the connection."
                                                 : "421 Idle time-out, closing the connection.");
                    co_return;
                case TLineStatus::TooLong:
                    co_await Reply("500 Command line too long, closing the connection.");
                    co_return;
                case TLineStatus::Line:
                    break;
            }
            line = std::move(text);
        }
        if (!co_await Execute(line)) {
            co_return;
        }
    }
}

awaitable<std::pair<TFtpSession::TLineStatus, std::string>> TFtpSession::ReadLine() {
    const auto [error, length] = co_await asio::async_read_until(
        Control_, asio::dynamic_buffer(Buffer_, kMaxLineLength), '\n', kNoThrow);
    if (error == asio::error::not_found) {
        co_return std::pair(TLineStatus::TooLong, std::string());
    }
    if (error) {
        co_return std::pair(TLineStatus::Closed, std::string());
    }
    std::string line = Buffer_.substr(0, length - 1);
    Buffer_.erase(0, length);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    StripTelnetCommands(line);
    co_return std::pair(TLineStatus::Line, std::move(line));
}

awaitable<std::pair<TFtpSession::TLineStatus, std::string>> TFtpSession::ReadLine(
    std::chrono::milliseconds timeout) {
    auto result = co_await WithTimeout(ReadLine(), timeout);
    if (!result) {
        co_return std::pair(TLineStatus::TimedOut, std::string());
    }
    co_return std::move(*result);
}

awaitable<bool> TFtpSession::Send(std::string text) {
    const auto result = co_await WithTimeout(asio::async_write(Control_, asio::buffer(text), kNoThrow),
                                             Core_.Config.IdleTimeout);
    co_return result && !std::get<0>(*result);
}

awaitable<bool> TFtpSession::Execute(std::string_view line) {
    const auto space = line.find(' ');
    const std::string verb = UpperCase(line.substr(0, space));
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const auto command =
        std::find_if(kCommands.begin(), kCommands.end(), [&](const TCommand& c) { return c.Verb == verb; });
    if (!LoggedIn_ && (command == kCommands.end() || command->NeedsLogin)) {
        co_return co_await Reply("530 Please log in with USER and PASS first.");
    }
    if (command == kCommands.end()) {
        co_return co_await Reply("502 Command not implemented.");
    }
    co_return co_await (this->*(command->Handler))(argument);
}

awaitable<bool> TFtpSession::OnUser(std::string_view argument) {
    if (argument.empty()) {
        co_return co_await Reply("501 USER needs a user name.");
    }
    // A new USER starts a new log-in, even on a logged-in connection.
    User_ = std::string(argument);
    UserGiven_ = true;
    LoggedIn_ = false;
    co_return co_await Reply("331 Password required.");
}

awaitable<bool> TFtpSession::Authenticate(std::string password) {
    if (!Core_.Config.OnAuthenticate) {
        co_return false;
    }
    // On a log-in thread: a slow database holds up this log-in, not every connection of the server.
    auto check = CheckLogIn(Core_.Config.OnAuthenticate, User_, std::move(password));
    co_return co_await asio::co_spawn(Core_.LoginPool, std::move(check), asio::use_awaitable);
}

awaitable<bool> TFtpSession::OnPass(std::string_view argument) {
    if (LoggedIn_) {
        co_return co_await Reply("230 Already logged in.");
    }
    if (!UserGiven_) {
        co_return co_await Reply("503 Log in with USER first.");
    }
    UserGiven_ = false;
    TLoginThrottle& throttle = *Core_.Config.Throttle;
    const std::string address = PeerAddress_.to_string();
    if (const auto delay = throttle.Delay(User_, address); delay > std::chrono::milliseconds::zero()) {
        // Refused unchecked while the delay runs, with the reply of a wrong password.
        throttle.Refused(kArea, User_, address, delay);
    } else if (co_await Authenticate(std::string(argument))) {
        throttle.Succeeded(User_);
        LoggedIn_ = true;
        LoginFailures_ = 0;
        co_return co_await Reply("230 Login successful.");
    } else if (!Aborted_) {
        throttle.Failed(kArea, User_, address);
    }
    const bool sent = co_await Reply("530 Login incorrect.");
    co_return sent && ++LoginFailures_ < kMaxLoginFailures;
}

awaitable<bool> TFtpSession::OnSyst(std::string_view) {
    co_return co_await Reply("215 UNIX Type: L8");
}

awaitable<bool> TFtpSession::OnFeat(std::string_view) {
    co_return co_await Send("211-Features:\r\n EPRT\r\n EPSV\r\n SIZE\r\n UTF8\r\n211 End\r\n");
}

awaitable<bool> TFtpSession::OnOpts(std::string_view argument) {
    const std::string option = UpperCase(TrimView(argument));
    if (option == "UTF8 ON" || option == "UTF8") {
        co_return co_await Reply("200 Always in UTF8 mode.");
    }
    co_return co_await Reply("501 Option not understood.");
}

awaitable<bool> TFtpSession::OnPwd(std::string_view) {
    const std::string& root = Core_.Config.RootText;
    std::string reply = "257 \"" + QuoteFtpPath(root) + "\" is the current directory.";
    if (root.empty()) {
        reply = "257 \"/\" is the current directory.";
    }
    co_return co_await Reply(reply);
}

awaitable<bool> TFtpSession::OnCwd(std::string_view argument) {
    if (argument.empty()) {
        co_return co_await Reply("501 CWD needs a directory.");
    }
    // The root folder is the only folder there is.
    if (IsFtpRootFolder(argument, Core_.Config.RootText)) {
        co_return co_await Reply("250 Directory successfully changed.");
    }
    co_return co_await Reply("550 Failed to change directory.");
}

awaitable<bool> TFtpSession::OnCdup(std::string_view) {
    co_return co_await Reply("250 Directory successfully changed.");
}

awaitable<bool> TFtpSession::OnType(std::string_view argument) {
    // Files are stored as received whatever the type: ASCII is accepted for clients that ask for it.
    const std::string type = UpperCase(TrimView(argument));
    if (type == "I" || type == "L 8") {
        co_return co_await Reply("200 Switching to Binary mode.");
    }
    if (type == "A" || type == "A N") {
        co_return co_await Reply("200 Switching to ASCII mode.");
    }
    if (type.empty()) {
        co_return co_await Reply("501 TYPE needs a type.");
    }
    co_return co_await Reply("504 Type not supported.");
}

bool TFtpSession::OpenPassiveListener() {
    ResetDataConnection();
    error_code error;
    const auto local = Control_.local_endpoint(error);
    if (error) {
        return false;
    }
    const tcp::endpoint endpoint(local.address(), 0);
    Passive_.open(endpoint.protocol(), error);
    if (!error) {
        Passive_.bind(endpoint, error);
    }
    if (!error) {
        Passive_.listen(1, error);
    }
    if (error) {
        Passive_.close(error);
        return false;
    }
    return true;
}

awaitable<bool> TFtpSession::OnPasv(std::string_view) {
    if (EpsvOnly_) {
        co_return co_await Reply("503 Only EPSV is allowed after EPSV ALL.");
    }
    error_code error;
    const auto local = PlainAddress(Control_.local_endpoint(error).address());
    if (error || !local.is_v4()) {
        co_return co_await Reply("500 PASV needs an IPv4 connection, use EPSV.");
    }
    if (!OpenPassiveListener()) {
        co_return co_await Reply("425 Cannot open a passive connection.");
    }
    const auto bytes = local.to_v4().to_bytes();
    const unsigned port = Passive_.local_endpoint(error).port();
    char reply[80];
    std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).", bytes[0], bytes[1],
                  bytes[2], bytes[3], port / 256, port % 256);
    co_return co_await Reply(reply);
}

awaitable<bool> TFtpSession::OnEpsv(std::string_view argument) {
    const std::string mode = UpperCase(TrimView(argument));
    if (mode == "ALL") {
        EpsvOnly_ = true;
        co_return co_await Reply("200 EPSV ALL accepted.");
    }
    error_code error;
    const bool v4 = PlainAddress(Control_.local_endpoint(error).address()).is_v4();
    if (error) {
        co_return co_await Reply("425 Cannot open a passive connection.");
    }
    if (!mode.empty() && mode != "1" && mode != "2") {
        co_return co_await Reply("501 Unknown network protocol.");
    }
    if ((mode == "1" && !v4) || (mode == "2" && v4)) {
        const std::string_view reply = v4 ? "522 Network protocol not supported, use (1)"
                                          : "522 Network protocol not supported, use (2)";
        co_return co_await Reply(reply);
    }
    if (!OpenPassiveListener()) {
        co_return co_await Reply("425 Cannot open a passive connection.");
    }
    const unsigned port = Passive_.local_endpoint(error).port();
    const std::string reply = "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)";
    co_return co_await Reply(reply);
}

awaitable<bool> TFtpSession::SetActiveTarget(const std::optional<tcp::endpoint>& target,
                                             std::string_view command) {
    if (EpsvOnly_) {
        co_return co_await Reply("503 Only EPSV is allowed after EPSV ALL.");
    }
    if (!target) {
        const std::string reply = "501 Syntax error in " + std::string(command) + " arguments.";
        co_return co_await Reply(reply);
    }
    // Data connections go back to the client only: naming a third host would turn this server into a
    // relay for attacks on it (the FTP bounce).
    if (PlainAddress(target->address()) != PeerAddress_) {
        const std::string reply =
            "501 " + std::string(command) + " must name the address of this connection.";
        co_return co_await Reply(reply);
    }
    ResetDataConnection();
    ActiveTarget_ = target;
    const std::string reply = "200 " + std::string(command) + " command successful.";
    co_return co_await Reply(reply);
}

awaitable<bool> TFtpSession::OnPort(std::string_view argument) {
    co_return co_await SetActiveTarget(ParseFtpPortArgument(TrimView(argument)), "PORT");
}

awaitable<bool> TFtpSession::OnEprt(std::string_view argument) {
    co_return co_await SetActiveTarget(ParseFtpEprtArgument(TrimView(argument)), "EPRT");
}

void TFtpSession::ResetDataConnection() {
    error_code ignored;
    Passive_.close(ignored);
    Data_.close(ignored);
    ActiveTarget_.reset();
}

awaitable<bool> TFtpSession::OpenDataConnection() {
    const auto executor = Control_.get_executor();
    if (ActiveTarget_) {
        const tcp::endpoint target = *ActiveTarget_;
        ActiveTarget_.reset();
        if (Aborted_) {
            co_return false;
        }
        Data_ = tcp::socket(executor);
        const auto result =
            co_await WithTimeout(Data_.async_connect(target, kNoThrow), Core_.Config.DataTimeout);
        co_return result && !std::get<0>(*result);
    }
    const auto deadline = std::chrono::steady_clock::now() + Core_.Config.DataTimeout;
    while (Passive_.is_open()) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining <= std::chrono::milliseconds::zero()) {
            break;
        }
        tcp::socket socket(executor);
        const auto result = co_await WithTimeout(Passive_.async_accept(socket, kNoThrow), remaining);
        if (!result || std::get<0>(*result)) {
            break;
        }
        // Only the client itself may take its data connection; anyone else is turned away.
        if (RemoteAddress(socket) == PeerAddress_) {
            error_code ignored;
            Passive_.close(ignored);
            Data_ = std::move(socket);
            co_return true;
        }
    }
    ResetDataConnection();
    co_return false;
}

void TFtpSession::NotifyUploadSession() {
    if (!Core_.Config.OnUploadSession) {
        return;
    }
    try {
        Core_.Config.OnUploadSession();
    } catch (const std::exception& error) {
        // Whatever the owner could not prepare shows up when the file is created.
        Log(TLogLevel::Warning, kArea, std::string("the upload-session handler failed: ") + error.what());
    } catch (...) {
        Log(TLogLevel::Warning, kArea, "the upload-session handler failed");
    }
}

awaitable<TFtpSession::TTransferResult> TFtpSession::Receive(TUploadFile& file, int& writeError) {
    std::vector<char> buffer(kTransferBufferSize);
    for (;;) {
        const auto result = co_await WithTimeout(Data_.async_read_some(asio::buffer(buffer), kNoThrow),
                                                 Core_.Config.IdleTimeout);
        if (!result) {
            co_return TTransferResult::TimedOut;
        }
        const auto [error, length] = *result;
        if (length > 0) {
            writeError = file.Write(buffer.data(), length);
            if (writeError != 0) {
                co_return TTransferResult::WriteFailed;
            }
        }
        if (error == asio::error::eof) {
            co_return TTransferResult::Complete;
        }
        if (error) {
            co_return TTransferResult::Broken;
        }
    }
}

// The data side of a STOR: the data connection, the file, the bytes. The file belongs to the caller, who
// names it or throws it away.
awaitable<TFtpSession::TTransferResult> TFtpSession::Transfer(std::optional<TUploadFile>& file,
                                                              int& writeError) {
    if (!co_await OpenDataConnection()) {
        co_return TTransferResult::NoDataConnection;
    }
    NotifyUploadSession();
    auto created = TUploadFile::Create(Core_.Config.RootFolder, Core_.Random);
    if (!created) {
        co_return TTransferResult::CannotCreate;
    }
    file.emplace(std::move(*created));
    co_return co_await Receive(*file, writeError);
}

// Reads the control connection while a transfer runs, which ends when the client sends ABOR or goes away.
// Other commands wait for the end of the transfer.
awaitable<TFtpSession::TTransferResult> TFtpSession::WatchControl() {
    for (;;) {
        auto [status, line] = co_await ReadLine();
        if (status != TLineStatus::Line || Pending_.size() >= kMaxPendingCommands) {
            co_return TTransferResult::ControlLost;
        }
        if (UpperCase(VerbOf(line)) == "ABOR") {
            // Kept in a member too: should the transfer end at the same moment, its result wins the race.
            AbortRequested_ = true;
            co_return TTransferResult::Aborted;
        }
        Pending_.push_back(std::move(line));
    }
}

// True when the client has closed the control connection, with nothing left to read on it.
bool TFtpSession::ControlClosedByPeer() {
    char byte;
    const ssize_t received = ::recv(Control_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

awaitable<bool> TFtpSession::OnStor(std::string_view argument) {
    const auto name = FtpStoredName(argument, Core_.Config.RootText);
    if (!name) {
        co_return co_await Reply("553 File name not allowed: files are stored in this folder only.");
    }
    if (!ActiveTarget_ && !Passive_.is_open()) {
        co_return co_await Reply("425 Use PORT, EPRT, PASV or EPSV first.");
    }
    if (!co_await Reply("150 Ok to send data.")) {
        co_return false;
    }
    std::optional<TUploadFile> file;
    int writeError = 0;
    AbortRequested_ = false;
    const auto outcome = co_await (Transfer(file, writeError) || WatchControl());
    TTransferResult result = outcome.index() == 0 ? std::get<0>(outcome) : std::get<1>(outcome);
    if (AbortRequested_) {
        result = TTransferResult::Aborted;
    }
    // The end of the data may arrive just before the end of the control connection.
    if (result == TTransferResult::Complete && (Aborted_ || ControlClosedByPeer())) {
        result = TTransferResult::ControlLost;
    }
    if (result == TTransferResult::Complete) {
        ResetDataConnection();
        if (file->Commit(Core_.Config.RootFolder / *name)) {
            co_return co_await Reply("226 Transfer complete.");
        }
        co_return co_await Reply("451 Cannot store the file; upload discarded.");
    }
    // The partial file goes before the data connection closes: a client that sees the close finds no trace.
    file.reset();
    ResetDataConnection();
    switch (result) {
        case TTransferResult::Complete:
        case TTransferResult::NoDataConnection:
            co_return co_await Reply("425 Cannot open the data connection.");
        case TTransferResult::CannotCreate:
            co_return co_await Reply("451 Cannot create the file.");
        case TTransferResult::WriteFailed:
            Log(TLogLevel::Error, kArea,
                "cannot write the upload of " + *name + ": " + std::strerror(writeError));
            if (writeError == EFBIG || writeError == ENOSPC || writeError == EDQUOT) {
                co_return co_await Reply("552 Exceeded storage allocation; upload discarded.");
            }
            co_return co_await Reply("451 Cannot write the file; upload discarded.");
        case TTransferResult::TimedOut:
            co_return co_await Reply("426 Transfer timed out; upload discarded.");
        case TTransferResult::Broken:
            co_return co_await Reply("426 Connection closed; transfer aborted, upload discarded.");
        case TTransferResult::Aborted:
            if (!co_await Reply("426 Transfer aborted; upload discarded.")) {
                co_return false;
            }
            co_return co_await Reply("226 ABOR command successful.");
        case TTransferResult::ControlLost:
            break;
    }
    Log(TLogLevel::Info, kArea,
        "the control connection of an upload of " + *name + " ended; upload discarded");
    co_return false;
}

awaitable<bool> TFtpSession::OnAbor(std::string_view) {
    ResetDataConnection();
    co_return co_await Reply("225 No transfer to abort.");
}

awaitable<bool> TFtpSession::OnSize(std::string_view argument) {
    const auto name = FtpStoredName(argument, Core_.Config.RootText);
    if (name) {
        std::error_code error;
        const auto path = Core_.Config.RootFolder / *name;
        // A link is not a stored file: following it could reveal files outside the folder.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
            const auto size = std::filesystem::file_size(path, error);
            if (!error) {
                const std::string reply = "213 " + std::to_string(size);
                co_return co_await Reply(reply);
            }
        }
    }
    co_return co_await Reply("550 Could not get the file size.");
}

awaitable<bool> TFtpSession::OnNoop(std::string_view) {
    co_return co_await Reply("200 NOOP ok.");
}

awaitable<bool> TFtpSession::OnQuit(std::string_view) {
    co_await Reply("221 Goodbye.");
    co_return false;
}

awaitable<void> RunSession(std::shared_ptr<TFtpSession> session) {
    // Nothing may leave a handler: the connection simply ends.
    try {
        co_await session->Run();
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, kArea, std::string("a connection ended on an error: ") + error.what());
    } catch (...) {
        Log(TLogLevel::Error, kArea, "a connection ended on an unknown error");
    }
}

// Turns a connection away without a session: one short reply that fits any fresh socket's buffer.
void Refuse(tcp::socket& socket, std::string_view reply) {
    error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(reply), ignored);
    socket.close(ignored);
}

bool IsResourceShortage(const error_code& error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory || error.value() == ENFILE;
}

}  // namespace

class TFtpServer::TEngine {
public:
    explicit TEngine(const TSettings& settings)
        : Core_(TFtpConfig{settings.RootFolder, FtpRootText(settings.RootFolder), settings.OnAuthenticate,
                           settings.OnUploadSession, settings.IdleTimeout, settings.DataTimeout,
                           settings.LoginTimeout, settings.MaxConnections, settings.MaxConnectionsPerAddress,
                           settings.Throttle}),
          Acceptor_(Context_) {
        error_code error;
        const auto address = asio::ip::make_address(settings.BindAddress, error);
        if (error) {
            throw TFtpError("FTP server: invalid bind address \"" + settings.BindAddress + "\"");
        }
        const tcp::endpoint endpoint(address, settings.Port);
        Acceptor_.open(endpoint.protocol(), error);
        if (error) {
            throw TFtpError("FTP server: cannot open the listener: " + error.message());
        }
        // Lets a restarted server take its port back from connections still closing; a port another
        // listener holds stays refused.
        Acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        Acceptor_.bind(endpoint, error);
        if (!error) {
            Acceptor_.listen(asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            throw TFtpPortInUse("FTP server: cannot listen on port " + std::to_string(settings.Port) + ": " +
                                error.message());
        }
        Port_ = Acceptor_.local_endpoint().port();
        asio::co_spawn(Context_, AcceptLoop(), [](std::exception_ptr) {});
        Thread_ = std::thread([this] { RunLoop(); });
    }

    ~TEngine() {
        asio::post(Context_, [this] { ShutDown(); });
        Thread_.join();
    }

    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    uint16_t Port() const { return Port_; }
    bool OnOwnThread() {
        return std::this_thread::get_id() == Thread_.get_id() ||
               Core_.LoginPool.get_executor().running_in_this_thread();
    }

private:
    void RunLoop() {
        for (;;) {
            // Handlers catch their own failures; should one still get here, the server keeps serving.
            try {
                Context_.run();
                return;
            } catch (const std::exception& error) {
                Log(TLogLevel::Error, kArea, std::string("event loop: ") + error.what());
            } catch (...) {
                Log(TLogLevel::Error, kArea, "event loop: unknown error");
            }
        }
    }

    void ShutDown() {
        Core_.Stopping = true;
        error_code ignored;
        Acceptor_.close(ignored);
        // Aborting may end a session and so change the registry: take the sessions first.
        std::vector<std::shared_ptr<TFtpSession>> sessions;
        for (const auto& [id, weak] : Core_.Sessions) {
            if (auto session = weak.lock()) {
                sessions.push_back(std::move(session));
            }
        }
        for (const auto& session : sessions) {
            session->Abort();
        }
    }

    awaitable<void> AcceptLoop() {
        for (;;) {
            auto [error, socket] = co_await Acceptor_.async_accept(kNoThrow);
            if (Core_.Stopping || !Acceptor_.is_open()) {
                co_return;
            }
            if (error) {
                // Out of descriptors or memory: give the sessions time to give some back.
                if (IsResourceShortage(error)) {
                    Log(TLogLevel::Warning, kArea, "cannot accept a connection: " + error.message());
                    asio::steady_timer pause(Context_, kAcceptErrorPause);
                    co_await pause.async_wait(kNoThrow);
                }
                continue;
            }
            const auto address = RemoteAddress(socket);
            const auto fromAddress = Core_.ConnectionsPerAddress.find(address);
            if (static_cast<int>(Core_.Sessions.size()) >= Core_.Config.MaxConnections) {
                if (!std::exchange(Core_.Full, true)) {
                    Log(TLogLevel::Warning, kArea,
                        "connection limit of " + std::to_string(Core_.Config.MaxConnections) +
                            " reached; further connections are turned away");
                }
                Refuse(socket, "421 Too many connections, try again later.\r\n");
                continue;
            }
            Core_.Full = false;
            if (fromAddress != Core_.ConnectionsPerAddress.end() &&
                fromAddress->second >= Core_.Config.MaxConnectionsPerAddress) {
                Log(TLogLevel::Debug, kArea, "too many connections from " + address.to_string());
                Refuse(socket, "421 Too many connections from your address, try again later.\r\n");
                continue;
            }
            try {
                const uint64_t id = ++Core_.NextSessionId;
                auto session = std::make_shared<TFtpSession>(Core_, id, std::move(socket));
                Core_.Sessions[id] = session;
                asio::co_spawn(Context_, RunSession(std::move(session)), [](std::exception_ptr) {});
            } catch (const std::exception& failure) {
                // This connection is lost; the listener goes on.
                Log(TLogLevel::Error, kArea, std::string("cannot start a session: ") + failure.what());
            }
        }
    }

    // Declared first so that it outlives the coroutines the context may still hold when destroyed.
    TFtpCore Core_;
    asio::io_context Context_;
    tcp::acceptor Acceptor_;
    uint16_t Port_ = 0;
    std::thread Thread_;
};

TFtpServer::TFtpServer() {
    Settings_.Throttle = std::make_shared<TLoginThrottle>();
}

TFtpServer::~TFtpServer() {
    try {
        Stop();
    } catch (const std::exception& error) {
        // Stopping from the server's own thread: nothing better can be done in a destructor.
        Log(TLogLevel::Error, kArea, std::string("cannot stop: ") + error.what());
    }
}

void TFtpServer::SetPort(uint16_t port) {
    std::lock_guard lock(Mutex_);
    Settings_.Port = port;
}

void TFtpServer::SetBindAddress(std::string address) {
    std::lock_guard lock(Mutex_);
    Settings_.BindAddress = std::move(address);
}

void TFtpServer::SetRootFolder(std::filesystem::path folder) {
    std::lock_guard lock(Mutex_);
    Settings_.RootFolder = std::move(folder);
}

void TFtpServer::SetOnAuthenticate(TAuthenticateHandler handler) {
    std::lock_guard lock(Mutex_);
    Settings_.OnAuthenticate = std::move(handler);
}

void TFtpServer::SetOnUploadSession(TUploadSessionHandler handler) {
    std::lock_guard lock(Mutex_);
    Settings_.OnUploadSession = std::move(handler);
}

void TFtpServer::SetIdleTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(Mutex_);
    Settings_.IdleTimeout = timeout;
}

void TFtpServer::SetDataTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(Mutex_);
    Settings_.DataTimeout = timeout;
}

void TFtpServer::SetLoginTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(Mutex_);
    Settings_.LoginTimeout = timeout;
}

void TFtpServer::SetMaxConnections(int overall, int perAddress) {
    std::lock_guard lock(Mutex_);
    Settings_.MaxConnections = overall;
    Settings_.MaxConnectionsPerAddress = perAddress;
}

void TFtpServer::SetLoginThrottle(std::shared_ptr<TLoginThrottle> throttle) {
    std::lock_guard lock(Mutex_);
    if (throttle) {
        Settings_.Throttle = std::move(throttle);
    }
}

void TFtpServer::Start() {
    std::lock_guard lock(Mutex_);
    if (Engine_) {
        return;
    }
    if (Settings_.RootFolder.empty()) {
        throw TFtpError("FTP server: no root folder");
    }
    if (const int removed = RemoveAbandonedUploads(Settings_.RootFolder); removed > 0) {
        Log(TLogLevel::Info, kArea,
            "removed " + std::to_string(removed) + " partial uploads left by an earlier run");
    }
    Engine_ = std::make_unique<TEngine>(Settings_);
    Port_ = Engine_->Port();
}

void TFtpServer::Stop() {
    std::lock_guard lock(Mutex_);
    if (!Engine_) {
        return;
    }
    if (Engine_->OnOwnThread()) {
        throw std::logic_error("TFtpServer::Stop called from the server's own threads");
    }
    Port_ = 0;
    Engine_.reset();
}

bool TFtpServer::IsRunning() const {
    return Port_.load() != 0;
}

uint16_t TFtpServer::LocalPort() const {
    return Port_.load();
}
