/*
 * Tests the database connection across the backends the suite is instantiated for. It covers
 * schema versioning on open, reading columns by name, procedures registered in C++ and run through
 * Call or TStoredProcedure, transaction scopes, many threads sharing the pool, checks on call
 * arguments, the pool's wait limit, round trips of dates and accented text, and failed opens.
 * Before each test the fixture creates a TEST_ITEMS table and two procedures on the shared
 * connection, and Insert calls the inserting one. Plain tests cover the procedure catalogue and
 * the SQL text helpers without a database.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "database/DatabaseConnection.h"
#include "common/DateTime.h"
#include "database/Schema.h"
#include "database/StoredProcedure.h"
#include "tests/support/TestDatabase.h"

namespace {

class DatabaseConnectionTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Connection().Execute(
            "CREATE TABLE TEST_ITEMS (CODE_PK INTEGER PRIMARY KEY, LABEL VARCHAR(50) NOT NULL, "
            "AMOUNT INTEGER)");
        // Inserts one row and gives its key; a label "fail" makes it fail after the insert.
        Connection().AddProcedure(
            {"TEST_ITEMS_INSERT", {{"@LABEL", TParamKind::String}}, TProcedureAccess::Writes,
             [](TSqlContext& sql, const TProcedureArgs& args) {
                 // The table is locked before MAX is read so that concurrent inserts cannot
                 // compute the same key; the 32-thread test relies on distinct keys.
                 sql.LockTable("TEST_ITEMS");
                 // The next key is one above the highest, or 1 on an empty table through COALESCE.
                 const int64_t key = DbValueAsInt64(
                     sql.Scalar("SELECT COALESCE(MAX(CODE_PK), 0) + 1 FROM TEST_ITEMS"));
                 sql.Execute("INSERT INTO TEST_ITEMS (CODE_PK, LABEL) VALUES (?, ?)", {key, args[0]});
                 // The failing statement runs after the row is written, so the failure test checks
                 // that the procedure's row is rolled back, not merely skipped.
                 if (args.String(0) == "fail") sql.Execute("INSERT INTO NO_SUCH_TABLE VALUES (1)");
                 // ReturnValue carries the new key, narrowed to 32 bits.
                 return TProcedureResult{static_cast<int32_t>(key), {}};
             }});
        // Reads one row by key; TStoredProcedure exposes this result set after Open.
        Connection().AddProcedure({"TEST_ITEMS_SELECT", {{"@CODE", TParamKind::Integer}}, TProcedureAccess::Reads,
                                   [](TSqlContext& sql, const TProcedureArgs& args) {
                                       return TProcedureResult{
                                           0, sql.Query("SELECT CODE_PK, LABEL, AMOUNT FROM TEST_ITEMS "
                                                        "WHERE CODE_PK = ?",
                                                        {args[0]})};
                                   }});
    }

    int32_t Insert(const std::string& label) {
        return Connection().Call("TEST_ITEMS_INSERT", {{"@LABEL", TParamKind::String, label}}).ReturnValue;
    }
};

TEST_P(DatabaseConnectionTest, FreshDatabaseHoldsTheLatestSchemaAndIsNotUpgradedTwice) {
    const int latest = LatestSchemaVersion(Connection().Backend());
    EXPECT_GT(latest, 0);
    EXPECT_EQ(Connection().SchemaVersion(), latest);

    // Opening the same database again must find it current and apply nothing.
    TDatabaseConnection again;
    // A second connection on the same database runs the open-time upgrade check again. One
    // T_SCHEMA_VERSION row per script means nothing was applied twice.
    again.SetConnectionString(Database().ConnectionString());
    again.Open();
    EXPECT_EQ(DbValueAsInt64(again.Query("SELECT COUNT(*) AS N FROM T_SCHEMA_VERSION").FieldAt(0, "N").Value()),
              static_cast<int64_t>(SchemaScripts(again.Backend()).size()));
}

TEST_P(DatabaseConnectionTest, RefusesADatabaseNewerThanTheProgram) {
    // A recorded version above any script makes the next open refuse, and the message names that
    // version.
    Connection().Execute("INSERT INTO T_SCHEMA_VERSION (VERSION) VALUES (9999)");
    TDatabaseConnection again;
    again.SetConnectionString(Database().ConnectionString());
    try {
        again.Open();
        FAIL() << "a database of a newer program must not be opened";
    } catch (const TDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("9999"), std::string::npos) << e.what();
    }
}

TEST_P(DatabaseConnectionTest, ReadsColumnsByNameWithNullsAsZeroEmptyAndFalse) {
    Connection().Execute("INSERT INTO TEST_ITEMS (CODE_PK, LABEL, AMOUNT) VALUES (7, 'seven', NULL)");
    TStoredProcedure command(Connection());
    command.SetProcedureName("TEST_ITEMS_SELECT");
    command.AddParameter("@CODE", TParamKind::Integer, int64_t{7});
    command.Open();
    ASSERT_EQ(command.RecordCount(), 1u);
    // Column lookup ignores case: "code_pk" finds CODE_PK.
    EXPECT_EQ(command.FieldByName("code_pk").AsInteger(), 7);
    EXPECT_EQ(command.FieldByName("LABEL").AsString(), "seven");
    EXPECT_EQ(command.FieldByName("AMOUNT").AsInteger(), 0);
    EXPECT_EQ(command.FieldByName("AMOUNT").AsString(), "");
    EXPECT_FALSE(command.FieldByName("AMOUNT").AsBoolean());
    EXPECT_THROW(command.FieldByName("NO_SUCH_COLUMN"), TDatabaseError);
}

TEST_P(DatabaseConnectionTest, AFailingProcedureLeavesNoRowsAndCarriesTheBackendMessage) {
    Insert("kept");
    try {
        Insert("fail");
        FAIL() << "the procedure should have failed";
    } catch (const TDatabaseError& e) {
        // PostgreSQL folds unquoted names to lower case, hence the two spellings.
        EXPECT_NE(std::string(e.what()).find(IsPostgres() ? "no_such_table" : "NO_SUCH_TABLE"), std::string::npos)
            << e.what();
    }
    // Only "kept" survives; the "fail" row with key 2 was rolled back, so the next insert gets key
    // 2 again.
    const TResultSet rows = Connection().Query("SELECT LABEL FROM TEST_ITEMS");
    ASSERT_EQ(rows.RecordCount(), 1u);
    EXPECT_EQ(rows.FieldAt(0, "LABEL").AsString(), "kept");
    // The connection that failed is still good for the next call.
    EXPECT_EQ(Insert("after"), 2);
}

TEST_P(DatabaseConnectionTest, ATransactionScopeKeepsAllOrNothing) {
    {
        TTransactionScope scope(Connection());
        Insert("one");
        Insert("two");
        // Left without Commit: both rows go.
    }
    // A scope destroyed without Commit rolls back every call made inside it.
    EXPECT_TRUE(Connection().Query("SELECT CODE_PK FROM TEST_ITEMS").IsEmpty());

    {
        TTransactionScope scope(Connection());
        Insert("one");
        // The failed call leaves the scope unable to commit, and its destruction rolls back "one"
        // as well.
        EXPECT_THROW(Insert("fail"), TDatabaseError);
        // A failure inside the scope must not be committed as if nothing happened.
        EXPECT_THROW(scope.Commit(), TDatabaseError);
    }
    EXPECT_TRUE(Connection().Query("SELECT CODE_PK FROM TEST_ITEMS").IsEmpty());

    {
        TTransactionScope scope(Connection());
        Insert("one");
        {
            // Scopes may nest on the same connection and thread; with both committed, both rows
            // stay.
            TTransactionScope inner(Connection());
            Insert("two");
            inner.Commit();
        }
        scope.Commit();
    }
    EXPECT_EQ(Connection().Query("SELECT CODE_PK FROM TEST_ITEMS").RecordCount(), 2u);
}

TEST_P(DatabaseConnectionTest, ThirtyTwoThreadsInsertAndReadWithNothingLost) {
    constexpr int kThreads = 32;
    constexpr int kPerThread = 25;
    std::atomic<int> failures = 0;
    std::vector<std::vector<int32_t>> keys(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread reuses one TStoredProcedure, clearing the previous parameter before
            // reopening it for each key. A mismatch or an exception is counted, not allowed to
            // stop the other threads.
            try {
                TStoredProcedure select(Connection());
                select.SetProcedureName("TEST_ITEMS_SELECT");
                for (int i = 0; i < kPerThread; ++i) {
                    const std::string label = "t" + std::to_string(t) + "-" + std::to_string(i);
                    const int32_t key = Insert(label);
                    keys[t].push_back(key);
                    select.ClearParameters();
                    select.AddParameter("@CODE", TParamKind::Integer, int64_t{key});
                    select.Open();
                    if (select.RecordCount() != 1 || select.FieldByName("LABEL").AsString() != label) ++failures;
                    select.Close();
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    std::set<int32_t> distinct;
    for (const auto& list : keys) distinct.insert(list.begin(), list.end());
    // 32 threads times 25 inserts gives 800 keys, all distinct and all stored.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(Connection().Query("SELECT CODE_PK FROM TEST_ITEMS").RecordCount(),
              static_cast<size_t>(kThreads * kPerThread));
}

TEST_P(DatabaseConnectionTest, RejectsCallsThatDoNotMatchTheProcedure) {
    Connection().AddProcedure({"TEST_TWO",
                               {{"@CODE", TParamKind::Integer}, {"@LABEL", TParamKind::String}},
                               TProcedureAccess::Reads,
                               [](TSqlContext&, const TProcedureArgs&) { return TProcedureResult{}; }});
    const TProcedureParam code{"@CODE", TParamKind::Integer, int64_t{1}};
    const TProcedureParam label{"@LABEL", TParamKind::String, std::string("x")};
    struct TCase {
        const char* What;
        std::string Procedure;
        std::vector<TProcedureParam> Params;
        std::string Message;
    };
    // The messages show that the declared and passed names are compared in order, so swapped names
    // fail even though both are present, and that each parameter's kind is checked.
    const TCase cases[] = {
        {"an unknown procedure", "NO_SUCH_PROCEDURE", {}, "unknown procedure NO_SUCH_PROCEDURE"},
        {"a missing parameter", "TEST_TWO", {code}, "takes (@CODE, @LABEL), called with (@CODE)"},
        {"a misspelt name", "TEST_TWO", {code, {"@LABLE", TParamKind::String, std::string("x")}},
         "called with (@CODE, @LABLE)"},
        {"the names swapped", "TEST_TWO", {label, code}, "called with (@LABEL, @CODE)"},
        {"a wrong kind", "TEST_TWO", {code, {"@LABEL", TParamKind::Integer, int64_t{1}}}, "@LABEL has the wrong kind"},
    };
    for (const TCase& test : cases) {
        try {
            Connection().Call(test.Procedure, test.Params);
            ADD_FAILURE() << test.What << " was accepted";
        } catch (const TDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(test.Message), std::string::npos) << test.What << ": " << e.what();
        }
    }
    // Names compare without regard to case, as the database compares them.
    EXPECT_NO_THROW(Connection().Call("TEST_TWO", {{"@code", TParamKind::Integer, int64_t{1}}, label}));
}

// Every procedure of the server declares a name and a kind for each parameter, so that a call is checked.
TEST(ProcedureCatalogueTest, EveryProcedureNamesEachOfItsParameters) {
    // Every registered procedure must have a body and parameter names that are non-empty and not
    // repeated.
    TProcedureCatalogue catalogue;
    RegisterAllProcedures(catalogue);
    for (const std::string& name : catalogue.Names()) {
        const TProcedureDefinition* definition = catalogue.Find(name);
        ASSERT_NE(definition, nullptr);
        EXPECT_NE(definition->Body, nullptr) << name;
        std::set<std::string> seen;
        for (const TProcedureParameter& parameter : definition->Parameters) {
            EXPECT_FALSE(parameter.Name.empty()) << name;
            EXPECT_TRUE(seen.insert(parameter.Name).second) << name << " names " << parameter.Name << " twice";
        }
    }
}

TEST_P(DatabaseConnectionTest, AnExhaustedPoolGivesUpAfterItsWaitAndSaysSo) {
    TDatabaseConnection connection;
    connection.SetConnectionString(Database().ConnectionString());
    connection.SetMaxConnections(1);
    TDatabaseTimeouts timeouts;
    timeouts.PoolWait = std::chrono::milliseconds(300);
    connection.SetTimeouts(timeouts);
    connection.Open();
    // The scope keeps the pool's single connection checked out by this thread until holder is
    // reset.
    std::optional<TTransactionScope> holder(std::in_place, connection);
    // The one connection is held by this thread's scope; another thread must not wait for ever.
    std::string message;
    // The other thread must get an error once the 300 ms PoolWait has passed instead of blocking.
    // If its query succeeded, message would stay empty and the check below would fail.
    std::thread([&] {
        try {
            connection.Query("SELECT 1");
        } catch (const TDatabaseError& e) {
            message = e.what();
        }
    }).join();
    EXPECT_NE(message.find("pool is exhausted"), std::string::npos) << message;
    holder.reset();
    // Once handed back, the connection serves again.
    EXPECT_EQ(connection.Query("SELECT 1 AS ONE").RecordCount(), 1u);
}

TEST_P(DatabaseConnectionTest, DatesAndAccentedTextsRoundTrip) {
    Connection().Execute("CREATE TABLE TEST_MOMENTS (CODE_PK INTEGER PRIMARY KEY, AT_TIME TIMESTAMP, NAME VARCHAR(40))");
    // 2024 is a leap year, so 29 February exists; the time close to midnight shows whether the
    // date shifts on the round trip.
    const TDateTime moment = EncodeDateTime({2024, 2, 29, 23, 59, 58, 0});
    Connection().Execute("INSERT INTO TEST_MOMENTS (CODE_PK, AT_TIME, NAME) VALUES (1, ?, ?)",
                         {TDbTimestamp{moment}, std::string("Câmera Pátio")});
    // TV_FOLD on both sides makes the LIKE ignore case and accents, so "%CAMERA PATIO%" finds
    // "Câmera Pátio".
    const TResultSet rows = Connection().Query(
        "SELECT AT_TIME, NAME FROM TEST_MOMENTS WHERE AT_TIME >= ? AND TV_FOLD(NAME) LIKE TV_FOLD(?)",
        {TDbTimestamp{EncodeDate(2024, 2, 29)}, std::string("%CAMERA PATIO%")});
    ASSERT_EQ(rows.RecordCount(), 1u);
    EXPECT_EQ(FormatIsoDateTime(rows.FieldAt(0, "AT_TIME").AsDateTime()), "2024-02-29 23:59:58");
    EXPECT_EQ(rows.FieldAt(0, "NAME").AsString(), "Câmera Pátio");
}

TEST_P(DatabaseConnectionTest, OpeningAnUnreachableDatabaseThrowsAndCanBeRetried) {
    TDatabaseConnection connection;
    // Nothing listens on port 1 of the loopback address, and a folder under /proc cannot hold a
    // database file, so the open fails; the same object then opens once given a working string.
    connection.SetConnectionString(IsPostgres() ? "postgresql:host=127.0.0.1 port=1 dbname=x connect_timeout=2"
                                                : "sqlite3:db=/proc/no-such-folder/telvora.db");
    EXPECT_THROW(connection.Open(), TDatabaseError);
    EXPECT_FALSE(connection.Connected());
    connection.SetConnectionString(Database().ConnectionString());
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    // A connection that was never opened throws on use.
    EXPECT_THROW(TDatabaseConnection().Query("SELECT 1"), TDatabaseError);
}

TELVORA_INSTANTIATE_BACKENDS(DatabaseConnectionTest);

TEST(SqlTextTest, NumbersPlaceholdersOutsideLiterals) {
    // Each ? outside quotes becomes :p1, :p2 and so on in order; those inside single or double
    // quotes stay as they are.
    EXPECT_EQ(NumberPlaceholders("SELECT ? , '?', \"?\" WHERE A = ?"), "SELECT :p1 , '?', \"?\" WHERE A = :p2");
}

TEST(SqlTextTest, FoldsCaseAndAccents) {
    // Latin letters lose case and accents; the euro sign and non-Latin text pass through
    // unchanged.
    EXPECT_EQ(FoldText("ÁÉÍÓÚ âêô ÇÃO Ñ ü ABC xyz"), "aeiou aeo cao n u abc xyz");
    EXPECT_EQ(FoldText("€ 日本"), "€ 日本");
}

}  // namespace
