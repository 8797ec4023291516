#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/RegisterPage.h"
#include "data/CustomField.h"

// The custom fields of one register of the system: the list of its fields, disabled ones included, and a
// panel to add or change a field with its items. The register and the page's texts are the only differences
// between the registers' pages; a page over several registers lets the user choose one (ChooseRegister)
// before its list shows.
//
// Texts the table must hold, besides those of TF_Register: IDS_2000 (field in use), IDS_2001 (no item),
// IDS_2002 (repeated item names), IDS_2003 (fill in the highlighted fields), IDS_2004 (name used),
// the item-in-use text named at construction, lblName, lblType, cbTypeNoSelection, cbType0 … cbType5,
// chkRequired, chkEnabled, IWLabel3, lnkAddItem, colName, colType, colItem.
class TF_CustomFields : public TF_Register {
public:
    // Columns of grdCustomFields; the edit and delete icons follow. The row's key is the field's CODE.
    enum : int { colName, colType, colEdit, colDelete };
    // Columns of the item grid; the row's key is the page's own number for it.
    enum : int { colItemEnabled, colItemName, colItemDelete, colItemCode };

    TEdit& edtName;
    TComboBox& cbType;
    TCheckBox& chkRequired;
    TCheckBox& chkEnabled;
    TRegion& regAddCustomFieldItem;
    TLabel& IWLabel3;
    TLink& lnkAddItem;
    // Named grdItems on the page; grdCustomFields is the list.
    TDataGrid& grdFieldItems;

    bool Editing() const { return Editing_; }
    const TCustomFieldList& Fields() const { return Fields_; }
    // Codes of stored items taken off the item grid, deleted when the field is saved.
    const TIntegerArray& RemovedItems() const { return RemovedItems_; }
    // The register whose fields the page shows; none until one is chosen.
    std::optional<TSystemRegister> Register() const { return Register_; }

protected:
    // Without a register, the list stays empty until ChooseRegister.
    TF_CustomFields(TUserSession& session, const TTextTable& texts, std::optional<TSystemRegister> systemRegister,
                    std::string_view itemInUseText = "IDS_2005");

    // Closes the panels and lists the register's fields.
    void ChooseRegister(TSystemRegister systemRegister);

    void OnRender() override;
    void ApplyTexts() override;
    void AddClick() override;
    void EditClick(int64_t key) override;
    void DeleteClick(int64_t key) override;
    void OkClick() override;

private:
    void LoadFields();
    void ResetPanel();
    void ClosePanels();
    void AppendItemRow(const TCustomFieldItemData& item);
    TGridRow* FindItemRow(int64_t key);
    void lnkAddItemClick();
    void grdItemsImageClick(int64_t key);
    // The items check of a list field: the id of the text that refuses it, or nothing.
    std::string_view CheckItems() const;

    std::optional<TSystemRegister> Register_;
    std::string_view ItemInUseText_;
    TListGridModel* FieldRows_ = nullptr;
    TListGridModel* ItemRows_ = nullptr;
    int64_t NextItemKey_ = 1;
    TCustomFieldList Fields_;
    TCustomFieldData Chosen_;
    TIntegerArray RemovedItems_;
    bool Editing_ = false;
};

// The occurrence register's custom fields.
class TF_OccurrenceCustomFields : public TF_CustomFields {
public:
    explicit TF_OccurrenceCustomFields(TUserSession& session);
};

// Makes the menu's occurrence "Customize" link open the page.
void RegisterOccurrenceCustomFieldsPage();
