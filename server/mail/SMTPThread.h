#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include <vmime/message.hpp>

// The one thread that talks to the SMTP server. Any thread queues built messages; this thread sends them
// oldest first over one connection per batch. A message the server refuses waits and is tried again on its
// own, so it never holds back the messages queued after it, and is given up after kMaxSendAttempts.
//
// With a spool folder, every queued message is first written there as a file and the file is removed once
// the message was sent or given up, so messages still waiting when the server stops go out after a restart.
//
// The credentials are sent only over a connection secured with STARTTLS, unless plain authentication is
// allowed; a server that offers no authentication gets the messages without it.
class TSMTPThread {
public:
    static constexpr std::chrono::milliseconds kDefaultRetryDelay{20000};
    static constexpr int kMaxSendAttempts = 5;
    static constexpr const char* kSystemCertificates = "/etc/ssl/certs/ca-certificates.crt";

    enum : int { kSettingHost = 0, kSettingPassword = 1, kSettingUserName = 2 };

    // Starts the thread, idle until the first message.
    explicit TSMTPThread(std::chrono::milliseconds retryDelay = kDefaultRetryDelay);
    // Stops and joins the thread; messages still waiting are not sent (they stay in the spool folder).
    ~TSMTPThread();

    TSMTPThread(const TSMTPThread&) = delete;
    TSMTPThread& operator=(const TSMTPThread&) = delete;

    // 0 host, 1 password, 2 user name; other indexes read as empty and are not stored.
    std::string GetSetting(int index) const;
    void SetSetting(int index, const std::string& text);
    int32_t GetPort() const;
    void SetPort(int32_t port);

    // Off by default: the credentials then never cross an unencrypted connection.
    bool GetAllowPlainAuth() const;
    void SetAllowPlainAuth(bool allow);
    // PEM file of the certificates a STARTTLS server's certificate must chain to (kSystemCertificates).
    void SetTrustedCertificates(const std::string& pemFile);

    // Keeps queued messages as files in folder (created when missing) and queues the messages an earlier
    // run left there, oldest first. Set it before the first Enqueue.
    void SetSpoolFolder(const std::string& folder);

    // Hands the message over to the thread (after writing it to the spool folder); never waits for the
    // network. Recipients that are not valid addresses are left out; a message with none is dropped.
    void Enqueue(vmime::shared_ptr<vmime::message> message);

    // What a connection is made with; a copy is taken for each batch.
    struct TSettings {
        std::string Host;
        std::string Password;
        std::string UserName;
        int32_t Port = 0;
        bool AllowPlainAuth = false;
        std::string TrustedCertificates = kSystemCertificates;
    };

private:
    // A message as it goes over the wire, with its envelope.
    struct TPending {
        std::string Data;
        std::vector<std::string> Recipients;
        std::string SpoolFile;  // name inside the spool folder; empty when not spooled
        int FailedAttempts = 0;
        std::chrono::steady_clock::time_point NotBefore{};
        // Postponed because the server could not be reached, not because of this message: it goes out with the
        // first connection that works, so a newer message never overtakes it.
        bool WaitsForServer = false;
    };

    void Execute();
    // Sends what is due now, oldest first.
    void SendDue(std::vector<TPending>& pending);
    void Forget(const TPending& item);
    TSettings CopySettings() const;

    mutable std::mutex settingsLock_;
    TSettings settings_;

    std::mutex queueLock_;
    std::condition_variable wake_;
    bool wakeSignalled_ = false;
    std::vector<TPending> queue_;
    std::string spoolFolder_;  // guarded by queueLock_; fixed once set
    std::atomic<uint64_t> spoolCounter_ = 0;
    // Also read by the socket timeout check, which runs without the queue lock.
    std::atomic<bool> terminated_ = false;

    const std::chrono::milliseconds retryDelay_;
    std::thread thread_;  // last: starts once everything above exists
};
