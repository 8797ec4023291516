#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/HttpMessage.h"

// The HTTP server could not start: a bad bind address, no threads.
class THttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Start could not bind its port, which another process holds (or which is not ours to take).
class THttpPortInUse : public THttpError {
public:
    using THttpError::THttpError;
};

// The server's HTTP/1.1 server. A few I/O threads accept connections and read and write messages; every
// complete request goes to the handler on a fixed pool of worker threads, so requests of different
// connections run in parallel while those of one connection run one at a time, in order.
//
// The server completes what the handler answers: Content-Type (HTML by default), Cache-Control (no-store
// on HTML, an hour on files), gzip when the client accepts it, Date and Server. A handler that throws
// gives a 500 page; a response with a header that would break the message (a line break in a value, a
// name that is not a token) also gives 500 rather than going out.
class THttpServer {
public:
    using THandler = std::function<THttpResponse(const THttpRequest&)>;

    struct TOptions {
        std::string BindAddress = "0.0.0.0";
        uint16_t Port = 8080;  // 0: the system chooses
        size_t WorkerThreads = 32;
        size_t IoThreads = 2;
        // For the whole of a request, headers and body; a client that sends slower is disconnected. Also
        // the longest a response may wait for the client to take the next piece of it.
        std::chrono::seconds ReadTimeout{30};
        // How long an open connection may wait for its next request.
        std::chrono::seconds KeepAliveTimeout{60};
        size_t HeaderLimit = 16 * 1024;             // larger headers get 431
        uint64_t BodyLimit = 512ull * 1024 * 1024;  // larger bodies get 413
        // When set, a response's FilePath must lie inside this folder (symbolic links resolved), or the
        // answer is 404: a handler that maps URLs to files cannot be led outside it.
        std::string StaticFolder;
        // Further folders FilePath may name when StaticFolder is set: the stored files pages offer for download.
        std::vector<std::string> DownloadFolders;
    };

    THttpServer(TOptions options, THandler handler);
    // Stops the server.
    ~THttpServer();

    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Listens and starts the threads. Throws THttpPortInUse when the port cannot be bound and THttpError
    // for any other failure; the server then stays stopped. Starting a running server does nothing.
    void Start();
    // Closes the listener and every connection, lets the handlers that are running finish (requests still
    // waiting for a worker get 503 without reaching the handler) and joins all threads. Must not be called
    // from the handler.
    void Stop();
    // The port listened on (the one the system chose when the option is 0); 0 while stopped.
    uint16_t LocalPort() const;

private:
    class TEngine;

    TOptions Options_;
    THandler Handler_;
    std::unique_ptr<TEngine> Engine_;
};
