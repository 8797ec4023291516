/*
 * Serves as the base of register pages: an add link with optional extra links, editing panels of
 * which ShowPanel leaves one open, and a data grid of records with edit and delete image columns.
 * Derived pages add panels, links and caption rows, then call SetList, so the grid comes after the
 * panels. Clicks on the two image columns pass the row key to EditClick or DeleteClick. Caption
 * rows are stored with their grid and row and filled in ApplyTexts.
 */
#include "core/RegisterPage.h"

#include <charconv>

namespace {

// Rows a register shows at first; the pager offers the other sizes.
constexpr int kRegisterPageSize = 20;

}  // namespace

TF_Register::TF_Register(TUserSession& session, const TTextTable& texts, const std::string& addLink,
                         const std::string& grid, const std::string& panel)
    : TF_BaseMenu(session, texts),
      grdLinks(AddTo<TGrid>(regContent, "grdLinks")),
      lnkAdd(Add<TLink>(addLink)),
      regControls(AddTo<TRegion>(regContent, panel)),
      grdControls(AddTo<TGrid>(regControls, "grdControls")),
      regButtons(Add<TRegion>("regButtons")),
      btnOK(AddTo<TButton>(regButtons, "btnOK")),
      btnCancel(AddTo<TButton>(regButtons, "btnCancel")),
      grdItems(Add<TDataGrid>(grid)) {
    grdLinks.SetSize(1, 1);
    grdLinks.Cell(0, 0).Control = &lnkAdd;
    lnkAdd.OnClick = [this] { AddClick(); };

    regControls.CssClass = "tv-text";
    regControls.Visible = false;
    regControls.DefaultButton = btnOK.Name();
    Panels_.push_back(&regControls);
    btnOK.OnClick = [this] { OkClick(); };
    btnCancel.OnClick = [this] { regControls.Visible = false; };

    grdItems.HideWhenEmpty = true;
    grdItems.PageSize = kRegisterPageSize;
    // ResetCaptions resets the caption colours of grdControls before the edit or delete handler
    // runs. A click on any other column does nothing.
    grdItems.OnCellClick = [this](int64_t key, int column) {
        ResetCaptions();
        if (column == EditColumn_) {
            EditClick(key);
        } else if (column == DeleteColumn_) {
            // The browser asked for confirmation before the click came.
            DeleteClick(key);
        }
    };
}

// The two image columns go after any columns already added. For example, with three data columns
// edit is index 3 and delete index 4.
void TF_Register::SetList(std::unique_ptr<TGridModel> model) {
    for (const char* image : {"/static/edit.png", "/static/delete.png"}) {
        TGridColumn& column = grdItems.Columns.emplace_back();
        column.Kind = TGridColumnKind::Image;
        column.Width = 24;
        column.Alignment = TAlign::Center;
        column.ImageUrl = image;
    }
    EditColumn_ = static_cast<int>(grdItems.Columns.size()) - 2;
    DeleteColumn_ = EditColumn_ + 1;
    grdItems.SetModel(std::move(model));
    // The grid follows the panels, so it always comes after the one that is open.
    regContent.Controls.push_back(&grdItems);
}

void TF_Register::AddPanel(TRegion& panel, TButton& defaultButton) {
    panel.CssClass = "tv-text";
    panel.Visible = false;
    panel.DefaultButton = defaultButton.Name();
    Panels_.push_back(&panel);
    regContent.Controls.push_back(&panel);
}

void TF_Register::AddLink(TLink& link) {
    // A gap, then the link.
    const size_t columns = grdLinks.ColumnCount();
    grdLinks.SetSize(1, columns + 2);
    grdLinks.Cell(0, columns).Width = 24;
    grdLinks.Cell(0, columns + 1).Control = &link;
}

// Returns the first visible panel in the order they were added, or null when none is open.
TRegion* TF_Register::OpenPanel() const {
    for (TRegion* panel : Panels_) {
        if (panel->Visible)
            return panel;
    }
    return nullptr;
}

void TF_Register::ShowPanel(TRegion* panel) {
    for (TRegion* each : Panels_)
        each->Visible = each == panel;
}

void TF_Register::AddCaptionRow(TGrid& grid, std::string_view textId, bool heading) {
    // The row is recorded before it is added, so RowCount() gives the new row's index, for example
    // 0 for the first caption of an empty grid.
    Captions_.push_back({&grid, grid.RowCount(), textId});
    if (heading) {
        AddGridRow(grid, {}, nullptr, TAlign::Left, {.Bold = true}, "#EBEBEB");
    } else {
        AddGridRow(grid, {}, nullptr);
    }
}

// kNoValue covers a ticked automatic box and a blank field. A typed value that is not a positive
// number gives 0.
int32_t TF_Register::TypedCode(std::string_view trimmedText, const TCheckBox& automatic) {
    if (automatic.Checked || trimmedText.empty())
        return kNoValue;
    const std::optional<int32_t> value = TypedNumber(trimmedText);
    return value && *value > 0 ? *value : 0;
}

// Accepts only a string made entirely of digits whose value fits int32_t. For example, "12" gives
// 12, while "12a", "-1", "+5", " 7" and "99999999999" give nothing.
std::optional<int32_t> TF_Register::TypedNumber(std::string_view trimmedText) {
    int32_t value = 0;
    const char* last = trimmedText.data() + trimmedText.size();
    const auto [end, error] = std::from_chars(trimmedText.data(), last, value);
    if (trimmedText.empty() || error != std::errc() || end != last || value < 0)
        return std::nullopt;
    return value;
}

void TF_Register::ResetCaptions() {
    ResetCaptionColors(grdControls);
}

void TF_Register::OnRender() {
    TF_BaseMenu::OnRender();
    // Enter in a field outside any panel posts nothing; inside one it posts that panel's button.
    const TRegion* open = OpenPanel();
    DefaultButton = open ? open->DefaultButton : std::string();
}

void TF_Register::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    lnkAdd.Caption = Text(lnkAdd.Name());
    for (const TCaption& caption : Captions_)
        caption.Grid->Cell(caption.Row, 0).Text = Text(caption.TextId);
    btnOK.Caption = Text("btnOK");
    btnCancel.Caption = Text("btnCancel");
    // The confirmation is set only once SetList has given the delete column an index of zero or
    // more.
    if (DeleteColumn_ >= 0)
        grdItems.Columns[DeleteColumn_].Confirmation = Text("colDeleteConfirmation");
}
