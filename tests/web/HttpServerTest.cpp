#include "web/HttpServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

struct TReply {
    long Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    long NewConnections = 0;

    std::string Header(std::string_view name) const {
        for (const auto& [headerName, value] : Headers) {
            if (EqualsIgnoringCase(headerName, name)) {
                return value;
            }
        }
        return {};
    }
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
};

// One libcurl handle: calls made through the same client may reuse its connection.
class TClient {
public:
    TClient() : Handle_(curl_easy_init()) {}
    ~TClient() { curl_easy_cleanup(Handle_); }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    curl_mime* NewForm() { return curl_mime_init(Handle_); }

    TReply Perform(const std::string& url, const TCall& call = {}) {
        curl_easy_reset(Handle_);
        TReply reply;
        curl_slist* headers = nullptr;
        for (const auto& header : call.Headers) {
            headers = curl_slist_append(headers, header.c_str());
        }
        curl_easy_setopt(Handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(Handle_, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(Handle_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(Handle_, CURLOPT_WRITEFUNCTION, &TClient::OnBody);
        curl_easy_setopt(Handle_, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(Handle_, CURLOPT_HEADERFUNCTION, &TClient::OnHeader);
        curl_easy_setopt(Handle_, CURLOPT_HEADERDATA, &reply);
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
        curl_slist_free_all(headers);
        EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result) << " for " << url;
        curl_easy_getinfo(Handle_, CURLINFO_RESPONSE_CODE, &reply.Status);
        curl_easy_getinfo(Handle_, CURLINFO_NUM_CONNECTS, &reply.NewConnections);
        return reply;
    }

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        static_cast<TReply*>(user)->Body.append(data, size * count);
        return size * count;
    }
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto& reply = *static_cast<TReply*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            reply.Headers.clear();  // a 100 Continue came first
        } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.back() == '\n' || value.back() == '\r')) {
                value = value.front() == ' ' ? value.substr(1) : value.substr(0, value.size() - 1);
            }
            reply.Headers.emplace_back(line.substr(0, colon), value);
        }
        return size * count;
    }

    CURL* Handle_;
};

// Sends raw bytes and returns all that comes back until the server closes; nothing when the server keeps
// the connection open past the timeout.
std::optional<std::string> RawExchange(uint16_t port, std::string_view request,
                                       std::chrono::seconds timeout) {
    const int socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::optional<std::string> received;
    if (::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(socketHandle, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(socketHandle, buffer, sizeof buffer, 0);
            if (count == 0) {
                received = std::move(text);
                break;
            }
            if (count < 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(count));
        }
    }
    ::close(socketHandle);
    return received;
}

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
        ASSERT_NE(Server_->LocalPort(), 0);
    }

    std::string Url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(Server_->LocalPort()) + std::string(path);
    }

    std::unique_ptr<THttpServer> Server_;
};

TEST_F(HttpServerTest, GetAndPostReachTheHandler) {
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
    std::promise<TFormData> received;
    StartServer([&](const THttpRequest& request) {
        received.set_value(TFormData::FromRequest(request));
        return THttpResponse::Redirect("/s/x/");
    });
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
    addField("edtDescription", "Ocorrência às 10h");
    curl_mimepart* file = curl_mime_addpart(call.Form);
    curl_mime_name(file, "upFile");
    curl_mime_data(file, binary.data(), binary.size());
    curl_mime_filename(file, "câmera.png");
    curl_mime_type(file, "image/png");
    const TReply reply = client.Perform(Url("/s/x/"), call);
    curl_mime_free(call.Form);

    EXPECT_EQ(reply.Status, 303);
    EXPECT_EQ(reply.Header("Location"), "/s/x/");
    auto future = received.get_future();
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
    StartServer([](const THttpRequest& request) { return THttpResponse::Html(request.Path); });
    TClient client;
    const TReply first = client.Perform(Url("/one"));
    const TReply second = client.Perform(Url("/two"));
    TCall head;
    head.Method = "HEAD";
    const TReply third = client.Perform(Url("/three"), head);
    EXPECT_EQ(first.Body, "/one");
    EXPECT_EQ(second.Body, "/two");
    EXPECT_EQ(first.NewConnections, 1);
    EXPECT_EQ(second.NewConnections, 0);
    EXPECT_EQ(third.NewConnections, 0);
    EXPECT_EQ(third.Header("Content-Length"), "6");
    EXPECT_EQ(third.Body, "");
}

TEST_F(HttpServerTest, CompressesTextWhenTheClientAcceptsGzip) {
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
    const TCase cases[] = {
        {"/page", "gzip", true},      {"/json", "deflate, gzip;q=0.5", true}, {"/page", std::nullopt, false},
        {"/page", "identity", false}, {"/page", "gzip;q=0, *", false},        {"/small", "gzip", false},
        {"/png", "gzip", false},
    };
    TClient client;
    for (const auto& c : cases) {
        TCall call;
        call.AcceptEncoding = c.AcceptEncoding;
        if (c.AcceptEncoding && *c.AcceptEncoding != "gzip") {
            // Sent as written; curl still decodes a gzip answer because CURLOPT_ACCEPT_ENCODING is set.
            call.Headers = {"Accept-Encoding: " + *c.AcceptEncoding};
        }
        const TReply reply = client.Perform(Url(c.Path), call);
        const std::string where = std::string(c.Path) + " " + c.AcceptEncoding.value_or("-");
        EXPECT_EQ(reply.Header("Content-Encoding"), c.Compressed ? "gzip" : "") << where;
        EXPECT_EQ(reply.Body, std::string(c.Path) == "/small" ? "<p>small</p>" : page) << where;
        const bool variesByEncoding = std::string(c.Path) == "/page" || std::string(c.Path) == "/json";
        EXPECT_EQ(reply.Header("Vary"), variesByEncoding ? "Accept-Encoding" : "") << where;
    }
}

TEST_F(HttpServerTest, BrokenAnswersBecome500AndTheServerGoesOn) {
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
            return THttpResponse::Html("", 42);
        }
        return THttpResponse::Html("fine");
    });
    TClient client;
    for (const char* path : {"/throw", "/throw-int", "/split", "/status"}) {
        const TReply reply = client.Perform(Url(path));
        EXPECT_EQ(reply.Status, 500) << path;
        EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8") << path;
        EXPECT_EQ(reply.Count("Set-Cookie"), 0u) << path;
        EXPECT_EQ(client.Perform(Url("/")).Body, "fine") << path;
    }
}

TEST_F(HttpServerTest, SetsSeveralCookiesAndReadsThemBack) {
    std::promise<std::string> seenUser;
    StartServer([&](const THttpRequest& request) {
        THttpResponse response = THttpResponse::Html("ok");
        if (request.Path == "/login") {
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
    EXPECT_EQ(login.Count("Set-Cookie"), 3u);
    EXPECT_TRUE(login.Header("Set-Cookie").starts_with("RememberAccount=1; Max-Age=604800"));

    TCall call;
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
            options.BodyLimit = 1024;
            options.HeaderLimit = 2048;
        });
    TClient client;
    TCall bigBody;
    bigBody.Method = "POST";
    bigBody.Body = std::string(64 * 1024, 'x');
    EXPECT_EQ(client.Perform(Url("/"), bigBody).Status, 413);

    bigBody.Headers = {"Expect: 100-continue"};
    EXPECT_EQ(client.Perform(Url("/"), bigBody).Status, 413);

    TCall bigHeader;
    bigHeader.Headers = {"X-Filler: " + std::string(4096, 'y')};
    EXPECT_EQ(client.Perform(Url("/"), bigHeader).Status, 431);

    TCall fits;
    fits.Method = "POST";
    fits.Body = std::string(1024, 'x');
    fits.Headers = {"Expect: 100-continue"};
    EXPECT_EQ(client.Perform(Url("/"), fits).Status, 200);
    EXPECT_EQ(handled, 1);

    const uint16_t port = Server_->LocalPort();
    for (std::string_view request :
         {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n",
          "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n",
          "GET nowhere HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        const auto answer = RawExchange(port, request, 10s);
        ASSERT_TRUE(answer.has_value()) << request;
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 400 ")) << *answer;
    }
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(client.Perform(Url("/")).Status, 200);
}

TEST_F(HttpServerTest, ClosesConnectionsOfSlowAndIdleClients) {
    StartServer([](const THttpRequest&) { return THttpResponse::Html("ok"); },
                [](THttpServer::TOptions& options) {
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
    EXPECT_TRUE(idle->starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(idle->ends_with("ok"));
}

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrder) {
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
    const size_t one = answer->find("\r\n\r\n/1");
    const size_t two = answer->find("\r\n\r\n/2");
    const size_t three = answer->find("\r\n\r\n/3");
    ASSERT_NE(three, std::string::npos) << *answer;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
}

TEST_F(HttpServerTest, StreamsStaticFilesFromTheirFolderOnly) {
    const auto root = std::filesystem::temp_directory_path() / ("telvora-web-" + std::to_string(::getpid()));
    const auto folder = root / "static";
    std::filesystem::create_directories(folder);
    const std::string css = "body { color: #123; }\n" + std::string(5000, ' ');
    std::ofstream(folder / "telvora.css", std::ios::binary) << css;
    std::ofstream(folder / "logo.PNG", std::ios::binary) << std::string("\x89PNG\0\r\n", 7);
    std::ofstream(root / "secret.txt") << "secret";
    std::filesystem::create_symlink(root / "secret.txt", folder / "link.txt");
    std::filesystem::create_directory(folder / "sub");

    StartServer(
        [&](const THttpRequest& request) {
            THttpResponse response;
            response.FilePath = (folder / request.Path.substr(std::string_view("/static/").size())).string();
            return response;
        },
        [&](THttpServer::TOptions& options) { options.StaticFolder = folder.string(); });

    TClient client;
    const TReply style = client.Perform(Url("/static/telvora.css"));
    EXPECT_EQ(style.Status, 200);
    EXPECT_EQ(style.Body, css);
    EXPECT_EQ(style.Header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(style.Header("Cache-Control"), "max-age=3600");

    const TReply logo = client.Perform(Url("/static/logo.PNG"));
    EXPECT_EQ(logo.Header("Content-Type"), "image/png");
    EXPECT_EQ(logo.Body, std::string("\x89PNG\0\r\n", 7));

    TCall head;
    head.Method = "HEAD";
    const TReply headReply = client.Perform(Url("/static/telvora.css"), head);
    EXPECT_EQ(headReply.Status, 200);
    EXPECT_EQ(headReply.Header("Content-Length"), std::to_string(css.size()));

    for (const char* path :
         {"/static/missing.js", "/static/%2e%2e/secret.txt", "/static/link.txt", "/static/sub"}) {
        const TReply reply = client.Perform(Url(path));
        EXPECT_EQ(reply.Status, 404) << path;
        EXPECT_EQ(reply.Body.find("secret"), std::string::npos) << path;
    }
    EXPECT_EQ(client.Perform(Url("/static/telvora.css")).Status, 200);

    Server_.reset();
    std::filesystem::remove_all(root);
}

TEST_F(HttpServerTest, SecondServerOnTheSamePortFails) {
    StartServer([](const THttpRequest&) { return THttpResponse::Html("ok"); });
    THttpServer::TOptions options;
    options.BindAddress = "127.0.0.1";
    options.Port = Server_->LocalPort();
    THttpServer second(options, [](const THttpRequest&) { return THttpResponse::Html("no"); });
    EXPECT_THROW(second.Start(), THttpPortInUse);
    EXPECT_EQ(second.LocalPort(), 0);

    options.BindAddress = "not an address";
    THttpServer third(options, [](const THttpRequest&) { return THttpResponse::Html("no"); });
    EXPECT_THROW(third.Start(), THttpError);

    TClient client;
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
    EXPECT_EQ(idleClient.Perform(Url("/")).Status, 200);  // its connection stays open, idle
    const uint16_t port = Server_->LocalPort();
    auto slow = std::async(std::launch::async, [port] {
        return RawExchange(port, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", 10s);
    });
    ASSERT_EQ(slowEntered.get_future().wait_for(10s), std::future_status::ready);

    auto stopping = std::async(std::launch::async, [&] { Server_->Stop(); });
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(slowFinished);
    EXPECT_TRUE(slow.get().has_value());  // its connection ended with the server
    EXPECT_EQ(Server_->LocalPort(), 0);

    Server_->Start();
    EXPECT_EQ(idleClient.Perform(Url("/")).Body, "ok");
}

}  // namespace
