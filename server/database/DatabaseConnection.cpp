/*
 * Pools database sessions for SQLite or PostgreSQL, picked by the connection string's prefix, and
 * runs every query, execute and catalogued procedure call through Run. Run reuses the session of a
 * TTransactionScope open on the same thread for this connection. Otherwise it leases one from the
 * pool, wraps writes (and all SQLite work) in BEGIN/COMMIT, and retries once on a fresh connection
 * when the old one was lost before commit. Each lease registers with a watchdog thread that cuts
 * PostgreSQL sockets whose statement outruns its limit, and Close cuts every watched call. A
 * generation counter, bumped by Open and Close, tells a returning lease whether its pool still
 * exists.
 */
#include "database/DatabaseConnection.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/Log.h"
#include "common/Utils.h"
#include "database/Schema.h"

namespace {

// One outermost TTransactionScope open on this thread: the session and watch that nested scopes
// and Run calls reuse, and whether any call inside it threw.
struct TActiveScope {
    const TDatabaseConnection* Connection;
    soci::session* Session;
    TStatementWatch* Watch;
    bool Failed;
};

// The scopes open on this thread, innermost last.
thread_local std::vector<TActiveScope> ActiveScopes;

TActiveScope* FindActiveScope(const TDatabaseConnection* connection) {
    // Searching from the back finds the innermost scope for this connection. Scopes of other
    // connections on the same thread are skipped.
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
    // Example: in "db='/a b/c.db' timeout=5", key "db" gives "/a b/c.db" and key "timeout" gives
    // "5". An unterminated quote takes the rest of the text. A missing key, or text with no '=',
    // gives an empty string, which callers treat as absent.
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
    // NULL stays NULL, so NULLS FIRST and NULLS LAST still place empty cells. SQLITE_TRANSIENT
    // makes SQLite copy the folded text before the local string is destroyed.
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
    // Functions belong to one SQLite connection, so each new session registers TV_FOLD itself. The
    // deterministic flag lets SQLite use it in index expressions.
    sqlite3_create_function_v2(backend->conn_, "TV_FOLD", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               &FoldFunction, nullptr, nullptr, nullptr);
    session << "PRAGMA foreign_keys = ON";
    session << "PRAGMA journal_mode = WAL";
    // An occurrence once acknowledged must survive a power cut.
    session << "PRAGMA synchronous = FULL";
}

void PreparePostgresql(soci::session& session, std::chrono::milliseconds statementTimeout) {
    // These settings last for the session only. statement_timeout is given in milliseconds, and 0
    // turns it off.
    session << "SET client_encoding TO 'UTF8'";
    session << "SET DateStyle TO ISO, YMD";
    session << "SET client_min_messages TO WARNING";
    session << "SET statement_timeout = " + std::to_string(statementTimeout.count());
}

PGconn* PostgresqlConnection(soci::session& session) {
    return static_cast<soci::postgresql_session_backend*>(session.get_backend())->conn_;
}

sqlite_api::sqlite3* SqliteConnection(soci::session& session) {
    return static_cast<soci::sqlite3_session_backend*>(session.get_backend())->conn_;
}

// Whether the connection to the server is gone (closed by the server, cut by the pool, the network). Asks
// libpq's state only: a round trip could itself hang on a server that stopped answering.
bool ConnectionLost(soci::session& session, TDatabaseBackend backend) {
    // SQLite never counts as lost, since it has no server connection.
    return backend == TDatabaseBackend::PostgreSQL && PQstatus(PostgresqlConnection(session)) != CONNECTION_OK;
}

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The database, its write-ahead log and its shared-memory index hold every user's data: owner only. A new
// file is created owner-only before SQLite opens it, and SQLite gives the -wal and -shm files the mode of
// the database file; files left readable by an older version are narrowed.
void ProtectSqliteFiles(const std::string& file) {
    // The 0600 mode applies only when the file is created. An existing file keeps its mode and is
    // narrowed by the loop below.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // SQLite reports why it cannot open the file
    ::close(fd);
    for (const std::string& path : {file, file + "-wal", file + "-shm"}) {
        struct stat status {};
        // Missing files and files with no group or other bits are skipped. chmod keeps only the
        // owner bits, so 0644 becomes 0600.
        if (::stat(path.c_str(), &status) != 0 || (status.st_mode & 077) == 0) continue;
        if (::chmod(path.c_str(), status.st_mode & 0700) == 0) {
            Log(TLogLevel::Warning, "database", path + " was readable by others; it is now owner-only");
        } else {
            Log(TLogLevel::Error, "database", "cannot make " + path + " owner-only: " + std::strerror(errno));
        }
    }
}

// Connection parameters a PostgreSQL connection needs to notice a server that went away: a time-out while
// connecting and TCP keepalives on idle connections. Parameters the string names itself are kept.
std::string WithPostgresqlTimeouts(std::string parameters, std::chrono::milliseconds connectTimeout) {
    const auto add = [&](const std::string& key, const std::string& value) {
        if (ParameterValue(parameters, key).empty()) parameters += " " + key + "=" + value;
    };
    // Seconds rounded up from milliseconds, at least 2: 1500 ms gives 2, 4200 ms gives 5. The
    // keepalives probe after 30 s idle, then every 10 s, and give up after 3 unanswered probes.
    add("connect_timeout", std::to_string(std::max<int64_t>(2, (connectTimeout.count() + 999) / 1000)));
    add("keepalives", "1");
    add("keepalives_idle", "30");
    add("keepalives_interval", "10");
    add("keepalives_count", "3");
    return parameters;
}

// Added to PostgreSQL's own statement_timeout so the server gets the first chance to cancel. The
// watchdog only cuts after this grace.
constexpr std::chrono::seconds kStatementGrace{2};

}  // namespace

// A connection in use, as the watchdog sees it: how to cut it, and when its running statement is overdue.
struct TDatabaseConnection::TWatchEntry {
    TStatementWatch Statement;
    int Socket = -1;                        // PostgreSQL
    sqlite_api::sqlite3* Sqlite = nullptr;  // SQLite
    bool Cut = false;

    // Makes the running statement fail now. Runs under WatchMutex_, while the session still lives.
    void CutOff() {
        // Cut stops the watchdog and Close from cutting one entry twice. shutdown makes libpq's
        // blocked read fail without closing the descriptor libpq still owns. sqlite3_interrupt
        // stops the running SQLite statement.
        Cut = true;
        if (Socket >= 0) ::shutdown(Socket, SHUT_RDWR);
        if (Sqlite) sqlite_api::sqlite3_interrupt(Sqlite);
    }
};

// A pooled connection, handed back when the lease ends; a connection that broke is dropped instead.
class TDatabaseConnection::TLease {
public:
    // Watch_ is declared after Session_, so the session is already set when it is registered with
    // the watchdog. It stays registered for the lease's whole life.
    TLease(TDatabaseConnection& owner, std::unique_ptr<soci::session> session, uint64_t generation,
           TDatabaseBackend backend)
        : Owner_(&owner),
          Session_(std::move(session)),
          Generation_(generation),
          Backend_(backend),
          Watch_(owner.Watch(*Session_)) {}
    // A moved-from lease holds no session, and its destructor returns at once. This lets
    // std::optional and return statements carry leases.
    TLease(TLease&& other) noexcept = default;
    TLease& operator=(TLease&&) = delete;
    ~TLease() {
        if (!Session_) return;
        // Unwatching comes first so the watchdog can no longer cut a session that is about to
        // return to the pool. A lost connection counts as broken even when no failure marked it.
        Owner_->Unwatch(Watch_);
        if (Broken_ || ConnectionLost(*Session_, Backend_)) Broken_ = true;
        bool current = false;
        {
            std::lock_guard lock(Owner_->Mutex_);
            // Open and Close bump Generation_, so a mismatch means Total_ and Idle_ now belong to
            // another pool, and this session must not be counted or pooled there.
            current = Generation_ == Owner_->Generation_;
        }
        // A connection of a pool that was closed or reopened meanwhile goes, outside the lock.
        if (!current) {
            Session_.reset();
            return;
        }
        Owner_->Release(std::move(Session_), Broken_);
    }

    soci::session& Session() { return *Session_; }
    TStatementWatch* Watch() { return &Watch_->Statement; }
    TSqlContext Sql() { return TSqlContext(*Session_, Backend_, Watch()); }
    bool Lost() const { return ConnectionLost(*Session_, Backend_); }
    void MarkBroken() { Broken_ = true; }

    // After a failure: undo what the transaction did, and give up the connection if it no longer answers.
    void Rollback() {
        // A lost connection cannot run ROLLBACK. It is marked broken, so the release drops it and
        // its transaction ends with it.
        if (Lost()) {
            Broken_ = true;
            return;
        }
        try {
            Sql().Execute("ROLLBACK");
        } catch (const std::exception& e) {
            Log(TLogLevel::Warning, "database", std::string("a rollback failed; the connection is dropped: ") + e.what());
            Broken_ = true;
        }
    }

private:
    TDatabaseConnection* Owner_;
    std::unique_ptr<soci::session> Session_;
    uint64_t Generation_;
    TDatabaseBackend Backend_;
    std::shared_ptr<TWatchEntry> Watch_;
    bool Broken_ = false;
};

struct TTransactionScope::TState {
    // The lease stays empty in a nested scope, which borrows the outer scope's session.
    std::optional<TDatabaseConnection::TLease> Lease;
    std::unique_ptr<TSqlContext> Sql;
};

// The catalogue is filled once here. Call looks up every procedure in it.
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
    // A count of zero becomes 1, so Acquire can always open at least one connection.
    MaxConnections_ = std::max<size_t>(1, count);
}

void TDatabaseConnection::SetTimeouts(const TDatabaseTimeouts& timeouts) {
    std::lock_guard lock(Mutex_);
    Timeouts_ = timeouts;
}

TDatabaseTimeouts TDatabaseConnection::Timeouts() const {
    std::lock_guard lock(Mutex_);
    return Timeouts_;
}

bool TDatabaseConnection::Connected() const {
    std::lock_guard lock(Mutex_);
    return Open_;
}

TDatabaseBackend TDatabaseConnection::Backend() const {
    std::lock_guard lock(Mutex_);
    return Backend_;
}

// The settings are copied under the lock and the connection is made outside it, so a slow server
// does not block other users of Mutex_.
std::unique_ptr<soci::session> TDatabaseConnection::Connect() const {
    std::string text;
    TDatabaseTimeouts timeouts;
    {
        std::lock_guard lock(Mutex_);
        text = ConnectionString_;
        timeouts = Timeouts_;
    }
    const TParsedConnectionString parsed = ParseConnectionString(text);
    try {
        if (parsed.Backend == TDatabaseBackend::SQLite) {
            std::string parameters = parsed.Parameters;
            const std::string file = ParameterValue(parameters, "db");
            if (file.empty()) throw TDatabaseError("the SQLite connection string names no file (db=...)");
            // Writers wait for each other instead of failing at once.
            if (ParameterValue(parameters, "timeout").empty()) parameters += " timeout=10";
            if (file != ":memory:") {
                const std::filesystem::path folder = std::filesystem::path(file).parent_path();
                std::error_code error;
                // A failure to create the folder is only logged. Opening the file then reports the
                // error that matters.
                if (!folder.empty()) std::filesystem::create_directories(folder, error);
                if (error) Log(TLogLevel::Warning, "database", "cannot create " + folder.string() + ": " + error.message());
                ProtectSqliteFiles(file);
            }
            auto session = std::make_unique<soci::session>(*soci::factory_sqlite3(), parameters);
            PrepareSqlite(*session);
            return session;
        }
        auto session = std::make_unique<soci::session>(*soci::factory_postgresql(),
                                                       WithPostgresqlTimeouts(parsed.Parameters, timeouts.Connect));
        PreparePostgresql(*session, timeouts.Statement);
        return session;
    } catch (const soci::soci_error& e) {
        // soci errors are rethrown as TDatabaseError so callers catch a single type.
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
    // The first session is connected and upgraded before any state changes, so a failure here
    // leaves the connection closed as it was.
    std::unique_ptr<soci::session> session = Connect();
    {
        TSqlContext sql(*session, parsed.Backend);
        // A long upgrade of a large database is no statement to cut short.
        if (parsed.Backend == TDatabaseBackend::PostgreSQL) sql.Execute("SET statement_timeout = 0");
        UpgradeSchema(sql);
        if (parsed.Backend == TDatabaseBackend::PostgreSQL) {
            // Restores the normal statement limit that the upgrade lifted, before the session
            // joins the pool.
            sql.Execute("SET statement_timeout = " + std::to_string(Timeouts().Statement.count()));
        }
    }
    std::vector<TIdleSession> previous;
    {
        std::lock_guard lock(Mutex_);
        Backend_ = parsed.Backend;
        // Any idle sessions from before are moved into `previous` and closed when Open returns,
        // outside the lock. Total_ = 1 counts the session just made.
        previous.swap(Idle_);
        Idle_.push_back({std::move(session), std::chrono::steady_clock::now()});
        Total_ = 1;
        // Leases still out from an earlier opening see the new generation and drop their sessions
        // instead of pooling them.
        ++Generation_;
        Open_ = true;
    }
    // An earlier watchdog is stopped and joined before the new one replaces it.
    StopWatching();
    Watchdog_ = std::jthread([this](std::stop_token stop) { WatchStatements(stop); });
}

void TDatabaseConnection::Close() {
    std::vector<TIdleSession> idle;
    {
        std::lock_guard lock(Mutex_);
        // The idle sessions move to a local so they close outside the lock. The notify wakes
        // threads waiting in Acquire so they see Open_ false and throw.
        idle.swap(Idle_);
        Total_ = 0;
        ++Generation_;
        Open_ = false;
    }
    Available_.notify_all();
    {
        // Calls still running end now instead of waiting on a database that may never answer.
        std::lock_guard lock(WatchMutex_);
        for (const auto& entry : Watched_) {
            if (!entry->Cut) entry->CutOff();
        }
    }
    StopWatching();
    // The idle connections are closed here, outside every lock.
}

void TDatabaseConnection::StopWatching() {
    // Not joinable when never opened or already stopped, so a second Close, including the
    // destructor's, passes through.
    if (!Watchdog_.joinable()) return;
    Watchdog_.request_stop();
    Watchdog_.join();
}

std::shared_ptr<TDatabaseConnection::TWatchEntry> TDatabaseConnection::Watch(soci::session& session) {
    auto entry = std::make_shared<TWatchEntry>();
    const TDatabaseBackend backend = Backend();
    if (backend == TDatabaseBackend::PostgreSQL) {
        // The socket is read now, while the session is known to be alive, for CutOff to use later.
        // Example: a 30 000 ms statement timeout gives a limit of 32 s in nanoseconds.
        entry->Socket = PQsocket(PostgresqlConnection(session));
        const auto statement = Timeouts().Statement;
        if (statement.count() > 0) {
            entry->Statement.Limit =
                std::chrono::duration_cast<std::chrono::nanoseconds>(statement + kStatementGrace).count();
        }
    } else {
        // SQLite entries have no socket and the watchdog skips them. Only Close interrupts them.
        entry->Sqlite = SqliteConnection(session);
    }
    std::lock_guard lock(WatchMutex_);
    Watched_.push_back(entry);
    return entry;
}

void TDatabaseConnection::Unwatch(const std::shared_ptr<TWatchEntry>& entry) {
    std::lock_guard lock(WatchMutex_);
    std::erase(Watched_, entry);
}

void TDatabaseConnection::WatchStatements(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex);
            // The predicate is never true, so the wait ends after 250 ms or as soon as a stop is
            // requested. The local mutex serves this wait alone.
            wake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
        }
        if (stop.stop_requested()) return;
        const int64_t now = SteadyNanoseconds();
        std::vector<std::string> cut;
        {
            std::lock_guard lock(WatchMutex_);
            for (const auto& entry : Watched_) {
                // A deadline of 0 is never cut. Socket numbers are gathered here and logged only
                // after WatchMutex_ is released.
                const int64_t deadline = entry->Statement.Deadline.load();
                if (deadline != 0 && deadline < now && !entry->Cut && entry->Socket >= 0) {
                    entry->CutOff();
                    cut.push_back(std::to_string(entry->Socket));
                }
            }
        }
        for (const std::string& socket : cut) {
            Log(TLogLevel::Error, "database",
                "the database did not answer a statement in time; its connection (socket " + socket + ") was cut");
        }
    }
}

TDatabaseConnection::TLease TDatabaseConnection::Acquire() {
    // One deadline covers every round, so dropping stale connections does not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + Timeouts().PoolWait;
    // A stale idle connection is dropped and the next one tried; each round either returns or drops one.
    for (;;) {
        std::optional<TLease> lease;
        bool check = false;
        {
            std::unique_lock lock(Mutex_);
            if (!Open_) throw TDatabaseError("the database connection is not open");
            // Waits while every slot is busy. Close also wakes waiters, through the !Open_ term.
            const auto ready = [this] { return !Idle_.empty() || Total_ < MaxConnections_ || !Open_; };
            if (!Available_.wait_until(lock, deadline, ready)) {
                const std::string message = "the database connection pool is exhausted: all " +
                                            std::to_string(Total_) + " connections stayed busy for " +
                                            std::to_string(Timeouts_.PoolWait.count()) + " ms";
                lock.unlock();
                Log(TLogLevel::Error, "database", message);
                throw TDatabaseError(message);
            }
            if (!Open_) throw TDatabaseError("the database connection was closed");
            const uint64_t generation = Generation_;
            // With no idle session, a slot is reserved by raising Total_ under the lock, and the
            // connection is made outside it. Otherwise the most recently returned session is
            // taken.
            if (Idle_.empty()) {
                ++Total_;
            } else {
                TIdleSession idle = std::move(Idle_.back());
                Idle_.pop_back();
                // Only a session idle for at least IdleCheck is probed with SELECT 1 before use.
                check = std::chrono::steady_clock::now() - idle.Since >= Timeouts_.IdleCheck;
                const TDatabaseBackend backend = Backend_;
                lock.unlock();
                lease.emplace(*this, std::move(idle.Session), generation, backend);
            }
            if (!lease) {
                lock.unlock();
                try {
                    std::unique_ptr<soci::session> session = Connect();
                    lease.emplace(*this, std::move(session), generation, Backend());
                } catch (...) {
                    {
                        std::lock_guard relock(Mutex_);
                        // A failed connect gives back its reserved slot, unless Open or Close
                        // reset Total_ in between. One waiter is woken for the freed slot.
                        if (generation == Generation_) --Total_;
                    }
                    Available_.notify_one();
                    throw;
                }
                return std::move(*lease);
            }
        }
        if (!check) return std::move(*lease);
        try {
            lease->Sql().Execute("SELECT 1");
            return std::move(*lease);
        } catch (const std::exception& e) {
            Log(TLogLevel::Warning, "database",
                std::string("a pooled connection that sat idle no longer answers; it is replaced: ") + e.what());
            // The broken lease is destroyed at the end of this round, which lowers Total_. The
            // loop then tries the next idle session or a new connection.
            lease->MarkBroken();
        }
    }
}

void TDatabaseConnection::Release(std::unique_ptr<soci::session> session, bool broken) {
    // `closing` takes the broken session so it is destroyed after the lock is released.
    std::unique_ptr<soci::session> closing;
    {
        std::lock_guard lock(Mutex_);
        if (broken) {
            --Total_;
            closing = std::move(session);
        } else {
            Idle_.push_back({std::move(session), std::chrono::steady_clock::now()});
        }
    }
    Available_.notify_one();
    // A broken connection is closed here, outside the lock.
}

template <class Work>
auto TDatabaseConnection::Run(bool writes, Work&& work) {
    // Counted once per call, however many attempts it takes.
    ++CallsMade_;
    // Inside a scope the work runs on the scope's session with no BEGIN or COMMIT of its own. A
    // failure marks the scope so its Commit refuses.
    if (TActiveScope* scope = FindActiveScope(this)) {
        TSqlContext sql(*scope->Session, Backend(), scope->Watch);
        try {
            return work(sql);
        } catch (...) {
            scope->Failed = true;
            throw;
        }
    }
    // A call whose connection was lost before it could commit ran nothing that stays: it is tried once more
    // on a fresh connection (the server restarted, or the pool cut a silent one). A failure at COMMIT is
    // never repeated: the write may have been stored.
    for (int attempt = 1;; ++attempt) {
        TLease lease = Acquire();
        TSqlContext sql = lease.Sql();
        // In PostgreSQL every statement of a transaction reads from a fresh snapshot anyway, so a reading call
        // would gain nothing from BEGIN and COMMIT but two round trips.
        const bool transaction = writes || sql.Backend() == TDatabaseBackend::SQLite;
        bool committing = false;
        try {
            if (!transaction) return work(sql);
            // BEGIN IMMEDIATE takes SQLite's write lock at the start, so a writer waits for others
            // at BEGIN, up to the busy timeout, instead of failing halfway through.
            sql.Execute(writes && sql.Backend() == TDatabaseBackend::SQLite ? "BEGIN IMMEDIATE" : "BEGIN");
            auto result = work(sql);
            committing = true;
            sql.Execute("COMMIT");
            return result;
        } catch (const std::exception& e) {
            // A lost lease is only marked broken, since nothing can be rolled back on it. A live
            // one is rolled back when a transaction was open. A PostgreSQL read has nothing to
            // undo.
            const bool lost = lease.Lost();
            if (lost) {
                lease.MarkBroken();
            } else if (transaction) {
                lease.Rollback();
            }
            // Retried only if all hold: the connection was lost, COMMIT had not started, this is
            // the first attempt, and the pool is still open. Example: a read fails because the
            // server restarted, so it is logged and run on a new lease; a second loss throws.
            if (!lost || committing || attempt > 1 || !Connected()) throw;
            Log(TLogLevel::Warning, "database",
                std::string("the database connection was lost; the call runs once more on a new one: ") + e.what());
        } catch (...) {
            // Exceptions not derived from std::exception are rolled back and never retried.
            if (transaction) lease.Rollback();
            throw;
        }
    }
}

void TDatabaseConnection::CheckProcedureCall(const TProcedureDefinition& definition,
                                             const std::vector<TProcedureParam>& params) const {
    const auto& declared = definition.Parameters;
    // Names must match in count and order, compared with SameText. Example message: "procedure X
    // takes (@A, @B), called with (@A)".
    bool sameNames = params.size() == declared.size();
    for (size_t i = 0; sameNames && i < params.size(); ++i) sameNames = SameText(params[i].Name, declared[i].Name);
    if (!sameNames) {
        const auto list = [](const auto& items) {
            std::string text;
            for (const auto& item : items) text += (text.empty() ? "" : ", ") + item.Name;
            return "(" + text + ")";
        };
        throw TDatabaseError("procedure " + definition.Name + " takes " + list(declared) + ", called with " +
                             list(params));
    }
    // Kinds are checked only once all names have matched, so parameter i here is the declared
    // parameter i.
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].Kind != declared[i].Kind) {
            throw TDatabaseError("procedure " + definition.Name + ": parameter " + declared[i].Name +
                                 " has the wrong kind");
        }
    }
}

TProcedureResult TDatabaseConnection::Call(std::string_view name, const std::vector<TProcedureParam>& params) {
    const TProcedureDefinition* definition = Catalogue_.Find(name);
    if (!definition) throw TDatabaseError("unknown procedure " + std::string(name));
    CheckProcedureCall(*definition, params);
    std::vector<TDbValue> values;
    values.reserve(params.size());
    // Values are copied in declared order, and the body reads them by position. The procedure's
    // Access decides whether Run opens a write transaction.
    for (const TProcedureParam& param : params) values.push_back(param.Value);
    const TProcedureArgs args(values);
    return Run(definition->Access == TProcedureAccess::Writes,
               [&](TSqlContext& sql) { return definition->Body(sql, args); });
}

TResultSet TDatabaseConnection::Query(std::string_view sql, const std::vector<TDbValue>& values) {
    // Run as a read, so on PostgreSQL it runs without BEGIN and COMMIT.
    return Run(false, [&](TSqlContext& context) { return context.Query(sql, values); });
}

std::vector<int32_t> TDatabaseConnection::QueryKeys(std::string_view sql, const std::vector<TDbValue>& values) {
    return Run(false, [&](TSqlContext& context) { return context.QueryKeys(sql, values); });
}

int64_t TDatabaseConnection::Execute(std::string_view sql, const std::vector<TDbValue>& values) {
    return Run(true, [&](TSqlContext& context) { return context.Execute(sql, values); });
}

int TDatabaseConnection::SchemaVersion() {
    return Run(false, [](TSqlContext& sql) { return CurrentSchemaVersion(sql); });
}

TTransactionScope::TTransactionScope(TDatabaseConnection& connection)
    : Connection_(connection), State_(std::make_unique<TState>()) {
    // A nested scope on the same thread shares the outer session. It pushes no entry and leaves
    // Outermost_ false, so its Commit and destructor do nothing.
    if (TActiveScope* outer = FindActiveScope(&connection)) {
        State_->Sql = std::make_unique<TSqlContext>(*outer->Session, connection.Backend(), outer->Watch);
        return;
    }
    // Nothing has run yet, so a connection lost at BEGIN is replaced once.
    for (int attempt = 1;; ++attempt) {
        State_->Lease.emplace(connection.Acquire());
        State_->Sql = std::make_unique<TSqlContext>(State_->Lease->Sql());
        try {
            State_->Sql->Execute(State_->Sql->Backend() == TDatabaseBackend::SQLite ? "BEGIN IMMEDIATE" : "BEGIN");
            break;
        } catch (const std::exception& e) {
            const bool lost = State_->Lease->Lost();
            // On a lost lease Rollback only marks it broken. On a live one it undoes whatever the
            // failed BEGIN left.
            State_->Lease->Rollback();
            State_->Sql.reset();
            State_->Lease.reset();
            if (!lost || attempt > 1) throw;
            Log(TLogLevel::Warning, "database", std::string("the database connection was lost at BEGIN: ") + e.what());
        }
    }
    // Registered only after BEGIN succeeds. The pointers refer into the heap-held State_, so they
    // stay valid while this scope lives.
    ActiveScopes.push_back({&connection, &State_->Lease->Session(), State_->Lease->Watch(), false});
    Outermost_ = true;
}

TTransactionScope::~TTransactionScope() {
    if (!Outermost_) return;
    // Nested scopes push no entry, so the only entry for this connection is this scope's own.
    ActiveScopes.erase(std::find_if(ActiveScopes.begin(), ActiveScopes.end(),
                                    [this](const TActiveScope& s) { return s.Connection == &Connection_; }));
    // Without a successful Commit the transaction is rolled back. The lease then returns to the
    // pool when State_ is destroyed.
    if (!Done_) State_->Lease->Rollback();
}

TSqlContext& TTransactionScope::Sql() { return *State_->Sql; }

void TTransactionScope::Commit() {
    // A nested Commit is a no-op. Only the outermost scope decides.
    if (!Outermost_) return;
    TActiveScope* scope = FindActiveScope(&Connection_);
    // PostgreSQL turns COMMIT after a failed statement into a silent ROLLBACK; never report that as saved.
    if (scope && scope->Failed) throw TDatabaseError("a call inside the transaction failed; nothing was saved");
    State_->Sql->Execute("COMMIT");
    // Done_ is set only after COMMIT returns, so a COMMIT that throws still gets the destructor's
    // rollback.
    Done_ = true;
}
