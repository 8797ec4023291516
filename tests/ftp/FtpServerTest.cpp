/*
 * Runs a TFtpServer on a loopback address with a system-chosen port and a temporary occurrences
 * folder, and drives it with raw sockets that send commands byte by byte, libcurl uploads, and
 * Python's ftplib run as a child process. The fixture wires the server's authentication callback
 * and upload-session callback to counters, the second also creating the root folder, and tests
 * read those counters and the files left under the root. The tests cover log-in and its
 * throttling, keeping names inside the root, active and passive data connections, time-outs,
 * connection limits, discarded partial uploads, stopping and starting, and socket options. Tests
 * that change a server setting call Restart afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include "common/LoginThrottle.h"
#include "ftp/FtpProtocol.h"
#include "ftp/FtpServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUser = "operator";
// The plug-in logs in with the stored password digest, never the clear password.
constexpr const char* kDigest = "5F4DCC3B5AA765D61D8327DEB882CF99";
// Prefix for the upload names in the curl and ftplib tests.
constexpr const char* kTempName = "0123456789ABCDEF0123456789ABCDEF";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A fixed seed makes every call of a given size return the same bytes, so a failing comparison can
// be reproduced.
std::string RandomBytes(std::size_t size) {
    std::mt19937 random(12345);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Every file below a folder, as paths relative to it.
std::set<std::string> TreeOf(const fs::path& folder) {
    std::set<std::string> names;
    // A missing folder gives an empty set, so a test can check that nothing was created without
    // making the folder first.
    if (fs::exists(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // Folders are left out, so a folder created by a test or by the server does not count
            // as a file.
            if (!entry.is_directory()) {
                names.insert(fs::relative(entry.path(), folder).string());
            }
        }
    }
    return names;
}

// A plain socket, so that tests speak the protocol byte by byte and see every reply code.
class TRawSocket {
public:
    explicit TRawSocket(uint16_t port, const char* localAddress = "127.0.0.1") {
        Descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The ten-second send and receive timeouts keep a test from hanging when the server stays
        // silent; a timed-out read then returns empty from ReadLine, like the end of the stream.
        timeval timeout{10, 0};
        ::setsockopt(Descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(Descriptor_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, localAddress, &local.sin_addr);
        ::bind(Descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        Connected_ = ::connect(Descriptor_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~TRawSocket() { Close(); }
    TRawSocket(const TRawSocket&) = delete;
    TRawSocket& operator=(const TRawSocket&) = delete;

    bool Connected() const { return Connected_; }

    // Repeats until every byte is sent; MSG_NOSIGNAL turns a send to a closed peer into an error
    // return instead of SIGPIPE, and an error or zero return stops sending without a report.
    void Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(Descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // One line without its CRLF; empty at the end of the stream.
    std::string ReadLine() {
        for (;;) {
            // Lines already buffered are served first, so a recv that brought several lines serves
            // the calls that follow.
            if (const auto end = Buffer_.find("\r\n"); end != std::string::npos) {
                std::string line = Buffer_.substr(0, end);
                Buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::recv(Descriptor_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return {};
            }
            Buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Everything up to the end of the stream.
    std::string ReadAll() {
        // Begins with what ReadLine had buffered, so no byte already received is lost.
        std::string all = std::exchange(Buffer_, {});
        char chunk[65536];
        ssize_t n;
        while ((n = ::recv(Descriptor_, chunk, sizeof chunk, 0)) > 0) {
            all.append(chunk, static_cast<std::size_t>(n));
        }
        return all;
    }

    // True when the peer ended the connection, in order or by a reset, rather than the read timing out.
    bool AtEnd() {
        char byte;
        // Unread buffered bytes mean the stream has not ended.
        if (!Buffer_.empty()) {
            return false;
        }
        const ssize_t n = ::recv(Descriptor_, &byte, 1, 0);
        // A timeout shows as EAGAIN or EWOULDBLOCK and counts as not ended, whereas zero or any
        // other error, a reset included, counts as ended.
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // Closes with a reset instead of an orderly end, as a crashed client or a broken network does.
    void Reset() {
        // Lingering with a zero time makes close send a reset and drop unsent data.
        linger option{1, 0};
        ::setsockopt(Descriptor_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        Close();
    }

    void Close() {
        if (Descriptor_ >= 0) {
            ::close(std::exchange(Descriptor_, -1));
        }
    }

    int Descriptor() const { return Descriptor_; }

private:
    int Descriptor_ = -1;
    bool Connected_ = false;
    std::string Buffer_;
};

class TRawClient : public TRawSocket {
public:
    using TRawSocket::TRawSocket;

    // A whole reply: the last line of a multi-line reply, which carries the code.
    std::string Reply() {
        std::string line = ReadLine();
        // A hyphen after the three-digit code opens a multi-line reply, which ends at the line
        // starting with the same code and a space; an empty line, the end of the stream, also
        // stops the loop.
        if (line.size() > 3 && line[3] == '-') {
            const std::string end = line.substr(0, 3) + " ";
            while (!line.empty() && line.rfind(end, 0) != 0) {
                line = ReadLine();
            }
        }
        return line;
    }

    std::string Command(const std::string& line) {
        Send(line + "\r\n");
        return Reply();
    }

    // Reads the greeting, then sends USER and PASS, stopping at the first reply with an unexpected
    // code; the default user and digest are the pair the fixture's callback accepts.
    bool LogIn(const std::string& user = kUser, const std::string& password = kDigest) {
        return Reply().starts_with("220") && Command("USER " + user).starts_with("331") &&
               Command("PASS " + password).starts_with("230");
    }
};

// The local port of a socket, such as a listener bound to port 0 to which the system gave a free
// port.
uint16_t PortOf(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The descriptor of this process at the other end of a loopback connection of the test.
int PeerDescriptorOf(int descriptor) {
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&mine), &length);
    // Walks this process's open descriptors for the one whose peer is this socket's local address
    // and port; the server runs in the test process, so its end of the connection is among them,
    // and descriptors that are not connected sockets fail getpeername and are skipped.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int candidate = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        length = sizeof peer;
        if (candidate != descriptor &&
            ::getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == mine.sin_port &&
            peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
            return candidate;
        }
    }
    return -1;
}

// Takes the port from a 227 reply as p1*256+p2, e.g. (127,0,0,1,4,210) gives 1234; any other reply
// gives 0, which callers check for.
uint16_t PasvPort(const std::string& reply) {
    unsigned h1, h2, h3, h4, p1, p2;
    if (std::sscanf(reply.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1,
                    &p2) != 6) {
        return 0;
    }
    return static_cast<uint16_t>(p1 * 256 + p2);
}

struct TCurlResult {
    CURLcode Code = CURLE_OK;
    long ResponseCode = 0;
};

// One upload with libcurl, the plug-in's FTP client.
TCurlResult CurlUpload(uint16_t port, const std::string& urlPath, const std::string& content, bool active,
                       curl_ftpmethod method = CURLFTPMETHOD_DEFAULT, const std::string& password = kDigest) {
    // Holds a reference to the content, which outlives the transfer because both live for this
    // call only.
    struct TSource {
        const std::string& Content;
        std::size_t Offset = 0;
    } source{content};
    // The unary plus turns the captureless lambda into a plain function pointer, the form curl's C
    // read callback option takes.
    const auto read = +[](char* buffer, std::size_t size, std::size_t count, void* data) -> std::size_t {
        auto& from = *static_cast<TSource*>(data);
        // Hands over at most what curl asks for, and 0 once all the content is sent, which ends
        // the upload.
        const std::size_t length = std::min(size * count, from.Content.size() - from.Offset);
        std::copy_n(from.Content.data() + from.Offset, length, buffer);
        from.Offset += length;
        return length;
    };
    CURL* curl = curl_easy_init();
    // The URL path is passed on as given; callers that start it with %2F make it absolute.
    const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/" + urlPath;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, kUser);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    // The size is announced ahead, and TRANSFERTEXT 0 keeps binary mode so the bytes arrive
    // unchanged.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(method));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // "-" asks curl for active mode on the control connection's own address, so the server
    // connects back to the client.
    if (active) {
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    }
    TCurlResult result;
    result.Code = curl_easy_perform(curl);
    // The last FTP reply code, such as 553 for a refused name, is read even when the transfer
    // failed.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.ResponseCode);
    curl_easy_cleanup(curl);
    return result;
}

// A session of Python's ftplib. Each operation is three arguments (kind, argument, local file or "-");
// each prints one line: the kind and the server's reply, or the error the client raised.
constexpr const char* kFtplibScript = R"PY(
import ftplib, sys
port, user, password, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
ops = sys.argv[5:]
ftp = ftplib.FTP()
ftp.connect('127.0.0.1', port, timeout=30)
ftp.set_pasv(mode == 'passive')
try:
    print('LOGIN', ftp.login(user, password))
except ftplib.all_errors as error:
    print('LOGIN', error)
    sys.exit(0)
for kind, argument, local in zip(ops[0::3], ops[1::3], ops[2::3]):
    try:
        if kind == 'stor':
            with open(local, 'rb') as f:
                reply = ftp.storbinary('STOR ' + argument, f)
        elif kind == 'abort':
            conn = ftp.transfercmd('STOR ' + argument)
            conn.sendall(b'x' * 100000)
            reply = ftp.abort()
            conn.close()
            reply += ' | ' + ftp.getresp()
        else:
            reply = ftp.sendcmd(argument)
    except ftplib.all_errors as error:
        reply = str(error)
    print(kind.upper(), reply)
print('QUIT', ftp.quit())
)PY";

// Wraps text in single quotes for the shell, writing each quote inside it as '\'' to close, escape
// and reopen; for example it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class FtpServerTest : public ::testing::Test {
protected:
    // Each test gets its own folder from mkdtemp, holding the occurrences folder, the root below
    // it that the upload-session callback creates, and the ftplib script.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "telvora-ftp-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Temp_ = pattern;
        Occurrences_ = Temp_ / "occurrences";
        Root_ = Occurrences_ / "FTPRoot";
        // The root as the server names it, used to build expected PWD replies and absolute paths.
        RootText_ = FtpRootText(Root_);
        fs::create_directories(Occurrences_);
        WriteFile(Temp_ / "client.py", kFtplibScript);

        Server_.SetBindAddress("127.0.0.1");
        // Port 0 lets the system choose a free port, read back by Start.
        Server_.SetPort(0);
        // The owner names the root as the occurrence path + "FTPRoot/".
        Server_.SetRootFolder(Occurrences_.string() + "/FTPRoot/");
        // Counts every check, so tests can tell whether a log-in reached the callback at all.
        Server_.SetOnAuthenticate([this](const std::string& user, const std::string& password) {
            ++AuthenticateCalls_;
            return user == kUser && password == kDigest;
        });
        // The owner creates the root folder when an upload starts.
        Server_.SetOnUploadSession([this] {
            // Counts upload sessions, which tests use to see that the server took a data
            // connection for a STOR.
            ++UploadSessions_;
            fs::create_directories(Root_);
        });
        Start();
    }

    // The server is stopped before its folder is removed.
    void TearDown() override {
        Server_.Stop();
        fs::remove_all(Temp_);
    }

    // A zero port after Start means the server is not listening and fails the test at once.
    void Start() {
        Server_.Start();
        Port_ = Server_.LocalPort();
        ASSERT_NE(Port_, 0);
    }

    void Restart() {
        Server_.Stop();
        Start();
    }

    // Runs ftplib with the operations given; returns the lines it printed.
    std::vector<std::string> Ftplib(const std::vector<std::string>& operations, bool passive = true,
                                    const std::string& password = kDigest) {
        // Runs the script with python3, every argument quoted for the shell, since operations
        // contain spaces and quotes.
        std::string command = "/usr/bin/python3 " + ShellQuote((Temp_ / "client.py").string()) + " " +
                              std::to_string(Port_) + " " + ShellQuote(kUser) + " " + ShellQuote(password) +
                              " " + (passive ? "passive" : "active");
        for (const auto& operation : operations) {
            command += " " + ShellQuote(operation);
        }
        std::vector<std::string> lines;
        // The script's output is read line by line until it exits; a line longer than the buffer
        // would arrive in pieces.
        FILE* output = ::popen(command.c_str(), "r");
        if (output == nullptr) {
            return lines;
        }
        char line[8192];
        while (std::fgets(line, sizeof line, output) != nullptr) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            lines.push_back(text);
        }
        // The script exits with 0 even when log-in fails, so any other status means the script
        // itself broke.
        const int status = ::pclose(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ftplib failed: " << command;
        return lines;
    }

    // The server has taken the data connection once it told the owner about the upload.
    void WaitForUploadSessions(int count) {
        // Polls up to 500 times every 10 ms, five seconds in all, since the callback runs on a
        // server thread.
        for (int i = 0; i < 500 && UploadSessions_ < count; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(UploadSessions_, count);
    }

    // A logged-in client that has begun to store a file over a passive data connection, which it returns.
    std::unique_ptr<TRawSocket> BeginUpload(TRawClient& client, const std::string& name) {
        EXPECT_TRUE(client.LogIn());
        // The data socket connects to the PASV port before STOR is sent, so the data connection is
        // already in place when the 150 reply comes.
        auto data = std::make_unique<TRawSocket>(PasvPort(client.Command("PASV")));
        EXPECT_TRUE(data->Connected());
        EXPECT_TRUE(client.Command("STOR " + name).starts_with("150"));
        return data;
    }

    // Local source files go in the temporary folder but outside the occurrences folder, so TreeOf
    // of the root or the occurrences folder never lists them.
    fs::path LocalFile(const std::string& name, const std::string& content) {
        const fs::path path = Temp_ / ("local-" + name);
        WriteFile(path, content);
        return path;
    }

    TFtpServer Server_;
    fs::path Temp_;
    fs::path Occurrences_;
    fs::path Root_;
    std::string RootText_;
    uint16_t Port_ = 0;
    // Atomic, since the server's threads update these while the test reads them.
    std::atomic<int> AuthenticateCalls_ = 0;
    std::atomic<int> UploadSessions_ = 0;
};

// Three log-ins reach the callback: ftplib with the digest is accepted, ftplib and curl with the
// clear text are refused, and no log-in starts an upload session, so no file appears under the
// occurrences folder.
TEST_F(FtpServerTest, LogInIsDecidedByTheCallback) {
    const auto accepted = Ftplib({});
    ASSERT_FALSE(accepted.empty());
    EXPECT_TRUE(accepted[0].starts_with("LOGIN 230")) << accepted[0];

    // The clear password is not the digest: refused, like any wrong password.
    const auto refused = Ftplib({}, true, "password");
    ASSERT_FALSE(refused.empty());
    EXPECT_TRUE(refused[0].starts_with("LOGIN 530")) << refused[0];

    const auto curl = CurlUpload(Port_, "clip.avi", "data", false, CURLFTPMETHOD_DEFAULT, "password");
    EXPECT_EQ(curl.Code, CURLE_LOGIN_DENIED);
    EXPECT_EQ(AuthenticateCalls_, 3);
    EXPECT_EQ(UploadSessions_, 0);
    EXPECT_TRUE(TreeOf(Temp_ / "occurrences").empty());
}

// A PASS before any USER gets 503, and after one wrong password the right one still logs in. On a
// second connection three wrong passwords in a row make the server close it.
TEST_F(FtpServerTest, FailedLogInMayBeRetriedTwice) {
    TRawClient retry(Port_);
    ASSERT_TRUE(retry.Reply().starts_with("220"));
    EXPECT_TRUE(retry.Command("PASS " + std::string(kDigest)).starts_with("503"));
    EXPECT_TRUE(retry.Command("USER " + std::string(kUser)).starts_with("331"));
    EXPECT_TRUE(retry.Command("PASS wrong").starts_with("530"));
    EXPECT_TRUE(retry.Command("USER " + std::string(kUser)).starts_with("331"));
    EXPECT_TRUE(retry.Command("PASS " + std::string(kDigest)).starts_with("230"));

    TRawClient guesser(Port_);
    ASSERT_TRUE(guesser.Reply().starts_with("220"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_TRUE(guesser.Command("USER " + std::string(kUser)).starts_with("331"));
        EXPECT_TRUE(guesser.Command("PASS guess" + std::to_string(attempt)).starts_with("530"));
    }
    EXPECT_TRUE(guesser.AtEnd());
}

// A callback that throws refuses the log-in, and the session stays logged out, so even NOOP is
// still refused.
TEST_F(FtpServerTest, FailingAuthenticationCallbackRefusesTheLogIn) {
    Server_.SetOnAuthenticate([](const std::string&, const std::string&) -> bool {
        throw std::runtime_error("database unavailable");
    });
    Restart();
    TRawClient client(Port_);
    EXPECT_FALSE(client.LogIn());
    EXPECT_TRUE(client.Command("NOOP").starts_with("530"));
}

// Before log-in the ten commands listed get 530 while SYST, FEAT and OPTS are answered. After it,
// the commands that create, remove, read, list or rename get 502, TYPE takes A but not E, STOR
// with no PASV or PORT fails with 425, and QUIT closes the connection.
TEST_F(FtpServerTest, CommandsBeforeLogInAreRefused) {
    TRawClient client(Port_);
    ASSERT_TRUE(client.Reply().starts_with("220"));
    for (const char* command : {"PWD", "CWD /", "TYPE I", "PASV", "EPSV", "PORT 127,0,0,1,4,1", "STOR x",
                                "SIZE x", "NOOP", "MKD x"}) {
        EXPECT_TRUE(client.Command(command).starts_with("530")) << command;
    }
    EXPECT_TRUE(client.Command("SYST").starts_with("215"));
    EXPECT_TRUE(client.Command("FEAT").starts_with("211 "));
    EXPECT_TRUE(client.Command("OPTS UTF8 ON").starts_with("200"));
    EXPECT_TRUE(client.Command("USER " + std::string(kUser)).starts_with("331"));
    EXPECT_TRUE(client.Command("PASS " + std::string(kDigest)).starts_with("230"));

    EXPECT_EQ(client.Command("PWD"), "257 \"" + RootText_ + "\" is the current directory.");
    for (const char* command : {"MKD x", "DELE x", "RETR x", "LIST", "RNFR x"}) {
        EXPECT_TRUE(client.Command(command).starts_with("502")) << command;
    }
    EXPECT_TRUE(client.Command("TYPE A").starts_with("200"));
    EXPECT_TRUE(client.Command("TYPE E").starts_with("504"));
    EXPECT_TRUE(client.Command("STOR x").starts_with("425"));
    EXPECT_TRUE(client.Command("QUIT").starts_with("221"));
    EXPECT_TRUE(client.AtEnd());
}

// FullPath says whether the URL names the root absolutely rather than giving a bare name.
struct TCurlCase {
    const char* Label;
    bool Active;
    curl_ftpmethod Method;
    bool FullPath;
};

// Each mode uploads under a new name; the session counter rises by one per upload, and the
// occurrences folder ends up with exactly one file per upload, all of them in the root.
TEST_F(FtpServerTest, CurlUploadsLandInTheRoot) {
    const TCurlCase cases[] = {
        {"passive, bare name", false, CURLFTPMETHOD_DEFAULT, false},
        {"active, bare name", true, CURLFTPMETHOD_DEFAULT, false},
        {"passive, full path in STOR", false, CURLFTPMETHOD_NOCWD, true},
        {"active, full path in STOR", true, CURLFTPMETHOD_NOCWD, true},
        {"passive, CWD to the root first", false, CURLFTPMETHOD_SINGLECWD, true},
    };
    int uploads = 0;
    for (const auto& c : cases) {
        const std::string name = std::string(kTempName) + "-clip-" + std::to_string(uploads) + ".avi";
        // "%2F" makes the URL path absolute: the insert folder as the page names it.
        const std::string urlPath = c.FullPath ? "%2F" + RootText_.substr(1) + "/" + name : name;
        const std::string content = "content of " + name;
        const auto result = CurlUpload(Port_, urlPath, content, c.Active, c.Method);
        EXPECT_EQ(result.Code, CURLE_OK) << c.Label << ": " << curl_easy_strerror(result.Code);
        EXPECT_EQ(ReadFile(Root_ / name), content) << c.Label;
        EXPECT_EQ(UploadSessions_, ++uploads) << c.Label;
    }
    EXPECT_EQ(TreeOf(Occurrences_).size(), static_cast<std::size_t>(uploads));
}

// The same session runs passive and then active: PWD, CWD to the root with a trailing slash, two
// uploads of one name where the second replaces the first, an upload of a non-ASCII name by
// absolute path, and SIZE on both files and a missing one. 22 is the length of "second, longer
// version" and 1000 that of the third file; three uploads in each mode make six sessions.
TEST_F(FtpServerTest, FtplibUploadsAndReadsSizes) {
    const std::string bare = std::string(kTempName) + "-snapshot.jpg";
    const std::string full = std::string(kTempName) + "-vídeo-1.avi";
    for (const bool passive : {true, false}) {
        const auto lines = Ftplib({"cmd",
                                   "PWD",
                                   "-",  //
                                   "cmd",
                                   "CWD " + RootText_ + "/",
                                   "-",  //
                                   "stor",
                                   bare,
                                   LocalFile("a", "first version").string(),  //
                                   "stor",
                                   bare,
                                   LocalFile("b", "second, longer version").string(),  //
                                   "stor",
                                   RootText_ + "/" + full,
                                   LocalFile("c", std::string(1000, 'x')).string(),
                                   "cmd",
                                   "SIZE " + bare,
                                   "-",  //
                                   "cmd",
                                   "SIZE " + RootText_ + "/" + full,
                                   "-",  //
                                   "cmd",
                                   "SIZE missing",
                                   "-"},
                                  passive);
        const std::vector<std::string> expected = {
            "LOGIN 230 Login successful.",
            "CMD 257 \"" + RootText_ + "\" is the current directory.",
            "CMD 250 Directory successfully changed.",
            "STOR 226 Transfer complete.",
            "STOR 226 Transfer complete.",
            "STOR 226 Transfer complete.",
            "CMD 213 22",
            "CMD 213 1000",
            "CMD 550 Could not get the file size.",
            "QUIT 221 Goodbye.",
        };
        EXPECT_EQ(lines, expected) << (passive ? "passive" : "active");
        EXPECT_EQ(ReadFile(Root_ / bare), "second, longer version");
        EXPECT_EQ(ReadFile(Root_ / full), std::string(1000, 'x'));
        EXPECT_EQ(TreeOf(Root_), (std::set<std::string>{bare, full}));
    }
    EXPECT_EQ(UploadSessions_, 6);
}

TEST_F(FtpServerTest, NamesOutsideTheRootAreRefused) {
    fs::create_directories(Temp_ / "outside");
    fs::create_directories(Root_ / "sub");
    // A name unique to this run, so the /etc check cannot be fooled by a file left by another run.
    const std::string unique = "telvora-ftp-test-" + Temp_.filename().string();
    const std::string local = LocalFile("payload", "payload").string();
    const std::vector<std::string> names = {
        "../x",
        "../../x",
        "/etc/" + unique,
        "sub/x",
        (Temp_ / "outside" / "x").string(),
        RootText_ + "/../x",
        RootText_ + "/sub/x",
        RootText_ + "/",
        ".",
        "..",
        "..\\x",
    };
    std::vector<std::string> operations;
    for (const auto& name : names) {
        operations.insert(operations.end(), {"stor", name, local});
    }
    for (const char* folder : {"CWD ..", "CWD /etc", "CWD sub"}) {
        operations.insert(operations.end(), {"cmd", folder, "-"});
    }
    for (const bool passive : {true, false}) {
        const auto lines = Ftplib(operations, passive);
        // One log-in line, one line per name, three CWD lines and the QUIT line: names plus 5.
        ASSERT_EQ(lines.size(), names.size() + 5);
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(lines[i + 1].starts_with("STOR 553")) << names[i] << ": " << lines[i + 1];
        }
        for (std::size_t i = names.size() + 1; i < names.size() + 4; ++i) {
            EXPECT_TRUE(lines[i].starts_with("CMD 550")) << lines[i];
        }
    }
    // curl names /etc directly in STOR and gets 553 as its last reply.
    const auto curl = CurlUpload(Port_, "%2Fetc/" + unique, "payload", false, CURLFTPMETHOD_NOCWD);
    EXPECT_NE(curl.Code, CURLE_OK);
    EXPECT_EQ(curl.ResponseCode, 553);

    EXPECT_FALSE(fs::exists("/etc/" + unique));
    EXPECT_TRUE(TreeOf(Temp_ / "outside").empty());
    EXPECT_TRUE(TreeOf(Occurrences_).empty());
    // TreeOf skips folders, so the root and its sub folder made above do not count, and no upload
    // session began.
    EXPECT_EQ(TreeOf(Temp_), (std::set<std::string>{"client.py", "local-payload"}));
    EXPECT_EQ(UploadSessions_, 0);
}

// 6 MiB and 17 bytes, sent once by passive curl and once by active ftplib, must arrive unchanged.
TEST_F(FtpServerTest, LargeFilesArriveByteIdentical) {
    const std::string content = RandomBytes(6 * 1024 * 1024 + 17);
    const auto result = CurlUpload(Port_, "large-curl.bin", content, false);
    EXPECT_EQ(result.Code, CURLE_OK) << curl_easy_strerror(result.Code);
    EXPECT_TRUE(ReadFile(Root_ / "large-curl.bin") == content);

    const auto lines = Ftplib({"stor", "large-ftplib.bin", LocalFile("large", content).string()}, false);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "STOR 226 Transfer complete.");
    EXPECT_TRUE(ReadFile(Root_ / "large-ftplib.bin") == content);
}

// After clip.avi is stored in full, a second upload of the same name is cut by a reset
// mid-transfer. The server replies 426, the first file stays as it was, nothing of the broken
// upload is left, and the control connection goes on.
TEST_F(FtpServerTest, BrokenTransferKeepsNoPartialFile) {
    const auto first = Ftplib({"stor", "clip.avi", LocalFile("clip", "complete first upload").string()});
    ASSERT_GE(first.size(), 2u);
    ASSERT_EQ(first[1], "STOR 226 Transfer complete.");

    TRawClient client(Port_);
    ASSERT_TRUE(client.LogIn());
    const uint16_t dataPort = PasvPort(client.Command("PASV"));
    ASSERT_NE(dataPort, 0);
    TRawSocket data(dataPort);
    ASSERT_TRUE(data.Connected());
    EXPECT_TRUE(client.Command("STOR clip.avi").starts_with("150"));
    // Waits until the server has taken the data connection, so the reset hits a running transfer.
    WaitForUploadSessions(2);
    data.Send(RandomBytes(256 * 1024));
    data.Reset();
    EXPECT_TRUE(client.Reply().starts_with("426"));

    // The earlier upload is untouched and nothing of the broken one is left.
    EXPECT_EQ(ReadFile(Root_ / "clip.avi"), "complete first upload");
    EXPECT_EQ(TreeOf(Root_), std::set<std::string>{"clip.avi"});
    EXPECT_TRUE(client.Command("NOOP").starts_with("200"));
}

// PORT and EPRT naming a host other than the client, an IPv6 address for this IPv4 client, too few
// fields or port 0 get 501. A listener on the client's own address is then accepted, the server
// connects to it, and closing that connection completes the upload with 226.
TEST_F(FtpServerTest, ActiveDataConnectionsGoBackToTheClientOnly) {
    TRawClient client(Port_);
    ASSERT_TRUE(client.LogIn());
    for (const char* command : {"PORT 10,0,0,1,4,1", "PORT 127,0,0,2,4,1", "EPRT |1|127.0.0.2|1025|",
                                "EPRT |2|::1|1025|", "PORT 127,0,0,1", "EPRT |1|127.0.0.1|0|"}) {
        EXPECT_TRUE(client.Command(command).starts_with("501")) << command;
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // The listener's port goes into PORT as its high and low bytes, port / 256 and port % 256.
    const uint16_t port = PortOf(listener);
    EXPECT_TRUE(
        client.Command("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256))
            .starts_with("200"));
    EXPECT_TRUE(client.Command("STOR active.bin").starts_with("150"));
    // The listen backlog holds the server's connection until it is accepted here.
    const int data = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(data, 0);
    const std::string content = "sent over an active connection";
    EXPECT_EQ(::send(data, content.data(), content.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(content.size()));
    ::close(data);
    EXPECT_TRUE(client.Reply().starts_with("226"));
    EXPECT_EQ(ReadFile(Root_ / "active.bin"), content);
}

TEST_F(FtpServerTest, PassiveDataConnectionIsTakenByTheClientOnly) {
    TRawClient client(Port_);
    ASSERT_TRUE(client.LogIn());
    const uint16_t dataPort = PasvPort(client.Command("PASV"));
    ASSERT_NE(dataPort, 0);
    TRawSocket intruder(dataPort, "127.0.0.2");
    ASSERT_TRUE(intruder.Connected());
    intruder.Send("injected");
    TRawSocket data(dataPort);
    ASSERT_TRUE(data.Connected());
    EXPECT_TRUE(client.Command("STOR passive.bin").starts_with("150"));
    data.Send("from the client");
    data.Close();
    EXPECT_TRUE(client.Reply().starts_with("226"));
    EXPECT_EQ(ReadFile(Root_ / "passive.bin"), "from the client");
    EXPECT_TRUE(intruder.AtEnd());
}

// With a 200 ms data timeout, EPSV 2, which asks for IPv6, gets 522; after plain EPSV, STOR gets
// 150 and then 425 when no data connection comes, with no upload session and no file.
TEST_F(FtpServerTest, MissingDataConnectionTimesOut) {
    Server_.SetDataTimeout(200ms);
    Restart();
    TRawClient client(Port_);
    ASSERT_TRUE(client.LogIn());
    EXPECT_TRUE(client.Command("EPSV 2").starts_with("522"));
    EXPECT_TRUE(client.Command("EPSV").starts_with("229"));
    EXPECT_TRUE(client.Command("STOR never.bin").starts_with("150"));
    EXPECT_TRUE(client.Reply().starts_with("425"));
    EXPECT_EQ(UploadSessions_, 0);
    EXPECT_FALSE(fs::exists(Root_ / "never.bin"));
}

// With a 300 ms idle limit a logged-in client that sends nothing gets 421 after at least 250 ms,
// allowing for timer slack, and is then disconnected.
TEST_F(FtpServerTest, IdleControlConnectionIsClosed) {
    Server_.SetIdleTimeout(300ms);
    Restart();
    TRawClient client(Port_);
    ASSERT_TRUE(client.LogIn());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.Reply().starts_with("421"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_TRUE(client.AtEnd());
}

// A line over 4000 bytes is still an ordinary command; 5000 bytes without a line end get 500 and
// the connection is closed.
TEST_F(FtpServerTest, OverlongCommandLineClosesTheConnection) {
    TRawClient client(Port_);
    ASSERT_TRUE(client.Reply().starts_with("220"));
    // A line just inside the limit is an ordinary command.
    EXPECT_TRUE(client.Command("USER " + std::string(4000, 'u')).starts_with("331"));
    client.Send(std::string(5000, 'A'));
    EXPECT_TRUE(client.Reply().starts_with("500"));
    EXPECT_TRUE(client.AtEnd());
}

TEST_F(FtpServerTest, ConnectionsPerAddressAreLimited) {
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<TRawClient>(Port_));
        EXPECT_TRUE(clients.back()->Reply().starts_with("220")) << i;
    }
    TRawClient ninth(Port_);
    EXPECT_TRUE(ninth.Reply().starts_with("421"));
    EXPECT_TRUE(ninth.AtEnd());

    // Another address is counted on its own.
    TRawClient other(Port_, "127.0.0.2");
    EXPECT_TRUE(other.Reply().starts_with("220"));

    EXPECT_TRUE(clients.back()->Command("QUIT").starts_with("221"));
    EXPECT_TRUE(clients.back()->AtEnd());
    clients.pop_back();
    TRawClient again(Port_);
    EXPECT_TRUE(again.Reply().starts_with("220"));
}

// A second server on a port already in use throws TFtpPortInUse and stays stopped with port 0. A
// server with no root folder, or with a bind address that is not an address, throws TFtpError.
TEST_F(FtpServerTest, SecondServerOnTheSamePortReportsPortInUse) {
    TFtpServer second;
    second.SetBindAddress("127.0.0.1");
    second.SetPort(Port_);
    second.SetRootFolder(Root_);
    EXPECT_THROW(second.Start(), TFtpPortInUse);
    EXPECT_FALSE(second.IsRunning());
    EXPECT_EQ(second.LocalPort(), 0);

    TFtpServer unconfigured;
    EXPECT_THROW(unconfigured.Start(), TFtpError);
    unconfigured.SetRootFolder(Root_);
    unconfigured.SetBindAddress("not an address");
    EXPECT_THROW(unconfigured.Start(), TFtpError);
    EXPECT_FALSE(unconfigured.IsRunning());
}

// Stop closes a logged-in idle session and a session in mid-upload, leaves nothing of the partial
// file, and reports stopped with port 0; Start then serves new clients.
TEST_F(FtpServerTest, StopClosesEveryConnectionAndStartServesAgain) {
    TRawClient idle(Port_);
    ASSERT_TRUE(idle.LogIn());
    TRawClient uploading(Port_);
    ASSERT_TRUE(uploading.LogIn());
    const uint16_t dataPort = PasvPort(uploading.Command("PASV"));
    TRawSocket data(dataPort);
    ASSERT_TRUE(data.Connected());
    EXPECT_TRUE(uploading.Command("STOR interrupted.bin").starts_with("150"));
    WaitForUploadSessions(1);
    data.Send("half of it");

    Server_.Stop();
    EXPECT_FALSE(Server_.IsRunning());
    EXPECT_EQ(Server_.LocalPort(), 0);
    EXPECT_TRUE(idle.AtEnd());
    // No reply at all reaches the uploading client before its connection closes.
    EXPECT_EQ(uploading.ReadAll(), "");
    EXPECT_TRUE(TreeOf(Root_).empty());

    Start();
    EXPECT_TRUE(Server_.IsRunning());
    TRawClient client(Port_);
    EXPECT_TRUE(client.LogIn());
}

// The check for user slow blocks on a future while another client logs in, runs NOOP and uploads
// through curl. Results are gathered before the release and checked only after it, so the blocked
// check is always let go; once released it fails, giving slow a 530.
TEST_F(FtpServerTest, ASlowLogInCheckHoldsUpNoOtherConnection) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> slowCheckWaiting = false;
    // The shared future is captured by value, so the callback holds its own handle on it.
    Server_.SetOnAuthenticate([&, released](const std::string& user, const std::string& password) {
        if (user == "slow") {
            slowCheckWaiting = true;
            released.wait();
        }
        return user == kUser && password == kDigest;
    });
    Restart();
    TRawClient slow(Port_);
    ASSERT_TRUE(slow.Reply().starts_with("220"));
    EXPECT_TRUE(slow.Command("USER slow").starts_with("331"));
    slow.Send("PASS digest\r\n");
    // Waits up to five seconds for the server to reach the blocked check before starting the other
    // client.
    for (int i = 0; i < 500 && !slowCheckWaiting; ++i) {
        std::this_thread::sleep_for(10ms);
    }

    // While that check waits for its database, another client logs in and uploads.
    TRawClient other(Port_);
    const bool loggedIn = other.LogIn();
    const std::string noop = other.Command("NOOP");
    const auto upload = CurlUpload(Port_, "while-waiting.bin", "content", false);
    release.set_value();

    EXPECT_TRUE(slowCheckWaiting);
    EXPECT_TRUE(loggedIn);
    EXPECT_TRUE(noop.starts_with("200")) << noop;
    EXPECT_EQ(upload.Code, CURLE_OK);
    EXPECT_TRUE(slow.Reply().starts_with("530"));
}

// A reader thread samples LocalPort and IsRunning while the main thread stops and starts the
// server 20 times. A nonzero port, then not running, then the same port again counts as a stopped
// server reporting a port.
TEST_F(FtpServerTest, StateIsReadFromAnyThreadWhileAnotherStartsAndStops) {
    std::atomic<bool> done = false;
    std::atomic<int> inconsistent = 0;
    std::thread reader([&] {
        while (!done) {
            const uint16_t port = Server_.LocalPort();
            if (port != 0 && !Server_.IsRunning() && Server_.LocalPort() == port) {
                ++inconsistent;
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        Server_.Stop();
        // Changing a setting between Stop and Start mixes writes into the sampled state.
        Server_.SetIdleTimeout(std::chrono::minutes(1 + i));
        Start();
    }
    done = true;
    reader.join();
    EXPECT_EQ(inconsistent, 0);
    TRawClient client(Port_);
    EXPECT_TRUE(client.LogIn());
}

TEST_F(FtpServerTest, TheOverallCapAndTheLogInDeadlineKeepIdleConnectionsFromPilingUp) {
    Server_.SetMaxConnections(3, 2);
    Server_.SetLoginTimeout(400ms);
    Restart();
    TRawClient loggedIn(Port_);
    ASSERT_TRUE(loggedIn.LogIn());
    TRawClient idle(Port_);
    EXPECT_TRUE(idle.Reply().starts_with("220"));
    TRawClient thirdFromTheAddress(Port_);
    EXPECT_TRUE(thirdFromTheAddress.Reply().starts_with("421"));
    TRawClient otherAddress(Port_, "127.0.0.2");
    EXPECT_TRUE(otherAddress.Reply().starts_with("220"));
    TRawClient overCap(Port_, "127.0.0.3");
    EXPECT_EQ(overCap.Reply(), "421 Too many connections, try again later.");
    EXPECT_TRUE(overCap.AtEnd());

    // Connections that do not log in in time go; the logged-in one stays and room is made for others.
    EXPECT_EQ(idle.Reply(), "421 Log-in time-out, closing the connection.");
    EXPECT_TRUE(idle.AtEnd());
    EXPECT_TRUE(otherAddress.Reply().starts_with("421"));
    EXPECT_TRUE(otherAddress.AtEnd());
    EXPECT_TRUE(loggedIn.Command("NOOP").starts_with("200"));
    TRawClient later(Port_, "127.0.0.3");
    EXPECT_TRUE(later.LogIn());
}

TEST_F(FtpServerTest, GuessesAreThrottledAndRefusedUncheckedWhileTheDelayRuns) {
    TLoginThrottle::TOptions options;
    options.FreeFailuresPerUser = 2;
    options.FirstDelay = std::chrono::hours(1);
    options.MaxDelay = std::chrono::hours(1);
    Server_.SetLoginThrottle(std::make_shared<TLoginThrottle>(options));
    Restart();
    TRawClient guesser(Port_, "127.0.0.2");
    ASSERT_TRUE(guesser.Reply().starts_with("220"));
    for (const char* guess : {"PASS guess1", "PASS guess2"}) {
        EXPECT_TRUE(guesser.Command("USER " + std::string(kUser)).starts_with("331"));
        EXPECT_TRUE(guesser.Command(guess).starts_with("530"));
    }
    const int checks = AuthenticateCalls_;

    // Even the right password is refused, without a check, from any address.
    TRawClient owner(Port_);
    EXPECT_FALSE(owner.LogIn());
    EXPECT_EQ(AuthenticateCalls_, checks);
    // Another user from another address is checked as usual.
    TRawClient other(Port_, "127.0.0.3");
    ASSERT_TRUE(other.Reply().starts_with("220"));
    EXPECT_TRUE(other.Command("USER someone").starts_with("331"));
    EXPECT_TRUE(other.Command("PASS x").starts_with("530"));
    EXPECT_EQ(AuthenticateCalls_, checks + 1);
}

// ftplib opens a STOR, sends 100000 bytes and aborts: the server answers 426 and then 226 for ABOR
// and keeps nothing. A later ABOR with no transfer gets 225, and a new upload still succeeds.
TEST_F(FtpServerTest, AborDiscardsTheUploadAndTheSessionGoesOn) {
    const auto lines = Ftplib({"abort", "aborted.bin", "-",  //
                               "cmd", "ABOR", "-",           //
                               "stor", "after.bin", LocalFile("after", "after the abort").string()});
    const std::vector<std::string> expected = {
        "LOGIN 230 Login successful.",
        "ABORT 426 Transfer aborted; upload discarded. | 226 ABOR command successful.",
        "CMD 225 No transfer to abort.",
        "STOR 226 Transfer complete.",
        "QUIT 221 Goodbye.",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(TreeOf(Root_), std::set<std::string>{"after.bin"});
}

// Part of an upload is sent and the control connection is closed. The data connection is then
// ended in order, yet the server closes its side and keeps no file.
TEST_F(FtpServerTest, AnUploadWhoseControlConnectionWentAwayIsDiscarded) {
    TRawClient client(Port_);
    const auto data = BeginUpload(client, "clip.avi");
    WaitForUploadSessions(1);
    data->Send("the first part");
    client.Close();
    // The data still ends in order, as when a client dies between closing its two connections.
    data->Send(" and the rest");
    ::shutdown(data->Descriptor(), SHUT_WR);
    EXPECT_TRUE(data->AtEnd());
    EXPECT_TRUE(TreeOf(Root_).empty());
}

// Before start the root holds two partial-upload files nobody locks, one held by a lock, a folder
// with a partial-upload name, and three files not of that form. Restart removes only the two
// unlocked partial files.
TEST_F(FtpServerTest, PartialUploadsNobodyHoldsAreRemovedAtStart) {
    fs::create_directories(Root_);
    const std::string stale = FtpPartialUploadName(1);
    const std::string staleEmpty = FtpPartialUploadName(2);
    const std::string live = FtpPartialUploadName(3);
    WriteFile(Root_ / stale, "left by a crash");
    WriteFile(Root_ / staleEmpty, "");
    WriteFile(Root_ / live, "being written by another process");
    for (const char* kept : {"TEMP-clip.avi", ".upload-mine.part", ".hidden"}) {
        WriteFile(Root_ / kept, "kept");
    }
    fs::create_directories(Root_ / FtpPartialUploadName(4));
    // An upload in progress holds a lock on its file.
    const int holder = ::open((Root_ / live).c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes the lock fail at once instead of waiting if anything already holds it.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    Restart();
    ::close(holder);
    EXPECT_EQ(TreeOf(Root_), (std::set<std::string>{live, "TEMP-clip.avi", ".upload-mine.part", ".hidden"}));
    EXPECT_TRUE(fs::is_directory(Root_ / FtpPartialUploadName(4)));
}

TEST_F(FtpServerTest, AFileOverTheSizeLimitIsRefusedAndTheServerLivesOn) {
    // As the server program does: past the limit a write then fails instead of killing the process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // A 64 KiB limit on file size, well below the 1 MiB sent.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    TRawClient client(Port_);
    const auto data = BeginUpload(client, "big.bin");
    data->Send(RandomBytes(1024 * 1024));
    data->Close();
    // The reply is read while the limit still applies, since the failing write and its reply come
    // during the transfer.
    const std::string reply = client.Reply();

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    // 552 reports the refused size, no partial file is left, and a small upload afterwards still
    // succeeds.
    EXPECT_TRUE(reply.starts_with("552")) << reply;
    EXPECT_TRUE(TreeOf(Root_).empty());
    EXPECT_EQ(CurlUpload(Port_, "small.bin", "small", false).Code, CURLE_OK);
    EXPECT_EQ(TreeOf(Root_), std::set<std::string>{"small.bin"});
}

// Finds the server's own end of the control connection through /proc and checks that TCP_NODELAY
// is set on it.
TEST_F(FtpServerTest, RepliesAreSentWithoutWaitingForAcknowledgements) {
    TRawClient client(Port_);
    ASSERT_TRUE(client.Reply().starts_with("220"));
    const int server = PeerDescriptorOf(client.Descriptor());
    ASSERT_GE(server, 0);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
}

}  // namespace
