/*
 * Reads custom-field rows into records and stores fields with their items through stored
 * procedures. TCustomField owns a TCustomFieldItem on the same connection and drives it. Insert
 * and Update write the field row, then SaveItems inserts or updates each item, all inside one
 * transaction scope that commits only at the end. Select reads the fields, then all their items in
 * a second read, and attaches each list by field code. Each object reuses its one command, so
 * every call starts with Prepare.
 */
#include "data/CustomField.h"

#include <map>

#include "data/RecordHelpers.h"

namespace {

// Return values of the field procedures.
constexpr int32_t kNameExists = -1;
// Same value as kNameExists; which meaning applies depends on which procedure answered.
constexpr int32_t kFieldInUse = -1;

}  // namespace

// Fills only the field's own columns; Items is left as it was and is filled by
// TCustomField::Select.
void ReadCustomField(const TResultSet& row, TCustomFieldData& field) {
    field.CODE = row.FieldByName("CODE").AsInteger();
    field.NAME = row.FieldByName("NAME").AsString();
    field.SYSTEM_REGISTER = row.FieldByName("SYSTEM_REGISTER").AsInteger();
    field.REQUIRED = row.FieldByName("REQUIRED").AsBoolean();
    field.ENABLED = row.FieldByName("ENABLED").AsBoolean();
    field.FIELD_TYPE = row.FieldByName("FIELD_TYPE").AsInteger();
}

void ReadCustomFieldItem(const TResultSet& row, TCustomFieldItemData& item) {
    item.CODE = row.FieldByName("CODE").AsInteger();
    item.CUSTOM_FIELD = row.FieldByName("CUSTOM_FIELD").AsInteger();
    item.NAME = row.FieldByName("NAME").AsString();
    item.ENABLED = row.FieldByName("ENABLED").AsBoolean();
}

void ReadCustomFieldSearch(const TResultSet& row, TCustomFieldSearchData& value) {
    value.NAME = row.FieldByName("NAME").AsString();
    value.ITEM_NAME = row.FieldByName("ITEM_NAME").AsString();
    value.VALUE = row.FieldByName("VALUE").AsString();
    value.FIELD_TYPE = row.FieldByName("FIELD_TYPE").AsInteger();
}

void AppendCustomFieldItem(const TCustomFieldItemData& item, TCustomFieldItemList& list) {
    AppendRecord(item, list);
}

void AppendCustomFieldRelationship(const TCustomFieldRelationshipData& value,
                                   TCustomFieldRelationshipList& list) {
    AppendRecord(value, list);
}

void TCustomFieldItem::Insert(const TCustomFieldItemData& item) {
    // No return value is asked for, so the new item's key is not read back, and the item's CODE is
    // not sent.
    Prepare("P_CUSTOM_FIELDS_ITEMS_INSERT", false);
    AddInteger("@CUSTOM_FIELD", item.CUSTOM_FIELD);
    AddString("@NAME", item.NAME);
    AddBoolean("@ENABLED", item.ENABLED);
    Command().ExecProc();
}

bool TCustomFieldItem::Update(const TCustomFieldItemData& item) {
    Prepare("P_CUSTOM_FIELDS_ITEMS_UPDATE", true);
    AddInteger("@CODE", item.CODE);
    AddInteger("@CUSTOM_FIELD", item.CUSTOM_FIELD);
    AddString("@NAME", item.NAME);
    AddBoolean("@ENABLED", item.ENABLED);
    Command().ExecProc();
    // Any return value other than 0 counts as not updated.
    return ReturnValue() == 0;
}

bool TCustomFieldItem::Delete(int32_t code) {
    Prepare("P_CUSTOM_FIELDS_ITEMS_DELETE", true);
    AddInteger("@CODE", code);
    Command().ExecProc();
    return ReturnValue() == 0;
}

TCustomFieldItemList TCustomFieldItem::Select(int32_t fieldCode, bool includeDisabled) {
    Prepare("P_CUSTOM_FIELDS_ITEMS_SELECT", false);
    AddInteger("@CODE", fieldCode);
    AddBoolean("@DISABLED", includeDisabled);
    return ReadAll<TCustomFieldItemList>(Command(), ReadCustomFieldItem);
}

// Items_ gets its own command on the same connection that Insert and Update open their transaction
// scopes on, so the item calls SaveItems makes run within that scope.
TCustomField::TCustomField(TDatabaseConnection& connection)
    : TDatabaseAccess(connection), Items_(std::make_unique<TCustomFieldItem>(connection)) {}

TCustomField::~TCustomField() = default;

TCustomFieldResult TCustomField::Delete(int32_t code) {
    Prepare("P_CUSTOM_FIELDS_DELETE", true);
    AddInteger("@CODE", code);
    Command().ExecProc();
    // -1 gives cfrInUse; every other return value, 0 included, gives cfrDone.
    return ReturnValue() == kFieldInUse ? cfrInUse : cfrDone;
}

// The definition and its items stand or fall together: a field stored without its items would offer an
// empty list, or a text field nothing to store its text against.
TCustomFieldResult TCustomField::Insert(const TCustomFieldData& field) {
    TTransactionScope scope(Connection());
    Prepare("P_CUSTOM_FIELDS_INSERT", true);
    AddString("@NAME", field.NAME);
    AddInteger("@SYSTEM_REGISTER", field.SYSTEM_REGISTER);
    AddBoolean("@REQUIRED", field.REQUIRED);
    AddBoolean("@ENABLED", field.ENABLED);
    AddInteger("@FIELD_TYPE", field.FIELD_TYPE);
    Command().ExecProc();
    // A positive value is the new field's key: for 12, SaveItems stores every item with
    // CUSTOM_FIELD 12.
    const int32_t code = ReturnValue();
    // Returning here skips Commit, so the scope never commits.
    if (code == kNameExists)
        return cfrNameExists;
    // 0, or a negative value other than -1, throws before Commit and so before any item is
    // written.
    if (code <= 0)
        ThrowStoredNothing();
    SaveItems(code, field.Items);
    scope.Commit();
    return cfrDone;
}

TCustomFieldResult TCustomField::Update(const TCustomFieldData& field, const TIntegerArray& removedItems) {
    TTransactionScope scope(Connection());
    Prepare("P_CUSTOM_FIELDS_UPDATE", true);
    AddInteger("@CODE", field.CODE);
    AddString("@NAME", field.NAME);
    AddInteger("@SYSTEM_REGISTER", field.SYSTEM_REGISTER);
    AddBoolean("@REQUIRED", field.REQUIRED);
    AddBoolean("@ENABLED", field.ENABLED);
    AddInteger("@FIELD_TYPE", field.FIELD_TYPE);
    Command().ExecProc();
    const int32_t result = ReturnValue();
    if (result == kNameExists)
        return cfrNameExists;
    // A field another session deleted meanwhile: saying "done" would lose the administrator's changes.
    if (result != 0)
        ThrowStoredNothing();
    // The update returns no key, so the items are tied to field.CODE.
    SaveItems(field.CODE, field.Items);
    // An item a value came to use since the page asked stays; the reloaded list shows it again.
    for (const int32_t code : removedItems)
        Items_->Delete(code);
    scope.Commit();
    return cfrDone;
}

std::map<int32_t, TCustomFieldItemList> TCustomFieldItem::SelectAll(int32_t systemRegister, bool includeDisabled) {
    Prepare("P_CUSTOM_FIELDS_ITEMS_SELECT_ALL", false);
    AddInteger("@SYSTEM_REGISTER", systemRegister);
    AddBoolean("@DISABLED", includeDisabled);
    std::map<int32_t, TCustomFieldItemList> items;
    for (TCustomFieldItemData& item : ReadAll<TCustomFieldItemList>(Command(), ReadCustomFieldItem)) {
        // Rows are grouped by field in the order read: rows for fields 3, 5, 3 give {3: [first,
        // third], 5: [second]}.
        items[item.CUSTOM_FIELD].push_back(std::move(item));
    }
    return items;
}

TCustomFieldList TCustomField::Select(int32_t systemRegister, bool includeDisabled) {
    Prepare("P_CUSTOM_FIELDS_SELECT", false);
    // A systemRegister of -1 goes as NULL through AddInteger, here and in SelectAll.
    AddInteger("@SYSTEM_REGISTER", systemRegister);
    AddBoolean("@DISABLED", includeDisabled);
    TCustomFieldList fields = ReadAll<TCustomFieldList>(Command(), ReadCustomField);
    // The items of all the fields in one read, rather than one read per field.
    std::map<int32_t, TCustomFieldItemList> items = Items_->SelectAll(systemRegister, includeDisabled);
    // A field with no entry in the map keeps an empty Items list; a found list is moved out rather
    // than copied.
    for (TCustomFieldData& field : fields) {
        if (const auto it = items.find(field.CODE); it != items.end()) field.Items = std::move(it->second);
    }
    return fields;
}

void TCustomField::SaveItems(int32_t fieldCode, const TCustomFieldItemList& items) {
    // Each item is copied so CUSTOM_FIELD can be set to the owning field without changing the
    // caller's list.
    for (TCustomFieldItemData item : items) {
        item.CUSTOM_FIELD = fieldCode;
        // CODE -1 marks an item not yet stored; any other code is taken as an existing item to
        // update.
        if (item.CODE == -1) {
            Items_->Insert(item);
        } else {
            Items_->Update(item);
        }
    }
}
