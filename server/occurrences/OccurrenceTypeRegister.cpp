#include "occurrences/OccurrenceTypeRegister.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "common/Utils.h"
#include "data/DatabaseManager.h"

namespace {

constexpr auto kTexts = std::to_array<TTextEntry>({
    {"IDS_2000",
     "Este tipo de ocorrência está sendo usado, portando não poderá ser removido. "
     "Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.",
     "This occurrence type is in use, and cannot be removed. However it can be disabled, avoiding its future use."},
    {"IDS_2001", "Os seguintes erros foram encontrados:", "The following errors were found:"},
    {"IDS_2002", "* Preencha os campos sinalizados", "* Fill in the highlighted fields"},
    {"IDS_2003", "* O código deve ser superior a 1", "* The code must be greater than 1"},
    {"IDS_2004", "Já existe um tipo de ocorrência com o nome especificado",
     "There is already an occurrence type with the specified name"},
    {"IDS_2005", "Já existe um tipo de ocorrência com o código especificado",
     "There is already an occurrence type with the specified code"},
    {"lblModuleName", "Cadastro de Tipos de Ocorrência", "Occurrence Types Registration"},
    {"lnkAdd", "Adicionar tipo de occorrência", "Add occurrence type"},
    {"lblCode", "Código", "Code"},
    {"chkAutoCode", "Gerar automaticamente", "Automatically generate"},
    {"lblName", "Nome", "Name"},
    {"lblDescription", "Descrição", "Description"},
    {"chkEnabled", "Habilitado", "Enabled"},
    {"btnOK", "OK", "OK"},
    {"btnCancel", "Cancelar", "Cancel"},
    {"colCode", "Código", "Code"},
    {"colName", "Nome", "Name"},
    {"colDescription", "Descrição", "Description"},
    {"colDeleteConfirmation", "Confirma a exclusão do tipo de ocorrência selecionado?",
     "Confirm exclusion of the selected occurrence type?"},
});
const TTextTable Texts("TF_OccurrenceTypeRegister", kTexts);

// What the type's columns hold at most.
constexpr size_t kNameLength = 50;
constexpr size_t kDescriptionLength = 200;

}  // namespace

TF_OccurrenceTypeRegister::TF_OccurrenceTypeRegister(TUserSession& session)
    : TF_Register(session, Texts, "lnkAdd", "grdItems"),
      edtCode(Add<TEdit>("edtCode")),
      chkAutoCode(Add<TCheckBox>("chkAutoCode")),
      edtName(Add<TEdit>("edtName")),
      edtDescription(Add<TEdit>("edtDescription")),
      chkEnabled(Add<TCheckBox>("chkEnabled")) {
    edtCode.NumbersOnly = true;
    edtCode.MaxLength = 6;
    edtCode.Width = 80;
    edtCode.Enabled = false;
    chkAutoCode.Checked = true;
    chkAutoCode.OnClick = [this] { chkAutoCodeClick(); };
    edtName.MaxLength = kNameLength;
    edtName.Width = 300;
    edtDescription.MaxLength = kDescriptionLength;
    edtDescription.Width = 500;
    chkEnabled.Checked = true;

    AddCaptionRow(grdControls, "lblCode");
    AddGridRow(grdControls, {}, &edtCode);
    AddGridRow(grdControls, {}, &chkAutoCode);
    AddCaptionRow(grdControls, "lblName");
    AddGridRow(grdControls, {}, &edtName);
    AddCaptionRow(grdControls, "lblDescription");
    AddGridRow(grdControls, {}, &edtDescription);
    AddGridRow(grdControls, {}, &chkEnabled);
    AddGridRow(grdControls, {}, &regButtons);

    grdItems.Columns.resize(colDescription + 1);
    const std::pair<int, int> textColumns[] = {{colCode, 60}, {colName, 0}, {colDescription, 335}};
    for (const auto& [column, width] : textColumns) {
        grdItems.Columns[column].Width = width;
        grdItems.Columns[column].Sortable = true;
    }
    grdItems.Columns[colCode].Kind = TGridColumnKind::Number;
    auto rows = std::make_unique<TListGridModel>();
    Rows_ = rows.get();
    SetList(std::move(rows));
    grdItems.SortBy(colName, false);
    LoadTypes();
}

void TF_OccurrenceTypeRegister::LoadTypes() {
    Types_ = UserSession().DatabaseManager().OccurrenceTypes->Select(true);
    Rows_->Items.clear();
    for (const TOccurrenceTypeData& type : Types_) {
        TGridRow& row = Rows_->Items.emplace_back();
        row.Key = type.CODE_PK;
        row.Cells = {static_cast<double>(type.CODE), type.NAME, type.DESCRIPTION};
    }
}

void TF_OccurrenceTypeRegister::OnRender() {
    TF_Register::OnRender();
    // A stored type keeps a code of its own: it is shown and typed, never generated again.
    if (Editing_) {
        chkAutoCode.Checked = false;
        chkAutoCode.Enabled = false;
        edtCode.Enabled = true;
    }
}

void TF_OccurrenceTypeRegister::ApplyTexts() {
    TF_Register::ApplyTexts();
    chkAutoCode.Caption = Text("chkAutoCode");
    chkEnabled.Caption = Text("chkEnabled");
    grdItems.Columns[colCode].Caption = Text("colCode");
    grdItems.Columns[colName].Caption = Text("colName");
    grdItems.Columns[colDescription].Caption = Text("colDescription");
}

void TF_OccurrenceTypeRegister::AddClick() {
    Editing_ = false;
    ShowPanel(&regControls);
    edtCode.Text.clear();
    edtName.Text.clear();
    edtDescription.Text.clear();
    chkEnabled.Checked = true;
    // The tick stays as it was: unticked after a type was edited on this page.
    chkAutoCode.Enabled = true;
    edtCode.Enabled = !chkAutoCode.Checked;
    ResetCaptions();
}

void TF_OccurrenceTypeRegister::chkAutoCodeClick() {
    edtCode.Enabled = !chkAutoCode.Checked;
    if (!edtCode.Enabled)
        edtCode.Text.clear();
}

void TF_OccurrenceTypeRegister::EditClick(int64_t key) {
    const int index = IndexOfOccurrenceType(static_cast<int32_t>(key), Types_);
    if (index < 0)
        return;
    Chosen_ = Types_[index];
    edtCode.Text = std::to_string(Chosen_.CODE);
    edtName.Text = Chosen_.NAME;
    edtDescription.Text = Chosen_.DESCRIPTION;
    chkEnabled.Checked = Chosen_.ENABLED;
    Editing_ = true;
    ShowPanel(&regControls);
}

void TF_OccurrenceTypeRegister::DeleteClick(int64_t key) {
    const int index = IndexOfOccurrenceType(static_cast<int32_t>(key), Types_);
    if (index < 0)
        return;
    Chosen_ = Types_[index];
    if (UserSession().DatabaseManager().OccurrenceTypes->Delete(Chosen_.CODE_PK) == otrDone)
        LoadTypes();
    else
        ShowAlert(Text("IDS_2000"));
    regControls.Visible = false;
}

void TF_OccurrenceTypeRegister::OkClick() {
    ResetCaptions();
    TOccurrenceTypeData type;
    type.NAME = TrimText(edtName.Text);
    type.DESCRIPTION = TrimText(edtDescription.Text);
    type.ENABLED = chkEnabled.Checked;
    if (Editing_)
        type.CODE_PK = Chosen_.CODE_PK;
    const std::string codeText = TrimText(edtCode.Text);
    type.CODE = TypedCode(codeText, chkAutoCode);

    bool missing = false;
    if (type.NAME.empty()) {
        MarkCaption(grdControls, &edtName, false);
        missing = true;
    }
    if (type.DESCRIPTION.empty()) {
        MarkCaption(grdControls, &edtDescription, false);
        missing = true;
    }
    if (type.CODE == kNoValue && !chkAutoCode.Checked) {
        MarkCaption(grdControls, &edtCode, false);
        missing = true;
    }
    std::string problems;
    if (missing)
        problems += Text("IDS_2002") + "\n";
    if (!chkAutoCode.Checked && type.CODE <= 0 && !codeText.empty())
        problems += Text("IDS_2003") + "\n";
    if (!problems.empty()) {
        ShowAlert(Text("IDS_2001") + "\n" + problems);
        return;
    }

    TOccurrenceType& types = *UserSession().DatabaseManager().OccurrenceTypes;
    switch (Editing_ ? types.Update(type) : types.Insert(type)) {
        case otrDone:
            regControls.Visible = false;
            LoadTypes();
            break;
        case otrNameUsed:
            ShowAlert(Text("IDS_2004"));
            break;
        case otrCodeUsed:
            ShowAlert(Text("IDS_2005"));
            break;
        case otrInUse:
            break;
    }
}

void RegisterOccurrenceTypeRegisterPage() {
    TMenuActions::Set("lnkOccurrenceTypes", [] { ShowPage<TF_OccurrenceTypeRegister>(); });
}
