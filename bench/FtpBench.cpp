// Uploads of small files over FTP to the server's own FTP server with libcurl: one control connection for
// all the files of an occurrence, a data connection per file. Passive data connections are measured too:
// libcurl resolves the host again for each one (the data port is new each time, so its cache misses), and
// on a busy machine its asynchronous resolver then stalls some uploads by a whole second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <curl/curl.h>

#include "ftp/FtpServer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "operator";
constexpr const char* kDigest = "5F4DCC3B5AA765D61D8327DEB882CF99";

struct TSource {
    const std::string* Content;
    std::size_t Offset;
};

std::size_t ReadSource(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& source = *static_cast<TSource*>(data);
    const std::size_t length = std::min(size * count, source.Content->size() - source.Offset);
    std::copy_n(source.Content->data() + source.Offset, length, buffer);
    source.Offset += length;
    return length;
}

// A server on a loopback port with a fresh root folder, for as long as one benchmark runs.
class TBenchServer {
public:
    TBenchServer() {
        std::string pattern = (fs::temp_directory_path() / "telvora-ftp-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        Root_ = pattern;
        Server_.SetBindAddress("127.0.0.1");
        Server_.SetPort(0);
        Server_.SetRootFolder(Root_);
        Server_.SetOnAuthenticate([](const std::string& user, const std::string& password) {
            return user == kUser && password == kDigest;
        });
        Server_.Start();
    }
    ~TBenchServer() {
        Server_.Stop();
        fs::remove_all(Root_);
    }
    uint16_t Port() const { return Server_.LocalPort(); }
    const fs::path& Root() const { return Root_; }

private:
    fs::path Root_;
    TFtpServer Server_;
};

enum class TDataConnection { Active, Passive };

bool Upload(CURL* curl, uint16_t port, const std::string& name, const std::string& content,
            TDataConnection mode) {
    TSource source{&content, 0};
    const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/" + name;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, kUser);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, kDigest);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadSource);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(curl, CURLOPT_FTPPORT, mode == TDataConnection::Active ? "-" : nullptr);
    return curl_easy_perform(curl) == CURLE_OK;
}

// The plug-in's road: one log-in, then the files one after another.
void BM_UploadsOfOneKibOnOneConnection(benchmark::State& state) {
    const auto mode = static_cast<TDataConnection>(state.range(0));
    state.SetLabel(mode == TDataConnection::Active ? "active" : "passive");
    TBenchServer server;
    const std::string content(1024, 'x');
    CURL* curl = curl_easy_init();
    if (!Upload(curl, server.Port(), "warm-up.bin", content, mode))
        state.SkipWithError("the warm-up upload failed");
    int index = 0;
    for (auto _ : state) {
        if (!Upload(curl, server.Port(), "file-" + std::to_string(index++) + ".bin", content, mode)) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UploadsOfOneKibOnOneConnection)
    ->Arg(static_cast<int>(TDataConnection::Active))
    ->Arg(static_cast<int>(TDataConnection::Passive))
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each upload with a connection and a log-in of its own, active data connections.
void BM_UploadsOfOneKibEachOnANewConnection(benchmark::State& state) {
    TBenchServer server;
    const std::string content(1024, 'x');
    int index = 0;
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        const bool stored = Upload(curl, server.Port(), "file-" + std::to_string(index++) + ".bin", content,
                                   TDataConnection::Active);
        curl_easy_cleanup(curl);
        if (!stored) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UploadsOfOneKibEachOnANewConnection)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
