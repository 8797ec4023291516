#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/DatabaseAccess.h"
#include "database/ResultSet.h"
#include "common/Types.h"

// The kinds of custom field, in the order the administration pages list them (stored as FIELD_TYPE).
enum TCustomFieldType : int32_t {
    cftText = 0,
    cftNumber = 1,
    cftLongText = 2,
    cftSelectionBox = 3,
    cftAlternatives = 4,
    cftMultipleChoice = 5,
};

// The register a field belongs to (stored as SYSTEM_REGISTER).
enum TSystemRegister : int32_t {
    srOccurrences = 0,
    srRequestInsertion = 1,
    srRequestResolution = 2,
    srRequestApproval = 3,
};

// Text, number and long text hold typed text in their one item; the others are lists of items.
constexpr bool IsFreeTextType(int32_t type) {
    return type >= cftText && type <= cftLongText;
}
constexpr bool IsListType(int32_t type) {
    return type >= cftSelectionBox && type <= cftMultipleChoice;
}

// One option of a field; a free-text field has exactly one, named like the field.
struct TCustomFieldItemData {
    int32_t CODE = -1;  // −1 until stored
    int32_t CUSTOM_FIELD = 0;
    std::string NAME;
    bool ENABLED = false;
};
using TCustomFieldItemList = std::vector<TCustomFieldItemData>;

struct TCustomFieldData {
    int32_t CODE = 0;  // given by the database on insert
    std::string NAME;
    int32_t SYSTEM_REGISTER = srOccurrences;
    bool REQUIRED = false;
    bool ENABLED = false;
    int32_t FIELD_TYPE = cftText;
    TCustomFieldItemList Items;  // in the order the database returns them
};
using TCustomFieldList = std::vector<TCustomFieldData>;

// One filled-in value as a page reads it and an owner's insert stores it. A multiple-choice field gives one
// per checked item; an empty field gives none.
struct TCustomFieldRelationshipData {
    int32_t OWNER = 0;  // occurrence or request number, set by the owner's insert
    int32_t CUSTOM_FIELD = 0;
    int32_t CUSTOM_FIELD_ITEM = 0;  // for free-text fields the field's single item
    std::string ITEM_NAME;
    std::string VALUE;  // the typed text of free-text fields; empty for list fields
    int32_t FIELD_TYPE = cftText;
    bool operator==(const TCustomFieldRelationshipData&) const = default;
};
using TCustomFieldRelationshipList = std::vector<TCustomFieldRelationshipData>;

// One stored value as the owners' value selects return it, a field's rows together.
struct TCustomFieldSearchData {
    std::string NAME;  // the field's name
    std::string ITEM_NAME;
    std::string VALUE;
    int32_t FIELD_TYPE = cftText;
};
using TCustomFieldSearchList = std::vector<TCustomFieldSearchData>;

// Results of TCustomField's insert, update and delete.
enum TCustomFieldResult : int32_t {
    cfrDone = 0,
    cfrNameExists = 1,
    cfrInUse = 2,
};

void ReadCustomField(const TResultSet& row, TCustomFieldData& field);
void ReadCustomFieldItem(const TResultSet& row, TCustomFieldItemData& item);
void ReadCustomFieldSearch(const TResultSet& row, TCustomFieldSearchData& value);
void AppendCustomFieldItem(const TCustomFieldItemData& item, TCustomFieldItemList& list);
void AppendCustomFieldRelationship(const TCustomFieldRelationshipData& value,
                                   TCustomFieldRelationshipList& list);

class TCustomFieldItem : public TDatabaseAccess {
public:
    using TDatabaseAccess::TDatabaseAccess;

    void Insert(const TCustomFieldItemData& item);
    // Changes name and enabled flag of an item of that field; false when the field has no such item.
    bool Update(const TCustomFieldItemData& item);
    // False, and the item stays, while a stored value uses it.
    bool Delete(int32_t code);
    // The field's items in the order they were added; disabled ones only when asked.
    TCustomFieldItemList Select(int32_t fieldCode, bool includeDisabled);
    // The items of every field of the register (every register for −1), by field code, in one read.
    std::map<int32_t, TCustomFieldItemList> SelectAll(int32_t systemRegister, bool includeDisabled);
};

class TCustomField : public TDatabaseAccess {
public:
    explicit TCustomField(TDatabaseConnection& connection);
    ~TCustomField() override;

    // cfrInUse while a stored value of any register uses one of the field's items; the field and its
    // items then stay as they were.
    TCustomFieldResult Delete(int32_t code);
    // The field with its items, in one transaction; cfrNameExists (nothing written) when another field
    // bears the name without regard to case.
    TCustomFieldResult Insert(const TCustomFieldData& field);
    // The field, its items (CODE −1 inserted, the others updated), then the removed items deleted, in one
    // transaction. Items that stored values use are kept.
    TCustomFieldResult Update(const TCustomFieldData& field, const TIntegerArray& removedItems);
    // The register's fields in the order they were created, each with its items; disabled fields and items
    // only when asked. A register of −1 gives every register.
    TCustomFieldList Select(int32_t systemRegister, bool includeDisabled);

    TCustomFieldItem& Items() { return *Items_; }

private:
    void SaveItems(int32_t fieldCode, const TCustomFieldItemList& items);

    std::unique_ptr<TCustomFieldItem> Items_;
};
