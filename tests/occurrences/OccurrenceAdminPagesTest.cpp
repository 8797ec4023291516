/*
 * Drives the two administrator pages for occurrence metadata, the occurrence type register and the
 * custom-field page, through a page harness. The harness types into controls, fires events, and
 * reads back alerts, HTML and the page objects. A shared fixture starts the server and opens a
 * page as an administrator. It can also store an occurrence, so that a type or a list item counts
 * as in use. Each test acts only through the harness, then checks both the page state and what the
 * database holds, read back through the data classes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "data/CustomField.h"
#include "data/DatabaseManager.h"
#include "data/Occurrence.h"
#include "occurrences/CustomFieldsPage.h"
#include "occurrences/OccurrenceTypeRegister.h"
#include "tests/support/OccurrenceFiles.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace {

// An administrator's session on one of the two pages, with an occurrence store beside it.
class OccurrenceAdminPagesTest : public TServerTest {
protected:
    // Setup stops early when the base fixture skipped or failed, because Start and the harness
    // need a running application.
    void SetUp() override {
        TServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Start();
        // Harness_ is optional so it can be built after Start, once Application_ exists.
        Harness_.emplace(*Application_);
    }

    TPageHarness& Harness() { return *Harness_; }
    // The dynamic_cast on a reference throws std::bad_cast if the harness session is not a
    // TUserSession.
    TUserSession& Session() { return dynamic_cast<TUserSession&>(Harness_->Session()); }

    template <class T>
    T& OpenAs(TUserTypes types, int language = lgPortuguese) {
        Harness_->Open();
        Session().User.CODE_PK = 10;
        Session().User.ENABLED = true;
        Session().User.Types = std::move(types);
        Session().SetLanguage(language);
        Session().SetActivePage(std::make_unique<T>(Session()));
        Harness_->Reload();
        return *Harness_->Active<T>();
    }

    // Stores an occurrence of the type, with a value of the item when one is given: both are in use after.
    void StoreOccurrence(int32_t typeKey, std::optional<int32_t> item = std::nullopt) {
        // One timestamp serves as both the occurrence date and the record date.
        const TDbValue day = TDbTimestamp{EncodeDate(2024, 6, 1)};
        // The procedure's return value is taken as the new occurrence's key, which the
        // custom-field value then points at through OWNER.
        const int32_t occurrence =
            Connection()
                .Call("P_OCCURRENCE_INSERT", {{"@OCCURRENCE_DATE", TParamKind::DateTime, day},
                                              {"@OCCURRENCE_TYPE", TParamKind::Integer, int64_t{typeKey}},
                                              {"@OPERATOR", TParamKind::Integer, int64_t{1}},
                                              {"@OCCURRENCE", TParamKind::String, std::string("Portão forçado")},
                                              {"@ARRANGEMENTS", TParamKind::String, {}},
                                              {"@OWNER", TParamKind::Integer, int64_t{1}},
                                              {"@DATE", TParamKind::DateTime, day},
                                              {"@TEMPORARY_NAME", TParamKind::String, std::string("A1")}})
                .ReturnValue;
        if (item) {
            TOccurrenceCustomField values(Connection());
            // This value ties the occurrence to the list item, which makes the item, and so its
            // field, count as in use.
            values.Insert({.OWNER = occurrence, .CUSTOM_FIELD_ITEM = *item, .FIELD_TYPE = cftSelectionBox});
        }
    }

    std::optional<TPageHarness> Harness_;
};

// Occurrence type register.

class OccurrenceTypeRegisterTest : public OccurrenceAdminPagesTest {
protected:
    // Page fetches the active page from the harness on each call instead of keeping a reference.
    TF_OccurrenceTypeRegister& Page() { return *Harness_->Active<TF_OccurrenceTypeRegister>(); }
    TF_OccurrenceTypeRegister& Open() { return OpenAs<TF_OccurrenceTypeRegister>({utAdministrator}); }

    // Fills the panel for a new type; an empty code leaves the code to the database.
    void AddType(const std::string& name, const std::string& description, const std::string& code = {}) {
        // lnkAdd opens the panel. The auto-code box is changed only when its state differs from
        // what is wanted: ticked for an empty code, unticked for a given code. Typing "1" ticks
        // it, "" unticks it, and firing the box applies the change to the code edit.
        Harness_->Fire("lnkAdd");
        if (!code.empty() || !Page().chkAutoCode.Checked) {
            Harness_->Type("chkAutoCode", code.empty() ? "1" : "");
            Harness_->Fire("chkAutoCode");
        }
        if (!code.empty())
            Harness_->Type("edtCode", code);
        Harness_->Type("edtName", name);
        Harness_->Type("edtDescription", description);
        Harness_->Fire("btnOK");
    }

    // Looks the name up among the types Select(true) returns. It gives nullopt when the name is
    // absent, so tests can check a removal.
    std::optional<TOccurrenceTypeData> Stored(const std::string& name) {
        TOccurrenceTypeData type;
        if (!FindOccurrenceTypeByName(name, TOccurrenceType(Connection()).Select(true), type))
            return std::nullopt;
        return type;
    }
    // Searches only the rows on the grid's current page, matching the name cell.
    std::optional<TGridRow> RowOf(const std::string& name) {
        for (const TGridRow& row : Page().grdItems.PageRows()) {
            if (GridCellText(row, TF_OccurrenceTypeRegister::colName) == name)
                return row;
        }
        return std::nullopt;
    }
    // Posts "cell,<key>,<column>", the same event the browser sends for a click in that grid cell.
    void Click(int64_t key, int column) {
        Harness_->Fire("grdItems", "cell," + std::to_string(key) + "," + std::to_string(column));
    }
};

// The panel stays hidden until lnkAdd, and the auto-code box starts ticked. The saved name and
// description are trimmed and the database gives a code above zero. The new grid row shows that
// code and is keyed by CODE_PK.
TEST_P(OccurrenceTypeRegisterTest, AnAutomaticCodeIsChosenByTheDatabaseAndListed) {
    TF_OccurrenceTypeRegister& page = Open();
    EXPECT_FALSE(page.regControls.Visible);
    EXPECT_TRUE(page.chkAutoCode.Checked);
    AddType("  Intrusão ", " Acesso não autorizado ");

    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_FALSE(page.regControls.Visible);
    const auto stored = Stored("Intrusão");
    ASSERT_TRUE(stored);
    EXPECT_GT(stored->CODE, 0);
    EXPECT_EQ(stored->DESCRIPTION, "Acesso não autorizado");
    EXPECT_TRUE(stored->ENABLED);
    const auto row = RowOf("Intrusão");
    ASSERT_TRUE(row);
    EXPECT_EQ(GridCellText(*row, TF_OccurrenceTypeRegister::colCode), std::to_string(stored->CODE));
    EXPECT_EQ(row->Key, stored->CODE_PK);
    // The stored name must also appear in the rendered HTML.
    EXPECT_NE(Harness().Html().find("Intrus\xC3\xA3o"), std::string::npos);
}

TEST_P(OccurrenceTypeRegisterTest, ValidationGivesOneAlertWithItsLinesInOrder) {
    TF_OccurrenceTypeRegister& page = Open();
    const std::string head = "Os seguintes erros foram encontrados:\n";
    const std::string fill = "* Preencha os campos sinalizados\n";
    const std::string greater = "* O código deve ser superior a 1\n";
    struct TCase {
        std::string Code, Name, Description, Alert;
        bool CodeRed, NameRed, DescriptionRed;
    };
    // Each case unticks auto-code and types the code by hand. An empty code, name or description
    // is a missing field and turns its caption red, and a blank name counts as empty. Code 0 adds
    // the code line without any red caption. When both problems occur, the fill line comes before
    // the code line, in one alert under one heading.
    const TCase cases[] = {
        {"", "Incêndio", "Fogo", head + fill, true, false, false},
        {"0", "Incêndio", "Fogo", head + greater, false, false, false},
        {"0", " ", "", head + fill + greater, false, true, true},
        {"1", "Incêndio", "", head + fill, false, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("code '" + c.Code + "' name '" + c.Name + "'");
        Harness().Fire("lnkAdd");
        Harness().Type("chkAutoCode", "");
        Harness().Fire("chkAutoCode");
        ASSERT_TRUE(page.edtCode.Enabled);
        Harness().Type("edtCode", c.Code);
        Harness().Type("edtName", c.Name);
        Harness().Type("edtDescription", c.Description);
        Harness().Fire("btnOK");
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{c.Alert});
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.edtCode), c.CodeRed);
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.edtName), c.NameRed);
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.edtDescription), c.DescriptionRed);
        // A refused save keeps the panel open with what was typed.
        EXPECT_TRUE(page.regControls.Visible);
    }
    // None of the four attempts stored a type.
    EXPECT_TRUE(TOccurrenceType(Connection()).Select(true).empty());

    // Code 1 is accepted, and the next add link paints the captions black again.
    Harness().Type("edtDescription", "Fogo");
    Harness().Fire("btnOK");
    EXPECT_TRUE(Harness().Alerts().empty());
    ASSERT_TRUE(Stored("Incêndio"));
    EXPECT_EQ(Stored("Incêndio")->CODE, 1);
    Harness().Fire("lnkAdd");
    EXPECT_FALSE(CaptionIsRed(page.grdControls, page.edtDescription));
}

TEST_P(OccurrenceTypeRegisterTest, EditingShowsTheCodeToTypeAndRefusalsKeepThePanel) {
    TF_OccurrenceTypeRegister& page = Open();
    AddType("Intrusão", "Acesso", "7");
    AddType("Incêndio", "Fogo");
    const auto intrusion = RowOf("Intrusão");
    ASSERT_TRUE(intrusion);

    // Intrusão was given code 7 by hand and Incêndio an automatic one. Editing puts the stored
    // code in the edit and disables the auto-code box, so the code can only be typed.
    Click(intrusion->Key, page.EditColumn());
    EXPECT_TRUE(page.Editing());
    EXPECT_EQ(page.edtCode.Text, "7");
    EXPECT_FALSE(page.chkAutoCode.Checked);
    EXPECT_FALSE(page.chkAutoCode.Enabled);
    EXPECT_TRUE(page.edtCode.Enabled);
    EXPECT_EQ(page.edtName.Text, "Intrusão");

    struct TCase {
        std::string Name, Code, Alert;
    };
    // Both saves must be refused with a single alert. The first uses a name that differs from
    // another type's only in letter case, including a non-ASCII letter. The second uses a code
    // that another type already holds.
    for (const TCase& c : {TCase{"INCÊNDIO", "7", "Já existe um tipo de ocorrência com o nome especificado"},
                           TCase{"Invasão", std::to_string(Stored("Incêndio")->CODE),
                                 "Já existe um tipo de ocorrência com o código especificado"}}) {
        Harness().Type("edtName", c.Name);
        Harness().Type("edtCode", c.Code);
        Harness().Fire("btnOK");
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{c.Alert});
        EXPECT_TRUE(page.regControls.Visible);
        EXPECT_EQ(page.edtName.Text, c.Name);
    }
    // Changed and disabled: still listed by the register.
    Harness().Type("edtName", "Invasão");
    Harness().Type("edtCode", "70");
    Harness().Type("chkEnabled", "");
    Harness().Fire("btnOK");
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{});
    ASSERT_TRUE(Stored("Invasão"));
    EXPECT_EQ(Stored("Invasão")->CODE, 70);
    EXPECT_EQ(Stored("Invasão")->CODE_PK, intrusion->Key);
    EXPECT_FALSE(Stored("Invasão")->ENABLED);
    EXPECT_TRUE(RowOf("Invasão"));
    EXPECT_EQ(TOccurrenceType(Connection()).Select(false).size(), 1u);

    // Adding afterwards gives the box back, unticked.
    Harness().Fire("lnkAdd");
    // After an edit, the add panel resets: the box is enabled but unticked, the code is empty and
    // the type is enabled again.
    EXPECT_FALSE(page.Editing());
    EXPECT_TRUE(page.chkAutoCode.Enabled);
    EXPECT_FALSE(page.chkAutoCode.Checked);
    EXPECT_TRUE(page.edtCode.Enabled);
    EXPECT_TRUE(page.edtCode.Text.empty());
    EXPECT_TRUE(page.chkEnabled.Checked);
}

TEST_P(OccurrenceTypeRegisterTest, ATypeInUseIsKeptAndAnUnusedOneRemoved) {
    TF_OccurrenceTypeRegister& page = Open();
    AddType("Intrusão", "Acesso");
    AddType("Incêndio", "Fogo");
    // Storing an occurrence of Intrusão makes it in use, and the reload lets the page see that.
    StoreOccurrence(Stored("Intrusão")->CODE_PK);
    Harness().Reload();

    // Opening the panel first shows that a refused delete also closes it.
    Harness().Fire("lnkAdd");
    Click(RowOf("Intrusão")->Key, page.DeleteColumn());
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"Este tipo de ocorrência está sendo usado, portando não "
                                                           "poderá ser removido. Entretanto ele poderá ser "
                                                           "desabilitado, evitando que ele seja utilizado no futuro."});
    EXPECT_FALSE(page.regControls.Visible);
    EXPECT_TRUE(Stored("Intrusão"));
    EXPECT_TRUE(RowOf("Intrusão"));

    // The unused type goes without an alert, from both the database and the grid.
    Click(RowOf("Incêndio")->Key, page.DeleteColumn());
    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_FALSE(Stored("Incêndio"));
    EXPECT_FALSE(RowOf("Incêndio"));
    // The delete asks the browser first.
    EXPECT_NE(Harness().Html().find("Confirma a exclusão do tipo de ocorrência selecionado?"), std::string::npos);
}

// Custom-field page.

class OccurrenceCustomFieldsTest : public OccurrenceAdminPagesTest {
protected:
    TF_OccurrenceCustomFields& Page() { return *Harness_->Active<TF_OccurrenceCustomFields>(); }
    TF_OccurrenceCustomFields& Open(int language = lgPortuguese) {
        return OpenAs<TF_OccurrenceCustomFields>({utAdministrator}, language);
    }
    // Reads every occurrence custom field together with its items.
    TCustomFieldList StoredFields() { return TCustomField(Connection()).Select(srOccurrences, true); }
    std::optional<TCustomFieldData> Stored(const std::string& name) {
        for (const TCustomFieldData& field : StoredFields()) {
            if (field.NAME == name)
                return field;
        }
        return std::nullopt;
    }
    static TStringArray ItemNames(const TCustomFieldData& field) {
        TStringArray names;
        for (const TCustomFieldItemData& item : field.Items)
            names.push_back(item.NAME);
        return names;
    }
    std::vector<TGridRow>& ItemRows() {
        // Reaches the list model behind the item grid, and throws std::bad_cast if the grid uses
        // another model.
        return dynamic_cast<TListGridModel&>(*Page().grdFieldItems.Model()).Items;
    }
    // The name of the posted field of an item row's cell.
    std::string ItemCell(size_t row, int column) {
        // Posted cell names have the form grdItems_<row key>_<column>. Rows added on the page get
        // their keys from the model, so this must be called after lnkAddItem.
        return "grdItems_" + std::to_string(ItemRows().at(row).Key) + "_" + std::to_string(column);
    }
    void ChooseType(int type) {
        // Typing sets the combo's index, and firing it lets the page react, for example by showing
        // or hiding the item area.
        Harness_->Type("cbType", std::to_string(type));
        Harness_->Fire("cbType");
    }
    // Opens the panel for a new field of the type with rows named as given.
    void StartField(const std::string& name, int type, const TStringArray& items) {
        // All rows are added before any is named, because ItemCell needs the keys of rows that
        // already exist.
        Harness_->Fire("lnkAddCustomField");
        Harness_->Type("edtName", name);
        ChooseType(type);
        for (size_t i = 0; i < items.size(); ++i)
            Harness_->Fire("lnkAddItem");
        for (size_t i = 0; i < items.size(); ++i)
            Harness_->Type(ItemCell(i, TF_CustomFields::colItemName), items[i]);
    }
    void ClickField(const std::string& name, int column) {
        const auto field = Stored(name);
        ASSERT_TRUE(field) << name;
        // The field grid is keyed by the field's CODE.
        Harness_->Fire("grdCustomFields", "cell," + std::to_string(field->CODE) + "," + std::to_string(column));
    }
    void ClickItem(size_t row) {
        Harness_->Fire("grdItems",
                       "cell," + std::to_string(ItemRows().at(row).Key) + "," + std::to_string(TF_CustomFields::colItemDelete));
    }
};

TEST_P(OccurrenceCustomFieldsTest, AListFieldIsStoredWithItsItemsAndListedWithItsTypeName) {
    TF_OccurrenceCustomFields& page = Open();
    EXPECT_FALSE(page.regControls.Visible);
    Harness().Fire("lnkAddCustomField");
    EXPECT_TRUE(page.regControls.Visible);
    EXPECT_FALSE(page.regAddCustomFieldItem.Visible);
    // Names are trimmed and the blank row is dropped on save, leaving Manhã and Noite. Unticking
    // row 2's enabled cell stores Noite disabled, and unticking chkRequired stores REQUIRED false.
    StartField(" Turno ", cftMultipleChoice, {" Manhã ", "", "Noite"});
    EXPECT_TRUE(page.regAddCustomFieldItem.Visible);
    ASSERT_EQ(ItemRows().size(), 3u);
    Harness().Type(ItemCell(2, TF_CustomFields::colItemEnabled), "");
    Harness().Type("chkRequired", "");
    Harness().Fire("btnOK");

    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_FALSE(page.regControls.Visible);
    const auto turno = Stored("Turno");
    ASSERT_TRUE(turno);
    EXPECT_EQ(turno->FIELD_TYPE, cftMultipleChoice);
    EXPECT_FALSE(turno->REQUIRED);
    EXPECT_TRUE(turno->ENABLED);
    EXPECT_EQ(ItemNames(*turno), (TStringArray{"Manhã", "Noite"}));
    EXPECT_TRUE(turno->Items[0].ENABLED);
    EXPECT_FALSE(turno->Items[1].ENABLED);

    // A text field gets its one item, named like it; rows typed under a list type are dropped.
    StartField("Placa", cftSelectionBox, {"ABC"});
    ChooseType(cftText);
    EXPECT_FALSE(page.regAddCustomFieldItem.Visible);
    Harness().Fire("btnOK");
    EXPECT_TRUE(Harness().Alerts().empty());
    ASSERT_TRUE(Stored("Placa"));
    EXPECT_EQ(ItemNames(*Stored("Placa")), (TStringArray{"Placa"}));

    // A repeated name is refused and the panel keeps what was typed.
    StartField("TURNO", cftText, {});
    Harness().Fire("btnOK");
    EXPECT_EQ(Harness().Alerts(),
              std::vector<std::string>{"Já existe um campo personalizado com o nome especificado"});
    EXPECT_TRUE(page.regControls.Visible);
    EXPECT_EQ(page.edtName.Text, "TURNO");
    EXPECT_EQ(StoredFields().size(), 2u);
}

TEST_P(OccurrenceCustomFieldsTest, TheTypeColumnFollowsTheSessionLanguage) {
    // The field is inserted directly. Each Open starts a new session in the given language, and
    // the type column must show the type's name in that language.
    TCustomFieldData field{.NAME = "Placa", .ENABLED = true, .FIELD_TYPE = cftText, .Items = {{.NAME = "Placa"}}};
    ASSERT_EQ(TCustomField(Connection()).Insert(field), cfrDone);
    for (const auto& [language, text] : {std::pair{lgPortuguese, "Texto"}, std::pair{lgEnglish, "Text"}}) {
        Open(language);
        const std::vector<TGridRow> rows = Page().grdItems.PageRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(GridCellText(rows[0], TF_CustomFields::colType), text);
    }
}

TEST_P(OccurrenceCustomFieldsTest, ItemsAreCheckedBeforeTheName) {
    TF_OccurrenceCustomFields& page = Open();
    const std::string noItem = "Por favor, adicione pelo menos um item ao campo";
    const std::string repeated = "Existem itens com nomes repetidos";
    const std::string fill = "Por favor, preencha os campos sinalizados";
    struct TCase {
        std::string Name;
        int Type;
        TStringArray Items;
        std::string Alert;
        bool NameRed, TypeRed;
    };
    // Items are checked first: no non-blank item, or two names equal after trimming and ignoring
    // case. Only then are the name and type checked, so an empty name with no items reports only
    // the missing item. With no type chosen (-1), the items are not asked for, and the missing
    // type turns its caption red.
    const TCase cases[] = {
        {"Local", cftSelectionBox, {}, noItem, false, false},
        {"Local", cftSelectionBox, {" ", ""}, noItem, false, false},
        {"Local", cftAlternatives, {"Portão", " portão  "}, repeated, false, false},
        {"", cftSelectionBox, {}, noItem, false, false},
        {"", cftSelectionBox, {"Portão"}, fill, true, false},
        {"Local", -1, {}, fill, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("name '" + c.Name + "' type " + std::to_string(c.Type));
        StartField(c.Name, c.Type, c.Items);
        Harness().Fire("btnOK");
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{c.Alert});
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.edtName), c.NameRed);
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.cbType), c.TypeRed);
        EXPECT_TRUE(page.regControls.Visible);
    }
    // None of the refused saves stored a field.
    EXPECT_TRUE(StoredFields().empty());
}

TEST_P(OccurrenceCustomFieldsTest, RemovedItemsGoOnlyWhenTheFieldIsSavedAndUsedOnesStay) {
    TF_OccurrenceCustomFields& page = Open();
    StartField("Local", cftSelectionBox, {"Portão", "Pátio", "Garagem"});
    Harness().Fire("btnOK");
    ASSERT_TRUE(Stored("Local"));
    const TCustomFieldData local = *Stored("Local");
    // The occurrence, stored under a test type, holds a value of the first item, so both Portão
    // and the field Local are in use.
    StoreOccurrence(static_cast<int32_t>(TestOccurrenceType(Connection())), local.Items[0].CODE);

    // Editing locks the type; a stored item in use cannot be removed.
    ClickField("Local", page.EditColumn());
    EXPECT_TRUE(page.Editing());
    EXPECT_FALSE(page.cbType.Enabled);
    // The combo's ItemIndex is expected to equal the cft constant of the stored type.
    EXPECT_EQ(page.cbType.ItemIndex, cftSelectionBox);
    ASSERT_EQ(ItemRows().size(), 3u);
    ClickItem(0);
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"Este item está sendo usado, portando não poderá ser "
                                                           "removido. Entretanto ele poderá ser desabilitado, "
                                                           "evitando que ele seja utilizado no futuro."});
    EXPECT_EQ(ItemRows().size(), 3u);

    // Removed, then Cancel: the item stays in the database.
    ClickItem(1);
    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_EQ(ItemRows().size(), 2u);
    // Cancel drops the pending removal, and the database keeps all three items.
    Harness().Fire("btnCancel");
    EXPECT_FALSE(page.regControls.Visible);
    EXPECT_EQ(ItemNames(*Stored("Local")), (TStringArray{"Portão", "Pátio", "Garagem"}));

    // Removed, a row added and removed again, one renamed, then OK: the removal is saved with the field.
    ClickField("Local", page.EditColumn());
    // Pátio is removed, leaving Portão and Garagem. A new row is added and removed again; it never
    // had a code, so it is not in RemovedItems. Another row is added, Garagem is renamed and the
    // new row is named. RemovedItems holds only Pátio's code. After the save, the second item
    // keeps Garagem's code, so the rename is an update.
    ClickItem(1);
    Harness().Fire("lnkAddItem");
    ClickItem(2);
    Harness().Fire("lnkAddItem");
    Harness().Type(ItemCell(1, TF_CustomFields::colItemName), "Garagem 2");
    Harness().Type(ItemCell(2, TF_CustomFields::colItemName), "Recepção");
    EXPECT_EQ(page.RemovedItems(), (TIntegerArray{local.Items[1].CODE}));
    Harness().Fire("btnOK");
    EXPECT_TRUE(Harness().Alerts().empty());
    const TCustomFieldData saved = *Stored("Local");
    EXPECT_EQ(ItemNames(saved), (TStringArray{"Portão", "Garagem 2", "Recepção"}));
    EXPECT_EQ(saved.Items[1].CODE, local.Items[2].CODE);

    // A field in use is kept.
    ClickField("Local", page.DeleteColumn());
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"Este campo personalizado está sendo usado, portando não "
                                                           "poderá ser removido. Entretanto ele poderá ser "
                                                           "desabilitado, evitando que ele seja utilizado no futuro."});
    EXPECT_TRUE(Stored("Local"));
    EXPECT_FALSE(page.regControls.Visible);
}

TEST_P(OccurrenceCustomFieldsTest, AnEditedTextFieldKeepsItsItemUnderItsNewName) {
    TF_OccurrenceCustomFields& page = Open();
    StartField("Placa", cftText, {});
    Harness().Fire("btnOK");
    const TCustomFieldData placa = *Stored("Placa");
    ClickField("Placa", page.EditColumn());
    // A text field being edited shows no item area or item grid, and the name edit gets focus.
    EXPECT_FALSE(page.regAddCustomFieldItem.Visible);
    EXPECT_FALSE(page.grdFieldItems.Visible);
    EXPECT_TRUE(page.edtName.AutoFocus);
    // Renaming the field renames its single item and keeps that item's code.
    Harness().Type("edtName", "Placa do veículo");
    Harness().Fire("btnOK");
    const auto renamed = Stored("Placa do veículo");
    ASSERT_TRUE(renamed);
    ASSERT_EQ(renamed->Items.size(), 1u);
    EXPECT_EQ(renamed->Items[0].CODE, placa.Items[0].CODE);
    EXPECT_EQ(renamed->Items[0].NAME, "Placa do veículo");

    // The delete asks the browser first.
    EXPECT_NE(Harness().Html().find("Confirma a exclusão do campo selecionado?"), std::string::npos);
    // The unused field is deleted without an alert, leaving no fields.
    ClickField("Placa do veículo", page.DeleteColumn());
    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_TRUE(StoredFields().empty());
}

// The TEST_P fixtures run only once instantiated, which these macro lines do.
TELVORA_INSTANTIATE_BACKENDS(OccurrenceTypeRegisterTest);
TELVORA_INSTANTIATE_BACKENDS(OccurrenceCustomFieldsTest);

}  // namespace
