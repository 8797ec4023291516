#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <vmime/message.hpp>

// The one thread that talks to the SMTP server. Any thread queues built messages; this thread sends them in
// batches over one connection, newest first, and keeps what could not be sent for the next attempt.
class TSMTPThread {
public:
    static constexpr std::chrono::milliseconds kDefaultRetryDelay{20000};
    // A message the server refuses is given up after this many attempts on a working connection.
    static constexpr int kMaxSendAttempts = 5;

    enum : int { kSettingHost = 0, kSettingPassword = 1, kSettingUserName = 2 };

    // Starts the thread, idle until the first message.
    explicit TSMTPThread(std::chrono::milliseconds retryDelay = kDefaultRetryDelay);
    // Stops and joins the thread; messages still queued or pending are not sent.
    ~TSMTPThread();

    TSMTPThread(const TSMTPThread&) = delete;
    TSMTPThread& operator=(const TSMTPThread&) = delete;

    // 0 host, 1 password, 2 user name; other indexes read as empty and are not stored.
    std::string GetSetting(int index) const;
    void SetSetting(int index, const std::string& text);
    int32_t GetPort() const;
    void SetPort(int32_t port);

    // Hands the message over to the thread; never waits for the network.
    void Enqueue(vmime::shared_ptr<vmime::message> message);

private:
    struct TSettings {
        std::string Host;
        std::string Password;
        std::string UserName;
        int32_t Port = 0;
    };

    struct TPending {
        vmime::shared_ptr<vmime::message> Message;
        int FailedAttempts = 0;
    };

    void Execute();
    // One batch: true when every pending message went out (or termination was asked).
    bool SendPending(std::vector<TPending>& pending);
    TSettings CopySettings() const;

    mutable std::mutex settingsLock_;
    TSettings settings_;

    std::mutex queueLock_;
    std::condition_variable wake_;
    bool wakeSignalled_ = false;
    std::vector<vmime::shared_ptr<vmime::message>> queue_;
    // Also read by the socket timeout check, which runs without the queue lock.
    std::atomic<bool> terminated_ = false;

    const std::chrono::milliseconds retryDelay_;
    std::thread thread_;  // last: starts once everything above exists
};
