// Chart counts over a log of 1 000 000 occurrences spread over three years (about 900 a day), on SQLite and
// on PostgreSQL (when TELVORA_TEST_PG names a server; scripts/bench.sh starts one). The target: a per-day
// chart of the whole log in under 500 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <memory>

#include "common/DateTime.h"
#include "common/Utils.h"
#include "reports/ChartReport.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kOccurrences = 1'000'000;
constexpr int64_t kSecondsOverThreeYears = 3 * 365 * 86400;

// The log of kOccurrences rows, written in batches.
void Write(TDatabaseConnection& connection) {
    connection.Execute("DELETE FROM T_OCCURRENCES_CUSTOM_FIELDS");
    connection.Execute("DELETE FROM T_OCCURRENCE_CAMERAS");
    connection.Execute("DELETE FROM T_OCCURRENCES");
    connection.Execute("DELETE FROM T_OCCURRENCE_TYPES WHERE CODE_PK BETWEEN 901 AND 904");
    connection.Execute(
        "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (901, 901, 'Intrusão', 1), "
        "(902, 902, 'Alarme', 1), (903, 903, 'Falha de vídeo', 1), (904, 904, 'Incêndio', 1)");
    // Occurrence i happens i * 97 seconds (modulo three years) after 1 January 2023.
    const std::string moment = connection.Backend() == TDatabaseBackend::PostgreSQL
                                   ? "TIMESTAMP '2023-01-01 00:00:00' + ((N.I * 97) % " +
                                         std::to_string(kSecondsOverThreeYears) + ") * INTERVAL '1 second'"
                                   : "datetime('2023-01-01 00:00:00', '+' || ((N.I * 97) % " +
                                         std::to_string(kSecondsOverThreeYears) + ") || ' seconds')";
    constexpr int64_t kBatch = 100'000;
    for (int64_t first = 1; first <= kOccurrences; first += kBatch) {
        connection.Execute("WITH RECURSIVE N(I) AS (SELECT " + std::to_string(first) +
                           " UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(first + kBatch - 1) +
                           ") INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OWNER, "
                           "OCCURRENCE, ARRANGEMENTS, DATE) SELECT N.I, " + moment +
                           ", 901 + N.I % 4, 1, 1, 'Porta aberta', 'Verificado', " + moment + " FROM N");
    }
}

// The log, written once per database: one that holds it already is used as it is.
void Fill(TDatabaseConnection& connection) {
    const int64_t stored = DbValueAsInt64(
        connection.Query("SELECT COUNT(*) AS N FROM T_OCCURRENCES").FieldAt(0, "N").Value());
    if (stored < kOccurrences) Write(connection);
    // What autovacuum would have gathered by now: the statistics of the day included.
    if (connection.Backend() == TDatabaseBackend::PostgreSQL) connection.Execute("ANALYZE T_OCCURRENCES");
}

std::unique_ptr<TDatabaseConnection> Open(benchmark::State& state, const std::string& backend) {
    auto connection = std::make_unique<TDatabaseConnection>();
    if (backend == "sqlite") {
        const fs::path folder = fs::temp_directory_path() / "telvora-bench-charts";
        fs::create_directories(folder);
        connection->SetConnectionString("sqlite3:db=" + (folder / "charts.db").string() + " timeout=10");
    } else {
        const char* server = std::getenv("TELVORA_TEST_PG");
        if (!server) {
            state.SkipWithError("TELVORA_TEST_PG is not set");
            return nullptr;
        }
        connection->SetConnectionString(server);
    }
    // Writing the log takes longer than a page's statement may.
    TDatabaseTimeouts timeouts = connection->Timeouts();
    timeouts.Statement = std::chrono::milliseconds(0);
    connection->SetTimeouts(timeouts);
    connection->Open();
    Fill(*connection);
    return connection;
}

void Chart(benchmark::State& state, const std::string& backend, uint8_t grouping, bool oneMonth) {
    const auto connection = Open(state, backend);
    if (!connection) return;
    TOccurrenceChartReportFilter filter;
    ClearOccurrenceChartFilter(filter);
    filter.Grouping = grouping;
    if (oneMonth) {
        filter.DateFrom = StartOfDay(EncodeDate(2024, 5, 1));
        filter.DateTo = EndOfDay(EncodeDate(2024, 5, 31));
    }
    TOccurrenceChartReport report(*connection);
    for (auto _ : state) {
        report.Execute(filter);
        benchmark::DoNotOptimize(report.Count());
    }
    state.counters["items"] = static_cast<double>(report.Count());
}

}  // namespace

BENCHMARK_CAPTURE(Chart, sqlite_per_day, std::string("sqlite"), cgPerDay, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chart, sqlite_per_type, std::string("sqlite"), cgPerType, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chart, sqlite_one_month_per_day, std::string("sqlite"), cgPerDay, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chart, postgresql_per_day, std::string("postgresql"), cgPerDay, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chart, postgresql_per_type, std::string("postgresql"), cgPerType, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chart, postgresql_one_month_per_day, std::string("postgresql"), cgPerDay, true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
