#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

class TLoginThrottle;

// The server's own FTP server, where the client plug-in uploads occurrence files. Every file lands
// directly inside one root folder; clients name that folder by its full server path and may not leave
// it. An upload is written under a hidden partial name and takes its own name only when the transfer
// ended normally while the control connection was still there. The server runs its own event loop on
// one background thread; password checks run on a few log-in threads of their own. Its member functions
// may be called from any thread, but not from the callbacks.
class TFtpServer {
public:
    // Called for every PASS the log-in throttle lets through, with the user name and the password as sent
    // (the stored password digest), on one of the log-in threads: a slow check holds up that log-in only.
    // Several may run at once.
    using TAuthenticateHandler = std::function<bool(const std::string& user, const std::string& password)>;
    // Called on the event thread when the data connection of a STOR opens, before the file is created.
    using TUploadSessionHandler = std::function<void()>;

    static constexpr std::chrono::milliseconds kDefaultIdleTimeout = std::chrono::minutes(5);
    static constexpr std::chrono::milliseconds kDefaultDataTimeout = std::chrono::seconds(30);
    static constexpr std::chrono::milliseconds kDefaultLoginTimeout = std::chrono::seconds(30);
    // Each connection may hold three descriptors (control, passive listener, data): the default keeps
    // the FTP side well inside the process's limit, which the web server shares.
    static constexpr int kDefaultMaxConnections = 128;
    static constexpr int kDefaultMaxConnectionsPerAddress = 8;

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
    // A connection that has not logged in this long after it opened is closed.
    void SetLoginTimeout(std::chrono::milliseconds timeout);
    // Connections beyond these counts, overall and from one client address, get a 421 reply and are closed.
    void SetMaxConnections(int overall, int perAddress);
    // Shared with the other log-ins of the process; the server has one of its own until this is called.
    void SetLoginThrottle(std::shared_ptr<TLoginThrottle> throttle);

    // Removes the hidden partial uploads of the root folder that no upload in progress holds (left by a
    // process that died), then listens and starts the server's thread. Throws TFtpPortInUse when the port
    // cannot be bound and TFtpError for any other failure; the server then stays stopped. Starting a
    // running server does nothing.
    void Start();
    // Closes the listener and every connection (an upload in progress is discarded) and joins the threads;
    // a password check under way is waited for.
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
        std::chrono::milliseconds LoginTimeout = kDefaultLoginTimeout;
        int MaxConnections = kDefaultMaxConnections;
        int MaxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
        std::shared_ptr<TLoginThrottle> Throttle;
    };
    class TEngine;

    mutable std::mutex Mutex_;  // guards the settings and the engine, and keeps Start and Stop apart
    TSettings Settings_;
    std::unique_ptr<TEngine> Engine_;
    // The port listened on, 0 while stopped: read without the lock, so that asking never waits for a Stop.
    std::atomic<uint16_t> Port_{0};
};
