/*
 * Exercises the custom field store on every test backend: fields and their items are inserted,
 * selected by register and enabled flag, renamed, updated, deleted, and read back through each
 * register's value select. The fixture builds a TDatabaseManager on the test connection, and
 * helpers read fields back by name, count item rows with raw SQL and write values straight into a
 * register's value table. kRegisters lets the in-use and value-select tests run the same steps
 * over all four value registers. Values point at owner rows, so a test calls AddOwners before
 * StoreValue.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/CustomField.h"
#include "data/DatabaseManager.h"
#include "common/DateTime.h"
#include "tests/support/TestDatabase.h"

namespace {

// Code -1 is what the tests hand to Insert and Update for a new item; the stored copy comes back
// with a positive code, as the first test checks.
TCustomFieldItemData Item(const std::string& name, bool enabled = true, int32_t code = -1) {
    TCustomFieldItemData item;
    item.CODE = code;
    item.NAME = name;
    item.ENABLED = enabled;
    return item;
}

TCustomFieldData Field(const std::string& name, int32_t type, TCustomFieldItemList items,
                       int32_t systemRegister = srOccurrences, bool enabled = true) {
    TCustomFieldData field;
    field.NAME = name;
    field.FIELD_TYPE = type;
    field.SYSTEM_REGISTER = systemRegister;
    field.ENABLED = enabled;
    // Only selection boxes start as required, which the first test checks and the update test then
    // clears.
    field.REQUIRED = type == cftSelectionBox;
    field.Items = std::move(items);
    return field;
}

// Both overloads keep the list order, so comparing their result also checks the order in which
// rows came back.
TStringArray NamesOf(const TCustomFieldItemList& items) {
    TStringArray names;
    for (const auto& item : items)
        names.push_back(item.NAME);
    return names;
}

TStringArray NamesOf(const TCustomFieldList& fields) {
    TStringArray names;
    for (const auto& field : fields)
        names.push_back(field.NAME);
    return names;
}

// A register that stores filled-in values: its value table, the owner column and the value select.
struct TValueRegister {
    const char* Table;
    const char* Owner;
    const char* Select;
    // Name of the select's owner parameter; resolution and approval values are keyed by the
    // request, so three registers bind @REQUEST.
    const char* Parameter;
};
const TValueRegister kRegisters[] = {
    {"T_OCCURRENCES_CUSTOM_FIELDS", "OCCURRENCE", "P_OCCURRENCE_CUSTOM_FIELD_SELECT", "@OCCURRENCE"},
    {"T_REQUESTS_CUSTOM_FIELDS", "REQUEST", "P_REQUEST_CUSTOM_FIELD_SELECT", "@REQUEST"},
    {"T_REQUESTS_END_CUSTOM_FIELDS", "REQUEST_END", "P_REQUEST_END_CUSTOM_FIELD_SELECT", "@REQUEST"},
    {"T_REQUESTS_APPROVATION_CUSTOM_FIELDS", "REQUEST_APPROVATION",
     "P_REQUEST_APPROVATION_CUSTOM_FIELD_SELECT", "@REQUEST"},
};

// Owns one TDatabaseManager per test, built on the connection TBackendTest provides for the
// current backend.
class CustomFieldTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        // Manager stays null when the base setup skipped this backend or failed fatally, and gtest
        // then does not run the test body.
        if (IsSkipped() || HasFatalFailure())
            return;
        Manager = std::make_unique<TDatabaseManager>(Connection());
    }

    void TearDown() override {
        // Released before the base teardown so the manager never outlives the connection it was
        // built on.
        Manager.reset();
        TBackendTest::TearDown();
    }

    TCustomField& Fields() { return *Manager->CustomFields; }

    // Inserts the field and gives it back as stored, with every item.
    TCustomFieldData Add(const TCustomFieldData& field) {
        // EXPECT rather than ASSERT lets the test go on to Stored, which records its own failure
        // and returns an empty field if the insert was refused.
        EXPECT_EQ(Fields().Insert(field), cfrDone) << field.NAME;
        return Stored(field.NAME);
    }

    TCustomFieldData Stored(const std::string& name) {
        // Register -1 with true covers every register and disabled fields too, so a field is found
        // whatever its register or flag.
        for (const auto& field : Fields().Select(-1, true)) {
            if (field.NAME == name)
                return field;
        }
        ADD_FAILURE() << "no field " << name;
        return {};
    }

    // Callers must alias their count column as N.
    int64_t Count(const std::string& sql) { return Connection().Query(sql).FieldAt(0, "N").AsInt64(); }
    int64_t ItemRows() { return Count("SELECT COUNT(*) AS N FROM T_CUSTOM_FIELDS_ITEMS"); }

    // Owner 1 in every register: an occurrence, and a request with its resolution and approval.
    void AddOwners() {
        // One timestamp serves every date column of the owner rows.
        const TDbValue day = TDbTimestamp{EncodeDate(2024, 6, 1)};
        Connection().Execute(
            "INSERT INTO T_OCCURRENCE_TYPES (CODE, NAME, ENABLED) VALUES (1, 'Intrusão', 1)");
        Connection().Execute(
            "INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, DATE) "
            "VALUES (1, ?, (SELECT MIN(CODE_PK) FROM T_OCCURRENCE_TYPES), 1, ?)",
            {day, day});
        Connection().Execute(
            "INSERT INTO T_REQUEST_TYPES (CODE, NAME, ENABLED, SOLVE_TIME) VALUES (1, 'Câmera', 1, 4)");
        Connection().Execute(
            "INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR) "
            "VALUES (1, (SELECT MIN(CODE_PK) FROM T_REQUEST_TYPES), ?, 1)",
            {day});
        // The resolution and approval rows hang off request 1, which is the owner those registers'
        // values use.
        Connection().Execute("INSERT INTO T_REQUESTS_END (REQUEST, DATE) VALUES (1, ?)", {day});
        Connection().Execute("INSERT INTO T_REQUESTS_APPROVATION (REQUEST, DATE) VALUES (1, ?)", {day});
    }

    void StoreValue(const TValueRegister& reg, int32_t owner, int32_t item, const std::string& value = {}) {
        // An empty value is written as a null TDbValue, as for choice items that carry no text;
        // the value select returns these as an empty VALUE.
        Connection().Execute(std::string("INSERT INTO ") + reg.Table + " (" + reg.Owner +
                                 ", CUSTOM_FIELD_ITEM, VALUE) VALUES (?, ?, ?)",
                             {int64_t{owner}, int64_t{item}, value.empty() ? TDbValue{} : TDbValue{value}});
    }

    TCustomFieldSearchList SelectValues(const TValueRegister& reg, int32_t owner) {
        // The register's select procedure is called with its owner parameter bound as an integer.
        TProcedureResult result =
            Connection().Call(reg.Select, {{reg.Parameter, TParamKind::Integer, TDbValue{int64_t{owner}}}});
        TCustomFieldSearchList values;
        // Each row is decoded with ReadCustomFieldSearch until the cursor reaches its end.
        for (; !result.Rows.Eof(); result.Rows.Next()) {
            TCustomFieldSearchData value;
            ReadCustomFieldSearch(result.Rows, value);
            values.push_back(value);
        }
        return values;
    }

    std::unique_ptr<TDatabaseManager> Manager;
};

TEST_P(CustomFieldTest, AFieldIsStoredWithItsItemsAndSelectedByRegisterAndEnabledFlag) {
    Add(Field("Turno", cftSelectionBox, {Item("Manhã"), Item("Tarde", false), Item("Noite")}));
    Add(Field("Observação", cftLongText, {Item("Observação")}));
    Add(Field("Antigo", cftText, {Item("Antigo", false)}, srOccurrences, false));
    Add(Field("Peça trocada", cftMultipleChoice, {Item("Lente"), Item("Fonte")}, srRequestResolution));

    // Calls are counted on the connection to check how many round trips one Select takes.
    const uint64_t callsBefore = Connection().CallsMade();
    const TCustomFieldList all = Fields().Select(srOccurrences, true);
    // The fields and all their items in two reads, however many fields there are.
    EXPECT_EQ(Connection().CallsMade() - callsBefore, 2u);
    // Peça trocada belongs to the resolution register and so is left out of the occurrence select.
    ASSERT_EQ(NamesOf(all), (TStringArray{"Turno", "Observação", "Antigo"}));
    const TCustomFieldData& turno = all[0];
    EXPECT_GT(turno.CODE, 0);
    EXPECT_EQ(turno.SYSTEM_REGISTER, srOccurrences);
    EXPECT_EQ(turno.FIELD_TYPE, cftSelectionBox);
    EXPECT_TRUE(turno.REQUIRED);
    EXPECT_TRUE(turno.ENABLED);
    EXPECT_EQ(NamesOf(turno.Items), (TStringArray{"Manhã", "Tarde", "Noite"}));
    for (const auto& item : turno.Items) {
        EXPECT_EQ(item.CUSTOM_FIELD, turno.CODE);
        EXPECT_GT(item.CODE, 0);
    }
    EXPECT_FALSE(turno.Items[1].ENABLED);
    EXPECT_EQ(all[1].FIELD_TYPE, cftLongText);
    EXPECT_FALSE(all[2].ENABLED);

    // Input pages see only enabled fields and items.
    const TCustomFieldList offered = Fields().Select(srOccurrences, false);
    ASSERT_EQ(NamesOf(offered), (TStringArray{"Turno", "Observação"}));
    EXPECT_EQ(NamesOf(offered[0].Items), (TStringArray{"Manhã", "Noite"}));

    EXPECT_EQ(NamesOf(Fields().Select(srRequestResolution, false)), (TStringArray{"Peça trocada"}));
    EXPECT_TRUE(Fields().Select(srRequestApproval, true).empty());
    // Register -1 spans all registers, so all four fields come back.
    EXPECT_EQ(Fields().Select(-1, true).size(), 4u);
}

TEST_P(CustomFieldTest, NamesAreUniqueOverAllRegistersWithoutRegardToCaseAndARefusalWritesNothing) {
    const TCustomFieldData turno = Add(Field("Situação", cftAlternatives, {Item("Aberta"), Item("Fechada")}));
    const TCustomFieldData local = Add(Field("Local", cftText, {Item("Local")}, srRequestInsertion));
    const int64_t items = ItemRows();

    struct TCase {
        const char* Name;
        int32_t Register;
    };
    // The second name also drops the accents and is still refused; the third matches a field of a
    // different register.
    for (const TCase& c : {TCase{"SITUAÇÃO", srOccurrences}, TCase{"situacao", srRequestApproval},
                           TCase{"local", srOccurrences}}) {
        EXPECT_EQ(Fields().Insert(Field(c.Name, cftSelectionBox, {Item("a"), Item("b")}, c.Register)),
                  cfrNameExists)
            << c.Name;
    }
    // An unchanged item row count shows a refused insert wrote none of its items.
    EXPECT_EQ(ItemRows(), items);
    EXPECT_EQ(Fields().Select(-1, true).size(), 2u);

    // Renaming onto another field's name changes neither the field nor its items, nor deletes removed ones.
    TCustomFieldData renamed = local;
    renamed.NAME = "SITUACAO";
    renamed.Items[0].NAME = "SITUACAO";
    renamed.Items.push_back(Item("extra"));
    // The removed list names an item of Situação; the refusal must leave that item, Local's items
    // and the row count untouched.
    EXPECT_EQ(Fields().Update(renamed, {turno.Items[0].CODE}), cfrNameExists);
    EXPECT_EQ(NamesOf(Stored("Local").Items), (TStringArray{"Local"}));
    EXPECT_EQ(NamesOf(Stored("Situação").Items), (TStringArray{"Aberta", "Fechada"}));
    EXPECT_EQ(ItemRows(), items);

    // A field keeps its own name in another case.
    TCustomFieldData recased = turno;
    recased.NAME = "SITUAÇÃO";
    // A field's own name in another case is not a collision with itself.
    EXPECT_EQ(Fields().Update(recased, {}), cfrDone);
    EXPECT_EQ(Stored("SITUAÇÃO").CODE, turno.CODE);
}

TEST_P(CustomFieldTest, UpdateSavesTheItemsThenDeletesTheRemovedOnes) {
    TCustomFieldData field =
        Add(Field("Turno", cftSelectionBox, {Item("Manhã"), Item("Tarde"), Item("Noite")}));
    const int32_t night = field.Items[2].CODE;
    field.NAME = "Período";
    field.REQUIRED = false;
    field.Items[0].NAME = "Madrugada";
    field.Items[1].ENABLED = false;
    field.Items.erase(field.Items.begin() + 2);
    field.Items.push_back(Item("Noite"));  // the removed item's name, under a new code
    // The removed list holds the old night item's code, so it is deleted after the items are
    // saved.
    ASSERT_EQ(Fields().Update(field, {night}), cfrDone);

    const TCustomFieldData stored = Stored("Período");
    EXPECT_EQ(stored.CODE, field.CODE);
    EXPECT_FALSE(stored.REQUIRED);
    ASSERT_EQ(NamesOf(stored.Items), (TStringArray{"Madrugada", "Tarde", "Noite"}));
    EXPECT_EQ(stored.Items[0].CODE, field.Items[0].CODE);
    EXPECT_FALSE(stored.Items[1].ENABLED);
    // The re-added Noite is a new row with a new code, and the row count of three shows the old
    // one was deleted.
    EXPECT_NE(stored.Items[2].CODE, night);
    EXPECT_EQ(stored.Items[2].CUSTOM_FIELD, field.CODE);
    EXPECT_EQ(ItemRows(), 3);
}

TEST_P(CustomFieldTest, AFieldAndItsItemsStandOrFallTogether) {
    // The second item has no name, which the database refuses: the field must not stay without it.
    EXPECT_THROW(Fields().Insert(Field("Turno", cftSelectionBox, {Item("Manhã"), Item("")})), TDatabaseError);
    EXPECT_TRUE(Fields().Select(-1, true).empty());
    EXPECT_EQ(ItemRows(), 0);

    TCustomFieldData field = Add(Field("Turno", cftSelectionBox, {Item("Manhã")}));
    field.NAME = "Período";
    field.Items.push_back(Item(""));
    // The rename fails along with the nameless item, so the field is still found under its old
    // name.
    EXPECT_THROW(Fields().Update(field, {}), TDatabaseError);
    EXPECT_EQ(NamesOf(Stored("Turno").Items), (TStringArray{"Manhã"}));

    // A field another session deleted meanwhile is not reported as saved, and gets no items.
    ASSERT_EQ(Fields().Delete(field.CODE), cfrDone);
    field.Items = {Item("Tarde")};
    EXPECT_THROW(Fields().Update(field, {}), TDatabaseError);
    EXPECT_EQ(ItemRows(), 0);
}

TEST_P(CustomFieldTest, AnItemNeverMovesToAnotherField) {
    const TCustomFieldData turno = Add(Field("Turno", cftSelectionBox, {Item("Manhã")}));
    const TCustomFieldData local = Add(Field("Local", cftSelectionBox, {Item("Portão")}));
    TCustomFieldItemData moved = turno.Items[0];
    moved.CUSTOM_FIELD = local.CODE;
    moved.NAME = "Pátio";
    // Update reports failure with false instead of moving the item, and neither field's items
    // change.
    EXPECT_FALSE(Fields().Items().Update(moved));
    EXPECT_EQ(NamesOf(Stored("Turno").Items), (TStringArray{"Manhã"}));
    EXPECT_EQ(NamesOf(Stored("Local").Items), (TStringArray{"Portão"}));
}

// Every register's values block the delete of their field and item; the refusal leaves both as they were.
TEST_P(CustomFieldTest, AFieldOrItemInUseInAnyRegisterCannotBeDeleted) {
    AddOwners();
    for (const TValueRegister& reg : kRegisters) {
        SCOPED_TRACE(reg.Table);
        // The same name can be reused each pass because the previous pass ended by deleting the
        // field.
        const TCustomFieldData field = Add(Field("Turno", cftMultipleChoice, {Item("Manhã"), Item("Noite")}));
        // Only the second item gets a value, so the first stays deletable later in the pass.
        StoreValue(reg, 1, field.Items[1].CODE);

        EXPECT_EQ(Fields().Delete(field.CODE), cfrInUse);
        EXPECT_FALSE(Manager->Functions->CustomFieldItemCanDelete(field.Items[1].CODE));
        EXPECT_FALSE(Fields().Items().Delete(field.Items[1].CODE));
        // Removing it through an update keeps it too, while the rest of the update is saved.
        TCustomFieldData update = field;
        update.REQUIRED = true;
        // The in-use item named for removal is kept, yet the update still returns cfrDone and
        // saves REQUIRED.
        EXPECT_EQ(Fields().Update(update, {field.Items[1].CODE}), cfrDone);

        const TCustomFieldData kept = Stored("Turno");
        EXPECT_EQ(kept.CODE, field.CODE);
        EXPECT_TRUE(kept.REQUIRED);
        EXPECT_EQ(NamesOf(kept.Items), (TStringArray{"Manhã", "Noite"}));

        // An unused item goes; once no value uses the field, the field goes with its items.
        EXPECT_TRUE(Fields().Items().Delete(field.Items[0].CODE));
        // Clearing this register's values is what lets the field delete succeed.
        Connection().Execute(std::string("DELETE FROM ") + reg.Table);
        EXPECT_EQ(Fields().Delete(field.CODE), cfrDone);
        EXPECT_TRUE(Fields().Select(-1, true).empty());
        EXPECT_EQ(ItemRows(), 0);
    }
}

// The display pairs join only adjacent rows of a multiple-choice field: each register's select keeps a
// field's rows together, whatever order the values were stored in, and returns only the owner's values.
TEST_P(CustomFieldTest, ValueSelectsReturnAFieldsRowsTogether) {
    AddOwners();
    // Owner 2 copies owner 1 in each owner table, giving every register a second owner whose
    // values must not appear in owner 1's select.
    Connection().Execute(
        "INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, DATE) "
        "SELECT 2, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, DATE FROM T_OCCURRENCES");
    Connection().Execute(
        "INSERT INTO T_REQUESTS (CODE, REQUEST_TYPE, DATE, OPERATOR) "
        "SELECT 2, REQUEST_TYPE, DATE, OPERATOR FROM T_REQUESTS");
    Connection().Execute("INSERT INTO T_REQUESTS_END (REQUEST, DATE) SELECT 2, DATE FROM T_REQUESTS_END");
    Connection().Execute(
        "INSERT INTO T_REQUESTS_APPROVATION (REQUEST, DATE) SELECT 2, DATE FROM T_REQUESTS_APPROVATION");

    const TCustomFieldData parts =
        Add(Field("Peças", cftMultipleChoice, {Item("Lente"), Item("Fonte"), Item("Cabo")}));
    const TCustomFieldData note = Add(Field("Nota", cftText, {Item("Nota")}));
    const TCustomFieldData shift = Add(Field("Turno", cftSelectionBox, {Item("Dia"), Item("Noite")}));

    for (const TValueRegister& reg : kRegisters) {
        SCOPED_TRACE(reg.Select);
        // Values are stored out of order: Cabo first, then another field's value and owner 2's
        // value between Cabo and Lente.
        StoreValue(reg, 1, parts.Items[2].CODE);
        StoreValue(reg, 1, shift.Items[1].CODE);
        StoreValue(reg, 2, parts.Items[1].CODE);
        StoreValue(reg, 1, note.Items[0].CODE, "porta aberta");
        StoreValue(reg, 1, parts.Items[0].CODE);

        const TCustomFieldSearchList values = SelectValues(reg, 1);
        ASSERT_EQ(values.size(), 4u);
        // Peças' two rows come out adjacent and in item order, Lente before Cabo, although Cabo
        // was stored first; the text value is the only non-empty VALUE.
        const std::vector<std::vector<std::string>> expected = {{"Peças", "Lente", ""},
                                                                {"Peças", "Cabo", ""},
                                                                {"Nota", "Nota", "porta aberta"},
                                                                {"Turno", "Noite", ""}};
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ((std::vector<std::string>{values[i].NAME, values[i].ITEM_NAME, values[i].VALUE}),
                      expected[i])
                << i;
        }
        EXPECT_EQ(values[0].FIELD_TYPE, cftMultipleChoice);
        EXPECT_EQ(values[2].FIELD_TYPE, cftText);
        EXPECT_EQ(values[3].FIELD_TYPE, cftSelectionBox);
        // Owner 2 has only its Fonte value, and owner 3 does not exist, so its select is empty.
        EXPECT_EQ(SelectValues(reg, 2).size(), 1u);
        EXPECT_TRUE(SelectValues(reg, 3).empty());
    }
}

// Runs every test of the fixture once per backend the macro instantiates.
TELVORA_INSTANTIATE_BACKENDS(CustomFieldTest);

}  // namespace
