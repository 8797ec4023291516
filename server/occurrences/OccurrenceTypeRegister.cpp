/*
 * Registers occurrence types on the shared type-register page. TF_TypeRegister supplies the list,
 * the edit panel and the buttons, and calls back into the overrides here with a type's CODE_PK as
 * the key. Types_ holds the list as last loaded from the database. Chosen_ holds the type picked
 * for editing or deleting, so OkClick can update the same row. After any successful change the
 * list is loaded again so the grid and Types_ agree.
 */
#include "occurrences/OccurrenceTypeRegister.h"

#include <array>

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

// What a type's name holds at most.
constexpr int kNameLength = 50;

}  // namespace

// The base receives this page's texts, the key of its code check box, the 50-character name limit
// and an initial order by name. chkAutoCode is only another name for the base's chkCode. The
// buttons region is added as a row under the controls before the first load fills the list.
TF_OccurrenceTypeRegister::TF_OccurrenceTypeRegister(TUserSession& session)
    : TF_TypeRegister(session, Texts, "chkAutoCode", kNameLength, TStartOrder::ByName), chkAutoCode(chkCode) {
    AddGridRow(grdControls, {}, &regButtons);
    LoadTypes();
}

void TF_OccurrenceTypeRegister::LoadTypes() {
    Types_ = UserSession().DatabaseManager().OccurrenceTypes->Select(true);
    ListTypes(Types_);
}

void TF_OccurrenceTypeRegister::AddClick() {
    // The tick stays as it was: unticked after a type was edited on this page.
    AddType(TCodeBox::Keep);
}

// The key comes from the grid as 64 bits and is narrowed to the 32-bit code. A key not found in
// Types_ is ignored and no panel is opened.
void TF_OccurrenceTypeRegister::EditClick(int64_t key) {
    const int index = IndexOfOccurrenceType(static_cast<int32_t>(key), Types_);
    if (index < 0)
        return;
    Chosen_ = Types_[index];
    EditType(Chosen_);
}

void TF_OccurrenceTypeRegister::DeleteClick(int64_t key) {
    const int index = IndexOfOccurrenceType(static_cast<int32_t>(key), Types_);
    if (index < 0)
        return;
    Chosen_ = Types_[index];
    // Any result other than otrDone is reported with the text saying the type is in use and can
    // only be disabled. In that case the list is not reloaded.
    if (UserSession().DatabaseManager().OccurrenceTypes->Delete(Chosen_.CODE_PK) == otrDone)
        LoadTypes();
    else
        ShowAlert(Text("IDS_2000"));
    // The edit panel is hidden whether or not the delete succeeded, so it never shows a type that
    // has just been removed.
    regControls.Visible = false;
}

void TF_OccurrenceTypeRegister::OkClick() {
    ResetCaptions();
    TOccurrenceTypeData type;
    ReadType(type);
    // When editing, the read values take Chosen_'s key so that Update changes that row. When
    // adding, the key is left as ReadType set it.
    if (Editing())
        type.CODE_PK = Chosen_.CODE_PK;
    // When validation fails the method returns with the panel still open, so the user can correct
    // the fields.
    if (!CheckType(type.NAME, type.DESCRIPTION, type.CODE, false))
        return;

    TOccurrenceType& types = *UserSession().DatabaseManager().OccurrenceTypes;
    switch (Editing() ? types.Update(type) : types.Insert(type)) {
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
        // otrInUse is not expected from Insert or Update and is passed over silently.
        case otrInUse:
            break;
    }
}

void RegisterOccurrenceTypeRegisterPage() {
    TMenuActions::Set("lnkOccurrenceTypes", [] { ShowPage<TF_OccurrenceTypeRegister>(); });
}
