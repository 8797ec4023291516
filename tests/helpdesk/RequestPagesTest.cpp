/*
 * Tests the help desk's request pages end to end by driving them through simulated browsers
 * against a running server with a mail sink. The fixture seeds users of several types, a four-hour
 * request type, devices and a required text field per step, then offers helpers that open,
 * reserve, solve and approve requests directly through the database manager. Each test builds
 * request states that way, opens pages as a given user through As and ShowRequest, types into
 * controls, fires events, and checks the resulting HTML, alerts, stored rows and received mail.
 * The tests cover who sees each step's section, checks repeated on the server, the insert form, a
 * full life cycle, the list, and the deadline rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "core/MainPage.h"
#include "core/ServerController.h"
#include "data/DatabaseManager.h"
#include "helpdesk/EmailRequest.h"
#include "helpdesk/RequestInsertPage.h"
#include "helpdesk/RequestLibrary.h"
#include "helpdesk/RequestListPage.h"
#include "helpdesk/RequestPage.h"
#include "tests/support/HtmlForm.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/SmtpSink.h"

namespace {

// Plain substring search over the rendered page, so it also matches text inside attributes or
// scripts.
bool Has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }
// Looks for the exact id attribute, so a control counts as shown only if its element was rendered.
bool Shows(const std::string& html, const std::string& id) { return Has(html, "id=\"" + id + "\""); }

// Returns the value of the hidden __TRACK field that a raw post must send back, or an empty string
// when the page has no such field.
std::string TrackOf(const std::string& html) {
    for (const THtmlField& field : THtmlForm::Read(html).Fields) {
        if (field.Name == "__TRACK") return field.Value;
    }
    return {};
}

// The help desk's people on a running server: an operator, two technicians, an administrator, a user who
// is operator and technician at once, and a technician who opened a request of his own. One request type of
// 4 hours, two cameras and an IO controller, and a required text field for each step.
class RequestPagesTest : public TServerTest {
protected:
    // Order matters here: the server starts with the sink's port before any page is registered,
    // and the manager is built on the server's connection, so it can only exist after Start.
    void SetUp() override {
        TServerTest::SetUp();
        // A skipped backend or a failed base setup leaves nothing to seed, so setup stops before
        // touching the server.
        if (IsSkipped() || HasFatalFailure()) return;
        SmtpPort_ = FreePort();
        Start(true, SmtpPort_);
        RegisterLoginPages();
        RegisterRequestPages();
        Manager_ = std::make_unique<TDatabaseManager>(Connection());
        Operator = AddUser("Olga <Operadora>", "oper", "olga@example.com", {utOperator});
        Technician = AddUser("Tiago Técnico", "tiago", "tiago@example.com", {utTechnician});
        OtherTechnician = AddUser("Teresa Técnica", "teresa", "teresa@example.com", {utTechnician});
        Administrator = AddUser("Ana Admin", "ana", "ana@example.com", {utAdministrator});
        OperatorTechnician = AddUser("Otto Ambos", "otto", "otto@example.com", {utOperator, utTechnician});
        TechnicianOpener = AddUser("Tomás Abridor", "tomas", "tomas@example.com", {utTechnician});
        // Gives the user with key 1 the technician type as well, which the section cases refer to
        // as the built-in administrator.
        Manager_->Users->Types().Insert(1, utTechnician);

        TRequestTypeData type;
        type.CODE = -100;
        type.NAME = "Câmera";
        type.ENABLED = true;
        type.SOLVE_TIME = 4;
        ASSERT_EQ(Manager_->RequestTypes->Insert(type), rtDone);
        // The request type's stored key is read back from the first enabled row, because the CODE
        // set above is not the key the pages use.
        RequestType = Manager_->RequestTypes->Select(false).at(0).CODE_PK;
        for (const char* name : {"Portaria", "Garagem"}) {
            TCameraData camera;
            camera.NAME = name;
            camera.DESCRIPTION = std::string("Câmera da ") + name;
            camera.ENABLED = true;
            ASSERT_EQ(Manager_->Cameras->Insert(camera), drDone);
        }
        TIOControllerData io;
        io.NAME = "IO Norte";
        io.ENABLED = true;
        ASSERT_EQ(Manager_->IOControllers->Insert(io), drDone);
        // One required text field per step, each with a single item, so every step's form shows
        // exactly one CONTROL<code> input that must be filled.
        for (int32_t reg : {srRequestInsertion, srRequestResolution, srRequestApproval}) {
            TCustomFieldData field;
            field.NAME = "Campo " + std::to_string(reg);
            field.SYSTEM_REGISTER = reg;
            field.ENABLED = true;
            field.REQUIRED = true;
            field.FIELD_TYPE = cftText;
            field.Items.push_back({-1, 0, field.NAME, true});
            ASSERT_EQ(Manager_->CustomFields->Insert(field), cfrDone);
            // Reads back the field just inserted for this register; taking the first row relies on
            // there being one field per register.
            const TCustomFieldData stored = Manager_->CustomFields->Select(reg, true).at(0);
            Field[reg] = stored.CODE;
            Item[reg] = stored.Items.at(0).CODE;
        }
    }
    // The manager was built on the base fixture's connection, so it is released before the base
    // tears the server down.
    void TearDown() override {
        Manager_.reset();
        TServerTest::TearDown();
    }

    // Inserts an enabled user with the given types and returns its stored key; a failed insert is
    // only an EXPECT, so setup goes on and later checks fail instead.
    int32_t AddUser(const std::string& name, const std::string& userName, const std::string& email, TUserTypes types) {
        TUserData user;
        user.CODE = kNoValue;
        user.NAME = name;
        user.USERNAME = userName;
        user.EMAIL = email;
        user.ENABLED = true;
        user.Types = types;
        EXPECT_EQ(Manager_->Users->Insert(user), usStored);
        // The insert does not hand back the key, so the user is looked up again by user name to
        // learn CODE_PK.
        Manager_->Users->GetByUserName(userName, user);
        // The register stores the address with the password, which these users never choose.
        Connection().Execute("UPDATE T_USERS SET EMAIL = ? WHERE CODE_PK = ?", {email, int64_t{user.CODE_PK}});
        return user.CODE_PK;
    }

    // Loads the stored user afresh, so types changed in the database after setup are seen by a new
    // session.
    TUserData UserOf(int32_t key) {
        TUserData user;
        Manager_->Users->GetByKey(key, user);
        return user;
    }

    // A reference dynamic_cast, so a session of another class throws std::bad_cast rather than
    // yielding null.
    TUserSession& SessionOf(TPageHarness& harness) { return dynamic_cast<TUserSession&>(harness.Session()); }

    // A browser of the user on the main page, in English.
    std::unique_ptr<TPageHarness> As(int32_t user) {
        // Language and user are set before the main page is created, and Reload then renders it,
        // so each browser starts logged in with English texts.
        auto harness = std::make_unique<TPageHarness>(*Application_);
        harness->Open();
        TUserSession& session = SessionOf(*harness);
        session.SetLanguage(lgEnglish);
        session.SetUser(UserOf(user));
        session.SetActivePage(std::make_unique<TF_Logged>(session));
        harness->Reload();
        return harness;
    }

    // Replaces the active page with the request page and renders it; the default source is an
    // empty list source, which the list test shows matters for where the back link leads.
    TF_Request& ShowRequest(TPageHarness& harness, int32_t code, TRequestListSource source = {}) {
        TUserSession& session = SessionOf(harness);
        session.SetActivePage(std::make_unique<TF_Request>(session, code, std::move(source)));
        harness.Reload();
        return *harness.Active<TF_Request>();
    }

    // Builds the answer to the step's single required field, using the field and item keys saved
    // in SetUp.
    TCustomFieldRelationshipData Value(int32_t reg, const std::string& text) const {
        TCustomFieldRelationshipData value;
        value.CUSTOM_FIELD = Field[reg];
        value.CUSTOM_FIELD_ITEM = Item[reg];
        value.VALUE = text;
        return value;
    }

    // The default date is taken at each call, so requests opened in a row get increasing times.
    int32_t Open(int32_t opener, TDateTime date = Now(), const std::string& title = "Sem imagem") {
        TRequestData request;
        request.REQUEST_TYPE = RequestType;
        request.DATE = date;
        request.OPERATOR = opener;
        request.TITLE = title;
        request.PROBLEMS = "Linha 1\nLinha 2";
        request.CustomFields.push_back(Value(srRequestInsertion, "aberto"));
        Manager_->Requests->Insert(request);
        // The new request's code as Insert left it in request.CODE.
        return request.CODE;
    }
    // Reserves first because resolution goes to a reserved request; these ASSERTs only leave the
    // helper, so the calling test keeps running after a failure here.
    void Solve(int32_t code, TDateTime date, int32_t technician) {
        ASSERT_EQ(Manager_->Requests->Reserve(code, technician), rrDone);
        TRequestEndData end;
        end.REQUEST = code;
        end.DATE = date;
        end.ARRANGEMENTS = "Cabo trocado";
        ASSERT_EQ(Manager_->Requests->Solve(end), rrDone);
    }
    // Records the opener's decision without a page; approved false stores a reproval.
    void Approve(int32_t code, bool approved) {
        TRequestApprovationData approvation;
        approvation.REQUEST = code;
        approvation.DATE = Now();
        approvation.OBS = "Visto";
        approvation.APPROVED = approved;
        ASSERT_EQ(Manager_->Requests->Approve(approvation), rrDone);
    }
    TFullRequestData Stored(int32_t code) {
        TFullRequestData full;
        Manager_->Requests->Select(code, full);
        return full;
    }
    // Reads column N of the first row, so every query passed here must alias its single value as
    // N.
    int64_t Count(const std::string& sql) {
        return Connection().Query(sql).FieldAt(0, "N").AsInt64();
    }
    // Formats the mail subject for a text id in the controller's language, with the request code
    // as the only argument.
    std::string Subject(const char* id, int32_t code) {
        return FormatText(HelpDeskTexts.Text(id, Controller_->Language()), {std::to_string(code)});
    }
    // Read, change, write: the rest of the configuration is kept and only the copy flag for
    // administrators is turned on.
    void SendCopiesToAdministrators() {
        TConfigurationData configuration;
        Controller_->Configuration().Select(configuration);
        configuration.HELP_DESK_SEND_EMAIL_ADMIN = true;
        Controller_->Configuration().Update(configuration);
    }

    // Port chosen free in SetUp and shared by the server's mail settings and each test's sink.
    int SmtpPort_ = 0;
    std::unique_ptr<TDatabaseManager> Manager_;
    int32_t Operator = 0, Technician = 0, OtherTechnician = 0, Administrator = 0, OperatorTechnician = 0,
            TechnicianOpener = 0, RequestType = 0;
    // Indexed by the register constant of each step, so each such constant must be below 4.
    int32_t Field[4] = {}, Item[4] = {};
};

// The section a request page offers to the current user; None means no step can be taken.
enum class TSection { None, Reserve, Solve, Approve };

// A section counts only when its grid is visible and its button was rendered, so a hidden grid
// with a stray button, or the reverse, is not taken as shown.
TSection ShownSection(const TF_Request& page, const std::string& html) {
    const bool reserve = page.grdReserve.Visible && Shows(html, "btnReserve");
    const bool solve = page.grdSolve.Visible && Shows(html, "btnDoneOK");
    const bool approve = page.grdApprove.Visible && Shows(html, "btnApprovationOK");
    // More than one section at once yields a value outside the enum, which equals no expected case
    // and fails the comparison.
    if (reserve + solve + approve > 1) return static_cast<TSection>(-1);
    return reserve ? TSection::Reserve : solve ? TSection::Solve : approve ? TSection::Approve : TSection::None;
}

// Each request state shows its step's section to exactly the users who may take it.
TEST_P(RequestPagesTest, EachSectionIsShownToExactlyItsUsers) {
    // One request per state, all opened by the operator unless noted, so each case below looks at
    // a request in a known state.
    const int32_t opened = Open(Operator);
    const int32_t ownOpened = Open(OperatorTechnician);
    const int32_t initiated = Open(Operator);
    // Left reserved but unsolved, which is the initiated state.
    ASSERT_EQ(Manager_->Requests->Reserve(initiated, Technician), rrDone);
    const int32_t solved = Open(Operator);
    Solve(solved, Now(), Technician);
    // Opened by a user without the operator type, to check that the approval goes to the opener
    // and not to a type.
    const int32_t solvedForTechnician = Open(TechnicianOpener);
    Solve(solvedForTechnician, Now(), Technician);
    const int32_t approved = Open(Operator);
    Solve(approved, Now(), Technician);
    Approve(approved, true);
    const int32_t reproved = Open(Operator);
    Solve(reproved, Now(), Technician);
    Approve(reproved, false);

    struct TCase {
        const char* What;
        int32_t Request;
        int32_t User;
        TSection Expected;
    };
    // Each row names the request, the viewing user and the one section that user must see; every
    // other user type gets None.
    const TCase cases[] = {
        {"opened, technician", opened, Technician, TSection::Reserve},
        {"opened, other technician", opened, OtherTechnician, TSection::Reserve},
        {"opened, its operator", opened, Operator, TSection::None},
        {"opened, administrator", opened, Administrator, TSection::None},
        {"opened, built-in administrator with the technician type", opened, 1, TSection::None},
        {"opened by a technician, himself", ownOpened, OperatorTechnician, TSection::None},
        {"opened by a technician, another technician", ownOpened, Technician, TSection::Reserve},
        {"initiated, the reserving technician", initiated, Technician, TSection::Solve},
        {"initiated, another technician", initiated, OtherTechnician, TSection::None},
        {"initiated, its operator", initiated, Operator, TSection::None},
        {"initiated, built-in administrator", initiated, 1, TSection::None},
        {"solved, its operator", solved, Operator, TSection::Approve},
        {"solved, the technician", solved, Technician, TSection::None},
        {"solved, administrator", solved, Administrator, TSection::None},
        {"solved, opener without the operator type", solvedForTechnician, TechnicianOpener, TSection::Approve},
        {"approved, its operator", approved, Operator, TSection::None},
        {"reproved, its operator", reproved, Operator, TSection::None},
    };
    // A fresh browser per case, so no page state carries over between users.
    for (const TCase& c : cases) {
        auto harness = As(c.User);
        TF_Request& page = ShowRequest(*harness, c.Request);
        EXPECT_EQ(ShownSection(page, harness->Html()), c.Expected) << c.What;
    }

    // The opener without the operator type reproves and continues his request: the new page is his.
    {
        auto opener = As(TechnicianOpener);
        ShowRequest(*opener, solvedForTechnician);
        // Choosing reproval is fired as its own event because the follow-up checkbox only becomes
        // enabled after it, as the life cycle test shows.
        opener->Type("rbApprovation", "1");
        opener->Fire("rbApprovation");
        opener->Type("chkNewRequest", "1");
        opener->Type("memRemarks", "Continua falhando");
        opener->Type("CONTROL" + std::to_string(Field[srRequestApproval]), "não");
        opener->Fire("btnApprovationOK");
        // The reproval is stored even though the next page is the insert form rather than the
        // request.
        EXPECT_EQ(Stored(solvedForTechnician).State.STATE, rsNotApproved);
        TF_RequestInsert* follow = opener->Active<TF_RequestInsert>();
        ASSERT_NE(follow, nullptr) << "the remarks would be lost with a refusal";
        // The remarks typed on the approval become the problems of the follow-up request.
        EXPECT_EQ(follow->memProblems.Text, "Continua falhando");
    }

    // After reserving, the same page offers the resolution at once, with every device to choose from.
    auto harness = As(Technician);
    ShowRequest(*harness, opened);
    // Reserving redraws the same page, which must now show the resolution section to the reserving
    // technician.
    harness->Fire("btnReserve");
    TF_Request& page = *harness->Active<TF_Request>();
    EXPECT_EQ(ShownSection(page, harness->Html()), TSection::Solve);
    // Two cameras and one IO controller were seeded, and all of them are offered, not only those
    // named in the request.
    EXPECT_EQ(page.grdCameras.PageRows().size(), 2u);
    EXPECT_EQ(page.grdIOControllers.PageRows().size(), 1u);
    // No video servers were seeded, so that grid is not rendered at all.
    EXPECT_FALSE(Shows(harness->Html(), "grdVideoServers"));
    EXPECT_TRUE(Has(harness->Html(), "Câmera da Garagem"));
}

// A step is judged again when its button is pressed: by the request as it is now and by the user as he is
// now. A refused step writes nothing and shows the request as it stands.
TEST_P(RequestPagesTest, StepsAreCheckedAgainOnTheServer) {
    // The refusal text in English for a step overtaken by another; the plain refusal below is for
    // a user no longer allowed.
    const std::string movedOn = RequestStepRefusedText(lgEnglish);
    const std::string notAllowed = "You are not allowed to use this page.";

    // Two technicians reserve at the same moment: the second is told, and sees who has it.
    const int32_t opened = Open(Operator);
    auto first = As(Technician);
    auto second = As(OtherTechnician);
    ShowRequest(*first, opened);
    ShowRequest(*second, opened);
    first->Fire("btnReserve");
    EXPECT_TRUE(first->Alerts().empty());
    // The second click comes from a page drawn before the first reserve, so the server must
    // compare with the stored state.
    second->Fire("btnReserve");
    EXPECT_EQ(second->Alerts(), std::vector<std::string>{movedOn});
    EXPECT_EQ(Stored(opened).Request.RESERVED, Technician);
    EXPECT_TRUE(Has(second->Html(), "Tiago Técnico"));
    // After the refusal the page is redrawn from the stored request, which now belongs to the
    // other technician.
    EXPECT_EQ(ShownSection(*second->Active<TF_Request>(), second->Html()), TSection::None);

    // A forged click on a section the page does not show does nothing.
    const int32_t other = Open(Operator);
    auto operatorBrowser = As(Operator);
    ShowRequest(*operatorBrowser, other);
    // Posts the click straight to the server with the page's track value, skipping the page's own
    // controls; the operator's page has no reserve section, so the state must stay opened.
    operatorBrowser->PostRaw(
        {{"__TRACK", TrackOf(operatorBrowser->Html())}, {"__EVENT", "btnReserve"}, {"__ARGS", ""}});
    EXPECT_EQ(Stored(other).State.STATE, rsOpened);

    // The page was drawn for a technician; the click comes from a session whose user is another type now.
    auto changed = As(OtherTechnician);
    ShowRequest(*changed, other);
    // Changes only the session's copy of the user's types, so the server must judge the types at
    // click time, not those the page was drawn for.
    SessionOf(*changed).User.Types = {utOperator};
    changed->Fire("btnReserve");
    EXPECT_EQ(changed->Alerts(), std::vector<std::string>{notAllowed});
    EXPECT_EQ(Stored(other).State.STATE, rsOpened);

    // The resolution drawn for the reserving technician, pressed as a technician who is not the reserver.
    auto resolver = As(Technician);
    ShowRequest(*resolver, opened);
    // Swaps the whole session user after the resolution section was drawn for the reserving
    // technician.
    SessionOf(*resolver).SetUser(UserOf(OtherTechnician));
    resolver->Type("memArrangements", "Feito");
    resolver->Type("CONTROL" + std::to_string(Field[srRequestResolution]), "x");
    resolver->Fire("btnDoneOK");
    EXPECT_EQ(resolver->Alerts(), std::vector<std::string>{notAllowed});
    // Still initiated from the first technician's reserve above; the refused resolution wrote
    // nothing.
    EXPECT_EQ(Stored(opened).State.STATE, rsInitiated);

    // The opener decided in another tab meanwhile.
    Solve(other, Now(), Technician);
    auto approver = As(Operator);
    ShowRequest(*approver, other);
    // The approval is stored behind the page's back after it was drawn, standing in for the
    // decision from another tab.
    Approve(other, true);
    approver->Type("memRemarks", "Ok");
    approver->Type("CONTROL" + std::to_string(Field[srRequestApproval]), "x");
    approver->Fire("btnApprovationOK");
    EXPECT_EQ(approver->Alerts(), std::vector<std::string>{movedOn});
    // Only the approval made directly through the manager exists; the refused click added no row.
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM T_REQUESTS_APPROVATION"), 1);
    EXPECT_TRUE(Has(approver->Html(), "Request approval"));
    EXPECT_EQ(ShownSection(*approver->Active<TF_Request>(), approver->Html()), TSection::None);
}

TEST_P(RequestPagesTest, InsertionValidatesStoresMailsAndStartsOver) {
    // The sink listens on the port the server sends to, and is started before any mail is
    // triggered.
    TSmtpSink sink(SmtpPort_);
    sink.Start();
    auto harness = As(Operator);
    harness->Fire("lnkHelpDeskInsert");
    TF_RequestInsert* page = harness->Active<TF_RequestInsert>();
    ASSERT_NE(page, nullptr);
    // Name of the input for the insertion step's required field, built from its stored key.
    const std::string field = "CONTROL" + std::to_string(Field[srRequestInsertion]);

    struct TCase {
        const char* What;
        bool ChooseType;
        std::string Title, Problems;
        std::vector<const TControl*> Red;
    };
    // Each case lists the controls whose captions must turn red; the other two must not.
    const std::vector<TCase> cases = {
        {"nothing", false, "", "", {&page->cbRequestType, &page->edtProblem, &page->memProblems}},
        {"blanks only", true, "   ", " \n ", {&page->edtProblem, &page->memProblems}},
        {"no type", false, "x", "y", {&page->cbRequestType}},
    };
    for (const TCase& c : cases) {
        // An empty value leaves no type chosen, while 0 chooses the first, and here only, request
        // type.
        harness->Type("cbRequestType", c.ChooseType ? "0" : "");
        harness->Type("edtProblem", c.Title);
        harness->Type("memProblems", c.Problems);
        harness->Fire("btnOK");
        EXPECT_EQ(harness->Alerts(), std::vector<std::string>{"Please, fill in the highlighted fields"}) << c.What;
        for (const TControl* control : {static_cast<const TControl*>(&page->cbRequestType),
                                        static_cast<const TControl*>(&page->edtProblem),
                                        static_cast<const TControl*>(&page->memProblems)}) {
            // A control is expected red exactly when the case lists it.
            const bool red = std::ranges::find(c.Red, control) != c.Red.end();
            EXPECT_EQ(CaptionIsRed(page->grdMain, *control), red) << c.What << ": " << control->Name();
        }
    }
    // None of the refused submissions stored a request.
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM T_REQUESTS"), 0);

    harness->Type("cbRequestType", "0");
    // Title and problems carry spaces and a line break to check how they are stored.
    harness->Type("edtProblem", "  Portão  ");
    harness->Type("memProblems", "Não abre\nnem fecha ");
    harness->Type(field, "Bloco B");
    harness->Fire("btnOK");
    EXPECT_EQ(harness->Alerts(), std::vector<std::string>{"Request inserted successfully"});
    // The newest request is the one just inserted, since the table was empty before.
    const int32_t code = static_cast<int32_t>(Count("SELECT MAX(CODE) AS N FROM T_REQUESTS"));
    const TFullRequestData stored = Stored(code);
    EXPECT_EQ(stored.Request.TITLE, "Portão");
    // The stored problems have the trailing space removed and the line break written as CR LF.
    EXPECT_EQ(stored.Request.PROBLEMS, "Não abre\r\nnem fecha");
    EXPECT_EQ(stored.Request.OPERATOR, Operator);
    // A request not continued from another has no parent, stored as -1.
    EXPECT_EQ(stored.Request.PARENT, -1);
    EXPECT_EQ(stored.State.STATE, rsOpened);
    ASSERT_EQ(stored.RequestValues.size(), 1u);
    EXPECT_EQ(stored.RequestValues[0].VALUE, "Bloco B");
    // The form starts over.
    EXPECT_EQ(page->cbRequestType.ItemIndex, -1);
    EXPECT_EQ(page->edtProblem.Text, "");
    EXPECT_FALSE(CaptionIsRed(page->grdMain, page->edtProblem));

    // The opening goes to the technicians only while administrators get no copies.
    ASSERT_TRUE(sink.WaitForMessages(1));
    const TReceivedMessage mail = sink.Message(1);
    EXPECT_EQ(mail.Value("subject"), Subject("IDS_2036", code));
    // Recipients are sorted because their order is not part of what is checked; the four expected
    // ones are the users created with the technician type.
    std::vector<std::string> to = mail.Values("rcpt-to");
    std::ranges::sort(to);
    EXPECT_EQ(to, (std::vector<std::string>{"otto@example.com", "teresa@example.com", "tiago@example.com",
                                            "tomas@example.com"}));
}

// Open, reserve, resolve with devices, reprove and continue; every step mails and the request prints.
TEST_P(RequestPagesTest, ALifeCycleThroughThePages) {
    // Turned on before the sink starts, so every mail of the life cycle goes out with copies to
    // administrators.
    SendCopiesToAdministrators();
    TSmtpSink sink(SmtpPort_);
    sink.Start();
    // The title carries markup to check that the list shows it escaped.
    const int32_t code = Open(Operator, Now(), "Portão <b>quebrado</b>");

    // The operator finds it among his own requests; the technician opens it from the main page's link.
    auto operatorBrowser = As(Operator);
    operatorBrowser->Fire("lnkHelpDeskSearch");
    ASSERT_NE(operatorBrowser->Active<TF_RequestList>(), nullptr);
    EXPECT_TRUE(Has(operatorBrowser->Html(), "Portão &lt;b&gt;quebrado&lt;/b&gt;"));
    auto technician = As(Technician);
    // The technician reaches the list through the main page's first notification link.
    technician->Fire("lnkNotification0");
    ASSERT_NE(technician->Active<TF_RequestList>(), nullptr);
    // Clicks the state column of the request's row, with the row's key in the argument, to open
    // it.
    technician->Fire("grdItems", "cell," + std::to_string(code) + ",4");
    ASSERT_NE(technician->Active<TF_Request>(), nullptr);
    // Line breaks of the problems are rendered as br tags.
    EXPECT_TRUE(Has(technician->Html(), "Linha 1<br />Linha 2"));
    technician->Fire("btnReserve");
    EXPECT_EQ(Stored(code).State.STATE, rsInitiated);

    // The camera Garagem and the IO controller were repaired.
    for (const TGridRow& row : technician->Active<TF_Request>()->grdCameras.PageRows()) {
        if (std::get<std::string>(row.Cells.at(1)) == "Garagem")
            technician->Type("grdCameras_" + std::to_string(row.Key) + "_0", "1");
    }
    // The first checkbox of the only IO controller row.
    technician->Type("grdIOControllers_0_0", "1");
    // Surrounding spaces here must be trimmed in the stored arrangements.
    technician->Type("memArrangements", "  Motor trocado ");
    technician->Type("CONTROL" + std::to_string(Field[srRequestResolution]), "peça 12");
    technician->Fire("btnDoneOK");
    EXPECT_TRUE(technician->Alerts().empty());
    const TFullRequestData solved = Stored(code);
    EXPECT_EQ(solved.State.STATE, rsAwaitingApproval);
    EXPECT_EQ(solved.End.ARRANGEMENTS, "Motor trocado");
    ASSERT_EQ(solved.EndValues.size(), 1u);
    EXPECT_EQ(JoinDeviceNames(solved.End.RepairedCameras), "Garagem");
    EXPECT_EQ(JoinDeviceNames(solved.End.RepairedIOControllers), "IO Norte");
    EXPECT_TRUE(solved.End.RepairedVideoServers.empty());

    // The operator reproves it and continues it in a new request, twice from the same page.
    TF_Request& approval = ShowRequest(*operatorBrowser, code);
    // Continuing in a new request is offered only once reproval is chosen, so the checkbox starts
    // disabled.
    EXPECT_FALSE(approval.chkNewRequest.Enabled);
    operatorBrowser->Type("rbApprovation", "1");
    operatorBrowser->Fire("rbApprovation");
    EXPECT_TRUE(operatorBrowser->Active<TF_Request>()->chkNewRequest.Enabled);
    operatorBrowser->Type("chkNewRequest", "1");
    operatorBrowser->Type("memRemarks", "Ainda range ");
    operatorBrowser->Type("CONTROL" + std::to_string(Field[srRequestApproval]), "não");
    operatorBrowser->Fire("btnApprovationOK");
    EXPECT_EQ(Stored(code).State.STATE, rsNotApproved);
    TF_RequestInsert* follow = operatorBrowser->Active<TF_RequestInsert>();
    ASSERT_NE(follow, nullptr);
    // The remarks reach the new form as typed, trailing space included.
    EXPECT_EQ(follow->memProblems.Text, "Ainda range ");
    // Both inserts go through the follow-up form, so each of them is stored with the reproved
    // request as parent.
    for (const char* title : {"Continuação", "Outra continuação"}) {
        operatorBrowser->Type("cbRequestType", "0");
        operatorBrowser->Type("edtProblem", title);
        operatorBrowser->Type("memProblems", "Ainda range");
        operatorBrowser->Type("CONTROL" + std::to_string(Field[srRequestInsertion]), "x");
        operatorBrowser->Fire("btnOK");
    }
    EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM T_REQUESTS WHERE PARENT = " + std::to_string(code)), 2);

    // Reserve, resolve, reprove, and two openings: each with its subject; the copies reach the administrator.
    ASSERT_TRUE(sink.WaitForMessages(5));
    std::vector<std::string> subjects;
    // The sink numbers messages from 1.
    for (size_t n = 1; n <= sink.ReceivedCount(); ++n) subjects.push_back(sink.Message(n).Value("subject"));
    for (const char* id : {"IDS_2037", "IDS_2038", "IDS_2040"})
        EXPECT_NE(std::ranges::find(subjects, Subject(id, code)), subjects.end()) << id;
    std::vector<std::string> reprovedTo;
    for (size_t n = 1; n <= sink.ReceivedCount(); ++n) {
        // If the subject occurs more than once, the last matching message's recipients win.
        if (sink.Message(n).Value("subject") == Subject("IDS_2040", code)) reprovedTo = sink.Message(n).Values("rcpt-to");
    }
    std::ranges::sort(reprovedTo);
    // The reproval goes to the reserving technician, and the administrator copy makes the second
    // recipient.
    EXPECT_EQ(reprovedTo, (std::vector<std::string>{"ana@example.com", "tiago@example.com"}));

    // The printout holds the page's rows.
    ShowRequest(*operatorBrowser, code);
    operatorBrowser->Fire("lnkPrint");
    const auto files = operatorBrowser->Downloads();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].FileName, "Request nr." + std::to_string(code) + ".pdf");
    // The download is checked only by its name and the PDF file header.
    EXPECT_EQ(files[0].Content.substr(0, 5), "%PDF-");
}

TEST_P(RequestPagesTest, TheListShowsRefusesAndReturns) {
    // Nothing found: only the line that says so.
    auto operatorBrowser = As(Operator);
    // The operator has no requests yet, so the list shows only the empty line and neither grid.
    operatorBrowser->Fire("lnkHelpDeskSearch");
    TF_RequestList* list = operatorBrowser->Active<TF_RequestList>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(Has(operatorBrowser->Html(), "No record found"));
    EXPECT_FALSE(Shows(operatorBrowser->Html(), "grdItems"));
    EXPECT_FALSE(Shows(operatorBrowser->Html(), "grdLegend"));

    // Twelve requests of the operator, one of another opener: ten on the first page, newest first.
    const TDateTime start = Now() - 1;
    std::vector<int32_t> own;
    // Twelve requests one hour apart, starting a day ago, so own[11] is the newest at start plus
    // 11/24 of a day.
    for (int i = 0; i < 12; ++i) own.push_back(Open(Operator, start + i / 24.0, "Pedido " + std::to_string(i)));
    // Opened by another user, so it is absent from the operator's own list and only reachable
    // through the list of every request.
    const int32_t foreign = Open(OperatorTechnician, Now(), "Alheio");
    operatorBrowser->Fire("lnkHelpDeskSearch");
    list = operatorBrowser->Active<TF_RequestList>();
    const std::vector<TGridRow> rows = list->grdItems.PageRows();
    ASSERT_EQ(rows.size(), 10u);
    // Newest first, and rows are keyed by request code.
    EXPECT_EQ(rows[0].Key, own[11]);
    EXPECT_EQ(std::get<std::string>(rows[0].Cells[0]), std::to_string(own[11]));
    // Column 4 holds the state image, which for an opened request is expected to be this path.
    EXPECT_EQ(std::get<std::string>(rows[0].Cells[4]), "/static/state1.png");
    EXPECT_TRUE(Has(operatorBrowser->Html(), "Show <select"));
    EXPECT_TRUE(Has(operatorBrowser->Html(), "</select> requests per page"));
    EXPECT_TRUE(Has(operatorBrowser->Html(), "Opened request"));

    // Opening a request and going back shows the user's own requests again.
    operatorBrowser->Fire("grdItems", "cell," + std::to_string(own[11]) + ",4");
    ASSERT_NE(operatorBrowser->Active<TF_Request>(), nullptr);
    operatorBrowser->Fire("lnkBack");
    list = operatorBrowser->Active<TF_RequestList>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Source().Mode, TRequestListMode::UserRequests);
    // The model holds all twelve of the operator's own requests while the page shows ten.
    EXPECT_EQ(list->grdItems.Model()->RowCount(), 12u);

    // A list of every request: an operator may not open another's request, a technician may.
    TRequestListSource every;
    // A cleared filter makes the list cover every request regardless of opener.
    ClearRequestFilter(every.Filter);
    SessionOf(*operatorBrowser).SetActivePage(std::make_unique<TF_RequestList>(SessionOf(*operatorBrowser), every));
    operatorBrowser->Reload();
    operatorBrowser->Fire("grdItems", "cell," + std::to_string(foreign) + ",4");
    // The operator stays on the list with this alert, since the request is another user's.
    EXPECT_EQ(operatorBrowser->Alerts(),
              std::vector<std::string>{"To view a request not made by you it's necessary to be a technician or administrator"});
    EXPECT_NE(operatorBrowser->Active<TF_RequestList>(), nullptr);
    auto technician = As(Technician);
    SessionOf(*technician).SetActivePage(std::make_unique<TF_RequestList>(SessionOf(*technician), every));
    technician->Reload();
    technician->Fire("grdItems", "cell," + std::to_string(foreign) + ",4");
    ASSERT_NE(technician->Active<TF_Request>(), nullptr);
    EXPECT_EQ(technician->Active<TF_Request>()->Request().Request.CODE, foreign);
    technician->Fire("lnkBack");
    ASSERT_NE(technician->Active<TF_RequestList>(), nullptr);
    // Back from a list reached without a previous page leads to the main page.
    technician->Fire("lnkBack");
    EXPECT_NE(technician->Active<TF_Logged>(), nullptr);
}

// The deadline rows of a resolved request compare the resolution with the deadline, never with now.
TEST_P(RequestPagesTest, ResolutionRowsFollowTheDeadline) {
    // Dates are in days, so 3.0/24 is three hours; with the type's four-hour solve time, a 3-hour
    // resolution is within the deadline and a 5-hour one exceeds it by 01:00.
    const TDateTime opened = Now() - 2;
    const int32_t onTime = Open(Operator, opened);
    Solve(onTime, opened + 3.0 / 24, Technician);
    const int32_t late = Open(Operator, opened);
    Solve(late, opened + 5.0 / 24, Technician);

    // Each request is viewed by its operator in a fresh browser, and its data rows are returned as
    // label and value pairs.
    const auto rowsOf = [&](int32_t code) {
        auto harness = As(Operator);
        return ShowRequest(*harness, code).DataRows();
    };
    const auto value = [](const TMultiStringArray& rows, const std::string& label) {
        for (const TStringArray& row : rows) {
            if (row.at(0) == label) return row.at(1);
        }
        return std::string("<none>");
    };
    const TMultiStringArray inTime = rowsOf(onTime);
    EXPECT_EQ(value(inTime, "Resolved within deadline"), "Yes");
    // An on-time resolution has no excess row at all.
    EXPECT_EQ(value(inTime, "Deadline excess"), "<none>");
    EXPECT_EQ(value(inTime, "Resolution time"), "The request was resolved in 03:00");
    const TMultiStringArray overdue = rowsOf(late);
    EXPECT_EQ(value(overdue, "Resolved within deadline"), "No");
    // 5 hours taken minus 4 allowed gives 01:00, measured at resolution even though the request
    // opened two days ago.
    EXPECT_EQ(value(overdue, "Deadline excess"), "01:00");
    EXPECT_EQ(value(overdue, "Resolution time"), "The request was resolved with 01:00 of delay");
}

// Instantiates every TEST_P above for each parameter the macro supplies, so each test runs once
// per backend.
TELVORA_INSTANTIATE_BACKENDS(RequestPagesTest);

}  // namespace
