#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The plug-in's FTP client: one worker thread that logs in, asks sizes and stores files with libcurl, one
// request at a time on one kept connection, and reports each step through a callback on that thread.
//
// Abort() ends the running transfer at once (the connection is dropped, so the server keeps no partial
// file) and forgets the queued requests; reports of requests made before it carry an older generation,
// so the receiver can tell them from those of the requests made after it.
class TFtpUploader {
public:
    enum class TRequestKind { Connect, Size, Store };

    struct TReport {
        TRequestKind Kind = TRequestKind::Connect;
        bool Progress = false;  // a progress step of a store, not its end
        bool Ok = false;
        std::string Reply;   // the server's last reply line, or the client's error
        int64_t Bytes = -1;  // bytes of the file stored so far, or the size a Size request found (-1: none)
        uint64_t Generation = 0;
    };
    using TReporter = std::function<void(TReport)>;

    TFtpUploader(std::string host, int32_t port, TReporter reporter);
    ~TFtpUploader();
    TFtpUploader(const TFtpUploader&) = delete;
    TFtpUploader& operator=(const TFtpUploader&) = delete;

    // Drops any connection and logs in with these credentials.
    void Connect(const std::string& user, const std::string& password);
    // remoteName is the path the server stores under ("/srv/ftp/FTPRoot/<temp>-<file>").
    void QuerySize(const std::string& remoteName);
    void Store(const std::string& localPath, const std::string& remoteName);
    void Abort();

    uint64_t Generation() const { return Generation_.load(); }

private:
    struct TRequest {
        TRequestKind Kind = TRequestKind::Connect;
        std::string User;
        std::string Password;
        std::string LocalPath;
        std::string RemoteName;
        uint64_t Generation = 0;
    };
    class TSession;

    void Post(TRequest request);
    void Run();

    const std::string Host_;
    const int32_t Port_;
    const TReporter Reporter_;
    std::atomic<uint64_t> Generation_{1};
    std::mutex Mutex_;
    std::condition_variable Wake_;
    std::deque<TRequest> Queue_;
    bool Stopping_ = false;
    std::thread Thread_;
};
