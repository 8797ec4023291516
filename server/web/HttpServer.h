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
// connections run in parallel while those of one connection run one at a time, in order. The router names,
// from the head of a request, the key that serialises it with others (a session) and its body limit; a key
// never holds more than one worker, so a busy session cannot starve the others.
//
// Hostile clients: connections are capped overall and per client address, the head of a request must
// arrive within a short deadline, a body stalled for too long ends the connection, and a body larger than
// what stays in memory is written to an owner-only file in the server's own upload folder (removed when
// the request has been answered, the folder itself at Stop).
//
// The server completes what the handler answers: Content-Type (HTML by default), Cache-Control (no-store
// on HTML, an hour on files), gzip when the client accepts it, Date and Server. A handler that throws
// gives a 500 page; a response with a header that would break the message (a line break in a value, a
// name that is not a token) also gives 500 rather than going out. Every answer forbids framing, sniffing
// and referrers and carries a content security policy that allows the server's own scripts, style sheets
// and images (and data: images), and no inline script.
class THttpServer {
public:
    using THandler = std::function<THttpResponse(const THttpRequest&)>;
    // Gets a request without its body; runs on an I/O thread, so it must be quick and must not throw.
    using TRouter = std::function<TRequestRoute(const THttpRequest& head)>;

    struct TOptions {
        std::string BindAddress = "0.0.0.0";
        uint16_t Port = 8080;  // 0: the system chooses
        size_t WorkerThreads = 32;
        size_t IoThreads = 2;
        // For the head of a request, from its first byte (from the connection on a new one).
        std::chrono::seconds HeaderTimeout{10};
        // The longest a body may stall; also the longest a response may wait for the client to take the
        // next piece of it. A client that stalls longer is disconnected.
        std::chrono::seconds ReadTimeout{30};
        // How long an open connection may wait for its next request.
        std::chrono::seconds KeepAliveTimeout{60};
        size_t HeaderLimit = 16 * 1024;             // larger headers get 431
        uint64_t BodyLimit = 512ull * 1024 * 1024;  // larger bodies get 413, whatever the router says
        // Bodies up to this size are kept in memory; larger ones (and chunked ones that may be larger) go to
        // a file.
        uint64_t MemoryBodyLimit = 64 * 1024;
        // Connections beyond these are closed at once (after a 503 when the client listens). The overall
        // cap is lowered to fit the process's descriptor limit, keeping room for files and the FTP server.
        size_t MaxConnections = 4096;
        size_t MaxConnectionsPerAddress = 256;
        // Where the server makes its upload folder; the system's temporary folder when empty.
        std::string UploadParent;
        // No router: no key, and BodyLimit for every request.
        TRouter Router;
        // When set, a response's FilePath of the static-folder scope must lie inside this folder (symbolic
        // links resolved), or the answer is 404: a handler that maps URLs to files cannot be led outside it.
        std::string StaticFolder;
        // The folders a download's FilePath may name (the stored files pages offer); none: no file downloads.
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
    // The folder of request bodies and uploaded files while running; "" while stopped.
    std::string UploadFolder() const;

private:
    class TEngine;

    TOptions Options_;
    THandler Handler_;
    std::unique_ptr<TEngine> Engine_;
};
