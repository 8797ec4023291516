/*
 * Tests the request search page by driving it through a page harness, over a help desk that SetUp
 * seeds with users, request types, devices and one custom field per step, plus disabled entries of
 * each. Open builds a TF_RequestSearch in an administrator session for a given filter and reloads
 * it, so the harness serves its HTML. Tests then type into controls by their ids, fire arrows and
 * buttons, and call PressOK. PressOK returns the filter that the resulting TF_RequestList was
 * opened with, so most checks compare whole filters. The codes that SetUp stores in the fixture's
 * fields are what Tick, ValueOf and the expected filters refer to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Pages.h"
#include "common/DateTime.h"
#include "common/Utils.h"
#include "data/DatabaseManager.h"
#include "helpdesk/RequestListPage.h"
#include "helpdesk/RequestSearchPage.h"
#include "occurrences/CustomFieldControls.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace {

// An administrator's session on the search page, over a help desk with two of everything enabled, one of
// each disabled, and custom fields on every step.
class RequestSearchPageTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        // Returns before Start and any seeding when the backend is skipped or the base setup
        // already failed fatally, so nothing below runs on a fixture that is not usable.
        if (IsSkipped() || HasFatalFailure())
            return;
        Start();
        // The menu's actions and the list's way back to this page, as the program wires them.
        RegisterAllPages();
        // The harness wraps the application that Start created, and the manager uses the fixture's
        // connection, so both must be built only after Start.
        Harness_.emplace(*Application_);
        Manager_ = std::make_unique<TDatabaseManager>(Connection());

        // The second argument is the bit mask AddUser decodes: 2 gives type 2 only and 4 gives
        // type 3 only. The disabled user is seeded only so the first test can check that it is not
        // offered.
        Olga = AddUser("Olga Operadora", 2, true);
        Otto = AddUser("Otto Operador", 2, true);
        AddUser("Odete Desligada", 2, false);
        Tiago = AddUser("Tiago Técnico", 4, true);
        Teresa = AddUser("Teresa Técnica", 4, true);
        // Two enabled types and one disabled type, so the page can be checked to list only enabled
        // ones.
        Camera = AddType("Câmera", true);
        Network = AddType("Rede", true);
        AddType("Antigo", false);
        // Two enabled cameras, one disabled camera and a single IO controller. No video server is
        // added, and the first test relies on that when it expects the video server list and its
        // title to be hidden.
        Gate = AddDevice(*Manager_->Cameras, "Portaria", true);
        Parking = AddDevice(*Manager_->Cameras, "Estacionamento", true);
        AddDevice(*Manager_->Cameras, "Desativada", false);
        North = AddDevice(*Manager_->IOControllers, "IO Norte", true);

        // Each step gets one field of a different control type, and the approval step also gets a
        // disabled one. The text fields still get one item, because ValueOf takes item 0's code
        // and adds the typed text to it.
        Place = AddField("Local", srRequestInsertion, cftSelectionBox, {"Portão", "Pátio"});
        Part = AddField("Peça", srRequestResolution, cftText, {"Peça"});
        Rating = AddField("Satisfação", srRequestApproval, cftAlternatives, {"Boa", "Ruim"});
        Hidden = AddField("Oculto", srRequestApproval, cftText, {"Oculto"}, false);
    }
    void TearDown() override {
        // The manager and the harness are dropped before the base tear-down, because they were
        // built over its connection and application.
        Manager_.reset();
        Harness_.reset();
        TServerTest::TearDown();
    }

    // Inserts with CODE = kNoValue and a username made unique by the Users_ counter. It then finds
    // the stored code by scanning all users for the name, so names must be unique. The function
    // returns 0 when no row matches.
    int32_t AddUser(const std::string& name, int typeBits, bool enabled) {
        TUserData user;
        user.CODE = kNoValue;
        user.NAME = name;
        user.USERNAME = "u" + std::to_string(++Users_);
        user.ENABLED = enabled;
        // Bit (type - 1) of typeBits selects type, only for types 1 to 3, and higher bits are
        // ignored. For example, 4 has bit 2 set, so it yields type 3.
        for (int type = 1; type <= 3; ++type) {
            if (typeBits & (1 << (type - 1)))
                user.Types.insert(type);
        }
        EXPECT_EQ(Manager_->Users->Insert(user), 0);
        for (const TUserData& stored : Manager_->Users->Select(0, true)) {
            if (stored.NAME == name)
                return stored.CODE_PK;
        }
        return 0;
    }
    // Every seeded type gets SOLVE_TIME 4. Its stored code is found by name among all types,
    // including disabled ones.
    int32_t AddType(const std::string& name, bool enabled) {
        TRequestTypeData type{.CODE = kNoValue, .NAME = name, .DESCRIPTION = name, .ENABLED = enabled, .SOLVE_TIME = 4};
        EXPECT_EQ(Manager_->RequestTypes->Insert(type), rtDone);
        for (const TRequestTypeData& stored : Manager_->RequestTypes->Select(true)) {
            if (stored.NAME == name)
                return stored.CODE_PK;
        }
        return 0;
    }
    // Works for any register whose TList holds records with NAME, DESCRIPTION, PROPERTY and
    // ENABLED. The "P-" property is text the first test expects to find in the page.
    template <class Register>
    int32_t AddDevice(Register& devices, const std::string& name, bool enabled) {
        typename Register::TList::value_type device;
        device.NAME = name;
        device.DESCRIPTION = "Descrição de " + name;
        device.PROPERTY = "P-" + name;
        device.ENABLED = enabled;
        EXPECT_EQ(devices.Insert(device), drDone);
        for (const auto& stored : devices.Select(true)) {
            if (stored.NAME == name)
                return stored.CODE_PK;
        }
        return 0;
    }
    // Re-reads the fields of the register after inserting, so the returned field carries the
    // stored codes of the field and of each of its items. ValueOf and Control depend on those
    // codes.
    TCustomFieldData AddField(const std::string& name, TSystemRegister reg, int type, const TStringArray& items,
                              bool enabled = true) {
        TCustomFieldData field{.NAME = name, .SYSTEM_REGISTER = reg, .ENABLED = enabled, .FIELD_TYPE = type};
        for (const std::string& item : items)
            field.Items.push_back({.NAME = item, .ENABLED = true});
        EXPECT_EQ(Manager_->CustomFields->Insert(field), cfrDone);
        const TCustomFieldList stored = Manager_->CustomFields->Select(reg, true);
        return stored.at(FindCustomFieldByName(name, stored));
    }
    // The value a search gets from the field's control holding the item (or the text of a free-text field).
    static TCustomFieldRelationshipData ValueOf(const TCustomFieldData& field, size_t item, std::string text = {}) {
        // Items are taken by position with .at, so an index beyond the field's items throws
        // instead of building a value.
        return {.CUSTOM_FIELD = field.CODE, .CUSTOM_FIELD_ITEM = field.Items.at(item).CODE,
                .ITEM_NAME = field.Items.at(item).NAME, .VALUE = std::move(text), .FIELD_TYPE = field.FIELD_TYPE};
    }

    TF_RequestSearch& Open(const TRequestFilterData& filter, int language = lgPortuguese) {
        // Order matters here: the session user and the language are set before the page is built,
        // and Reload then renders that page through the harness.
        Harness_->Open();
        Session().User.CODE_PK = 1;
        Session().User.ENABLED = true;
        Session().User.Types = {utAdministrator};
        Session().SetLanguage(language);
        Session().SetActivePage(std::make_unique<TF_RequestSearch>(Session(), filter));
        Harness_->Reload();
        // This is the same object that Page() returns until a fired event swaps the active page.
        return *Harness_->Active<TF_RequestSearch>();
    }
    TF_RequestSearch& OpenCleared() {
        TRequestFilterData cleared;
        ClearRequestFilter(cleared);
        return Open(cleared);
    }
    TPageHarness& Harness() { return *Harness_; }
    TUserSession& Session() { return dynamic_cast<TUserSession&>(Harness_->Session()); }
    TF_RequestSearch& Page() { return *Harness_->Active<TF_RequestSearch>(); }

    void TypeDate(const std::string& selector, int year, int month, int day) {
        // The harness posts a date selector as three inputs, named after the selector with
        // suffixes _d, _m and _y.
        Harness_->Type(selector + "_d", std::to_string(day));
        Harness_->Type(selector + "_m", std::to_string(month));
        Harness_->Type(selector + "_y", std::to_string(year));
    }
    // A grid checkbox has the id grid_key_0, meaning column 0 of the row keyed by the record's
    // stored code. Posting "1" ticks it.
    void Tick(const std::string& grid, int32_t key) { Harness_->Type(grid + "_" + std::to_string(key) + "_0", "1"); }
    static std::string Control(const TCustomFieldData& field) { return CustomFieldControlName(field.CODE); }
    // A control counts as shown only if its id attribute appears in the rendered HTML, so a
    // control that is not rendered reads as absent.
    bool Shows(const std::string& id) { return Harness_->Html().find("id=\"" + id + "\"") != std::string::npos; }

    // Presses OK: the filter the list was opened with.
    TRequestFilterData PressOK();

    // Held in an optional so it can be built after Start in SetUp and destroyed first in TearDown.
    std::optional<TPageHarness> Harness_;
    std::unique_ptr<TDatabaseManager> Manager_;
    // Counter behind the unique usernames.
    int Users_ = 0;
    // Stored codes of the seeded records, filled by SetUp.
    int32_t Olga = 0, Otto = 0, Tiago = 0, Teresa = 0;
    int32_t Camera = 0, Network = 0;
    int32_t Gate = 0, Parking = 0, North = 0;
    TCustomFieldData Place, Part, Rating, Hidden;
};

TRequestFilterData RequestSearchPageTest::PressOK() {
    // Pressing OK must replace the active page with a request list.
    Harness_->Fire("btnOK");
    const auto* list = Harness_->Active<TF_RequestList>();
    if (!list) {
        // Returns an empty filter rather than dereferencing null, so the caller's comparison fails
        // with a message instead of crashing.
        ADD_FAILURE() << "OK opened no request list";
        return {};
    }
    // The origin records where the list came from, and the list's back link depends on it to
    // return to this page.
    EXPECT_EQ(list->Source().Origin, TRequestListOrigin::SearchPage);
    return list->Source().Filter;
}

TEST_P(RequestSearchPageTest, AClearedFilterShowsClosedStepsWithTheEnabledChoicesOnly) {
    TF_RequestSearch& page = OpenCleared();
    // A cleared filter opens with all three step sections closed. The insertion section is not
    // even rendered, as the Shows check below confirms.
    for (const TImage* arrow : {&page.imgInsertion, &page.imgSolve, &page.imgApprovation})
        EXPECT_FALSE(TF_RequestSearch::IsOpen(*arrow)) << arrow->Name();
    EXPECT_FALSE(Shows("regInsertion"));
    EXPECT_TRUE(page.edtNumber.Text.empty());
    const TDateTimeParts today = DecodeDateTime(Now());
    // Even when cleared, the insertion range defaults to the current month, from day 1 to
    // DaysInMonth of it, but its box stays unticked, so these dates are no condition.
    EXPECT_EQ(page.dsInsertionFrom.Date, EncodeDate(today.Year, today.Month, 1));
    EXPECT_EQ(page.dsInsertionTo.Date, EncodeDate(today.Year, today.Month, DaysInMonth(today.Year, today.Month)));
    EXPECT_FALSE(page.chkInsertionDate.Checked);

    // Each arrow opens its section, so the checks below see every choice the sections render.
    for (const char* arrow : {"imgInsertion", "imgSolve", "imgApprovation"})
        Harness().Fire(arrow);
    const std::string& html = Harness().Html();
    for (const char* shown : {"Olga Operadora", "Otto Operador", "Tiago Técnico", "Câmera", "Rede", "Portaria",
                              "P-Estacionamento", "IO Norte", "Local", "Peça", "Satisfação",
                              "Chamado técnico finalizado e reprovado"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    // Disabled users, types, cameras and custom fields must not appear anywhere in the page.
    for (const char* gone : {"Odete Desligada", "Antigo", "Desativada", "Oculto"})
        EXPECT_EQ(html.find(gone), std::string::npos) << gone;
    // No video server is registered: its list goes with its title.
    EXPECT_FALSE(Shows("grdVideoServers"));
    size_t row = 0, column = 0;
    // Finds the cell holding the video server list. Its title sits in the row above, which must be
    // hidden as well.
    ASSERT_TRUE(page.grdSolve.FindControl(&page.grdVideoServers, row, column));
    EXPECT_FALSE(page.grdSolve.Cell(row - 1, column).Visible);
    EXPECT_TRUE(Shows("grdIOControllers"));
    // Each step's field only in its own section.
    EXPECT_TRUE(FindCustomFieldControl(Place.CODE, page.grdInsertionFields));
    EXPECT_TRUE(FindCustomFieldControl(Part.CODE, page.grdSolveFields));
    EXPECT_TRUE(FindCustomFieldControl(Rating.CODE, page.grdApprovationFields));
    // A resolution field must not leak into the insertion section.
    EXPECT_FALSE(FindCustomFieldControl(Part.CODE, page.grdInsertionFields));

    // Pressing OK on it searches for everything.
    TRequestFilterData cleared;
    ClearRequestFilter(cleared);
    // The filter that OK sends from an untouched cleared page equals a freshly cleared filter.
    EXPECT_EQ(PressOK(), cleared);
}

TEST_P(RequestSearchPageTest, OKStatesEveryConditionOfEachStep) {
    // A request of 2024 puts that year on offer.
    TRequestData request{.REQUEST_TYPE = Camera, .DATE = EncodeDate(2024, 5, 3), .OPERATOR = Olga, .TITLE = "Portão"};
    // The return value is not checked; only the year of this request matters here.
    Manager_->Requests->Insert(request);
    // The date selectors offer years from the oldest request onward, as a later test checks, so
    // this request keeps the typed year inside their range.
    OpenCleared();
    for (const char* arrow : {"imgInsertion", "imgSolve", "imgApprovation"})
        Harness().Fire(arrow);
    // The surrounding spaces are trimmed and the number becomes CODE 42.
    Harness().Type("edtNumber", " 42 ");

    // Ticking the step's date box turns its selectors into a condition. The To date is widened to
    // 23:59:59 of its day, as the expected filter shows.
    Harness().Type("chkInsertionDate", "1");
    TypeDate("dsInsertionFrom", 2024, 5, 1);
    TypeDate("dsInsertionTo", 2024, 5, 31);
    Tick("grdRequestTypes", Network);
    Tick("grdOperators", Olga);
    Tick("grdOperators", Otto);
    // The outer spaces are trimmed, but the inner quotes, the apostrophe and the percent sign
    // reach the filter as typed.
    Harness().Type("edtTitle", "  porta \"sala 2\" ");
    Harness().Type("edtProblems", "O'Neil 50%");
    // Item index 1 of the selection box, which matches ValueOf(Place, 1) below.
    Harness().Type(Control(Place), "1");

    Harness().Type("chkSolveDate", "1");
    TypeDate("dsSolveFrom", 2024, 6, 2);
    // The To day lies before the From day. The page keeps the range as typed instead of swapping
    // the two ends.
    TypeDate("dsSolveTo", 2024, 6, 1);
    Tick("grdTechnicians", Teresa);
    // Both ends are trimmed, and the inner line break comes back as CR LF in the filter.
    Harness().Type("memArrangements", " cabo\ntrocado ");
    Harness().Type(Control(Part), " lente ");
    // Ticked in the reverse of the expected order, which shows that the filter follows the list's
    // order, not the order of the clicks.
    Tick("grdCameras", Gate);
    Tick("grdCameras", Parking);
    Tick("grdIOControllers", North);

    // The approval date box stays unticked: its selectors' dates are no condition.
    TypeDate("dsApprovationFrom", 2024, 1, 1);
    Harness().Type("memObs", "demorou");
    // Posting "0" chooses the first alternative of the approval field.
    Harness().Type(Control(Rating), "0");
    // The status list is checked by position. Positions 2 and 4 give the two states expected
    // below.
    Harness().Type("clbStatus", "2");
    Harness().Type("clbStatus", "4");

    TRequestFilterData expected;
    // Starting from a cleared filter keeps every part this test does not set at its cleared value.
    ClearRequestFilter(expected);
    expected.CODE = 42;
    expected.Insertion = {.DateFrom = EncodeDate(2024, 5, 1),
                          .DateTo = EncodeDateTime({2024, 5, 31, 23, 59, 59, 0}),
                          .Title = "porta \"sala 2\"",
                          .Problems = "O'Neil 50%",
                          .RequestTypes = {Network},
                          .Operators = {Olga, Otto},
                          .CustomFields = {ValueOf(Place, 1)}};
    // A range that ends before it starts is taken as it is: it finds nothing.
    expected.Solve = {.DateFrom = EncodeDate(2024, 6, 2),
                      .DateTo = EncodeDateTime({2024, 6, 1, 23, 59, 59, 0}),
                      .Technicians = {Teresa},
                      .Arrangements = "cabo\r\ntrocado",  // as a browser posts a line break
                      .CustomFields = {ValueOf(Part, 0, "lente")},
                      .Cameras = {Parking, Gate},  // in the order the list shows them
                      .IOControllers = {North}};
    // No date condition appears for approval, because its box was never ticked.
    expected.Approvation = {.Obs = "demorou", .CustomFields = {ValueOf(Rating, 0)}};
    expected.States = {rsAwaitingApproval, rsNotApproved};
    const TRequestFilterData filter = PressOK();
    // Compared part by part so that a failure names the step that differs.
    EXPECT_EQ(filter.CODE, expected.CODE);
    EXPECT_EQ(filter.Insertion, expected.Insertion);
    EXPECT_EQ(filter.Solve, expected.Solve);
    EXPECT_EQ(filter.Approvation, expected.Approvation);
    EXPECT_EQ(filter.States, expected.States);
}

TEST_P(RequestSearchPageTest, ComingBackShowsTheLastSearchAndOKRepeatsIt) {
    TRequestFilterData last;
    ClearRequestFilter(last);
    last.Solve.DateFrom = EncodeDate(2024, 3, 1);
    last.Solve.DateTo = EncodeDateTime({2024, 3, 31, 23, 59, 59, 0});
    last.Solve.Technicians = {Tiago};
    last.Solve.Cameras = {Parking};
    last.Solve.CustomFields = {ValueOf(Part, 0, "lente")};
    last.Approvation.CustomFields = {ValueOf(Rating, 1)};
    last.States = {rsOpened, rsApproved};
    last.CODE = 7;

    // Opening with a filled filter and pressing OK at once returns the same filter unchanged.
    Open(last);
    EXPECT_EQ(PressOK(), last);
    // The list's back link rebuilds the search page from the filter the list holds.
    Harness().Fire("lnkBack");
    ASSERT_TRUE(Harness().Active<TF_RequestSearch>());
    TF_RequestSearch& page = Page();
    // A section opens only when the filter has a condition in it, and this filter has none for
    // insertion.
    EXPECT_FALSE(TF_RequestSearch::IsOpen(page.imgInsertion));
    EXPECT_TRUE(TF_RequestSearch::IsOpen(page.imgSolve));
    EXPECT_TRUE(TF_RequestSearch::IsOpen(page.imgApprovation));
    EXPECT_FALSE(page.chkInsertionDate.Checked);
    EXPECT_TRUE(page.chkSolveDate.Checked);
    EXPECT_EQ(page.dsSolveFrom.Date, EncodeDate(2024, 3, 1));
    // The selector shows only the day of the stored To value, without the 23:59:59 time part.
    EXPECT_EQ(page.dsSolveTo.Date, EncodeDate(2024, 3, 31));
    EXPECT_EQ(page.edtNumber.Text, "7");
    EXPECT_EQ(ReadCustomFieldValue(Part.CODE, page.grdSolveFields), "lente");
    // A field of alternatives reads back as the index of its chosen item, here item 1.
    EXPECT_EQ(ReadCustomFieldValue(Rating.CODE, page.grdApprovationFields), "1");
    EXPECT_TRUE(page.clbStatus.IsChecked(0));
    // Status positions 0 and 3 stand for the two states in last.States. The unchecked position 1
    // confirms that the other states stay off.
    EXPECT_TRUE(page.clbStatus.IsChecked(3));
    EXPECT_FALSE(page.clbStatus.IsChecked(1));
    // A second round trip through the list must reproduce the same filter again.
    EXPECT_EQ(PressOK(), last);

    // Unticking the box drops the step's date condition though the selectors still show the dates.
    Open(last);
    // Posting an empty value unticks the box. The dates then come out as -1, while every other
    // condition is kept.
    Harness().Type("chkSolveDate", "");
    TRequestFilterData withoutDates = last;
    withoutDates.Solve.DateFrom = withoutDates.Solve.DateTo = -1;
    EXPECT_EQ(PressOK(), withoutDates);
}

TEST_P(RequestSearchPageTest, TheYearsOnOfferReachBackToTheFirstRequest) {
    // The oldest request sets FirstYear, and the current year sets LastYear. The loop samples
    // three selectors from different steps.
    TRequestData request{.REQUEST_TYPE = Camera, .DATE = EncodeDate(2019, 8, 5), .OPERATOR = Olga, .TITLE = "Antigo"};
    Manager_->Requests->Insert(request);
    TF_RequestSearch& page = OpenCleared();
    const int currentYear = DecodeDateTime(Now()).Year;
    for (const TDateSelector* selector : {&page.dsInsertionFrom, &page.dsSolveTo, &page.dsApprovationFrom}) {
        EXPECT_EQ(selector->FirstYear, 2019) << selector->Name();
        EXPECT_EQ(selector->LastYear, currentYear) << selector->Name();
    }
}

TEST_P(RequestSearchPageTest, TheMenuOpensAClearedSearchInEitherLanguage) {
    // One case per language, with the captions the page should show in it.
    struct TCase {
        int Language;
        std::string Title, Heading, Status;
    };
    for (const TCase& c : {TCase{lgPortuguese, "Consultar Chamados Técnicos", "Filtrar por campos de inserção",
                                 "Filtrar por estados do chamado"},
                           TCase{lgEnglish, "Request Inquiry", "Filter by insertion fields", "Filter by request status"}}) {
        SCOPED_TRACE(c.Title);
        TRequestFilterData last;
        ClearRequestFilter(last);
        // The title is filled so the test can show that the menu link does not carry the current
        // filter over.
        last.Insertion.Title = "porta";
        Open(last, c.Language);
        // The menu link replaces the page with a freshly cleared search, so the title box comes
        // back empty.
        Harness().Fire("lnkHelpDeskAdvSearch");
        TF_RequestSearch* page = Harness().Active<TF_RequestSearch>();
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->edtTitle.Text.empty());
        EXPECT_EQ(page->lblModuleName.Caption, c.Title);
        const std::string& html = Harness().Html();
        EXPECT_NE(html.find(c.Heading), std::string::npos);
        EXPECT_NE(html.find(c.Status), std::string::npos);
    }
}

TEST_P(RequestSearchPageTest, OKListsTheRequestsFoundByEachStepsFields) {
    // 1: the gate, mended with a lens and approved; 2: the network, two cameras mended, reproved;
    // 3: the network again, only opened.
    const auto open = [&](int32_t type, int32_t opener, const std::string& title, TCustomFieldRelationshipList values) {
        TRequestData request{.REQUEST_TYPE = type, .DATE = EncodeDate(2024, 5, 3), .OPERATOR = opener,
                             .TITLE = title, .PROBLEMS = "Sem imagem", .CustomFields = std::move(values)};
        Manager_->Requests->Insert(request);
        return request.CODE;
    };
    // Reserves for the technician, then solves with a resolution value and the given repaired
    // cameras. Because ASSERT only leaves the lambda, a failure here lets the test go on.
    const auto solve = [&](int32_t code, int32_t technician, const std::string& measures, const std::string& part,
                           const std::vector<int32_t>& cameras) {
        ASSERT_EQ(Manager_->Requests->Reserve(code, technician), rrDone);
        TRequestEndData end{.REQUEST = code, .DATE = EncodeDate(2024, 5, 4), .ARRANGEMENTS = measures,
                            .CustomFields = {ValueOf(Part, 0, part)}};
        for (const int32_t camera : cameras)
            end.RepairedCameras.push_back({{.CODE_PK = camera}});
        ASSERT_EQ(Manager_->Requests->Solve(end), rrDone);
    };
    // Approves or reproves with remarks and the chosen rating item.
    const auto decide = [&](int32_t code, bool approved, const std::string& remarks, size_t rating) {
        TRequestApprovationData decision{.REQUEST = code, .DATE = EncodeDate(2024, 5, 5), .OBS = remarks,
                                         .APPROVED = approved, .CustomFields = {ValueOf(Rating, rating)}};
        ASSERT_EQ(Manager_->Requests->Approve(decision), rrDone);
    };
    const int32_t gate = open(Camera, Olga, "Portão travado", {ValueOf(Place, 0)});
    solve(gate, Tiago, "Cabo trocado", "lente", {Gate});
    decide(gate, true, "Rápido", 0);
    const int32_t network = open(Network, Otto, "Sem rede", {ValueOf(Place, 1)});
    solve(network, Teresa, "Switch reiniciado", "fonte", {Gate, Parking});
    decide(network, false, "Voltou a falhar", 1);
    const int32_t again = open(Network, Olga, "Rede lenta", {});

    struct TCase {
        std::string Trace;
        std::string Arrow;
        std::function<void()> Fill;
        std::vector<int64_t> Found;
    };
    // Each case opens one section, fills one condition and lists the request codes it must find
    // among the three seeded requests.
    const TCase cases[] = {
        {"opening field", "imgInsertion", [&] { Harness().Type(Control(Place), "1"); }, {network}},
        {"opener", "imgInsertion", [&] { Tick("grdOperators", Olga); }, {gate, again}},
        {"title words", "imgInsertion", [&] { Harness().Type("edtTitle", "REDE"); }, {network, again}},
        {"resolution field", "imgSolve", [&] { Harness().Type(Control(Part), "lente"); }, {gate}},
        {"technician and measures", "imgSolve",
         [&] {
             Tick("grdTechnicians", Teresa);
             Harness().Type("memArrangements", "switch");
         },
         {network}},
        {"exactly the cameras", "imgSolve", [&] { Tick("grdCameras", Gate); }, {gate}},
        {"approval field", "imgApprovation", [&] { Harness().Type(Control(Rating), "1"); }, {network}},
        {"remarks", "imgApprovation", [&] { Harness().Type("memObs", "rápido"); }, {gate}},
        {"state", "", [&] { Harness().Type("clbStatus", "0"); }, {again}},
        {"number", "", [&] { Harness().Type("edtNumber", std::to_string(network)); }, {network}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Trace);
        // A fresh page for each case keeps earlier conditions from carrying over.
        OpenCleared();
        if (!c.Arrow.empty())
            Harness().Fire(c.Arrow);
        c.Fill();
        // The returned filter is not needed; PressOK's own checks on the list still run.
        PressOK();
        const auto* list = Harness().Active<TF_RequestList>();
        ASSERT_TRUE(list);
        std::vector<int64_t> found;
        // Only the rows of the list's current page are collected, which holds all three seeded
        // requests.
        for (const TGridRow& row : list->grdItems.PageRows())
            found.push_back(row.Key);
        // Opened at the same moment: the order among them is the list's own.
        std::ranges::sort(found);
        EXPECT_EQ(found, c.Found);
    }
}

// Runs every test above once per database backend.
TELVORA_INSTANTIATE_BACKENDS(RequestSearchPageTest);

}  // namespace
