/*
 * Checks that TSqlGridSource counts and pages the rows of a described query for a grid, ordering
 * by the chosen column's kind with the key as tiebreak, returning typed cells, binding the
 * caller's condition values and letting OnRow adjust each row. SetUp fills six rows whose names,
 * amounts and moments would sort wrongly as plain text. Query describes four columns, the last an
 * image without an expression, with a default order on the folded name. Keys reduces a page to its
 * keys so the tests compare orders.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DateTime.h"
#include "data/SqlGridSource.h"
#include "tests/support/TestDatabase.h"

namespace {

class SqlGridSourceTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Connection().Execute("DROP TABLE IF EXISTS GRID_ITEMS");
        Connection().Execute(
            "CREATE TABLE GRID_ITEMS (KEY_PK INTEGER PRIMARY KEY, NAME VARCHAR(50), AMOUNT INTEGER, "
            "MOMENT TIMESTAMP, KIND INTEGER)");
        // Text order would put "Zé" last but "álvaro" after it, 10 before 9, and 01/02/2025 before 31/01/2024.
        Insert(1, "Zé", 9, TDbTimestamp{EncodeDateTime({2025, 2, 1, 8, 0, 0})}, 1);
        Insert(2, "álvaro", 10, TDbTimestamp{EncodeDateTime({2024, 1, 31, 23, 0, 0})}, 1);
        Insert(3, "Ávila", -2, TDbTimestamp{EncodeDateTime({2024, 1, 31, 7, 30, 0})}, 2);
        // Row 4 has NULL amount and moment, which sort first ascending and last descending.
        Insert(4, "ABEL", std::monostate{}, std::monostate{}, 1);
        Insert(5, "Bruno", 100, TDbTimestamp{EncodeDateTime({2023, 12, 31, 0, 0, 0})}, 1);
        // Rows 5 and 6 differ only in the case of the name, so only the key can order them.
        Insert(6, "bruno", 100, TDbTimestamp{EncodeDateTime({2023, 12, 31, 0, 0, 0})}, 1);
    }

    void Insert(int64_t key, const std::string& name, TDbValue amount, TDbValue moment, int64_t kind) {
        Connection().Execute("INSERT INTO GRID_ITEMS (KEY_PK, NAME, AMOUNT, MOMENT, KIND) VALUES (?, ?, ?, ?, ?)",
                             {key, name, amount, moment, kind});
    }

    static TSqlGridQuery Query() {
        TSqlGridQuery query;
        query.From = "GRID_ITEMS";
        query.Key = "KEY_PK";
        query.Columns = {{"NAME", TGridColumnKind::Text},
                         {"AMOUNT", TGridColumnKind::Number},
                         {"MOMENT", TGridColumnKind::DateTime},
                         {"", TGridColumnKind::Image}};
        // The folded name puts ABEL, álvaro, Ávila, Bruno, bruno and Zé in that order.
        query.DefaultOrder = "TV_FOLD(NAME)";
        return query;
    }

    static std::vector<int64_t> Keys(const std::vector<TGridRow>& rows) {
        std::vector<int64_t> keys;
        for (const TGridRow& row : rows)
            keys.push_back(row.Key);
        return keys;
    }
};

TEST_P(SqlGridSourceTest, PagesAreCountedAndReadInTheOrderOfTheColumnsKind) {
    // Sorting and paging below reuse this one source.
    TSqlGridSource source(Connection(), Query());
    EXPECT_EQ(source.RowCount(), 6u);
    struct TCase {
        const char* What;
        TGridSort Sort;
        std::vector<int64_t> Keys;
    };
    // Equal cells (Bruno and bruno) follow the key in the direction of the order, so no page repeats or
    // skips a row.
    const TCase cases[] = {
        {"the default order", {-1, false}, {4, 2, 3, 5, 6, 1}},
        {"texts without case or accents", {0, false}, {4, 2, 3, 5, 6, 1}},
        {"texts descending", {0, true}, {1, 6, 5, 3, 2, 4}},
        {"numbers, empty first", {1, false}, {4, 3, 1, 2, 5, 6}},
        {"numbers descending", {1, true}, {6, 5, 2, 1, 3, 4}},
        {"moments", {2, false}, {4, 5, 6, 3, 2, 1}},
        {"moments descending", {2, true}, {1, 2, 3, 6, 5, 4}},
        // A column without an expression, or one that does not exist, cannot order the rows.
        {"an icon column", {3, false}, {4, 2, 3, 5, 6, 1}},
        {"an unknown column", {9, true}, {4, 2, 3, 5, 6, 1}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        // Traced example for numbers ascending: NULL (4), -2 (3), 9 (1), 10 (2), then 100 for 5
        // and 6 ordered by key; descending reverses both the values and the tiebreak.
        EXPECT_EQ(Keys(source.Rows(test.Sort, 0, 100)), test.Keys);
        // Pages of two put together give the same list.
        std::vector<int64_t> paged;
        // Offsets 0, 2 and 4 each give a full page, so the pages cover all six rows exactly once.
        for (size_t first = 0; first < 6; first += 2) {
            const std::vector<TGridRow> page = source.Rows(test.Sort, first, 2);
            EXPECT_EQ(page.size(), 2u);
            for (const TGridRow& row : page)
                paged.push_back(row.Key);
        }
        EXPECT_EQ(paged, test.Keys);
    }
    // An offset at the row count gives an empty page.
    EXPECT_TRUE(source.Rows({}, 6, 2).empty());

    // Cells come typed; NULL is an empty cell; the icon column is left to the page.
    const std::vector<TGridRow> rows = source.Rows({1, false}, 0, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0].Cells[1]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0].Cells[2]));
    EXPECT_EQ(std::get<std::string>(rows[1].Cells[0]), "Ávila");
    EXPECT_EQ(std::get<double>(rows[1].Cells[1]), -2.0);
    // Moments come back as a double date value that formats back to the stored moment.
    EXPECT_EQ(FormatIsoDateTime(std::get<double>(rows[1].Cells[2])), "2024-01-31 07:30:00");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[1].Cells[3]));
}

TEST_P(SqlGridSourceTest, TheConditionsValuesAreBoundNeverSpliced) {
    TSqlGridQuery query = Query();
    // The condition holds placeholders only, and Values fill them in order.
    query.Where = "KIND = ? AND NAME <> ?";
    query.Values = {int64_t{1}, std::string("x' OR '1'='1")};
    TSqlGridSource source(Connection(), query);
    // KIND = 1 drops key 3, and the quote text equals no name, so five rows remain; from offset 1
    // the name order 4, 2, 5, 6, 1 gives 2, 5, 6.
    EXPECT_EQ(source.RowCount(), 5u);
    EXPECT_EQ(Keys(source.Rows({0, false}, 1, 3)), (std::vector<int64_t>{2, 5, 6}));
    // The SQL text never holds the value, which shows it was bound.
    EXPECT_EQ(source.RowsSql({0, false}).find("x'"), std::string::npos);

    // The page adjusts what it shows of each row.
    source.OnRow = [](TGridRow& row) { row.Cells[3] = std::string("/static/edit.png"); };
    for (const TGridRow& row : source.Rows({}, 0, 10))
        EXPECT_EQ(std::get<std::string>(row.Cells[3]), "/static/edit.png");
}

TELVORA_INSTANTIATE_BACKENDS(SqlGridSourceTest);

}  // namespace
