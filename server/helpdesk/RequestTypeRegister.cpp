#include "helpdesk/RequestTypeRegister.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/Utils.h"
#include "data/DatabaseManager.h"

namespace {

constexpr auto kTexts = std::to_array<TTextEntry>({
    {"IDS_2000",
     "Este tipo de chamado está sendo usado, portando não poderá ser removido. "
     "Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.",
     "This request type is in use, and cannot be removed. However it can be disabled, avoiding its future use."},
    {"IDS_2001", "Os seguintes errors foram encontrados:", "The following errors were found:"},
    {"IDS_2002", "* Preencha os  campos sinalizados", "* Fill in the highlighted fields"},
    {"IDS_2003", "* O código deve ser superior a 1", "* The code must be greater than 1"},
    {"IDS_2004", "Já existe um tipo de chamado com o nome especificado",
     "There is already a request type with the specified name"},
    {"IDS_2005", "Já existe um tipo de chamado com o código especificado",
     "There is already a request type with the specified code"},
    {"lblModuleName", "Cadastro de Tipos de Chamado Técnico", "Request Type Registration"},
    {"lnkAdd", "Adicionar tipo de chamado", "Add request type"},
    {"lblCode", "Código", "Code"},
    {"chkCode", "Gerar automaticamente", "Automatically generate"},
    {"lblName", "Nome", "Name"},
    {"lblDescription", "Descrição", "Description"},
    {"chkEnabled", "Habilitado", "Enabled"},
    {"lblHour", "Tempo máximo de solução em horas", "Maximun resolution time in hours"},
    {"btnOK", "OK", "OK"},
    {"btnCancel", "Cancelar", "Cancel"},
    {"colCode", "Código", "Code"},
    {"colName", "Nome", "Name"},
    {"colDescription", "Descrição", "Description"},
    {"colDeleteConfirmation", "Confirma a exclusão do tipo de chamado selecionado?",
     "Comfirm exclusion of the selected request type?"},
});
const TTextTable Texts("TF_RequestTypeRegister", kTexts);

// What the type's columns hold at most.
constexpr int kNameLength = 100;
constexpr int kDescriptionLength = 200;
constexpr int kNumberLength = 6;

}  // namespace

TF_RequestTypeRegister::TF_RequestTypeRegister(TUserSession& session)
    : TF_Register(session, Texts, "lnkAdd", "grdItems"),
      edtCode(Add<TEdit>("edtCode")),
      chkCode(Add<TCheckBox>("chkCode")),
      edtName(Add<TEdit>("edtName")),
      edtDescription(Add<TEdit>("edtDescription")),
      chkEnabled(Add<TCheckBox>("chkEnabled")),
      edtHour(Add<TEdit>("edtHour")) {
    edtCode.NumbersOnly = true;
    edtCode.MaxLength = kNumberLength;
    edtCode.Width = 80;
    edtCode.Enabled = false;
    chkCode.Checked = true;
    chkCode.OnClick = [this] { chkCodeClick(); };
    edtName.MaxLength = kNameLength;
    edtName.Width = 400;
    edtDescription.MaxLength = kDescriptionLength;
    edtDescription.Width = 500;
    chkEnabled.Checked = true;
    edtHour.NumbersOnly = true;
    edtHour.MaxLength = kNumberLength;
    edtHour.Width = 80;

    AddCaptionRow(grdControls, "lblCode");
    AddGridRow(grdControls, {}, &edtCode);
    AddGridRow(grdControls, {}, &chkCode);
    AddCaptionRow(grdControls, "lblName");
    AddGridRow(grdControls, {}, &edtName);
    AddCaptionRow(grdControls, "lblDescription");
    AddGridRow(grdControls, {}, &edtDescription);
    AddGridRow(grdControls, {}, &chkEnabled);
    AddCaptionRow(grdControls, "lblHour");
    AddGridRow(grdControls, {}, &edtHour);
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

void TF_RequestTypeRegister::LoadTypes() {
    Types_ = UserSession().DatabaseManager().RequestTypes->Select(true);
    Rows_->Items.clear();
    for (const TRequestTypeData& type : Types_) {
        TGridRow& row = Rows_->Items.emplace_back();
        row.Key = type.CODE_PK;
        row.Cells = {static_cast<double>(type.CODE), type.NAME, type.DESCRIPTION};
    }
}

void TF_RequestTypeRegister::OnRender() {
    TF_Register::OnRender();
    // A stored type keeps a code of its own: it is shown and typed, never generated again.
    if (Editing_) {
        chkCode.Checked = false;
        chkCode.Enabled = false;
        edtCode.Enabled = true;
    }
}

void TF_RequestTypeRegister::ApplyTexts() {
    TF_Register::ApplyTexts();
    chkCode.Caption = Text("chkCode");
    chkEnabled.Caption = Text("chkEnabled");
    grdItems.Columns[colCode].Caption = Text("colCode");
    grdItems.Columns[colName].Caption = Text("colName");
    grdItems.Columns[colDescription].Caption = Text("colDescription");
}

void TF_RequestTypeRegister::AddClick() {
    Editing_ = false;
    ShowPanel(&regControls);
    edtCode.Text.clear();
    edtName.Text.clear();
    edtDescription.Text.clear();
    edtHour.Text.clear();
    chkEnabled.Checked = true;
    chkCode.Checked = true;
    chkCode.Enabled = true;
    edtCode.Enabled = false;
    ResetCaptions();
}

void TF_RequestTypeRegister::chkCodeClick() {
    edtCode.Enabled = !chkCode.Checked;
    if (!edtCode.Enabled)
        edtCode.Text.clear();
}

void TF_RequestTypeRegister::EditClick(int64_t key) {
    const int index = IndexOfRequestType(static_cast<int32_t>(key), Types_);
    if (index < 0)
        return;
    Chosen_ = Types_[index];
    edtCode.Text = std::to_string(Chosen_.CODE);
    edtName.Text = Chosen_.NAME;
    edtDescription.Text = Chosen_.DESCRIPTION;
    chkEnabled.Checked = Chosen_.ENABLED;
    edtHour.Text = std::to_string(Chosen_.SOLVE_TIME);
    Editing_ = true;
    ShowPanel(&regControls);
}

void TF_RequestTypeRegister::DeleteClick(int64_t key) {
    regControls.Visible = false;
    const int index = IndexOfRequestType(static_cast<int32_t>(key), Types_);
    if (index < 0)
        return;
    Chosen_ = Types_[index];
    if (UserSession().DatabaseManager().RequestTypes->Delete(Chosen_.CODE_PK))
        ShowAlert(Text("IDS_2000"));
    else
        LoadTypes();
}

void TF_RequestTypeRegister::OkClick() {
    ResetCaptions();
    TRequestTypeData type;
    type.NAME = TrimText(edtName.Text);
    type.DESCRIPTION = TrimText(edtDescription.Text);
    type.ENABLED = chkEnabled.Checked;
    // Anything but a whole number of hours counts as not filled in.
    type.SOLVE_TIME = TypedNumber(TrimText(edtHour.Text)).value_or(-1);
    if (Editing_)
        type.CODE_PK = Chosen_.CODE_PK;
    const std::string codeText = TrimText(edtCode.Text);
    type.CODE = TypedCode(codeText, chkCode);

    bool missing = false;
    const auto mark = [&](const TControl& control) {
        MarkCaption(grdControls, &control, false);
        missing = true;
    };
    if (type.NAME.empty())
        mark(edtName);
    if (type.DESCRIPTION.empty())
        mark(edtDescription);
    if (type.CODE == kNoValue && !chkCode.Checked)
        mark(edtCode);
    if (type.SOLVE_TIME == -1)
        mark(edtHour);
    std::string problems;
    if (missing)
        problems += Text("IDS_2002") + "\n";
    if (!chkCode.Checked && type.CODE <= 0 && !codeText.empty())
        problems += Text("IDS_2003") + "\n";
    if (!problems.empty()) {
        ShowAlert(Text("IDS_2001") + "\n" + problems);
        return;
    }

    TRequestType& types = *UserSession().DatabaseManager().RequestTypes;
    switch (Editing_ ? types.Update(type) : types.Insert(type)) {
        case rtDone:
            regControls.Visible = false;
            LoadTypes();
            break;
        case rtNameExists:
            ShowAlert(Text("IDS_2004"));
            break;
        case rtCodeExists:
            ShowAlert(Text("IDS_2005"));
            break;
    }
}

void RegisterRequestTypeRegisterPage() {
    TMenuActions::Set("lnkRequestTypes", [] { ShowPage<TF_RequestTypeRegister>(); });
}
