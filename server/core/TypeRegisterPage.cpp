/*
 * Builds a register page for simple types with a code, a name, a description and an enabled box,
 * on top of TF_Register. The constructor lays out the edit panel and the list columns. AddType
 * opens the panel empty for a new type, and CheckType validates what was typed before the derived
 * page saves it. While Editing_ is true, each rendering locks the automatic-code box off, so an
 * existing code can only be typed.
 */
#include "core/TypeRegisterPage.h"

#include <memory>
#include <utility>

TF_TypeRegister::TF_TypeRegister(TUserSession& session, const TTextTable& texts, std::string_view codeBox,
                                 int nameLength, TStartOrder order)
    : TF_Register(session, texts, "lnkAdd", "grdItems"),
      edtCode(Add<TEdit>("edtCode")),
      chkCode(Add<TCheckBox>(std::string(codeBox))),
      edtName(Add<TEdit>("edtName")),
      edtDescription(Add<TEdit>("edtDescription")),
      chkEnabled(Add<TCheckBox>("chkEnabled")),
      CodeBox_(codeBox) {
    edtCode.NumbersOnly = true;
    // Six digits keep every typed code at 999999 or less, well within int32_t.
    edtCode.MaxLength = 6;
    edtCode.Width = 80;
    edtCode.Enabled = false;
    chkCode.Checked = true;
    chkCode.OnClick = [this] { chkCodeClick(); };
    edtName.MaxLength = nameLength;
    edtName.Width = 400;
    edtDescription.MaxLength = 200;
    edtDescription.Width = 500;
    chkEnabled.Checked = true;

    AddCaptionRow(grdControls, "lblCode");
    AddGridRow(grdControls, {}, &edtCode);
    AddGridRow(grdControls, {}, &chkCode);
    AddCaptionRow(grdControls, "lblName");
    AddGridRow(grdControls, {}, &edtName);
    AddCaptionRow(grdControls, "lblDescription");
    AddGridRow(grdControls, {}, &edtDescription);
    AddGridRow(grdControls, {}, &chkEnabled);

    // The text columns run up to colDescription, and SetList appends the edit and delete icon
    // columns after them.
    grdItems.Columns.resize(colDescription + 1);
    const std::pair<int, int> textColumns[] = {{colCode, 60}, {colName, 0}, {colDescription, 335}};
    for (const auto& [column, width] : textColumns) {
        grdItems.Columns[column].Width = width;
        grdItems.Columns[column].Sortable = true;
    }
    grdItems.Columns[colCode].Kind = TGridColumnKind::Number;
    auto rows = std::make_unique<TListGridModel>();
    // The grid takes ownership of the model; Rows_ is a non-owning pointer for filling rows and
    // stays valid only as long as the grid keeps this model.
    Rows_ = rows.get();
    SetList(std::move(rows));
    if (order == TStartOrder::ByName)
        grdItems.SortBy(colName, false);
}

void TF_TypeRegister::AddType(TCodeBox box) {
    Editing_ = false;
    ShowPanel(&regControls);
    edtCode.Text.clear();
    edtName.Text.clear();
    edtDescription.Text.clear();
    chkEnabled.Checked = true;
    // With any other choice the box keeps its last state, and the code field follows whatever that
    // state is.
    if (box == TCodeBox::Tick)
        chkCode.Checked = true;
    chkCode.Enabled = true;
    edtCode.Enabled = !chkCode.Checked;
    ResetCaptions();
}

void TF_TypeRegister::chkCodeClick() {
    edtCode.Enabled = !chkCode.Checked;
    if (!edtCode.Enabled)
        edtCode.Text.clear();
}

bool TF_TypeRegister::CheckType(const std::string& name, const std::string& description, int32_t code,
                                bool ownMissing) {
    bool missing = ownMissing;
    const auto mark = [&](const TControl& control) {
        MarkCaption(grdControls, &control, false);
        missing = true;
    };
    if (name.empty())
        mark(edtName);
    if (description.empty())
        mark(edtDescription);
    // With the automatic box unticked, an empty code field comes back as kNoValue and is treated
    // as missing.
    if (code == kNoValue && !chkCode.Checked)
        mark(edtCode);
    std::string problems;
    if (missing)
        problems += Text("IDS_2002") + "\n";
    // A typed but non-positive code, such as "0", makes TypedCode return 0; this raises IDS_2003,
    // while an empty field was already reported as missing.
    if (!chkCode.Checked && code <= 0 && !TrimText(edtCode.Text).empty())
        problems += Text("IDS_2003") + "\n";
    if (problems.empty())
        return true;
    ShowAlert(Text("IDS_2001") + "\n" + problems);
    return false;
}

void TF_TypeRegister::OnRender() {
    TF_Register::OnRender();
    // This runs after the base rendering on every pass, so a click on the box cannot switch an
    // edited type to an automatic code.
    if (Editing_) {
        chkCode.Checked = false;
        chkCode.Enabled = false;
        edtCode.Enabled = true;
    }
}

void TF_TypeRegister::ApplyTexts() {
    TF_Register::ApplyTexts();
    // The box's caption uses the text whose id is the control's own name, as passed to the
    // constructor.
    chkCode.Caption = Text(CodeBox_);
    chkEnabled.Caption = Text("chkEnabled");
    grdItems.Columns[colCode].Caption = Text("colCode");
    grdItems.Columns[colName].Caption = Text("colName");
    grdItems.Columns[colDescription].Caption = Text("colDescription");
}
