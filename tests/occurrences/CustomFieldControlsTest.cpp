/*
 * Tests the helpers that turn a register's custom fields into grid controls and then validate,
 * read, clear and restore them, along with the pure lookups and the pair-joining function they
 * rest on. The fixture stores six fields, one of each type, and keeps the stored copies so that
 * their codes give the control names. Each test then opens TF_CustomFieldForm through the page
 * harness, types into controls by name, fires its buttons and checks the grid, caption colours and
 * read values. Any item changes must be stored before OpenForm, since the form is built from a
 * fresh select of the register.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "data/CustomField.h"
#include "occurrences/CustomFieldControls.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"
#include "core/UserSession.h"

namespace {

// Each entry holds a control name and its two captions; the names match the two buttons the form
// adds.
constexpr TTextEntry kTexts[] = {{"btnRead", "Ler", "Read"}, {"btnClear", "Limpar", "Clear"}};
const TTextTable Texts("custom field test", kTexts);

// The caption colours CaptionColour reports: red for a required field left empty, black for every
// other field.
const std::string kRed = "#FF0000";
const std::string kBlack = "#000000";

// An input form as the insertion pages build it: the register's fields in a grid, a button that validates
// and reads them as a save would, and one that clears them as a successful save does.
class TF_CustomFieldForm : public TF_Base {
public:
    TF_CustomFieldForm(TUserSession& session, TCustomFieldList fields)
        : TF_Base(session, Texts),
          grdFields(AddTo<TGrid>(regMain, "grdFields")),
          btnRead(AddTo<TButton>(regMain, "btnRead")),
          btnClear(AddTo<TButton>(regMain, "btnClear")),
          Fields(std::move(fields)) {
        // The width is set before the controls are added, because every control is expected to
        // take the grid's width.
        grdFields.Width = 420;
        AddCustomFieldControls(Fields, *this, grdFields);
        btnRead.OnClick = [this] {
            // Colours and captions are reset before validating, so a second read of a form that is
            // now filled turns every red caption black again.
            ResetCaptionColors(grdFields);
            ResetCustomFieldCaptions(Fields, grdFields);
            // Values are read even when validation fails, so a test can check Valid and Values
            // separately.
            Valid = ValidateRequiredCustomFields(Fields, grdFields);
            Values = ReadCustomFieldControls(Fields, grdFields);
        };
        btnClear.OnClick = [this] { ClearCustomFieldControls(Fields, grdFields); };
    }

    TGrid& grdFields;
    TButton& btnRead;
    TButton& btnClear;
    TCustomFieldList Fields;
    // Stays empty until btnRead is first fired; the tests compare it with true or false.
    std::optional<bool> Valid;
    TCustomFieldRelationshipList Values;
};

TCustomFieldItemData Item(const std::string& name) {
    TCustomFieldItemData item;
    item.NAME = name;
    item.ENABLED = true;
    return item;
}

// Marks the field and each item as enabled so that the form loaded by OpenForm offers them.
TCustomFieldData Field(const std::string& name, int32_t type, bool required, const TStringArray& items) {
    TCustomFieldData field;
    field.NAME = name;
    field.FIELD_TYPE = type;
    field.REQUIRED = required;
    field.ENABLED = true;
    for (const auto& item : items)
        field.Items.push_back(Item(item));
    return field;
}

class CustomFieldControlsTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        // A skipped test or a failed base SetUp leaves the harness unset, so the rest must not
        // run.
        if (IsSkipped() || HasFatalFailure())
            return;
        Start();
        // The harness is built on the application that Start brings up, so it must come after
        // Start.
        Harness_.emplace(*Application_);
        Harness_->Open();
        TCustomField fields(Connection());
        // One field of each type, in type order; free-text fields hold one item named like the field.
        for (const TCustomFieldData& field :
             {Field("Descrição", cftText, true, {"Descrição"}),
              Field("Quantidade", cftNumber, false, {"Quantidade"}),
              Field("Relato", cftLongText, false, {"Relato"}),
              Field("Turno", cftSelectionBox, true, {"Manhã", "Tarde", "Noite"}),
              Field("Situação", cftAlternatives, true, {"Aberta", "Fechada"}),
              Field("Peças <trocadas>", cftMultipleChoice, true, {"Lente", "Fonte", "Cabo"})}) {
            // The ASSERT returns from SetUp at the first failed insert, before Stored_ is read.
            ASSERT_EQ(fields.Insert(field), cfrDone);
        }
        // Selected after the inserts so that the stored fields carry the codes that control names
        // are derived from.
        Stored_ = fields.Select(srOccurrences, true);
    }

    TPageHarness& Harness() { return *Harness_; }
    // The dynamic_cast throws std::bad_cast if the harness session is not a TUserSession.
    TUserSession& Session() { return dynamic_cast<TUserSession&>(Harness_->Session()); }
    TF_CustomFieldForm& Page() { return *Harness_->Active<TF_CustomFieldForm>(); }

    // Shows the form with the register's enabled fields and items, as an input page loads them.
    TF_CustomFieldForm& OpenForm() {
        // Replaces the active page with a new form built from the register as it is now, so items
        // disabled earlier are left out; Reload renders it, and Page then returns that form.
        Session().SetActivePage(std::make_unique<TF_CustomFieldForm>(
            Session(), TCustomField(Connection()).Select(srOccurrences, false)));
        Harness_->Reload();
        return Page();
    }

    const TCustomFieldData& Stored(const std::string& name) {
        // FindCustomFieldByName gives -1 when no name matches, so this throws instead of indexing
        // out of range.
        const int index = FindCustomFieldByName(name, Stored_);
        if (index < 0)
            throw std::runtime_error("no field " + name);
        return Stored_[static_cast<size_t>(index)];
    }
    // The name comes from the stored code; the lookup test finds code 7 in a control named
    // "Control7".
    std::string ControlOf(const std::string& field) { return CustomFieldControlName(Stored(field).CODE); }
    template <class T>
    T& Control(const std::string& field) {
        return Harness_->Control<T>(ControlOf(field));
    }
    std::string Value(const std::string& field) {
        return ReadCustomFieldValue(Stored(field).CODE, Page().grdFields);
    }

    // The colour of the field's caption: the row above for types 0 to 3, the group's own for 4 and 5.
    std::string CaptionColour(const std::string& field) {
        // Radio groups and check lists carry their own caption; every other type falls back to the
        // caption cell in the row above, and "(none)" means there is no such row.
        TControl* control = FindCustomFieldControl(Stored(field).CODE, Page().grdFields);
        if (auto* radio = dynamic_cast<TRadioGroup*>(control))
            return radio->CaptionColor;
        if (auto* checks = dynamic_cast<TCheckList*>(control))
            return checks->CaptionColor;
        const TGrid::TCell* caption = FindCustomFieldCell(Stored(field).CODE, Page().grdFields, true);
        return caption ? caption->FontColor : "(none)";
    }

    // Disables items of a stored field.
    void DisableItems(const std::string& field, const TStringArray& names) {
        // Works on a copy so Stored_ keeps the original flags; an item named in names ends
        // disabled, and every other item keeps its flag.
        TCustomFieldData changed = Stored(field);
        for (auto& item : changed.Items) {
            for (const auto& name : names)
                item.ENABLED = item.ENABLED && item.NAME != name;
        }
        ASSERT_EQ(TCustomField(Connection()).Update(changed, {}), cfrDone);
    }

private:
    std::optional<TPageHarness> Harness_;
    TCustomFieldList Stored_;
};

TEST_P(CustomFieldControlsTest, EachFieldBecomesItsControlBelowACaptionRowExceptTheGroups) {
    TF_CustomFieldForm& page = OpenForm();
    const TGrid& grid = page.grdFields;
    std::vector<std::pair<std::string, std::string>> rows;
    // Column 0 of each row holds either caption text or a control, so each pair has exactly one of
    // its two parts set.
    for (size_t r = 0; r < grid.RowCount(); ++r) {
        const TGrid::TCell& cell = grid.Cell(r, 0);
        rows.emplace_back(cell.Text, cell.Control ? cell.Control->Name() : "");
    }
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"Descrição", ""},
                        {"", ControlOf("Descrição")},
                        {"Quantidade", ""},
                        {"", ControlOf("Quantidade")},
                        {"Relato", ""},
                        {"", ControlOf("Relato")},
                        {"Turno", ""},
                        {"", ControlOf("Turno")},
                        {"", ControlOf("Situação")},
                        {"", ControlOf("Peças <trocadas>")},
                    }));

    EXPECT_FALSE(Control<TEdit>("Descrição").NumbersOnly);
    EXPECT_TRUE(Control<TEdit>("Quantidade").NumbersOnly);
    EXPECT_EQ(Control<TMemo>("Relato").Height, 139);
    const TComboBox& shift = Control<TComboBox>("Turno");
    EXPECT_EQ(shift.NoSelectionText, "-- Sem Seleção --");
    EXPECT_EQ(shift.Items, (TStringArray{"Manhã", "Tarde", "Noite"}));
    // An index of -1 means nothing is chosen when the form opens.
    EXPECT_EQ(shift.ItemIndex, -1);
    const TRadioGroup& state = Control<TRadioGroup>("Situação");
    EXPECT_EQ(state.Caption, "Situação");
    EXPECT_EQ(state.BorderColor, "#EBEBEB");
    EXPECT_EQ(state.Items, (TStringArray{"Aberta", "Fechada"}));
    EXPECT_EQ(state.ItemIndex, -1);
    const TCheckList& parts = Control<TCheckList>("Peças <trocadas>");
    EXPECT_EQ(parts.Caption, "Peças <trocadas>");
    EXPECT_EQ(parts.BorderColor, "#EBEBEB");
    EXPECT_EQ(parts.Items, (TStringArray{"Lente", "Fonte", "Cabo"}));
    EXPECT_EQ(parts.Checked, (std::vector<bool>{false, false, false}));
    for (const auto& field : page.Fields) {
        const TControl* control = FindCustomFieldControl(field.CODE, grid);
        ASSERT_NE(control, nullptr) << field.NAME;
        EXPECT_EQ(control->FontFamily, "Arial, Sans-Serif, Verdana") << field.NAME;
        EXPECT_EQ(control->Width, grid.Width) << field.NAME;
        // Only the long-text memo gets a height (139); every other control is left at 0.
        EXPECT_EQ(control->Height, field.FIELD_TYPE == cftLongText ? 139 : 0) << field.NAME;
    }
    // The group's frame carries its name, escaped like any user text.
    EXPECT_NE(Harness().Html().find("<legend>Peças &lt;trocadas&gt;</legend>"), std::string::npos);

    // The no-selection entry follows the session's language.
    Session().SetLanguage(lgEnglish);
    OpenForm();
    EXPECT_EQ(Control<TComboBox>("Turno").NoSelectionText, "-- No Selection --");
}

TEST_P(CustomFieldControlsTest, EmptyFieldsGiveNoValueAndTheRequiredOnesTurnTheirCaptionsRed) {
    OpenForm();
    // Blank text counts as empty, and "-1" is the no-selection entry of the combo box.
    Harness().Type(ControlOf("Descrição"), "   ");
    Harness().Type(ControlOf("Turno"), "-1");
    Harness().Fire("btnRead");

    // No field holds a value, so nothing is read, and the three required fields make the form
    // invalid.
    EXPECT_EQ(Page().Valid, false);
    EXPECT_TRUE(Page().Values.empty());
    EXPECT_EQ(Value("Descrição"), "");
    // With nothing chosen, the combo box and radio group read "-1" and the check list reads an
    // empty string.
    EXPECT_EQ(Value("Turno"), "-1");
    EXPECT_EQ(Value("Situação"), "-1");
    // The optional text fields stay black even though they are empty.
    EXPECT_EQ(Value("Peças <trocadas>"), "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Descrição", kRed}, {"Quantidade", kBlack}, {"Relato", kBlack},
        {"Turno", kRed},     {"Situação", kRed},     {"Peças <trocadas>", kRed}};
    for (const auto& [field, colour] : expected)
        EXPECT_EQ(CaptionColour(field), colour) << field;
    // The radio group's red reaches the page as a style on its legend.
    EXPECT_NE(Harness().Html().find("<legend style=\"color:#FF0000\">Situação</legend>"), std::string::npos);

    // Filled in, the same form passes and every caption is black again.
    Harness().Type(ControlOf("Descrição"), "x");
    // Choice controls take item indices; for the check list each Type checks one index.
    Harness().Type(ControlOf("Turno"), "0");
    Harness().Type(ControlOf("Situação"), "1");
    Harness().Type(ControlOf("Peças <trocadas>"), "1");
    Harness().Fire("btnRead");
    EXPECT_EQ(Page().Valid, true);
    for (const auto& [field, colour] : expected)
        EXPECT_EQ(CaptionColour(field), kBlack) << field;
}

TEST_P(CustomFieldControlsTest, AFilledFormGivesOneValuePerTextAndChosenItemInFieldOrder) {
    OpenForm();
    // Text is read trimmed, so this comes back as "porta aberta".
    Harness().Type(ControlOf("Descrição"), "  porta aberta ");
    Harness().Type(ControlOf("Quantidade"), "42");
    Harness().Type(ControlOf("Relato"), " sem energia no poste ");
    Harness().Type(ControlOf("Turno"), "2");
    Harness().Type(ControlOf("Situação"), "1");
    Harness().Type(ControlOf("Peças <trocadas>"), "0");
    Harness().Type(ControlOf("Peças <trocadas>"), "2");
    Harness().Fire("btnRead");

    EXPECT_EQ(Page().Valid, true);
    // Checked indices are listed in order, each followed by a comma: checking 0 and 2 gives
    // "0,2,".
    EXPECT_EQ(Value("Peças <trocadas>"), "0,2,");
    EXPECT_EQ(Value("Turno"), "2");
    using TRow = std::tuple<int32_t, int32_t, std::string, std::string, int32_t>;
    std::vector<TRow> read;
    for (const auto& value : Page().Values) {
        // No owner is set on what the form reads, so every value's OWNER is 0.
        EXPECT_EQ(value.OWNER, 0);
        read.emplace_back(value.CUSTOM_FIELD, value.CUSTOM_FIELD_ITEM, value.ITEM_NAME, value.VALUE,
                          value.FIELD_TYPE);
    }
    const auto row = [&](const std::string& field, size_t item, const std::string& value) {
        const TCustomFieldData& stored = Stored(field);
        return TRow{stored.CODE, stored.Items[item].CODE, stored.Items[item].NAME, value, stored.FIELD_TYPE};
    };
    // A free-text field gives one row with its single item and the trimmed text, while a choice
    // field gives one row per chosen item with an empty value, in field order and then item order.
    EXPECT_EQ(read, (std::vector<TRow>{row("Descrição", 0, "porta aberta"), row("Quantidade", 0, "42"),
                                       row("Relato", 0, "sem energia no poste"), row("Turno", 2, ""),
                                       row("Situação", 1, ""), row("Peças <trocadas>", 0, ""),
                                       row("Peças <trocadas>", 2, "")}));

    // After a save the form starts over empty.
    Harness().Fire("btnClear");
    Harness().Fire("btnRead");
    EXPECT_TRUE(Page().Values.empty());
    EXPECT_EQ(Control<TEdit>("Descrição").Text, "");
    EXPECT_EQ(Control<TMemo>("Relato").Text, "");
    EXPECT_EQ(Control<TComboBox>("Turno").ItemIndex, -1);
    EXPECT_EQ(Control<TRadioGroup>("Situação").ItemIndex, -1);
    EXPECT_EQ(Control<TCheckList>("Peças <trocadas>").Checked, (std::vector<bool>{false, false, false}));
}

TEST_P(CustomFieldControlsTest, RestoredValuesFindTheirItemsByNameAndAnItemNoLongerOfferedSelectsNothing) {
    // Items are disabled before OpenForm, so the controls list only the items still enabled and
    // their indices shift: Turno offers Manhã and Noite.
    DisableItems("Turno", {"Tarde"});
    DisableItems("Situação", {"Fechada"});
    DisableItems("Peças <trocadas>", {"Fonte"});
    TF_CustomFieldForm& page = OpenForm();
    ASSERT_EQ(Control<TComboBox>("Turno").Items, (TStringArray{"Manhã", "Noite"}));
    // These selections are made by hand first, to see how the restored values that follow act on
    // them.
    Control<TComboBox>("Turno").ItemIndex = 0;
    Control<TRadioGroup>("Situação").ItemIndex = 0;
    Control<TCheckList>("Peças <trocadas>").SetChecked(0, true);

    const auto value = [&](const std::string& field, const std::string& itemName, const std::string& text) {
        TCustomFieldRelationshipData record;
        record.CUSTOM_FIELD = Stored(field).CODE;
        record.ITEM_NAME = itemName;
        record.VALUE = text;
        record.FIELD_TYPE = Stored(field).FIELD_TYPE;
        return record;
    };
    // Values are matched to items by name; Tarde and Fechada are no longer offered, so their
    // controls fall back to -1 and the earlier choice is lost.
    ShowCustomFieldValues(
        {value("Descrição", "Descrição", "porta"), value("Quantidade", "Quantidade", "7"),
         value("Relato", "Relato", "longo"), value("Turno", "Tarde", ""), value("Situação", "Fechada", ""),
         value("Peças <trocadas>", "Fonte", ""), value("Peças <trocadas>", "Cabo", "")},
        page.grdFields);
    EXPECT_EQ(Control<TEdit>("Descrição").Text, "porta");
    EXPECT_EQ(Control<TEdit>("Quantidade").Text, "7");
    EXPECT_EQ(Control<TMemo>("Relato").Text, "longo");
    EXPECT_EQ(Control<TComboBox>("Turno").ItemIndex, -1);
    EXPECT_EQ(Control<TRadioGroup>("Situação").ItemIndex, -1);
    // Items now read Lente, Cabo: the box already checked stays, the disabled one changes nothing.
    EXPECT_EQ(Control<TCheckList>("Peças <trocadas>").Checked, (std::vector<bool>{true, true}));

    // Noite is now index 1, since Tarde no longer sits before it.
    ShowCustomFieldValues({value("Turno", "Noite", ""), value("Situação", "Aberta", "")}, page.grdFields);
    EXPECT_EQ(Control<TComboBox>("Turno").ItemIndex, 1);
    EXPECT_EQ(Control<TRadioGroup>("Situação").ItemIndex, 0);

    // What the page shows is what the next post reads.
    Harness().Reload();
    Harness().Fire("btnRead");
    EXPECT_EQ(Value("Peças <trocadas>"), "0,1,");
    EXPECT_EQ(Value("Turno"), "1");
}

TELVORA_INSTANTIATE_BACKENDS(CustomFieldControlsTest);

// The fields follow TCustomFieldSearchData's order: field name, item name, value, type.
TCustomFieldSearchData Row(const std::string& name, const std::string& itemName, const std::string& value,
                           int32_t type) {
    return {name, itemName, value, type};
}

TEST(CustomFieldValuesToPairsTest, AMultipleChoiceFieldsAdjacentRowsJoinIntoOnePair) {
    struct TCase {
        const char* Name;
        TCustomFieldSearchList Values;
        TMultiStringArray Pairs;
    };
    // Adjacent rows of one multiple-choice field join into a pair holding the first row's name and
    // the item names separated by ", "; names are compared without regard to case (PEÇAS joins
    // Peças), and two different fields side by side stay apart.
    const TCase cases[] = {
        {"single choices and a text",
         {Row("Turno", "Noite", "", cftSelectionBox), Row("Situação", "Aberta", "", cftAlternatives),
          Row("Nota", "Nota", "porta aberta", cftText)},
         {{"Turno", "Noite"}, {"Situação", "Aberta"}, {"Nota", "porta aberta"}}},
        {"three rows of one multiple choice",
         {Row("Peças", "Lente", "", cftMultipleChoice), Row("Peças", "Fonte", "", cftMultipleChoice),
          Row("Peças", "Cabo", "", cftMultipleChoice)},
         {{"Peças", "Lente, Fonte, Cabo"}}},
        {"a multiple choice last in the list",
         {Row("Relato", "Relato", "linha", cftLongText), Row("Peças", "Lente", "", cftMultipleChoice),
          Row("PEÇAS", "Cabo", "", cftMultipleChoice)},
         {{"Relato", "linha"}, {"Peças", "Lente, Cabo"}}},
        {"a single multiple-choice row last",
         {Row("Número", "Número", "42", cftNumber), Row("Peças", "Cabo", "", cftMultipleChoice)},
         {{"Número", "42"}, {"Peças", "Cabo"}}},
        {"two multiple choices in a row",
         {Row("Peças", "Lente", "", cftMultipleChoice), Row("Peças", "Cabo", "", cftMultipleChoice),
          Row("Falhas", "Rede", "", cftMultipleChoice), Row("Turno", "Dia", "", cftSelectionBox)},
         {{"Peças", "Lente, Cabo"}, {"Falhas", "Rede"}, {"Turno", "Dia"}}},
        {"nothing stored", {}, {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CustomFieldValuesToPairs(c.Values), c.Pairs) << c.Name;
}

TEST(CustomFieldLookupTest, FindingFieldsAndTheirControls) {
    // Lookup ignores case and returns the first match, so PEÇAS finds index 1 and not 2; Pecas,
    // without the cedilla, matches nothing.
    TCustomFieldList fields(3);
    fields[0].NAME = "Turno";
    fields[1].NAME = "Peças";
    fields[2].NAME = "peças";
    EXPECT_EQ(FindCustomFieldByName("TURNO", fields), 0);
    EXPECT_EQ(FindCustomFieldByName("PEÇAS", fields), 1);
    EXPECT_EQ(FindCustomFieldByName("Pecas", fields), -1);
    EXPECT_EQ(FindCustomFieldByName("", fields), -1);

    // Controls are found by name without regard to case; a control in the first row has no caption row.
    TGrid grid("grdFields");
    TRadioGroup group("control3");
    TEdit edit("Control7");
    // Row 0 holds the group, row 1 the caption "Nome" and row 2 the edit, so the edit's caption
    // row is 1 and the group has none.
    AddGridRow(grid, {}, &group);
    AddGridRow(grid, "Nome", nullptr);
    AddGridRow(grid, {}, &edit);
    EXPECT_EQ(FindCustomFieldControl(7, grid), &edit);
    EXPECT_EQ(FindCustomFieldCell(7, grid, false), &grid.Cell(2, 0));
    EXPECT_EQ(FindCustomFieldCell(7, grid, true), &grid.Cell(1, 0));
    EXPECT_EQ(FindCustomFieldControl(3, grid), &group);
    EXPECT_EQ(FindCustomFieldCell(3, grid, true), nullptr);
    EXPECT_EQ(FindCustomFieldControl(4, grid), nullptr);
    // A code with no control reads as an empty string.
    EXPECT_EQ(ReadCustomFieldValue(4, grid), "");
}

TEST(CustomFieldLookupTest, WhatCountsAsFilled) {
    struct TCase {
        const char* Value;
        int32_t Type;
        bool Filled;
    };
    // "-1" fills a text field but means nothing chosen in a selection box or alternatives, even
    // with spaces around it; "0" is the first item, and a multiple-choice value counts as filled
    // once any index is listed.
    for (const TCase& c : {TCase{"", cftText, false}, TCase{"  ", cftLongText, false},
                           TCase{" 0 ", cftNumber, true}, TCase{"-1", cftText, true},
                           TCase{"-1", cftSelectionBox, false}, TCase{" -1 ", cftAlternatives, false},
                           TCase{"0", cftSelectionBox, true}, TCase{"", cftAlternatives, false},
                           TCase{"", cftMultipleChoice, false}, TCase{"0,2,", cftMultipleChoice, true}}) {
        EXPECT_EQ(IsCustomFieldValueFilled(c.Value, c.Type), c.Filled) << c.Value << " type " << c.Type;
    }
}

}  // namespace
