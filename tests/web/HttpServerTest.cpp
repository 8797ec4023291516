/*
 * Exercises the HTTP server end to end over loopback. Each test starts a server on a system-chosen
 * port with its own handler lambda and adjusted options. It then drives the server with libcurl
 * through TClient, or with hand-written bytes through RawExchange. Handlers run on the server's
 * worker threads, so tests pass results back through a mutex, atomics or promises and check them
 * only after the call returns. Bodies generated by Pattern as they are sent, compared with peak
 * resident memory, show whether large uploads and downloads pass through memory. The last test
 * puts the web application's own routing on the server.
 */
#include "web/HttpServer.h"
#include "web/Page.h"
#include "web/WebApplication.h"
#include "web/WebSession.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What one call brought back. Only the final response's headers are kept, in arrival order and
// with repeats.
struct TReply {
    long Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // Read from CURLINFO_NUM_CONNECTS: 1 when the call opened a connection, 0 when it reused one.
    long NewConnections = 0;
    // Counts every body byte even when Discard keeps Body empty, so a huge download can be
    // measured without being stored.
    uint64_t BodySize = 0;
    bool Discard = false;

    // Returns the first header whose name matches case-insensitively. When no header matches it
    // returns an empty string, which the tests treat as "absent".
    std::string Header(std::string_view name) const {
        for (const auto& [headerName, value] : Headers) {
            if (EqualsIgnoringCase(headerName, name)) {
                return value;
            }
        }
        return {};
    }
    // Counts repeats, such as one Set-Cookie per cookie, which Header cannot show because it stops
    // at the first.
    size_t Count(std::string_view name) const {
        return static_cast<size_t>(std::count_if(Headers.begin(), Headers.end(), [&](const auto& h) {
            return EqualsIgnoringCase(h.first, name);
        }));
    }
};

struct TCall {
    std::string Method = "GET";
    std::optional<std::string> Body;            // posted as is
    curl_mime* Form = nullptr;                  // posted as multipart/form-data (owned by the caller)
    std::vector<std::string> Headers;           // "Name: value"
    std::optional<std::string> AcceptEncoding;  // curl asks for it and decodes the answer
    std::string Cookie;
    // Sending a generated body turns the call into a POST even when Method stays "GET", because
    // Perform sets CURLOPT_POST.
    uint64_t GeneratedBody = 0;  // posts this many bytes of Pattern, made as they are sent
    bool DiscardBody = false;    // counts the answer's bytes without keeping them
};

// The byte at an offset of the generated bodies.
char Pattern(uint64_t offset) {
    // The multiplication and modulo bind before the addition, so the byte cycles through 23
    // letters starting at 'a'. For example, offset 5 gives 35 % 23 = 12, which is 'm'. Since 7 and
    // 23 share no factor, offsets 0 to 22 give all 23 letters once, and any stretch of the body
    // can be checked from its offset alone.
    return static_cast<char>('a' + offset * 7 % 23);
}

// The peak resident memory of this process, in KiB.
long PeakResidentKib() {
    // The peak only ever grows, so tests compare two readings to see how much a step raised it.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux getrusage reports ru_maxrss in kilobytes, hence the KiB unit.
    return usage.ru_maxrss;
}

// One libcurl handle: calls made through the same client may reuse its connection.
class TClient {
public:
    // The handle lives as long as the client. Its connection cache is what lets later calls reuse
    // a connection.
    TClient() : Handle_(curl_easy_init()) {}
    ~TClient() { curl_easy_cleanup(Handle_); }
    // Copying is deleted so that two objects never clean up the same handle.
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // The form is tied to this handle and must be freed by the caller with curl_mime_free after
    // the call.
    curl_mime* NewForm() { return curl_mime_init(Handle_); }

    // Runs one blocking request and returns what came back. A failed transfer is reported as a
    // test failure rather than thrown, and the reply still carries whatever status and headers
    // arrived.
    TReply Perform(const std::string& url, const TCall& call = {}) {
        // Clears every option left by the previous call while keeping the open connections, so a
        // HEAD, a custom method or a body from before cannot leak into this call.
        curl_easy_reset(Handle_);
        TReply reply;
        curl_slist* headers = nullptr;
        for (const auto& header : call.Headers) {
            headers = curl_slist_append(headers, header.c_str());
        }
        curl_easy_setopt(Handle_, CURLOPT_URL, url.c_str());
        // A 60-second ceiling keeps a hung server from blocking the test run forever.
        curl_easy_setopt(Handle_, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(Handle_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(Handle_, CURLOPT_WRITEFUNCTION, &TClient::OnBody);
        // The reply lives on this stack frame, which is valid because curl_easy_perform finishes
        // before Perform returns.
        curl_easy_setopt(Handle_, CURLOPT_WRITEDATA, &reply);
        reply.Discard = call.DiscardBody;
        uint64_t sent = 0;
        if (call.GeneratedBody > 0) {
            curl_easy_setopt(Handle_, CURLOPT_POST, 1L);
            curl_easy_setopt(Handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.GeneratedBody));
            curl_easy_setopt(Handle_, CURLOPT_READFUNCTION, &TClient::Generate);
            // Generating_ is a member so that curl's read callback has a stable pointer. The sent
            // counter is local and restarts at zero on each call.
            Generating_ = {&sent, call.GeneratedBody};
            curl_easy_setopt(Handle_, CURLOPT_READDATA, &Generating_);
        }
        curl_easy_setopt(Handle_, CURLOPT_HEADERFUNCTION, &TClient::OnHeader);
        curl_easy_setopt(Handle_, CURLOPT_HEADERDATA, &reply);
        // HEAD has to go through CURLOPT_NOBODY. With only a custom method, curl would wait for
        // the body that the Content-Length announces.
        if (call.Method == "HEAD") {
            curl_easy_setopt(Handle_, CURLOPT_NOBODY, 1L);
        } else if (call.Method != "GET") {
            curl_easy_setopt(Handle_, CURLOPT_CUSTOMREQUEST, call.Method.c_str());
        }
        if (call.Body) {
            curl_easy_setopt(Handle_, CURLOPT_POSTFIELDS, call.Body->data());
            curl_easy_setopt(Handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(call.Body->size()));
        }
        if (call.Form != nullptr) {
            curl_easy_setopt(Handle_, CURLOPT_MIMEPOST, call.Form);
        }
        if (call.AcceptEncoding) {
            curl_easy_setopt(Handle_, CURLOPT_ACCEPT_ENCODING, call.AcceptEncoding->c_str());
        }
        if (!call.Cookie.empty()) {
            curl_easy_setopt(Handle_, CURLOPT_COOKIE, call.Cookie.c_str());
        }
        const CURLcode result = curl_easy_perform(Handle_);
        // The header list must stay alive until the transfer ends, so it is freed only after
        // perform.
        curl_slist_free_all(headers);
        // This records a failure but does not stop the test, so the status below can still be read
        // from a partial exchange.
        EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result) << " for " << url;
        curl_easy_getinfo(Handle_, CURLINFO_RESPONSE_CODE, &reply.Status);
        curl_easy_getinfo(Handle_, CURLINFO_NUM_CONNECTS, &reply.NewConnections);
        return reply;
    }

private:
    // Shared by Perform and Generate: how many bytes have gone out so far, and how many must go in
    // all.
    struct TGenerating {
        uint64_t* Sent = nullptr;
        uint64_t Total = 0;
    };

    // curl's read callback fills as much of the buffer as the body still needs, and returns 0 to
    // mark the end. For example, with Total 40000 and 16384-byte buffers it returns 16384, 16384,
    // 7232, then 0. Each byte comes from Pattern at its absolute offset, so pieces join up however
    // curl sizes them.
    static size_t Generate(char* buffer, size_t size, size_t count, void* user) {
        auto& generating = *static_cast<TGenerating*>(user);
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size * count, generating.Total - *generating.Sent));
        for (size_t i = 0; i < piece; ++i) {
            buffer[i] = Pattern(*generating.Sent + i);
        }
        *generating.Sent += piece;
        return piece;
    }
    // Returning anything other than size * count would make curl abort the transfer, so every
    // piece is acknowledged, including the discarded ones.
    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto& reply = *static_cast<TReply*>(user);
        reply.BodySize += size * count;
        if (!reply.Discard) {
            reply.Body.append(data, size * count);
        }
        return size * count;
    }
    // Called once per header line, including the status line and the blank line that ends the
    // head. Lines without a colon, such as that blank line, are skipped.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto& reply = *static_cast<TReply*>(user);
        std::string_view line(data, size * count);
        // A new status line starts a new response. Clearing here leaves only the final response's
        // headers.
        if (line.starts_with("HTTP/")) {
            reply.Headers.clear();  // a 100 Continue came first
        } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            // Strips leading spaces and the trailing CR LF one character per pass. For example, "
            // text/css\r\n" becomes "text/css". Spaces inside the value stay.
            while (!value.empty() && (value.front() == ' ' || value.back() == '\n' || value.back() == '\r')) {
                value = value.front() == ' ' ? value.substr(1) : value.substr(0, value.size() - 1);
            }
            reply.Headers.emplace_back(line.substr(0, colon), value);
        }
        return size * count;
    }

    CURL* Handle_;
    TGenerating Generating_;
};

// Sends raw bytes and returns all that comes back until the server closes; nothing when the server keeps
// the connection open past the timeout.
// A socket connected to the server from a loopback address of its own (127.0.0.1, 127.0.0.2...); -1 when
// the connection failed.
int ConnectFrom(const char* source, uint16_t port) {
    const int socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connect is what fixes the source address. Either step failing closes the
    // socket so that no descriptor leaks.
    if (::bind(socketHandle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socketHandle);
        return -1;
    }
    return socketHandle;
}

// Sends raw bytes and returns everything received up to the moment the server closes the
// connection. An empty string means the server closed without answering. It returns nothing when
// connecting or sending fails, or when a read errors or waits longer than the timeout.
std::optional<std::string> RawExchange(uint16_t port, std::string_view request, std::chrono::seconds timeout,
                                       const char* source = "127.0.0.1") {
    const int socketHandle = ConnectFrom(source, port);
    if (socketHandle < 0) {
        return std::nullopt;
    }
    // SO_RCVTIMEO limits each recv, not the whole exchange. A server that keeps trickling bytes
    // can therefore hold the call longer than the timeout.
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::optional<std::string> received;
    // MSG_NOSIGNAL stops a connection the server already closed from raising SIGPIPE and ending
    // the test process. A short or failed send leaves the result empty.
    if (::send(socketHandle, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(socketHandle, buffer, sizeof buffer, 0);
            // Zero from recv means the server closed the connection. Only then is the collected
            // text returned.
            if (count == 0) {
                received = std::move(text);
                break;
            }
            // An error here includes the receive timeout, which ends the read with no result. That
            // is how "server kept the connection open" shows up.
            if (count < 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(count));
        }
    }
    ::close(socketHandle);
    return received;
}

// Holds one server per test. It is destroyed with the fixture unless a test resets it earlier.
class HttpServerTest : public ::testing::Test {
protected:
    void StartServer(THttpServer::THandler handler,
                     const std::function<void(THttpServer::TOptions&)>& adjust = {}) {
        THttpServer::TOptions options;
        options.BindAddress = "127.0.0.1";
        options.Port = 0;
        options.WorkerThreads = 4;
        if (adjust) {
            adjust(options);
        }
        Server_ = std::make_unique<THttpServer>(options, std::move(handler));
        Server_->Start();
        // A port of 0 after Start would mean no listening socket. Every URL below depends on this
        // port.
        ASSERT_NE(Server_->LocalPort(), 0);
    }

    std::string Url(std::string_view path) const {
        // Reads the port at each call, so URLs follow a server that was restarted. After Stop the
        // port is 0.
        return "http://127.0.0.1:" + std::to_string(Server_->LocalPort()) + std::string(path);
    }

    std::unique_ptr<THttpServer> Server_;
};

TEST_F(HttpServerTest, GetAndPostReachTheHandler) {
    // The handler runs on worker threads, so access to seen is serialised with the test thread.
    std::mutex mutex;
    std::vector<THttpRequest> seen;
    StartServer([&](const THttpRequest& request) {
        const std::lock_guard lock(mutex);
        seen.push_back(request);
        return THttpResponse::Html("<p>" + request.Method + "</p>");
    });
    TClient client;
    TCall get;
    get.Headers = {"X-Telvora-Test: one two"};
    // Shows how a URL is split: Path is percent-decoded, while Target and Query stay as sent. Form
    // decoding turns y=%C3%A7 into the UTF-8 "ç".
    const TReply getReply = client.Perform(Url("/s/ab%20c/p%C3%A1gina?x=1&y=%C3%A7"), get);
    EXPECT_EQ(getReply.Status, 200);
    EXPECT_EQ(getReply.Body, "<p>GET</p>");
    EXPECT_EQ(getReply.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(getReply.Header("Cache-Control"), "no-store");
    EXPECT_EQ(getReply.Header("Server"), "Telvora");
    EXPECT_FALSE(getReply.Header("Date").empty());

    TCall post;
    post.Method = "POST";
    post.Body = "name=Jo%C3%A3o&choice=1&choice=2";
    post.Headers = {"Content-Type: application/x-www-form-urlencoded"};
    EXPECT_EQ(client.Perform(Url("/"), post).Body, "<p>POST</p>");

    const std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    const THttpRequest& first = seen[0];
    EXPECT_EQ(first.Method, "GET");
    EXPECT_EQ(first.Target, "/s/ab%20c/p%C3%A1gina?x=1&y=%C3%A7");
    EXPECT_EQ(first.Path, "/s/ab c/página");
    EXPECT_EQ(first.Query, "x=1&y=%C3%A7");
    // The query is decoded by TFormData, not by the server.
    EXPECT_EQ(TFormData::FromRequest(first).Value("y"), "ç");
    EXPECT_EQ(first.Header("x-telvora-test"), "one two");
    EXPECT_EQ(first.RemoteAddress, "127.0.0.1");
    EXPECT_EQ(first.Host, "127.0.0.1");
    EXPECT_EQ(first.Port, Server_->LocalPort());
    EXPECT_FALSE(first.Secure);

    const THttpRequest& second = seen[1];
    EXPECT_EQ(second.Method, "POST");
    EXPECT_EQ(second.Path, "/");
    EXPECT_EQ(second.Body, *post.Body);
    const auto form = TFormData::FromRequest(second);
    EXPECT_EQ(form.Value("name"), "João");
    // Repeated fields keep every value in their order of appearance.
    EXPECT_EQ(form.Values("choice"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(HttpServerTest, HostHeaderGivesHostAndPort) {
    std::mutex mutex;
    std::vector<std::pair<std::string, uint16_t>> hosts;
    StartServer([&](const THttpRequest& request) {
        const std::lock_guard lock(mutex);
        hosts.emplace_back(request.Host, request.Port);
        return THttpResponse::Html("");
    });
    TClient client;
    // A custom Host header replaces curl's own. Each value checks one way of splitting host and
    // port.
    for (const char* host :
         {"Host: example.org:8443", "Host: [::1]:81", "Host: intranet", "Host: bad:port"}) {
        TCall call;
        call.Headers = {host};
        client.Perform(Url("/"), call);
    }
    const uint16_t local = Server_->LocalPort();
    const std::lock_guard lock(mutex);
    EXPECT_EQ(hosts, (std::vector<std::pair<std::string, uint16_t>>{
                         {"example.org", 8443}, {"[::1]", 81}, {"intranet", local}, {"bad", local}}));
}

TEST_F(HttpServerTest, MultipartUploadArrivesByteExact) {
    // The promise is set once, so the test relies on the handler running exactly once for this one
    // upload.
    std::promise<TFormData> received;
    StartServer([&](const THttpRequest& request) {
        received.set_value(TFormData::FromRequest(request));
        return THttpResponse::Redirect("/s/x/");
    });
    // The length is given explicitly because the bytes contain zeros. The data also holds a CR LF
    // followed by "--", the start of a multipart boundary line, which a parser splitting on that
    // prefix would cut at.
    std::string binary("\x89PNG\r\n\x1a\n\0\0\r\n--", 14);
    binary += std::string(3000, '\xab');
    TClient client;
    TCall call;
    call.Method = "POST";
    call.Form = client.NewForm();
    auto addField = [&](const char* name, const char* value) {
        curl_mimepart* part = curl_mime_addpart(call.Form);
        curl_mime_name(part, name);
        curl_mime_data(part, value, CURL_ZERO_TERMINATED);
    };
    addField("__EVENT", "btnOK");
    addField("cbTypes", "3");
    addField("cbTypes", "5");
    // Non-ASCII field values and file names must come through the multipart parser intact.
    addField("edtDescription", "Ocorrência às 10h");
    curl_mimepart* file = curl_mime_addpart(call.Form);
    curl_mime_name(file, "upFile");
    curl_mime_data(file, binary.data(), binary.size());
    curl_mime_filename(file, "câmera.png");
    curl_mime_type(file, "image/png");
    const TReply reply = client.Perform(Url("/s/x/"), call);
    // The form belongs to the caller and can only be freed once the transfer has finished.
    curl_mime_free(call.Form);

    // Redirect answers with 303 and the Location it was given.
    EXPECT_EQ(reply.Status, 303);
    EXPECT_EQ(reply.Header("Location"), "/s/x/");
    auto future = received.get_future();
    // The handler may still be finishing on its worker when the reply arrives, so the test waits
    // for the value with a deadline.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const TFormData form = future.get();
    EXPECT_TRUE(form.Valid());
    EXPECT_EQ(form.Value("__EVENT"), "btnOK");
    EXPECT_EQ(form.Values("cbTypes"), (std::vector<std::string>{"3", "5"}));
    EXPECT_EQ(form.Value("edtDescription"), "Ocorrência às 10h");
    const TUploadedFile* upload = form.File("upFile");
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->FileName, "câmera.png");
    EXPECT_EQ(upload->ContentType, "image/png");
    EXPECT_EQ(upload->ReadContent(), binary);
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    // Each answer's body is the request path, so a mix-up between answers would show.
    StartServer([](const THttpRequest& request) { return THttpResponse::Html(request.Path); });
    TClient client;
    const TReply first = client.Perform(Url("/one"));
    const TReply second = client.Perform(Url("/two"));
    TCall head;
    head.Method = "HEAD";
    const TReply third = client.Perform(Url("/three"), head);
    EXPECT_EQ(first.Body, "/one");
    EXPECT_EQ(second.Body, "/two");
    // 1 then 0 and 0: only the first call opened a connection, and the next two reused it.
    EXPECT_EQ(first.NewConnections, 1);
    EXPECT_EQ(second.NewConnections, 0);
    EXPECT_EQ(third.NewConnections, 0);
    // A HEAD answer announces the length its GET would have: "/three" is 6 bytes. It sends no
    // body.
    EXPECT_EQ(third.Header("Content-Length"), "6");
    EXPECT_EQ(third.Body, "");
}

TEST_F(HttpServerTest, CompressesTextWhenTheClientAcceptsGzip) {
    // 12 + 4000 + 14 = 4026 bytes of text, so this page is compressed whenever gzip is acceptable.
    const std::string page = "<html><body>" + std::string(4000, 'a') + "</body></html>";
    StartServer([&](const THttpRequest& request) {
        THttpResponse response = THttpResponse::Html(request.Path == "/small" ? "<p>small</p>" : page);
        if (request.Path == "/png") {
            response.Headers = {{"Content-Type", "image/png"}};
        } else if (request.Path == "/json") {
            response.Headers = {{"Content-Type", "application/json"}};
        }
        return response;
    });
    struct TCase {
        const char* Path;
        std::optional<std::string> AcceptEncoding;
        bool Compressed;
    };
    // gzip is chosen when it is acceptable with a non-zero q, even behind another coding. q=0
    // refuses it, even next to "*". The short page and the PNG are sent as they are.
    const TCase cases[] = {
        {"/page", "gzip", true},      {"/json", "deflate, gzip;q=0.5", true}, {"/page", std::nullopt, false},
        {"/page", "identity", false}, {"/page", "gzip;q=0, *", false},        {"/small", "gzip", false},
        {"/png", "gzip", false},
    };
    TClient client;
    for (const auto& c : cases) {
        TCall call;
        call.AcceptEncoding = c.AcceptEncoding;
        // For the plain "gzip" case curl writes the header itself, and when AcceptEncoding is
        // absent no such header is sent at all.
        if (c.AcceptEncoding && *c.AcceptEncoding != "gzip") {
            // Sent as written; curl still decodes a gzip answer because CURLOPT_ACCEPT_ENCODING is set.
            call.Headers = {"Accept-Encoding: " + *c.AcceptEncoding};
        }
        const TReply reply = client.Perform(Url(c.Path), call);
        const std::string where = std::string(c.Path) + " " + c.AcceptEncoding.value_or("-");
        EXPECT_EQ(reply.Header("Content-Encoding"), c.Compressed ? "gzip" : "") << where;
        // Bodies are compared after curl's decoding, so a compressed answer must decode to exactly
        // the page.
        EXPECT_EQ(reply.Body, std::string(c.Path) == "/small" ? "<p>small</p>" : page) << where;
        const bool variesByEncoding = std::string(c.Path) == "/page" || std::string(c.Path) == "/json";
        // Vary goes on every answer whose compression depends on the request, even when this one
        // was sent plain. The short page and the PNG carry none.
        EXPECT_EQ(reply.Header("Vary"), variesByEncoding ? "Accept-Encoding" : "") << where;
    }
}

TEST_F(HttpServerTest, BrokenAnswersBecome500AndTheServerGoesOn) {
    // Each failing path checks a different case: a thrown std::exception, a thrown non-exception
    // value, a redirect target holding CR LF, and a status outside the valid range.
    StartServer([](const THttpRequest& request) -> THttpResponse {
        if (request.Path == "/throw") {
            throw std::runtime_error("page failed");
        }
        if (request.Path == "/throw-int") {
            throw 42;
        }
        if (request.Path == "/split") {
            // A redirect built from user input must not smuggle a header into the answer.
            return THttpResponse::Redirect("/x\r\nSet-Cookie: admin=1");
        }
        if (request.Path == "/status") {
            // 42 is not a valid HTTP status, so the server must replace the answer with a 500.
            return THttpResponse::Html("", 42);
        }
        return THttpResponse::Html("fine");
    });
    TClient client;
    for (const char* path : {"/throw", "/throw-int", "/split", "/status"}) {
        const TReply reply = client.Perform(Url(path));
        EXPECT_EQ(reply.Status, 500) << path;
        EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8") << path;
        // No header injected through the CR LF in the redirect may reach the client.
        EXPECT_EQ(reply.Count("Set-Cookie"), 0u) << path;
        // A normal request right after each failure shows the server and the reused connection
        // still work.
        EXPECT_EQ(client.Perform(Url("/")).Body, "fine") << path;
    }
}

TEST_F(HttpServerTest, SetsSeveralCookiesAndReadsThemBack) {
    std::promise<std::string> seenUser;
    StartServer([&](const THttpRequest& request) {
        THttpResponse response = THttpResponse::Html("ok");
        if (request.Path == "/login") {
            // 24 * 7 hours is 604800 seconds, the Max-Age the first Set-Cookie is checked against.
            response.SetCookie("RememberAccount", "1", std::chrono::hours(24 * 7));
            response.SetCookie("Username", "João", std::chrono::hours(24 * 7));
            response.SetCookie("Language", "2", std::chrono::hours(24 * 7));
        } else {
            seenUser.set_value(request.Cookie("Username"));
        }
        return response;
    });
    TClient client;
    const TReply login = client.Perform(Url("/login"));
    // Each cookie arrives in a Set-Cookie header of its own. Header returns the first, so the
    // order of SetCookie calls is kept.
    EXPECT_EQ(login.Count("Set-Cookie"), 3u);
    EXPECT_TRUE(login.Header("Set-Cookie").starts_with("RememberAccount=1; Max-Age=604800"));

    TCall call;
    // The cookie value is percent-encoded, and request.Cookie must decode it to the UTF-8 "João".
    call.Cookie = "Language=2; Username=Jo%C3%A3o";
    client.Perform(Url("/next"), call);
    auto future = seenUser.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), "João");
}

TEST_F(HttpServerTest, RejectsOversizeAndMalformedRequests) {
    std::atomic<int> handled{0};
    StartServer(
        [&](const THttpRequest&) {
            ++handled;
            return THttpResponse::Html("ok");
        },
        [](THttpServer::TOptions& options) {
            // Limits of 1 KiB for the body and 2 KiB for the head keep the oversize cases small.
            options.BodyLimit = 1024;
            options.HeaderLimit = 2048;
        });
    TClient client;
    TCall bigBody;
    bigBody.Method = "POST";
    bigBody.Body = std::string(64 * 1024, 'x');
    EXPECT_EQ(client.Perform(Url("/"), bigBody).Status, 413);

    // With Expect: 100-continue the server can refuse from the head alone, before the body is
    // sent.
    bigBody.Headers = {"Expect: 100-continue"};
    EXPECT_EQ(client.Perform(Url("/"), bigBody).Status, 413);

    TCall bigHeader;
    bigHeader.Headers = {"X-Filler: " + std::string(4096, 'y')};
    EXPECT_EQ(client.Perform(Url("/"), bigHeader).Status, 431);

    // A body exactly at the limit of 1024 bytes is accepted, so the limit is inclusive.
    TCall fits;
    fits.Method = "POST";
    fits.Body = std::string(1024, 'x');
    fits.Headers = {"Expect: 100-continue"};
    EXPECT_EQ(client.Perform(Url("/"), fits).Status, 200);
    // The refused requests never reached the handler. Only the body that fit did.
    EXPECT_EQ(handled, 1);

    const uint16_t port = Server_->LocalPort();
    // Raw bytes cover what curl would not send: a bad percent escape, an encoded zero byte, a
    // non-numeric Content-Length, and a target not starting with '/'.
    for (std::string_view request :
         {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n",
          "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n",
          "GET nowhere HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        const auto answer = RawExchange(port, request, 10s);
        ASSERT_TRUE(answer.has_value()) << request;
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 400 ")) << *answer;
    }
    EXPECT_EQ(handled, 1);
    // After the 400s the server still answers normal requests.
    EXPECT_EQ(client.Perform(Url("/")).Status, 200);
}

TEST_F(HttpServerTest, ClosesConnectionsOfSlowAndIdleClients) {
    StartServer([](const THttpRequest&) { return THttpResponse::Html("ok"); },
                [](THttpServer::TOptions& options) {
                    // One second for each deadline keeps the test short while leaving the receive
                    // timeout of 10 s well above them.
                    options.HeaderTimeout = 1s;
                    options.ReadTimeout = 1s;
                    options.KeepAliveTimeout = 1s;
                });
    const uint16_t port = Server_->LocalPort();
    // A request that never completes is cut off without an answer.
    const auto slow = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n", 10s);
    ASSERT_TRUE(slow.has_value());
    EXPECT_EQ(*slow, "");
    // A kept-alive connection is closed once it has been idle too long.
    const auto idle = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 10s);
    ASSERT_TRUE(idle.has_value());
    // The request is answered at once. RawExchange only returns because the server then closes the
    // idle kept-alive connection.
    EXPECT_TRUE(idle->starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(idle->ends_with("ok"));
}

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrder) {
    // Three requests sent in one write on one connection. The server must answer them in the order
    // they were sent.
    StartServer([](const THttpRequest& request) {
        // The first takes longest: order must come from the connection, not from the workers.
        std::this_thread::sleep_for(request.Path == "/1" ? 200ms : 0ms);
        return THttpResponse::Html(request.Path);
    });
    const auto answer = RawExchange(Server_->LocalPort(),
                                    "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n"
                                    "GET /3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                    10s);
    ASSERT_TRUE(answer.has_value());
    // Each body is its path and follows the blank line that ends its head, so each find locates
    // one answer. A missing answer yields npos, the largest value, which makes the comparisons
    // fail.
    const size_t one = answer->find("\r\n\r\n/1");
    const size_t two = answer->find("\r\n\r\n/2");
    const size_t three = answer->find("\r\n\r\n/3");
    // The third request asks for Connection: close, so the server closes after it. That is what
    // lets RawExchange return.
    ASSERT_NE(three, std::string::npos) << *answer;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
}

TEST_F(HttpServerTest, StreamsStaticFilesFromTheirFolderOnly) {
    // The process id keeps concurrent test runs from sharing a folder.
    const auto root = std::filesystem::temp_directory_path() / ("telvora-web-" + std::to_string(::getpid()));
    const auto folder = root / "static";
    std::filesystem::create_directories(folder);
    const std::string css = "body { color: #123; }\n" + std::string(5000, ' ');
    std::ofstream(folder / "telvora.css", std::ios::binary) << css;
    std::ofstream(folder / "logo.PNG", std::ios::binary) << std::string("\x89PNG\0\r\n", 7);
    std::ofstream(root / "secret.txt") << "secret";
    // A link inside the static folder pointing to a file outside it must not be served.
    std::filesystem::create_symlink(root / "secret.txt", folder / "link.txt");
    std::filesystem::create_directory(folder / "sub");

    StartServer(
        [&](const THttpRequest& request) {
            THttpResponse response;
            // The handler maps /static/name to a file in the folder without checking it.
            // Confinement to StaticFolder is left to the server.
            response.FilePath = (folder / request.Path.substr(std::string_view("/static/").size())).string();
            return response;
        },
        [&](THttpServer::TOptions& options) { options.StaticFolder = folder.string(); });

    TClient client;
    const TReply style = client.Perform(Url("/static/telvora.css"));
    EXPECT_EQ(style.Status, 200);
    EXPECT_EQ(style.Body, css);
    EXPECT_EQ(style.Header("Content-Type"), "text/css; charset=utf-8");
    // "body { color: #123; }\n" is 22 bytes plus 5000 spaces, so the file is 5022 bytes. It is
    // sent with a one-hour cache lifetime instead of no-store.
    EXPECT_EQ(style.Header("Cache-Control"), "max-age=3600");

    const TReply logo = client.Perform(Url("/static/logo.PNG"));
    // The upper-case extension still maps to image/png, so extensions are matched
    // case-insensitively.
    EXPECT_EQ(logo.Header("Content-Type"), "image/png");
    EXPECT_EQ(logo.Body, std::string("\x89PNG\0\r\n", 7));

    TCall head;
    head.Method = "HEAD";
    const TReply headReply = client.Perform(Url("/static/telvora.css"), head);
    EXPECT_EQ(headReply.Status, 200);
    EXPECT_EQ(headReply.Header("Content-Length"), std::to_string(css.size()));

    // Rejected in turn: a missing file, an encoded ".." climbing out of the folder, a symlink
    // leaving it, and a directory. None may leak the secret file's contents.
    for (const char* path :
         {"/static/missing.js", "/static/%2e%2e/secret.txt", "/static/link.txt", "/static/sub"}) {
        const TReply reply = client.Perform(Url(path));
        EXPECT_EQ(reply.Status, 404) << path;
        EXPECT_EQ(reply.Body.find("secret"), std::string::npos) << path;
    }
    EXPECT_EQ(client.Perform(Url("/static/telvora.css")).Status, 200);

    // The server goes first so that nothing still serves from the folder when it is deleted.
    Server_.reset();
    std::filesystem::remove_all(root);
}

TEST_F(HttpServerTest, SecondServerOnTheSamePortFails) {
    StartServer([](const THttpRequest&) { return THttpResponse::Html("ok"); });
    THttpServer::TOptions options;
    options.BindAddress = "127.0.0.1";
    options.Port = Server_->LocalPort();
    THttpServer second(options, [](const THttpRequest&) { return THttpResponse::Html("no"); });
    // A failed Start throws the specific port-in-use error and leaves the server without a port.
    EXPECT_THROW(second.Start(), THttpPortInUse);
    EXPECT_EQ(second.LocalPort(), 0);

    options.BindAddress = "not an address";
    THttpServer third(options, [](const THttpRequest&) { return THttpResponse::Html("no"); });
    // An address that cannot be parsed throws the general THttpError.
    EXPECT_THROW(third.Start(), THttpError);

    TClient client;
    // Neither failed server disturbed the one already listening.
    EXPECT_EQ(client.Perform(Url("/")).Body, "ok");
}

TEST_F(HttpServerTest, HandlesConnectionsInParallel) {
    std::promise<void> firstEntered;
    std::promise<void> release;
    auto entered = firstEntered.get_future().share();
    auto released = release.get_future().share();
    StartServer(
        [&](const THttpRequest& request) {
            if (request.Path == "/first") {
                firstEntered.set_value();
                // Only a handler running at the same time can release this one.
                const bool wasReleased = released.wait_for(10s) == std::future_status::ready;
                return THttpResponse::Html(wasReleased ? "released" : "alone");
            }
            const bool sawFirst = entered.wait_for(10s) == std::future_status::ready;
            release.set_value();
            return THttpResponse::Html(sawFirst ? "released it" : "first never came");
        },
        // One I/O thread is enough: handlers never block it.
        [](THttpServer::TOptions& options) { options.IoThreads = 1; });
    TClient firstClient;
    TClient secondClient;
    auto first = std::async(std::launch::async, [&] { return firstClient.Perform(Url("/first")); });
    // /second is sent only once /first is known to be inside its handler.
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
    const TReply second = secondClient.Perform(Url("/second"));
    EXPECT_EQ(second.Body, "released it");
    EXPECT_EQ(first.get().Body, "released");
}

TEST_F(HttpServerTest, StopClosesOpenConnectionsAndWaitsForRunningHandlers) {
    std::promise<void> slowEntered;
    std::atomic<bool> slowFinished{false};
    StartServer([&](const THttpRequest& request) {
        if (request.Path == "/slow") {
            slowEntered.set_value();
            std::this_thread::sleep_for(300ms);
            slowFinished = true;
        }
        return THttpResponse::Html("ok");
    });
    TClient idleClient;
    // Keep-alive leaves this connection open. Stop must close it, and after a restart the client
    // must still be able to connect.
    EXPECT_EQ(idleClient.Perform(Url("/")).Status, 200);  // its connection stays open, idle
    const uint16_t port = Server_->LocalPort();
    auto slow = std::async(std::launch::async, [port] {
        return RawExchange(port, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", 10s);
    });
    ASSERT_EQ(slowEntered.get_future().wait_for(10s), std::future_status::ready);

    // Stop runs on its own thread so that a Stop that never returns fails the wait instead of
    // hanging the test.
    auto stopping = std::async(std::launch::async, [&] { Server_->Stop(); });
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    // Stop returned only after the running handler, which sleeps 300 ms, had finished.
    EXPECT_TRUE(slowFinished);
    EXPECT_TRUE(slow.get().has_value());  // its connection ended with the server
    EXPECT_EQ(Server_->LocalPort(), 0);

    // Start after Stop reopens the server, possibly on a new port, which Url picks up.
    Server_->Start();
    EXPECT_EQ(idleClient.Perform(Url("/")).Body, "ok");
}

// The router's key serialises requests: a key never holds more than one worker, so a busy session
// leaves the others theirs, and its own requests run one at a time, in order of arrival.
TEST_F(HttpServerTest, ABusyKeyHoldsOneWorkerAndRunsInOrder) {
    // running and mostRunning track how many /busy/ handlers run at the same moment.
    std::mutex mutex;
    std::vector<std::string> order;
    int running = 0;
    int mostRunning = 0;
    std::promise<void> release;
    auto released = release.get_future().share();
    StartServer(
        [&](const THttpRequest& request) {
            if (request.Path.starts_with("/busy/")) {
                {
                    const std::lock_guard lock(mutex);
                    order.push_back(request.Path);
                    mostRunning = std::max(mostRunning, ++running);
                }
                released.wait_for(20s);
                const std::lock_guard lock(mutex);
                --running;
            }
            return THttpResponse::Html(request.Path);
        },
        [](THttpServer::TOptions& options) {
            // Two workers: if a waiting busy request could hold a worker, /other would have none
            // left.
            options.WorkerThreads = 2;
            options.Router = [](const THttpRequest& head) {
                // Every /busy/ request shares the key "busy". Other paths get an empty key. Each
                // route allows a 1024-byte body.
                return TRequestRoute{head.Path.starts_with("/busy/") ? "busy" : "", 1024};
            };
        });
    std::vector<std::future<TReply>> busy;
    // Six requests, each sent about 50 ms after the previous one, so their arrival order is 0 to
    // 5.
    for (int i = 0; i < 6; ++i) {
        busy.push_back(std::async(std::launch::async, [&, i] {
            TClient client;
            return client.Perform(Url("/busy/" + std::to_string(i)));
        }));
        // One after the other, so that the order of arrival is known.
        for (int wait = 0; wait < 200; ++wait) {
            {
                const std::lock_guard lock(mutex);
                if (!order.empty()) {
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(50ms);
    }
    // With every busy request on a worker of its own, this one would wait for the release.
    TClient other;
    const TReply reply = other.Perform(Url("/other"));
    EXPECT_EQ(reply.Body, "/other");
    {
        const std::lock_guard lock(mutex);
        // Only /busy/0 has run. The other five wait on their key, yet /other was still served.
        EXPECT_EQ(order.size(), 1u);
    }
    release.set_value();
    // Every busy request finishes once the first is released, so no request is lost from the key's
    // queue.
    for (auto& request : busy) {
        EXPECT_EQ(request.get().Status, 200);
    }
    const std::lock_guard lock(mutex);
    EXPECT_EQ(mostRunning, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"/busy/0", "/busy/1", "/busy/2", "/busy/3", "/busy/4", "/busy/5"}));
}

// Each route has its own body limit; a large body goes to an owner-only file of the server's upload
// folder, the form's files are read from it to files of their own, and all of it is gone once answered.
TEST_F(HttpServerTest, LargeBodiesGoToDiskWithinTheLimitOfTheirRoute) {
    // 96 MiB is 100663296 bytes, far more than the 48 MiB growth allowed below.
    constexpr uint64_t kUpload = 96ull * 1024 * 1024;
    std::mutex mutex;
    std::vector<std::string> paths;
    THttpRequest seen;
    std::optional<TFormData> form;
    mode_t bodyMode = 0;
    StartServer(
        [&](const THttpRequest& request) {
            const std::lock_guard lock(mutex);
            // The request and the form are copied out under the lock. The form keeps its uploaded
            // file alive after the handler returns.
            seen = request;
            struct stat status {};
            if (!request.BodyFile.empty() && ::stat(request.BodyFile.c_str(), &status) == 0) {
                bodyMode = status.st_mode & 0777;
            }
            form = TFormData::FromRequest(request);
            paths.push_back(request.BodyFile);
            return THttpResponse::Html("stored");
        },
        [](THttpServer::TOptions& options) {
            options.Router = [](const THttpRequest& head) {
                // /upload takes up to 256 MiB. Every other path is limited to 64 KiB, which is
                // 65536 bytes.
                return TRequestRoute{"", head.Path == "/upload" ? 256ull * 1024 * 1024 : 64 * 1024};
            };
        });
    const std::string folder = Server_->UploadFolder();
    struct stat folderStatus {};
    ASSERT_EQ(::stat(folder.c_str(), &folderStatus), 0);
    // The upload folder exists while the server runs and is accessible only to its owner.
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);

    TClient client;
    TCall tooLarge;
    // 66560 bytes is one KiB over the 65536-byte limit of "/". The generated body makes this call
    // a POST.
    tooLarge.GeneratedBody = 65 * 1024;
    EXPECT_EQ(client.Perform(Url("/"), tooLarge).Status, 413);
    TCall small;
    small.Method = "POST";
    small.Body = "a=1";
    small.Headers = {"Content-Type: application/x-www-form-urlencoded"};
    EXPECT_EQ(client.Perform(Url("/upload"), small).Status, 200);
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(seen.Body, "a=1");
        // A body this small stays in memory, with no body file.
        EXPECT_EQ(seen.BodyFile, "");
        EXPECT_EQ(form->Value("a"), "1");
    }

    // The client makes its bytes as it sends them, so the peak memory of this process shows the server's.
    const long peakBefore = PeakResidentKib();
    TCall upload;
    upload.Method = "POST";
    upload.Form = client.NewForm();
    curl_mimepart* field = curl_mime_addpart(upload.Form);
    curl_mime_name(field, "__EVENT");
    curl_mime_data(field, "btnSend", CURL_ZERO_TERMINATED);
    curl_mimepart* file = curl_mime_addpart(upload.Form);
    curl_mime_name(file, "upFile");
    curl_mime_filename(file, "clip.mp4");
    uint64_t generated = 0;
    // The file part is produced by a callback as curl sends it. The size is known up front, so
    // curl can announce it. The lambda captures nothing, so it converts to a plain function
    // pointer, and kUpload is usable in it because it is constexpr.
    curl_mime_data_cb(
        file, static_cast<curl_off_t>(kUpload),
        [](char* buffer, size_t size, size_t count, void* user) -> size_t {
            auto& offset = *static_cast<uint64_t*>(user);
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(size * count, kUpload - offset));
            for (size_t i = 0; i < piece; ++i) {
                buffer[i] = Pattern(offset + i);
            }
            offset += piece;
            return piece;
        },
        nullptr, nullptr, &generated);
    EXPECT_EQ(client.Perform(Url("/upload"), upload).Body, "stored");
    curl_mime_free(upload.Form);
    // A peak growth of less than 48 MiB, 48 * 1024 KiB, shows that neither side held the 96 MiB
    // body in memory.
    EXPECT_LT(PeakResidentKib() - peakBefore, 48 * 1024) << "the upload went through memory";

    std::string storedPath;
    {
        const std::lock_guard lock(mutex);
        // The large body reached the handler as a file in the upload folder, with owner-only
        // permissions, and not in Body.
        EXPECT_EQ(seen.Body, "");
        EXPECT_TRUE(seen.BodyFile.starts_with(folder + "/")) << seen.BodyFile;
        EXPECT_EQ(bodyMode, 0600u);
        ASSERT_TRUE(form.has_value());
        EXPECT_TRUE(form->Valid());
        EXPECT_EQ(form->Value("__EVENT"), "btnSend");
        const TUploadedFile* stored = form->File("upFile");
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->FileName, "clip.mp4");
        EXPECT_EQ(stored->Size, kUpload);
        storedPath = stored->Path();
        std::ifstream in(storedPath, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        uint64_t offset = 0;
        uint64_t mismatches = 0;
        // Reads in 1 MiB pieces. The gcount check lets the final short read, which fails the
        // stream, still be compared.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            for (std::streamsize i = 0; i < in.gcount(); ++i) {
                mismatches += buffer[static_cast<size_t>(i)] != Pattern(offset + static_cast<uint64_t>(i));
            }
            offset += static_cast<uint64_t>(in.gcount());
        }
        EXPECT_EQ(offset, kUpload);
        EXPECT_EQ(mismatches, 0u);
        // The body went when the request was answered; the uploaded file stays while the form holds it.
        EXPECT_FALSE(std::filesystem::exists(seen.BodyFile));
        EXPECT_TRUE(std::filesystem::exists(storedPath));
        form.reset();
        // Dropping the last form that holds the uploaded file deletes it.
        EXPECT_FALSE(std::filesystem::exists(storedPath));
    }
    Server_->Stop();
    // Stop removes the whole upload folder.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Connections are capped per client address: one address holding its share cannot keep another out,
// and a connection that never completes its head is dropped after the head's own deadline.
TEST_F(HttpServerTest, OneAddressCannotTakeEveryConnection) {
    StartServer([](const THttpRequest&) { return THttpResponse::Html("ok"); },
                [](THttpServer::TOptions& options) {
                    // Eight connections per address, and a two-second deadline for a head to
                    // arrive.
                    options.MaxConnectionsPerAddress = 8;
                    options.HeaderTimeout = 2s;
                });
    const uint16_t port = Server_->LocalPort();
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(ConnectFrom("127.0.0.1", port));
        ASSERT_GE(idle.back(), 0);
    }
    // Accepted and refused at once: the ninth from the same address is told and closed.
    const auto refused = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 10s, "127.0.0.1");
    // A ninth connection from the same address may be refused in any of three ways: closed without
    // an answer, failed, or told 503.
    EXPECT_TRUE(!refused.has_value() || refused->empty() || refused->starts_with("HTTP/1.1 503 ")) << *refused;
    // A second loopback address has its own share, so it is still served.
    const auto other = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10s, "127.0.0.2");
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->starts_with("HTTP/1.1 200 ")) << *other;

    // The idle ones never sent a head: the server closes them after the head deadline.
    for (const int socketHandle : idle) {
        timeval limit{10, 0};
        ::setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 0;
        // Zero from recv means the server closed the idle connection within the 10-second receive
        // limit.
        EXPECT_EQ(::recv(socketHandle, &byte, 1, 0), 0);
        ::close(socketHandle);
    }
    const auto again = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10s, "127.0.0.1");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->starts_with("HTTP/1.1 200 ")) << *again;
}

// A body framed by a coding the server does not read would be taken as empty and the rest of it as the
// next request: such requests get 400 and the connection ends.
TEST_F(HttpServerTest, RefusesTransferCodingsOtherThanChunked) {
    std::mutex mutex;
    std::vector<std::string> bodies;
    StartServer([&](const THttpRequest& request) {
        const std::lock_guard lock(mutex);
        bodies.push_back(request.Body);
        return THttpResponse::Html("ok");
    },
    // Small enough to keep a chunked body in memory.
    [](THttpServer::TOptions& options) { options.BodyLimit = 1024; });
    const uint16_t port = Server_->LocalPort();
    // Each head names a coding other than a single chunked, or repeats chunked. The bytes after
    // the body form a second request, which must never be answered.
    for (std::string_view coding : {"Transfer-Encoding: gzip\r\n", "Transfer-Encoding: gzip, chunked\r\n",
                                    "Transfer-Encoding: chunked, gzip\r\n", "Transfer-Encoding: identity\r\n",
                                    "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"}) {
        const std::string request = "POST / HTTP/1.1\r\nHost: x\r\n" + std::string(coding) +
                                    "\r\n5\r\nhello\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
        const auto answer = RawExchange(port, request, 10s);
        ASSERT_TRUE(answer.has_value()) << coding;
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 400 ")) << coding << *answer;
        // No 200 anywhere in the reply means the trailing GET was not served either.
        EXPECT_EQ(answer->find("HTTP/1.1 200"), std::string::npos) << coding;
    }
    const auto chunked = RawExchange(
        port, "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        10s);
    ASSERT_TRUE(chunked.has_value());
    EXPECT_TRUE(chunked->starts_with("HTTP/1.1 200 ")) << *chunked;
    const std::lock_guard lock(mutex);
    // Only the last request reached the handler, with its decoded body.
    EXPECT_EQ(bodies, (std::vector<std::string>{"hello"}));
}

// A download the handler chose streams from disk with its size as Content-Length and never goes whole
// through memory; the same path named as a static file stays confined to the static folder.
TEST_F(HttpServerTest, StreamsLargeDownloadsFromDisk) {
    // 200 MiB is 209715200 bytes.
    constexpr uint64_t kSize = 200ull * 1024 * 1024;
    const auto root = std::filesystem::temp_directory_path() / ("telvora-download-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "static");
    const auto video = root / "video.mp4";
    {
        std::ofstream(video, std::ios::binary).put('v');
        // Growing the file after one byte leaves the rest as a hole. It reads as zeros without
        // being written.
        std::filesystem::resize_file(video, kSize);  // sparse: nothing to write, all to read
    }
    StartServer(
        [&](const THttpRequest& request) {
            THttpResponse response;
            response.FilePath = video.string();
            response.Headers = {{"Content-Type", "video/mp4"},
                                {"Content-Disposition", "attachment; filename=\"video.mp4\""}};
            if (request.Path == "/download") {
                // Only /download opts into the download folders. Any other path keeps the default
                // scope, confined to the static folder.
                response.FileScope = THttpResponse::TFileScope::Download;
            }
            return response;
        },
        [&](THttpServer::TOptions& options) {
            options.StaticFolder = (root / "static").string();
            // The root holding the video is listed as a download folder. The static folder is a
            // subfolder of it.
            options.DownloadFolders = {root.string()};
        });
    TClient client;
    // The same file asked for without the download scope lies outside the static folder, so it is
    // refused.
    EXPECT_EQ(client.Perform(Url("/static/video.mp4")).Status, 404);

    const long peakBefore = PeakResidentKib();
    TCall call;
    call.DiscardBody = true;
    // gzip is offered but not used for the file, as the empty Content-Encoding below checks, so
    // Content-Length stays the file size.
    call.AcceptEncoding = "gzip";
    const TReply reply = client.Perform(Url("/download"), call);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(kSize));
    EXPECT_EQ(reply.Header("Content-Encoding"), "");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"video.mp4\"");
    // DiscardBody keeps the 200 MiB out of this process, while BodySize confirms every byte
    // arrived.
    EXPECT_EQ(reply.BodySize, kSize);
    EXPECT_LT(PeakResidentKib() - peakBefore, 48 * 1024) << "the download went through memory";
    Server_.reset();
    std::filesystem::remove_all(root);
}

TEST_F(HttpServerTest, EveryAnswerCarriesTheSecurityHeaders) {
    StartServer([](const THttpRequest& request) {
        if (request.Path == "/throw") {
            throw std::runtime_error("page failed");
        }
        THttpResponse response = THttpResponse::Html("ok");
        if (request.Path == "/own") {
            response.Headers.emplace_back("Referrer-Policy", "same-origin");
        }
        return response;
    });
    TClient client;
    // The same headers go on a normal page, on the 500 that replaces a thrown error, and on a page
    // setting its own Referrer-Policy.
    for (const char* path : {"/", "/throw", "/own"}) {
        const TReply reply = client.Perform(Url(path));
        EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY") << path;
        EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff") << path;
        // Exactly one Referrer-Policy: a handler's own replaces the default instead of being added
        // to it.
        EXPECT_EQ(reply.Count("Referrer-Policy"), 1u) << path;
        const std::string policy = reply.Header("Content-Security-Policy");
        EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << path;
        EXPECT_NE(policy.find("img-src 'self' data:;"), std::string::npos) << path;
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path;
    }
    EXPECT_EQ(client.Perform(Url("/")).Header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(client.Perform(Url("/own")).Header("Referrer-Policy"), "same-origin");
}

}  // namespace

namespace {

// A page holding one file upload, hidden at first, so the test can switch whether the page shows
// it.
class TUploadPage : public TPage {
public:
    explicit TUploadPage(TWebSession& session) : TPage(session) {
        Body.push_back(&upFile);
        upFile.Visible = false;
    }
    // Member initialisers run before the constructor body, so upFile already exists when it is
    // added to Body and hidden.
    TFileUpload& upFile = Add<TFileUpload>("upFile");
};

// The application's routes as the server enforces them: a start request keeps at most a small body, a
// page takes files only while it shows a file upload.
TEST_F(HttpServerTest, TheApplicationLimitsBodiesByRoute) {
    TWebApplication application(
        TWebHooks{[](const std::string& id, const THttpRequest&) {
                      auto session = std::make_unique<TWebSession>(id);
                      session->SetActivePage(std::make_unique<TUploadPage>(*session));
                      return session;
                  },
                  [](TWebSession&) {}},
        "");
    StartServer([&](const THttpRequest& request) { return application.Handle(request); },
                [&](THttpServer::TOptions& options) {
                    // The router lets the application choose each request's body limit from its
                    // head, before the body is read.
                    options.Router = [&](const THttpRequest& head) { return application.Route(head); };
                });
    TClient client;
    TCall start;
    // One byte over the start limit is refused with 413 before any session is created.
    start.GeneratedBody = TWebApplication::kStartBodyLimit + 1;
    EXPECT_EQ(client.Perform(Url("/"), start).Status, 413);
    EXPECT_EQ(application.SessionCount(), 0u);
    start.GeneratedBody = 100;
    const TReply started = client.Perform(Url("/"), start);
    // A start within the limit creates the session and redirects to its page.
    EXPECT_EQ(started.Status, 303);
    const std::string page = started.Header("Location");
    ASSERT_EQ(application.SessionCount(), 1u);

    // The session's key cookie goes with every request to its address.
    const std::string setCookie = started.Header("Set-Cookie");
    TCall post;
    // Keeps only name=value from Set-Cookie, dropping the attributes after the first ';'.
    post.Cookie = setCookie.substr(0, setCookie.find(';'));
    post.GeneratedBody = TWebApplication::kPageBodyLimit + 1;
    // While the upload is hidden, a body one byte over the page limit is refused.
    EXPECT_EQ(client.Perform(Url(page), post).Status, 413);
    // The session key is the 32 characters that follow the first three of the Location.
    auto session = application.FindSession(page.substr(3, 32));
    ASSERT_NE(session, nullptr);
    session->Active<TUploadPage>()->upFile.Visible = true;
    TCall render;
    render.Cookie = post.Cookie;
    // The render comes between showing the upload and posting, so the page is shown with its
    // upload before the oversized post arrives.
    EXPECT_EQ(client.Perform(Url(page), render).Status, 200);  // renders the upload
    // The same oversized post is now accepted and answered with a redirect.
    EXPECT_EQ(client.Perform(Url(page), post).Status, 303);
}

}  // namespace
