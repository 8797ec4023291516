// The plug-in's FTP worker uploading an occurrence's files to the server's own FTP server: one log-in, then
// one store per file on the kept connection. The server is named "localhost", as a client names it; the
// worker looks the name up once per connection, not once per data connection.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/FtpServer.h"
#include "plugin/FtpUploader.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "operator";
constexpr const char* kDigest = "5F4DCC3B5AA765D61D8327DEB882CF99";

// Counts the ends of requests and lets the benchmark wait for them.
class TDoneCounter {
public:
    void Add(bool ok) {
        std::lock_guard lock(Mutex_);
        ++Count_;
        Failed_ = Failed_ || !ok;
        Changed_.notify_all();
    }
    // False when a request failed.
    bool WaitFor(int count) {
        std::unique_lock lock(Mutex_);
        Changed_.wait(lock, [&] { return Count_ >= count; });
        Count_ -= count;
        return !Failed_;
    }

private:
    std::mutex Mutex_;
    std::condition_variable Changed_;
    int Count_ = 0;
    bool Failed_ = false;
};

void UploadFiles(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    std::string pattern = (fs::temp_directory_path() / "quotelv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    const fs::path folder = pattern;
    const fs::path root = folder / "FTPRoot";
    fs::create_directories(root);
    std::vector<std::string> paths;
    const std::string content(size, 'v');
    for (int i = 0; i < files; ++i) {
        paths.push_back((folder / ("clip" + std::to_string(i) + ".avi")).string());
        std::ofstream(paths.back(), std::ios::binary) << content;
    }
    TFtpServer server;
    server.SetBindAddress("127.0.0.1");
    server.SetPort(0);
    server.SetRootFolder(root);
    server.SetOnAuthenticate([](const std::string& user, const std::string& password) {
        return user == kUser && password == kDigest;
    });
    server.Start();
    TDoneCounter done;
    TFtpUploader uploader("localhost", server.LocalPort(), [&done](TFtpUploader::TReport report) {
        if (!report.Progress)
            done.Add(report.Ok);
    });
    for (auto _ : state) {
        uploader.Connect(kUser, kDigest);
        for (int i = 0; i < files; ++i)
            uploader.Store(paths[i], root.string() + "/0123456789ABCDEF0123456789ABCDEF-clip" +
                                         std::to_string(i) + ".avi");
        if (!done.WaitFor(files + 1)) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * files * static_cast<int64_t>(size));
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * files), benchmark::Counter::kIsRate);
    server.Stop();
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(UploadFiles)
    ->Args({20, 64 * 1024})
    ->Args({2, 32 * 1024 * 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
