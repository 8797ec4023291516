/*
 * Implements an editor page for the custom fields of one system register, its variant for the
 * occurrence register, and the menu action that opens that variant. The page keeps two grid
 * models: FieldRows_ lists the register's stored fields and is refilled by LoadFields, while
 * ItemRows_ holds the items of the field in the open panel, and the grid callbacks write cell
 * edits back into it. AddClick or EditClick opens the panel, and OkClick checks it and inserts or
 * updates the field, handing over the codes of items removed in the panel (RemovedItems_), then
 * reloads the list. Editing_ and Chosen_ record whether the panel edits a stored field and which
 * one.
 */
#include "occurrences/CustomFieldsPage.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "common/Utils.h"
#include "data/DatabaseFunctions.h"
#include "data/DatabaseManager.h"

namespace {

// What the names of a field and of its items hold at most.
constexpr int kNameLength = 255;

// A cell that holds no string, such as the image column's monostate or the check column's bool,
// reads as the static empty string. That string outlives the call, so returning a reference to it
// is valid.
const std::string& CellText(const TGridRow& row, int column) {
    static const std::string kEmpty;
    const auto* text = std::get_if<std::string>(&row.Cells[column]);
    return text ? *text : kEmpty;
}

// A cell holding anything but a bool counts as unchecked.
bool CellChecked(const TGridRow& row, int column) {
    const auto* checked = std::get_if<bool>(&row.Cells[column]);
    return checked && *checked;
}

// std::stoi throws on text that is not a number. The code cell is only ever written by
// AppendItemRow, from std::to_string.
int32_t ItemCode(const TGridRow& row) {
    return std::stoi(CellText(row, TF_CustomFields::colItemCode));
}

}  // namespace

// Builds and lays out the panel, sets up both grids and their callbacks, then loads the list.
// Without a register, the list stays empty and OK does nothing; itemInUseText is the text key
// shown when a stored item cannot be deleted.
TF_CustomFields::TF_CustomFields(TUserSession& session, const TTextTable& texts,
                                 std::optional<TSystemRegister> systemRegister, std::string_view itemInUseText)
    : TF_Register(session, texts, "lnkAddCustomField", "grdCustomFields", "regAddCustomField"),
      edtName(Add<TEdit>("edtName")),
      cbType(Add<TComboBox>("cbType")),
      chkRequired(Add<TCheckBox>("chkRequired")),
      chkEnabled(Add<TCheckBox>("chkEnabled")),
      regAddCustomFieldItem(Add<TRegion>("regAddCustomFieldItem")),
      IWLabel3(Add<TLabel>("IWLabel3")),
      lnkAddItem(Add<TLink>("lnkAddItem")),
      grdFieldItems(Add<TDataGrid>("grdItems")),
      Register_(systemRegister),
      ItemInUseText_(itemInUseText) {
    edtName.Width = 300;
    edtName.MaxLength = kNameLength;
    cbType.Width = 200;
    // Both boxes start ticked here only; ResetPanel leaves them as they are.
    chkRequired.Checked = true;
    chkEnabled.Checked = true;
    regAddCustomFieldItem.Visible = false;
    cbType.OnChange = [] {};  // the item region follows the type at the rendering the change posts
    lnkAddItem.OnClick = [this] { lnkAddItemClick(); };
    // The caption above the link.
    TGrid& itemLinks = AddTo<TGrid>(regAddCustomFieldItem, "grdAddCustomFieldItem");
    AddGridRow(itemLinks, {}, &IWLabel3);
    AddGridRow(itemLinks, {}, &lnkAddItem);

    AddCaptionRow(grdControls, "lblName");
    AddGridRow(grdControls, {}, &edtName);
    AddCaptionRow(grdControls, "lblType");
    AddGridRow(grdControls, {}, &cbType);
    AddGridRow(grdControls, {}, &chkRequired);
    AddGridRow(grdControls, {}, &chkEnabled);
    AddGridRow(grdControls, {}, &regAddCustomFieldItem);
    AddGridRow(grdControls, {}, &grdFieldItems);
    AddGridRow(grdControls, {}, &regButtons);

    // colItemCode is the last column; it stays hidden and carries the stored item code as text.
    grdFieldItems.Columns.resize(colItemCode + 1);
    grdFieldItems.Columns[colItemEnabled] = {.Kind = TGridColumnKind::Check, .Width = 25, .Alignment = TAlign::Center};
    grdFieldItems.Columns[colItemName] = {.Kind = TGridColumnKind::Edit, .Width = 250, .MaxLength = kNameLength};
    grdFieldItems.Columns[colItemDelete] = {.Kind = TGridColumnKind::Image, .Width = 24,
                                            .Alignment = TAlign::Center, .ImageUrl = "/static/delete.png"};
    grdFieldItems.Columns[colItemCode] = {.Visible = false};
    grdFieldItems.HideWhenEmpty = true;
    auto items = std::make_unique<TListGridModel>();
    // The grid takes ownership of the model; ItemRows_ is a non-owning view of it, valid while the
    // grid holds the model.
    ItemRows_ = items.get();
    grdFieldItems.SetModel(std::move(items));
    // The callbacks receive the row's Key from NextItemKey_, not an item code, and a key that no
    // row holds is ignored. Writing the edits back into the model lets OkClick read what the user
    // typed.
    grdFieldItems.OnCheck = [this](int64_t key, int, bool checked) {
        if (TGridRow* row = FindItemRow(key))
            row->Cells[colItemEnabled] = checked;
    };
    grdFieldItems.OnEdit = [this](int64_t key, int, const std::string& text) {
        if (TGridRow* row = FindItemRow(key))
            row->Cells[colItemName] = text;
    };
    grdFieldItems.OnCellClick = [this](int64_t key, int column) {
        if (column == colItemDelete)
            grdItemsImageClick(key);
    };

    grdItems.Columns.resize(colType + 1);
    grdItems.Columns[colName] = {.Width = 326, .Sortable = true};
    grdItems.Columns[colType] = {.Width = 200, .Sortable = true};
    auto fields = std::make_unique<TListGridModel>();
    FieldRows_ = fields.get();
    // FieldRows_ is taken before SetList receives the model, as with ItemRows_ above.
    SetList(std::move(fields));
    grdItems.SortBy(colName, false);
    // Cancel only closes the panel; nothing reaches the database.
    btnCancel.OnClick = [this] { ClosePanels(); };
    LoadFields();
}

// Closes the panel first, so items of a field from the previous register cannot be saved into the
// new one.
void TF_CustomFields::ChooseRegister(TSystemRegister systemRegister) {
    ClosePanels();
    Register_ = systemRegister;
    LoadFields();
}

// Both lists are emptied before the register is checked, so no register means an empty list.
// row.Key is the field's CODE, which EditClick and DeleteClick use to find the field in Fields_.
void TF_CustomFields::LoadFields() {
    FieldRows_->Items.clear();
    Fields_.clear();
    if (!Register_)
        return;
    Fields_ = UserSession().DatabaseManager().CustomFields->Select(*Register_, true);
    for (const TCustomFieldData& field : Fields_) {
        TGridRow& row = FieldRows_->Items.emplace_back();
        row.Key = field.CODE;
        // The type's name in the language of the moment the list is loaded.
        const std::string type = IsFreeTextType(field.FIELD_TYPE) || IsListType(field.FIELD_TYPE)
                                     ? Text("cbType" + std::to_string(field.FIELD_TYPE))
                                     : std::string();
        row.Cells = {field.NAME, type};
    }
}

// Recomputed from cbType at each rendering, so a type change takes effect once the change has
// posted. The item grid also stays hidden while it has no rows.
void TF_CustomFields::OnRender() {
    TF_Register::OnRender();
    const bool listType = IsListType(cbType.ItemIndex);
    regAddCustomFieldItem.Visible = listType;
    grdFieldItems.Visible = listType && !ItemRows_->Items.empty();
    // A stored field keeps its type.
    cbType.Enabled = !Editing_;
}

// Items are rebuilt from cftText up to cftMultipleChoice, so an entry's index equals its type
// code, with cftText as 0. EditClick and OkClick rely on this when they use ItemIndex as
// FIELD_TYPE.
void TF_CustomFields::ApplyTexts() {
    TF_Register::ApplyTexts();
    cbType.NoSelectionText = Text("cbTypeNoSelection");
    cbType.Items.clear();
    for (int type = cftText; type <= cftMultipleChoice; ++type)
        cbType.Items.push_back(Text("cbType" + std::to_string(type)));
    chkRequired.Caption = Text("chkRequired");
    chkEnabled.Caption = Text("chkEnabled");
    IWLabel3.Caption = Text("IWLabel3");
    lnkAddItem.Caption = Text("lnkAddItem");
    grdFieldItems.Columns[colItemName].Caption = Text("colItem");
    grdItems.Columns[colName].Caption = Text("colName");
    grdItems.Columns[colType].Caption = Text("colType");
}

// Also drops the codes removed during an earlier panel, so they cannot be sent with a different
// field.
void TF_CustomFields::ResetPanel() {
    RemovedItems_.clear();
    edtName.Text.clear();
    edtName.AutoFocus = false;
    cbType.ItemIndex = -1;
    ItemRows_->Items.clear();
}

// RemovedItems_ survives a close; the next AddClick or EditClick clears it through ResetPanel.
void TF_CustomFields::ClosePanels() {
    regControls.Visible = false;
    ItemRows_->Items.clear();
    cbType.ItemIndex = -1;
}

void TF_CustomFields::AppendItemRow(const TCustomFieldItemData& item) {
    TGridRow& row = ItemRows_->Items.emplace_back();
    // The row key comes from a page counter, so rows for items not yet stored (which have no code)
    // can still be told apart.
    row.Key = NextItemKey_++;
    row.Cells = {item.ENABLED, item.NAME, std::monostate{}, std::to_string(item.CODE)};
}

TGridRow* TF_CustomFields::FindItemRow(int64_t key) {
    // Linear search by row key; nullptr when the key is gone, such as after a deletion.
    const auto found = std::ranges::find(ItemRows_->Items, key, &TGridRow::Key);
    return found == ItemRows_->Items.end() ? nullptr : &*found;
}

void TF_CustomFields::AddClick() {
    ResetPanel();
    ResetCaptions();
    // Editing_ false makes OkClick insert and lets OnRender enable the type list.
    Editing_ = false;
    ShowPanel(&regControls);
}

void TF_CustomFields::lnkAddItemClick() {
    TCustomFieldItemData item;
    item.ENABLED = true;
    // The new row carries the code of a default-built item; grdItemsImageClick and OkClick treat a
    // code of −1 as not yet stored.
    AppendItemRow(item);
}

// A stored item is only scheduled for removal here: its code joins RemovedItems_, and the database
// change happens in OkClick through Update. An item the database refuses keeps its row and raises
// the alert.
void TF_CustomFields::grdItemsImageClick(int64_t key) {
    const TGridRow* row = FindItemRow(key);
    if (!row)
        return;
    const int32_t code = ItemCode(*row);
    // A row added on the page is not in the database: it simply goes.
    if (code != -1) {
        if (!UserSession().DatabaseManager().Functions->CustomFieldItemCanDelete(code)) {
            ShowAlert(Text(ItemInUseText_));
            return;
        }
        AppendInteger(code, RemovedItems_);
    }
    // Removed by key, since the row pointer found above is not used once erasing starts.
    std::erase_if(ItemRows_->Items, [key](const TGridRow& each) { return each.Key == key; });
}

void TF_CustomFields::EditClick(int64_t key) {
    ResetPanel();
    // An unknown key returns after the reset, leaving the panel's visibility as it was.
    const auto found = std::ranges::find(Fields_, static_cast<int32_t>(key), &TCustomFieldData::CODE);
    if (found == Fields_.end())
        return;
    // Chosen_ is a copy, so it is not affected when LoadFields replaces Fields_.
    Chosen_ = *found;
    edtName.Text = Chosen_.NAME;
    cbType.ItemIndex = Chosen_.FIELD_TYPE;
    chkEnabled.Checked = Chosen_.ENABLED;
    chkRequired.Checked = Chosen_.REQUIRED;
    // Every type gets its rows; a free-text field's one row is its own item and stays hidden.
    for (const TCustomFieldItemData& item : Chosen_.Items)
        AppendItemRow(item);
    Editing_ = true;
    ShowPanel(&regControls);
    // Set after ShowPanel, so the focus lands on the name box of the panel now shown.
    edtName.AutoFocus = true;
}

// A result other than cfrDone leaves the list as it is and shows the text for IDS_2000.
void TF_CustomFields::DeleteClick(int64_t key) {
    ClosePanels();
    const auto found = std::ranges::find(Fields_, static_cast<int32_t>(key), &TCustomFieldData::CODE);
    if (found == Fields_.end())
        return;
    Chosen_ = *found;
    if (UserSession().DatabaseManager().CustomFields->Delete(Chosen_.CODE) == cfrDone)
        LoadFields();
    else
        ShowAlert(Text("IDS_2000"));
}

// Returns a text key, or empty when the items pass; free-text types always pass. Blank names are
// ignored, and duplicates are compared trimmed and without regard to case: "Red" and " red " give
// IDS_2002, and only blank rows give IDS_2001.
std::string_view TF_CustomFields::CheckItems() const {
    if (!IsListType(cbType.ItemIndex))
        return {};
    const std::vector<TGridRow>& rows = ItemRows_->Items;
    bool named = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string name = TrimText(CellText(rows[i], colItemName));
        if (name.empty())
            continue;
        named = true;
        for (size_t j = i + 1; j < rows.size(); ++j) {
            if (SameText(name, TrimText(CellText(rows[j], colItemName))))
                return "IDS_2002";
        }
    }
    return named ? std::string_view() : "IDS_2001";
}

// The item check runs before the field is built, and the name and type checks run after.
void TF_CustomFields::OkClick() {
    ResetCaptions();
    if (!Register_)
        return;
    if (const std::string_view refusal = CheckItems(); !refusal.empty()) {
        ShowAlert(Text(refusal));
        return;
    }

    TCustomFieldData field;
    field.NAME = TrimText(edtName.Text);
    field.SYSTEM_REGISTER = *Register_;
    field.REQUIRED = chkRequired.Checked;
    field.ENABLED = chkEnabled.Checked;
    field.FIELD_TYPE = cbType.ItemIndex;
    if (Editing_)
        field.CODE = Chosen_.CODE;
    // Only named rows become items; a row whose name was cleared is dropped. Its stored item is
    // not in RemovedItems_ either.
    if (IsListType(field.FIELD_TYPE)) {
        for (const TGridRow& row : ItemRows_->Items) {
            TCustomFieldItemData item;
            item.NAME = TrimText(CellText(row, colItemName));
            if (item.NAME.empty())
                continue;
            item.CODE = ItemCode(row);
            item.ENABLED = CellChecked(row, colItemEnabled);
            AppendCustomFieldItem(item, field.Items);
        }
    } else {
        // A free-text field's one item bears the field's name; rows typed under a list type are dropped.
        TCustomFieldItemData item;
        item.NAME = field.NAME;
        item.ENABLED = field.ENABLED;
        // When editing, the stored item's code is reused, so Update changes that one item instead
        // of adding a second. When adding, −1 marks it as new.
        item.CODE = Editing_ && !ItemRows_->Items.empty() ? ItemCode(ItemRows_->Items.front()) : -1;
        AppendCustomFieldItem(item, field.Items);
    }

    bool missing = false;
    if (field.NAME.empty()) {
        MarkCaption(grdControls, &edtName, false);
        missing = true;
    }
    // No selection (ItemIndex −1) fails this range check and marks the type caption. The item
    // built above for that case is simply discarded by the return.
    if (field.FIELD_TYPE < cftText || field.FIELD_TYPE > cftMultipleChoice) {
        MarkCaption(grdControls, &cbType, false);
        missing = true;
    }
    if (missing) {
        ShowAlert(Text("IDS_2003"));
        return;
    }

    TCustomField& fields = *UserSession().DatabaseManager().CustomFields;
    // When the name is taken the panel stays open for correction; any other result closes it and
    // reloads the list.
    if ((Editing_ ? fields.Update(field, RemovedItems_) : fields.Insert(field)) == cfrNameExists) {
        ShowAlert(Text("IDS_2004"));
        return;
    }
    ClosePanels();
    LoadFields();
}

namespace {

// LoadFields and ApplyTexts build the keys "cbType0" to "cbType5", so each type needs its entry in
// this table.
constexpr auto kOccurrenceTexts = std::to_array<TTextEntry>({
    {"IDS_2000",
     "Este campo personalizado está sendo usado, portando não poderá ser removido. "
     "Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.",
     "This customized field is in use, and cannot be removed. However it can be disabled, avoiding its future use."},
    {"IDS_2001", "Por favor, adicione pelo menos um item ao campo", "Please, add at least one item to the field"},
    {"IDS_2002", "Existem itens com nomes repetidos", "There are items with repeated names"},
    {"IDS_2003", "Por favor, preencha os campos sinalizados", "Please, fill in the highlighted fields"},
    {"IDS_2004", "Já existe um campo personalizado com o nome especificado",
     "There is already a customized field with the specified name"},
    {"IDS_2005",
     "Este item está sendo usado, portando não poderá ser removido. "
     "Entretanto ele poderá ser desabilitado, evitando que ele seja utilizado no futuro.",
     "This item is in use, and cannot be removed. However it can be disabled, avoiding its future use."},
    {"lblModuleName", "Personalizar o Cadastro de Ocorrências", "Customize the Occurrence Register"},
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
    {"IWLabel3", "Insira aqui os itens que pertencerão ao campo:", "Insert here the items tha belong to the field:"},
    {"lnkAddItem", "Adicionar item", "Add item"},
    {"colItem", "Item", "Item"},
    {"btnOK", "OK", "OK"},
    {"btnCancel", "Cancelar", "Cancel"},
    {"colName", "Nome", "Name"},
    {"colType", "Tipo", "Type"},
    {"colDeleteConfirmation", "Confirma a exclusão do campo selecionado?",
     "Confirm the exclusion of the selected field?"},
});
const TTextTable OccurrenceTexts("TF_OccurrenceCustomFields", kOccurrenceTexts);

}  // namespace

// The occurrence page is the generic page fixed to srOccurrences and its own text table.
TF_OccurrenceCustomFields::TF_OccurrenceCustomFields(TUserSession& session)
    : TF_CustomFields(session, OccurrenceTexts, srOccurrences) {}

// Binds the menu action's name to showing the occurrence page; the page is built only when the
// action runs.
void RegisterOccurrenceCustomFieldsPage() {
    TMenuActions::Set("lnkOccurrenceCustomize", [] { ShowPage<TF_OccurrenceCustomFields>(); });
}
