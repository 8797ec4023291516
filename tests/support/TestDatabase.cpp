/*
 * Gives each test its own empty database on SQLite or PostgreSQL and removes it afterwards. SQLite
 * gets a new file in a randomly named temporary folder. PostgreSQL gets a randomly named schema on
 * the server named in TELVORA_TEST_PG, and the connection string puts that schema on the search
 * path. Schemas are created and dropped through short-lived libpq connections in PgExecute, while
 * the code under test uses the TDatabaseConnection opened in the constructor. TBackendTest builds
 * the database for the test's backend parameter and skips or fails PostgreSQL runs when no server
 * is configured.
 */
#include "tests/support/TestDatabase.h"

#include <libpq-fe.h>
#include <sys/random.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

std::string RandomSuffix() {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) throw std::runtime_error("getrandom failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        // Each byte becomes two hex digits, high half first: 0xa7 gives 'a' (10) then '7', so
        // eight bytes give 16 characters.
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::string PgServer() {
    const char* value = std::getenv("TELVORA_TEST_PG");
    // An unset variable gives an empty string, which PostgresAvailable takes to mean no server.
    return value ? value : "";
}

// The libpq part of a "postgresql:..." connection string.
std::string PgConninfo() {
    std::string text = PgServer();
    // Only the scheme prefix is dropped: "postgresql:host=h dbname=d" becomes "host=h dbname=d".
    if (text.starts_with("postgresql://")) return text.substr(13);
    if (text.starts_with("postgresql:")) return text.substr(11);
    return text;
}

}  // namespace

void PgExecute(const std::string& sql) {
    PGconn* conn = PQconnectdb(PgConninfo().c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        // Raising the message level keeps NOTICE messages, such as the ones DROP SCHEMA ...
        // CASCADE sends, out of the test output.
        PQclear(PQexec(conn, "SET client_min_messages TO WARNING"));
        PGresult* result = PQexec(conn, sql.c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQresultErrorMessage(result);
        PQclear(result);
    }
    // The connection is finished before any throw, including after a failed connect, which still
    // returns a connection object to free.
    PQfinish(conn);
    if (!error.empty()) throw std::runtime_error("PostgreSQL: " + error);
}

std::string PgConnectionStringFor(const std::string& database) {
    std::string text = PgServer();
    const size_t at = text.find("dbname=");
    if (at == std::string::npos) return text + " dbname=" + database;
    const size_t end = text.find(' ', at);
    // Only the dbname value is swapped: "postgresql:host=h dbname=a user=u" with "b" becomes
    // "postgresql:host=h dbname=b user=u"; without a dbname, one is appended.
    return text.replace(at, end == std::string::npos ? std::string::npos : end - at, "dbname=" + database);
}

bool PostgresAvailable() { return !PgServer().empty(); }

TTestDatabase::TTestDatabase(const std::string& backend) : Backend_(backend) {
    if (backend == "sqlite") {
        Folder_ = (std::filesystem::temp_directory_path() / ("telvora-test-" + RandomSuffix())).string();
        std::filesystem::create_directories(Folder_);
        ConnectionString_ = "sqlite3:db=" + Folder_ + "/telvora.db timeout=30";
    } else if (backend == "postgresql") {
        PgSchema_ = "tv_" + RandomSuffix();
        PgExecute("CREATE SCHEMA " + PgSchema_);
        // With the schema first on the search path, unqualified tables are created in and read
        // from the test's own schema.
        ConnectionString_ = PgServer() + " options='-c search_path=" + PgSchema_ + "'";
    } else {
        throw std::invalid_argument("unknown backend " + backend);
    }
    Connection_ = std::make_unique<TDatabaseConnection>();
    Connection_->SetConnectionString(ConnectionString_);
    Connection_->Open();
}

TTestDatabase::~TTestDatabase() {
    // The connection is closed before its file or schema is removed.
    Connection_.reset();
    if (!Folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Folder_, ignored);
    }
    if (!PgSchema_.empty()) {
        // A failed drop is swallowed so the destructor never throws.
        try {
            PgExecute("DROP SCHEMA " + PgSchema_ + " CASCADE");
        } catch (const std::exception&) {
            // A schema left behind only costs space on the throwaway server.
        }
    }
}

void TBackendTest::SetUp() {
    if (GetParam() == "postgresql" && !PostgresAvailable()) {
        // With TELVORA_REQUIRE_PG set, a missing server fails the test instead of skipping it;
        // either way SetUp returns before a database is made.
        if (std::getenv("TELVORA_REQUIRE_PG")) FAIL() << "TELVORA_TEST_PG is not set";
        GTEST_SKIP() << "TELVORA_TEST_PG is not set; run scripts/test.sh for both backends";
    }
    Database_ = std::make_unique<TTestDatabase>(GetParam());
}

void TBackendTest::TearDown() { Database_.reset(); }
