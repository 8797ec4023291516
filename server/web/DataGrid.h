#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/Types.h"
#include "web/Controls.h"

// A piece of HTML that may be written as it is: built only from escaped text and the system's own markup,
// so a page that fills an HTML cell cannot forget to escape a user's value.
class THtml {
public:
    THtml() = default;
    // Any text, user data included: escaped.
    static THtml Text(std::string_view text);
    // The system's own markup (tags and attributes the code spells out), written as it is.
    static THtml Markup(std::string_view markup);

    THtml& AppendText(std::string_view text);
    THtml& AppendMarkup(std::string_view markup);
    THtml& operator+=(const THtml& other);

    const std::string& Str() const { return Html_; }
    bool operator==(const THtml&) const = default;

private:
    std::string Html_;
};

// What a column holds, which decides how its cells are written and compared: numbers and moments by value,
// texts folded (no case, no accents). Edit cells are texts the user changes in place.
enum class TGridColumnKind { Text, Number, DateTime, Html, Link, Check, Image, Edit };

// One cell: nothing, a number or moment (TDateTime), a text (also a link's caption or an image's URL), an
// HTML piece, or a tick.
using TGridValue = std::variant<std::monostate, double, std::string, THtml, bool>;

// One record of a grid: its key, which clicks report, and its cells by column.
struct TGridRow {
    int64_t Key = 0;
    std::vector<TGridValue> Cells;
};

struct TGridSort {
    int Column = -1;  // −1: the model's own order
    bool Descending = false;
    bool operator==(const TGridSort&) const = default;
};

// Orders two cells: numbers and moments by value, texts by their folded form; nothing comes first.
int CompareGridValues(const TGridValue& a, const TGridValue& b);

// Where a grid's rows come from. The grid asks for the rows it shows when it renders and keeps none.
class TGridModel {
public:
    virtual ~TGridModel() = default;
    virtual size_t RowCount() = 0;
    // Up to `count` rows from position `first` of the sorted list.
    virtual std::vector<TGridRow> Rows(const TGridSort& sort, size_t first, size_t count) = 0;
};

// Rows held in memory, sorted on request (equal cells keep the order of Items).
class TListGridModel : public TGridModel {
public:
    std::vector<TGridRow> Items;

    size_t RowCount() override { return Items.size(); }
    std::vector<TGridRow> Rows(const TGridSort& sort, size_t first, size_t count) override;
};

struct TGridColumn {
    std::string Caption;
    TGridColumnKind Kind = TGridColumnKind::Text;
    int Width = 0;
    bool Visible = true;
    bool Sortable = false;
    TAlign Alignment = TAlign::Left;
    std::string ImageUrl;      // image columns: the picture of cells that name none
    std::string Confirmation;  // asked before an image or link click posts
    int MaxLength = 0;         // edit cells: the characters kept of what is typed; 0 keeps all
};

// A table of records with typed columns, sortable headers and a pager above and below. The grid keeps the
// columns, the order and the page; the rows come from its model at every rendering.
class TDataGrid : public TControl {
public:
    using TControl::TControl;

    std::vector<TGridColumn> Columns;
    std::string EmptyText;
    // Writes nothing while the model has no rows.
    bool HideWhenEmpty = false;
    // Without it the header row is collapsed: it still gives the columns their widths.
    bool ShowHeader = true;
    // Rows per page; 0 shows every row on one page. PageSizes are the choices the pager offers.
    int PageSize = 0;
    std::vector<int> PageSizes = {10, 20, 50, 100};
    // Plain texts either side of the page-size choice ("Show" … "rows per page"); empty for none.
    std::string PageSizeBefore;
    std::string PageSizeAfter;
    // Words of the pager's first, previous, next and last links; arrows where empty.
    struct TPagerTexts {
        std::string First;
        std::string Previous;
        std::string Next;
        std::string Last;
    } PagerTexts;

    void SetModel(std::unique_ptr<TGridModel> model) { Model_ = std::move(model); }
    TGridModel* Model() const { return Model_.get(); }

    const TGridSort& Sort() const { return Sort_; }
    // Orders by a column (−1: the model's own order); an unknown column is ignored.
    void SortBy(int column, bool descending);

    // The page shown (from 0), kept within the pages there are now.
    int CurrentPage() const;
    void SetPage(int page) { Page_ = std::max(0, page); }
    int PageCount() const;
    // The rows of the current page, as a rendering now would show them; asked of the model, not kept.
    std::vector<TGridRow> PageRows() const;

    // A link or image cell was clicked: the row's key and the column.
    std::function<void(int64_t key, int column)> OnCellClick;
    // A check cell was ticked or cleared in the browser.
    std::function<void(int64_t key, int column, bool checked)> OnCheck;
    // An edit cell holds another text after a post.
    std::function<void(int64_t key, int column, const std::string& text)> OnEdit;
    // The order changed by a header click.
    TNotifyEvent OnSort;

    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
    void Fire(const TStringArray& args) override;

private:
    struct TShownCheck {
        int64_t Key;
        int Column;
        bool Checked;
    };
    int PageCountOf(size_t rows) const;
    int ClampPage(size_t rows) const;
    void RenderPager(TRenderContext& context, int page, int pages, size_t rows, std::string_view place) const;
    std::string CheckName(int64_t key, size_t column) const;
    struct TShownEdit {
        int64_t Key;
        int Column;
        std::string Text;
    };

    std::unique_ptr<TGridModel> Model_;
    TGridSort Sort_;
    // The page asked for; a rendering brings it back within the pages there are.
    mutable int Page_ = 0;
    // What the last rendering showed: only those rows can be clicked, only those checks and edits changed.
    mutable std::vector<int64_t> ShownKeys_;
    mutable std::vector<TShownCheck> ShownChecks_;
    mutable std::vector<TShownEdit> ShownEdits_;
};
