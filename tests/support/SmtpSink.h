#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestPorts.h"

// Polls the condition until it holds or the time is up; returns its last value.
template <typename TCondition>
bool WaitUntil(TCondition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A temporary folder removed with everything in it.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What the sink made of one received message (see smtp_sink.py).
struct TReceivedMessage {
    std::vector<std::pair<std::string, std::string>> Lines;
    std::string Html;
    std::filesystem::path Base;  // N.eml, N.partK... share it

    std::vector<std::string> Values(const std::string& key) const;
    std::string Value(const std::string& key) const;  // the first value, empty when absent
};

struct TSinkOptions {
    std::string Auth{};    // "user:password": offer AUTH and accept only these
    std::string Refuse{};  // recipients containing this get 550
    bool Tls = false;      // offer STARTTLS with a throwaway certificate for 127.0.0.1 (see CertificateFile)
};

// The aiosmtpd sink of the tests, run as a child process on a loopback port.
class TSmtpSink {
public:
    explicit TSmtpSink(int port, TSinkOptions options = {});
    ~TSmtpSink();
    TSmtpSink(const TSmtpSink&) = delete;
    TSmtpSink& operator=(const TSmtpSink&) = delete;

    // Returns once the sink listens; throws when it does not come up.
    void Start();
    void Stop();

    int Port() const { return port_; }
    size_t ReceivedCount() const;
    bool WaitForMessages(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
    TReceivedMessage Message(size_t number) const;  // from 1, in order of arrival
    std::vector<std::string> LogLines(const std::string& fileName) const;
    // The sink's self-signed certificate (with Tls), for the client to trust.
    std::string CertificateFile() const { return (folder_.Path() / "cert.pem").string(); }

private:
    int port_;
    TSinkOptions options_;
    TTempFolder folder_;
    pid_t pid_ = -1;
};
