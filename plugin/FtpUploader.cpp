#include "plugin/FtpUploader.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "common/Log.h"
#include "common/Utils.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Waits between two turns of the transfer. libcurl sometimes leaves the socket of a passive data
// connection out of what it waits on, and then a blocking transfer stalls for a whole second per file;
// turning at least this often bounds that stall.
constexpr int kLongestWaitMs = 20;

struct TCurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

struct TMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using TMultiHandle = std::unique_ptr<CURLM, TMultiDeleter>;

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

// The numeric addresses of host, in the resolver's order, so that the data connections of passive FTP do not
// look the name up again. Empty, with the reason in error, when the name is unknown.
std::vector<std::string> NumericAddresses(const std::string& host, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
        error = "cannot find the server \"" + host + "\": " + gai_strerror(result);
        return {};
    }
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        const int named = getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        if (named != 0) {
            error = "cannot find the server \"" + host + "\": " + gai_strerror(named);
            continue;
        }
        std::string address = entry->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(std::move(address));
    }
    freeaddrinfo(found);
    return addresses;
}

// Each "/"-separated piece percent-encoded, the separators kept: an absolute name gives "/srv/…", which
// curl sends as it is.
std::string UrlPath(const std::string& name) {
    std::string path;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('/', start);
        path += PercentEncode(std::string_view(name).substr(start, end - start));
        if (end == std::string::npos)
            break;
        path += '/';
        start = end + 1;
    }
    return path;
}

}  // namespace

// One connection: a curl handle kept between requests, so the log-in is done once.
class TFtpUploader::TSession {
public:
    TSession(const std::string& baseUrl, const TRequest& connect, const std::atomic<uint64_t>& generation,
             const TReporter& reporter)
        : BaseUrl_(baseUrl),
          User_(connect.User),
          Password_(connect.Password),
          Generation_(generation),
          Reporter_(reporter),
          Curl_(curl_easy_init()),
          Multi_(curl_multi_init()) {}

    ~TSession() {
        // The connection lives in the multi handle's cache: the easy handle goes first, then the multi.
        Curl_.reset();
        Multi_.reset();
    }

    bool Valid() const { return Curl_ != nullptr && Multi_ != nullptr; }
    // The last request could not reach the server at all.
    bool Unreachable() const { return Unreachable_; }

    TReport Perform(const TRequest& request) {
        Request_ = &request;
        LastReply_.clear();
        ErrorText_[0] = '\0';
        CURL* curl = Curl_.get();
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_USERNAME, User_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, Password_.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, ErrorText_);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_FTP_RESPONSE_TIMEOUT, 60L);
        // A transfer that moves nothing for a minute is dead.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        // Names go as whole paths: the server stores into its FTP folder, named by its full path.
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TSession::OnReply);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TSession::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &TSession::OnOpenSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &TSession::OnCloseSocket);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);

        TReport report;
        report.Kind = request.Kind;
        report.Generation = request.Generation;
        const std::string url = BaseUrl_ + UrlPath(request.RemoteName);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        TFileHandle file;
        if (request.Kind == TRequestKind::Store) {
            file.reset(std::fopen(request.LocalPath.c_str(), "rb"));
            if (!file) {
                report.Reply = "cannot open \"" + request.LocalPath + "\"";
                return report;
            }
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            File_ = file.get();
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &TSession::OnRead);
            curl_easy_setopt(curl, CURLOPT_READDATA, this);
        } else {
            // A log-in alone, or the SIZE of a file.
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        }
        LastProgress_ = TClock::now();
        ReportedBytes_ = -1;
        const CURLcode code = Run();
        Unreachable_ = code == CURLE_COULDNT_CONNECT;
        // A file the server does not have is an answer to SIZE, not a failure.
        const bool absent = request.Kind == TRequestKind::Size && code == CURLE_REMOTE_FILE_NOT_FOUND;
        report.Ok = code == CURLE_OK || absent;
        if (report.Ok) {
            report.Reply = LastReply_;
            if (request.Kind == TRequestKind::Size && !absent) {
                curl_off_t size = -1;
                curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
                report.Bytes = size;
            }
        } else {
            const std::string detail = ErrorText_[0] != '\0' ? ErrorText_ : curl_easy_strerror(code);
            report.Reply = LastReply_.empty() ? detail : LastReply_ + " (" + detail + ")";
        }
        Request_ = nullptr;
        File_ = nullptr;
        return report;
    }

private:
    // The transfer of the easy handle, driven by hand on the session's multi handle (which keeps the
    // connection between requests).
    CURLcode Run() {
        CURL* curl = Curl_.get();
        CURLM* multi = Multi_.get();
        if (curl_multi_add_handle(multi, curl) != CURLM_OK)
            return CURLE_FAILED_INIT;
        CURLcode result = CURLE_OK;
        for (;;) {
            int running = 0;
            const CURLMcode turned = curl_multi_perform(multi, &running);
            if (turned != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                std::snprintf(ErrorText_, sizeof ErrorText_, "%s", curl_multi_strerror(turned));
                break;
            }
            if (running == 0) {
                int left = 0;
                result = CURLE_FAILED_INIT;
                while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
                        result = message->data.result;
                }
                break;
            }
            curl_multi_poll(multi, nullptr, 0, kLongestWaitMs, nullptr);
        }
        curl_multi_remove_handle(multi, curl);
        return result;
    }

    static size_t OnReply(char* data, size_t size, size_t count, void* session) {
        const std::string line = TrimText(std::string_view(data, size * count));
        if (!line.empty())
            static_cast<TSession*>(session)->LastReply_ = line;
        return size * count;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* data) {
        auto& session = *static_cast<TSession*>(data);
        const size_t read = std::fread(buffer, size, count, session.File_);
        if (read == 0 && std::ferror(session.File_)) {
            session.ResetConnections();
            return CURL_READFUNC_ABORT;
        }
        return read;
    }

    static curl_socket_t OnOpenSocket(void* data, curlsocktype, curl_sockaddr* address) {
        const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket != CURL_SOCKET_BAD)
            static_cast<TSession*>(data)->Sockets_.push_back(socket);
        return socket;
    }

    static int OnCloseSocket(void* data, curl_socket_t socket) {
        std::erase(static_cast<TSession*>(data)->Sockets_, socket);
        return ::close(socket);
    }

    // A transfer given up must not end like a finished one: in stream mode the server takes the close of the
    // data connection as the end of the file and would keep the part it has under the file's name. A reset
    // of the session's connections tells it the upload broke off.
    void ResetConnections() {
        const linger reset{.l_onoff = 1, .l_linger = 0};
        for (const curl_socket_t socket : Sockets_)
            ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }

    static int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        auto& session = *static_cast<TSession*>(data);
        const TRequest& request = *session.Request_;
        // Abort() moved on: end this transfer now.
        if (request.Generation != session.Generation_.load()) {
            session.ResetConnections();
            return 1;
        }
        if (request.Kind != TRequestKind::Store || uploaded == session.ReportedBytes_)
            return 0;
        const auto now = TClock::now();
        if (now - session.LastProgress_ < kProgressInterval)
            return 0;
        session.LastProgress_ = now;
        session.ReportedBytes_ = uploaded;
        TReport report;
        report.Kind = TRequestKind::Store;
        report.Progress = true;
        report.Ok = true;
        report.Bytes = uploaded;
        report.Generation = request.Generation;
        session.Reporter_(std::move(report));
        return 0;
    }

    const std::string BaseUrl_;
    const std::string User_;
    const std::string Password_;
    const std::atomic<uint64_t>& Generation_;
    const TReporter& Reporter_;
    std::FILE* File_ = nullptr;  // the local file of the running STOR
    bool Unreachable_ = false;
    // The sockets curl has open for this session, the control connection and any data connection.
    std::vector<curl_socket_t> Sockets_;
    TCurlHandle Curl_;
    TMultiHandle Multi_;
    const TRequest* Request_ = nullptr;
    std::string LastReply_;
    char ErrorText_[CURL_ERROR_SIZE] = {};
    TClock::time_point LastProgress_;
    curl_off_t ReportedBytes_ = -1;
};

TFtpUploader::TFtpUploader(std::string host, int32_t port, TReporter reporter)
    : Host_(std::move(host)), Port_(port), Reporter_(std::move(reporter)) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Thread_ = std::thread([this] { Run(); });
}

TFtpUploader::~TFtpUploader() {
    {
        std::lock_guard lock(Mutex_);
        Stopping_ = true;
        Queue_.clear();
        ++Generation_;
    }
    Wake_.notify_all();
    Thread_.join();
}

void TFtpUploader::Connect(const std::string& user, const std::string& password) {
    Abort();
    Post({.Kind = TRequestKind::Connect, .User = user, .Password = password});
}

void TFtpUploader::QuerySize(const std::string& remoteName) {
    Post({.Kind = TRequestKind::Size, .RemoteName = remoteName});
}

void TFtpUploader::Store(const std::string& localPath, const std::string& remoteName) {
    Post({.Kind = TRequestKind::Store, .LocalPath = localPath, .RemoteName = remoteName});
}

void TFtpUploader::Abort() {
    {
        std::lock_guard lock(Mutex_);
        Queue_.clear();
        ++Generation_;
    }
    Wake_.notify_all();
}

void TFtpUploader::Post(TRequest request) {
    {
        std::lock_guard lock(Mutex_);
        request.Generation = Generation_.load();
        Queue_.push_back(std::move(request));
    }
    Wake_.notify_all();
}

void TFtpUploader::Run() {
    std::unique_ptr<TSession> session;
    uint64_t sessionGeneration = 0;
    for (;;) {
        TRequest request;
        {
            std::unique_lock lock(Mutex_);
            Wake_.wait(lock, [&] {
                return Stopping_ || !Queue_.empty() || sessionGeneration != Generation_.load();
            });
            if (Stopping_)
                return;
            // An abort drops the connection at once, not only when the next request comes.
            if (sessionGeneration != Generation_.load()) {
                session.reset();
                sessionGeneration = Generation_.load();
            }
            if (Queue_.empty())
                continue;
            request = std::move(Queue_.front());
            Queue_.pop_front();
        }
        TReport report;
        report.Kind = request.Kind;
        report.Generation = request.Generation;
        if (request.Kind == TRequestKind::Connect) {
            session.reset();
            std::string error;
            const std::vector<std::string> addresses = NumericAddresses(Host_, error);
            if (addresses.empty())
                report.Reply = error;
            // A name may have an address the server does not listen on (IPv6 and IPv4 addresses for a server
            // on IPv4 alone): the next address is tried while the connection itself is refused.
            for (const std::string& address : addresses) {
                session = std::make_unique<TSession>("ftp://" + address + ":" + std::to_string(Port_) + "/",
                                                     request, Generation_, Reporter_);
                if (!session->Valid()) {
                    report.Reply = "cannot start the FTP client";
                    break;
                }
                report = session->Perform(request);
                if (report.Ok || !session->Unreachable())
                    break;
            }
        } else if (!session) {
            report.Reply = "not connected";
        } else {
            report = session->Perform(request);
        }
        if (!report.Ok) {
            Log(TLogLevel::Warning, "plugin", "FTP: " + report.Reply);
            session.reset();
        }
        try {
            Reporter_(std::move(report));
        } catch (const std::exception& error) {
            Log(TLogLevel::Error, "plugin", std::string("FTP report failed: ") + error.what());
        }
    }
}
