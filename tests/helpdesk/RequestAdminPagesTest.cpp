/*
 * Drives the request-type register page and the request customization page through a page harness
 * as an administrator, then checks both the page's controls and what reaches the database. The
 * base fixture starts the server, the harness wraps the application, and OpenAs sets up an
 * administrator session, installs the page and reloads it. Each derived fixture types into
 * controls by id and fires their events, then reads results through page members, harness alerts,
 * rendered HTML and direct selects. Requests stored through the manager make types, fields and
 * items count as in use, which turns deletions into refusals.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "data/CustomField.h"
#include "data/DatabaseManager.h"
#include "data/Request.h"
#include "helpdesk/RequestCustomFieldsPage.h"
#include "helpdesk/RequestTypeRegister.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace {

// An administrator's session on one of the two pages.
class RequestAdminPagesTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        // The early return leaves Harness_ and Manager_ empty, so the helpers must not run in a
        // skipped test.
        if (IsSkipped() || HasFatalFailure())
            return;
        Start();
        // The harness is built on *Application_, so it comes after Start.
        Harness_.emplace(*Application_);
        Manager_ = std::make_unique<TDatabaseManager>(Connection());
    }
    void TearDown() override {
        // Objects are released in reverse order of creation, before the server fixture tears down.
        Manager_.reset();
        Harness_.reset();
        TServerTest::TearDown();
    }

    TPageHarness& Harness() { return *Harness_; }
    // A dynamic_cast to a reference throws std::bad_cast if the harness session is not a
    // TUserSession.
    TUserSession& Session() { return dynamic_cast<TUserSession&>(Harness_->Session()); }

    template <class T>
    T& OpenAs(int language = lgPortuguese) {
        Harness_->Open();
        // User key 1 is the same key StoreRequest uses as the operator.
        Session().User.CODE_PK = 1;
        Session().User.ENABLED = true;
        Session().User.Types = {utAdministrator};
        Session().SetLanguage(language);
        // The page is built on the session after the user and language are set, and Reload renders
        // it before the test reads any control.
        Session().SetActivePage(std::make_unique<T>(Session()));
        Harness_->Reload();
        return *Harness_->Active<T>();
    }

    // Opens a request of the type by the built-in administrator, with the opening-step values given.
    int32_t StoreRequest(int32_t typeKey, TCustomFieldRelationshipList values = {}) {
        TRequestData request;
        request.REQUEST_TYPE = typeKey;
        request.DATE = EncodeDate(2024, 6, 1);
        request.OPERATOR = 1;
        request.TITLE = "Câmera sem imagem";
        // The opening-step values are moved in, and the default is an empty list.
        request.CustomFields = std::move(values);
        Manager_->Requests->Insert(request);
        // The request number is read from request.CODE once the insert has run.
        return request.CODE;
    }

    // Holding the harness in an optional lets it be built after Start and destroyed before the
    // base teardown.
    std::optional<TPageHarness> Harness_;
    std::unique_ptr<TDatabaseManager> Manager_;
};

// Request type register.

class RequestTypeRegisterTest : public RequestAdminPagesTest {
protected:
    TF_RequestTypeRegister& Page() { return *Harness_->Active<TF_RequestTypeRegister>(); }
    TF_RequestTypeRegister& Open(int language = lgPortuguese) { return OpenAs<TF_RequestTypeRegister>(language); }

    // Fills the panel for a new type; an empty code leaves the code to the database.
    void AddType(const std::string& name, const std::string& description, const std::string& hours,
                 const std::string& code = {}) {
        // After lnkAdd the code checkbox starts checked with edtCode disabled. Clearing and firing
        // chkCode enables edtCode so a code can be typed.
        Harness_->Fire("lnkAdd");
        if (!code.empty()) {
            Harness_->Type("chkCode", "");
            Harness_->Fire("chkCode");
            Harness_->Type("edtCode", code);
        }
        Harness_->Type("edtName", name);
        Harness_->Type("edtDescription", description);
        Harness_->Type("edtHour", hours);
        Harness_->Fire("btnOK");
    }

    std::optional<TRequestTypeData> Stored(const std::string& name) {
        // Names are matched exactly, so callers look up the trimmed name the page stores.
        for (const TRequestTypeData& type : TRequestType(Connection()).Select(true)) {
            if (type.NAME == name)
                return type;
        }
        return std::nullopt;
    }
    std::optional<TGridRow> RowOf(const std::string& name) {
        // Only rows on the grid's current page are searched.
        for (const TGridRow& row : Page().grdItems.PageRows()) {
            if (GridCellText(row, TF_RequestTypeRegister::colName) == name)
                return row;
        }
        return std::nullopt;
    }
    void Click(int64_t key, int column) {
        // The grid event argument is "cell,<key>,<column>". For example, key 5 and column 3 give
        // "cell,5,3".
        Harness_->Fire("grdItems", "cell," + std::to_string(key) + "," + std::to_string(column));
    }
};

TEST_P(RequestTypeRegisterTest, ANewTypeIsStoredWithItsHoursAndAGeneratedCode) {
    TF_RequestTypeRegister& page = Open();
    EXPECT_FALSE(page.regControls.Visible);
    // An empty list shows no grid.
    EXPECT_EQ(Harness().Html().find("id=\"grdItems\""), std::string::npos);
    // The padded name and description are stored trimmed, as the lookups below expect.
    AddType(" Câmera ", " Falha de câmera ", "4");

    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_FALSE(page.regControls.Visible);
    const auto stored = Stored("Câmera");
    ASSERT_TRUE(stored);
    // No code was typed, so the stored code must have been generated and positive.
    EXPECT_GT(stored->CODE, 0);
    EXPECT_EQ(stored->DESCRIPTION, "Falha de câmera");
    EXPECT_EQ(stored->SOLVE_TIME, 4);
    EXPECT_TRUE(stored->ENABLED);
    const auto row = RowOf("Câmera");
    ASSERT_TRUE(row);
    // The row key is CODE_PK, while the code column shows CODE.
    EXPECT_EQ(row->Key, stored->CODE_PK);
    EXPECT_EQ(GridCellText(*row, TF_RequestTypeRegister::colCode), std::to_string(stored->CODE));
    EXPECT_EQ(GridCellText(*row, TF_RequestTypeRegister::colDescription), "Falha de câmera");

    // Zero hours is a time like any other.
    AddType("Rede", "Sem rede", "0");
    EXPECT_TRUE(Harness().Alerts().empty());
    ASSERT_TRUE(Stored("Rede"));
    EXPECT_EQ(Stored("Rede")->SOLVE_TIME, 0);

    // Until a header is clicked the types stay in the register's order, by code.
    AddType("Alarme", "Sirene", "1");
    std::vector<std::string> names;
    for (const TGridRow& row : page.grdItems.PageRows())
        names.push_back(GridCellText(row, TF_RequestTypeRegister::colName));
    EXPECT_EQ(names, (std::vector<std::string>{"Câmera", "Rede", "Alarme"}));
}

TEST_P(RequestTypeRegisterTest, ValidationGivesOneAlertWithItsLinesInOrder) {
    TF_RequestTypeRegister& page = Open();
    // The expected texts must match the page's strings character for character.
    const std::string head = "Os seguintes errors foram encontrados:\n";
    const std::string fill = "* Preencha os  campos sinalizados\n";
    const std::string greater = "* O código deve ser superior a 1\n";
    struct TCase {
        std::string Code, Name, Description, Hours, Alert;
        bool CodeRed, NameRed, DescriptionRed, HoursRed;
    };
    // Each row gives the inputs, the single expected alert and which captions turn red. Code "0"
    // alone yields only the "greater" line with no red caption. Hours "-3" is treated like empty
    // hours. A name of one space counts as empty, and the last row shows the fill line comes
    // before the greater line.
    const TCase cases[] = {
        {"", "Câmera", "Falha", "4", head + fill, true, false, false, false},
        {"0", "Câmera", "Falha", "4", head + greater, false, false, false, false},
        {"7", "Câmera", "Falha", "", head + fill, false, false, false, true},
        {"7", "Câmera", "Falha", "-3", head + fill, false, false, false, true},
        {"0", " ", "", "", head + fill + greater, false, true, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("code '" + c.Code + "' name '" + c.Name + "' hours '" + c.Hours + "'");
        // Each pass reopens with lnkAdd even though the refused panel is still visible, and the
        // code checkbox is back to checked every time.
        Harness().Fire("lnkAdd");
        EXPECT_TRUE(page.chkCode.Checked);
        EXPECT_FALSE(page.edtCode.Enabled);
        Harness().Type("chkCode", "");
        Harness().Fire("chkCode");
        ASSERT_TRUE(page.edtCode.Enabled);
        Harness().Type("edtCode", c.Code);
        Harness().Type("edtName", c.Name);
        Harness().Type("edtDescription", c.Description);
        Harness().Type("edtHour", c.Hours);
        Harness().Fire("btnOK");
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{c.Alert});
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.edtCode), c.CodeRed);
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.edtName), c.NameRed);
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.edtDescription), c.DescriptionRed);
        EXPECT_EQ(CaptionIsRed(page.grdControls, page.edtHour), c.HoursRed);
        EXPECT_TRUE(page.regControls.Visible);
    }
    // None of the refused cases stored a type.
    EXPECT_TRUE(TRequestType(Connection()).Select(true).empty());

    // Code 1 is accepted.
    Harness().Type("edtCode", "1");
    Harness().Type("edtName", "Câmera");
    Harness().Type("edtDescription", "Falha");
    Harness().Type("edtHour", "8");
    Harness().Fire("btnOK");
    EXPECT_TRUE(Harness().Alerts().empty());
    ASSERT_TRUE(Stored("Câmera"));
    EXPECT_EQ(Stored("Câmera")->CODE, 1);
}

TEST_P(RequestTypeRegisterTest, EditingShowsTheCodeToTypeAndRefusalsKeepThePanel) {
    TF_RequestTypeRegister& page = Open();
    // Câmera gets the explicit code 7, and Rede gets a generated one.
    AddType("Câmera", "Falha de câmera", "4", "7");
    AddType("Rede", "Sem rede", "2");
    const auto camera = RowOf("Câmera");
    ASSERT_TRUE(camera);

    Click(camera->Key, page.EditColumn());
    EXPECT_TRUE(page.Editing());
    EXPECT_EQ(page.edtCode.Text, "7");
    EXPECT_EQ(page.edtHour.Text, "4");
    // In edit mode the checkbox is unchecked and locked, while the code itself stays editable.
    EXPECT_FALSE(page.chkCode.Checked);
    EXPECT_FALSE(page.chkCode.Enabled);
    EXPECT_TRUE(page.edtCode.Enabled);

    struct TCase {
        std::string Name, Code, Alert;
    };
    // "REDE" clashes with "Rede" regardless of case while keeping Câmera's own code 7. The second
    // case reuses Rede's code under a new name. Each refusal must keep the panel and the typed
    // name.
    for (const TCase& c : {TCase{"REDE", "7", "Já existe um tipo de chamado com o nome especificado"},
                           TCase{"Vídeo", std::to_string(Stored("Rede")->CODE),
                                 "Já existe um tipo de chamado com o código especificado"}}) {
        Harness().Type("edtName", c.Name);
        Harness().Type("edtCode", c.Code);
        Harness().Fire("btnOK");
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{c.Alert});
        EXPECT_TRUE(page.regControls.Visible);
        EXPECT_EQ(page.edtName.Text, c.Name);
    }

    // Changed and disabled: no longer offered for new requests, still listed by the register.
    Harness().Type("edtName", "Vídeo");
    Harness().Type("edtCode", "70");
    Harness().Type("edtHour", "12");
    // Typing an empty value into chkEnabled unchecks it, so the saved type is disabled.
    Harness().Type("chkEnabled", "");
    Harness().Fire("btnOK");
    EXPECT_TRUE(Harness().Alerts().empty());
    const auto changed = Stored("Vídeo");
    ASSERT_TRUE(changed);
    // The edit updates the existing row under the same key rather than adding a new one.
    EXPECT_EQ(changed->CODE_PK, camera->Key);
    EXPECT_EQ(changed->CODE, 70);
    EXPECT_EQ(changed->SOLVE_TIME, 12);
    EXPECT_FALSE(changed->ENABLED);
    EXPECT_TRUE(RowOf("Vídeo"));
    // Of the two stored types, Select(false) is expected to leave out the disabled one, while
    // Select(true), used by Stored, still returns it.
    EXPECT_EQ(TRequestType(Connection()).Select(false).size(), 1u);

    // Adding afterwards starts over: the code generated again.
    Harness().Fire("lnkAdd");
    EXPECT_FALSE(page.Editing());
    EXPECT_TRUE(page.chkCode.Checked);
    EXPECT_TRUE(page.chkCode.Enabled);
    EXPECT_FALSE(page.edtCode.Enabled);
    EXPECT_TRUE(page.edtCode.Text.empty());
    EXPECT_TRUE(page.edtHour.Text.empty());
}

TEST_P(RequestTypeRegisterTest, ATypeInUseIsKeptAndAnUnusedOneRemoved) {
    TF_RequestTypeRegister& page = Open();
    AddType("Câmera", "Falha de câmera", "4");
    AddType("Rede", "Sem rede", "2");
    // A request now references Câmera, and Reload makes the page read the data again.
    StoreRequest(Stored("Câmera")->CODE_PK);
    Harness().Reload();

    // The panel is opened first to check that a refused deletion closes it.
    Harness().Fire("lnkAdd");
    Click(RowOf("Câmera")->Key, page.DeleteColumn());
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"Este tipo de chamado está sendo usado, portando não "
                                                           "poderá ser removido. Entretanto ele poderá ser "
                                                           "desabilitado, evitando que ele seja utilizado no futuro."});
    EXPECT_FALSE(page.regControls.Visible);
    EXPECT_TRUE(Stored("Câmera"));
    EXPECT_TRUE(RowOf("Câmera"));

    Click(RowOf("Rede")->Key, page.DeleteColumn());
    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_FALSE(Stored("Rede"));
    EXPECT_FALSE(RowOf("Rede"));
    // For the unused type, the confirmation prompt appears in the rendered HTML rather than as an
    // alert.
    EXPECT_NE(Harness().Html().find("Confirma a exclusão do tipo de chamado selecionado?"), std::string::npos);
}

// Request customization page.

class RequestCustomFieldsTest : public RequestAdminPagesTest {
protected:
    TF_RequestCustomFields& Page() { return *Harness_->Active<TF_RequestCustomFields>(); }
    TF_RequestCustomFields& Open(int language = lgPortuguese) { return OpenAs<TF_RequestCustomFields>(language); }

    TCustomFieldList StoredFields(TSystemRegister reg) { return TCustomField(Connection()).Select(reg, true); }
    std::optional<TCustomFieldData> Stored(TSystemRegister reg, const std::string& name) {
        for (const TCustomFieldData& field : StoredFields(reg)) {
            if (field.NAME == name)
                return field;
        }
        return std::nullopt;
    }
    TStringArray ListedNames() {
        TStringArray names;
        for (const TGridRow& row : Page().grdItems.PageRows())
            names.push_back(GridCellText(row, TF_CustomFields::colName));
        return names;
    }
    std::vector<TGridRow>& ItemRows() {
        // The item grid's model must be a TListGridModel. Its Items vector holds the rows being
        // edited, and the caller gets a reference to it, not a copy.
        return dynamic_cast<TListGridModel&>(*Page().grdFieldItems.Model()).Items;
    }
    std::string ItemCell(size_t row, int column) {
        // Cell ids take the form grdItems_<key>_<column>. For example, key 12 and column 1 give
        // "grdItems_12_1".
        return "grdItems_" + std::to_string(ItemRows().at(row).Key) + "_" + std::to_string(column);
    }
    void ChooseStep(int index) {
        // Indexes 0, 1 and 2 select the insertion, resolution and approval steps, in the order of
        // the radio group's items.
        Harness_->Type("rgStep", std::to_string(index));
        Harness_->Fire("rgStep");
    }
    // Opens the panel for a new field of the type with rows named as given.
    void StartField(const std::string& name, int type, const TStringArray& items) {
        Harness_->Fire("lnkAddCustomField");
        Harness_->Type("edtName", name);
        Harness_->Type("cbType", std::to_string(type));
        Harness_->Fire("cbType");
        // All rows are added before any is named, because ItemCell reads each row's key from the
        // model by index.
        for (size_t i = 0; i < items.size(); ++i)
            Harness_->Fire("lnkAddItem");
        for (size_t i = 0; i < items.size(); ++i)
            Harness_->Type(ItemCell(i, TF_CustomFields::colItemName), items[i]);
    }
    void ClickField(TSystemRegister reg, const std::string& name, int column) {
        const auto field = Stored(reg, name);
        // A failing ASSERT here returns only from this helper, and the calling test goes on.
        ASSERT_TRUE(field) << name;
        Harness_->Fire("grdCustomFields", "cell," + std::to_string(field->CODE) + "," + std::to_string(column));
    }
    void ClickItem(size_t row) {
        Harness_->Fire("grdItems", "cell," + std::to_string(ItemRows().at(row).Key) + "," +
                                       std::to_string(TF_CustomFields::colItemDelete));
    }
};

TEST_P(RequestCustomFieldsTest, EachStepKeepsItsOwnFields) {
    TF_RequestCustomFields& page = Open();
    // No step is chosen on opening, so adding a field is refused with an alert and no panel.
    EXPECT_EQ(page.rgStep.ItemIndex, -1);
    EXPECT_EQ(page.rgStep.Items,
              (TStringArray{"Inclusão do chamado", "Resolução do chamado", "Aprovação do chamado"}));
    Harness().Fire("lnkAddCustomField");
    EXPECT_EQ(Harness().Alerts(),
              std::vector<std::string>{"Por favor, selecione a etapa do chamado que deseja personalizar"});
    EXPECT_FALSE(page.regControls.Visible);

    const TSystemRegister registers[] = {srRequestInsertion, srRequestResolution, srRequestApproval};
    const std::string names[] = {"Local", "Peça trocada", "Satisfação"};
    // The step index, the registers array and the names array are aligned position by position.
    for (int step = 0; step < 3; ++step) {
        ChooseStep(step);
        StartField(names[step], cftText, {});
        Harness().Fire("btnOK");
        EXPECT_TRUE(Harness().Alerts().empty());
        EXPECT_EQ(ListedNames(), TStringArray{names[step]});
    }
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        const TCustomFieldList stored = StoredFields(registers[step]);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].NAME, names[step]);
    }
    // The occurrences register is untouched by any step.
    EXPECT_TRUE(StoredFields(srOccurrences).empty());

    // Choosing another step closes an open panel and lists that step's fields.
    ChooseStep(0);
    StartField("Turno", cftSelectionBox, {"Manhã"});
    ASSERT_TRUE(page.regControls.Visible);
    // Switching step with an unsaved panel discards it: the panel is hidden, type and rows are
    // reset, and nothing is stored.
    ChooseStep(1);
    EXPECT_FALSE(page.regControls.Visible);
    EXPECT_EQ(page.cbType.ItemIndex, -1);
    EXPECT_TRUE(ItemRows().empty());
    EXPECT_EQ(ListedNames(), TStringArray{"Peça trocada"});
    EXPECT_FALSE(Stored(srRequestInsertion, "Turno"));
}

TEST_P(RequestCustomFieldsTest, ItemsAreCheckedWithTheRequestPagesTexts) {
    TF_RequestCustomFields& page = Open();
    ChooseStep(2);
    struct TCase {
        std::string Name;
        int Type;
        TStringArray Items;
        std::string Alert;
    };
    // The cases are: no item, two item names equal once case and spaces are ignored, and an empty
    // field name.
    const TCase cases[] = {
        {"Resposta", cftAlternatives, {}, "Por favor, adicione pelo menos um item ao campo"},
        {"Resposta", cftAlternatives, {"Sim", " sim "}, "Existem itens com nomes repetidos"},
        {"", cftAlternatives, {"Sim", "Não"}, "Por favor, preencha os campos sinalizados"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("name '" + c.Name + "' with " + std::to_string(c.Items.size()) + " items");
        StartField(c.Name, c.Type, c.Items);
        Harness().Fire("btnOK");
        EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{c.Alert});
        EXPECT_TRUE(page.regControls.Visible);
    }
    // None of the refused fields reached the approval register.
    EXPECT_TRUE(StoredFields(srRequestApproval).empty());
}

TEST_P(RequestCustomFieldsTest, AnItemOrFieldUsedByARequestStays) {
    TF_RequestCustomFields& page = Open();
    ChooseStep(0);
    StartField("Local", cftSelectionBox, {"Portão", "Pátio", "Garagem"});
    Harness().Fire("btnOK");
    const auto local = Stored(srRequestInsertion, "Local");
    ASSERT_TRUE(local);
    ASSERT_EQ(local->Items.size(), 3u);
    TRequestTypeData type{.CODE = kNoValue, .NAME = "Câmera", .ENABLED = true, .SOLVE_TIME = 4};
    ASSERT_EQ(Manager_->RequestTypes->Insert(type), rtDone);
    StoreRequest(Manager_->RequestTypes->Select(true).at(0).CODE_PK,
                 {{.CUSTOM_FIELD_ITEM = local->Items[0].CODE, .FIELD_TYPE = cftSelectionBox}});

    ClickField(srRequestInsertion, "Local", page.EditColumn());
    ASSERT_EQ(ItemRows().size(), 3u);
    // The in-use item is refused and all three rows stay.
    ClickItem(0);
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"Este item está sendo usado, portando não poderá ser "
                                                           "removido. Entretanto ele poderá ser desabilitado, "
                                                           "evitando que ele seja utilizado no futuro."});
    EXPECT_EQ(ItemRows().size(), 3u);
    // A row added on the page goes at once; a stored one goes with the save.
    Harness().Fire("lnkAddItem");
    // The new row at index 3 is removed at once. Stored row 1 only leaves the grid and waits in
    // RemovedItems until the save.
    ClickItem(3);
    ClickItem(1);
    EXPECT_TRUE(Harness().Alerts().empty());
    EXPECT_EQ(page.RemovedItems(), (TIntegerArray{local->Items[1].CODE}));
    Harness().Fire("btnOK");
    EXPECT_TRUE(Harness().Alerts().empty());
    // After the save, the items "Portão" and "Garagem" remain.
    ASSERT_EQ(Stored(srRequestInsertion, "Local")->Items.size(), 2u);

    // The field is still referenced through its item, so its deletion is refused as well.
    ClickField(srRequestInsertion, "Local", page.DeleteColumn());
    EXPECT_EQ(Harness().Alerts(), std::vector<std::string>{"Este campo personalizado está sendo usado, portando não "
                                                           "poderá ser removido. Entretanto ele poderá ser "
                                                           "desabilitado, evitando que ele seja utilizado no futuro."});
    EXPECT_TRUE(Stored(srRequestInsertion, "Local"));
}

TELVORA_INSTANTIATE_BACKENDS(RequestTypeRegisterTest);
TELVORA_INSTANTIATE_BACKENDS(RequestCustomFieldsTest);

}  // namespace
