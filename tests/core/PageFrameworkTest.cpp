/*
 * Tests the page framework through a harness that drives the web application the way a browser
 * would. It covers the creation of sessions and the start parameters a session keeps from its
 * first request. It checks the rendering counter that refuses posts from older tabs, and menu
 * links filtered by the user's types. It also covers each session's own language, the escaping of
 * typed text, the error page with its restart link, and the expiry of sessions with their uploads.
 * A small menu page with one field and two buttons is the page under test, shown by setting the
 * session's user directly rather than by logging in.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/BasePages.h"
#include "core/MainPage.h"
#include "tests/support/PageHarness.h"
#include "core/ServerController.h"
#include "tests/support/ServerFixture.h"
#include "web/WebApplication.h"

namespace fs = std::filesystem;

namespace {

// Each entry gives a key, its Portuguese text and its English text; the English column is what the
// language test finds as "Test page".
constexpr TTextEntry kTestTexts[] = {
    {"lblModuleName", "Página de teste", "Test page"},
    {"btnSave", "Salvar", "Save"},
    {"btnFail", "Falhar", "Fail"},
};
const TTextTable TestTexts("test", kTestTexts);

// A menu page with a field, a button that echoes it and a button that fails.
class TF_TestMenu : public TF_BaseMenu {
public:
    // Each control is created through Add under its id and then placed into regContent in the
    // order field, save, fail.
    explicit TF_TestMenu(TUserSession& session)
        : TF_BaseMenu(session, TestTexts),
          edtName(Add<TEdit>("edtName")),
          btnSave(Add<TButton>("btnSave")),
          btnFail(Add<TButton>("btnFail")) {
        regContent.Controls.insert(regContent.Controls.end(), {&edtName, &btnSave, &btnFail});
        // Saves counts only the clicks that reach the handler, so a refused post leaves it at
        // zero.
        btnSave.OnClick = [this] { ++Saves; };
        // The handler throws so that the tests can reach the error page through an ordinary event.
        btnFail.OnClick = [] { throw std::runtime_error("a database went away"); };
    }
    TEdit& edtName;
    TButton& btnSave;
    TButton& btnFail;
    int Saves = 0;

protected:
    // Captions are read from the text table here rather than in the constructor, so they follow
    // the session's current language.
    void ApplyTexts() override {
        lblModuleName.Caption = Text("lblModuleName");
        btnSave.Caption = Text("btnSave");
        btnFail.Caption = Text("btnFail");
    }
};

class PageFrameworkTest : public TServerTest {
protected:
    // Opens a session and shows the test page for a user of the given types.
    TF_TestMenu& OpenTestPage(TPageHarness& harness, TUserTypes types, int32_t key = 10) {
        harness.Open();
        // The harness hands out the base session type; the server's sessions are TUserSession.
        auto& session = dynamic_cast<TUserSession&>(harness.Session());
        session.User.CODE_PK = key;
        session.User.ENABLED = true;
        session.User.Types = std::move(types);
        session.SetActivePage(std::make_unique<TF_TestMenu>(session));
        harness.Reload();
        return *harness.Active<TF_TestMenu>();
    }
};

// Matches the exact attribute id="...", so a link counts as shown only when an element carries
// that id.
bool Shows(const std::string& html, const std::string& id) { return html.find("id=\"" + id + "\"") != std::string::npos; }

TEST_P(PageFrameworkTest, ANewSessionStartsAtTheFirstPageWithItsStartParameters) {
    Start();
    TPageHarness harness(*Application_);
    // Start parameters are kept URL-decoded: CAMERA=C%C3%A2mera%201 is read back as "Câmera 1".
    harness.Open("Redirect=OCCURRENCE_INSERT&CAMERA=C%C3%A2mera%201");
    ASSERT_NE(harness.Active<TF_Main>(), nullptr);
    EXPECT_NE(harness.Html().find("Bem vindo ao"), std::string::npos);
    EXPECT_EQ(harness.Session().StartParameters().Value("CAMERA"), "Câmera 1");

    TPageHarness posting(*Application_);
    // A posted form keeps its fields the same way, and each harness has its own session, which
    // makes two sessions in all.
    posting.OpenPosting({{"Redirect", "OCCURRENCE_INSERT"}, {"FILE0", "clip.avi"}, {"SIZE0", "1024"}});
    EXPECT_EQ(posting.Session().StartParameters().Value("SIZE0"), "1024");
    EXPECT_EQ(Application_->SessionCount(), 2u);
}

TEST_P(PageFrameworkTest, ASessionKeepsOnlyTheStartParametersOfThePlugIn) {
    Start();
    std::vector<std::pair<std::string, std::string>> posted = {
        {"redirect", "occurrence_insert"}, {"junk", std::string(1000, 'x')}, {"DateTime", "2026-12-12 14:30:00"},
        {"LANGUAGE", "2"},  {"CAMERA", "Portaria,"}, {"FILE0", "a.avi"}, {"SIZE0", "10"}, {"FILEX", "b.avi"},
        {"SIZE", "1"},      {"FILE12345", "c.avi"},   {"__EVENT", "btnOK"}, {"FILE12", "d.avi"}, {"SIZE12", "20"},
    };
    // Adds 2000 more fields that cycle through FILE0 to FILE99, making the list long enough to be
    // cut.
    for (int i = 0; i < 2000; ++i) posted.emplace_back("FILE" + std::to_string(i % 100), "e.avi");
    TPageHarness harness(*Application_);
    harness.OpenPosting(posted);
    const auto& kept = harness.Session().StartParameters().Fields();
    ASSERT_GE(kept.size(), 8u);
    // The first eight kept fields follow the posted order. They leave out junk, FILEX, SIZE
    // without a number, FILE12345 and __EVENT, and redirect keeps its lower-case spelling and
    // value.
    const std::vector<std::pair<std::string, std::string>> first(kept.begin(), kept.begin() + 8);
    EXPECT_EQ(first, (std::vector<std::pair<std::string, std::string>>{{"redirect", "occurrence_insert"},
                                                                        {"DateTime", "2026-12-12 14:30:00"},
                                                                        {"LANGUAGE", "2"},
                                                                        {"CAMERA", "Portaria,"},
                                                                        {"FILE0", "a.avi"},
                                                                        {"SIZE0", "10"},
                                                                        {"FILE12", "d.avi"},
                                                                        {"SIZE12", "20"}}));
    EXPECT_LT(kept.size(), 1000u) << "a long list is cut";
    // Keeping plug-in parameters is what puts the main page into plug-in mode.
    EXPECT_TRUE(harness.Active<TF_Main>()->PluginMode());

    // Only parameters the plug-in never sends: an ordinary log-in page.
    TPageHarness browser(*Application_);
    browser.Open("utm_source=mail&x=1");
    EXPECT_TRUE(browser.Session().StartParameters().Fields().empty());
    EXPECT_FALSE(browser.Active<TF_Main>()->PluginMode());
}

TEST_P(PageFrameworkTest, AClickOnAnOlderTabShowsTheCurrentPageWithAMessageInTheSessionLanguage) {
    Start();
    struct TCase {
        int Language;
        const char* Text;
    };
    const TCase cases[] = {
        {lgPortuguese, "Esta página estava desatualizada e foi recarregada. Por favor, repita a operação."},
        {lgEnglish, "This page was out of date and has been reloaded. Please repeat the operation."},
    };
    // Each case opens its own harness, so every language starts from a fresh session.
    for (const TCase& test : cases) {
        TPageHarness harness(*Application_);
        TF_TestMenu& page = OpenTestPage(harness, {utOperator});
        dynamic_cast<TUserSession&>(harness.Session()).SetLanguage(test.Language);
        // The counter of the rendering the tab holds now; the Reload that follows renders again,
        // so this value becomes an older tab's.
        const std::string olderTab = std::to_string(page.RenderCount());
        harness.Reload();
        // The post names a real button with the old counter. The event must not run, the field
        // must not take the posted value, one alert must appear in the session language, and the
        // same page object must stay active.
        harness.PostRaw({{"__TRACK", olderTab}, {"__EVENT", "btnSave"}, {"__ARGS", ""}, {"edtName", "x"}});
        EXPECT_EQ(page.Saves, 0);
        EXPECT_EQ(page.edtName.Text, "");
        EXPECT_EQ(harness.Alerts(), std::vector<std::string>{test.Text});
        EXPECT_EQ(harness.Active<TF_TestMenu>(), &page);
    }
}

TEST_P(PageFrameworkTest, StartUpProblemsShowTheirTextsWithoutTheRestartLink) {
    // The test expects the server to start with a problem. The exception page should name only the
    // not-configured problem, mention neither the database nor the FTP port, and show no restart
    // link.
    Start(false);
    TPageHarness harness(*Application_);
    harness.Open();
    ASSERT_NE(harness.Active<TF_Exception>(), nullptr);
    const std::string& html = harness.Html();
    EXPECT_NE(html.find("O Quorvex Telvora não pode ser iniciado"), std::string::npos);
    EXPECT_NE(html.find("ainda não foi configurado"), std::string::npos);
    EXPECT_EQ(html.find("banco de dados"), std::string::npos);
    EXPECT_EQ(html.find("porta FTP"), std::string::npos);
    EXPECT_FALSE(Shows(html, "lnkRestart"));
}

TEST_P(PageFrameworkTest, TheMenuFollowsTheUserTypes) {
    Start();
    const std::vector<std::string> links = {"HeaderOccurrence", "lnkOccurrenceInsert", "lnkOccurrenceSearch",
                                            "lnkOccurrenceTypes", "lnkHelpDeskInsert", "lnkHelpDeskSearch",
                                            "lnkHelpDeskAdvSearch", "HeaderAdministration", "lnkUsers",
                                            "lnkConfigurations", "HeaderUser", "lnkExit"};
    struct TCase {
        std::string Who;
        TUserTypes Types;
        int32_t Key;
        std::set<std::string> Shown;
    };
    // A technician sees only the request search among the working links. A user with no type still
    // gets the occurrence header, without its links. The built-in administrator, with key 1, gets
    // no insertion links even though it has the operator type.
    const std::vector<TCase> cases = {
        {"technician only", {utTechnician}, 10, {"lnkHelpDeskSearch", "HeaderUser", "lnkExit"}},
        {"operator only", {utOperator}, 10,
         {"HeaderOccurrence", "lnkOccurrenceInsert", "lnkHelpDeskInsert", "lnkHelpDeskSearch", "HeaderUser", "lnkExit"}},
        {"no type", {}, 10, {"HeaderOccurrence", "lnkHelpDeskSearch", "HeaderUser", "lnkExit"}},
        {"built-in administrator with the operator type", {utAdministrator, utOperator}, 1,
         {"HeaderOccurrence", "lnkOccurrenceSearch", "lnkOccurrenceTypes", "lnkHelpDeskSearch", "lnkHelpDeskAdvSearch",
          "HeaderAdministration", "lnkUsers", "lnkConfigurations", "HeaderUser", "lnkExit"}},
    };
    for (const TCase& test : cases) {
        TPageHarness harness(*Application_);
        OpenTestPage(harness, test.Types, test.Key);
        for (const std::string& link : links) {
            // Html is read again for each link, and the message names the case and the link, so a
            // failure points at one pair.
            EXPECT_EQ(Shows(harness.Html(), link), test.Shown.contains(link)) << test.Who << ": " << link;
        }
    }
}

TEST_P(PageFrameworkTest, AHiddenMenuLinkCannotBeFiredByACraftedPost) {
    Start();
    int usersOpened = 0;
    int searchesOpened = 0;
    // The menu rows' actions are replaced by counters over locals. They are reset to nullptr at
    // the end, because the lambdas would refer to this test's locals once it has returned.
    TMenuActions::Set("lnkUsers", [&] { ++usersOpened; });
    TMenuActions::Set("lnkHelpDeskSearch", [&] { ++searchesOpened; });
    TPageHarness harness(*Application_);
    TF_TestMenu& page = OpenTestPage(harness, {utOperator});
    // The operator never sees lnkUsers, so even with the current counter the post must not reach
    // its action.
    harness.PostRaw({{"__TRACK", std::to_string(page.RenderCount())}, {"__EVENT", "lnkUsers"}, {"__ARGS", ""}});
    EXPECT_EQ(usersOpened, 0);
    harness.Fire("lnkHelpDeskSearch");
    EXPECT_EQ(searchesOpened, 1);
    // A stale post (the counter of an older rendering) does nothing either.
    harness.PostRaw({{"__TRACK", "1"}, {"__EVENT", "lnkHelpDeskSearch"}, {"__ARGS", ""}});
    EXPECT_EQ(searchesOpened, 1);
    TMenuActions::Set("lnkUsers", nullptr);
    TMenuActions::Set("lnkHelpDeskSearch", nullptr);
}

TEST_P(PageFrameworkTest, TheLanguageOfOneSessionLeavesTheOthersAlone) {
    Start();
    TPageHarness english(*Application_);
    TPageHarness portuguese(*Application_);
    OpenTestPage(english, {utOperator});
    OpenTestPage(portuguese, {utOperator});
    dynamic_cast<TUserSession&>(english.Session()).SetLanguage(lgEnglish);
    english.Reload();
    portuguese.Reload();
    EXPECT_NE(english.Html().find(">Exit<"), std::string::npos);
    EXPECT_NE(english.Html().find("Test page"), std::string::npos);
    EXPECT_NE(portuguese.Html().find(">Sair<"), std::string::npos);
    EXPECT_EQ(portuguese.Html().find(">Exit<"), std::string::npos);
}

TEST_P(PageFrameworkTest, TypedTextComesBackEscaped) {
    Start();
    TPageHarness harness(*Application_);
    TF_TestMenu& page = OpenTestPage(harness, {utOperator});
    harness.Type("edtName", "<script>alert(1)</script>\"'&");
    harness.Fire("btnSave");
    EXPECT_EQ(page.Saves, 1);
    EXPECT_EQ(page.edtName.Text, "<script>alert(1)</script>\"'&");
    EXPECT_EQ(harness.Html().find("<script>alert(1)"), std::string::npos);
    EXPECT_NE(harness.Html().find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"), std::string::npos);
}

TEST_P(PageFrameworkTest, AnExceptionInAnEventShowsTheErrorPageAndTheSessionLivesOn) {
    Start();
    TPageHarness harness(*Application_);
    OpenTestPage(harness, {utOperator}, 42);
    // The id is kept to show later that the restart makes a new session while the old one still
    // exists.
    const std::string sessionId = harness.Session().Id();
    harness.Fire("btnFail");
    ASSERT_NE(harness.Active<TF_Exception>(), nullptr);
    EXPECT_NE(harness.Html().find("Um erro ocorreu ao processar sua requisição."), std::string::npos);
    EXPECT_TRUE(Shows(harness.Html(), "lnkRestart"));
    EXPECT_EQ(dynamic_cast<TUserSession&>(harness.Session()).User.CODE_PK, 42);

    // The link leads to the root of whatever server the browser reached, not to a host the request named.
    THttpRequest click;
    click.Method = "POST";
    // The request is built by hand with a Host header that names another server, the session
    // cookie copied from the harness and the current counter. The redirect must still point to
    // "/".
    click.Target = click.Path = "/s/" + sessionId + "/";
    click.RemoteAddress = "127.0.0.1";
    click.Host = "attacker.example";
    click.Port = 80;
    click.Headers = {{"Host", "attacker.example"},
                     {"Cookie", std::string(TWebApplication::kKeyCookie) + "=" +
                                    harness.Cookies().at(TWebApplication::kKeyCookie)},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
    click.Body = "__EVENT=lnkRestart&__ARGS=&__TRACK=" + std::to_string(harness.Page()->RenderCount());
    const THttpResponse restart = Application_->Handle(click);
    EXPECT_EQ(restart.Status, 303);
    EXPECT_EQ(restart.Header("Location"), "/");

    // After a Reload, the harness follows the restart link itself.
    harness.Reload();
    harness.Fire("lnkRestart");
    EXPECT_NE(harness.Session().Id(), sessionId);
    EXPECT_NE(harness.Active<TF_Main>(), nullptr);
    // The old session is still found by its id after the restart.
    EXPECT_NE(Application_->FindSession(sessionId), nullptr);
}

TEST_P(PageFrameworkTest, AnExpiredSessionTakesItsUploadsAlong) {
    Start();
    TPageHarness harness(*Application_);
    harness.Open();
    auto& session = dynamic_cast<TUserSession&>(harness.Session());
    // The form key in upper case; the FTP file named with the same letters in lower case must go
    // too, while the upload of another key stays.
    const std::string temp = "0123456789ABCDEF0123456789ABCDEF";
    const std::string occurrences = Controller_->OccurrencePath();
    // The paths are joined by plain concatenation, which relies on OccurrencePath and FtpRootPath
    // ending with a separator.
    fs::create_directories(occurrences + temp);
    std::ofstream(occurrences + temp + "/clip.avi") << "x";
    fs::create_directories(Controller_->FtpRootPath());
    std::ofstream(Controller_->FtpRootPath() + temp + "-cam1.avi") << "x";
    std::ofstream(Controller_->FtpRootPath() + "0123456789abcdef0123456789abcdef-cam2.avi") << "x";
    std::ofstream(Controller_->FtpRootPath() + "FEDCBA9876543210FEDCBA9876543210-other.avi") << "x";
    session.AddPendingUpload(temp);

    // With a zero timeout, every session counts as expired at the sweep that follows.
    Application_->SetSessionTimeout(std::chrono::milliseconds(0));
    Application_->SweepExpired();
    EXPECT_EQ(Application_->SessionCount(), 0u);
    EXPECT_FALSE(fs::exists(occurrences + temp));
    EXPECT_FALSE(fs::exists(Controller_->FtpRootPath() + temp + "-cam1.avi"));
    EXPECT_FALSE(fs::exists(Controller_->FtpRootPath() + "0123456789abcdef0123456789abcdef-cam2.avi"));
    EXPECT_TRUE(fs::exists(Controller_->FtpRootPath() + "FEDCBA9876543210FEDCBA9876543210-other.avi"));

    // The expired session's address now gives the time-out page and creates nothing.
    harness.Reload();
    EXPECT_NE(harness.LastResponse().FilePath.find("SessionTimeOut.html"), std::string::npos);
    EXPECT_EQ(Application_->SessionCount(), 0u);
}

TELVORA_INSTANTIATE_BACKENDS(PageFrameworkTest);

}  // namespace
