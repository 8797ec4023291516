/*
 * Builds escaped HTML pieces, orders grid cells, sorts and pages rows held in memory, and writes a
 * TDataGrid as a table with pagers. It also turns the browser's posts and events back into grid
 * state and callbacks. Render asks the model for the current page's rows, stores Page_ clamped to
 * the pages that exist, and records the keys, check boxes and edit cells it wrote. ReadPost and
 * Fire act only on what those records hold, so a rendering must come before the post or event that
 * answers it. Sort_ and Page_ are changed by SortBy and Fire and take effect at the next
 * rendering; rows are asked of the model each time and never kept.
 */
#include "web/DataGrid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>

#include "common/DateTime.h"
#include "common/Utf8.h"
#include "common/Utils.h"
#include "web/Html.h"

// Every character of text goes through escaping, so a value holding "<" shows as a character and
// never opens a tag.
THtml THtml::Text(std::string_view text) {
    THtml html;
    html.AppendText(text);
    return html;
}

// Nothing is escaped here: what is passed becomes part of the page exactly as spelled.
THtml THtml::Markup(std::string_view markup) {
    THtml html;
    html.AppendMarkup(markup);
    return html;
}

THtml& THtml::AppendText(std::string_view text) {
    // AppendHtmlEscaped adds the escaped form of text to the end of Html_, so a piece can mix
    // escaped text with markup added earlier.
    AppendHtmlEscaped(Html_, text);
    return *this;
}

THtml& THtml::AppendMarkup(std::string_view markup) {
    Html_ += markup;
    return *this;
}

// Both pieces are already escaped text or system markup, so they are joined without escaping
// again.
THtml& THtml::operator+=(const THtml& other) {
    Html_ += other.Html_;
    return *this;
}

namespace {

// The rank of a cell's alternative in comparisons between different kinds: nothing first.
int Rank(const TGridValue& value) {
    // The variant's alternative index is the rank: nothing 0, number 1, text 2, HTML 3, tick 4. A
    // cell with nothing therefore sorts before any number, numbers before texts, and ticks last.
    return static_cast<int>(value.index());
}

int Sign(double difference) {
    // Reduces a difference to -1, 0 or 1; a NaN difference fails both tests and counts as equal.
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// The text a cell is ordered by; numbers and ticks have none.
std::string_view TextOf(const TGridValue& value) {
    // An HTML cell is ordered by its whole markup string, tags included, not by the text it
    // displays.
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* html = std::get_if<THtml>(&value))
        return html->Str();
    return {};
}

template <class T>
std::optional<T> ParseNumber(std::string_view text) {
    // The whole text must be a number: "12x", an empty text or a value outside T's range all give
    // nothing. std::from_chars also refuses a leading "+" or blank, which is why callers trim
    // first.
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string NumberText(double value) {
    // Whole finite values below 1e15 in magnitude print without a fraction, so 42.0 shows as "42".
    // The rest use %g with six significant digits: 0.1234567 shows as "0.123457" and 1e15 as
    // "1e+15".
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<int64_t>(value));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// dd/mm/yyyy hh:nn:ss, the server's regional format; an unset moment shows nothing.
std::string DateTimeText(double value) {
    // Any negative value counts as an unset moment and leaves the cell empty.
    if (value < 0)
        return {};
    const TDateTimeParts parts = DecodeDateTime(value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", parts.Day, parts.Month, parts.Year,
                  parts.Hour, parts.Minute, parts.Second);
    return buffer;
}

}  // namespace

// Cells of different kinds are ordered by Rank alone. Same-kind numbers compare by their
// difference, and ticks put false before true. Texts and HTML compare by their folded forms. Two
// empty cells reach the text branch with two empty texts and compare equal.
int CompareGridValues(const TGridValue& a, const TGridValue& b) {
    if (a.index() != b.index())
        return Sign(Rank(a) - Rank(b));
    if (const auto* x = std::get_if<double>(&a))
        return Sign(*x - std::get<double>(b));
    if (const auto* x = std::get_if<bool>(&a))
        return Sign(static_cast<int>(*x) - static_cast<int>(std::get<bool>(b)));
    // The comparison result is reduced to -1, 0 or 1 like the other branches.
    const int folded = FoldText(TextOf(a)).compare(FoldText(TextOf(b)));
    return folded < 0 ? -1 : (folded > 0 ? 1 : 0);
}

// order starts as 0..n-1 and is sorted, not Items itself, so the model's own order stays intact
// for the next call. stable_sort keeps Items' order among equal cells in both directions.
std::vector<TGridRow> TListGridModel::Rows(const TGridSort& sort, size_t first, size_t count) {
    std::vector<size_t> order(Items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (sort.Column >= 0) {
        const auto column = static_cast<size_t>(sort.Column);
        // Texts are folded once per row rather than once per comparison.
        std::vector<TGridValue> keys(Items.size());
        // A row with fewer cells than the sorted column keeps an empty key. That key sorts first
        // when ascending and last when descending.
        for (size_t i = 0; i < Items.size(); ++i) {
            if (column >= Items[i].Cells.size())
                continue;
            const TGridValue& cell = Items[i].Cells[column];
            // Texts and HTML both become folded plain strings here, so the comparator can compare
            // them directly.
            keys[i] = std::holds_alternative<std::string>(cell) || std::holds_alternative<THtml>(cell)
                          ? TGridValue(FoldText(TextOf(cell)))
                          : cell;
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
            const TGridValue& a = keys[x];
            const TGridValue& b = keys[y];
            const auto* textA = std::get_if<std::string>(&a);
            const auto* textB = std::get_if<std::string>(&b);
            // Two folded strings compare directly without folding again. Any other pair, such as a
            // number against a text, goes through CompareGridValues and its ranks.
            const int compared = textA && textB ? textA->compare(*textB) : CompareGridValues(a, b);
            // Each direction stays a strict ordering, as stable_sort requires, so equal rows are
            // not swapped when descending either.
            return sort.Descending ? compared > 0 : compared < 0;
        });
    }
    std::vector<TGridRow> rows;
    // A first position past the end gives no rows, and count caps the slice. For example, 25 items
    // with first 20 and count 10 give the last 5.
    for (size_t i = first; i < order.size() && rows.size() < count; ++i)
        rows.push_back(Items[order[i]]);
    return rows;
}

// Columns -1 through Columns.size()-1 are accepted; anything else leaves Sort_ as it was. Clearing
// the sort always sets Descending to false, so it equals a default TGridSort.
void TDataGrid::SortBy(int column, bool descending) {
    if (column >= static_cast<int>(Columns.size()) || column < -1)
        return;
    Sort_ = {column, column >= 0 && descending};
}

// The page count is a ceiling division with at least one page, so an empty grid still has page 0.
// For example, 25 rows with PageSize 10 give (25+9)/10 = 3 pages. A size of 0 or less shows
// everything on one page.
int TDataGrid::PageCountOf(size_t rows) const {
    if (PageSize <= 0)
        return 1;
    return std::max(1, static_cast<int>((rows + PageSize - 1) / PageSize));
}

int TDataGrid::ClampPage(size_t rows) const {
    // Returns a valid page without storing it: Page_ 7 with 3 pages gives 2, and a negative Page_
    // gives 0.
    return std::clamp(Page_, 0, PageCountOf(rows) - 1);
}

int TDataGrid::PageCount() const {
    // Without a model there is one empty page.
    return Model_ ? PageCountOf(Model_->RowCount()) : 1;
}

int TDataGrid::CurrentPage() const {
    return Model_ ? ClampPage(Model_->RowCount()) : 0;
}

// Takes the same slice Render would take, but leaves Page_ unclamped because this method is const
// on it.
std::vector<TGridRow> TDataGrid::PageRows() const {
    if (!Model_)
        return {};
    const size_t count = Model_->RowCount();
    if (PageSize <= 0)
        return Model_->Rows(Sort_, 0, count);
    return Model_->Rows(Sort_, static_cast<size_t>(ClampPage(count)) * PageSize, PageSize);
}

// The input name is the grid's name, the row key and the column, such as "<name>_42_3". Render
// names the inputs with it and ReadPost looks them up with it, so both sides always agree.
std::string TDataGrid::CheckName(int64_t key, size_t column) const {
    return Name() + "_" + std::to_string(key) + "_" + std::to_string(column);
}

// place ("top" or "bottom") gives each pager's size select its own name, so ReadPost can read
// both. rows is the model's total, shown at the end, not the page's count.
void TDataGrid::RenderPager(TRenderContext& context, int page, int pages, size_t rows,
                            std::string_view place) const {
    std::string& out = context.Out;
    out += "<div class=\"tv-pager\">";
    // A link's label is the page's word for it, escaped, or the arrow (already markup) when it has none.
    const auto link = [&](int target, const std::string& word, std::string_view arrow, std::string_view title) {
        const std::string label = word.empty() ? std::string(arrow) : HtmlEscape(word);
        // The link is a plain span when it points at the page shown or outside 0..pages-1. On page
        // 0, for example, the first and previous links are disabled.
        if (target == page || target < 0 || target >= pages) {
            out += "<span class=\"tv-pager-disabled\">" + label + "</span>";
        } else {
            // The event argument is "page," plus the 0-based target, the form Fire's page action
            // parses. The title carries the 1-based number.
            out += "<a href=\"#\" title=\"" + std::string(title) + "\"" +
                   EventAttributes(Name(), "page," + std::to_string(target)) + ">" + label + "</a>";
        }
    };
    link(0, PagerTexts.First, "&laquo;", "1");
    // page is 0-based, so the previous page's 1-based number equals page. max keeps the title at
    // "1" on page 0, where the link is disabled anyway.
    link(page - 1, PagerTexts.Previous, "&lsaquo;", std::to_string(std::max(page, 1)));
    // A window of page numbers around the current one: a list of thousands of pages stays short.
    constexpr int kWindow = 10;
    // The window starts five pages before the current one and is pulled back so it never passes
    // the last page. Page 12 of 40 starts at 7 and shows 8–17; page 38 of 40 starts at 30 and
    // shows 31–40. With fewer than 10 pages the upper bound is 0, so every page is shown.
    const int firstNumber = std::clamp(page - kWindow / 2, 0, std::max(0, pages - kWindow));
    for (int p = firstNumber; p < std::min(pages, firstNumber + kWindow); ++p) {
        if (p == page) {
            out += "<span class=\"tv-pager-current\">" + std::to_string(p + 1) + "</span>";
        } else {
            out += "<a href=\"#\"" + EventAttributes(Name(), "page," + std::to_string(p)) + ">" +
                   std::to_string(p + 1) + "</a>";
        }
    }
    // page + 2 is the 1-based number of the 0-based page + 1.
    link(page + 1, PagerTexts.Next, "&rsaquo;", std::to_string(page + 2));
    link(pages - 1, PagerTexts.Last, "&raquo;", std::to_string(pages));
    out += "<span class=\"tv-pager-size\">";
    if (!PageSizeBefore.empty()) {
        AppendHtmlEscaped(out, PageSizeBefore);
        out += " ";
    }
    // The name ends in "_size_top" or "_size_bottom", the two names ReadPost's loop reads.
    out += "<select name=\"" + HtmlEscape(Name()) + "_size_" + std::string(place) +
           "\" data-change-event=\"" + HtmlEscape(Name()) + "\" data-args=\"size\"" + DisabledAttribute() + ">";
    // A PageSize that is not among the choices is added, so the select shows the size in force.
    // The list is then sorted ascending, and duplicates in PageSizes stay.
    std::vector<int> sizes = PageSizes;
    if (std::ranges::find(sizes, PageSize) == sizes.end())
        sizes.push_back(PageSize);
    std::ranges::sort(sizes);
    for (const int size : sizes) {
        out += "<option value=\"" + std::to_string(size) + "\"" + (size == PageSize ? " selected" : "") + ">" +
               std::to_string(size) + "</option>";
    }
    out += "</select>";
    if (!PageSizeAfter.empty()) {
        out += " ";
        AppendHtmlEscaped(out, PageSizeAfter);
    }
    // The last span shows the model's total row count.
    out += "</span><span>" + std::to_string(rows) + "</span></div>";
}

void TDataGrid::Render(TRenderContext& context) const {
    // The records are emptied before the HideWhenEmpty return. A hidden grid therefore accepts no
    // clicks, checks or edits until it is written again.
    ShownKeys_.clear();
    ShownChecks_.clear();
    ShownEdits_.clear();
    const size_t rowCount = Model_ ? Model_->RowCount() : 0;
    if (rowCount == 0 && HideWhenEmpty)
        return;
    // A grid hidden for having no rows returns before this and is not marked.
    context.MarkLive(*this);
    const int pages = PageCountOf(rowCount);
    // Page_ is stored clamped, so a page past the end, left after rows were removed, becomes the
    // last page. ReadPost's size change then works from the page actually shown.
    Page_ = ClampPage(rowCount);
    std::vector<TGridRow> rows;
    if (Model_ && rowCount > 0) {
        // Same slice as PageRows: all rows when PageSize is 0 or less, otherwise PageSize rows
        // from Page_ × PageSize.
        rows = PageSize <= 0 ? Model_->Rows(Sort_, 0, rowCount)
                             : Model_->Rows(Sort_, static_cast<size_t>(Page_) * PageSize, PageSize);
    }
    // The size choice is worth showing once there is more than the smallest page.
    const bool pager = PageSize > 0 && (pages > 1 || (!PageSizes.empty() &&
                                                      rowCount > static_cast<size_t>(std::ranges::min(PageSizes))));

    std::string& out = context.Out;
    out += "<div" + CommonAttributes("tv-datagrid-box") + ">";
    if (pager)
        RenderPager(context, Page_, pages, rowCount, "top");
    // Without a header the row is still written, only marked with tv-no-header, so the column
    // widths still apply.
    out += ShowHeader ? "<table class=\"tv-datagrid\"><thead><tr>"
                      : "<table class=\"tv-datagrid\"><thead class=\"tv-no-header\"><tr>";
    for (size_t c = 0; c < Columns.size(); ++c) {
        const TGridColumn& column = Columns[c];
        if (!column.Visible)
            continue;
        std::string classes;
        // Each class is added with a leading space, and substr(1) below drops the first one.
        if (column.Kind == TGridColumnKind::Image || column.Kind == TGridColumnKind::Check)
            classes += " tv-icon";
        if (column.Kind == TGridColumnKind::Number)
            classes += " tv-number";
        // A disabled grid writes no sort events, though Fire's sort action does not itself look at
        // Enabled.
        const bool sortable = column.Sortable && Enabled;
        if (sortable)
            classes += " tv-sortable";
        // The sort marker follows Sort_ even for a column not marked Sortable, since SortBy
        // accepts any existing column.
        if (static_cast<int>(c) == Sort_.Column)
            classes += Sort_.Descending ? " tv-sort-desc" : " tv-sort-asc";
        out += "<th";
        if (!classes.empty())
            out += " class=\"" + classes.substr(1) + "\"";
        if (column.Width > 0)
            out += " style=\"width:" + std::to_string(column.Width) + "px\"";
        // c is the index in Columns, hidden columns counted, so hiding a column never shifts the
        // numbers Fire receives.
        if (sortable)
            out += EventAttributes(Name(), "sort," + std::to_string(c));
        out += ">";
        AppendHtmlEscaped(out, column.Caption);
        out += "</th>";
    }
    out += "</tr></thead><tbody>";
    for (size_t r = 0; r < rows.size(); ++r) {
        const TGridRow& row = rows[r];
        // Every row written is recorded; Fire accepts a cell click only for these keys.
        ShownKeys_.push_back(row.Key);
        const std::string key = std::to_string(row.Key);
        out += "<tr data-key=\"" + key + "\">";
        for (size_t c = 0; c < Columns.size(); ++c) {
            const TGridColumn& column = Columns[c];
            if (!column.Visible)
                continue;
            // A row with fewer cells than columns shows the missing ones as empty cells of the
            // column's kind; a check column, for example, shows unticked.
            static const TGridValue kNothing;
            const TGridValue& value = c < row.Cells.size() ? row.Cells[c] : kNothing;
            // "cell,key,column" is the argument list Fire's cell action parses. data-row is the
            // row's position on the page, not in the model.
            const std::string args = "cell," + key + "," + std::to_string(c);
            out += "<td data-row=\"" + std::to_string(r) + "\" data-key=\"" + key + "\" data-col=\"" +
                   std::to_string(c) + "\"";
            if (column.Kind == TGridColumnKind::Image)
                out += " class=\"tv-icon\"";
            else if (column.Kind == TGridColumnKind::Check)
                out += " class=\"tv-check\"";
            out += " style=\"text-align:" + std::string(AlignText(column.Alignment)) + "\">";
            switch (column.Kind) {
                case TGridColumnKind::Text:
                    // Text columns show only texts and HTML (escaped, tags included); numbers and
                    // ticks have no text and leave the cell empty.
                    AppendHtmlEscaped(out, TextOf(value));
                    break;
                case TGridColumnKind::Number:
                    // A number column shows a text cell escaped instead of converting it.
                    if (const auto* number = std::get_if<double>(&value))
                        out += NumberText(*number);
                    else
                        AppendHtmlEscaped(out, TextOf(value));
                    break;
                case TGridColumnKind::DateTime:
                    // A moment column shows only numbers; any other kind leaves the cell empty.
                    if (const auto* moment = std::get_if<double>(&value))
                        out += DateTimeText(*moment);
                    break;
                case TGridColumnKind::Html:
                    // Only a THtml piece is written as it is. A plain string in an HTML column is
                    // escaped, so it cannot add markup.
                    if (const auto* html = std::get_if<THtml>(&value))
                        out += html->Str();
                    else
                        AppendHtmlEscaped(out, TextOf(value));
                    break;
                case TGridColumnKind::Link:
                    // The column's Confirmation goes with the event, so every link in the column
                    // asks the same question.
                    out += "<a href=\"#\"" + EventAttributes(Name(), args, column.Confirmation) + ">";
                    AppendHtmlEscaped(out, TextOf(value));
                    out += "</a>";
                    break;
                case TGridColumnKind::Check: {
                    // Only a bool true ticks the box; every other value shows unticked. The state
                    // as shown is recorded, so ReadPost reports only boxes whose state changed.
                    const bool checked = std::holds_alternative<bool>(value) && std::get<bool>(value);
                    ShownChecks_.push_back({row.Key, static_cast<int>(c), checked});
                    // Browsers post a ticked box's value and omit an unticked box entirely, which
                    // is why ReadPost tests only whether the name is present.
                    out += "<input type=\"checkbox\" name=\"" + HtmlEscape(CheckName(row.Key, c)) +
                           "\" value=\"1\"" + (checked ? " checked" : "") + DisabledAttribute() + ">";
                    break;
                }
                case TGridColumnKind::Edit: {
                    // The text is copied because it is kept in ShownEdits_ after rows, which it
                    // may point into, is gone.
                    const std::string text(TextOf(value));
                    out += "<input type=\"text\" class=\"tv-edit\" name=\"" + HtmlEscape(CheckName(row.Key, c)) +
                           "\" value=\"" + HtmlEscape(text) + "\"" + DisabledAttribute();
                    // The browser is told the limit here, and ReadPost cuts posted texts to the
                    // same length as well.
                    if (column.MaxLength > 0)
                        out += " maxlength=\"" + std::to_string(column.MaxLength) + "\"";
                    out += ">";
                    ShownEdits_.push_back({row.Key, static_cast<int>(c), text});
                    break;
                }
                case TGridColumnKind::Image: {
                    const std::string_view own = TextOf(value);
                    // A cell's own text names its picture, and the column's ImageUrl stands in
                    // when it has none. With neither, no image and hence no click target is
                    // written.
                    const std::string_view url = own.empty() ? std::string_view(column.ImageUrl) : own;
                    if (!url.empty()) {
                        out += "<img src=\"" + HtmlEscape(url) + "\" alt=\"\" class=\"tv-clickable\"" +
                               EventAttributes(Name(), args, column.Confirmation) + ">";
                    }
                    break;
                }
            }
            out += "</td>";
        }
        out += "</tr>";
    }
    // The empty-text row spans Columns.size() cells, hidden columns included.
    if (rows.empty() && !EmptyText.empty()) {
        out += "<tr><td colspan=\"" + std::to_string(Columns.size()) + "\">";
        AppendHtmlEscaped(out, EmptyText);
        out += "</td></tr>";
    }
    out += "</tbody></table>";
    if (pager)
        RenderPager(context, Page_, pages, rowCount, "bottom");
    out += "</div>";
}

void TDataGrid::ReadPost(const TFormData& form) {
    // Both pagers post their choice; the one the user changed differs from the size shown.
    for (const char* place : {"_size_top", "_size_bottom"}) {
        const auto size = ParseNumber<int>(TrimView(form.Value(Name() + place)));
        if (size && *size != PageSize && std::ranges::find(PageSizes, *size) != PageSizes.end()) {
            // The first row shown stays on the page shown.
            const int64_t firstRow = static_cast<int64_t>(Page_) * std::max(PageSize, 0);
            PageSize = *size;
            Page_ = static_cast<int>(firstRow / PageSize);
            break;
        }
    }
    // Only the check boxes and edit cells of the rows shown can have been changed.
    if (OnCheck) {
        for (const TShownCheck& shown : ShownChecks_) {
            const bool checked = form.Has(CheckName(shown.Key, shown.Column));
            if (checked != shown.Checked)
                OnCheck(shown.Key, shown.Column, checked);
        }
    }
    if (OnEdit) {
        for (const TShownEdit& shown : ShownEdits_) {
            const std::string name = CheckName(shown.Key, shown.Column);
            // An edit cell missing from the form is skipped rather than treated as emptied;
            // browsers do not post disabled inputs, for example.
            if (!form.Has(name))
                continue;
            const int maxLength = Columns[shown.Column].MaxLength;
            std::string text = form.Value(name);
            // The posted text is cut with FirstCharacters to MaxLength before comparing, so OnEdit
            // never sees more than the column allows.
            if (maxLength > 0)
                text = FirstCharacters(text, static_cast<size_t>(maxLength));
            // OnEdit fires only when the text differs from what was rendered.
            if (text != shown.Text)
                OnEdit(shown.Key, shown.Column, text);
        }
    }
}

void TDataGrid::Fire(const TStringArray& args) {
    // args[0] is the action, trimmed. argument parses a trimmed whole int64 and gives nothing for
    // a missing or non-numeric entry.
    const std::string_view action = args.empty() ? std::string_view() : TrimView(args[0]);
    const auto argument = [&](size_t index) {
        return index < args.size() ? ParseNumber<int64_t>(TrimView(args[index])) : std::nullopt;
    };
    if (action == "sort") {
        // A missing, out-of-range, unsortable or hidden column is ignored, so neither Sort_ nor
        // OnSort changes.
        const auto column = argument(1);
        if (!column || *column < 0 || *column >= static_cast<int64_t>(Columns.size()) ||
            !Columns[*column].Sortable || !Columns[*column].Visible) {
            return;
        }
        const int index = static_cast<int>(*column);
        // The first click orders ascending, the next one on the same column turns the order round.
        SortBy(index, index == Sort_.Column ? !Sort_.Descending : false);
        // OnSort runs after Sort_ has changed and before any rendering.
        if (OnSort)
            OnSort();
    } else if (action == "page") {
        // Any page from 0 to INT32_MAX is stored as it stands; the next rendering clamps it to the
        // pages there are.
        if (const auto page = argument(1); page && *page >= 0 && *page <= INT32_MAX)
            Page_ = static_cast<int>(*page);
    } else if (action == "cell") {
        const auto key = argument(1);
        const auto column = argument(2);
        // Only a row that was on the page shown, in a clickable column, can have been clicked.
        if (!key || !column || *column < 0 || *column >= static_cast<int64_t>(Columns.size()) ||
            std::ranges::find(ShownKeys_, *key) == ShownKeys_.end()) {
            return;
        }
        // Only visible link and image columns fire OnCellClick; a cell argument naming any other
        // column is ignored.
        const TGridColumn& target = Columns[*column];
        if ((target.Kind == TGridColumnKind::Link || target.Kind == TGridColumnKind::Image) && target.Visible &&
            OnCellClick) {
            OnCellClick(*key, static_cast<int>(*column));
        }
    }
}
