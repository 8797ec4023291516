/*
 * Checks who may use each page of the server. Every page class is shown to seven kinds of session
 * user and must either render or send the user away with one alert. A register left on the screen
 * must judge a click by the rights the user has at the moment of that click. For every combination
 * of user types and in both languages, each menu row a user sees must open its page, and posts
 * naming hidden rows must change nothing. Every page must also render in both languages without
 * unresolved text keys or empty captions. The fixture starts the server and registers the menu's
 * pages before each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <typeindex>

#include "Pages.h"
#include "core/BasePages.h"
#include "core/ConfigurationPage.h"
#include "core/MainPage.h"
#include "core/UserRegister.h"
#include "data/User.h"
#include "devices/DevicePages.h"
#include "helpdesk/RequestCustomFieldsPage.h"
#include "helpdesk/RequestInsertPage.h"
#include "helpdesk/RequestListPage.h"
#include "helpdesk/RequestPage.h"
#include "helpdesk/RequestSearchPage.h"
#include "helpdesk/RequestTypeRegister.h"
#include "occurrences/OccurrenceDetail.h"
#include "occurrences/OccurrenceFilterPage.h"
#include "occurrences/OccurrenceInsert.h"
#include "occurrences/OccurrenceList.h"
#include "occurrences/OccurrenceSendFiles.h"
#include "occurrences/CustomFieldsPage.h"
#include "occurrences/OccurrenceTypeRegister.h"
#include "reports/ChartView.h"
#include "reports/ReportConfig.h"
#include "tests/support/HtmlForm.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace {

// Who is in the session.
enum class TWho { NoUser, NoType, Administrator, Operator, Technician, BuiltIn, DisabledAdministrator };

// Readable names for the failure messages; "?" covers a value outside the listed ones.
const char* NameOf(TWho who) {
    switch (who) {
        case TWho::NoUser: return "no user";
        case TWho::NoType: return "a user without types";
        case TWho::Administrator: return "an administrator";
        case TWho::Operator: return "an operator";
        case TWho::Technician: return "a technician";
        case TWho::BuiltIn: return "the built-in administrator";
        case TWho::DisabledAdministrator: return "a disabled administrator";
    }
    return "?";
}

// kEveryone lists all seven kinds. kLoggedIn leaves out both no user and the disabled
// administrator, so a disabled account is refused as if no one were logged in.
const std::set<TWho> kEveryone = {TWho::NoUser,   TWho::NoType,     TWho::Administrator,        TWho::Operator,
                                  TWho::Technician, TWho::BuiltIn, TWho::DisabledAdministrator};
const std::set<TWho> kLoggedIn = {TWho::NoType, TWho::Administrator, TWho::Operator, TWho::Technician, TWho::BuiltIn};
// The built-in administrator counts among the administrators here, unlike on the operators' pages.
const std::set<TWho> kAdministrators = {TWho::Administrator, TWho::BuiltIn};

constexpr TTextEntry kOperatorTexts[] = {{"lblModuleName", "Inserção", "Insertion"}};
const TTextTable OperatorTexts("operator", kOperatorTexts);

// A page as the insertion pages will be: operators only, and never the built-in administrator.
class TF_OperatorOnly : public TF_BaseMenu {
public:
    explicit TF_OperatorOnly(TUserSession& session) : TF_BaseMenu(session, OperatorTexts) {}
    // Operators only, and NotBuiltInAdministrator also shuts out the built-in administrator,
    // although that user has the operator type.
    TPageRights Rights() const override {
        TPageRights rights = TPageRights::UserTypes({utOperator});
        rights.NotBuiltInAdministrator = true;
        return rights;
    }

protected:
    void ApplyTexts() override { lblModuleName.Caption = Text("lblModuleName"); }
};

// Make builds a fresh page for a given session, and Allowed lists who must keep that page after a
// render; everyone else must be refused.
struct TPageCase {
    std::string Name;
    std::function<std::unique_ptr<TPage>(TUserSession&)> Make;
    std::set<TWho> Allowed;
};

// A user other than the session's, for the recovery and forced password pages, which every kind of
// user may see.
TUserData RecoveringUser() {
    TUserData user;
    user.CODE_PK = 10;
    user.USERNAME = "ana";
    user.EMAIL = "ana@example.com";
    user.QUESTION = "Qual a sua cor preferida?";
    return user;
}

// Every page class the server has, and who may use it.
std::vector<TPageCase> ServerPages() {
    // The operator-only pages list TWho::Operator alone, so the built-in administrator, with its
    // operator type, must be refused there.
    return {
        {"log-in", [](TUserSession& s) { return std::make_unique<TF_Main>(s); }, kEveryone},
        {"error", [](TUserSession& s) { return std::make_unique<TF_Exception>(s, "", true); }, kEveryone},
        {"password recovery", [](TUserSession& s) { return std::make_unique<TF_PasswordRecovery>(s, RecoveringUser()); },
         kEveryone},
        {"forced password change",
         [](TUserSession& s) { return std::make_unique<TF_ChangePassword>(s, RecoveringUser(), false, false); }, kEveryone},
        {"voluntary password change",
         [](TUserSession& s) { return std::make_unique<TF_ChangePassword>(s, s.User, true, true); }, kLoggedIn},
        {"main", [](TUserSession& s) { return std::make_unique<TF_Logged>(s); }, kLoggedIn},
        {"user register", [](TUserSession& s) { return std::make_unique<TF_UserRegister>(s); }, kAdministrators},
        {"camera register", [](TUserSession& s) { return std::make_unique<TF_CameraRegister>(s); }, kAdministrators},
        {"IO controller register", [](TUserSession& s) { return std::make_unique<TF_IOControllers>(s); }, kAdministrators},
        {"video server register", [](TUserSession& s) { return std::make_unique<TF_VideoServers>(s); }, kAdministrators},
        {"configurations", [](TUserSession& s) { return std::make_unique<TF_Configurations>(s); }, kAdministrators},
        {"occurrence insertion", [](TUserSession& s) { return std::make_unique<TF_OccurrenceInsert>(s, TOccurrenceForm{}); },
         {TWho::Operator}},
        {"occurrence files", [](TUserSession& s) { return std::make_unique<TF_OccurrenceSendFiles>(s, TOccurrenceForm{}); },
         {TWho::Operator}},
        {"occurrence saved", [](TUserSession& s) { return std::make_unique<TF_OccurrenceInserted>(s); }, kLoggedIn},
        {"occurrence types", [](TUserSession& s) { return std::make_unique<TF_OccurrenceTypeRegister>(s); },
         kAdministrators},
        {"occurrence custom fields", [](TUserSession& s) { return std::make_unique<TF_OccurrenceCustomFields>(s); },
         kAdministrators},
        {"request insertion", [](TUserSession& s) { return std::make_unique<TF_RequestInsert>(s, -1, ""); },
         {TWho::Operator}},
        {"request list", [](TUserSession& s) { return std::make_unique<TF_RequestList>(s, TRequestListSource{}); },
         kLoggedIn},
        {"request", [](TUserSession& s) { return std::make_unique<TF_Request>(s, 1, TRequestListSource{}); },
         kLoggedIn},
        {"request types", [](TUserSession& s) { return std::make_unique<TF_RequestTypeRegister>(s); }, kAdministrators},
        {"request custom fields", [](TUserSession& s) { return std::make_unique<TF_RequestCustomFields>(s); },
         kAdministrators},
        {"request search",
         [](TUserSession& s) { return std::make_unique<TF_RequestSearch>(s, TRequestFilterData{}); },
         kAdministrators},
        {"occurrence chart configuration",
         [](TUserSession& s) { return std::make_unique<TF_OccurrenceReportConfig>(s, TOccurrenceChartReportFilter{}); },
         kAdministrators},
        {"request chart configuration",
         [](TUserSession& s) { return std::make_unique<TF_RequestReportConfig>(s, TRequestChartReportFilter{}); },
         kAdministrators},
        {"occurrence chart",
         [](TUserSession& s) {
             // The chart views get a report built over the session controller's database
             // connection.
             return std::make_unique<TF_OCcurrenceReportView>(s, TOccurrenceChartReport(s.Controller().DatabaseConnection),
                                                              TChartReportData{}, TOccurrenceChartReportFilter{});
         },
         kAdministrators},
        {"request chart",
         [](TUserSession& s) {
             return std::make_unique<TF_RequestReportView>(s, TRequestChartReport(s.Controller().DatabaseConnection),
                                                           TChartReportData{}, TRequestChartReportFilter{});
         },
         kAdministrators},
        {"occurrence search", [](TUserSession& s) { return std::make_unique<TF_OccurrenceFilter>(s, TOccurrenceFilterData{}); },
         kAdministrators},
        {"occurrence list", [](TUserSession& s) { return std::make_unique<TF_Occurrences>(s, TOccurrenceSearch{}); },
         kAdministrators},
        {"occurrence detail",
         [](TUserSession& s) {
             return std::make_unique<TF_OccurrenceDetail>(s, TOccurrenceFilterItem{}, TOccurrenceSearch{});
         },
         kAdministrators},
    };
}

// kNotAllowed is the alert for a logged-in user without rights; kNoUser is the alert for no user
// or a disabled one.
const std::string kNotAllowed = "Você não tem permissão para usar esta página.";
const std::string kNoUser = "Sua sessão não tem um usuário conectado. Por favor, entre novamente.";

// Reads the rendering counter from the page's form so that a post can look current; it returns an
// empty string if the form has none.
std::string TrackOf(const std::string& html) {
    for (const THtmlField& field : THtmlForm::Read(html).Fields) {
        if (field.Name == "__TRACK") return field.Value;
    }
    return {};
}

bool Shows(const std::string& html, const std::string& id) { return html.find("id=\"" + id + "\"") != std::string::npos; }

class PageRightsTest : public TServerTest {
protected:
    // Stops before Start when the base setup skipped this backend or failed.
    void SetUp() override {
        TServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Start();
        // The menu rows as the server wires them.
        RegisterAllPages();
    }

    TUserSession& SessionOf(TPageHarness& harness) { return dynamic_cast<TUserSession&>(harness.Session()); }

    // Clears the whole user first so that nothing from an earlier case carries over. The built-in
    // administrator has code 1 and every other user has code 10. The disabled administrator has
    // the administrator's types but ENABLED is false.
    void SetUser(TUserSession& session, TWho who) {
        session.User = TUserData{};
        if (who == TWho::NoUser) return;
        session.User.CODE_PK = who == TWho::BuiltIn ? 1 : 10;
        session.User.NAME = "Ana";
        session.User.USERNAME = "ana";
        session.User.ENABLED = who != TWho::DisabledAdministrator;
        switch (who) {
            case TWho::Administrator:
            case TWho::DisabledAdministrator: session.User.Types = {utAdministrator}; break;
            case TWho::Operator: session.User.Types = {utOperator}; break;
            case TWho::Technician: session.User.Types = {utTechnician}; break;
            case TWho::BuiltIn: session.User.Types = {utAdministrator, utOperator}; break;
            default: break;
        }
    }

    // Shows the page to the user as the browser would see it next.
    void Show(TPageHarness& harness, TWho who, const std::function<std::unique_ptr<TPage>(TUserSession&)>& make) {
        TUserSession& session = SessionOf(harness);
        SetUser(session, who);
        session.SetActivePage(make(session));
        harness.Reload();
    }

    // A refused page or event lands on the main page (the log-in page without a user) with the reason.
    void ExpectRefused(TPageHarness& harness, TWho who, const std::string& what) {
        // A logged-in user lands on the logged main page with kNotAllowed. No user, or a disabled
        // one, lands on the log-in page with kNoUser.
        if (kLoggedIn.contains(who)) {
            EXPECT_NE(harness.Active<TF_Logged>(), nullptr) << what;
            EXPECT_EQ(harness.Alerts(), std::vector<std::string>{kNotAllowed}) << what;
        } else {
            EXPECT_NE(harness.Active<TF_Main>(), nullptr) << what;
            EXPECT_EQ(harness.Alerts(), std::vector<std::string>{kNoUser}) << what;
        }
    }
};

TEST_P(PageRightsTest, EveryPageServesOnlyTheUsersItIsFor) {
    std::vector<TPageCase> pages = ServerPages();
    // The operator-only page joins the list to check the built-in administrator rule on its own.
    pages.push_back({"operators' page", [](TUserSession& s) { return std::make_unique<TF_OperatorOnly>(s); }, {TWho::Operator}});
    for (const TPageCase& page : pages) {
        for (const TWho who : kEveryone) {
            const std::string what = std::string(NameOf(who)) + " on the " + page.Name + " page";
            TPageHarness harness(*Application_);
            harness.Open();
            TUserSession& session = SessionOf(harness);
            SetUser(session, who);
            std::unique_ptr<TPage> created = page.Make(session);
            // The dynamic type is recorded before ownership moves to the session, then compared
            // after the Reload to prove the page was kept.
            const std::type_index type = typeid(*created);
            session.SetActivePage(std::move(created));
            harness.Reload();
            if (page.Allowed.contains(who)) {
                EXPECT_EQ(std::type_index(typeid(*harness.Page())), type) << what;
                // The log-in page is allowed to show alerts of its own, so only it is excused from
                // an empty alert list.
                EXPECT_TRUE(harness.Alerts().empty() || page.Name == "log-in") << what;
            } else {
                ExpectRefused(harness, who, what);
            }
        }
    }
}

// The register stays on the screen while the user's types change in the session (another page of the
// administration took them away): the next click on it is judged by the rights as they are now.
TEST_P(PageRightsTest, AnEventOfAPageTheUserMayNoLongerUseIsRefused) {
    // Now is the user in the session at the moment of the click; Stored says whether the new user
    // must be saved.
    struct TCase {
        TWho Now;
        bool Stored;
    };
    const std::vector<TCase> cases = {
        {TWho::Administrator, true}, {TWho::BuiltIn, true},     {TWho::Operator, false},
        {TWho::Technician, false},   {TWho::NoType, false},     {TWho::NoUser, false},
        {TWho::DisabledAdministrator, false},
    };
    int added = 0;
    for (const TCase& test : cases) {
        const std::string what = std::string("saved by ") + NameOf(test.Now);
        TPageHarness harness(*Application_);
        harness.Open();
        // The register is opened by an administrator, then lnkAddUser shows the form. Each case
        // numbers its name so the lookup below finds only the user that case typed.
        Show(harness, TWho::Administrator, [](TUserSession& s) { return std::make_unique<TF_UserRegister>(s); });
        harness.Fire("lnkAddUser");
        const std::string name = "Nova " + std::to_string(++added);
        harness.Type("edtName", name);
        harness.Type("edtUsername", "nova" + std::to_string(added));
        harness.Type("chkOperator", "1");
        // The user changes after the form is filled and before btnOK, so only the click itself is
        // judged by the new rights.
        SetUser(SessionOf(harness), test.Now);
        harness.Fire("btnOK");

        TUserData stored;
        // The new user must exist exactly when Stored is true.
        EXPECT_EQ(FindUserByName(name, TUser(Connection()).Select(0, true), stored), test.Stored) << what;
        if (test.Stored) {
            EXPECT_NE(harness.Active<TF_UserRegister>(), nullptr) << what;
        } else {
            ExpectRefused(harness, test.Now, what);
        }
    }
}

// BuiltIn marks the row that logs in as the user with code 1 instead of a newly inserted one.
struct TMenuUser {
    std::string Name;
    TUserTypes Types;
    bool BuiltIn = false;
};

// The menu's links and who sees them.
enum class TRule { Everyone, OperatorNotBuiltIn, Administrator };
const std::vector<std::pair<std::string, TRule>> kMenuLinks = {
    {"lnkOccurrenceInsert", TRule::OperatorNotBuiltIn}, {"lnkOccurrenceSearch", TRule::Administrator},
    {"lnkOccurrenceChart", TRule::Administrator},       {"lnkOccurrenceCustomize", TRule::Administrator},
    {"lnkOccurrenceTypes", TRule::Administrator},       {"lnkHelpDeskInsert", TRule::OperatorNotBuiltIn},
    {"lnkHelpDeskSearch", TRule::Everyone},             {"lnkHelpDeskAdvSearch", TRule::Administrator},
    {"lnkHelpDeskChart", TRule::Administrator},         {"lnkHelpDeskCustomize", TRule::Administrator},
    {"lnkRequestTypes", TRule::Administrator},          {"lnkUsers", TRule::Administrator},
    {"lnkCameras", TRule::Administrator},               {"lnkIOControllers", TRule::Administrator},
    {"lnkVideoServers", TRule::Administrator},          {"lnkConfigurations", TRule::Administrator},
    {"lnkMainPage", TRule::Everyone},                   {"lnkChangePassword", TRule::Everyone},
    {"lnkExit", TRule::Everyone},
};

// The rows whose pages this server has; the others answer that the function is not available yet.
const std::map<std::string, std::type_index> kMenuPages = {
    {"lnkUsers", typeid(TF_UserRegister)},
    {"lnkCameras", typeid(TF_CameraRegister)},
    {"lnkIOControllers", typeid(TF_IOControllers)},
    {"lnkVideoServers", typeid(TF_VideoServers)},
    {"lnkConfigurations", typeid(TF_Configurations)},
    {"lnkOccurrenceInsert", typeid(TF_OccurrenceInsert)},
    {"lnkOccurrenceTypes", typeid(TF_OccurrenceTypeRegister)},
    {"lnkOccurrenceCustomize", typeid(TF_OccurrenceCustomFields)},
    {"lnkHelpDeskInsert", typeid(TF_RequestInsert)},
    {"lnkHelpDeskSearch", typeid(TF_RequestList)},
    {"lnkRequestTypes", typeid(TF_RequestTypeRegister)},
    {"lnkHelpDeskCustomize", typeid(TF_RequestCustomFields)},
    {"lnkHelpDeskAdvSearch", typeid(TF_RequestSearch)},
    {"lnkOccurrenceChart", typeid(TF_OccurrenceReportConfig)},
    {"lnkHelpDeskChart", typeid(TF_RequestReportConfig)},
    {"lnkOccurrenceSearch", typeid(TF_OccurrenceFilter)},
    {"lnkMainPage", typeid(TF_Logged)},
    {"lnkChangePassword", typeid(TF_ChangePassword)},
    {"lnkExit", typeid(TF_Main)},
};

TEST_P(PageRightsTest, EveryMenuRowAUserSeesOpensAPageOrSaysItIsNotThereYet) {
    std::vector<TMenuUser> users;
    // Bit t-1 of the mask includes the type whose value is t, so mask 5 picks the types numbered 1
    // and 3, and masks 0 to 7 cover every combination, including no type.
    for (int mask = 0; mask < 8; ++mask) {
        TMenuUser user;
        for (const int32_t type : {utAdministrator, utOperator, utTechnician}) {
            if (mask & (1 << (type - 1))) user.Types.insert(type);
        }
        user.Name = "tipos" + std::to_string(mask);
        users.push_back(user);
    }
    // The built-in administrator is added last, with both types.
    users.push_back({"admin", {utAdministrator, utOperator}, true});

    TUser store(Connection());
    for (const TMenuUser& user : users) {
        TUserData record;
        // The built-in administrator is not inserted: row 1 only gets the operator type added, and
        // its code is set for the password call below.
        if (user.BuiltIn) {
            store.Types().Insert(1, utOperator);
            record.CODE_PK = 1;
        } else {
            record.CODE = kNoValue;
            record.NAME = "Usuário " + user.Name;
            record.USERNAME = user.Name;
            record.ENABLED = true;
            record.Types = user.Types;
            // Each inserted user is read back by user name to learn its code, which must be above
            // 1 so it is never taken for the built-in administrator.
            ASSERT_EQ(store.Insert(record), usStored);
            store.GetByUserName(user.Name, record);
            ASSERT_GT(record.CODE_PK, 1);
        }
        // Every user gets the same password, "senha", which the log-in below types.
        store.UpdatePassword(record.CODE_PK, "senha", "Qual?", "azul", "", true);
    }

    for (const int language : {lgPortuguese, lgEnglish}) {
        const std::string notYet = language == lgEnglish ? "This function is not available yet."
                                                         : "Esta função ainda não está disponível.";
        for (const TMenuUser& user : users) {
            const bool administrator = user.Types.contains(utAdministrator);
            const bool operatorType = user.Types.contains(utOperator);
            TPageHarness harness(*Application_);
            harness.Open();
            // The language box takes an index one less than the language value; firing it before
            // the log-in makes the session run in that language.
            harness.Type("cbLanguage", std::to_string(language - 1));
            harness.Fire("cbLanguage");
            harness.Type("edtUserName", user.Name);
            harness.Type("edtPassword", "senha");
            harness.Fire("btnOK");
            ASSERT_NE(harness.Active<TF_Logged>(), nullptr) << user.Name;
            TUserSession& session = SessionOf(harness);

            for (const auto& [link, rule] : kMenuLinks) {
                const std::string what = user.Name + " (language " + std::to_string(language) + "): " + link;
                // Works out from the rule whether the row should appear, using the types and the
                // BuiltIn flag only.
                const bool shown = rule == TRule::Everyone || (rule == TRule::Administrator && administrator) ||
                                   (rule == TRule::OperatorNotBuiltIn && operatorType && !user.BuiltIn);
                ASSERT_EQ(Shows(harness.Html(), link), shown) << what;
                if (!shown) {
                    // Not on the screen: a crafted post naming it does nothing.
                    const TPage* before = harness.Page();
                    // A post that names a hidden row with the current counter must be ignored
                    // silently: the same page and no alert, unlike the alerted refusal of a stale
                    // tab.
                    harness.PostRaw({{"__TRACK", TrackOf(harness.Html())}, {"__EVENT", link}, {"__ARGS", ""}});
                    EXPECT_EQ(harness.Page(), before) << what;
                    EXPECT_TRUE(harness.Alerts().empty()) << what;
                    continue;
                }
                harness.Fire(link);
                // A row must not lead to the exception page, and no untranslated IDS_ key may
                // reach the HTML.
                ASSERT_EQ(harness.Active<TF_Exception>(), nullptr) << what;
                EXPECT_EQ(harness.Html().find("IDS_"), std::string::npos) << what;
                const auto page = kMenuPages.find(link);
                // A row with a known page must open exactly that class with no alert. A row
                // without one must stay on the main page with the not-available alert in the
                // session language.
                if (page != kMenuPages.end()) {
                    EXPECT_EQ(std::type_index(typeid(*harness.Page())), page->second) << what;
                    EXPECT_TRUE(harness.Alerts().empty()) << what;
                } else if (harness.Active<TF_Logged>()) {
                    EXPECT_EQ(harness.Alerts(), std::vector<std::string>{notYet}) << what;
                }
                // Back to the main page for the next row.
                if (!harness.Active<TF_BaseMenu>()) break;
                // Returns to the main page by setting it directly, so the next row starts from the
                // same screen.
                session.SetActivePage(std::make_unique<TF_Logged>(session));
                harness.Reload();
            }
        }
    }
}

// The captions that must say something: buttons, links, frame titles, tabs and the module name.
std::vector<std::string> EmptyCaptions(const std::string& html) {
    // The pattern is static, so it is compiled once for every page and language.
    static const std::regex empty(
        R"re(<(button|a|legend)\b([^>]*)>\s*</\1>|<(span|div) id="(lblModuleName|lblTitle)"[^>]*>\s*</\3>)re");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), empty); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

TEST_P(PageRightsTest, EveryPageRendersItsTextsInBothLanguages) {
    for (const TPageCase& page : ServerPages()) {
        std::map<int, std::string> renderings;
        for (const int language : {lgPortuguese, lgEnglish}) {
            const std::string what = page.Name + " page in language " + std::to_string(language);
            TPageHarness harness(*Application_);
            harness.Open();
            TUserSession& session = SessionOf(harness);
            session.SetLanguage(language);
            Show(harness, TWho::Administrator, page.Make);
            // Only the error page may render as the exception page.
            ASSERT_EQ(harness.Active<TF_Exception>() != nullptr, page.Name == "error") << what;
            const std::string& html = harness.Html();
            // The page's form must still parse after the texts are filled in.
            EXPECT_NO_THROW(THtmlForm::Read(html)) << what;
            EXPECT_EQ(html.find("IDS_"), std::string::npos) << what;
            EXPECT_EQ(EmptyCaptions(html), std::vector<std::string>{}) << what;
            // The lang attribute is removed, so a page that differs only in that attribute is
            // still reported as the same in both languages.
            renderings[language] = std::regex_replace(html, std::regex(R"( lang="[^"]*")"), "");
        }
        EXPECT_NE(renderings[lgPortuguese], renderings[lgEnglish]) << page.Name << " page: the same in both languages";
    }
}

// Runs every test of the fixture once per backend.
TELVORA_INSTANTIATE_BACKENDS(PageRightsTest);

}  // namespace
