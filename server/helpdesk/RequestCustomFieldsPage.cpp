/*
 * Customizes the custom fields of the three request steps by extending the generic custom-field
 * page. A step chooser is inserted above the base's links. Picking a step hands the matching
 * register to the base, which then loads, adds and edits that register's fields. Adding a field is
 * refused until a step has been chosen.
 */
#include "helpdesk/RequestCustomFieldsPage.h"

#include <algorithm>
#include <array>

namespace {

// Each entry is an id, then its Portuguese text, then its English text.
constexpr auto kTexts = std::to_array<TTextEntry>({
    {"IDS_2000",
     "Este campo personalizado está sendo usado, portando não poderá ser removido. "
     "Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.",
     "This customized field is in use, and cannot be removed. However it can be disabled, avoiding its future use."},
    {"IDS_2001", "Por favor, adicione pelo menos um item ao campo", "Please, add at least one item to the field"},
    {"IDS_2002", "Existem itens com nomes repetidos", "There are items with repeated names"},
    {"IDS_2003", "Por favor, preencha os campos sinalizados", "Please, fill in the highlighted fields"},
    {"IDS_2004", "Já existe um campo personalizado com o nome especificado",
     "There is already a customized field with the specified name"},
    {"IDS_2005", "Por favor, selecione a etapa do chamado que deseja personalizar",
     "Please, select the request step that you want to customize"},
    {"IDS_2006",
     "Este item está sendo usado, portando não poderá ser removido. "
     "Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.",
     "This item is in use, and cannot be removed. However it can be disabled, avoiding its future use."},
    {"lblModuleName", "Personalizar o Cadastro de Chamados Técnicos", "Customize the Request Register"},
    {"lblIntro", "Um chamado de Help Desk é constituído de três partes.", "A Help Desk request is composed of three parts."},
    {"lblChooseStep", "Selecione a etapa do cadastro que deseja personalizar:",
     "Select the state of the request that you want customize:"},
    {"rgStep0", "Inclusão do chamado", "Request insertion"},
    {"rgStep1", "Resolução do chamado", "Request resolution"},
    {"rgStep2", "Aprovação do chamado", "Request approval"},
    {"lnkAddCustomField", "Adicionar campo personalizado", "Add customized field"},
    {"lblName", "Nome", "Name"},
    {"lblType", "Tipo", "Type"},
    {"cbTypeNoSelection", "-- Sem Seleção --", "-- No Selection --"},
    {"cbType0", "Texto", "Text"},
    {"cbType1", "Campo numérico", "Number field"},
    {"cbType2", "Texto longo", "Long text"},
    {"cbType3", "Caixa de seleção", "Selection box"},
    {"cbType4", "Alternativas", "Alternatives"},
    {"cbType5", "Múltipla escolha", "Multiple choice"},
    {"chkRequired", "Obrigatório", "Required"},
    {"chkEnabled", "Habilitado", "Enabled"},
    {"IWLabel3", "Insira aqui os itens que pertencerão ao campo:",
     "Insert here the items that will belong to the field:"},
    {"lnkAddItem", "Adicionar item", "Add item"},
    {"colItem", "Item", "Item"},
    {"btnOK", "OK", "OK"},
    {"btnCancel", "Cancelar", "Cancel"},
    {"colName", "Nome", "Name"},
    {"colType", "Tipo", "Type"},
    {"colDeleteConfirmation", "Confirma a exclusão do campo selecionado?", "Confirm exclusion of the selected field?"},
});
const TTextTable Texts("TF_RequestCustomFields", kTexts);

// The registers of the steps, in the order of rgStep's items.
constexpr std::array kStepRegisters = {srRequestInsertion, srRequestResolution, srRequestApproval};

}  // namespace

TF_RequestCustomFields::TF_RequestCustomFields(TUserSession& session)
    : TF_CustomFields(session, Texts, std::nullopt, "IDS_2006"),
      grdStep(Add<TGrid>("grdStep")),
      lblIntro(Add<TLabel>("lblIntro")),
      lblChooseStep(Add<TLabel>("lblChooseStep")),
      rgStep(Add<TRadioGroup>("rgStep")) {
    grdStep.CssClass = "tv-text";
    AddGridRow(grdStep, {}, &lblIntro);
    AddGridRow(grdStep, {}, &lblChooseStep);
    AddGridRow(grdStep, {}, &rgStep);
    // One empty item is created per step, and ApplyTexts captions them from rgStep0, rgStep1 and
    // rgStep2. An item's index selects the register at the same index of kStepRegisters.
    rgStep.Items.resize(kStepRegisters.size());
    rgStep.OnClick = [this] { rgStepClick(); };
    // The step comes before the add link.
    const auto links = std::ranges::find(regContent.Controls, &grdLinks);
    // Inserting before grdLinks puts the chooser above the add link. If grdLinks were not among
    // the controls, find would return end and the chooser would be appended last.
    regContent.Controls.insert(links, &grdStep);
}

void TF_RequestCustomFields::ApplyTexts() {
    // The base's texts come first, then this page's labels and step captions.
    TF_CustomFields::ApplyTexts();
    lblIntro.Caption = Text("lblIntro");
    lblChooseStep.Caption = Text("lblChooseStep");
    for (size_t i = 0; i < rgStep.Items.size(); ++i)
        rgStep.Items[i] = Text("rgStep" + std::to_string(i));
}

void TF_RequestCustomFields::rgStepClick() {
    // ItemIndex is -1 before any choice. The range check keeps the index inside kStepRegisters, so
    // only a real choice changes the register.
    if (rgStep.ItemIndex >= 0 && static_cast<size_t>(rgStep.ItemIndex) < kStepRegisters.size())
        ChooseRegister(kStepRegisters[rgStep.ItemIndex]);
}

void TF_RequestCustomFields::AddClick() {
    // An empty register means no step has been chosen through rgStepClick yet, so the user is told
    // to choose one instead of adding a field to no step.
    if (!Register()) {
        ShowAlert(Text("IDS_2005"));
        return;
    }
    TF_CustomFields::AddClick();
}

void RegisterRequestCustomFieldsPage() {
    TMenuActions::Set("lnkHelpDeskCustomize", [] { ShowPage<TF_RequestCustomFields>(); });
}
