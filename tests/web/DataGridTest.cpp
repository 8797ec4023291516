/*
 * Tests the grid model and the grid control. TListGridModel sorts rows by each column's cell
 * value, keeps ties in model order, and hands back pages as slices of the sorted list. TDataGrid
 * escapes text cells, writes THtml cells as built, and formats moments as day/month/year. For edit
 * cells, ReadPost reports through OnEdit only changed cells of rows on the rendered page, cut to
 * MaxLength characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DateTime.h"
#include "web/DataGrid.h"

namespace {

// The keys of the rows in the order the model gives them.
std::vector<int64_t> Order(TListGridModel& model, int column, bool descending, size_t first = 0,
                           size_t count = 100) {
    // Rows takes the sort (column and direction), then a first index and a count; column -1 leaves
    // the model's order, as the first case shows.
    std::vector<int64_t> keys;
    for (const TGridRow& row : model.Rows({column, descending}, first, count))
        keys.push_back(row.Key);
    return keys;
}

// Trace for the number column: the empty cell of key 4 comes before -1.5 ascending and last
// descending, so an empty value sorts as lowest. For text, ABEL, álvaro, Ávila, Bruno and Zé fold
// to abel, alvaro, avila, bruno, ze.
TEST(DataGridTest, EachKindOfColumnSortsByItsValueNotByTheTextShown) {
    TListGridModel model;
    // Columns: a number, a name, a moment. Text order would put 10 before 9, "Zé" before "álvaro" and
    // 01/02/2025 before 31/01/2024.
    model.Items = {
        {1, {9.0, std::string("Zé"), EncodeDateTime({2025, 2, 1, 8, 0, 0})}},
        {2, {10.0, std::string("álvaro"), EncodeDateTime({2024, 1, 31, 23, 0, 0})}},
        {3, {-1.5, std::string("Ávila"), EncodeDateTime({2024, 1, 31, 7, 30, 0})}},
        {4, {std::monostate{}, std::string("ABEL"), std::monostate{}}},
        {5, {100.0, std::string("Bruno"), EncodeDateTime({2023, 12, 31, 0, 0, 0})}},
    };
    struct TCase {
        const char* What;
        int Column;
        bool Descending;
        std::vector<int64_t> Keys;
    };
    const TCase cases[] = {
        {"the model's own order", -1, false, {1, 2, 3, 4, 5}},
        {"numbers, empty first", 0, false, {4, 3, 1, 2, 5}},
        {"numbers descending", 0, true, {5, 2, 1, 3, 4}},
        {"texts without case or accents", 1, false, {4, 2, 3, 5, 1}},
        {"texts descending", 1, true, {1, 5, 3, 2, 4}},
        {"moments", 2, false, {4, 5, 3, 2, 1}},
        {"moments descending", 2, true, {1, 2, 3, 5, 4}},
    };
    // Each case names itself in the failure message, so a broken sort points at one column and
    // direction.
    for (const TCase& test : cases)
        EXPECT_EQ(Order(model, test.Column, test.Descending), test.Keys) << test.What;

    // A page is a slice of the sorted list.
    EXPECT_EQ(Order(model, 1, false, 1, 2), (std::vector<int64_t>{2, 3}));
    // A first index equal to the row count (five) gives an empty page rather than an error.
    EXPECT_TRUE(Order(model, 1, false, 5, 2).empty());
}

// All three names fold to the same text under the case- and accent-blind compare, so this shows
// the sort is stable and that descending does not reverse ties.
TEST(DataGridTest, EqualCellsKeepTheModelsOrder) {
    TListGridModel model;
    model.Items = {{7, {std::string("Sala")}}, {3, {std::string("SALA")}}, {5, {std::string("sála")}}};
    EXPECT_EQ(Order(model, 0, false), (std::vector<int64_t>{7, 3, 5}));
    EXPECT_EQ(Order(model, 0, true), (std::vector<int64_t>{7, 3, 5}));
}

TEST(DataGridTest, HtmlCellsAreBuiltFromEscapedTextAndTheSystemsOwnMarkup) {
    // AppendText escapes <, >, double and single quotes and &, AppendMarkup does not, and each
    // returns the object so calls chain.
    THtml html = THtml::Markup("<b>");
    html.AppendText("<script>\"O'Brien\" & co</script>").AppendMarkup("</b>");
    EXPECT_EQ(html.Str(), "<b>&lt;script&gt;&quot;O&#39;Brien&quot; &amp; co&lt;/script&gt;</b>");

    TDataGrid grid("grdItems");
    grid.Columns.resize(3);
    grid.Columns[0].Kind = TGridColumnKind::Html;
    grid.Columns[1].Kind = TGridColumnKind::Text;
    grid.Columns[2].Kind = TGridColumnKind::DateTime;
    auto model = std::make_unique<TListGridModel>();
    model->Items = {{1, {html, std::string("<i>x</i>"), EncodeDateTime({2024, 3, 5, 14, 7, 9})}}};
    grid.SetModel(std::move(model));
    TRenderContext context;
    // Render writes into context.Out; the checks below find the THtml cell verbatim, the text
    // cell's tags escaped with no raw <i>, and the moment with seconds.
    grid.Render(context);
    EXPECT_NE(context.Out.find(html.Str()), std::string::npos);
    EXPECT_NE(context.Out.find("&lt;i&gt;x&lt;/i&gt;"), std::string::npos);
    EXPECT_EQ(context.Out.find("<i>"), std::string::npos);
    EXPECT_NE(context.Out.find(">05/03/2024 14:07:09<"), std::string::npos);
}

// Edit cells carry the text escaped, and a post changes only the cells of the rows it was shown: a crafted
// field for another row, or a field left out of the post, changes nothing.
TEST(DataGridTest, EditCellsReportChangedTextOfTheRowsShownOnly) {
    TDataGrid grid("grdItems");
    grid.Columns.resize(2);
    grid.Columns[1].Kind = TGridColumnKind::Edit;
    grid.Columns[1].MaxLength = 7;
    // With two rows per page only keys 1 and 2 get fields, which is why grdItems_3_1 is absent.
    grid.PageSize = 2;
    auto model = std::make_unique<TListGridModel>();
    model->Items = {{1, {std::string("a"), std::string("\"><b>")}},
                    {2, {std::string("b"), std::string("Pátio")}},
                    {3, {std::string("c"), std::string("Garagem")}}};
    grid.SetModel(std::move(model));
    TRenderContext context;
    grid.Render(context);
    // Field names join grid name, row key and column index with underscores; the value is escaped
    // as text and MaxLength becomes maxlength.
    EXPECT_NE(context.Out.find("name=\"grdItems_1_1\" value=\"&quot;&gt;&lt;b&gt;\" maxlength=\"7\""), std::string::npos);
    EXPECT_EQ(context.Out.find("grdItems_3_1"), std::string::npos);

    std::vector<std::pair<int64_t, std::string>> edits;
    grid.OnEdit = [&](int64_t key, int column, const std::string& text) {
        EXPECT_EQ(column, 1);
        edits.emplace_back(key, text);
    };
    // Key 1 posts back its unchanged text and key 3 was not shown, so only key 2's decoded change
    // reaches OnEdit.
    grid.ReadPost(TFormData::FromUrlEncoded("grdItems_1_1=%22%3E%3Cb%3E&grdItems_3_1=x&grdItems_2_1=P%C3%A1tio+2"));
    EXPECT_EQ(edits, (std::vector<std::pair<int64_t, std::string>>{{2, "Pátio 2"}}));
    // Longer than the column holds: cut after as many characters, not bytes.
    edits.clear();
    // "Pátio às 8" is 10 characters but more bytes; cutting at 7 characters keeps the two-byte á
    // and à whole.
    grid.ReadPost(TFormData::FromUrlEncoded("grdItems_2_1=P%C3%A1tio+%C3%A0s+8"));
    EXPECT_EQ(edits, (std::vector<std::pair<int64_t, std::string>>{{2, "Pátio à"}}));
    edits.clear();
    grid.ReadPost(TFormData::FromUrlEncoded(""));
    EXPECT_TRUE(edits.empty());
}

}  // namespace
