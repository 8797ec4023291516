#include "web/HttpServer.h"

// Downloads and static files go out in pieces of this size (Beast's default is 4 KiB).
#define BOOST_BEAST_FILE_BUFFER_SIZE (64 * 1024)

#include "common/Log.h"
#include "common/Utils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Smaller bodies gain too little from compression to pay for it.
constexpr size_t kGzipThreshold = 1024;
constexpr int kGzipLevel = 6;
// After an error answer the rest of the request is read and dropped for a while, so that closing the
// socket with unread data does not reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTimeout{2};
constexpr size_t kLingerLimit = 1024 * 1024;
constexpr size_t kIdleReadSize = 4096;
constexpr std::chrono::milliseconds kAcceptErrorPause{100};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The pages load the server's own script, style sheet and images, and data: images (logos, charts); the
// only inline scripts are JSON data blocks, which no policy runs. Controls place themselves with style
// attributes, hence inline styles.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSecurityHeaders = {{
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
     "font-src 'self'; connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
}};

struct TFileType {
    std::string_view Extension;
    std::string_view ContentType;
};
constexpr std::array<TFileType, 13> kFileTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "application/javascript; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
    {".pdf", "application/pdf"},
}};

constexpr std::array<std::string_view, 5> kCompressibleTypes = {
    "text/html", "text/css", "application/javascript", "application/json", "image/svg+xml"};

std::string ContentTypeOfFile(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    for (const auto& type : kFileTypes) {
        if (EqualsIgnoringCase(type.Extension, extension)) {
            return std::string(type.ContentType);
        }
    }
    return "application/octet-stream";
}


// Whether an Accept-Encoding value lets the answer be gzip: "gzip" or "*" with a quality above zero, an
// explicit "gzip;q=0" winning over "*".
bool AcceptsGzip(std::string_view acceptEncoding) {
    std::optional<bool> gzip;
    std::optional<bool> any;
    while (!acceptEncoding.empty()) {
        const size_t comma = acceptEncoding.find(',');
        const std::string_view item = acceptEncoding.substr(0, comma);
        acceptEncoding =
            comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
        const std::string coding = MediaType(item);
        const std::string quality = HeaderParameter(item, "q");
        double q = 1.0;
        if (!quality.empty()) {
            const auto [end, error] = std::from_chars(quality.data(), quality.data() + quality.size(), q);
            if (error != std::errc() || end != quality.data() + quality.size()) {
                q = 1.0;
            }
        }
        if (coding == "gzip" || coding == "x-gzip") {
            gzip = q > 0;
        } else if (coding == "*") {
            any = q > 0;
        }
    }
    return gzip.value_or(any.value_or(false));
}

// The data compressed in the gzip format; nothing when zlib fails.
std::optional<std::string> Gzip(std::string_view data) {
    if (data.size() > UINT_MAX) {
        return std::nullopt;
    }
    z_stream stream{};
    if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&stream, &deflateEnd);
    std::string output(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        return std::nullopt;
    }
    output.resize(stream.total_out);
    return output;
}

// A header the serializer would write as given: a token name, and no line break or NUL in the value that
// could end the header early or smuggle another one in.
bool IsSafeHeader(const std::string& name, const std::string& value) {
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    const bool nameOk = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
    });
    return nameOk && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Headers that frame the message, which only the server may set.
bool IsFramingHeader(std::string_view name) {
    return EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Transfer-Encoding") ||
           EqualsIgnoringCase(name, "Connection");
}

THttpResponse PlainPage(int status) {
    THttpResponse response;
    response.Status = status;
    response.Headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    response.Body = std::to_string(status) + " " +
                    std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)))) +
                    "\n";
    return response;
}

std::string AddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// Host and port of the Host header ("name", "name:8080", "[::1]:8080"); the local address and port stand
// in for what is missing.
void ApplyHost(std::string_view host, const tcp::endpoint& local, THttpRequest& request) {
    request.Port = local.port();
    host = TrimView(host);
    if (host.empty()) {
        const std::string address = AddressText(local.address());
        request.Host = address.find(':') == std::string::npos ? address : "[" + address + "]";
        return;
    }
    size_t portStart = std::string_view::npos;
    if (host.front() == '[') {
        const size_t closing = host.find(']');
        if (closing != std::string_view::npos && closing + 1 < host.size() && host[closing + 1] == ':') {
            portStart = closing + 2;
        }
    } else if (const size_t colon = host.find(':');
               colon != std::string_view::npos && colon == host.rfind(':')) {
        portStart = colon + 1;
    }
    if (portStart == std::string_view::npos) {
        request.Host = host;
        return;
    }
    request.Host = host.substr(0, portStart - 1);
    const std::string_view portText = host.substr(portStart);
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error == std::errc() && end == portText.data() + portText.size() && port != 0) {
        request.Port = port;
    }
}

// Path (percent-decoded) and raw query of a request target in origin form ("/a/b?q") or absolute form
// ("http://host/a/b?q"); nothing for a target that is neither, a bad escape or an encoded NUL.
std::optional<std::pair<std::string, std::string>> SplitTarget(std::string_view target) {
    std::string_view path;
    std::string_view query;
    if (target.starts_with('/')) {
        const size_t mark = target.find('?');
        path = target.substr(0, mark);
        query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    } else {
        const auto url =
            boost::urls::parse_absolute_uri(boost::urls::string_view(target.data(), target.size()));
        if (!url.has_value()) {
            return std::nullopt;
        }
        path = std::string_view(url->encoded_path().data(), url->encoded_path().size());
        query = std::string_view(url->encoded_query().data(), url->encoded_query().size());
        if (path.empty()) {
            path = "/";
        }
    }
    bool ok = false;
    std::string decoded = PercentDecode(path, false, ok);
    if (!ok || decoded.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return std::pair(std::move(decoded), std::string(query));
}

// The file lies inside the folder once both are resolved, symbolic links included.
bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    const auto realFile = std::filesystem::canonical(file, error);
    if (error) {
        return false;
    }
    const auto realFolder = std::filesystem::canonical(folder, error);
    if (error) {
        return false;
    }
    const auto relative = realFile.lexically_relative(realFolder);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// What the answer depends on in the request it answers.
struct TExchange {
    bool Head = false;
    unsigned Version = 11;
    bool KeepAlive = false;
    bool AcceptsGzip = false;
};

// A response being written, whatever its body: the connection writes it piece by piece, so that the write
// timeout is about a stalled client, not about the size of the answer.
class TOutgoing {
public:
    using TWriteHandler = std::function<void(error_code, size_t)>;

    virtual ~TOutgoing() = default;
    virtual void WriteSome(beast::tcp_stream& stream, TWriteHandler handler) = 0;
    virtual bool Done() const = 0;
    virtual bool KeepAlive() const = 0;
};

template <typename Body>
class TOutgoingMessage final : public TOutgoing {
public:
    explicit TOutgoingMessage(http::response<Body> message)
        : Message_(std::move(message)), Serializer_(Message_) {}

    void WriteSome(beast::tcp_stream& stream, TWriteHandler handler) override {
        http::async_write_some(stream, Serializer_, std::move(handler));
    }
    bool Done() const override { return Serializer_.is_done(); }
    bool KeepAlive() const override { return Message_.keep_alive(); }

private:
    http::response<Body> Message_;
    http::response_serializer<Body> Serializer_;  // refers to Message_
};

template <typename Body>
std::unique_ptr<TOutgoing> MakeOutgoing(http::response<Body> message) {
    return std::make_unique<TOutgoingMessage<Body>>(std::move(message));
}

template <typename Body>
void FillHeaders(http::response<Body>& message, const THttpResponse& response, const TExchange& exchange) {
    message.result(static_cast<unsigned>(response.Status));
    message.version(exchange.Version);
    for (const auto& [name, value] : response.Headers) {
        if (!IsFramingHeader(name)) {
            message.insert(name, value);
        }
    }
    for (const auto& [name, value] : kSecurityHeaders) {
        if (!response.HasHeader(name)) {
            message.insert(name, value);
        }
    }
    message.set(http::field::server, "Telvora");
    message.set(http::field::date, HttpDate(std::chrono::system_clock::now()));
    message.keep_alive(exchange.KeepAlive);
}

// A file named by the URL must lie in the static folder; a download in one of the download folders.
struct TFileFolders {
    const std::string& Static;
    const std::vector<std::string>& Downloads;

    bool Allow(const std::filesystem::path& path, THttpResponse::TFileScope scope) const {
        if (scope == THttpResponse::TFileScope::StaticFolder)
            return Static.empty() || IsInsideFolder(path, Static);
        return std::any_of(Downloads.begin(), Downloads.end(),
                           [&](const std::string& folder) { return IsInsideFolder(path, folder); });
    }
};

std::unique_ptr<TOutgoing> ComposeFile(THttpResponse response, const TExchange& exchange,
                                       const TFileFolders& folders) {
    const std::filesystem::path path(response.FilePath);
    std::error_code fileError;
    const bool allowed = folders.Allow(path, response.FileScope);
    http::file_body::value_type file;
    error_code openError;
    if (allowed && std::filesystem::is_regular_file(path, fileError)) {
        file.open(path.c_str(), beast::file_mode::scan, openError);
    }
    if (!allowed || !file.is_open()) {
        return nullptr;
    }
    if (!response.HasHeader("Content-Type")) {
        response.Headers.emplace_back("Content-Type", ContentTypeOfFile(path));
    }
    if (!response.HasHeader("Cache-Control")) {
        const bool download = response.FileScope == THttpResponse::TFileScope::Download;
        response.Headers.emplace_back("Cache-Control", download ? "no-store" : "max-age=3600");
    }
    if (exchange.Head) {
        http::response<http::empty_body> message;
        FillHeaders(message, response, exchange);
        message.content_length(file.size());
        return MakeOutgoing(std::move(message));
    }
    http::response<http::file_body> message;
    FillHeaders(message, response, exchange);
    message.body() = std::move(file);
    message.prepare_payload();
    return MakeOutgoing(std::move(message));
}

std::unique_ptr<TOutgoing> ComposeBody(THttpResponse response, const TExchange& exchange) {
    if (!response.HasHeader("Content-Type")) {
        response.Headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    }
    const std::string mediaType = MediaType(response.Header("Content-Type"));
    if (mediaType == "text/html" && !response.HasHeader("Cache-Control")) {
        response.Headers.emplace_back("Cache-Control", "no-store");
    }
    const bool bodiless = response.Status == 204 || response.Status == 304;
    std::string body = bodiless ? std::string() : std::move(response.Body);
    const bool compressible = std::find(kCompressibleTypes.begin(), kCompressibleTypes.end(), mediaType) !=
                              kCompressibleTypes.end();
    if (compressible && body.size() >= kGzipThreshold && !response.HasHeader("Content-Encoding")) {
        response.Headers.emplace_back("Vary", "Accept-Encoding");
        if (exchange.AcceptsGzip) {
            if (auto compressed = Gzip(body)) {
                body = std::move(*compressed);
                response.Headers.emplace_back("Content-Encoding", "gzip");
            }
        }
    }
    if (exchange.Head) {
        http::response<http::empty_body> message;
        FillHeaders(message, response, exchange);
        if (!bodiless) {
            message.content_length(body.size());
        }
        return MakeOutgoing(std::move(message));
    }
    http::response<http::string_body> message;
    FillHeaders(message, response, exchange);
    message.body() = std::move(body);
    message.prepare_payload();
    return MakeOutgoing(std::move(message));
}

// The message that goes out for the handler's answer. An answer that cannot go out as it is becomes an
// error page: a bad status or header gives 500, a file that is missing or not allowed gives 404.
std::unique_ptr<TOutgoing> Compose(THttpResponse response, const TExchange& exchange,
                                   const TFileFolders& folders) {
    const bool statusOk = response.Status >= 200 && response.Status <= 599;
    const bool headersOk =
        std::all_of(response.Headers.begin(), response.Headers.end(),
                    [](const auto& header) { return IsSafeHeader(header.first, header.second); });
    if (!statusOk || !headersOk) {
        return ComposeBody(PlainPage(500), exchange);
    }
    if (response.FilePath.empty()) {
        return ComposeBody(std::move(response), exchange);
    }
    if (auto file = ComposeFile(std::move(response), exchange, folders)) {
        return file;
    }
    return ComposeBody(PlainPage(404), exchange);
}

class TConnection;

// Runs jobs on the worker pool, those of one key one at a time and in order: while a job of a key runs or
// waits in the pool, the key's later jobs wait here, holding no worker.
class TSerialDispatcher {
public:
    using TJob = std::function<void()>;

    explicit TSerialDispatcher(asio::thread_pool& pool) : Pool_(pool) {}

    void Post(std::string key, TJob job) {
        if (!key.empty()) {
            const std::lock_guard lock(Mutex_);
            const auto [queue, first] = Queues_.try_emplace(key);
            if (!first) {
                queue->second.push_back(std::move(job));
                return;
            }
        }
        Run(std::move(key), std::move(job));
    }

private:
    void Run(std::string key, TJob job) {
        asio::post(Pool_, [this, key = std::move(key), job = std::move(job)]() mutable {
            try {
                job();
            } catch (const std::exception& e) {
                Log(TLogLevel::Error, "http", std::string("a request job failed: ") + e.what());
            }
            if (key.empty()) {
                return;
            }
            TJob next;
            {
                const std::lock_guard lock(Mutex_);
                const auto queue = Queues_.find(key);
                if (queue->second.empty()) {
                    Queues_.erase(queue);
                    return;
                }
                next = std::move(queue->second.front());
                queue->second.pop_front();
            }
            // Back to the end of the pool's queue, so that the other keys get their turn.
            Run(std::move(key), std::move(next));
        });
    }

    asio::thread_pool& Pool_;
    std::mutex Mutex_;
    std::unordered_map<std::string, std::deque<TJob>> Queues_;
};

// The server's own folder for request bodies and uploaded files: owner-only, removed with what it holds.
class TUploadFolder {
public:
    explicit TUploadFolder(const std::string& parent) {
        std::string pattern =
            (parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent)) /
            "telvora-http-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw THttpError("HTTP server: cannot create its upload folder " + pattern + ": " +
                             std::strerror(errno));
        }
        Path_ = std::move(pattern);
    }
    ~TUploadFolder() {
        std::error_code error;
        std::filesystem::remove_all(Path_, error);
        if (error) {
            Log(TLogLevel::Warning, "http", "cannot remove the upload folder " + Path_ + ": " + error.message());
        }
    }
    TUploadFolder(const TUploadFolder&) = delete;
    TUploadFolder& operator=(const TUploadFolder&) = delete;

    const std::string& Path() const { return Path_; }

private:
    std::string Path_;
};

// The connections a process may hold: the configured cap, lowered so that every connection can also hold
// a file (an upload or a download) and the rest of the process keeps descriptors of its own.
size_t ConnectionCap(size_t configured) {
    constexpr rlim_t kReserved = 256;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::max<size_t>(configured, 1);
    }
    const rlim_t room = limit.rlim_cur > 2 * kReserved ? (limit.rlim_cur - kReserved) / 2 : 1;
    return std::max<size_t>(std::min<size_t>(configured, static_cast<size_t>(room)), 1);
}

// What the listener, the connections and the workers share.
class TServerCore {
public:
    TServerCore(THttpServer::TOptions options, THttpServer::THandler handler)
        : Options(std::move(options)),
          Handler(std::move(handler)),
          Uploads(Options.UploadParent),
          Workers(std::max<size_t>(Options.WorkerThreads, 1)),
          Dispatcher(Workers),
          MaxConnections_(ConnectionCap(Options.MaxConnections)),
          Io_(static_cast<int>(std::max<size_t>(Options.IoThreads, 1))),
          Acceptor_(asio::make_strand(Io_)),
          AcceptPause_(Acceptor_.get_executor()) {}

    ~TServerCore() { Shutdown(); }

    TServerCore(const TServerCore&) = delete;
    TServerCore& operator=(const TServerCore&) = delete;

    void Listen();
    void Run();
    void Shutdown();

    uint16_t Port() const { return Port_; }

    // The handler's answer to a request, ready to be written; nothing when not even an error page could
    // be made (out of memory), and the connection is then closed. Runs on a worker thread.
    std::unique_ptr<TOutgoing> Respond(const THttpRequest& request, TExchange exchange);

    void Forget(uint64_t connectionId, const std::string& address);

    const THttpServer::TOptions Options;
    const THttpServer::THandler Handler;
    const TUploadFolder Uploads;
    std::atomic<bool> Stopping{false};
    asio::thread_pool Workers;
    TSerialDispatcher Dispatcher;

private:
    void Accept();
    void OnAccept(error_code error, tcp::socket socket);
    void Refuse(tcp::socket& socket, const std::string& address, std::string_view why);
    void RunIo();

    const size_t MaxConnections_;
    // Declared before the I/O context: destroying it may end connections, which then leave these maps.
    std::mutex ConnectionsMutex_;
    std::unordered_map<uint64_t, std::weak_ptr<TConnection>> Connections_;
    std::unordered_map<std::string, size_t> PerAddress_;
    uint64_t NextConnectionId_ = 0;  // acceptor strand only
    size_t Refused_ = 0;             // acceptor strand only
    std::chrono::steady_clock::time_point RefusalLogged_;
    asio::io_context Io_;
    tcp::acceptor Acceptor_;
    asio::steady_timer AcceptPause_;
    uint16_t Port_ = 0;
    std::vector<std::thread> IoThreads_;
};

// Whether the Transfer-Encoding of a request is one the server reads: none, or exactly "chunked". Any
// other coding (gzip, or chunked not last) would leave the body unframed, so such a request is refused.
bool IsReadableTransferEncoding(const http::fields& fields) {
    const auto [first, last] = fields.equal_range(http::field::transfer_encoding);
    if (first == last) {
        return true;
    }
    return std::next(first) == last && EqualsIgnoringCase(TrimView(first->value()), "chunked");
}

// One client connection: reads a request, has a worker answer it, writes the answer, and again while the
// connection is kept alive. All its work runs on its own strand.
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection(TServerCore& core, uint64_t id, tcp::socket socket, std::string remoteAddress)
        : Core_(core), Id_(id), Stream_(std::move(socket)), RemoteAddress_(std::move(remoteAddress)) {
        error_code error;
        Local_ = Stream_.socket().local_endpoint(error);
    }

    ~TConnection() { Core_.Forget(Id_, RemoteAddress_); }

    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    void Start() {
        asio::post(Stream_.get_executor(),
                   beast::bind_front_handler(&TConnection::ReadHeader, shared_from_this()));
    }

    // Callable from any thread: every pending operation ends at once with an error.
    void Close() {
        asio::post(Stream_.get_executor(),
                   beast::bind_front_handler(&TConnection::CloseNow, shared_from_this()));
    }

private:
    void CloseNow() {
        error_code ignored;
        Stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        Stream_.close();
    }

    // Waits for the first bytes of the next request on a kept-alive connection.
    void WaitForRequest() {
        Stream_.expires_after(Core_.Options.KeepAliveTimeout);
        Stream_.async_read_some(Buffer_.prepare(kIdleReadSize),
                                beast::bind_front_handler(&TConnection::OnIdleData, shared_from_this()));
    }

    void OnIdleData(error_code error, size_t size) {
        if (error) {
            CloseNow();
            return;
        }
        Buffer_.commit(size);
        ReadHeader();
    }

    void ReadHeader() {
        HeadParser_.emplace();
        HeadParser_->header_limit(
            static_cast<uint32_t>(std::min<size_t>(Core_.Options.HeaderLimit, UINT32_MAX)));
        // The body limit of the route is checked once the head is in.
        HeadParser_->body_limit(boost::none);
        Stream_.expires_after(Core_.Options.HeaderTimeout);
        http::async_read_header(Stream_, Buffer_, *HeadParser_,
                                beast::bind_front_handler(&TConnection::OnHeader, shared_from_this()));
    }

    void OnHeader(error_code error, size_t) {
        if (error) {
            OnReadError(error);
            return;
        }
        const auto& header = HeadParser_->get();
        auto target = SplitTarget(header.target());
        if (!target || !IsReadableTransferEncoding(header)) {
            Reject(400);
            return;
        }
        Request_ = THttpRequest();
        Request_.Method = header.method_string();
        Request_.Target = header.target();
        Request_.Path = std::move(target->first);
        Request_.Query = std::move(target->second);
        for (const auto& field : header) {
            Request_.Headers.emplace_back(field.name_string(), field.value());
        }
        Request_.RemoteAddress = RemoteAddress_;
        Request_.UploadFolder = Core_.Uploads.Path();
        ApplyHost(header[http::field::host], Local_, Request_);

        Exchange_ = TExchange();
        Exchange_.Head = header.method() == http::verb::head;
        Exchange_.Version = header.version();
        Exchange_.KeepAlive = header.keep_alive();
        Exchange_.AcceptsGzip = AcceptsGzip(header[http::field::accept_encoding]);

        TRequestRoute route{{}, Core_.Options.BodyLimit};
        if (Core_.Options.Router) {
            try {
                route = Core_.Options.Router(Request_);
            } catch (const std::exception& e) {
                Log(TLogLevel::Error, "http", std::string("the router failed: ") + e.what());
                Reject(500);
                return;
            }
        }
        Key_ = std::move(route.Key);
        const uint64_t limit = std::min(route.BodyLimit, Core_.Options.BodyLimit);
        const auto length = HeadParser_->content_length();
        if (length && *length > limit) {
            Reject(413);
            return;
        }
        if (!PrepareBody(limit, length)) {
            Reject(500);
            return;
        }
        if (!HeadParser_->is_done() && header.version() >= 11 &&
            EqualsIgnoringCase(TrimView(header[http::field::expect]), "100-continue")) {
            asio::async_write(Stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              beast::bind_front_handler(&TConnection::OnContinueSent, shared_from_this()));
            return;
        }
        ReadBody();
    }

    // The parser of the body: in memory when it is small enough, else in a new file of the upload folder.
    bool PrepareBody(uint64_t limit, boost::optional<uint64_t> length) {
        const bool inMemory = HeadParser_->is_done() || limit <= Core_.Options.MemoryBodyLimit ||
                              (length && *length <= Core_.Options.MemoryBodyLimit);
        if (inMemory) {
            TextParser_.emplace(std::move(*HeadParser_));
            TextParser_->body_limit(limit);
            HeadParser_.reset();
            return true;
        }
        try {
            BodyFile_ = std::make_shared<TTemporaryFile>(Core_.Uploads.Path());
        } catch (const std::system_error& e) {
            Log(TLogLevel::Error, "http", std::string("cannot store a request body: ") + e.what());
            return false;
        }
        FileParser_.emplace(std::move(*HeadParser_));
        FileParser_->body_limit(limit);
        HeadParser_.reset();
        FileParser_->get().body().file().native_handle(BodyFile_->TakeDescriptor());
        return true;
    }

    void OnContinueSent(error_code error, size_t) {
        if (error) {
            CloseNow();
            return;
        }
        ReadBody();
    }

    // Piece by piece, so that the time-out is about a stalled client, not about the size of the body.
    void ReadBody() {
        if (BodyDone()) {
            Dispatch();
            return;
        }
        Stream_.expires_after(Core_.Options.ReadTimeout);
        auto next = beast::bind_front_handler(&TConnection::OnBodyData, shared_from_this());
        if (FileParser_) {
            http::async_read_some(Stream_, Buffer_, *FileParser_, std::move(next));
        } else {
            http::async_read_some(Stream_, Buffer_, *TextParser_, std::move(next));
        }
    }

    bool BodyDone() const { return FileParser_ ? FileParser_->is_done() : TextParser_->is_done(); }

    void OnBodyData(error_code error, size_t) {
        if (error) {
            OnReadError(error);
            return;
        }
        ReadBody();
    }

    void OnReadError(error_code error) {
        if (error == http::error::header_limit) {
            Reject(431);
        } else if (error == http::error::body_limit) {
            Reject(413);
        } else if (error.category() == http::make_error_code(http::error::end_of_stream).category() &&
                   error != http::error::end_of_stream && error != http::error::partial_message) {
            Reject(400);
        } else {
            // Timed out, closed by the client, or closed by Stop.
            DropBody();
            CloseNow();
        }
    }

    void DropBody() {
        HeadParser_.reset();
        TextParser_.reset();
        FileParser_.reset();
        BodyFile_.reset();
    }

    void Dispatch() {
        if (FileParser_) {
            // Closes the file: the handler reads it by its name.
            FileParser_.reset();
            Request_.BodyFile = BodyFile_->Path();
        } else {
            Request_.Body = std::move(TextParser_->get().body());
            TextParser_.reset();
        }
        // The job keeps the body file until the answer is made, and the work guard keeps the I/O threads
        // running until the answer is back on this strand.
        Core_.Dispatcher.Post(
            std::move(Key_), [self = shared_from_this(), work = asio::make_work_guard(Stream_.get_executor()),
                              request = std::move(Request_), exchange = Exchange_,
                              bodyFile = std::move(BodyFile_)]() mutable {
                auto outgoing = self->Core_.Respond(request, exchange);
                bodyFile.reset();
                asio::post(work.get_executor(), [self, outgoing = std::move(outgoing)]() mutable {
                    self->Send(std::move(outgoing), false);
                });
            });
    }

    // Answers a request that could not be read with an error page and ends the connection.
    void Reject(int status) {
        DropBody();
        TExchange exchange;
        Send(ComposeBody(PlainPage(status), exchange), true);
    }

    void Send(std::unique_ptr<TOutgoing> outgoing, bool linger) {
        if (!outgoing) {
            CloseNow();
            return;
        }
        Outgoing_ = std::move(outgoing);
        Linger_ = linger;
        WriteNext();
    }

    void WriteNext() {
        Stream_.expires_after(Core_.Options.ReadTimeout);
        Outgoing_->WriteSome(Stream_, beast::bind_front_handler(&TConnection::OnWrite, shared_from_this()));
    }

    void OnWrite(error_code error, size_t) {
        if (error) {
            CloseNow();
            return;
        }
        if (!Outgoing_->Done()) {
            WriteNext();
            return;
        }
        const bool keepAlive = Outgoing_->KeepAlive() && !Linger_ && !Core_.Stopping;
        Outgoing_.reset();
        if (Linger_) {
            StartLinger();
        } else if (!keepAlive) {
            error_code ignored;
            Stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            Stream_.close();
        } else if (Buffer_.size() > 0) {
            ReadHeader();
        } else {
            WaitForRequest();
        }
    }

    void StartLinger() {
        error_code ignored;
        Stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        Stream_.expires_after(kLingerTimeout);
        Buffer_.clear();
        Drop();
    }

    void Drop() {
        Stream_.async_read_some(Buffer_.prepare(kIdleReadSize),
                                beast::bind_front_handler(&TConnection::OnDropped, shared_from_this()));
    }

    void OnDropped(error_code error, size_t size) {
        Dropped_ += size;
        if (error || Dropped_ > kLingerLimit) {
            Stream_.close();
            return;
        }
        Drop();
    }

    TServerCore& Core_;
    const uint64_t Id_;
    beast::tcp_stream Stream_;
    beast::flat_buffer Buffer_;
    std::optional<http::request_parser<http::empty_body>> HeadParser_;
    std::optional<http::request_parser<http::string_body>> TextParser_;
    std::optional<http::request_parser<http::file_body>> FileParser_;
    std::shared_ptr<TTemporaryFile> BodyFile_;
    THttpRequest Request_;
    TExchange Exchange_;
    std::string Key_;
    std::unique_ptr<TOutgoing> Outgoing_;
    bool Linger_ = false;
    size_t Dropped_ = 0;
    const std::string RemoteAddress_;
    tcp::endpoint Local_;
};

void TServerCore::Listen() {
    error_code error;
    const auto address = asio::ip::make_address(Options.BindAddress, error);
    if (error) {
        throw THttpError("HTTP server: bad bind address \"" + Options.BindAddress + "\"");
    }
    const tcp::endpoint endpoint(address, Options.Port);
    auto fail = [&](const char* step) {
        const std::string text = std::string("HTTP server: cannot ") + step + " " + Options.BindAddress +
                                 ":" + std::to_string(Options.Port) + ": " + error.message();
        if (error == asio::error::address_in_use || error == asio::error::access_denied) {
            throw THttpPortInUse(text);
        }
        throw THttpError(text);
    };
    if (Acceptor_.open(endpoint.protocol(), error)) {
        fail("open");
    }
    Acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (Acceptor_.bind(endpoint, error)) {
        fail("bind");
    }
    if (Acceptor_.listen(asio::socket_base::max_listen_connections, error)) {
        fail("listen on");
    }
    Port_ = Acceptor_.local_endpoint(error).port();
}

void TServerCore::Run() {
    Accept();
    const size_t count = std::max<size_t>(Options.IoThreads, 1);
    for (size_t i = 0; i < count; ++i) {
        IoThreads_.emplace_back([this] { RunIo(); });
    }
}

void TServerCore::RunIo() {
    for (;;) {
        try {
            Io_.run();
            return;
        } catch (const std::exception& e) {
            // A completion handler failed (out of memory): its connection is dropped, the others go on.
            Log(TLogLevel::Error, "http", std::string("an I/O handler failed: ") + e.what());
        } catch (...) {
            Log(TLogLevel::Error, "http", "an I/O handler failed");
        }
    }
}

void TServerCore::Shutdown() {
    if (IoThreads_.empty()) {
        return;
    }
    Stopping = true;
    asio::post(Acceptor_.get_executor(), [this] {
        error_code ignored;
        Acceptor_.close(ignored);
        AcceptPause_.cancel();
        // Closed outside the lock: the last reference may go here, and the destructor takes the lock.
        std::vector<std::shared_ptr<TConnection>> open;
        {
            const std::lock_guard lock(ConnectionsMutex_);
            for (const auto& [id, connection] : Connections_) {
                if (auto alive = connection.lock()) {
                    open.push_back(std::move(alive));
                }
            }
        }
        for (const auto& connection : open) {
            connection->Close();
        }
    });
    // The I/O threads run until every connection has ended, which includes the answers still being made.
    for (auto& thread : IoThreads_) {
        thread.join();
    }
    IoThreads_.clear();
    Workers.join();
}

void TServerCore::Accept() {
    Acceptor_.async_accept(asio::make_strand(Io_), [this](error_code error, tcp::socket socket) {
        OnAccept(error, std::move(socket));
    });
}

void TServerCore::OnAccept(error_code error, tcp::socket socket) {
    if (!Acceptor_.is_open() || Stopping) {
        return;
    }
    if (error) {
        Log(TLogLevel::Warning, "http", "cannot accept a connection: " + error.message());
        // Out of descriptors, most likely: try again shortly instead of spinning.
        AcceptPause_.expires_after(kAcceptErrorPause);
        AcceptPause_.async_wait([this](error_code waitError) {
            if (!waitError) {
                Accept();
            }
        });
        return;
    }
    try {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const auto remote = socket.remote_endpoint(ignored);
        const std::string address = ignored ? std::string() : AddressText(remote.address());
        const uint64_t id = NextConnectionId_++;
        std::string_view refusal;
        {
            const std::lock_guard lock(ConnectionsMutex_);
            if (Connections_.size() >= MaxConnections_) {
                refusal = "the server holds as many connections as it may";
            } else if (PerAddress_[address] >= Options.MaxConnectionsPerAddress) {
                refusal = "the address holds as many connections as it may";
            } else {
                ++PerAddress_[address];
            }
        }
        if (!refusal.empty()) {
            Refuse(socket, address, refusal);
        } else {
            std::shared_ptr<TConnection> connection;
            try {
                connection = std::make_shared<TConnection>(*this, id, std::move(socket), address);
            } catch (...) {
                Forget(id, address);
                throw;
            }
            {
                const std::lock_guard lock(ConnectionsMutex_);
                Connections_.emplace(id, connection);
            }
            connection->Start();
        }
    } catch (const std::exception& e) {
        // Out of memory: this client is dropped, but the listener must go on accepting.
        Log(TLogLevel::Error, "http", std::string("cannot take a connection: ") + e.what());
    }
    Accept();
}

// Tells the client, when it listens, and closes at once: a refused connection holds nothing.
void TServerCore::Refuse(tcp::socket& socket, const std::string& address, std::string_view why) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 5\r\n\r\n";
    error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // One line a second at most, however many connections a flood brings.
    ++Refused_;
    const auto now = std::chrono::steady_clock::now();
    if (now - RefusalLogged_ >= std::chrono::seconds(1)) {
        Log(TLogLevel::Warning, "http",
            "refused " + std::to_string(Refused_) + " connection(s), the last from " + address + ": " + std::string(why));
        Refused_ = 0;
        RefusalLogged_ = now;
    }
}

void TServerCore::Forget(uint64_t connectionId, const std::string& address) {
    const std::lock_guard lock(ConnectionsMutex_);
    Connections_.erase(connectionId);
    const auto count = PerAddress_.find(address);
    if (count != PerAddress_.end() && --count->second == 0) {
        PerAddress_.erase(count);
    }
}

std::unique_ptr<TOutgoing> TServerCore::Respond(const THttpRequest& request, TExchange exchange) {
    try {
        THttpResponse response;
        if (Stopping) {
            response = PlainPage(503);
        } else {
            try {
                response = Handler(request);
            } catch (const std::exception& e) {
                Log(TLogLevel::Error, "http", "the handler failed on " + request.Path + ": " + e.what());
                response = PlainPage(500);
            } catch (...) {
                Log(TLogLevel::Error, "http", "the handler failed on " + request.Path);
                response = PlainPage(500);
            }
        }
        exchange.KeepAlive = exchange.KeepAlive && !Stopping;
        return Compose(std::move(response), exchange, TFileFolders{Options.StaticFolder, Options.DownloadFolders});
    } catch (const std::exception& e) {
        Log(TLogLevel::Error, "http", std::string("an answer could not be composed: ") + e.what());
        return nullptr;
    } catch (...) {
        Log(TLogLevel::Error, "http", "an answer could not be composed");
        return nullptr;
    }
}

}  // namespace

class THttpServer::TEngine final : public TServerCore {
public:
    using TServerCore::TServerCore;
};

THttpServer::THttpServer(TOptions options, THandler handler)
    : Options_(std::move(options)), Handler_(std::move(handler)) {}

THttpServer::~THttpServer() {
    Stop();
}

void THttpServer::Start() {
    if (Engine_) {
        return;
    }
    auto engine = std::make_unique<TEngine>(Options_, Handler_);
    engine->Listen();
    engine->Run();
    Engine_ = std::move(engine);
}

void THttpServer::Stop() {
    if (Engine_) {
        Engine_->Shutdown();
        Engine_.reset();
    }
}

uint16_t THttpServer::LocalPort() const {
    return Engine_ ? Engine_->Port() : 0;
}

std::string THttpServer::UploadFolder() const {
    return Engine_ ? Engine_->Uploads.Path() : std::string();
}
