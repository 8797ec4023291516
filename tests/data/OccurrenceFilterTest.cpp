/*
 * Checks TOccurrenceFilter on each backend against five seeded occurrences. Select turns a
 * TOccurrenceFilterData into a TOccurrenceMatches that holds the matching codes in sort order.
 * Slice and CodeAt read those codes by position, and Load fetches full items for a list of codes.
 * The tests cover every criterion alone and combined, and the sort choices. They also check that a
 * result stays fixed when taken and can be read in stretches, that search words are bound rather
 * than written into the statement, and what loaded items carry.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "data/OccurrenceFilter.h"
#include "tests/support/TestDatabase.h"

namespace {

// Builds a timestamp with zero milliseconds; the time of day defaults to midnight.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

// Five occurrences whose texts, types, operators, cameras, dates and custom values each set apart a
// different few, so every criterion shows alone and in combination.
class OccurrenceFilterTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        // A skipped backend or a failed base set-up has no connection to seed.
        if (IsSkipped() || HasFatalFailure())
            return;
        // CODE_PK and CODE differ (11 against 1), so tests can tell which one is used: TypeCodes
        // criteria take CODE_PK, while loaded items report CODE.
        Connection().Execute(
            "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES "
            "(11, 1, 'Intrusão', 1), (12, 2, 'Alarme', 1), (13, 3, 'falha', 1)");
        Connection().Execute(
            "INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, CHANGE_PASSWORD) VALUES "
            "(2, 2, 'Bruno', 1, 'bruno', 0), (3, 3, 'ana', 1, 'ana', 0)");
        // Bruno holds only type 2, and ana holds two types, which Load must gather into one list.
        Connection().Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (2, 2), (3, 2), (3, 3)");
        Connection().Execute(
            "INSERT INTO T_CAMERAS (CODE_PK, NAME, ENABLED) VALUES (21, 'CAM-A', 1), (22, 'CAM-B', 1), (23, 'CAM-C', 1)");
        // Rows 1 and 5 share one moment, so a date sort needs the number to break the tie. Row 4
        // sits on the last second of 2025, to test inclusive bounds. An Owner of 0 is stored as
        // NULL below.
        struct TRow {
            TDateTime When;
            int Type, Operator, Owner;
            const char* Occurrence;
            const char* Arrangements;
        } rows[] = {
            {At(2026, 1, 10, 8), 11, 2, 2, "Porta NORTE aberta", "Chamada a polícia"},
            {At(2026, 2, 5), 12, 3, 1, "São Paulo: 100% ok", "verificar a_b"},
            {At(2026, 3, 1), 13, 2, 0, "O'Neil chegou às 10h", "nada"},
            {At(2025, 12, 31, 23, 59, 59), 11, 3, 3, "portão sul", "porta fechada"},
            {At(2026, 1, 10, 8), 12, 2, 2, "Fumaça no galpão", "x"},
        };
        // Codes are given explicitly as 1 to 5 in array order, so the expected lists can name
        // them.
        int64_t code = 0;
        for (const TRow& row : rows) {
            Connection().Execute(
                "INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OWNER, OCCURRENCE, "
                "ARRANGEMENTS, DATE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {++code, TDbTimestamp{row.When}, int64_t{row.Type}, int64_t{row.Operator},
                 row.Owner ? TDbValue{int64_t{row.Owner}} : TDbValue{}, std::string(row.Occurrence),
                 std::string(row.Arrangements), TDbTimestamp{row.When}});
        }
        // Occurrence 1 links cameras 21 and 22, 2 links 22, 3 links 23 and 5 links 21; occurrence
        // 4 has no camera.
        Connection().Execute(
            "INSERT INTO T_OCCURRENCE_CAMERAS (OCCURRENCE, CAMERA) VALUES (1, 21), (1, 22), (2, 22), (3, 23), (5, 21)");
        // Field 901 text (item 9011), 902 number (item 9021), 903 multiple choice (items 9031, 9032).
        Connection().Execute(
            "INSERT INTO T_CUSTOM_FIELDS (CODE, NAME, SYSTEM_REGISTER, ENABLED, FIELD_TYPE) VALUES "
            "(901, 'Local', 0, 1, 0), (902, 'Andar', 0, 1, 1), (903, 'Sinais', 0, 1, 5)");
        Connection().Execute(
            "INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) VALUES "
            "(9011, 901, 'Local', 1), (9021, 902, 'Andar', 1), (9031, 903, 'Fumaça', 1), (9032, 903, 'Ruído', 1)");
        // Multiple-choice items are stored with a NULL value, so the row alone marks the item as
        // checked. Number values '12' and '120' differ so that a search for 12 must match the
        // whole value.
        Connection().Execute(
            "INSERT INTO T_OCCURRENCES_CUSTOM_FIELDS (OCCURRENCE, CUSTOM_FIELD_ITEM, VALUE) VALUES "
            "(1, 9011, 'Galpão Três'), (1, 9021, '12'), (1, 9031, NULL), "
            "(2, 9011, 'galpao um'), (2, 9021, '120'), (2, 9031, NULL), (2, 9032, NULL), (5, 9032, NULL)");
    }

    // Reads the whole result through Slice and compares its length with Count, so every case also
    // checks the two against each other.
    std::vector<int32_t> Found(const TOccurrenceFilterData& criteria) {
        TOccurrenceFilter filter(Connection());
        const TOccurrenceMatches matches = filter.Select(criteria);
        const std::vector<int32_t> codes = matches.Slice(0, matches.Count());
        EXPECT_EQ(codes.size(), matches.Count()) << "the count and the numbers agree";
        return codes;
    }

    static TCustomFieldRelationshipData Condition(int32_t field, int32_t item, std::string value, uint8_t type) {
        TCustomFieldRelationshipData condition;
        condition.CUSTOM_FIELD = field;
        condition.CUSTOM_FIELD_ITEM = item;
        condition.VALUE = std::move(value);
        condition.FIELD_TYPE = type;
        return condition;
    }
};

// Each case starts from the InitOccurrenceFilter defaults and changes one or a few fields; the
// expected codes follow the default order, newest number first.
TEST_P(OccurrenceFilterTest, EachCriterionAloneAndTogether) {
    struct TCase {
        const char* Name;
        TOccurrenceFilterData Criteria;
        std::vector<int32_t> Expected;
    };
    auto with = [](auto change) {
        TOccurrenceFilterData criteria;
        InitOccurrenceFilter(criteria);
        change(criteria);
        return criteria;
    };
    // A month excludes 4, dated 2025, and both-ends keeps 4 and 1/5 exactly at the bounds. A
    // MaxDate with MinDate left unset leaves the range off, so 2000 filters nothing. "PORT"
    // matches "Porta" in 1 and "portão" in 4. A quoted phrase must keep its word order. "%" and
    // "_" match only themselves: "_" finds only "a_b", not any single character. A number field
    // matches " 12 " to 12 but not to 120, and a text field ignores accents, so "GALPAO" finds
    // "Galpão" and "galpao".
    const TCase cases[] = {
        {"nothing set: everything, newest number first", with([](auto&) {}), {5, 4, 3, 2, 1}},
        {"number", with([](auto& c) { c.Code = 3; }), {3}},
        {"unknown number", with([](auto& c) { c.Code = 99; }), {}},
        {"one type", with([](auto& c) { c.TypeCodes = {11}; }), {4, 1}},
        {"two types", with([](auto& c) { c.TypeCodes = {11, 13}; }), {4, 3, 1}},
        {"operator", with([](auto& c) { c.OperatorCodes = {3}; }), {4, 2}},
        {"one camera", with([](auto& c) { c.CameraCodes = {22}; }), {2, 1}},
        {"any of two cameras", with([](auto& c) { c.CameraCodes = {21, 23}; }), {5, 3, 1}},
        {"a month", with([](auto& c) { c.MinDate = At(2026, 1, 1); c.MaxDate = At(2026, 1, 31, 23, 59, 59); }), {5, 1}},
        {"both ends included",
         with([](auto& c) { c.MinDate = At(2025, 12, 31, 23, 59, 59); c.MaxDate = At(2026, 1, 10, 8); }),
         {5, 4, 1}},
        {"unset range ignores the end", with([](auto& c) { c.MaxDate = At(2000, 1, 1); }), {5, 4, 3, 2, 1}},
        {"description words in any order", with([](auto& c) { c.OccurrenceWords = "norte PORTA"; }), {1}},
        {"quoted phrase", with([](auto& c) { c.OccurrenceWords = "\"porta norte\""; }), {1}},
        {"quoted phrase in another order", with([](auto& c) { c.OccurrenceWords = "\"norte porta\""; }), {}},
        {"part of words, accents ignored", with([](auto& c) { c.OccurrenceWords = "PORT"; }), {4, 1}},
        {"accented word finds plain text", with([](auto& c) { c.OccurrenceWords = "são"; }), {2}},
        {"plain word finds accented text", with([](auto& c) { c.OccurrenceWords = "SAO paulo"; }), {2}},
        {"percent is itself", with([](auto& c) { c.OccurrenceWords = "100%"; }), {2}},
        {"a lone percent", with([](auto& c) { c.OccurrenceWords = "%"; }), {2}},
        {"underscore is itself", with([](auto& c) { c.ArrangementsWords = "_"; }), {2}},
        {"underscore inside a word", with([](auto& c) { c.ArrangementsWords = "a_b"; }), {2}},
        {"quote", with([](auto& c) { c.OccurrenceWords = "o'neil"; }), {3}},
        {"short word", with([](auto& c) { c.OccurrenceWords = "às"; }), {3}},
        {"short and long words", with([](auto& c) { c.OccurrenceWords = "10h o"; }), {3}},
        {"measures only", with([](auto& c) { c.ArrangementsWords = "porta"; }), {4}},
        {"description and measures",
         with([](auto& c) { c.OccurrenceWords = "porta"; c.ArrangementsWords = "POLICIA"; }),
         {1}},
        {"text field words", with([](auto& c) { c.CustomFields = {Condition(901, 9011, "GALPAO", cftText)}; }), {2, 1}},
        {"number field is the whole number",
         with([](auto& c) { c.CustomFields = {Condition(902, 9021, " 12 ", cftNumber)}; }),
         {1}},
        {"both checked items are needed",
         with([](auto& c) {
             // All conditions on one field must hold. Only occurrence 2 checks both 9031 and 9032;
             // 1 has only 9031, and 5 has only 9032.
             c.CustomFields = {Condition(903, 9031, "", cftMultipleChoice), Condition(903, 9032, "", cftMultipleChoice)};
         }),
         {2}},
        {"one item", with([](auto& c) { c.CustomFields = {Condition(903, 9032, "", cftMultipleChoice)}; }), {5, 2}},
        {"types, operator and camera together",
         with([](auto& c) {
             // Types 11 or 12 give 1, 2, 4 and 5; operator 2 keeps 1 and 5, and camera 21 keeps
             // both.
             c.TypeCodes = {11, 12};
             c.OperatorCodes = {2};
             c.CameraCodes = {21};
         }),
         {5, 1}},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(Found(test.Criteria), test.Expected) << test.Name;
}

// Default-constructed criteria with only the sort changed. By date, 4 (2025) comes first, then 1
// and 5 tied at the same moment, then 2 and 3. Descending gives 5 before 1, so the tie-breaking
// number follows the direction. Operators sort ana (2, 4) before Bruno (1, 3, 5).
TEST_P(OccurrenceFilterTest, SortChoicesOrderTheWholeResultWithTheNumberBreakingTies) {
    struct TCase {
        uint8_t OrderBy;
        uint8_t Direction;
        std::vector<int32_t> Expected;
    } cases[] = {
        {ooNumber, sdAscending, {1, 2, 3, 4, 5}},
        {ooDate, sdAscending, {4, 1, 5, 2, 3}},
        {ooDate, sdDescending, {3, 2, 5, 1, 4}},
        // Names compared without case or accents: Alarme, falha, Intrusão.
        {ooType, sdAscending, {2, 5, 3, 1, 4}},
        {ooOperator, sdAscending, {2, 4, 1, 3, 5}},
        {ooOperator, sdDescending, {5, 3, 1, 4, 2}},
    };
    for (const TCase& test : cases) {
        TOccurrenceFilterData criteria;
        criteria.OrderBy = test.OrderBy;
        criteria.Direction = test.Direction;
        EXPECT_EQ(Found(criteria), test.Expected) << int(test.OrderBy) << "/" << int(test.Direction);
    }
}

// The first result still gives its five codes after 1200 rows are added, so a result keeps the
// codes found when Select ran. Newest first, position p of the later result holds code 1205 - p:
// 495 gives 710 and 1204 gives 1. A slice running past the end is cut short or empty, while CodeAt
// past the end throws.
TEST_P(OccurrenceFilterTest, AResultIsTheLogAsItStoodAndReadsItsNumbersAStretchAtATime) {
    TOccurrenceFilterData newestFirst;
    TOccurrenceFilter filter(Connection());
    const TOccurrenceMatches before = filter.Select(newestFirst);
    // 1 200 more occurrences after the search, numbers 6 to 1205.
    Connection().Execute(
        "WITH RECURSIVE N(I) AS (SELECT 6 UNION ALL SELECT I + 1 FROM N WHERE I < 1205) "
        "INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OCCURRENCE, DATE) "
        "SELECT I, ?, 12, 2, 'Ronda', ? FROM N",
        {TDbTimestamp{At(2026, 4, 1)}, TDbTimestamp{At(2026, 4, 1)}});
    EXPECT_EQ(before.Count(), 5u);
    EXPECT_EQ(before.Slice(0, 10), (std::vector<int32_t>{5, 4, 3, 2, 1})) << "later occurrences do not shift it";

    const TOccurrenceMatches after = filter.Select(newestFirst);
    ASSERT_EQ(after.Count(), 1205u);
    EXPECT_EQ(after.Slice(495, 10), (std::vector<int32_t>{710, 709, 708, 707, 706, 705, 704, 703, 702, 701}));
    EXPECT_EQ(after.CodeAt(1204), 1);
    EXPECT_EQ(after.Slice(1200, 10), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    EXPECT_TRUE(after.Slice(1205, 10).empty());
    EXPECT_THROW(after.CodeAt(1205), std::out_of_range);
}

// KeysSql builds the statement and fills values with the bound parameters. The test checks that
// neither the quote-laden words nor the injected condition appear in the SQL text, and that the
// real search finds nothing.
TEST_P(OccurrenceFilterTest, WordsAreBoundNeverWrittenIntoTheStatement) {
    TOccurrenceFilterData criteria;
    criteria.OccurrenceWords = "o'neil x') OR (1=1";
    criteria.ArrangementsWords = "ab";
    std::vector<TDbValue> values;
    const std::string sql = TOccurrenceFilter(Connection()).KeysSql(criteria, 1000, values);
    EXPECT_EQ(sql.find("neil"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("1=1"), std::string::npos) << sql;
    EXPECT_EQ(Found(criteria), std::vector<int32_t>{});
}

// Load returns the items in the order of the codes asked and skips 99, which has no row.
TEST_P(OccurrenceFilterTest, ItemsComeInTheOrderAskedWithTheirTypeUsersAndValues) {
    TOccurrenceFilter filter(Connection());
    const TOccurrenceFilterItemList items = filter.Load(std::vector<int32_t>{3, 99, 2});
    ASSERT_EQ(items.size(), 2u) << "a number no longer stored is left out";

    const TOccurrenceFilterItem& third = items[0];
    EXPECT_EQ(third.Occurrence.CODE, 3);
    EXPECT_EQ(third.Occurrence.OCCURRENCE, "O'Neil chegou às 10h");
    EXPECT_DOUBLE_EQ(third.Occurrence.OCCURRENCE_DATE, At(2026, 3, 1));
    EXPECT_EQ(third.OccurrenceType.NAME, "falha");
    EXPECT_EQ(third.OccurrenceType.CODE, 3);
    EXPECT_EQ(third.Operator.NAME, "Bruno");
    EXPECT_EQ(third.Operator.Types, TUserTypes{utOperator});
    EXPECT_EQ(third.Occurrence.OWNER, -1) << "no recorder";
    // With no owner, the loaded Owner is an empty record whose CODE_PK is 0.
    EXPECT_EQ(third.Owner.CODE_PK, 0);
    EXPECT_TRUE(third.CustomValues.empty());

    const TOccurrenceFilterItem& second = items[1];
    EXPECT_EQ(second.Operator.NAME, "ana");
    EXPECT_EQ(second.Operator.Types, (TUserTypes{utOperator, utTechnician}));
    // Occurrence 2's owner is user 1, which the test database already holds, not one of the users
    // seeded here.
    EXPECT_EQ(second.Owner.NAME, "Administrador do sistema");
    EXPECT_EQ(second.Owner.Types, TUserTypes{utAdministrator});
    // Values come in item order: 9011, 9021, then the checked items 9031 and 9032.
    ASSERT_EQ(second.CustomValues.size(), 4u);
    EXPECT_EQ(second.CustomValues[0].VALUE, "galpao um");
    EXPECT_EQ(second.CustomValues[2].ITEM_NAME, "Fumaça");
    EXPECT_EQ(second.CustomValues[3].ITEM_NAME, "Ruído");
}

TELVORA_INSTANTIATE_BACKENDS(OccurrenceFilterTest);

}  // namespace
