#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/DatabaseConnection.h"

// A fresh database holding only the schema and its seed rows, on one backend: "sqlite" (a temporary
// file) or "postgresql" (a schema of its own on the server TELVORA_TEST_PG names; dropped afterwards).
class TTestDatabase {
public:
    explicit TTestDatabase(const std::string& backend);
    ~TTestDatabase();
    TTestDatabase(const TTestDatabase&) = delete;
    TTestDatabase& operator=(const TTestDatabase&) = delete;

    const std::string& ConnectionString() const { return ConnectionString_; }
    // An opened connection on the database.
    TDatabaseConnection& Connection() { return *Connection_; }

private:
    std::string Backend_;
    std::string ConnectionString_;
    std::string Folder_;
    std::string PgSchema_;
    std::unique_ptr<TDatabaseConnection> Connection_;
};

// Runs one statement on the PostgreSQL server TELVORA_TEST_PG names; throws on failure.
void PgExecute(const std::string& sql);
// That server's connection string with another database name.
std::string PgConnectionStringFor(const std::string& database);

// True when PostgreSQL tests can run; when TELVORA_REQUIRE_PG is set a missing server is a failure.
bool PostgresAvailable();

// Base of every test that touches the database: runs once per backend.
class TBackendTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
    void TearDown() override;
    TDatabaseConnection& Connection() { return Database_->Connection(); }
    TTestDatabase& Database() { return *Database_; }
    bool IsPostgres() const { return GetParam() == "postgresql"; }

private:
    std::unique_ptr<TTestDatabase> Database_;
};

#define TELVORA_INSTANTIATE_BACKENDS(Fixture)                                          \
    INSTANTIATE_TEST_SUITE_P(Backends, Fixture, ::testing::Values("sqlite", "postgresql"), \
                             [](const ::testing::TestParamInfo<std::string>& info) { return info.param; })
