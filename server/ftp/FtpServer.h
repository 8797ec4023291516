#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// The FTP server could not start: no root folder, a bad bind address.
class TFtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Start could not bind its port, which another process holds (or which is not ours to take).
class TFtpPortInUse : public TFtpError {
public:
    using TFtpError::TFtpError;
};

// The server's own FTP server, where the client plug-in uploads occurrence files. Every file lands
// directly inside one root folder; clients name that folder by its full server path and may not leave
// it. It runs its own event loop on one background thread, where both callbacks are called.
class TFtpServer {
public:
    // Called for every PASS with the user name and the password as sent (the stored password digest).
    using TAuthenticateHandler = std::function<bool(const std::string& user, const std::string& password)>;
    // Called when the data connection of a STOR opens, before the file is created.
    using TUploadSessionHandler = std::function<void()>;

    static constexpr std::chrono::milliseconds kDefaultIdleTimeout = std::chrono::minutes(5);
    static constexpr std::chrono::milliseconds kDefaultDataTimeout = std::chrono::seconds(30);

    TFtpServer();
    // Stops the server.
    ~TFtpServer();

    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    // The settings are taken at Start: while the server runs, changes apply to the next Start.
    void SetPort(uint16_t port);
    // IPv4 or IPv6 address to listen on; "0.0.0.0" (every IPv4 address) by default.
    void SetBindAddress(std::string address);
    void SetRootFolder(std::filesystem::path folder);
    // Without a handler every log-in is refused.
    void SetOnAuthenticate(TAuthenticateHandler handler);
    void SetOnUploadSession(TUploadSessionHandler handler);
    // A control connection without a command for this long is closed; a transfer that stalls this
    // long is aborted.
    void SetIdleTimeout(std::chrono::milliseconds timeout);
    // How long a data connection may take to be accepted or made.
    void SetDataTimeout(std::chrono::milliseconds timeout);

    // Listens and starts the server's thread. Throws TFtpPortInUse when the port cannot be bound and
    // TFtpError for any other failure; the server then stays stopped. Starting a running server does
    // nothing.
    void Start();
    // Closes the listener and every connection (an upload in progress is discarded) and joins the thread.
    // Must not be called from the callbacks.
    void Stop();
    bool IsRunning() const;
    // The port listened on (the one the system chose when the port set is 0); 0 while stopped.
    uint16_t LocalPort() const;

private:
    struct TSettings {
        uint16_t Port = 0;
        std::string BindAddress = "0.0.0.0";
        std::filesystem::path RootFolder;
        TAuthenticateHandler OnAuthenticate;
        TUploadSessionHandler OnUploadSession;
        std::chrono::milliseconds IdleTimeout = kDefaultIdleTimeout;
        std::chrono::milliseconds DataTimeout = kDefaultDataTimeout;
    };
    class TEngine;

    TSettings Settings_;
    std::unique_ptr<TEngine> Engine_;
};
