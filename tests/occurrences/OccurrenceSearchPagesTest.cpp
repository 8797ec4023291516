/*
 * Tests the occurrence search flow by driving its pages through a page harness, plus a standalone
 * check of which file names resolve to a servable path. Each fixture test starts the server,
 * registers the login and search pages, seeds twelve occurrences with their types, users, cameras
 * and field items, and writes two files into occurrence 12's folder. Only then is the harness
 * created. Tests act only by typing into named inputs and firing named controls. They then read
 * back the active page object, the rendered HTML, alerts and downloads. The harness is released
 * before the base teardown.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "core/MainPage.h"
#include "core/ServerController.h"
#include "data/DatabaseManager.h"
#include "data/OccurrenceFiles.h"
#include "occurrences/OccurrenceDetail.h"
#include "occurrences/OccurrenceFilterPage.h"
#include "occurrences/OccurrenceList.h"
#include "tests/reports/ReportSupport.h"
#include "tests/support/OccurrenceFiles.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace fs = std::filesystem;

namespace {

// The explicit length of 24 keeps the embedded NUL and the bytes after it; built from a plain C
// string, it would stop at "clip". The detail test compares a download against it byte for byte.
const std::string kClip("clip\0\xff\x01 bytes of a video", 24);

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Keeps the order of the matches, so comparisons also check the sort.
std::vector<int32_t> Codes(const TOccurrenceMatches& matches) {
    std::vector<int32_t> codes;
    for (size_t i = 0; i < matches.Count(); ++i) codes.push_back(matches.CodeAt(i));
    return codes;
}

// Twelve occurrences on consecutive days of November 2026, two types, two operators, two cameras; the newest
// carries markup in its text, a recorder other than its operator, a later registration, both cameras, two
// items of a multiple-choice field and two files.
class OccurrenceSearchPagesTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        // If the base setup skipped or failed fatally, nothing is started or seeded.
        if (IsSkipped() || HasFatalFailure()) return;
        Start();
        RegisterLoginPages();
        RegisterOccurrenceSearchPages();
        Connection().Execute(
            "INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (11, 1, 'Intrusão', 1), "
            "(12, 2, 'Alarme', 1)");
        Connection().Execute(
            "INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, CHANGE_PASSWORD) VALUES "
            "(2, 2, 'Bruno', 1, 'bruno', 0), (3, 3, 'Ana', 1, 'ana', 0)");
        Connection().Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (2, 2), (3, 2)");
        Connection().Execute(
            "INSERT INTO T_CAMERAS (CODE_PK, NAME, DESCRIPTION, ENABLED, PROPERTY) VALUES "
            "(21, 'Portaria', 'Entrada principal', 1, 'P-1'), (22, 'Pátio', 'Fundos', 1, 'P-2')");
        Connection().Execute(
            "INSERT INTO T_CUSTOM_FIELDS (CODE, NAME, SYSTEM_REGISTER, ENABLED, FIELD_TYPE) VALUES (903, 'Sinais', 0, 1, 5)");
        Connection().Execute(
            "INSERT INTO T_CUSTOM_FIELDS_ITEMS (CODE, CUSTOM_FIELD, NAME, ENABLED) VALUES "
            "(9031, 903, 'Fumaça', 1), (9032, 903, 'Ruído', 1)");
        // Occurrence N happens on November N at 10:00. Even codes belong to operator 2 and odd
        // codes to operator 3. Codes divisible by 3 (3, 6, 9, 12) get type 11, Intrusão, and the
        // rest get type 12. Only code 12 has owner 1 instead of its operator, markup text, "&" in
        // its arrangements, and a registration date 1/24 of a day (one hour) after the event.
        for (int64_t code = 1; code <= 12; ++code) {
            const TDateTime when = EncodeDateTime({2026, 11, int(code), 10, 0, 0, 0});
            const int64_t op = code % 2 == 0 ? 2 : 3;
            const bool newest = code == 12;
            Connection().Execute(
                "INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OWNER, OCCURRENCE, "
                "ARRANGEMENTS, DATE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {code, TDbTimestamp{when}, int64_t{code % 3 == 0 ? 11 : 12}, op, newest ? int64_t{1} : op,
                 newest ? std::string("<script>alert('x')</script>\nSegunda linha") : "Ronda " + std::to_string(code),
                 newest ? std::string("Chamar & avisar") : std::string("Nada"),
                 TDbTimestamp{newest ? when + 1.0 / 24 : when}});
        }
        // Occurrence 12 is linked to both cameras and occurrence 3 only to camera 21. The camera
        // criterion in the criteria test depends on this.
        Connection().Execute("INSERT INTO T_OCCURRENCE_CAMERAS (OCCURRENCE, CAMERA) VALUES (12, 21), (12, 22), (3, 21)");
        Connection().Execute(
            "INSERT INTO T_OCCURRENCES_CUSTOM_FIELDS (OCCURRENCE, CUSTOM_FIELD_ITEM, VALUE) VALUES (12, 9031, NULL), "
            "(12, 9032, NULL)");
        // The file folder is named after the occurrence code under the controller's occurrence
        // path. The first file name has a non-ASCII letter and a space, and its content carries
        // the raw bytes of kClip.
        Folder12_ = fs::path(Controller_->OccurrencePath()) / "12";
        WriteTestFile(Folder12_ / "câmera 1.avi", kClip);
        WriteTestFile(Folder12_ / "foto.jpg", "jpeg");
        // Created after all the data exists, so pages opened through it see the seeded rows and
        // files.
        Harness_ = std::make_unique<TPageHarness>(*Application_);
    }

    void TearDown() override {
        // The harness was built on *Application_, so it is released before the base class tears
        // down the rest.
        Harness_.reset();
        TServerTest::TearDown();
    }

    // The dynamic_cast on a reference throws std::bad_cast if the harness session is not a
    // TUserSession.
    TUserSession& Session() { return dynamic_cast<TUserSession&>(Harness_->Session()); }

    // The search page as an administrator opens it from the menu.
    TF_OccurrenceFilter& OpenFromMenu(int language = lgPortuguese) {
        Harness_->Open();
        // User code 1 is also the owner of occurrence 12. That is why the English block test
        // expects "Author: 1 - Administrador do sistema".
        TUserData admin;
        admin.CODE_PK = 1;
        admin.CODE = 1;
        admin.NAME = "Administrador do sistema";
        admin.USERNAME = "admin";
        admin.ENABLED = true;
        admin.Types = {utAdministrator};
        Session().SetLanguage(language);
        Session().SetUser(admin);
        // The logged-in page must be active and reloaded before the menu link exists to be fired.
        Session().SetActivePage(std::make_unique<TF_Logged>(Session()));
        Harness_->Reload();
        Harness_->Fire("lnkOccurrenceSearch");
        auto* page = Harness_->Active<TF_OccurrenceFilter>();
        // Throwing makes the test fail loudly instead of dereferencing a null page.
        if (!page) throw std::runtime_error("the search page did not open");
        return *page;
    }

    TF_Occurrences& List() {
        auto* page = Harness_->Active<TF_Occurrences>();
        if (!page) throw std::runtime_error("the list is not shown");
        return *page;
    }

    TF_OccurrenceDetail& Detail() {
        auto* page = Harness_->Active<TF_OccurrenceDetail>();
        if (!page) throw std::runtime_error("the detail is not shown");
        return *page;
    }

    // Opens the detail of the list row at that position of the whole result.
    void ClickDetail(size_t position) {
        // The row index counts the whole result, not the current page. With ten rows a page, index
        // 11 is the second row of page 1.
        Harness_->Fire("grdReport", "cell," + std::to_string(position) + "," + std::to_string(TF_Occurrences::colDetail));
    }

    fs::path Folder12_;
    std::unique_ptr<TPageHarness> Harness_;
};

TEST_P(OccurrenceSearchPagesTest, FromTheMenuOkListsEverythingNewestFirstAPageAtATime) {
    TF_OccurrenceFilter& search = OpenFromMenu();
    EXPECT_EQ(search.rgSort.ItemIndex, 0);
    EXPECT_EQ(search.rgSortType.ItemIndex, 1);
    EXPECT_TRUE(Has(Harness_->Html(), "Ordenar pelo número da ocorrência"));
    EXPECT_TRUE(Has(Harness_->Html(), "Descendente"));
    EXPECT_FALSE(search.AdvancedOpen());
    EXPECT_FALSE(search.chkDate.Checked);
    EXPECT_FALSE(Has(Harness_->Html(), "id=\"edtOccurrence\"")) << "the advanced part starts closed";

    Harness_->Fire("btnOK");
    // Defaults sort by number descending, so all twelve codes come newest first. With ten rows a
    // page, the first page holds 12 down to 3.
    EXPECT_EQ(Codes(*List().Search().Matches), (std::vector<int32_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(List().grdReport.PageRows().size(), 10u);
    EXPECT_TRUE(Has(Harness_->Html(), "Ronda 3"));
    EXPECT_FALSE(Has(Harness_->Html(), "Ronda 2")) << "the second page is not read";
    for (const char* word : {"Primeiro", "Anterior", "Próximo", "Último", "Mostrar", "ocorrências por página"})
        EXPECT_TRUE(Has(Harness_->Html(), word)) << "the pager reads " << word;

    Harness_->Fire("grdReport", "page,1");
    // Page 1 holds the remaining two rows, codes 2 and 1.
    EXPECT_EQ(List().grdReport.PageRows().size(), 2u);
    ClickDetail(11);
    EXPECT_EQ(Detail().Item().Occurrence.CODE, 1) << "the position counts the rows of earlier pages";
    Harness_->Fire("lnkBack");
    EXPECT_EQ(List().grdReport.CurrentPage(), 1) << "Back returns to the page the detail was opened from";

    // This happens while on page 1, whose first row is index 10. With five rows a page, index 10
    // falls on page 10 / 5 = 2.
    Harness_->Type("grdReport_size_top", "5");
    Harness_->Fire("grdReport", "size");
    EXPECT_EQ(List().grdReport.PageSize, 5);
    EXPECT_EQ(List().grdReport.CurrentPage(), 2) << "the first row shown stays in sight";
    Harness_->Fire("grdReport", "page,0");
    EXPECT_EQ(List().grdReport.PageRows().size(), 5u);
}

TEST_P(OccurrenceSearchPagesTest, CriteriaCountAfterTheAdvancedPartClosesAndBackShowsThemAgain) {
    OpenFromMenu();
    Harness_->Fire("imgFilters");
    ASSERT_TRUE(Harness_->Active<TF_OccurrenceFilter>()->AdvancedOpen());
    // Types are listed by name, so row 0 is Alarme and row 1 is Intrusão, code 11.
    Harness_->Type("grdOccurrenceType_1_0", "1");  // Intrusão: types are listed by name
    // The stored criterion is trimmed to "rond", and it still matches "Ronda N".
    Harness_->Type("edtOccurrence", "  rond  ");
    Harness_->Type("grdCameras_0_0", "1");
    Harness_->Type("grdCameras_1_0", "1");
    // Closing the advanced part again must not drop what was typed in it.
    Harness_->Fire("imgFilters");
    ASSERT_FALSE(Harness_->Active<TF_OccurrenceFilter>()->AdvancedOpen());
    Harness_->Type("rgSort", "2");  // by operator
    Harness_->Type("rgSortType", "0");
    Harness_->Fire("btnOK");

    const TOccurrenceFilterData criteria = List().Search().Criteria;
    EXPECT_EQ(criteria.TypeCodes, TIntegerArray{11});
    EXPECT_EQ(criteria.OccurrenceWords, "rond");
    EXPECT_EQ(criteria.OrderBy, ooOperator);
    EXPECT_EQ(criteria.Direction, sdAscending);
    EXPECT_EQ(criteria.MinDate, -1) << "the date box was not checked";
    // Type 11 gives 3, 6, 9 and 12. The words "rond" drop 12, whose text is markup. Only
    // occurrences 3 and 12 have a checked camera, so 3 is the only match.
    EXPECT_EQ(Codes(*List().Search().Matches), std::vector<int32_t>{3});

    Harness_->Fire("lnkBack");
    TF_OccurrenceFilter& again = *Harness_->Active<TF_OccurrenceFilter>();
    // Returning with advanced criteria set reopens the advanced part and refills every control
    // from the stored criteria.
    EXPECT_TRUE(again.AdvancedOpen());
    EXPECT_EQ(again.rgSort.ItemIndex, 2);
    EXPECT_EQ(again.rgSortType.ItemIndex, 0);
    EXPECT_EQ(again.edtOccurrence.Text, "rond");
    const TOccurrenceFilterData shown = again.Gather();
    EXPECT_EQ(shown.TypeCodes, criteria.TypeCodes);
    EXPECT_EQ(shown.CameraCodes, criteria.CameraCodes);
    EXPECT_EQ(shown.OrderBy, criteria.OrderBy);
}

TEST_P(OccurrenceSearchPagesTest, TheDateRangeCountsOnlyWhileItsBoxIsChecked) {
    OpenFromMenu();
    // Types the same day, month November and year 2026 into both ends of the range.
    const auto range = [this](const std::string& day) {
        for (const char* selector : {"dsMinDate", "dsMaxDate"}) {
            Harness_->Type(std::string(selector) + "_d", day);
            Harness_->Type(std::string(selector) + "_m", "11");
            Harness_->Type(std::string(selector) + "_y", "2026");
        }
    };
    range("5");
    Harness_->Fire("btnOK");
    EXPECT_EQ(List().Search().Matches->Count(), 12u) << "the range is ignored while the box is not checked";

    Harness_->Fire("lnkBack");
    range("5");
    Harness_->Type("chkDate", "1");
    Harness_->Fire("btnOK");
    // Both ends on day 5 still match occurrence 5 at 10:00, so the upper end covers the whole day.
    EXPECT_EQ(Codes(*List().Search().Matches), std::vector<int32_t>{5}) << "both ends of one day";

    Harness_->Fire("lnkBack");
    // Occurrences run from November 1 to 12, so day 30 matches nothing.
    range("30");
    Harness_->Type("chkDate", "1");
    Harness_->Fire("btnOK");
    EXPECT_TRUE(Harness_->Active<TF_OccurrenceFilter>()) << "nothing found: the search stays";
    EXPECT_EQ(Harness_->Alerts(), std::vector<std::string>{"Nenhum registro encontrado"});
    // A failed search leaves the search page and its checked box as they were.
    EXPECT_TRUE(Harness_->Active<TF_OccurrenceFilter>()->chkDate.Checked);
}

TEST_P(OccurrenceSearchPagesTest, BlocksEscapeTypedTextKeepItsLinesAndShowOnlyTheDatesAndRecorderThatDiffer) {
    OpenFromMenu(lgEnglish);
    Harness_->Fire("btnOK");
    const std::string& html = Harness_->Html();
    EXPECT_FALSE(Has(html, "<script>alert")) << "nothing typed becomes markup";
    // The markup is escaped, the apostrophe becomes &#39; and the newline becomes <br />.
    EXPECT_TRUE(Has(html, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;<br />Segunda linha")) << html;
    EXPECT_TRUE(Has(html, "Chamar &amp; avisar"));

    TOccurrenceFilter filter(Connection());
    // Items come back in the order of the requested codes, so items[0] is occurrence 12.
    const TOccurrenceFilterItemList items = filter.Load(std::vector<int32_t>{12, 11});
    ASSERT_EQ(items.size(), 2u);
    const std::string newest = OccurrenceBlock(items[0], lgEnglish).Str();
    // Shown because occurrence 12 was registered an hour after it happened.
    EXPECT_TRUE(Has(newest, "<B>Registration date:  </B> ")) << newest;
    // Shown because owner 1 differs from operator 2.
    EXPECT_TRUE(Has(newest, "<B>Author:  </B> 1 - Administrador do sistema")) << newest;
    EXPECT_TRUE(Has(newest, "<B>Sinais: </B> Fumaça, Ruído<BR><BR>")) << "two items of one field on one line: " << newest;
    const std::string plain = OccurrenceBlock(items[1], lgPortuguese).Str();
    // For occurrence 11 the registration date equals the occurrence date and the owner equals the
    // operator (3), so neither line appears.
    EXPECT_FALSE(Has(plain, "Data do cadastro")) << "recorded at the moment it happened";
    EXPECT_FALSE(Has(plain, "Autor")) << "recorded by its own operator";
    EXPECT_TRUE(Has(plain, "<B>Número da ocorrência:  </B> 11<BR><BR>")) << plain;
}

TEST_P(OccurrenceSearchPagesTest, TheListPrintsTheCheckedOccurrencesOfEveryPage) {
    OpenFromMenu();
    Harness_->Fire("btnOK");
    Harness_->Fire("lnkPrint");
    // Printing with no row checked only alerts and produces no file.
    EXPECT_EQ(Harness_->Alerts(), std::vector<std::string>{"Por favor, selecione as ocorrências a serem impressas"});
    EXPECT_TRUE(Harness_->Downloads().empty());

    Harness_->Type("grdReport_0_0", "1");
    Harness_->Fire("grdReport", "page,1");
    // Row 0 is code 12 and row 11 is code 1. The check made on page 0 must survive the move to
    // page 1.
    Harness_->Type("grdReport_11_0", "1");
    Harness_->Fire("lnkPrint");
    const auto files = Harness_->Downloads();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].FileName, "Lista de ocorrências.pdf");
    const std::string text = PdfPages(files[0].Content).at(0);
    EXPECT_TRUE(Has(text, "Ocorrência: 12")) << text;
    // The newline tells code 1 apart from codes 11 and 12.
    EXPECT_TRUE(Has(text, "Ocorrência: 1\n")) << text;
    EXPECT_FALSE(Has(text, "Ocorrência: 11")) << text;
    EXPECT_TRUE(Has(text, "Visualização de Ocorrências"));
}

TEST_P(OccurrenceSearchPagesTest, TheDetailShowsCamerasAndFilesDownloadsThemAndPrints) {
    OpenFromMenu();
    Harness_->Fire("btnOK");
    ClickDetail(0);
    TF_OccurrenceDetail& detail = Detail();
    EXPECT_EQ(detail.Item().Occurrence.CODE, 12);
    // Occurrence 12 is linked to both cameras.
    EXPECT_EQ(detail.grdCameras.PageRows().size(), 2u);
    EXPECT_TRUE(Has(Harness_->Html(), "Entrada principal"));
    EXPECT_TRUE(Has(Harness_->Html(), "&lt;script&gt;"));
    EXPECT_FALSE(Has(Harness_->Html(), "<script>alert"));
    ASSERT_EQ(detail.Item().Files, (TStringArray{"câmera 1.avi", "foto.jpg"}));

    // Firing twice shows a repeated click still yields exactly one download with the same bytes.
    for (int click = 0; click < 2; ++click) {
        Harness_->Fire("grdFiles", "cell,0,0");
        const auto files = Harness_->Downloads();
        ASSERT_EQ(files.size(), 1u) << click;
        EXPECT_EQ(files[0].FileName, "câmera 1.avi");
        EXPECT_EQ(files[0].Content, kClip) << "byte for byte";
    }

    // The file stays in the listed files but is gone from disk, so the click alerts instead of
    // downloading.
    fs::remove(Folder12_ / "foto.jpg");
    Harness_->Fire("grdFiles", "cell,1,0");
    EXPECT_EQ(Harness_->Alerts(), std::vector<std::string>{"Arquivo não encontrado"});
    EXPECT_TRUE(Harness_->Downloads().empty());

    Harness_->Fire("lnkPrint");
    const auto printed = Harness_->Downloads();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].FileName, "Ocorrência 12.pdf");
    const std::string text = PdfPages(printed[0].Content).at(0);
    // Cameras are printed as name - description, joined by "; ".
    EXPECT_TRUE(Has(text, "Pátio - Fundos; Portaria - Entrada principal")) << "cameras are separated: " << text;
    EXPECT_TRUE(Has(text, "Fumaça, Ruído")) << text;
    EXPECT_TRUE(Has(text, "Chamar & avisar")) << text;

    Harness_->Fire("lnkBack");
    // Back from the detail keeps the same result of twelve matches.
    EXPECT_EQ(List().Search().Matches->Count(), 12u);
}

// Gives each parameterised test above the backend parameters this macro supplies.
TELVORA_INSTANTIATE_BACKENDS(OccurrenceSearchPagesTest);

TEST(OccurrenceFilePathTest, OnlyARegularFileOfTheOccurrencesOwnFolderIsServed) {
    // The process id keeps concurrent runs from sharing a folder. Removing it first clears
    // leftovers from an earlier run.
    const fs::path root = fs::temp_directory_path() / ("telvora-files-" + std::to_string(getpid()));
    fs::remove_all(root);
    WriteTestFile(root / "7" / "clip.avi", "clip");
    WriteTestFile(root / "7" / "sub" / "inner.avi", "inner");
    WriteTestFile(root / "secret.txt", "secret");
    // The link sits inside folder 7 but points at a file outside it.
    fs::create_symlink(root / "secret.txt", root / "7" / "link.txt");
    const std::string path = root.string() + "/";
    struct TCase {
        std::string Name;
        bool Served;
    } cases[] = {{"clip.avi", true},   {"..", false},          {".", false},          {"", false},
                 {"../secret.txt", false}, {"sub/inner.avi", false}, {"sub", false},  {"link.txt", false},
                 {"sub\\inner.avi", false}, {std::string("clip.avi\0x", 10), false}, {"missing.avi", false}};
    for (const TCase& test : cases) {
        const std::string served = OccurrenceFilePath(path, 7, test.Name);
        EXPECT_EQ(!served.empty(), test.Served) << test.Name;
        // Reading the content confirms the path points at the right file.
        if (test.Served) EXPECT_EQ(ReadTestFile(served), "clip");
    }
    fs::remove_all(root);
}

}  // namespace
