// The connection when the database misbehaves: lost connections, a server that stops answering, and the
// files of an SQLite database.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "database/DatabaseConnection.h"
#include "tests/support/TestDatabase.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> BodyRuns = 0;

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 0777;
}

TEST(SqliteFilesTest, TheDatabaseAndItsLogAreReadableByTheOwnerOnly) {
    const mode_t previous = ::umask(022);
    const auto folder = std::filesystem::temp_directory_path() / ("telvora-modes-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    const auto file = folder / "telvora.db";
    {
        TDatabaseConnection connection;
        connection.SetConnectionString("sqlite3:db=" + file.string());
        connection.Open();
        connection.Execute("UPDATE T_CONFIGURATIONS SET GENERAL_COMPANY_NAME = 'x'");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const auto path = file.string() + suffix;
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
            EXPECT_EQ(ModeOf(path), 0600u) << path;
        }
        // Files an older version left readable are narrowed when the database is opened again.
        for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((file.string() + suffix).c_str(), 0644);
    }
    {
        TDatabaseConnection connection;
        connection.SetConnectionString("sqlite3:db=" + file.string());
        connection.Open();
        EXPECT_EQ(ModeOf(file), 0600u);
        EXPECT_EQ(ModeOf(file.string() + "-wal"), 0600u);
    }
    ::umask(previous);
    std::filesystem::remove_all(folder);
}

// A pool of its own on the test database, named so that its server processes can be found.
class PostgresFaultTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Name_ = "tv_fault_" + std::to_string(getpid()) + "_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
        BodyRuns = 0;
    }

    void TearDown() override {
        for (const int pid : Frozen_) ::kill(pid, SIGCONT);
        Pool_.reset();
        TBackendTest::TearDown();
    }

    TDatabaseConnection& Pool(const TDatabaseTimeouts& timeouts) {
        Pool_ = std::make_unique<TDatabaseConnection>();
        Pool_->SetConnectionString(Database().ConnectionString() + " application_name=" + Name_);
        Pool_->SetMaxConnections(1);
        Pool_->SetTimeouts(timeouts);
        Pool_->Open();
        return *Pool_;
    }

    // Ends the server processes of the pool's connections, as a database restart does.
    void TerminateBackends() {
        Connection().Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = ?",
                           {Name_});
    }

    // Stops the server process of the pool's connection: it keeps its socket but never answers.
    void FreezeBackend(TDatabaseConnection& pool) {
        const int pid = static_cast<int>(pool.Query("SELECT pg_backend_pid() AS PID").FieldAt(0, "PID").AsInteger());
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        Frozen_.push_back(pid);
    }

private:
    std::string Name_;
    std::unique_ptr<TDatabaseConnection> Pool_;
    std::vector<int> Frozen_;
};

TEST_P(PostgresFaultTest, CallsAfterARestartOfTheServerSucceed) {
    for (const auto idleCheck : {0ms, 3600000ms}) {
        SCOPED_TRACE(idleCheck.count() == 0 ? "checked before use" : "tried again");
        TDatabaseTimeouts timeouts;
        timeouts.IdleCheck = idleCheck;
        TDatabaseConnection& pool = Pool(timeouts);
        pool.Query("SELECT 1");
        TerminateBackends();
        EXPECT_EQ(pool.Query("SELECT 2 AS TWO").FieldAt(0, "TWO").AsInteger(), 2);
        TerminateBackends();
        EXPECT_EQ(pool.Execute("UPDATE T_CONFIGURATIONS SET GENERAL_COMPANY_NAME = 'after'"), 1);
    }
}

TEST_P(PostgresFaultTest, AWriteLostBeforeCommitRunsOnceMoreButOneLostAtCommitDoesNot) {
    TDatabaseConnection& pool = Pool({});
    pool.Execute("CREATE TABLE TEST_WRITES (LABEL VARCHAR(20))");
    // The server process ends at COMMIT: the client cannot know whether the write was stored.
    pool.Execute(
        "CREATE FUNCTION TEST_END_AT_COMMIT() RETURNS TRIGGER LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.LABEL = 'at commit' THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
        "RETURN NULL; END $$");
    pool.Execute(
        "CREATE CONSTRAINT TRIGGER TEST_WRITES_COMMIT AFTER INSERT ON TEST_WRITES DEFERRABLE INITIALLY DEFERRED "
        "FOR EACH ROW EXECUTE FUNCTION TEST_END_AT_COMMIT()");
    pool.AddProcedure({"TEST_WRITE", {{"@LABEL", TParamKind::String}}, TProcedureAccess::Writes,
                       [](TSqlContext& sql, const TProcedureArgs& args) {
                           sql.Execute("INSERT INTO TEST_WRITES (LABEL) VALUES (?)", {args[0]});
                           // The first run loses its connection halfway, before anything was committed.
                           if (++BodyRuns == 1 && args.String(0) == "halfway") {
                               sql.Query("SELECT pg_terminate_backend(pg_backend_pid())");
                           }
                           return TProcedureResult{};
                       }});
    const auto stored = [&](const std::string& label) {
        return Connection().Query("SELECT LABEL FROM TEST_WRITES WHERE LABEL = ?", {label}).RecordCount();
    };

    pool.Call("TEST_WRITE", {{"@LABEL", TParamKind::String, std::string("halfway")}});
    EXPECT_EQ(BodyRuns, 2);
    EXPECT_EQ(stored("halfway"), 1u);

    BodyRuns = 0;
    EXPECT_THROW(pool.Call("TEST_WRITE", {{"@LABEL", TParamKind::String, std::string("at commit")}}), TDatabaseError);
    EXPECT_EQ(BodyRuns, 1);
    EXPECT_EQ(stored("at commit"), 0u);
    // The pool has dropped the lost connection and serves on a new one.
    EXPECT_EQ(pool.Query("SELECT 3 AS THREE").FieldAt(0, "THREE").AsInteger(), 3);
}

TEST_P(PostgresFaultTest, AServerThatStopsAnsweringHoldsNoCallAndNoShutdownForEver) {
    {
        // A call on the frozen connection is cut after the statement time-out and served by a new one.
        TDatabaseTimeouts timeouts;
        timeouts.Statement = 1s;
        timeouts.IdleCheck = 3600s;
        TDatabaseConnection& pool = Pool(timeouts);
        FreezeBackend(pool);
        auto call = std::async(std::launch::async, [&] { return pool.Query("SELECT 4 AS FOUR"); });
        ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << "the call hangs";
        EXPECT_EQ(call.get().FieldAt(0, "FOUR").AsInteger(), 4);
    }
    {
        // Closing the connection ends the calls still waiting on the frozen server at once.
        TDatabaseTimeouts timeouts;
        timeouts.Statement = 600s;
        timeouts.IdleCheck = 3600s;
        TDatabaseConnection& pool = Pool(timeouts);
        FreezeBackend(pool);
        auto call = std::async(std::launch::async, [&] { return pool.Query("SELECT 5"); });
        ASSERT_EQ(call.wait_for(300ms), std::future_status::timeout);
        auto closing = std::async(std::launch::async, [&] { pool.Close(); });
        ASSERT_EQ(closing.wait_for(30s), std::future_status::ready) << "the shutdown hangs";
        ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << "the call outlives the shutdown";
        EXPECT_THROW(call.get(), TDatabaseError);
    }
}

TEST(PostgresConnectTest, AServerThatAcceptsButNeverAnswersFailsTheOpenInTime) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    TDatabaseConnection connection;
    connection.SetConnectionString("postgresql:host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                                   " dbname=telvora user=telvora");
    TDatabaseTimeouts timeouts;
    timeouts.Connect = 2s;
    connection.SetTimeouts(timeouts);
    auto opening = std::async(std::launch::async, [&] { connection.Open(); });
    ASSERT_EQ(opening.wait_for(30s), std::future_status::ready) << "the open hangs";
    EXPECT_THROW(opening.get(), TDatabaseError);
    ::close(listener);
}

// Only a server can restart, drop a connection or stop answering under the program.
INSTANTIATE_TEST_SUITE_P(Backends, PostgresFaultTest, ::testing::Values("postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
