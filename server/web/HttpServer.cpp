#include "web/HttpServer.h"

#include "common/Utils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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
    message.set(http::field::server, "Telvora");
    message.set(http::field::date, HttpDate(std::chrono::system_clock::now()));
    message.keep_alive(exchange.KeepAlive);
}

std::unique_ptr<TOutgoing> ComposeFile(THttpResponse response, const TExchange& exchange,
                                       const std::vector<std::string>& fileFolders) {
    const std::filesystem::path path(response.FilePath);
    std::error_code fileError;
    const bool allowed = fileFolders.empty() || std::any_of(fileFolders.begin(), fileFolders.end(), [&](const auto& folder) {
                             return IsInsideFolder(path, folder);
                         });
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
        response.Headers.emplace_back("Cache-Control", "max-age=3600");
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
                                   const std::vector<std::string>& fileFolders) {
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
    if (auto file = ComposeFile(std::move(response), exchange, fileFolders)) {
        return file;
    }
    return ComposeBody(PlainPage(404), exchange);
}

class TConnection;

// What the listener, the connections and the workers share.
class TServerCore {
public:
    TServerCore(THttpServer::TOptions options, THttpServer::THandler handler)
        : Options(std::move(options)),
          Handler(std::move(handler)),
          Workers(std::max<size_t>(Options.WorkerThreads, 1)),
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

    void Forget(uint64_t connectionId);

    const THttpServer::TOptions Options;
    const THttpServer::THandler Handler;
    std::atomic<bool> Stopping{false};
    asio::thread_pool Workers;

private:
    void Accept();
    void OnAccept(error_code error, tcp::socket socket);
    void RunIo();

    // Declared before the I/O context: destroying it may end connections, which then leave this map.
    std::mutex ConnectionsMutex_;
    std::unordered_map<uint64_t, std::weak_ptr<TConnection>> Connections_;
    uint64_t NextConnectionId_ = 0;  // acceptor strand only
    asio::io_context Io_;
    tcp::acceptor Acceptor_;
    asio::steady_timer AcceptPause_;
    uint16_t Port_ = 0;
    std::vector<std::thread> IoThreads_;
};

// One client connection: reads a request, has a worker answer it, writes the answer, and again while the
// connection is kept alive. All its work runs on its own strand.
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection(TServerCore& core, uint64_t id, tcp::socket socket)
        : Core_(core), Id_(id), Stream_(std::move(socket)) {
        error_code error;
        const auto remote = Stream_.socket().remote_endpoint(error);
        RemoteAddress_ = error ? std::string() : AddressText(remote.address());
        Local_ = Stream_.socket().local_endpoint(error);
    }

    ~TConnection() { Core_.Forget(Id_); }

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
        Parser_.emplace();
        Parser_->header_limit(static_cast<uint32_t>(std::min<size_t>(Core_.Options.HeaderLimit, UINT32_MAX)));
        Parser_->body_limit(Core_.Options.BodyLimit);
        // One deadline for the whole request, headers and body.
        Stream_.expires_after(Core_.Options.ReadTimeout);
        http::async_read_header(Stream_, Buffer_, *Parser_,
                                beast::bind_front_handler(&TConnection::OnHeader, shared_from_this()));
    }

    void OnHeader(error_code error, size_t) {
        if (error) {
            OnReadError(error);
            return;
        }
        const auto& header = Parser_->get();
        if (!Parser_->is_done() && header.version() >= 11 &&
            EqualsIgnoringCase(TrimView(header[http::field::expect]), "100-continue")) {
            asio::async_write(Stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              beast::bind_front_handler(&TConnection::OnContinueSent, shared_from_this()));
            return;
        }
        ReadBody();
    }

    void OnContinueSent(error_code error, size_t) {
        if (error) {
            CloseNow();
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(Stream_, Buffer_, *Parser_,
                         beast::bind_front_handler(&TConnection::OnBody, shared_from_this()));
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
            CloseNow();
        }
    }

    void OnBody(error_code error, size_t) {
        if (error) {
            OnReadError(error);
            return;
        }
        auto message = Parser_->release();
        Parser_.reset();
        auto target = SplitTarget(message.target());
        if (!target) {
            Reject(400);
            return;
        }
        THttpRequest request;
        request.Method = message.method_string();
        request.Target = message.target();
        request.Path = std::move(target->first);
        request.Query = std::move(target->second);
        for (const auto& field : message) {
            request.Headers.emplace_back(field.name_string(), field.value());
        }
        request.Body = std::move(message.body());
        request.RemoteAddress = RemoteAddress_;
        ApplyHost(message[http::field::host], Local_, request);

        TExchange exchange;
        exchange.Head = message.method() == http::verb::head;
        exchange.Version = message.version();
        exchange.KeepAlive = message.keep_alive();
        exchange.AcceptsGzip = AcceptsGzip(message[http::field::accept_encoding]);

        // The work guard keeps the I/O threads running until the answer is back on this strand.
        asio::post(Core_.Workers,
                   [self = shared_from_this(), work = asio::make_work_guard(Stream_.get_executor()),
                    request = std::move(request), exchange]() mutable {
                       auto outgoing = self->Core_.Respond(request, exchange);
                       asio::post(work.get_executor(), [self, outgoing = std::move(outgoing)]() mutable {
                           self->Send(std::move(outgoing), false);
                       });
                   });
    }

    // Answers a request that could not be read with an error page and ends the connection.
    void Reject(int status) {
        TExchange exchange;
        Send(Compose(PlainPage(status), exchange, {}), true);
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
    std::optional<http::request_parser<http::string_body>> Parser_;
    std::unique_ptr<TOutgoing> Outgoing_;
    bool Linger_ = false;
    size_t Dropped_ = 0;
    std::string RemoteAddress_;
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
        } catch (...) {
            // A completion handler failed (out of memory): its connection is dropped, the others go on.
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
        const uint64_t id = NextConnectionId_++;
        auto connection = std::make_shared<TConnection>(*this, id, std::move(socket));
        {
            const std::lock_guard lock(ConnectionsMutex_);
            Connections_.emplace(id, connection);
        }
        connection->Start();
    } catch (const std::exception&) {
        // Out of memory: this client is dropped, but the listener must go on accepting.
    }
    Accept();
}

void TServerCore::Forget(uint64_t connectionId) {
    const std::lock_guard lock(ConnectionsMutex_);
    Connections_.erase(connectionId);
}

std::unique_ptr<TOutgoing> TServerCore::Respond(const THttpRequest& request, TExchange exchange) {
    try {
        THttpResponse response;
        if (Stopping) {
            response = PlainPage(503);
        } else {
            try {
                response = Handler(request);
            } catch (...) {
                response = PlainPage(500);
            }
        }
        exchange.KeepAlive = exchange.KeepAlive && !Stopping;
        std::vector<std::string> fileFolders;
        if (!Options.StaticFolder.empty()) {
            fileFolders.push_back(Options.StaticFolder);
            fileFolders.insert(fileFolders.end(), Options.DownloadFolders.begin(), Options.DownloadFolders.end());
        }
        return Compose(std::move(response), exchange, fileFolders);
    } catch (...) {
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
