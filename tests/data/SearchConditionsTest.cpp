/*
 * Checks, once per database backend, that TSqlWhere turns search input into a WHERE clause with
 * bound values and that each condition kind picks the expected rows: words in a text column, code
 * lists, date ranges, custom field values and exact device sets. SetUp rebuilds three small tables
 * and links note values to the real custom field tables. Matches runs the built clause against
 * NOTES and returns the matched codes in ascending order, so each case compares plain lists.
 * Condition only fills a custom field condition for the case tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DateTime.h"
#include "data/SearchConditions.h"
#include "tests/support/TestDatabase.h"

namespace {

// Small tables of the test's own, so each condition is seen alone: notes with a text and a moment, their
// custom values (over the real field tables) and their devices.
class SearchConditionsTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        // Stop when the base fixture skipped this backend or failed to connect, since every
        // statement below needs the connection.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Drop leftovers from an earlier run so every test starts from exactly these rows.
        for (const char* table : {"NOTE_DEVICES", "NOTE_VALUES", "NOTES"})
            Connection().Execute(std::string("DROP TABLE IF EXISTS ") + table);
        Connection().Execute("CREATE TABLE NOTES (CODE INTEGER PRIMARY KEY, BODY VARCHAR(200), MOMENT TIMESTAMP)");
        Connection().Execute(
            "CREATE TABLE NOTE_VALUES (NOTE INTEGER, CUSTOM_FIELD_ITEM INTEGER, VALUE VARCHAR(200))");
        Connection().Execute("CREATE TABLE NOTE_DEVICES (NOTE INTEGER, CAMERA INTEGER)");
        // The bodies mix case, accents, the LIKE wildcards % and _, and an apostrophe; note i gets
        // code i+1 and the moment 2026-05-(i+1) at noon, so note 3 is "100% ok" on May 3.
        const std::vector<std::string> bodies = {"Porta NORTE aberta", "São Paulo", "100% ok", "a_b c",
                                                 "O'Neil chegou", "portão sul", "50 ok"};
        for (size_t i = 0; i < bodies.size(); ++i)
            Connection().Execute("INSERT INTO NOTES (CODE, BODY, MOMENT) VALUES (?, ?, ?)",
                                 {int64_t(i + 1), bodies[i], TDbTimestamp{EncodeDateTime({2026, 5, int(i + 1), 12, 0, 0})}});
        // Field 901 text (item 9011), 902 number (item 9021), 903 multiple choice (items 9031, 9032).
        Connection().Execute(
            "INSERT INTO T_CUSTOM_FIELDS (CODE, NAME, SYSTEM_REGISTER, ENABLED, FIELD_TYPE) VALUES "
            "(901, 'Local', 0, 1, 0), (902, 'Andar', 0, 1, 1), (903, 'Sinais', 0, 1, 5)");
        Connection().Execute(
            "INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) VALUES "
            "(9011, 901, 'Local', 1), (9021, 902, 'Andar', 1), (9031, 903, 'Fumaça', 1), (9032, 903, 'Ruído', 1)");
        // Note 1 holds both boxes of field 903, note 2 only 9031 and note 3 only 9032; notes 4 to
        // 7 have no values, and the box rows carry empty values.
        Connection().Execute(
            "INSERT INTO NOTE_VALUES (NOTE, CUSTOM_FIELD_ITEM, VALUE) VALUES "
            "(1, 9011, 'Galpão Três'), (1, 9021, '12'), (1, 9031, ''), (1, 9032, ''), "
            "(2, 9011, 'galpao um'), (2, 9021, '120'), (2, 9031, ''), "
            "(3, 9011, 'Escritório'), (3, 9032, '')");
        // Cameras per note: 1 has {3, 7}, 2 has {3, 7, 9}, 3 has {3}, and the rest have none.
        Connection().Execute("INSERT INTO NOTE_DEVICES (NOTE, CAMERA) VALUES (1, 3), (1, 7), (2, 3), (2, 7), (2, 9), (3, 3)");
    }

    std::vector<int64_t> Matches(const TSqlWhere& where) {
        std::vector<int64_t> codes;
        // Clause is appended right after the table name, so it must bring its own WHERE or be
        // empty, and Values bind to its placeholders in order.
        const TResultSet rows =
            Connection().Query("SELECT CODE FROM NOTES" + where.Clause() + " ORDER BY CODE", where.Values());
        for (size_t i = 0; i < rows.RecordCount(); ++i)
            codes.push_back(rows.FieldAt(i, "CODE").AsInt64());
        return codes;
    }

    static TCustomFieldRelationshipData Condition(int32_t field, int32_t item, std::string value, int32_t type) {
        TCustomFieldRelationshipData condition;
        condition.CUSTOM_FIELD = field;
        condition.CUSTOM_FIELD_ITEM = item;
        condition.VALUE = std::move(value);
        condition.FIELD_TYPE = type;
        return condition;
    }
};

// Cases in this test: no words means no condition, "sao" finds "São", a quoted phrase keeps its
// word order, "port" also finds "portão", a lone % or _ matches only the row holding that
// character, and quote or backslash input finds nothing.
TEST_P(SearchConditionsTest, WordsAreBoundAndFoundIgnoringCaseAndAccentsAndAsTheirOwnCharacters) {
    struct TCase {
        const char* Words;
        std::vector<int64_t> Expected;
    } cases[] = {
        {"", {1, 2, 3, 4, 5, 6, 7}},
        {"sao", {2}},
        {"SÃO paulo", {2}},
        {"porta norte", {1}},
        {"\"porta norte\"", {1}},
        {"\"norte porta\"", {}},
        {"port", {1, 6}},
        {"100%", {3}},
        {"%", {3}},
        {"_", {4}},
        {"o'neil", {5}},
        {"' OR 1=1 --", {}},
        {"\\", {}},
    };
    for (const TCase& c : cases) {
        TSqlWhere where;
        where.AllWords("BODY", c.Words);
        EXPECT_EQ(Matches(where), c.Expected) << c.Words;
    }
}

// Codes {1, 2, 6, 7} within May 2 to 6 leave 2 and 6, and both bodies contain "o", so every
// condition must hold.
TEST_P(SearchConditionsTest, CodesAndDateRangesCombineWithEveryConditionRequired) {
    TSqlWhere where;
    where.AnyOf("CODE", {1, 2, 6, 7});
    where.Between("MOMENT", EncodeDateTime({2026, 5, 2, 0, 0, 0}), EncodeDateTime({2026, 5, 6, 23, 59, 59}));
    where.AllWords("BODY", "o");
    EXPECT_EQ(Matches(where), (std::vector<int64_t>{2, 6}));

    TSqlWhere onlyEnd;
    // A start of -1 means there is no start date.
    onlyEnd.Between("MOMENT", -1, EncodeDateTime({2026, 5, 1, 0, 0, 0}));
    EXPECT_TRUE(onlyEnd.Empty()) << "an end date alone is never a condition";
}

// The number cases show trimming and matching: " 12 " as a whole number finds only note 1, while
// "12" contained also finds note 2's "120".
TEST_P(SearchConditionsTest, EveryCustomFieldConditionMustHold) {
    // The value table and the column in it that points back at the searched record.
    const TCustomValueTable table{"NOTE_VALUES", "NOTE"};
    struct TCase {
        const char* What;
        TCustomFieldRelationshipList Conditions;
        TNumberMatch Numbers;
        std::vector<int64_t> Expected;
    } cases[] = {
        {"text words, accents ignored", {Condition(901, 9011, "GALPAO", cftText)}, TNumberMatch::Whole, {1, 2}},
        {"text words all required", {Condition(901, 9011, "galpão três", cftText)}, TNumberMatch::Whole, {1}},
        {"whole number", {Condition(902, 9021, " 12 ", cftNumber)}, TNumberMatch::Whole, {1}},
        {"contained number", {Condition(902, 9021, "12", cftNumber)}, TNumberMatch::Contained, {1, 2}},
        {"one checked box", {Condition(903, 9031, "", cftMultipleChoice)}, TNumberMatch::Whole, {1, 2}},
        {"two checked boxes both held",
         {Condition(903, 9031, "", cftMultipleChoice), Condition(903, 9032, "", cftMultipleChoice)},
         TNumberMatch::Whole,
         {1}},
        {"two fields both held",
         {Condition(901, 9011, "galpao", cftText), Condition(903, 9032, "", cftMultipleChoice)},
         TNumberMatch::Whole,
         {1}},
        {"a text on another field's value does not count",
         {Condition(902, 9021, "galpao", cftText)}, TNumberMatch::Whole, {}},
    };
    for (const TCase& c : cases) {
        TSqlWhere where;
        where.CustomFields(table, "NOTES.CODE", c.Conditions, c.Numbers);
        EXPECT_EQ(Matches(where), c.Expected) << c.What;
    }
}

// The set is compared as a set: repeats and order are ignored, {3} does not match notes 1 and 2
// even though they contain 3, and an empty set adds no condition.
TEST_P(SearchConditionsTest, ADeviceSetMatchesOnlyTheRecordsWithExactlyThoseDevices) {
    const TDeviceSetTable table{"NOTE_DEVICES", "NOTE", "CAMERA"};
    struct TCase {
        TIntegerArray Devices;
        std::vector<int64_t> Expected;
    } cases[] = {
        {{3, 7}, {1}},
        {{7, 3, 7}, {1}},
        {{3}, {3}},
        {{3, 7, 9}, {2}},
        {{}, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const TCase& c : cases) {
        TSqlWhere where;
        where.ExactDeviceSet(table, "NOTES.CODE", c.Devices);
        EXPECT_EQ(Matches(where), c.Expected) << ::testing::PrintToString(c.Devices);
    }
}

// Instantiates the parameterized fixture so every TEST_P above runs on each backend.
TELVORA_INSTANTIATE_BACKENDS(SearchConditionsTest);

}  // namespace
