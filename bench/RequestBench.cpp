// The help desk over 100 000 requests with their steps (a fifth in each state, resolutions with a repaired
// camera, approvals, an opening value each), on each backend (PostgreSQL when TELVORA_TEST_PG names a
// server; scripts/bench.sh starts one): the first page of the request list for every request and for a
// search by words, as the list page reads them (count, then one page), and what the request page reads
// when it opens (the full request, the step fields and every device).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "data/DatabaseManager.h"
#include "data/RequestFilter.h"
#include "helpdesk/RequestListPage.h"

namespace {

// The row count Generate aims for: it does nothing when T_REQUESTS already holds at least this
// many rows, and otherwise appends exactly this many.
constexpr int kRequests = 100000;

// Owns the connection and, for SQLite, the temporary folder of its database file; the destructor
// closes the connection before removing the folder, and an empty Folder, as with PostgreSQL,
// removes nothing.
struct TBenchDatabase {
    std::string Folder;
    std::unique_ptr<TDatabaseConnection> Connection;
    ~TBenchDatabase() {
        Connection.reset();
        if (!Folder.empty()) std::filesystem::remove_all(Folder);
    }
};

// Reads the column named N of the first row, so every query passed here aliases its value as N; an
// empty result gives 0.
int64_t Scalar(TDatabaseConnection& connection, const std::string& sql) {
    TResultSet result = connection.Query(sql);
    return result.Eof() ? 0 : result.FieldByName("N").AsInt64();
}

// Fills the database with the requests, unless an earlier run on the same server already did.
void Generate(TDatabaseConnection& connection) {
    if (Scalar(connection, "SELECT COUNT(*) AS N FROM T_REQUESTS") >= kRequests) return;
    TDatabaseManager manager(connection);
    // The process id makes the names unique, so each record inserted below can be found again by
    // name among those left by earlier runs.
    const std::string suffix = std::to_string(getpid());
    TRequestTypeData type;
    type.CODE = kNoValue;
    type.NAME = "Bench " + suffix;
    type.ENABLED = true;
    type.SOLVE_TIME = 4;
    manager.RequestTypes->Insert(type);
    // The stored row with the same name is read back to learn the code the database gave it.
    for (const TRequestTypeData& stored : manager.RequestTypes->Select(true))
        if (stored.NAME == type.NAME) type = stored;
    manager.Cameras->Insert(TCameraData{{0, "Bench camera " + suffix, "", true, ""}});
    int32_t camera = 0;
    for (const TCameraData& stored : manager.Cameras->Select(true))
        if (stored.NAME == "Bench camera " + suffix) camera = stored.CODE_PK;
    TCustomFieldData field;
    field.NAME = "Bench field " + suffix;
    field.SYSTEM_REGISTER = srRequestInsertion;
    field.ENABLED = true;
    field.FIELD_TYPE = cftText;
    field.Items = {{-1, 0, field.NAME, true}};
    manager.CustomFields->Insert(field);
    int32_t item = 0;
    for (const TCustomFieldData& stored : manager.CustomFields->Select(srRequestInsertion, true))
        if (stored.NAME == field.NAME) item = stored.Items.at(0).CODE;

    const bool sqlite = connection.Backend() == TDatabaseBackend::SQLite;
    // New codes start after the highest existing one, so the generated rows never collide with
    // rows already present; with an empty table the series runs from 1 to 100000.
    const int64_t first = Scalar(connection, "SELECT COALESCE(MAX(CODE), 0) AS N FROM T_REQUESTS");
    const std::string numbers = "WITH RECURSIVE N(I) AS (SELECT CAST(" + std::to_string(first + 1) +
                                " AS BIGINT) UNION ALL SELECT I + 1 FROM N WHERE I < " +
                                std::to_string(first + kRequests) + ") ";
    const auto minutes = [&](const std::string& offset) {
        return sqlite ? "datetime('2020-01-01', '+' || (I * 5 + " + offset + ") || ' minutes')"
                      : "TIMESTAMP '2020-01-01' + (I * 5 + " + offset + ") * INTERVAL '1 minute'";
    };
    // Gives each request a state from 1 to 5, one fifth of the rows each: I = 7 gives 3. Every
    // tenth request, whose title carries the words the search benchmarks look for, has I % 5 = 0
    // and so state 1; RESERVED stays NULL for state 1.
    const std::string state = "(1 + I % 5)";
    connection.Execute("INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR, TITLE, PROBLEMS, RESERVED) " +
                       numbers + "SELECT I, " + std::to_string(type.CODE_PK) + ", " + minutes("0") +
                       ", 1, 'Falha ' || I || CASE WHEN I % 10 = 0 THEN ' porta norte' ELSE ' câmera' END, "
                       "'Sem imagem desde a troca de turno', CASE WHEN " + state + " >= 2 THEN 1 END FROM N");
    // The states in their order, so that the latest change of each request is its current state.
    for (const auto& [step, condition] : {std::pair{"1", "1 = 1"}, std::pair{"2", "(1 + I % 5) >= 2"},
                                          std::pair{"3", "(1 + I % 5) >= 3"}, std::pair{"(1 + I % 5)", "(1 + I % 5) >= 4"}}) {
        // The last pass inserts the request's own state, so a request in state 5 gets the changes
        // 1, 2, 3, 5 and one in state 4 gets 1, 2, 3, 4; all changes of one request share one
        // date.
        connection.Execute("INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) " + numbers + "SELECT I, " +
                           step + ", " + minutes("1") + " FROM N WHERE " + condition);
    }
    // Requests from state 3 on get a resolution with the bench camera as the repaired device, and
    // from state 4 on also an approval.
    connection.Execute("INSERT INTO T_REQUESTS_END (REQUEST, DATE, ARRANGEMENTS) " + numbers + "SELECT I, " +
                       minutes("2") + ", 'Cabo trocado' FROM N WHERE " + state + " >= 3");
    connection.Execute("INSERT INTO T_REQUESTS_END_CAMERAS (REQUEST, CAMERA) " + numbers + "SELECT I, " +
                       std::to_string(camera) + " FROM N WHERE " + state + " >= 3");
    connection.Execute("INSERT INTO T_REQUESTS_APPROVATION (REQUEST, DATE, OBS) " + numbers + "SELECT I, " +
                       minutes("3") + ", 'Conferido' FROM N WHERE " + state + " >= 4");
    // Every request gets an opening value for the bench field: "Bloco " followed by I % 40.
    connection.Execute("INSERT INTO T_REQUESTS_CUSTOM_FIELDS (REQUEST, CUSTOM_FIELD_ITEM, VALUE) " + numbers +
                       "SELECT I, " + std::to_string(item) + ", 'Bloco ' || (I % 40) FROM N");
    // Lets the PostgreSQL planner see the new rows before anything is timed.
    if (!sqlite) connection.Execute("ANALYZE");
}

// SQLite gets a fresh database file per benchmark, named by process id and emptied first, so each
// SQLite benchmark generates its own rows; PostgreSQL keeps its rows between benchmarks. Returns
// null after marking the benchmark skipped.
std::unique_ptr<TBenchDatabase> Open(benchmark::State& state, const std::string& backend) {
    auto database = std::make_unique<TBenchDatabase>();
    database->Connection = std::make_unique<TDatabaseConnection>();
    if (backend == "sqlite") {
        database->Folder = (std::filesystem::temp_directory_path() / ("telvora-bench-req-" + std::to_string(getpid()))).string();
        std::filesystem::remove_all(database->Folder);
        std::filesystem::create_directories(database->Folder);
        database->Connection->SetConnectionString("sqlite3:db=" + database->Folder + "/bench.db timeout=10");
    } else {
        const char* server = std::getenv("TELVORA_TEST_PG");
        if (!server) {
            state.SkipWithError("TELVORA_TEST_PG is not set");
            return nullptr;
        }
        database->Connection->SetConnectionString(server);
    }
    database->Connection->Open();
    Generate(*database->Connection);
    return database;
}

// The list page's first rendering: how many match, then the ten rows of the first page.
void FirstListPage(benchmark::State& state, const std::string& backend, const std::string& words) {
    auto database = Open(state, backend);
    if (!database) return;
    TRequestFilterData filter;
    ClearRequestFilter(filter);
    filter.Insertion.Title = words;
    // The conditions and the row model are rebuilt on each iteration, as the list page does on
    // each rendering; only the count and the first ten rows from offset 0 are read.
    for (auto _ : state) {
        TSqlWhere where;
        AddRequestConditions(where, filter);
        std::unique_ptr<TGridModel> rows = RequestListRows(*database->Connection, where);
        benchmark::DoNotOptimize(rows->RowCount());
        benchmark::DoNotOptimize(rows->Rows({}, 0, 10));
    }
}

// What the request page reads when it opens a request in resolution.
void RequestPage(benchmark::State& state, const std::string& backend) {
    auto database = Open(state, backend);
    if (!database) return;
    TDatabaseManager manager(*database->Connection);
    // The newest request in state 2; with codes starting at 1 that is 99996, since 99996 % 5 = 1.
    const int32_t code = static_cast<int32_t>(
        Scalar(*database->Connection, "SELECT MAX(CODE) AS N FROM V_REQUESTS_SIMPLE WHERE STATE = 2"));
    for (auto _ : state) {
        TFullRequestData full;
        benchmark::DoNotOptimize(manager.Requests->Select(code, full));
        benchmark::DoNotOptimize(manager.CustomFields->Select(srRequestResolution, false));
        benchmark::DoNotOptimize(manager.CustomFields->Select(srRequestApproval, false));
        benchmark::DoNotOptimize(manager.Cameras->Select(false));
        benchmark::DoNotOptimize(manager.IOControllers->Select(false));
        benchmark::DoNotOptimize(manager.VideoServers->Select(false));
    }
}

}  // namespace

// Without the PostgreSQL environment variable, the postgresql variants are reported as skipped
// instead of running.
BENCHMARK_CAPTURE(FirstListPage, sqlite_every_request, std::string("sqlite"), std::string())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstListPage, sqlite_words, std::string("sqlite"), std::string("porta norte"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequestPage, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstListPage, postgresql_every_request, std::string("postgresql"), std::string())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstListPage, postgresql_words, std::string("postgresql"), std::string("porta norte"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequestPage, postgresql, std::string("postgresql"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
