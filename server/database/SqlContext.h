#pragma once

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

// SQL run on one pooled connection inside the transaction of the caller. Statements are written in one
// portable dialect with "?" for each bound value; every "?" takes the next value of the list.
// PostgreSQL infers the type of a bound value from where it stands: where it cannot (a bare "? IS NULL"),
// write CAST(? AS INTEGER). Never CAST to TIMESTAMP: SQLite keeps only the leading number of the text.
class TSqlContext {
public:
    TSqlContext(soci::session& session, TDatabaseBackend backend) : Session_(session), Backend_(backend) {}

    TDatabaseBackend Backend() const { return Backend_; }
    soci::session& Session() { return Session_; }

    TResultSet Query(std::string_view sql, const std::vector<TDbValue>& values = {});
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
    soci::session& Session_;
    TDatabaseBackend Backend_;
};

// Turns "?" placeholders, outside quoted literals, into the numbered names the database library binds.
std::string NumberPlaceholders(std::string_view sql);

// FoldText (common/Utf8.h) is what TV_FOLD(text) does in SQL on both backends, so case- and accent-blind
// comparisons and LIKE searches read `TV_FOLD(COLUMN) LIKE TV_FOLD(?)`.
