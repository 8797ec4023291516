#include "ftp/FtpServer.h"

#include "common/Utils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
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

constexpr std::size_t kMaxLineLength = 4096;
constexpr int kMaxConnectionsPerAddress = 8;
constexpr int kMaxLoginFailures = 3;
constexpr std::size_t kTransferBufferSize = 64 * 1024;
constexpr std::chrono::milliseconds kAcceptErrorPause{100};

struct TFtpConfig {
    std::filesystem::path RootFolder;
    std::string RootText;
    TFtpServer::TAuthenticateHandler OnAuthenticate;
    TFtpServer::TUploadSessionHandler OnUploadSession;
    std::chrono::milliseconds IdleTimeout{};
    std::chrono::milliseconds DataTimeout{};
};

class TFtpSession;

// What the listener and the sessions share. Only the server's thread touches it.
struct TFtpCore {
    explicit TFtpCore(TFtpConfig config) : Config(std::move(config)), Random(std::random_device{}()) {}

    const TFtpConfig Config;
    std::map<asio::ip::address, int> ConnectionsPerAddress;
    std::map<uint64_t, std::weak_ptr<TFtpSession>> Sessions;
    uint64_t NextSessionId = 0;
    std::mt19937_64 Random;
    bool Stopping = false;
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


// An upload being received. It is written under a hidden name of its own and takes its real name only
// when complete, so a broken transfer never leaves a partial file under the name the client asked for.
class TUploadFile {
public:
    static std::optional<TUploadFile> Create(const std::filesystem::path& folder, std::mt19937_64& random) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            char suffix[17];
            std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
            std::filesystem::path path = folder / (std::string(".upload-") + suffix + ".part");
            const int descriptor =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
            if (descriptor >= 0) {
                return TUploadFile(std::move(path), descriptor);
            }
            if (errno != EEXIST) {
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
            ::close(Descriptor_);
            ::unlink(Path_.c_str());
        }
    }

    bool Write(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(Descriptor_, data, size);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // Gives the upload its final name, replacing a file of that name. On failure the upload is gone.
    bool Commit(const std::filesystem::path& finalPath) {
        const bool closed = ::close(std::exchange(Descriptor_, -1)) == 0;
        if (closed && ::rename(Path_.c_str(), finalPath.c_str()) == 0) {
            return true;
        }
        ::unlink(Path_.c_str());
        return false;
    }

private:
    TUploadFile(std::filesystem::path path, int descriptor)
        : Path_(std::move(path)), Descriptor_(descriptor) {}

    std::filesystem::path Path_;
    int Descriptor_;
};

// Counts one control connection against its client address for as long as it lives.
class TAddressSlot {
public:
    TAddressSlot(TFtpCore& core, asio::ip::address address)
        : Core_(core), Address_(std::move(address)), Count_(++Core_.ConnectionsPerAddress[Address_]) {}
    ~TAddressSlot() {
        if (--Core_.ConnectionsPerAddress[Address_] <= 0) {
            Core_.ConnectionsPerAddress.erase(Address_);
        }
    }
    TAddressSlot(const TAddressSlot&) = delete;
    TAddressSlot& operator=(const TAddressSlot&) = delete;

    // How many connections the address had, this one included, when this one arrived.
    int Count() const { return Count_; }

private:
    TFtpCore& Core_;
    asio::ip::address Address_;
    int Count_;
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
          Slot_(core, PeerAddress_) {}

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
    static const std::array<TCommand, 19> kCommands;

    enum class TLineStatus { Line, Closed, TimedOut, TooLong };
    enum class TTransferResult { Complete, Broken, TimedOut, LocalError };

    awaitable<std::pair<TLineStatus, std::string>> ReadLine();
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
    awaitable<bool> OnSize(std::string_view argument);
    awaitable<bool> OnNoop(std::string_view argument);
    awaitable<bool> OnQuit(std::string_view argument);

    bool Authenticate(const std::string& password);
    void NotifyUploadSession();
    bool OpenPassiveListener();
    awaitable<bool> SetActiveTarget(const std::optional<tcp::endpoint>& target, std::string_view command);
    awaitable<bool> OpenDataConnection();
    awaitable<TTransferResult> Receive(TUploadFile& file);
    void ResetDataConnection();

    TFtpCore& Core_;
    const uint64_t Id_;
    tcp::socket Control_;
    tcp::acceptor Passive_;
    tcp::socket Data_;
    std::optional<tcp::endpoint> ActiveTarget_;
    const asio::ip::address PeerAddress_;
    TAddressSlot Slot_;
    std::string Buffer_;
    std::string User_;
    bool UserGiven_ = false;
    bool LoggedIn_ = false;
    int LoginFailures_ = 0;
    bool EpsvOnly_ = false;
    bool Aborted_ = false;
};

const std::array<TFtpSession::TCommand, 19> TFtpSession::kCommands = {{
    {"USER", false, &TFtpSession::OnUser}, {"PASS", false, &TFtpSession::OnPass},
    {"SYST", false, &TFtpSession::OnSyst}, {"FEAT", false, &TFtpSession::OnFeat},
    {"OPTS", false, &TFtpSession::OnOpts}, {"QUIT", false, &TFtpSession::OnQuit},
    {"PWD", true, &TFtpSession::OnPwd},    {"XPWD", true, &TFtpSession::OnPwd},
    {"CWD", true, &TFtpSession::OnCwd},    {"CDUP", true, &TFtpSession::OnCdup},
    {"TYPE", true, &TFtpSession::OnType},  {"PASV", true, &TFtpSession::OnPasv},
    {"EPSV", true, &TFtpSession::OnEpsv},  {"PORT", true, &TFtpSession::OnPort},
    {"EPRT", true, &TFtpSession::OnEprt},  {"STOR", true, &TFtpSession::OnStor},
    {"SIZE", true, &TFtpSession::OnSize},  {"NOOP", true, &TFtpSession::OnNoop},
    {"XCUP", true, &TFtpSession::OnCdup},
}};

awaitable<void> TFtpSession::Run() {
    if (Slot_.Count() > kMaxConnectionsPerAddress) {
        co_await Reply("421 Too many connections from your address, try again later.");
        co_return;
    }
    if (!co_await Reply("220 Telvora FTP server ready.")) {
        co_return;
    }
    while (!Aborted_) {
        const auto [status, line] = co_await ReadLine();
        switch (status) {
            case TLineStatus::Closed:
                co_return;
            case TLineStatus::TimedOut:
                co_await Reply("421 Idle time-out, closing the connection.");
                co_return;
            case TLineStatus::TooLong:
                co_await Reply("500 Command line too long, closing the connection.");
                co_return;
            case TLineStatus::Line:
                break;
        }
        if (!co_await Execute(line)) {
            co_return;
        }
    }
}

awaitable<std::pair<TFtpSession::TLineStatus, std::string>> TFtpSession::ReadLine() {
    auto result = co_await WithTimeout(
        asio::async_read_until(Control_, asio::dynamic_buffer(Buffer_, kMaxLineLength), '\n', kNoThrow),
        Core_.Config.IdleTimeout);
    if (!result) {
        co_return std::pair(TLineStatus::TimedOut, std::string());
    }
    const auto [error, length] = *result;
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
    co_return std::pair(TLineStatus::Line, std::move(line));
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

bool TFtpSession::Authenticate(const std::string& password) {
    if (!Core_.Config.OnAuthenticate) {
        return false;
    }
    try {
        return Core_.Config.OnAuthenticate(User_, password);
    } catch (...) {
        // The check could not be made (the database is away): the log-in is refused like a wrong password.
        return false;
    }
}

awaitable<bool> TFtpSession::OnPass(std::string_view argument) {
    if (LoggedIn_) {
        co_return co_await Reply("230 Already logged in.");
    }
    if (!UserGiven_) {
        co_return co_await Reply("503 Log in with USER first.");
    }
    UserGiven_ = false;
    if (Authenticate(std::string(argument))) {
        LoggedIn_ = true;
        LoginFailures_ = 0;
        co_return co_await Reply("230 Login successful.");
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
    } catch (...) {
        // Whatever the owner could not prepare shows up when the file is created.
    }
}

awaitable<TFtpSession::TTransferResult> TFtpSession::Receive(TUploadFile& file) {
    std::vector<char> buffer(kTransferBufferSize);
    for (;;) {
        const auto result = co_await WithTimeout(Data_.async_read_some(asio::buffer(buffer), kNoThrow),
                                                 Core_.Config.IdleTimeout);
        if (!result) {
            co_return TTransferResult::TimedOut;
        }
        const auto [error, length] = *result;
        if (length > 0 && !file.Write(buffer.data(), length)) {
            co_return TTransferResult::LocalError;
        }
        if (error == asio::error::eof) {
            co_return TTransferResult::Complete;
        }
        if (error) {
            co_return TTransferResult::Broken;
        }
    }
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
    if (!co_await OpenDataConnection()) {
        co_return co_await Reply("425 Cannot open the data connection.");
    }
    NotifyUploadSession();
    auto file = TUploadFile::Create(Core_.Config.RootFolder, Core_.Random);
    if (!file) {
        ResetDataConnection();
        co_return co_await Reply("451 Cannot create the file.");
    }
    const TTransferResult result = co_await Receive(*file);
    ResetDataConnection();
    switch (result) {
        case TTransferResult::Complete:
            if (file->Commit(Core_.Config.RootFolder / *name)) {
                co_return co_await Reply("226 Transfer complete.");
            }
            co_return co_await Reply("451 Cannot store the file; upload discarded.");
        case TTransferResult::LocalError:
            co_return co_await Reply("451 Cannot write the file; upload discarded.");
        case TTransferResult::TimedOut:
            co_return co_await Reply("426 Transfer timed out; upload discarded.");
        case TTransferResult::Broken:
            break;
    }
    co_return co_await Reply("426 Connection closed; transfer aborted, upload discarded.");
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
    try {
        co_await session->Run();
    } catch (...) {
        // Nothing may leave a handler: the connection simply ends.
    }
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
                           settings.OnUploadSession, settings.IdleTimeout, settings.DataTimeout}),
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
    bool OnOwnThread() const { return std::this_thread::get_id() == Thread_.get_id(); }

private:
    void RunLoop() {
        for (;;) {
            try {
                Context_.run();
                return;
            } catch (...) {
                // Handlers catch their own failures; should one still get here, the server keeps serving.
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
                    asio::steady_timer pause(Context_, kAcceptErrorPause);
                    co_await pause.async_wait(kNoThrow);
                }
                continue;
            }
            try {
                const uint64_t id = ++Core_.NextSessionId;
                auto session = std::make_shared<TFtpSession>(Core_, id, std::move(socket));
                Core_.Sessions[id] = session;
                asio::co_spawn(Context_, RunSession(std::move(session)), [](std::exception_ptr) {});
            } catch (...) {
                // This connection is lost; the listener goes on.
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

TFtpServer::TFtpServer() = default;

TFtpServer::~TFtpServer() {
    try {
        Stop();
    } catch (...) {
        // Stopping from the server's own thread: nothing better can be done in a destructor.
    }
}

void TFtpServer::SetPort(uint16_t port) {
    Settings_.Port = port;
}

void TFtpServer::SetBindAddress(std::string address) {
    Settings_.BindAddress = std::move(address);
}

void TFtpServer::SetRootFolder(std::filesystem::path folder) {
    Settings_.RootFolder = std::move(folder);
}

void TFtpServer::SetOnAuthenticate(TAuthenticateHandler handler) {
    Settings_.OnAuthenticate = std::move(handler);
}

void TFtpServer::SetOnUploadSession(TUploadSessionHandler handler) {
    Settings_.OnUploadSession = std::move(handler);
}

void TFtpServer::SetIdleTimeout(std::chrono::milliseconds timeout) {
    Settings_.IdleTimeout = timeout;
}

void TFtpServer::SetDataTimeout(std::chrono::milliseconds timeout) {
    Settings_.DataTimeout = timeout;
}

void TFtpServer::Start() {
    if (Engine_) {
        return;
    }
    if (Settings_.RootFolder.empty()) {
        throw TFtpError("FTP server: no root folder");
    }
    Engine_ = std::make_unique<TEngine>(Settings_);
}

void TFtpServer::Stop() {
    if (!Engine_) {
        return;
    }
    if (Engine_->OnOwnThread()) {
        throw std::logic_error("TFtpServer::Stop called from the server's own thread");
    }
    Engine_.reset();
}

bool TFtpServer::IsRunning() const {
    return Engine_ != nullptr;
}

uint16_t TFtpServer::LocalPort() const {
    return Engine_ ? Engine_->Port() : 0;
}
