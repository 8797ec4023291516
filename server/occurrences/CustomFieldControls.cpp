/*
 * Builds, finds, reads, fills and checks the controls of custom fields on a page.
 * CreateCustomFieldControl makes one control per field under the name from CustomFieldControlName,
 * and AddCustomFieldControls places them in a grid. The lookup functions find a control again by
 * scanning the grid's cells for that name, so the grid is the only state the calls share, and
 * controls must be added before any lookup. Values travel as text: ReadCustomFieldValue turns a
 * control into a string, IsCustomFieldValueFilled judges it, and ReadCustomFieldControls turns it
 * into relationship records. ShowCustomFieldValues goes the other way by matching item names,
 * while a field with no control reads as empty and is passed over when clearing or showing.
 */
#include "occurrences/CustomFieldControls.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "common/Utils.h"

namespace {

constexpr const char* kFontFamily = "Arial, Sans-Serif, Verdana";
constexpr const char* kGroupBorderColor = "#EBEBEB";
// Height of the multi-line box, in the units the TMemo control uses.
constexpr int kMemoHeight = 139;
// Used to mark a required field left empty; kBlack puts the caption back.
constexpr const char* kRed = "#FF0000";
constexpr const char* kBlack = "#000000";

// The group controls carry their caption in their own frame, so they get no caption row and have
// that frame coloured instead.
bool IsGroupType(int32_t type) {
    return type == cftAlternatives || type == cftMultipleChoice;
}

// Row and column of the cell holding the field's control; names compare without regard to case.
bool LocateControl(int32_t fieldCode, const TGrid& grid, size_t& row, size_t& column) {
    const std::string name = CustomFieldControlName(fieldCode);
    // Row-major scan, so the first matching cell wins; every lookup below repeats this full scan
    // of rows × columns.
    for (size_t r = 0; r < grid.RowCount(); ++r) {
        for (size_t c = 0; c < grid.ColumnCount(); ++c) {
            const TControl* control = grid.Cell(r, c).Control;
            if (control && SameText(control->Name(), name)) {
                row = r;
                column = c;
                return true;
            }
        }
    }
    return false;
}

// The item a piece of a read value names: an index into the field's items.
const TCustomFieldItemData* ItemAt(std::string_view text, const TCustomFieldData& field) {
    const std::string trimmed = TrimText(text);
    int index = -1;
    // The whole trimmed text must be a number: with three items, "2" gives Items[2], while "2x",
    // "-1", "3" and "" give nullptr. The pointer points into field.Items and lives as long as the
    // field does.
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), index);
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || index < 0 ||
        static_cast<size_t>(index) >= field.Items.size()) {
        return nullptr;
    }
    return &field.Items[static_cast<size_t>(index)];
}

// Builds one stored value from the field's code and type and the item's code and name; list types
// pass an empty value.
TCustomFieldRelationshipData ValueOf(const TCustomFieldData& field, const TCustomFieldItemData& item,
                                     std::string value) {
    TCustomFieldRelationshipData record;
    record.CUSTOM_FIELD = field.CODE;
    record.CUSTOM_FIELD_ITEM = item.CODE;
    record.ITEM_NAME = item.NAME;
    record.VALUE = std::move(value);
    record.FIELD_TYPE = field.FIELD_TYPE;
    return record;
}

// Exact, case-sensitive comparison, unlike the name lookups elsewhere; −1 when no item has the
// name, which callers store as "no choice".
int IndexOfItem(const TStringArray& items, const std::string& name) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

// A list's choice as text: "-1" for none (an index the list does not hold counts as none).
std::string ChoiceText(int index, size_t count) {
    // With three items, index 1 gives "1", while index 5 or −1 both give "-1".
    return std::to_string(index >= 0 && static_cast<size_t>(index) < count ? index : -1);
}

// Colours the caption of the field: the group's own for radio and check groups, the row above otherwise.
void ColourCaption(const TCustomFieldData& field, TGrid& grid, const char* colour) {
    // Radio and check groups are tested before the cell above, because they have no caption row:
    // the cell above a group is the previous field's control row. With no control, every cast
    // fails and FindCustomFieldCell returns nullptr, so nothing is coloured.
    TControl* control = FindCustomFieldControl(field.CODE, grid);
    if (auto* radio = dynamic_cast<TRadioGroup*>(control)) {
        radio->CaptionColor = colour;
    } else if (auto* checks = dynamic_cast<TCheckList*>(control)) {
        checks->CaptionColor = colour;
    } else if (TGrid::TCell* caption = FindCustomFieldCell(field.CODE, grid, true)) {
        caption->FontColor = colour;
    }
}

}  // namespace

// Field code 42 gives "CONTROL42"; the lookups match it without regard to case.
std::string CustomFieldControlName(int32_t fieldCode) {
    return "CONTROL" + std::to_string(fieldCode);
}

// An unknown type throws before page.Add is called, so no control is left behind. The item names
// are gathered for every type but only the list types take them.
TControl& CreateCustomFieldControl(TF_Base& page, const TCustomFieldData& field) {
    const std::string name = CustomFieldControlName(field.CODE);
    TStringArray itemNames;
    for (const TCustomFieldItemData& item : field.Items)
        itemNames.push_back(item.NAME);

    TControl* control = nullptr;
    switch (field.FIELD_TYPE) {
        case cftText:
        case cftNumber: {
            // The text box takes the cell's position: a fixed left would lift it out of the grid's flow.
            auto& edit = page.Add<TEdit>(name);
            // Only the number type restricts the box to digits; the text type accepts anything.
            edit.NumbersOnly = field.FIELD_TYPE == cftNumber;
            control = &edit;
            break;
        }
        case cftLongText: {
            auto& memo = page.Add<TMemo>(name);
            memo.Height = kMemoHeight;
            control = &memo;
            break;
        }
        case cftSelectionBox: {
            auto& combo = page.Add<TComboBox>(name);
            combo.NoSelectionText = page.UserSession().Text("IDS_0000");
            combo.Items = std::move(itemNames);
            // −1 means no choice, and ChoiceText reads it as "-1".
            combo.ItemIndex = -1;
            control = &combo;
            break;
        }
        case cftAlternatives: {
            auto& radio = page.Add<TRadioGroup>(name);
            radio.Caption = field.NAME;
            radio.BorderColor = kGroupBorderColor;
            radio.Items = std::move(itemNames);
            radio.ItemIndex = -1;
            control = &radio;
            break;
        }
        case cftMultipleChoice: {
            auto& checks = page.Add<TCheckList>(name);
            checks.Caption = field.NAME;
            checks.BorderColor = kGroupBorderColor;
            // Checked is sized before the names are moved into Items, since itemNames is left
            // empty after the move.
            checks.Checked.assign(itemNames.size(), false);
            checks.Items = std::move(itemNames);
            control = &checks;
            break;
        }
        default:
            throw std::invalid_argument("custom field " + std::to_string(field.CODE) +
                                        " has the unknown type " + std::to_string(field.FIELD_TYPE));
    }
    control->FontFamily = kFontFamily;
    return *control;
}

// Two fields, a text and an alternatives field, add three rows: the text's caption, the text box,
// then the radio group. If a field has an unknown type, the exception leaves the rows of the
// earlier fields in the grid.
void AddCustomFieldControls(const TCustomFieldList& fields, TF_Base& page, TGrid& grid) {
    for (const TCustomFieldData& field : fields) {
        TControl& control = CreateCustomFieldControl(page, field);
        control.Width = grid.Width;
        if (!IsGroupType(field.FIELD_TYPE))
            AddGridRow(grid, field.NAME, nullptr);
        AddGridRow(grid, {}, &control);
    }
}

// Depends on the layout AddCustomFieldControls makes: the caption sits directly above its control
// in the same column, and a control in row 0 has no caption cell.
TGrid::TCell* FindCustomFieldCell(int32_t fieldCode, TGrid& grid, bool caption) {
    size_t row = 0;
    size_t column = 0;
    if (!LocateControl(fieldCode, grid, row, column))
        return nullptr;
    if (!caption)
        return &grid.Cell(row, column);
    return row > 0 ? &grid.Cell(row - 1, column) : nullptr;
}

TControl* FindCustomFieldControl(int32_t fieldCode, const TGrid& grid) {
    size_t row = 0;
    size_t column = 0;
    return LocateControl(fieldCode, grid, row, column) ? grid.Cell(row, column).Control : nullptr;
}

// Dispatches on the control's dynamic type. A check group with items 0 and 2 ticked gives "0,2,",
// and one with nothing ticked gives "".
std::string ReadCustomFieldValue(int32_t fieldCode, const TGrid& grid) {
    const TControl* control = FindCustomFieldControl(fieldCode, grid);
    if (const auto* edit = dynamic_cast<const TEdit*>(control))
        return TrimText(edit->Text);
    if (const auto* memo = dynamic_cast<const TMemo*>(control))
        return TrimText(memo->Text);
    if (const auto* combo = dynamic_cast<const TComboBox*>(control))
        return ChoiceText(combo->ItemIndex, combo->Items.size());
    if (const auto* radio = dynamic_cast<const TRadioGroup*>(control))
        return ChoiceText(radio->ItemIndex, radio->Items.size());
    if (const auto* checks = dynamic_cast<const TCheckList*>(control)) {
        std::string indices;
        for (size_t i = 0; i < checks->Items.size(); ++i) {
            if (checks->IsChecked(i))
                indices += std::to_string(i) + ",";
        }
        return indices;
    }
    return {};
}

// Only the two single-choice list types treat "-1" as empty; for a number field "-1" is a filled
// answer, and for a check group only "" is empty.
bool IsCustomFieldValueFilled(std::string_view value, int32_t fieldType) {
    const std::string trimmed = TrimText(value);
    // An empty choice comes only from a field without a control: nothing was chosen there either.
    if (fieldType == cftSelectionBox || fieldType == cftAlternatives)
        return !trimmed.empty() && trimmed != "-1";
    return !trimmed.empty();
}

// Goes through every field without stopping at the first failure, so all missing captions turn red
// together. A required field with no control reads as "" and fails, but has no caption to colour.
bool ValidateRequiredCustomFields(const TCustomFieldList& fields, TGrid& grid) {
    bool valid = true;
    for (const TCustomFieldData& field : fields) {
        if (!field.REQUIRED ||
            IsCustomFieldValueFilled(ReadCustomFieldValue(field.CODE, grid), field.FIELD_TYPE))
            continue;
        valid = false;
        ColourCaption(field, grid, kRed);
    }
    return valid;
}

// Fields without a control are silently passed over.
void ResetCustomFieldCaptions(const TCustomFieldList& fields, TGrid& grid) {
    for (const TCustomFieldData& field : fields)
        ColourCaption(field, grid, kBlack);
}

void ClearCustomFieldControls(const TCustomFieldList& fields, TGrid& grid) {
    for (const TCustomFieldData& field : fields) {
        TControl* control = FindCustomFieldControl(field.CODE, grid);
        if (auto* edit = dynamic_cast<TEdit*>(control)) {
            edit->Text.clear();
        } else if (auto* memo = dynamic_cast<TMemo*>(control)) {
            memo->Text.clear();
        } else if (auto* combo = dynamic_cast<TComboBox*>(control)) {
            combo->ItemIndex = -1;
        } else if (auto* radio = dynamic_cast<TRadioGroup*>(control)) {
            radio->ItemIndex = -1;
        } else if (auto* checks = dynamic_cast<TCheckList*>(control)) {
            // Resizing to the item count also repairs a Checked list whose size drifted from
            // Items.
            checks->Checked.assign(checks->Items.size(), false);
        }
    }
}

// Controls are matched by CUSTOM_FIELD, and list items by ITEM_NAME rather than item code. Several
// values for one check group each tick one box, and boxes already ticked stay ticked. For a list
// or radio group the last value wins.
void ShowCustomFieldValues(const TCustomFieldRelationshipList& values, TGrid& grid) {
    for (const TCustomFieldRelationshipData& value : values) {
        TControl* control = FindCustomFieldControl(value.CUSTOM_FIELD, grid);
        if (auto* edit = dynamic_cast<TEdit*>(control)) {
            edit->Text = value.VALUE;
        } else if (auto* memo = dynamic_cast<TMemo*>(control)) {
            memo->Text = value.VALUE;
        } else if (auto* combo = dynamic_cast<TComboBox*>(control)) {
            combo->ItemIndex = IndexOfItem(combo->Items, value.ITEM_NAME);
        } else if (auto* radio = dynamic_cast<TRadioGroup*>(control)) {
            radio->ItemIndex = IndexOfItem(radio->Items, value.ITEM_NAME);
        } else if (auto* checks = dynamic_cast<TCheckList*>(control)) {
            if (const int index = IndexOfItem(checks->Items, value.ITEM_NAME); index >= 0)
                checks->SetChecked(static_cast<size_t>(index), true);
        }
    }
}

// Free-text fields store their text against their first item. A list or radio group's "-1" finds
// no item and adds nothing, and a check group adds one record per valid ticked index.
TCustomFieldRelationshipList ReadCustomFieldControls(const TCustomFieldList& fields, const TGrid& grid) {
    TCustomFieldRelationshipList values;
    for (const TCustomFieldData& field : fields) {
        const std::string text = ReadCustomFieldValue(field.CODE, grid);
        if (IsFreeTextType(field.FIELD_TYPE)) {
            // The text is stored against the field's one item; a field without it has nowhere to go.
            if (!text.empty() && !field.Items.empty())
                AppendCustomFieldRelationship(ValueOf(field, field.Items.front(), text), values);
        } else if (field.FIELD_TYPE == cftMultipleChoice) {
            const int count = CountFields(text, ',');
            TStringArray pieces(static_cast<size_t>(count));
            // Nothing ticked gives a count of 0 and no records. Any empty piece, such as one after
            // the trailing comma, fails ItemAt and is passed over.
            if (count == 0 || !SplitFields(text, pieces, count - 1, ','))
                continue;
            for (const std::string& piece : pieces) {
                if (const TCustomFieldItemData* item = ItemAt(piece, field))
                    AppendCustomFieldRelationship(ValueOf(field, *item, {}), values);
            }
        } else if (const TCustomFieldItemData* item = ItemAt(text, field)) {
            AppendCustomFieldRelationship(ValueOf(field, *item, {}), values);
        }
    }
    return values;
}

// Relies on the rows of one multiple-choice field arriving next to each other, and compares names
// without regard to case. Rows ("Colours", "Red") and ("Colours", "Blue") become ["Colours", "Red,
// Blue"]. The inner loop advances i, so joined rows are not visited again; free-text types show
// VALUE.
TMultiStringArray CustomFieldValuesToPairs(const TCustomFieldSearchList& values) {
    TMultiStringArray pairs;
    for (size_t i = 0; i < values.size(); ++i) {
        const TCustomFieldSearchData& row = values[i];
        switch (row.FIELD_TYPE) {
            case cftSelectionBox:
            case cftAlternatives:
                pairs.push_back({row.NAME, row.ITEM_NAME});
                break;
            case cftMultipleChoice: {
                // The field's rows come together: join them into one line.
                std::string text = row.ITEM_NAME;
                while (i + 1 < values.size() && SameText(values[i + 1].NAME, row.NAME))
                    text += ", " + values[++i].ITEM_NAME;
                pairs.push_back({row.NAME, std::move(text)});
                break;
            }
            default:
                pairs.push_back({row.NAME, row.VALUE});
                break;
        }
    }
    return pairs;
}

// Linear scan; a later field with the same name is never returned.
int FindCustomFieldByName(std::string_view name, const TCustomFieldList& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (SameText(fields[i].NAME, name))
            return static_cast<int>(i);
    }
    return -1;
}
