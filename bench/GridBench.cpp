// The grid's costs: the first page of a 100 000-row list read through the SQL page source and rendered, on
// each backend (PostgreSQL when TELVORA_TEST_PG names a server; scripts/bench.sh starts one), and the memory
// a logged-in session holds, idle and with a 200-user register open (mallinfo2, before and after).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Cipher.h"
#include "core/Config.h"
#include "core/MainPage.h"
#include "core/ServerController.h"
#include "core/UserRegister.h"
#include "core/UserSession.h"
#include "data/SqlGridSource.h"
#include "data/User.h"
#include "web/HttpMessage.h"

namespace {

// Both the number of generated rows and the modulus of the generated name numbers.
constexpr int kListRows = 100000;

// Gives each name its own folder under the temp directory, tagged with the process id. Anything
// left from a previous run is removed first, so the folder always starts empty.
std::string TempFolder(const std::string& name) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("telvora-gridbench-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

// A connection whose GRID_BENCH table holds 100 000 rows; null when the backend is not available.
std::unique_ptr<TDatabaseConnection> OpenList(const std::string& backend, std::string& folder) {
    auto connection = std::make_unique<TDatabaseConnection>();
    if (backend == "sqlite") {
        folder = TempFolder("list");
        connection->SetConnectionString("sqlite3:db=" + folder + "/bench.db timeout=10");
    } else {
        const char* server = std::getenv("TELVORA_TEST_PG");
        if (!server)
            return nullptr;
        connection->SetConnectionString(server);
    }
    connection->Open();
    connection->Execute("DROP TABLE IF EXISTS GRID_BENCH");
    connection->Execute(
        "CREATE TABLE GRID_BENCH (CODE_PK INTEGER PRIMARY KEY, NAME VARCHAR(50), AMOUNT INTEGER, MOMENT TIMESTAMP)");
    // One statement makes the rows: names in another order than the keys, moments spread over days.
    const bool sqlite = connection->Backend() == TDatabaseBackend::SQLite;
    const std::string moment = sqlite ? "datetime('2023-01-01', '+' || ((I * 31) % 5000) || ' minutes')"
                                      : "TIMESTAMP '2023-01-01' + ((I * 31) % 5000) * INTERVAL '1 minute'";
    // Casting the seed to BIGINT keeps I * 104729 from overflowing 32 bits on PostgreSQL: 100000 *
    // 104729 is about 1.05e10. Because 7919 shares no factor with 100000, the name numbers (I *
    // 7919) mod 100000 are all distinct. For example, I = 1 gives 7919 and I = 2 gives 15838.
    // AMOUNT ranges over 0 to 999.
    connection->Execute("INSERT INTO GRID_BENCH (CODE_PK, NAME, AMOUNT, MOMENT) "
                        "WITH RECURSIVE N(I) AS (SELECT CAST(1 AS BIGINT) UNION ALL SELECT I + 1 FROM N WHERE I < " +
                        std::to_string(kListRows) +
                        ") SELECT I, 'Ocorrência ' || ((I * 7919) % " + std::to_string(kListRows) +
                        "), (I * 104729) % 1000, " + moment + " FROM N");
    // The indexes a list of this size sorts by (SQLite puts NULL first in ascending indexes of its own).
    const std::string nullsFirst = sqlite ? "" : " NULLS FIRST";
    // Each index ends with CODE_PK, so it covers an ORDER BY on the column with the key as the
    // tie-breaker.
    connection->Execute("CREATE INDEX IX_GRID_BENCH_NAME ON GRID_BENCH (TV_FOLD(NAME)" + nullsFirst + ", CODE_PK)");
    connection->Execute("CREATE INDEX IX_GRID_BENCH_MOMENT ON GRID_BENCH (MOMENT" + nullsFirst + ", CODE_PK)");
    return connection;
}

// The captures pass 0 for NAME, 2 for MOMENT and -1 for key order.
void FirstPage(benchmark::State& state, const std::string& backend, int sortColumn) {
    std::string folder;
    auto connection = OpenList(backend, folder);
    if (!connection) {
        state.SkipWithError("TELVORA_TEST_PG is not set");
        return;
    }
    TSqlGridQuery query;
    query.From = "GRID_BENCH";
    query.Key = "CODE_PK";
    query.Columns = {{"NAME", TGridColumnKind::Text},
                     {"AMOUNT", TGridColumnKind::Number},
                     {"MOMENT", TGridColumnKind::DateTime}};
    TDataGrid grid("grdBench");
    // Three grid columns, one for each column of the query.
    grid.Columns.resize(3);
    // With 20 rows to a page, each render reads only 20 of the 100 000 rows.
    grid.PageSize = 20;
    grid.SetModel(std::make_unique<TSqlGridSource>(*connection, query));
    grid.SortBy(sortColumn, false);
    for (auto _ : state) {
        // A fresh context on every pass keeps the output from piling up across iterations.
        TRenderContext context;
        grid.Render(context);
        benchmark::DoNotOptimize(context.Out.data());
    }
    // The connection is closed before its folder is deleted.
    connection.reset();
    if (!folder.empty())
        std::filesystem::remove_all(folder);
}

BENCHMARK_CAPTURE(FirstPage, sqlite_key_order, std::string("sqlite"), -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstPage, sqlite_by_name, std::string("sqlite"), 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstPage, sqlite_by_moment, std::string("sqlite"), 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstPage, postgresql_key_order, std::string("postgresql"), -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstPage, postgresql_by_name, std::string("postgresql"), 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstPage, postgresql_by_moment, std::string("postgresql"), 2)->Unit(benchmark::kMillisecond);

// Returns the bytes currently allocated through malloc as glibc counts them in uordblks. Blocks
// that glibc serves by mmap are counted in another field, so they are not included here.
size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// Sessions of a logged-in administrator on a server whose register holds 200 users: the bytes one session
// holds while its page is the main page, and while it is the user register with its list shown.
void SessionMemory() {
    const std::string folder = TempFolder("sessions");
    {
        // The braces end the TConfig's lifetime before the controller reads the same file.
        TConfig settings(folder + "/telvora.ini");
        settings.OpenKey("SOFTWARE\\Quorvex Telvora", true);
        settings.WriteString("SMTP", "127.0.0.1");
        settings.WriteInteger("SMTPPort", 2525);
        settings.WriteString("SMTPUsername", EncryptText("telvora", CipherKeyText()));
        settings.WriteString("SMTPPassword", EncryptText("secret", CipherKeyText()));
        settings.WriteString("OccurrencePath", folder + "/occurrences");
        settings.WriteString("ConnectionString",
                             EncryptText("sqlite3:db=" + folder + "/telvora.db timeout=10", CipherKeyText()));
        settings.WriteInteger("HTTPPort", 8080);
        // This puts the FTP port in the range 20000 to 39999, keyed by pid, so concurrent runs
        // usually differ. For example, pid 45123 gives port 25123.
        settings.WriteInteger("FTPPort", 20000 + getpid() % 20000);
    }
    TServerControllerOptions options;
    options.SettingsFile = folder + "/telvora.ini";
    options.FtpBindAddress = "127.0.0.1";
    TIWServerController controller(options);
    // When the database does not open, the problems are printed and the memory figures are
    // skipped. The grid benchmarks in main still run.
    if (!controller.DatabaseConnection.Connected()) {
        std::fprintf(stderr, "the server did not start (problems %u)\n", controller.Problems());
        return;
    }
    {
        TUser users(controller.DatabaseConnection);
        // The 200 users are stored before any session opens, so every register session lists the
        // same rows.
        for (int i = 0; i < 200; ++i) {
            TUserData user;
            user.CODE = kNoValue;
            user.NAME = "Usuário de teste " + std::to_string(i);
            user.DESCRIPTION = "Operador do turno " + std::to_string(i % 3) + " da sala de controle";
            user.USERNAME = "usuario" + std::to_string(i);
            user.ENABLED = true;
            user.Types = {utOperator};
            users.Insert(user);
        }
    }
    THttpRequest request;
    request.Method = "GET";
    request.Target = request.Path = "/";
    request.Host = "127.0.0.1";
    enum TOpened { opBare, opMainPage, opRegister };
    // Builds a session named after index, loads the "admin" user into it and forces the
    // administrator type. opBare leaves it with no page and renders nothing. The other cases set
    // the page and render it once. The caller owns the returned session, so the session's memory
    // stays allocated for as long as the caller keeps the pointer.
    const auto open = [&](int index, TOpened what) {
        auto web = controller.NewSession("bench" + std::to_string(index), request);
        auto& session = dynamic_cast<TUserSession&>(*web);
        TUser(controller.DatabaseConnection).GetByUserName("admin", session.User);
        session.User.Types = {utAdministrator};
        if (what == opBare) {
            session.SetActivePage(nullptr);
            return web;
        }
        if (what == opRegister) {
            session.SetActivePage(std::make_unique<TF_UserRegister>(session));
        } else {
            session.SetActivePage(std::make_unique<TF_Logged>(session));
        }
        // Rendering once makes the page build what it shows, so that memory is part of the
        // measurement.
        benchmark::DoNotOptimize(session.ActivePage()->Render("/s/bench/").size());
        return web;
    };
    // The captions are indexed by the TOpened values 0 to 2, in the order of the enum.
    const char* captions[] = {"logged-in session without a page:", "idle logged-in session (main page):",
                              "session with the 200-user register open:"};
    for (const TOpened what : {opBare, opMainPage, opRegister}) {
        // A first session warms what every session shares (pooled connections, text tables).
        open(-1, what).reset();
        constexpr int kSessions = 20;
        std::vector<std::unique_ptr<TWebSession>> sessions;
        malloc_trim(0);
        const size_t before = HeapInUse();
        for (int i = 0; i < kSessions; ++i)
            sessions.push_back(open(i, what));
        // All 20 sessions are still held in the vector at this point, so "after" includes every
        // one of them.
        const size_t after = HeapInUse();
        // The difference is averaged over the sessions. For example, 409600 bytes across 20
        // sessions prints 20.0 KiB.
        std::printf("%-44s %7.1f KiB\n", captions[what], static_cast<double>(after - before) / kSessions / 1024.0);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    // Runs before benchmark::Initialize, so its lines print ahead of the benchmark table whatever
    // filter is given on the command line.
    SessionMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
