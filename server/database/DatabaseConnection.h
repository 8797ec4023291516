#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

    // Connects, brings the schema up to date and keeps the connection for the pool. Throws TDatabaseError
    // with the backend's message when the database cannot be reached. Opening an open connection checks
    // that it still answers.
    void Open();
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
    int64_t Execute(std::string_view sql, const std::vector<TDbValue>& values = {});

    // The schema version the database holds (0 before the first Open).
    int SchemaVersion();

private:
    friend class TTransactionScope;
    class TLease;

    std::unique_ptr<soci::session> Connect() const;
    TLease Acquire();
    void Release(std::unique_ptr<soci::session> session, bool broken);
    template <class Work>
    auto Run(bool writes, Work&& work);

    TProcedureCatalogue Catalogue_;
    mutable std::mutex Mutex_;
    std::condition_variable Available_;
    std::string ConnectionString_;
    TDatabaseBackend Backend_ = TDatabaseBackend::SQLite;
    std::vector<std::unique_ptr<soci::session>> Idle_;
    size_t Total_ = 0;
    size_t MaxConnections_ = 16;
    bool Open_ = false;
    uint64_t Generation_ = 0;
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
