// The plug-in's FTP worker against the server's own FTP server: log-in, sizes, stores under the full path
// of the server's folder, and an abort that leaves nothing under the file's name.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "ftp/FtpServer.h"
#include "plugin/FtpUploader.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Exercises TFtpUploader against an in-process TFtpServer rooted in a fresh temporary folder. Each
// test issues requests such as Connect, QuerySize and Store, and waits for their outcome through
// Next. The uploader reports through the callback set in SetUp. That callback sorts progress
// reports and final reports into two queues under Mutex_ and wakes Changed_. Next pops final
// reports in the order they came, so each request is followed by exactly one Next. The server
// accepts only the pair kUser and kDigest.
constexpr const char* kUser = "oper";
constexpr const char* kDigest = "0CC175B9C0F1B6A831C399E269772661";

std::string Pattern(size_t size) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 131 + 7) % 251);
    return content;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class FtpUploaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quotelv-ftp-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string; it
        // returns nullptr on failure.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Temp_ = pattern;
        Root_ = Temp_ / "occurrences" / "FTPRoot";
        fs::create_directories(Root_);
        Server_.SetBindAddress("127.0.0.1");
        Server_.SetPort(0);
        // The root is given with a trailing slash, while Remote builds full paths under the same
        // folder.
        Server_.SetRootFolder(Root_.string() + "/");
        Server_.SetOnAuthenticate([](const std::string& user, const std::string& password) {
            return user == kUser && password == kDigest;
        });
        Server_.Start();
        // The uploader is built after Start, because it needs the port the server actually bound.
        Uploader_ = std::make_unique<TFtpUploader>(
            "localhost", Server_.LocalPort(), [this](TFtpUploader::TReport report) {
                std::lock_guard lock(Mutex_);
                (report.Progress ? Progress_ : Done_).push_back(std::move(report));
                Changed_.notify_all();
            });
    }

    void TearDown() override {
        Uploader_.reset();
        Server_.Stop();
        fs::remove_all(Temp_);
    }

    // The next end of a request.
    TFtpUploader::TReport Next() {
        std::unique_lock lock(Mutex_);
        // Waits at most 30 seconds; on timeout the test gets a failure and a default report, so it
        // fails instead of hanging.
        const bool arrived = Changed_.wait_for(lock, 30s, [this] { return !Done_.empty(); });
        if (!arrived) {
            ADD_FAILURE() << "no answer from the FTP worker";
            return {};
        }
        TFtpUploader::TReport report = std::move(Done_.front());
        Done_.pop_front();
        return report;
    }

    // Builds the absolute path under the server's folder; the uploader stores under this full
    // path, not a path relative to the log-in.
    std::string Remote(const std::string& name) const { return Root_.string() + "/" + name; }

    fs::path Temp_;
    fs::path Root_;
    TFtpServer Server_;
    std::unique_ptr<TFtpUploader> Uploader_;
    std::mutex Mutex_;
    std::condition_variable Changed_;
    std::deque<TFtpUploader::TReport> Done_;
    std::deque<TFtpUploader::TReport> Progress_;
};

TEST_F(FtpUploaderTest, StoresUnderTheFullPathAndAnswersSizes) {
    const std::string clip = Pattern(3'000'000);
    // The name holds an accent, a space and a literal "%20", which must reach the server unchanged
    // and not be decoded into a space.
    const fs::path local = Temp_ / "saída ç%20.avi";
    std::ofstream(local, std::ios::binary) << clip;
    const std::string name = "0123456789ABCDEF0123456789ABCDEF-saída ç%20.avi";

    Uploader_->Connect(kUser, kDigest);
    TFtpUploader::TReport report = Next();
    EXPECT_TRUE(report.Ok) << report.Reply;
    EXPECT_EQ(report.Kind, TFtpUploader::TRequestKind::Connect);

    Uploader_->QuerySize(Remote(name));
    report = Next();
    EXPECT_TRUE(report.Ok) << report.Reply;
    // A missing file still gives an Ok report, with Bytes set to -1.
    EXPECT_EQ(report.Bytes, -1);

    Uploader_->Store(local.string(), Remote(name));
    report = Next();
    ASSERT_TRUE(report.Ok) << report.Reply;
    EXPECT_EQ(report.Reply.substr(0, 3), "226");
    EXPECT_TRUE(ReadFile(Root_ / name) == clip);
    {
        std::lock_guard lock(Mutex_);
        int64_t last = 0;
        // Progress counts must never fall, and the last must not pass the file's length.
        for (const auto& step : Progress_) {
            EXPECT_GE(step.Bytes, last);
            last = step.Bytes;
        }
        EXPECT_LE(last, static_cast<int64_t>(clip.size()));
    }

    Uploader_->QuerySize(Remote(name));
    report = Next();
    EXPECT_TRUE(report.Ok) << report.Reply;
    EXPECT_EQ(report.Bytes, static_cast<int64_t>(clip.size()));
}

TEST_F(FtpUploaderTest, ARefusedLogInFailsWithTheServersReply) {
    Uploader_->Connect(kUser, "wrong");
    TFtpUploader::TReport report = Next();
    EXPECT_FALSE(report.Ok);
    EXPECT_EQ(report.Reply.substr(0, 3), "530") << report.Reply;
    // After a refused log-in, a store fails as well instead of being sent.
    Uploader_->Store((Temp_ / "none").string(), Remote("x"));
    EXPECT_FALSE(Next().Ok);
}

TEST_F(FtpUploaderTest, AnAbortEndsTheTransferAndTheServerKeepsNoFileOfThatName) {
    // A pipe as the local file lets the test hold the transfer in the middle.
    const fs::path pipe = Temp_ / "clip.avi";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string name = "0123456789ABCDEF0123456789ABCDEF-clip.avi";
    Uploader_->Connect(kUser, kDigest);
    ASSERT_TRUE(Next().Ok);
    // Abort raises Generation; the report of the aborted store still carries the old value, so a
    // caller can tell it apart from newer requests.
    const uint64_t before = Uploader_->Generation();
    Uploader_->Store(pipe.string(), Remote(name));

    // Feeds the pipe without ever blocking, until the test has its answer.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The uploader closes its end at the abort; a write then must fail, not end the test program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = -1;
        // A non-blocking open for writing fails until the uploader opens the read end, so the
        // thread retries every 5 ms until then or until stop is set.
        while (fd < 0 && !stop) {
            fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                std::this_thread::sleep_for(5ms);
        }
        const std::string chunk = Pattern(4096);
        while (!stop) {
            // Writes fail while the pipe is full or after the reader has closed it; the loop just
            // waits and tries again until stop.
            if (::write(fd, chunk.data(), chunk.size()) < 0)
                std::this_thread::sleep_for(2ms);
        }
        if (fd >= 0)
            ::close(fd);
    });
    {
        std::unique_lock lock(Mutex_);
        // A first progress report shows the transfer is under way, so the abort lands
        // mid-transfer.
        EXPECT_TRUE(Changed_.wait_for(lock, 30s, [this] { return !Progress_.empty(); }));
    }
    Uploader_->Abort();
    EXPECT_GT(Uploader_->Generation(), before);
    const TFtpUploader::TReport report = Next();
    // Stop is set only after the final report, so the pipe keeps data flowing until the abort has
    // been reported.
    stop = true;
    writer.join();
    EXPECT_FALSE(report.Ok);
    EXPECT_EQ(report.Generation, before);

    // A new connection finds nothing under the name.
    Uploader_->Connect(kUser, kDigest);
    ASSERT_TRUE(Next().Ok);
    Uploader_->QuerySize(Remote(name));
    const TFtpUploader::TReport size = Next();
    EXPECT_TRUE(size.Ok) << size.Reply;
    EXPECT_EQ(size.Bytes, -1);
    // The check on disk backs up the SIZE answer: no partial file is left under the name.
    EXPECT_FALSE(fs::exists(Root_ / name));
}

}  // namespace
