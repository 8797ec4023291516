#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/DatabaseValue.h"
#include "database/ResultSet.h"
#include "common/Utf8.h"

namespace soci {
class session;
}

enum class TDatabaseBackend { SQLite, PostgreSQL };

// Lets the pool cut a connection whose statement runs past its limit: a database that stops answering
// (frozen, not closed) would otherwise hold the caller for ever, since no time-out of the server can fire.
struct TStatementWatch {
    std::atomic<int64_t> Deadline{0};  // steady-clock nanoseconds; 0 while no statement runs
    std::atomic<int64_t> Limit{0};     // nanoseconds a statement may take; 0 for no limit
};

// SQL run on one pooled connection inside the transaction of the caller. Statements are written in one
// portable dialect with "?" for each bound value; every "?" takes the next value of the list.
// PostgreSQL infers the type of a bound value from where it stands: where it cannot (a bare "? IS NULL"),
// write CAST(? AS INTEGER). Never CAST to TIMESTAMP: SQLite keeps only the leading number of the text.
class TSqlContext {
public:
    TSqlContext(soci::session& session, TDatabaseBackend backend, TStatementWatch* watch = nullptr)
        : Session_(session), Backend_(backend), Watch_(watch) {}

    TDatabaseBackend Backend() const { return Backend_; }
    soci::session& Session() { return Session_; }

    TResultSet Query(std::string_view sql, const std::vector<TDbValue>& values = {});
    // The first column of every row as a key, read in batches: a list of a million keys costs their own
    // bytes and no row objects.
    std::vector<int32_t> QueryKeys(std::string_view sql, const std::vector<TDbValue>& values = {});
    // Returns the number of rows the statement changed.
    int64_t Execute(std::string_view sql, const std::vector<TDbValue>& values = {});
    // The first column of the first row, NULL when there is no row.
    TDbValue Scalar(std::string_view sql, const std::vector<TDbValue>& values = {});
    // An INSERT ending in "RETURNING <key>"; gives the generated key.
    int64_t InsertReturningKey(std::string_view sql, const std::vector<TDbValue>& values = {});

    // Keeps other writers of the table out until the transaction ends (SQLite's write transactions
    // already exclude each other), so a "check, then write" pair cannot interleave.
    void LockTable(std::string_view table);

    // Runs a whole script of statements separated by ";" without bound values.
    void ExecuteScript(std::string_view script);

private:
    class TWatched;

    soci::session& Session_;
    TDatabaseBackend Backend_;
    TStatementWatch* Watch_;
};

// Turns "?" placeholders, outside quoted literals, into the numbered names the database library binds.
std::string NumberPlaceholders(std::string_view sql);

// FoldText (common/Utf8.h) is what TV_FOLD(text) does in SQL on both backends, so case- and accent-blind
// comparisons and LIKE searches read `TV_FOLD(COLUMN) LIKE TV_FOLD(?)`.
