/*
 * Keeps the request types, adding a maximum resolution time in hours to the add/edit panel of the
 * shared type register. The constructor appends the hours field and the button region to the base
 * panel's grid and loads the list. Each handler finds the type by its key in the cached Types_
 * list. The edit handler remembers the type in Chosen_, so that OK updates it by its CODE_PK.
 * Every change that succeeds reloads the list.
 */
#include "helpdesk/RequestTypeRegister.h"

#include <array>
#include <string>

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

// What a type's name holds at most.
constexpr int kNameLength = 100;

}  // namespace

TF_RequestTypeRegister::TF_RequestTypeRegister(TUserSession& session)
    : TF_TypeRegister(session, Texts, "chkCode", kNameLength, TStartOrder::AsSelected), edtHour(Add<TEdit>("edtHour")) {
    edtHour.NumbersOnly = true;
    edtHour.MaxLength = 6;
    edtHour.Width = 80;
    // The hours rows go after the base's rows, and the button region is added last so that it
    // stays under them.
    AddCaptionRow(grdControls, "lblHour");
    AddGridRow(grdControls, {}, &edtHour);
    AddGridRow(grdControls, {}, &regButtons);
    LoadTypes();
}

void TF_RequestTypeRegister::LoadTypes() {
    Types_ = UserSession().DatabaseManager().RequestTypes->Select(true);
    ListTypes(Types_);
}

void TF_RequestTypeRegister::AddClick() {
    AddType(TCodeBox::Tick);
    edtHour.Text.clear();
}

void TF_RequestTypeRegister::EditClick(int64_t key) {
    // A key that is not in the cached list gives a negative index, and the click then does
    // nothing.
    const int index = IndexOfRequestType(static_cast<int32_t>(key), Types_);
    if (index < 0)
        return;
    Chosen_ = Types_[index];
    EditType(Chosen_);
    edtHour.Text = std::to_string(Chosen_.SOLVE_TIME);
}

void TF_RequestTypeRegister::DeleteClick(int64_t key) {
    // The panel is hidden even if the key is not found below.
    regControls.Visible = false;
    const int index = IndexOfRequestType(static_cast<int32_t>(key), Types_);
    if (index < 0)
        return;
    Chosen_ = Types_[index];
    // A true result shows the message that the type is in use and keeps the list; otherwise the
    // list is reloaded without the removed type.
    if (UserSession().DatabaseManager().RequestTypes->Delete(Chosen_.CODE_PK))
        ShowAlert(Text("IDS_2000"));
    else
        LoadTypes();
}

void TF_RequestTypeRegister::OkClick() {
    ResetCaptions();
    TRequestTypeData type;
    ReadType(type);
    // On an edit, the key comes from the type that EditClick opened, so Update changes that
    // record.
    if (Editing())
        type.CODE_PK = Chosen_.CODE_PK;
    // Anything but a whole number of hours counts as not filled in.
    type.SOLVE_TIME = TypedNumber(TrimText(edtHour.Text)).value_or(-1);
    const bool noHours = type.SOLVE_TIME == -1;
    if (noHours)
        MarkCaption(grdControls, &edtHour, false);
    // The missing hours are reported together with the other field checks, so one message lists
    // all the errors.
    if (!CheckType(type.NAME, type.DESCRIPTION, type.CODE, noHours))
        return;

    TRequestType& types = *UserSession().DatabaseManager().RequestTypes;
    // On a name or code clash the panel stays open so that the user can correct the data; any
    // other result leaves the form as it is.
    switch (Editing() ? types.Update(type) : types.Insert(type)) {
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
