/*
 * Runs the occurrence insertion form end to end on a running server, by two routes. On the browser
 * route an operator opens the form from the menu, attaches files on the send-files page and saves.
 * On the plug-in route a client posts a start request, logs in, and its announced files arrive in
 * an FTP folder. Setup stores an operator with a password, two cameras and two types, limits
 * uploads to 1000 bytes, and turns on both the operator and date choices; tests change the choices
 * through SetConfiguration. Each form owns a folder named by its temporary name, and saving moves
 * the form's files to a folder named after the new occurrence code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "core/MainPage.h"
#include "core/ServerController.h"
#include "data/DatabaseManager.h"
#include "occurrences/CustomFieldControls.h"
#include "occurrences/OccurrenceInsert.h"
#include "occurrences/OccurrenceSendFiles.h"
#include "tests/support/HtmlForm.h"
#include "tests/support/OccurrenceFiles.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace fs = std::filesystem;

namespace {

// kRed is the font colour a missing field's caption gets. The texts are the English ones, since
// Open sets the session to English.
const std::string kRed = "#FF0000";
const std::string kFillIn = "Please, fill in the highlighted fields";
const std::string kAwait = "Please, await sending of the file";
const std::string kSaved = "Ocurrence saved successfully";

// The value of a field of the form the plug-in reads.
std::string HiddenValue(const std::string& html, const std::string& name) {
    for (const THtmlField& field : THtmlForm::Read(html).Fields) {
        if (field.Name == name) return field.Value;
    }
    return "<none>";
}

// An operator on the occurrence form, with two cameras, two types and a required field of each kind.
class OccurrenceInsertTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Set before Start so the server reads the 1000-byte upload limit.
        ExtraSettings_ = {{"MaxUploadBytes", "1000"}};
        Start();
        RegisterLoginPages();
        RegisterOccurrenceInsertPages();
        Manager_ = std::make_unique<TDatabaseManager>(Connection());
        TUser& users = *Manager_->Users;
        TUserData user;
        user.CODE = kNoValue;
        user.NAME = "Otávio Operador";
        user.USERNAME = "oper";
        user.ENABLED = true;
        user.Types = {utOperator};
        // The user is stored, read back for its key, given a password, then read again so
        // Operator_ holds the updated record. Types is set on the copy after that last read,
        // because the session user takes it from Operator_.
        ASSERT_EQ(users.Insert(user), usStored);
        users.GetByUserName("oper", Operator_);
        users.UpdatePassword(Operator_.CODE_PK, "Oper-1", "Qual?", "azul", "", true);
        users.GetByUserName("oper", Operator_);
        Operator_.Types = {utOperator};
        for (const char* name : {"Portaria", "Garagem Ção"}) {
            TCameraData camera;
            camera.NAME = name;
            camera.DESCRIPTION = std::string("Câmera ") + name;
            camera.ENABLED = true;
            ASSERT_EQ(Manager_->Cameras->Insert(camera), drDone);
        }
        for (const char* name : {"Intrusão", "Vandalismo"}) {
            TOccurrenceTypeData type;
            type.NAME = name;
            type.ENABLED = true;
            ASSERT_EQ(Manager_->OccurrenceTypes->Insert(type), otrDone);
        }
        // Both choices are on unless a test turns them off.
        SetConfiguration(true, true);
    }

    void TearDown() override {
        Manager_.reset();
        TServerTest::TearDown();
    }

    // Reads the whole configuration, changes the two flags and writes it back, so all other
    // settings keep their values.
    void SetConfiguration(bool selectOperator, bool selectDate) {
        TConfigurationData configuration;
        Controller_->Configuration().Select(configuration);
        configuration.OCCURRENCE_SELECT_OPERATOR = selectOperator;
        configuration.OCCURRENCE_SELECT_DATETIME = selectDate;
        Controller_->Configuration().Update(configuration);
    }

    void AddRequiredFields() {
        const auto field = [](const std::string& name, int32_t type, TStringArray items) {
            TCustomFieldData data;
            data.NAME = name;
            data.FIELD_TYPE = type;
            data.REQUIRED = true;
            data.ENABLED = true;
            // A field built with no items gets a single item named after itself.
            if (items.empty()) items = {name};
            for (const std::string& item : items) data.Items.push_back({-1, 0, item, true});
            return data;
        };
        for (const TCustomFieldData& data :
             {field("Placa", cftText, {}), field("Vítimas", cftNumber, {}), field("Relato", cftLongText, {}),
              field("Turno", cftSelectionBox, {"Manhã", "Noite"}), field("Porte", cftAlternatives, {"Leve", "Grave"}),
              field("Veículos", cftMultipleChoice, {"Carro", "Moto"})}) {
            ASSERT_EQ(Manager_->CustomFields->Insert(data), cfrDone);
        }
    }

    TUserSession& SessionOf(TPageHarness& harness) { return dynamic_cast<TUserSession&>(harness.Session()); }

    // The form as the operator opens it from the menu, in English.
    TF_OccurrenceInsert& Open(TPageHarness& harness) {
        harness.Open();
        TUserSession& session = SessionOf(harness);
        session.SetLanguage(lgEnglish);
        session.SetUser(Operator_);
        session.SetActivePage(std::make_unique<TF_Logged>(session));
        harness.Reload();
        harness.Fire("lnkOccurrenceInsert");
        auto* page = harness.Active<TF_OccurrenceInsert>();
        if (!page) throw std::runtime_error("the insertion form did not open");
        return *page;
    }

    void FillFixedFields(TPageHarness& harness, const std::string& description = "Portão forçado") {
        // Index 0 picks the first type in the combo.
        harness.Type("cbOccurrenceType", "0");
        harness.Type("memOccurrence", description);
        harness.Type("memArrangements", "Polícia chamada");
    }

    bool CaptionRed(TF_OccurrenceInsert& page, const TControl& control) { return CaptionIsRed(page.grdMain, control); }

    int64_t Count(const std::string& table) {
        // The table name goes straight into the SQL, so only the constant names used by the tests
        // are passed.
        return Connection().Query("SELECT COUNT(*) AS N FROM " + table).FieldAt(0, "N").AsInt64();
    }

    // Gives a default TOccurrenceData when no row has the code. Otherwise it reads the prefixed
    // view columns and adds the occurrence's cameras.
    TOccurrenceData Stored(int32_t code) {
        TResultSet row = Connection().Query("SELECT * FROM V_OCCURRENCES WHERE T_OCCURRENCES_CODE = ?",
                                            {TDbValue(int64_t{code})});
        TOccurrenceData data;
        if (row.Eof()) return data;
        ReadOccurrencePrefixed(row, data);
        data.Cameras = Manager_->Occurrences->Cameras().Select(code);
        return data;
    }

    int32_t LastCode() {
        TResultSet row = Connection().Query("SELECT MAX(CODE) AS C FROM T_OCCURRENCES");
        // MAX over an empty table is NULL, which is read as 0.
        return row.FieldAt(0, "C").IsNull() ? 0 : static_cast<int32_t>(row.FieldAt(0, "C").AsInt64());
    }

    fs::path OccurrencePath() const { return fs::path(Controller_->OccurrencePath()); }

    std::unique_ptr<TDatabaseManager> Manager_;
    TUserData Operator_;
};

TEST_P(OccurrenceInsertTest, EveryMissingFieldTurnsItsCaptionRedAndNothingIsStored) {
    AddRequiredFields();
    struct TCase {
        const char* What;
        bool ChooseOperator;
        bool ChooseType;
        std::string Description;
        std::string Measures;
        std::vector<std::string> Red;  // the controls whose caption must be red
    };
    // Each case gets a fresh harness and form. With nothing chosen, all four fixed captions turn
    // red. When only the custom fields are missing, the fixed captions stay black but the same
    // alert appears. A description of blanks counts as filled, while the empty measures field is
    // red.
    const TCase cases[] = {
        {"nothing chosen", false, false, "", "", {"cbOperator", "cbOccurrenceType", "memOccurrence", "memArrangements"}},
        {"only the custom fields missing", true, true, "x", "y", {}},
        {"blanks count as a description", true, true, "   ", "", {"memArrangements"}},
    };
    for (const TCase& test : cases) {
        TPageHarness harness(*Application_);
        TF_OccurrenceInsert& page = Open(harness);
        // Typing "" clears the operator choice, and "0" picks the first operator.
        harness.Type("cbOperator", test.ChooseOperator ? "0" : "");
        if (test.ChooseType) harness.Type("cbOccurrenceType", "1");
        harness.Type("memOccurrence", test.Description);
        harness.Type("memArrangements", test.Measures);
        harness.Fire("btnOK");
        EXPECT_EQ(harness.Alerts(), std::vector<std::string>{kFillIn}) << test.What;
        for (TControl* control : std::vector<TControl*>{&page.cbOperator, &page.cbOccurrenceType, &page.memOccurrence,
                                                        &page.memArrangements}) {
            const bool expected = std::find(test.Red.begin(), test.Red.end(), control->Name()) != test.Red.end();
            EXPECT_EQ(CaptionRed(page, *control), expected) << test.What << ": " << control->Name();
        }
        // The required custom fields, all empty, are red in every case.
        for (const TCustomFieldData& field : Manager_->CustomFields->Select(srOccurrences, false)) {
            if (!IsFreeTextType(field.FIELD_TYPE)) continue;
            const TGrid::TCell* caption = FindCustomFieldCell(field.CODE, page.grdMain, true);
            ASSERT_NE(caption, nullptr) << field.NAME;
            EXPECT_EQ(caption->FontColor, kRed) << test.What << ": " << field.NAME;
        }
    }
    // No case stored an occurrence.
    EXPECT_EQ(Count("T_OCCURRENCES"), 0);
}

TEST_P(OccurrenceInsertTest, ABrowserSaveStoresTheFormMovesItsFilesAndStartsOver) {
    SetConfiguration(true, true);
    TPageHarness harness(*Application_);
    TF_OccurrenceInsert& page = Open(harness);
    const std::string firstName = page.TemporaryName();
    ASSERT_EQ(firstName.size(), 32u);
    // A file sent earlier on the send-files page.
    WriteTestFile(OccurrencePath() / firstName / "foto.jpg", "JPEGDATA");
    TOccurrenceForm form;
    form.TemporaryName = firstName;
    form.Data.Files = {"foto.jpg"};
    TUserSession& session = SessionOf(harness);
    // The page is replaced by one built from a TOccurrenceForm with the first temporary name and
    // one listed file. This is the state after coming back from send-files with the file already
    // in the folder.
    session.SetActivePage(std::make_unique<TF_OccurrenceInsert>(session, form));
    harness.Reload();
    FillFixedFields(harness);
    harness.Type("dsDate_d", "3");
    harness.Type("dsDate_m", "2");
    harness.Type("dsDate_y", std::to_string(DecodeDateTime(Now()).Year));
    harness.Type("teTime", "07:45");
    // Ticks the first column of the camera row keyed 1, which the stored cameras expect to be
    // Portaria.
    harness.Type("grdCameras_1_0", "1");
    harness.Fire("btnOK");
    ASSERT_EQ(harness.Alerts(), std::vector<std::string>{kSaved});

    const int32_t code = LastCode();
    ASSERT_GT(code, 0);
    const TOccurrenceData stored = Stored(code);
    EXPECT_EQ(stored.OCCURRENCE, "Portão forçado");
    EXPECT_EQ(stored.OPERATOR, Operator_.CODE_PK);
    // The date comes from the day, month and current year typed in, plus 07:45 with zero seconds.
    EXPECT_EQ(FormatIsoDateTime(stored.OCCURRENCE_DATE),
              FormatIsoDateTime(EncodeDateTime({DecodeDateTime(Now()).Year, 2, 3, 7, 45, 0, 0})));
    ASSERT_EQ(stored.Cameras.size(), 1u);
    EXPECT_EQ(stored.Cameras[0].Camera.NAME, "Portaria");
    EXPECT_EQ(ReadTestFile(OccurrencePath() / std::to_string(code) / "foto.jpg"), "JPEGDATA");

    // The form is empty again, on a new folder; the operator keeps his choice.
    auto& again = *harness.Active<TF_OccurrenceInsert>();
    EXPECT_NE(again.TemporaryName(), firstName);
    EXPECT_TRUE(fs::is_directory(OccurrencePath() / again.TemporaryName()));
    EXPECT_TRUE(again.memOccurrence.Text.empty());
    EXPECT_TRUE(again.Files().empty());
    EXPECT_EQ(again.cbOccurrenceType.ItemIndex, -1);
    EXPECT_EQ(again.Gather().Cameras.size(), 0u);
    EXPECT_EQ(again.cbOperator.ItemIndex, 0);
}

TEST_P(OccurrenceInsertTest, WithoutTheChoicesTheOperatorIsTheUserAndTheDateTheMomentOfSaving) {
    SetConfiguration(false, false);
    TPageHarness harness(*Application_);
    Open(harness);
    // With both choices off, neither control is rendered. The operator stored is the session user,
    // and the date lies within two seconds (2/86400 of a day) of the save.
    EXPECT_EQ(harness.Html().find("id=\"cbOperator\""), std::string::npos);
    EXPECT_EQ(harness.Html().find("id=\"dsDate"), std::string::npos);
    FillFixedFields(harness);
    const TDateTime before = Now();
    harness.Fire("btnOK");
    ASSERT_EQ(harness.Alerts(), std::vector<std::string>{kSaved});
    const TOccurrenceData stored = Stored(LastCode());
    EXPECT_EQ(stored.OPERATOR, Operator_.CODE_PK);
    EXPECT_GE(stored.OCCURRENCE_DATE, before - 2.0 / 86400);
    EXPECT_LE(stored.OCCURRENCE_DATE, Now() + 2.0 / 86400);
}

TEST_P(OccurrenceInsertTest, ThePlugInRoadWaitsForEveryAnnouncedFileAtItsSize) {
    SetConfiguration(true, false);
    TPageHarness harness(*Application_);
    // The posted moment is used because the date choice is off. Camera names match ignoring case,
    // while the unknown "Nenhuma" and the empty last entry are dropped, leaving two. The files are
    // listed by their bare names.
    harness.OpenPosting({{"Redirect", "OCCURRENCE_INSERT"},
                         {"DATETIME", "2026-12-12 14:30:05"},
                         {"LANGUAGE", "2"},
                         {"CAMERA", "portaria,Nenhuma,garagem ção,"},
                         {"FILE0", "C:\\Clips\\portaria.avi"},
                         {"SIZE0", "10"},
                         {"FILE1", "D:\\snap.jpg"},
                         {"SIZE1", "4"}});
    harness.Type("edtUserName", "oper");
    harness.Type("edtPassword", "Oper-1");
    harness.Fire("btnOK");
    auto* page = harness.Active<TF_OccurrenceInsert>();
    ASSERT_NE(page, nullptr) << harness.Html();
    EXPECT_TRUE(page->MenuHidden());
    EXPECT_EQ(page->Files(), (TStringArray{"portaria.avi", "snap.jpg"}));
    EXPECT_EQ(page->Gather().Cameras.size(), 2u);
    const std::string name = page->TemporaryName();
    // These hidden fields tell the plug-in the page's action and the temporary folder its files
    // must carry.
    EXPECT_EQ(HiddenValue(harness.Html(), "QTV_PAGE_ACTION"), "QTV_OCCURRENCE_INSERT");
    EXPECT_EQ(HiddenValue(harness.Html(), "QTV_OCCURRENCE_TEMP_DIR"), name);

    // An announced file cannot be removed from the list.
    harness.Fire("grdFiles", "cell,0,1");
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{"Você não pode remover este arquivo"});
    EXPECT_EQ(harness.Active<TF_OccurrenceInsert>()->Files().size(), 2u);

    const fs::path ftp = OccurrencePath() / "FTPRoot";
    WriteTestFile(ftp / (name + "-portaria.avi"), "0123456789");
    WriteTestFile(ftp / (name + "-snap.jpg"), "ab");  // still arriving
    FillFixedFields(harness);
    harness.Fire("btnOK");
    ASSERT_EQ(harness.Alerts().size(), 1u);
    EXPECT_EQ(harness.Alerts()[0].rfind("Por favor, aguarde o envio do arquivo", 0), 0u) << harness.Alerts()[0];
    EXPECT_NE(harness.Alerts()[0].find("snap.jpg"), std::string::npos);
    EXPECT_EQ(harness.Alerts()[0].find("portaria.avi"), std::string::npos);
    EXPECT_EQ(Count("T_OCCURRENCES"), 0);

    // Once the file reaches the announced size, the save goes through to the inserted page. Both
    // files then sit under the code's folder, and the posted date is kept.
    WriteTestFile(ftp / (name + "-snap.jpg"), "abcd");
    harness.Fire("btnOK");
    ASSERT_NE(harness.Active<TF_OccurrenceInserted>(), nullptr) << harness.Html();
    EXPECT_EQ(HiddenValue(harness.Html(), "QTV_PAGE_ACTION"), "QTV_OCCURRENCE_INSERTED");
    const int32_t code = LastCode();
    const TOccurrenceData stored = Stored(code);
    EXPECT_EQ(FormatIsoDateTime(stored.OCCURRENCE_DATE), "2026-12-12 14:30:05");
    EXPECT_EQ(stored.Cameras.size(), 2u);
    EXPECT_EQ(ReadTestFile(OccurrencePath() / std::to_string(code) / "portaria.avi"), "0123456789");
    EXPECT_EQ(ReadTestFile(OccurrencePath() / std::to_string(code) / "snap.jpg"), "abcd");
}

TEST_P(OccurrenceInsertTest, BadStartParametersAreLeftOutAndTheFormOpens) {
    TPageHarness harness(*Application_);
    // Redirect matches ignoring case. The impossible date, the empty camera entries, the file
    // without a size, the name that reduces to nothing and the negative size are all left out, and
    // no alert is shown.
    harness.OpenPosting({{"Redirect", "occurrence_insert"},
                         {"DATETIME", "32/13/2026 99:99"},
                         {"CAMERA", ",,"},
                         {"FILE0", "C:\\Clips\\sem-tamanho.avi"},
                         {"FILE1", "C:\\Clips\\..\\"},
                         {"SIZE1", "3"},
                         {"FILE2", "C:\\Clips\\ok.avi"},
                         {"SIZE2", "-5"}});
    harness.Type("edtUserName", "oper");
    harness.Type("edtPassword", "Oper-1");
    harness.Fire("btnOK");
    auto* page = harness.Active<TF_OccurrenceInsert>();
    ASSERT_NE(page, nullptr) << harness.Html();
    EXPECT_TRUE(page->Files().empty());
    EXPECT_TRUE(page->Announced().empty());
    EXPECT_TRUE(harness.Alerts().empty());
    // Nothing is announced, so the save needs no upload; the date is the moment of saving.
    SetConfiguration(true, false);
    FillFixedFields(harness);
    const TDateTime before = Now();
    harness.Fire("btnOK");
    ASSERT_NE(harness.Active<TF_OccurrenceInserted>(), nullptr);
    EXPECT_GE(Stored(LastCode()).OCCURRENCE_DATE, before - 2.0 / 86400);
}

TEST_P(OccurrenceInsertTest, ThePlugInMomentFillsTheDateChoiceOnceAndTheUsersChangeSurvivesTheFilesPage) {
    SetConfiguration(true, true);
    TPageHarness harness(*Application_);
    harness.OpenPosting({{"Redirect", "OCCURRENCE_INSERT"}, {"DATETIME", "2026-12-12 14:30:05"}});
    harness.Type("edtUserName", "oper");
    harness.Type("edtPassword", "Oper-1");
    harness.Fire("btnOK");
    auto* page = harness.Active<TF_OccurrenceInsert>();
    ASSERT_NE(page, nullptr);
    // The posted moment fills the date choice when the form opens. Day 10, typed before the trip
    // to the files page, survives the return, and Gather combines the chosen date with the posted
    // time.
    EXPECT_EQ(page->dsDate.Date, EncodeDate(2026, 12, 12));
    harness.Type("dsDate_d", "10");
    harness.Fire("lnkAddFile");
    harness.Fire("btnBack");
    page = harness.Active<TF_OccurrenceInsert>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->dsDate.Date, EncodeDate(2026, 12, 10));
    EXPECT_EQ(FormatIsoDateTime(page->Gather().OCCURRENCE_DATE), "2026-12-10 14:30:05");
}

TEST_P(OccurrenceInsertTest, BrowserFilesLandInTheFormsFolderUnderSafeNamesAndGoWithTheSave) {
    ASSERT_EQ(Controller_->MaxUploadBytes(), 1000u);
    TPageHarness harness(*Application_);
    const std::string temporary = Open(harness).TemporaryName();
    const fs::path folder = OccurrencePath() / temporary;
    harness.Type("memOccurrence", "Antes de enviar");
    harness.Fire("lnkAddFile");
    ASSERT_NE(harness.Active<TF_OccurrenceSendFiles>(), nullptr);
    // Sending with nothing attached gives only an alert.
    harness.Fire("btnSend");
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{"Please, select the files to be sent"});

    // Slots fl1, fl2, fl3 and fl5 are used and fl4 is left empty. Names are cleaned: the path and
    // the control character go, and CON gets an underscore. The 1001-byte file is over the limit,
    // so it gets its own line in the single alert, while the other files are stored.
    harness.Attach("fl1", {"foto.jpg", "image/jpeg", "primeira"});
    harness.Attach("fl2", {"..\\..\\fuga\x01.txt", "text/plain", "fora"});
    harness.Attach("fl3", {"CON", "text/plain", "console"});
    harness.Attach("fl5", {"grande.avi", "video/avi", std::string(1001, 'x')});
    harness.Fire("btnSend");
    ASSERT_EQ(harness.Alerts().size(), 1u);
    EXPECT_NE(harness.Alerts()[0].find("grande.avi: the file is larger than the limit of 1000 bytes"), std::string::npos)
        << harness.Alerts()[0];
    EXPECT_EQ(ReadTestFile(folder / "foto.jpg"), "primeira");
    EXPECT_EQ(ReadTestFile(folder / "fuga.txt"), "fora");
    EXPECT_EQ(ReadTestFile(folder / "_CON"), "console");
    EXPECT_FALSE(fs::exists(folder / "grande.avi"));
    // Nothing outside the form's folder.
    size_t outside = 0;
    // Walks the whole occurrence path and counts regular files outside the form's folder.
    for (const auto& entry : fs::recursive_directory_iterator(OccurrencePath())) {
        if (entry.is_regular_file() && entry.path().parent_path() != folder) ++outside;
    }
    EXPECT_EQ(outside, 0u);

    // The same name again keeps the first copy and lists it once.
    harness.Attach("fl1", {"foto.jpg", "image/jpeg", "segunda"});
    harness.Fire("btnSend");
    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{
                                    "Files sent successfully. You can send more files, or click Back to conclude."});
    EXPECT_EQ(ReadTestFile(folder / "foto.jpg"), "primeira");

    harness.Fire("btnBack");
    auto* page = harness.Active<TF_OccurrenceInsert>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->TemporaryName(), temporary);
    EXPECT_EQ(page->memOccurrence.Text, "Antes de enviar");
    EXPECT_EQ(page->Files(), (TStringArray{"foto.jpg", "fuga.txt", "_CON"}));
    // A file sent from the browser can be removed, from the list and from the disk.
    harness.Fire("grdFiles", "cell,2,1");
    EXPECT_EQ(page->Files(), (TStringArray{"foto.jpg", "fuga.txt"}));
    EXPECT_FALSE(fs::exists(folder / "_CON"));

    FillFixedFields(harness);
    harness.Fire("btnOK");
    ASSERT_EQ(harness.Alerts(), std::vector<std::string>{kSaved});
    const int32_t code = LastCode();
    // After the save, only the two remaining files are listed under the new code, and the
    // temporary folder no longer exists.
    EXPECT_EQ(TOccurrence::ListOccurrenceFiles(Controller_->OccurrencePath(), code),
              (TStringArray{"foto.jpg", "fuga.txt"}));
    EXPECT_FALSE(fs::exists(folder));
}

// Instantiates the parameterized insertion tests.
TELVORA_INSTANTIATE_BACKENDS(OccurrenceInsertTest);

}  // namespace
