#include "database/DatabaseConnection.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "database/Schema.h"

namespace {

struct TActiveScope {
    const TDatabaseConnection* Connection;
    soci::session* Session;
    bool Failed;
};

// The scopes open on this thread, innermost last.
thread_local std::vector<TActiveScope> ActiveScopes;

TActiveScope* FindActiveScope(const TDatabaseConnection* connection) {
    for (auto it = ActiveScopes.rbegin(); it != ActiveScopes.rend(); ++it) {
        if (it->Connection == connection) return &*it;
    }
    return nullptr;
}

struct TParsedConnectionString {
    TDatabaseBackend Backend;
    std::string Parameters;
};

TParsedConnectionString ParseConnectionString(const std::string& text) {
    for (const auto& [prefix, backend] : {std::pair{std::string("sqlite3"), TDatabaseBackend::SQLite},
                                          std::pair{std::string("postgresql"), TDatabaseBackend::PostgreSQL}}) {
        if (text.starts_with(prefix + "://")) return {backend, text.substr(prefix.size() + 3)};
        if (text.starts_with(prefix + ":")) return {backend, text.substr(prefix.size() + 1)};
    }
    throw TDatabaseError("the connection string must start with \"sqlite3:\" or \"postgresql:\"");
}

// The value of "key=value" among blank-separated parameters; values may be single-quoted.
std::string ParameterValue(const std::string& parameters, const std::string& key) {
    size_t pos = 0;
    while (pos < parameters.size()) {
        while (pos < parameters.size() && parameters[pos] == ' ') ++pos;
        const size_t equals = parameters.find('=', pos);
        if (equals == std::string::npos) break;
        const std::string name = parameters.substr(pos, equals - pos);
        size_t end = equals + 1;
        std::string value;
        if (end < parameters.size() && parameters[end] == '\'') {
            const size_t close = parameters.find('\'', end + 1);
            value = parameters.substr(end + 1, close == std::string::npos ? std::string::npos : close - end - 1);
            end = close == std::string::npos ? parameters.size() : close + 1;
        } else {
            const size_t blank = parameters.find(' ', end);
            value = parameters.substr(end, blank == std::string::npos ? std::string::npos : blank - end);
            end = blank == std::string::npos ? parameters.size() : blank;
        }
        if (name == key) return value;
        pos = end;
    }
    return {};
}

void FoldFunction(sqlite_api::sqlite3_context* context, int, sqlite_api::sqlite3_value** values) {
    using namespace sqlite_api;
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const std::string folded = FoldText(text ? text : "");
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void PrepareSqlite(soci::session& session) {
    using namespace sqlite_api;
    auto* backend = static_cast<soci::sqlite3_session_backend*>(session.get_backend());
    sqlite3_create_function_v2(backend->conn_, "TV_FOLD", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               &FoldFunction, nullptr, nullptr, nullptr);
    session << "PRAGMA foreign_keys = ON";
    session << "PRAGMA journal_mode = WAL";
    // An occurrence once acknowledged must survive a power cut.
    session << "PRAGMA synchronous = FULL";
}

void PreparePostgresql(soci::session& session) {
    session << "SET client_encoding TO 'UTF8'";
    session << "SET DateStyle TO ISO, YMD";
    session << "SET client_min_messages TO WARNING";
}

}  // namespace

// A pooled connection, handed back when the lease ends; a connection that broke is dropped instead.
class TDatabaseConnection::TLease {
public:
    TLease(TDatabaseConnection& owner, std::unique_ptr<soci::session> session, uint64_t generation)
        : Owner_(&owner), Session_(std::move(session)), Generation_(generation) {}
    TLease(TLease&& other) noexcept = default;
    TLease& operator=(TLease&&) = delete;
    ~TLease() {
        if (!Session_) return;
        std::unique_lock lock(Owner_->Mutex_);
        if (Generation_ != Owner_->Generation_) {
            // The connection was closed or reopened meanwhile: this session belongs to the old pool.
            lock.unlock();
            Session_.reset();
            return;
        }
        lock.unlock();
        Owner_->Release(std::move(Session_), Broken_);
    }

    soci::session& Session() { return *Session_; }

    // After a failure: undo what the transaction did, and give up the connection if it no longer answers.
    void Rollback() {
        try {
            *Session_ << "ROLLBACK";
        } catch (const std::exception&) {
            Broken_ = true;
        }
        CheckConnection();
    }

    void CheckConnection() {
        if (!Session_->is_connected()) Broken_ = true;
    }

private:
    TDatabaseConnection* Owner_;
    std::unique_ptr<soci::session> Session_;
    uint64_t Generation_;
    bool Broken_ = false;
};

struct TTransactionScope::TState {
    std::optional<TDatabaseConnection::TLease> Lease;
    std::unique_ptr<TSqlContext> Sql;
};

TDatabaseConnection::TDatabaseConnection() { RegisterAllProcedures(Catalogue_); }

TDatabaseConnection::~TDatabaseConnection() { Close(); }

void TDatabaseConnection::SetConnectionString(std::string connectionString) {
    std::lock_guard lock(Mutex_);
    ConnectionString_ = std::move(connectionString);
}

std::string TDatabaseConnection::ConnectionString() const {
    std::lock_guard lock(Mutex_);
    return ConnectionString_;
}

void TDatabaseConnection::SetMaxConnections(size_t count) {
    std::lock_guard lock(Mutex_);
    MaxConnections_ = std::max<size_t>(1, count);
}

bool TDatabaseConnection::Connected() const {
    std::lock_guard lock(Mutex_);
    return Open_;
}

TDatabaseBackend TDatabaseConnection::Backend() const {
    std::lock_guard lock(Mutex_);
    return Backend_;
}

std::unique_ptr<soci::session> TDatabaseConnection::Connect() const {
    std::string text;
    {
        std::lock_guard lock(Mutex_);
        text = ConnectionString_;
    }
    const TParsedConnectionString parsed = ParseConnectionString(text);
    try {
        if (parsed.Backend == TDatabaseBackend::SQLite) {
            std::string parameters = parsed.Parameters;
            const std::string file = ParameterValue(parameters, "db");
            if (file.empty()) throw TDatabaseError("the SQLite connection string names no file (db=...)");
            // Writers wait for each other instead of failing at once.
            if (ParameterValue(parameters, "timeout").empty()) parameters += " timeout=10";
            const std::filesystem::path folder = std::filesystem::path(file).parent_path();
            std::error_code ignored;
            if (!folder.empty() && file != ":memory:") std::filesystem::create_directories(folder, ignored);
            auto session = std::make_unique<soci::session>(*soci::factory_sqlite3(), parameters);
            PrepareSqlite(*session);
            return session;
        }
        auto session = std::make_unique<soci::session>(*soci::factory_postgresql(), parsed.Parameters);
        PreparePostgresql(*session);
        return session;
    } catch (const soci::soci_error& e) {
        throw TDatabaseError(e.what());
    }
}

void TDatabaseConnection::Open() {
    if (Connected()) {
        // Already open: make sure it still answers.
        Query("SELECT 1");
        return;
    }
    const TParsedConnectionString parsed = ParseConnectionString(ConnectionString());
    std::unique_ptr<soci::session> session = Connect();
    TSqlContext sql(*session, parsed.Backend);
    UpgradeSchema(sql);
    std::lock_guard lock(Mutex_);
    Backend_ = parsed.Backend;
    Idle_.clear();
    Idle_.push_back(std::move(session));
    Total_ = 1;
    ++Generation_;
    Open_ = true;
}

void TDatabaseConnection::Close() {
    std::vector<std::unique_ptr<soci::session>> idle;
    {
        std::lock_guard lock(Mutex_);
        idle.swap(Idle_);
        Total_ = 0;
        ++Generation_;
        Open_ = false;
    }
    Available_.notify_all();
}

TDatabaseConnection::TLease TDatabaseConnection::Acquire() {
    std::unique_lock lock(Mutex_);
    if (!Open_) throw TDatabaseError("the database connection is not open");
    Available_.wait(lock, [this] { return !Idle_.empty() || Total_ < MaxConnections_ || !Open_; });
    if (!Open_) throw TDatabaseError("the database connection was closed");
    const uint64_t generation = Generation_;
    if (!Idle_.empty()) {
        std::unique_ptr<soci::session> session = std::move(Idle_.back());
        Idle_.pop_back();
        return TLease(*this, std::move(session), generation);
    }
    ++Total_;
    lock.unlock();
    try {
        return TLease(*this, Connect(), generation);
    } catch (...) {
        lock.lock();
        if (generation == Generation_) --Total_;
        lock.unlock();
        Available_.notify_one();
        throw;
    }
}

void TDatabaseConnection::Release(std::unique_ptr<soci::session> session, bool broken) {
    {
        std::lock_guard lock(Mutex_);
        if (broken) {
            --Total_;
        } else {
            Idle_.push_back(std::move(session));
        }
    }
    Available_.notify_one();
}

template <class Work>
auto TDatabaseConnection::Run(bool writes, Work&& work) {
    if (TActiveScope* scope = FindActiveScope(this)) {
        TSqlContext sql(*scope->Session, Backend());
        try {
            return work(sql);
        } catch (...) {
            scope->Failed = true;
            throw;
        }
    }
    TLease lease = Acquire();
    TSqlContext sql(lease.Session(), Backend());
    // In PostgreSQL every statement of a transaction reads from a fresh snapshot anyway, so a reading call
    // would gain nothing from BEGIN and COMMIT but two round trips.
    if (!writes && sql.Backend() == TDatabaseBackend::PostgreSQL) {
        try {
            return work(sql);
        } catch (...) {
            lease.CheckConnection();
            throw;
        }
    }
    try {
        sql.Execute(writes && sql.Backend() == TDatabaseBackend::SQLite ? "BEGIN IMMEDIATE" : "BEGIN");
    } catch (...) {
        lease.Rollback();
        throw;
    }
    try {
        auto result = work(sql);
        sql.Execute("COMMIT");
        return result;
    } catch (...) {
        lease.Rollback();
        throw;
    }
}

TProcedureResult TDatabaseConnection::Call(std::string_view name, const std::vector<TProcedureParam>& params) {
    const TProcedureDefinition* definition = Catalogue_.Find(name);
    if (!definition) throw TDatabaseError("unknown procedure " + std::string(name));
    if (params.size() != definition->Parameters.size()) {
        throw TDatabaseError("procedure " + definition->Name + " takes " +
                             std::to_string(definition->Parameters.size()) + " parameters, called with " +
                             std::to_string(params.size()));
    }
    std::vector<TDbValue> values;
    values.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].Kind != definition->Parameters[i]) {
            throw TDatabaseError("procedure " + definition->Name + ": parameter " + std::to_string(i + 1) + " (" +
                                 params[i].Name + ") has the wrong kind");
        }
        values.push_back(params[i].Value);
    }
    const TProcedureArgs args(values);
    return Run(definition->Access == TProcedureAccess::Writes,
               [&](TSqlContext& sql) { return definition->Body(sql, args); });
}

TResultSet TDatabaseConnection::Query(std::string_view sql, const std::vector<TDbValue>& values) {
    return Run(false, [&](TSqlContext& context) { return context.Query(sql, values); });
}

int64_t TDatabaseConnection::Execute(std::string_view sql, const std::vector<TDbValue>& values) {
    return Run(true, [&](TSqlContext& context) { return context.Execute(sql, values); });
}

int TDatabaseConnection::SchemaVersion() {
    return Run(false, [](TSqlContext& sql) { return CurrentSchemaVersion(sql); });
}

TTransactionScope::TTransactionScope(TDatabaseConnection& connection)
    : Connection_(connection), State_(std::make_unique<TState>()) {
    if (TActiveScope* outer = FindActiveScope(&connection)) {
        State_->Sql = std::make_unique<TSqlContext>(*outer->Session, connection.Backend());
        return;
    }
    State_->Lease.emplace(connection.Acquire());
    soci::session& session = State_->Lease->Session();
    State_->Sql = std::make_unique<TSqlContext>(session, connection.Backend());
    try {
        State_->Sql->Execute(State_->Sql->Backend() == TDatabaseBackend::SQLite ? "BEGIN IMMEDIATE" : "BEGIN");
    } catch (...) {
        State_->Lease->Rollback();
        throw;
    }
    ActiveScopes.push_back({&connection, &session, false});
    Outermost_ = true;
}

TTransactionScope::~TTransactionScope() {
    if (!Outermost_) return;
    ActiveScopes.erase(std::find_if(ActiveScopes.begin(), ActiveScopes.end(),
                                    [this](const TActiveScope& s) { return s.Connection == &Connection_; }));
    if (!Done_) State_->Lease->Rollback();
}

TSqlContext& TTransactionScope::Sql() { return *State_->Sql; }

void TTransactionScope::Commit() {
    if (!Outermost_) return;
    TActiveScope* scope = FindActiveScope(&Connection_);
    // PostgreSQL turns COMMIT after a failed statement into a silent ROLLBACK; never report that as saved.
    if (scope && scope->Failed) throw TDatabaseError("a call inside the transaction failed; nothing was saved");
    State_->Sql->Execute("COMMIT");
    Done_ = true;
}
