#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "database/Procedure.h"
#include "database/ResultSet.h"
#include "database/SqlContext.h"

namespace soci {
class session;
}

// A procedure argument as the caller gives it: its label (the names are labels only; arguments bind by
// position) and its value, NULL already applied.
struct TProcedureParam {
    std::string Name;
    TParamKind Kind = TParamKind::Integer;
    TDbValue Value;
};

// How long the database may take before a call gives up, so that a database that stops answering never
// holds a page, a log-in or the shutdown for ever.
struct TDatabaseTimeouts {
    // Reaching the server (PostgreSQL connect_timeout, whole seconds, at least 2). A connection string that
    // names connect_timeout itself keeps its own.
    std::chrono::milliseconds Connect{10000};
    // One statement: the server cancels it (PostgreSQL statement_timeout); a connection whose server stays
    // silent for this long and two seconds more is cut by the pool. 0 = no limit.
    std::chrono::milliseconds Statement{60000};
    // Waiting for a free pooled connection when all are busy.
    std::chrono::milliseconds PoolWait{30000};
    // A pooled connection idle at least this long is checked with a round trip before it is used again
    // (after a database restart every pooled connection is stale).
    std::chrono::milliseconds IdleCheck{5000};
};

// The one database connection of the process: a pool of connections with the same connection string,
// so every thread may call at once. The string names its backend:
//   "sqlite3:db=/var/lib/telvora/telvora.db timeout=10"
//   "postgresql:host=127.0.0.1 port=5432 dbname=telvora user=telvora password=..."
class TDatabaseConnection {
public:
    TDatabaseConnection();
    ~TDatabaseConnection();
    TDatabaseConnection(const TDatabaseConnection&) = delete;
    TDatabaseConnection& operator=(const TDatabaseConnection&) = delete;

    void SetConnectionString(std::string connectionString);
    std::string ConnectionString() const;
    void SetMaxConnections(size_t count);
    void SetTimeouts(const TDatabaseTimeouts& timeouts);
    TDatabaseTimeouts Timeouts() const;

    // Connects, brings the schema up to date and keeps the connection for the pool. Throws TDatabaseError
    // with the backend's message when the database cannot be reached. Opening an open connection checks
    // that it still answers.
    void Open();
    // Ends within a bounded time even while calls are running: their connections are cut, so those calls
    // fail at once instead of waiting for a database that may never answer.
    void Close();
    bool Connected() const;
    TDatabaseBackend Backend() const;

    const TProcedureCatalogue& Catalogue() const { return Catalogue_; }
    // Adds a procedure of the caller's own (tools and tests); only before the connection is shared.
    void AddProcedure(TProcedureDefinition definition) { Catalogue_.Add(std::move(definition)); }

    // Runs a named procedure in a transaction of its own, or in the caller's TTransactionScope.
    TProcedureResult Call(std::string_view name, const std::vector<TProcedureParam>& params);

    // SQL text of the searches and reports, in a transaction of its own or the caller's scope.
    TResultSet Query(std::string_view sql, const std::vector<TDbValue>& values = {});
    std::vector<int32_t> QueryKeys(std::string_view sql, const std::vector<TDbValue>& values = {});
    int64_t Execute(std::string_view sql, const std::vector<TDbValue>& values = {});

    // How many procedure calls and SQL texts ran since the connection was made (each counts once, even when
    // it had to run twice), for diagnostics and measurements.
    uint64_t CallsMade() const { return CallsMade_.load(); }

    // The schema version the database holds (0 before the first Open).
    int SchemaVersion();

private:
    friend class TTransactionScope;
    class TLease;
    struct TWatchEntry;
    struct TIdleSession {
        std::unique_ptr<soci::session> Session;
        std::chrono::steady_clock::time_point Since;
    };

    std::unique_ptr<soci::session> Connect() const;
    TLease Acquire();
    TLease AcquireOnce(std::chrono::steady_clock::time_point deadline);
    void Release(std::unique_ptr<soci::session> session, bool broken);
    template <class Work>
    auto Run(bool writes, Work&& work);
    void CheckProcedureCall(const TProcedureDefinition& definition, const std::vector<TProcedureParam>& params) const;

    std::shared_ptr<TWatchEntry> Watch(soci::session& session);
    void Unwatch(const std::shared_ptr<TWatchEntry>& entry);
    void WatchStatements(std::stop_token stop);
    void StopWatching();

    TProcedureCatalogue Catalogue_;
    mutable std::mutex Mutex_;
    std::condition_variable Available_;
    std::string ConnectionString_;
    TDatabaseBackend Backend_ = TDatabaseBackend::SQLite;
    std::vector<TIdleSession> Idle_;
    size_t Total_ = 0;
    size_t MaxConnections_ = 16;
    TDatabaseTimeouts Timeouts_;
    bool Open_ = false;
    uint64_t Generation_ = 0;
    std::atomic<uint64_t> CallsMade_ = 0;

    // The connections in use, so that a silent one can be cut; guarded by WatchMutex_, never taken together
    // with Mutex_.
    std::mutex WatchMutex_;
    std::vector<std::shared_ptr<TWatchEntry>> Watched_;
    std::jthread Watchdog_;
};

// Several calls that must stand or fall together: every call on this connection from this thread,
// while the scope lives, runs on one pooled connection in one transaction. Without Commit the
// destructor rolls everything back. Scopes nest: only the outermost one commits.
class TTransactionScope {
public:
    explicit TTransactionScope(TDatabaseConnection& connection);
    ~TTransactionScope();
    TTransactionScope(const TTransactionScope&) = delete;
    TTransactionScope& operator=(const TTransactionScope&) = delete;

    void Commit();
    TSqlContext& Sql();

private:
    struct TState;
    TDatabaseConnection& Connection_;
    std::unique_ptr<TState> State_;
    bool Outermost_ = false;
    bool Done_ = false;
};
