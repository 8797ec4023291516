/*
 * Exercises the data layer on each backend the fixture provides. A TDatabaseAccess subclass pushes
 * values through the parameter helpers into procedures registered on the connection in SetUp, then
 * reads back what arrived. Other tests seed tables with raw INSERTs and check the counts and lists
 * that TDatabaseFunctions derives from them. Every command follows one order: Prepare names a
 * registered procedure, the Add calls bind its parameters, and a scoped TOpenedCommand covers the
 * field reads. The record helpers get a plain test that needs no database.
 */
#include <gtest/gtest.h>

#include "data/DatabaseAccess.h"
#include "data/DatabaseFunctions.h"
#include "data/DatabaseManager.h"
#include "common/DateTime.h"
#include "data/RecordHelpers.h"
#include "tests/support/TestDatabase.h"

namespace {

// Sends its arguments through the parameter helpers and reads back what the database received.
class TEchoAccess : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    // The two flags say whether the database saw NULL for the integer and the text. The value
    // fields hold what it sent back, and the moment is formatted as ISO text so tests compare
    // strings rather than floating-point dates.
    struct TEcho {
        bool IntegerIsNull;
        bool StringIsNull;
        int32_t Integer;
        std::string String;
        bool Boolean;
        std::string Moment;
    };

    // The bindings go in the procedure's declared order @INTEGER, @TEXT, @FLAG, @MOMENT, because
    // the registered lambda reads its arguments by position 0 to 3.
    TEcho Echo(int32_t integer, const std::string& text, bool flag, TDateTime moment) {
        Prepare("TEST_ECHO", false);
        AddInteger("@INTEGER", integer);
        AddString("@TEXT", text);
        AddBoolean("@FLAG", flag);
        AddDateTime("@MOMENT", moment);
        // Every field is read inside this guard's scope, before the function returns; the lookup
        // test expects the command inactive once a method has returned.
        const TOpenedCommand opened(Command());
        return {Command().FieldByName("INTEGER_IS_NULL").AsBoolean(), Command().FieldByName("TEXT_IS_NULL").AsBoolean(),
                Command().FieldByName("INTEGER_VALUE").AsInteger(), Command().FieldByName("TEXT_VALUE").AsString(),
                Command().FieldByName("FLAG_VALUE").AsBoolean(),
                FormatIsoDateTime(Command().FieldByName("MOMENT_VALUE").AsDateTime())};
    }

    // A lookup by key in the users; false when there is no such user.
    bool FindUserName(int32_t code, std::string& name) {
        Prepare("TEST_USER_NAME", false);
        AddInteger("@CODE", code);
        const TOpenedCommand opened(Command());
        // A miss returns from inside the guard's scope just as a hit does, so both leave the
        // command in the same state, as the second test checks.
        if (Command().Eof()) return false;
        name = Command().FieldByName("NAME").AsString();
        return true;
    }

    // Exposes the command's state so a test can check that lookups leave it closed.
    bool CommandActive() { return Command().Active(); }
};

class DatabaseAccessTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        // A skipped backend or a failed base set-up has no usable connection, so no procedures are
        // registered.
        if (IsSkipped() || HasFatalFailure()) return;
        Connection().AddProcedure(
            {"TEST_ECHO",
             {{"@INTEGER", TParamKind::Integer},
              {"@TEXT", TParamKind::String},
              {"@FLAG", TParamKind::Boolean},
              {"@MOMENT", TParamKind::DateTime}},
             TProcedureAccess::Reads, [](TSqlContext& sql, const TProcedureArgs& args) {
                 // args[0] and args[1] are each bound twice, once for the NULL test and once for
                 // the value, so six placeholders take four arguments. The flag is cast to INTEGER
                 // so AsBoolean reads 1 or 0.
                 return TProcedureResult{
                     0, sql.Query("SELECT CASE WHEN CAST(? AS INTEGER) IS NULL THEN 1 ELSE 0 END AS INTEGER_IS_NULL, "
                                  "CASE WHEN CAST(? AS VARCHAR(20)) IS NULL THEN 1 ELSE 0 END AS TEXT_IS_NULL, "
                                  "CAST(? AS INTEGER) AS INTEGER_VALUE, CAST(? AS VARCHAR(20)) AS TEXT_VALUE, "
                                  "CAST(? AS INTEGER) AS FLAG_VALUE, CAST(? AS VARCHAR(30)) AS MOMENT_VALUE",
                                  {args[0], args[1], args[0], args[1], args[2], args[3]})};
             }});
        Connection().AddProcedure({"TEST_USER_NAME", {{"@CODE", TParamKind::Integer}}, TProcedureAccess::Reads,
                                   [](TSqlContext& sql, const TProcedureArgs& args) {
                                       return TProcedureResult{
                                           0, sql.Query("SELECT NAME FROM T_USERS WHERE CODE_PK = ?", {args[0]})};
                                   }});
    }
};

// -1 and "" arrive as NULL, while 0 and a single space arrive as values. -2 shows that only -1 is
// treated as null, and the accented text checks that strings round-trip unchanged.
TEST_P(DatabaseAccessTest, MinusOneAndEmptyTextGoAsNullButZeroAndABlankDoNot) {
    TEchoAccess access(Connection());
    const TDateTime moment = EncodeDateTime({2025, 12, 31, 8, 5, 9, 0});

    const auto nulls = access.Echo(-1, "", true, moment);
    EXPECT_TRUE(nulls.IntegerIsNull);
    EXPECT_TRUE(nulls.StringIsNull);
    EXPECT_EQ(nulls.Integer, 0);  // NULL reads as 0 and ""
    EXPECT_EQ(nulls.String, "");
    EXPECT_TRUE(nulls.Boolean);
    EXPECT_EQ(nulls.Moment, "2025-12-31 08:05:09");

    const auto values = access.Echo(0, " ", false, moment);
    EXPECT_FALSE(values.IntegerIsNull);
    EXPECT_FALSE(values.StringIsNull);
    EXPECT_EQ(values.Integer, 0);
    EXPECT_EQ(values.String, " ");
    EXPECT_FALSE(values.Boolean);

    EXPECT_EQ(access.Echo(-2, "Ação", false, moment).String, "Ação");
}

// Code 4242 has no user; code 1 is a user the test database already holds under this name.
TEST_P(DatabaseAccessTest, ALookupThatFindsNothingLeavesTheCommandClosed) {
    TEchoAccess access(Connection());
    std::string name;
    EXPECT_FALSE(access.FindUserName(4242, name));
    EXPECT_FALSE(access.CommandActive());
    ASSERT_TRUE(access.FindUserName(1, name));
    EXPECT_EQ(name, "Administrador do sistema");
    EXPECT_FALSE(access.CommandActive());
}

struct TNamed {
    int32_t CODE_PK = 0;
    std::string NAME;
};

// IndexOfRecord looks up CODE_PK and gives -1 when the code is absent. The name match ignores
// case, even for an accented capital, but not accents: "Portao" does not find "Portão".
TEST(RecordHelpersTest, IndexAppendAndFindByNameIgnoringCase) {
    std::vector<TNamed> list;
    AppendRecord(TNamed{5, "Câmera Norte"}, list);
    AppendRecord(TNamed{9, "Portão"}, list);
    EXPECT_EQ(IndexOfRecord(9, list), 1);
    EXPECT_EQ(IndexOfRecord(7, list), -1);
    TNamed found;
    ASSERT_TRUE(FindRecordByName("CÂMERA NORTE", list, found));
    EXPECT_EQ(found.CODE_PK, 5);
    EXPECT_FALSE(FindRecordByName("Portao", list, found));
}

class DatabaseFunctionsTest : public TBackendTest {
protected:
    // USERNAME reuses the name. An empty email is stored as NULL, not as empty text, and each
    // listed type adds one row to the user-type link table.
    void AddUser(int code, const std::string& name, bool enabled, const std::string& email, std::vector<int> types) {
        Connection().Execute(
            "INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, EMAIL, CHANGE_PASSWORD) "
            "VALUES (?, ?, ?, ?, ?, ?, 0)",
            {int64_t{code}, int64_t{code}, name, int64_t{enabled}, name,
             email.empty() ? TDbValue{} : TDbValue{email}});
        for (int type : types) {
            Connection().Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (?, ?)",
                                 {int64_t{code}, int64_t{type}});
        }
    }

    // A reserved code of 0 is stored as NULL. Each listed state adds a state-change row, all on
    // the same day.
    void AddRequest(int code, int operatorCode, int reserved, std::vector<int> states) {
        Connection().Execute(
            "INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR, TITLE, RESERVED) VALUES (?, 1, ?, ?, 't', ?)",
            {int64_t{code}, TDbTimestamp{EncodeDate(2024, 5, 1)}, int64_t{operatorCode},
             reserved ? TDbValue{int64_t{reserved}} : TDbValue{}});
        for (int state : states) {
            Connection().Execute("INSERT INTO T_REQUEST_STATE_CHANGES (REQUEST, STATE, DATE) VALUES (?, ?, ?)",
                                 {int64_t{code}, int64_t{state}, TDbTimestamp{EncodeDate(2024, 5, 1)}});
        }
    }
};

// Users 10 to 12 are enabled and hold type 3; user 13 is disabled and left out. The expected lists
// show emails in insertion order, a NULL email read as "", and two addresses differing only in
// case both kept. Type 2 has only user 11, and an unknown type gives an empty list.
TEST_P(DatabaseFunctionsTest, UserEmailsComeInRowOrderWithDuplicatesAndBlanks) {
    AddUser(10, "Tec A", true, "tec@example.com", {3});
    AddUser(11, "Tec B", true, "", {3, 2});
    AddUser(12, "Tec C", true, "TEC@example.com", {3});
    AddUser(13, "Tec D", false, "gone@example.com", {3});
    TDatabaseManager manager(Connection());
    EXPECT_EQ(manager.Functions->GetUserEmails(3), (TStringArray{"tec@example.com", "", "TEC@example.com"}));
    EXPECT_EQ(manager.Functions->GetUserEmails(2), (TStringArray{""}));
    EXPECT_TRUE(manager.Functions->GetUserEmails(-1).empty());
}

// The occurrences fall in the last second of 2021, 2019 and 2023, and the result is 2019. The year
// therefore comes from the earliest OCCURRENCE_DATE, not from DATE, which is 2024 for all three.
TEST_P(DatabaseFunctionsTest, MinOccurrenceYearIsZeroUntilTheFirstOccurrence) {
    TDatabaseFunctions functions(Connection());
    EXPECT_EQ(functions.GetMinOccurrenceYear(), 0);
    Connection().Execute("INSERT INTO T_OCCURRENCE_TYPES (CODE, NAME, ENABLED) VALUES (1, 'Intrusão', 1)");
    for (int year : {2021, 2019, 2023}) {
        Connection().Execute(
            "INSERT INTO T_OCCURRENCES (OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, DATE) "
            "VALUES (?, (SELECT MIN(CODE_PK) FROM T_OCCURRENCE_TYPES), 1, ?)",
            {TDbTimestamp{EncodeDateTime({year, 12, 31, 23, 59, 59, 0})}, TDbTimestamp{EncodeDate(2024, 1, 1)}});
    }
    EXPECT_EQ(functions.GetMinOccurrenceYear(), 2019);
}

// The last listed state of each request is its current one. The counts show that state 1 counts as
// opened (requests 1 and 2), and state 2 counts as reserved for its RESERVED user (request 3 for
// user 21). State 3 counts as solved for its OPERATOR: request 4 for operator 20 and request 5 for
// operator 1. Request 6 ends at state 4 and counts nowhere.
TEST_P(DatabaseFunctionsTest, RequestCountersFollowTheCurrentState) {
    AddUser(20, "Operador", true, "", {2});
    AddUser(21, "Técnico", true, "", {3});
    Connection().Execute("INSERT INTO T_REQUEST_TYPES (CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 'Câmera', 1, 4)");
    AddRequest(1, 20, 0, {1});
    AddRequest(2, 20, 0, {1});
    AddRequest(3, 20, 21, {1, 2});
    AddRequest(4, 20, 21, {1, 2, 3});
    AddRequest(5, 1, 21, {1, 2, 3});
    AddRequest(6, 20, 21, {1, 2, 3, 4});

    TDatabaseFunctions functions(Connection());
    EXPECT_EQ(functions.RequestsOpenedCount(), 2);
    EXPECT_EQ(functions.RequestsReservedCount(21), 1);
    EXPECT_EQ(functions.RequestsReservedCount(20), 0);
    EXPECT_EQ(functions.RequestsSolvedCount(20), 1);
    EXPECT_EQ(functions.RequestsSolvedCount(1), 1);
    EXPECT_EQ(functions.RequestsSolvedCount(-1), 0);
}

// Item 2 is linked to occurrence 1, so it cannot be deleted; item 1 of the same field has no link.
TEST_P(DatabaseFunctionsTest, AnItemInUseCannotBeDeleted) {
    Connection().Execute("INSERT INTO T_CUSTOM_FIELDS (CODE, NAME, SYSTEM_REGISTER, REQUIRED, ENABLED, FIELD_TYPE) "
                         "VALUES (1, 'Turno', 0, 0, 1, 3)");
    Connection().Execute("INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) VALUES (1, 1, 'Dia', 1)");
    Connection().Execute("INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) VALUES (2, 1, 'Noite', 1)");
    Connection().Execute("INSERT INTO T_OCCURRENCE_TYPES (CODE, NAME, ENABLED) VALUES (1, 'Intrusão', 1)");
    Connection().Execute(
        "INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, DATE) "
        "VALUES (1, ?, (SELECT MIN(CODE_PK) FROM T_OCCURRENCE_TYPES), 1, ?)",
        {TDbTimestamp{EncodeDate(2024, 1, 1)}, TDbTimestamp{EncodeDate(2024, 1, 1)}});
    Connection().Execute("INSERT INTO T_OCCURRENCES_CUSTOM_FIELDS (OCCURRENCE, CUSTOM_FIELD_ITEM) VALUES (1, 2)");

    TDatabaseFunctions functions(Connection());
    EXPECT_TRUE(functions.CustomFieldItemCanDelete(1));
    EXPECT_FALSE(functions.CustomFieldItemCanDelete(2));
}

// Each parameterised suite runs once for every backend the macro provides.
TELVORA_INSTANTIATE_BACKENDS(DatabaseAccessTest);
TELVORA_INSTANTIATE_BACKENDS(DatabaseFunctionsTest);

}  // namespace
