#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/BasePages.h"
#include "web/Controls.h"
#include "data/CustomField.h"
#include "common/Types.h"

// Custom fields on pages. Each field becomes one control named "CONTROL" + its code, laid out in a
// one-column form grid; everything below finds the control again by that name.

// The name of a field's control.
std::string CustomFieldControlName(int32_t fieldCode);

// Creates the field's control on the page, empty: a text box (types 0, 1), a multi-line box (2), a list
// with the session's no-selection entry (3), or a framed group of radio buttons (4) or check boxes (5)
// titled with the field's name.
TControl& CreateCustomFieldControl(TF_Base& page, const TCustomFieldData& field);

// Appends to the grid, for each field in order, a caption row with its name (not for the groups, whose
// frame carries it) and a row with its control at the grid's width.
void AddCustomFieldControls(const TCustomFieldList& fields, TF_Base& page, TGrid& grid);

// The cell holding the field's control, or with `caption` the cell above it; nullptr when there is none.
TGrid::TCell* FindCustomFieldCell(int32_t fieldCode, TGrid& grid, bool caption);
TControl* FindCustomFieldControl(int32_t fieldCode, const TGrid& grid);

// The value of the field's control as text: the trimmed text of a text box; the chosen index of a list or
// radio group ("-1" for none); the checked indices of a check group, each followed by "," ("0,2,").
// Empty when the grid holds no such control.
std::string ReadCustomFieldValue(int32_t fieldCode, const TGrid& grid);

// Whether a value read by ReadCustomFieldValue holds an answer for a field of the type.
bool IsCustomFieldValueFilled(std::string_view value, int32_t fieldType);

// False when a required field is empty; each such field's caption (the group's own for types 4 and 5)
// turns red. Other captions are left as they are: call ResetCustomFieldCaptions first.
bool ValidateRequiredCustomFields(const TCustomFieldList& fields, TGrid& grid);
void ResetCustomFieldCaptions(const TCustomFieldList& fields, TGrid& grid);

// Empties every field's control: no text, no choice, nothing checked.
void ClearCustomFieldControls(const TCustomFieldList& fields, TGrid& grid);

// Puts stored or remembered values into the controls. A list item is found by its name; a name the control
// no longer offers (a disabled item) leaves a list or radio group without choice and a check group as it is.
void ShowCustomFieldValues(const TCustomFieldRelationshipList& values, TGrid& grid);

// The values the controls hold, in field order: one per filled text field and chosen item, none for an
// empty field. The owner is left for the owner's insert.
TCustomFieldRelationshipList ReadCustomFieldControls(const TCustomFieldList& fields, const TGrid& grid);

// [label, text] pairs for showing stored values: the adjacent rows of one multiple-choice field join into
// one pair, their item names separated by ", ".
TMultiStringArray CustomFieldValuesToPairs(const TCustomFieldSearchList& values);

// Index of the first field with the name, without regard to case; −1 when none.
int FindCustomFieldByName(std::string_view name, const TCustomFieldList& fields);
