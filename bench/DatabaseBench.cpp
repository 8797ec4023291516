// One procedure round trip through the pool, on each backend: a lookup and an insert.
// PostgreSQL runs when TELVORA_TEST_PG names a server (scripts/bench.sh starts one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "database/DatabaseConnection.h"
#include "data/DatabaseFunctions.h"
#include "database/StoredProcedure.h"

namespace {

// Returns a freshly opened connection with an empty BENCH_ITEMS table and a BENCH_INSERT procedure
// added to it. For any backend other than "sqlite" it reads TELVORA_TEST_PG and returns null when
// that is unset. Only the SQLite branch writes to folder, so the callers' empty string stays empty
// for PostgreSQL and their cleanup is then skipped.
std::unique_ptr<TDatabaseConnection> OpenBackend(const std::string& backend, std::string& folder) {
    auto connection = std::make_unique<TDatabaseConnection>();
    if (backend == "sqlite") {
        // The process id keeps runs in separate folders, and remove_all discards whatever an
        // earlier process with the same id left there.
        folder = (std::filesystem::temp_directory_path() / ("telvora-bench-" + std::to_string(getpid()))).string();
        std::filesystem::remove_all(folder);
        connection->SetConnectionString("sqlite3:db=" + folder + "/bench.db");
    } else {
        const char* server = std::getenv("TELVORA_TEST_PG");
        if (!server) return nullptr;
        connection->SetConnectionString(server);
    }
    connection->Open();
    // Dropping and recreating the table means every run starts with no rows, so the keys the
    // procedure hands out start at 1 again.
    connection->Execute("DROP TABLE IF EXISTS BENCH_ITEMS");
    connection->Execute("CREATE TABLE BENCH_ITEMS (CODE_PK INTEGER PRIMARY KEY, LABEL VARCHAR(50))");
    connection->AddProcedure({"BENCH_INSERT", {{"@LABEL", TParamKind::String}}, TProcedureAccess::Writes,
                              [](TSqlContext& sql, const TProcedureArgs& args) {
                                  // The table is locked before MAX is read, so two concurrent
                                  // calls cannot compute the same next key.
                                  sql.LockTable("BENCH_ITEMS");
                                  // With no rows, COALESCE turns the NULL maximum into 0, giving
                                  // key 1. With keys 1 to 3 stored, the next key is 4.
                                  const int64_t key = DbValueAsInt64(
                                      sql.Scalar("SELECT COALESCE(MAX(CODE_PK), 0) + 1 FROM BENCH_ITEMS"));
                                  sql.Execute("INSERT INTO BENCH_ITEMS (CODE_PK, LABEL) VALUES (?, ?)", {key, args[0]});
                                  // The new key becomes the procedure's return value, narrowed to
                                  // int32_t.
                                  return TProcedureResult{static_cast<int32_t>(key), {}};
                              }});
    return connection;
}

void Lookup(benchmark::State& state, const std::string& backend) {
    std::string folder;
    auto connection = OpenBackend(backend, folder);
    if (!connection) {
        state.SkipWithError("TELVORA_TEST_PG is not set");
        return;
    }
    TDatabaseFunctions functions(*connection);
    for (auto _ : state) benchmark::DoNotOptimize(functions.GetUserEmails(1));
    // The connection is destroyed first, so the database file is closed before its folder is
    // deleted.
    connection.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

void Insert(benchmark::State& state, const std::string& backend) {
    std::string folder;
    auto connection = OpenBackend(backend, folder);
    if (!connection) {
        state.SkipWithError("TELVORA_TEST_PG is not set");
        return;
    }
    TStoredProcedure command(*connection);
    command.SetProcedureName("BENCH_INSERT");
    for (auto _ : state) {
        // The parameters are rebuilt on every pass, so their setup is part of each measured call.
        // Each pass also adds a row, so the MAX lookup runs over a table that grows with the
        // iteration count.
        command.ClearParameters();
        command.AddReturnValue();
        command.AddParameter("@LABEL", TParamKind::String, std::string("item"));
        command.ExecProc();
        benchmark::DoNotOptimize(command.ReturnValue());
    }
    connection.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

// Real time is measured because the wait on the database file or server is not CPU time of this
// process.
BENCHMARK_CAPTURE(Lookup, sqlite, std::string("sqlite"))->UseRealTime();
BENCHMARK_CAPTURE(Lookup, postgresql, std::string("postgresql"))->UseRealTime();
BENCHMARK_CAPTURE(Insert, sqlite, std::string("sqlite"))->UseRealTime();
BENCHMARK_CAPTURE(Insert, postgresql, std::string("postgresql"))->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
