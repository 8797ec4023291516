/*
 * Checks TRequestFilter's search, count, paging and row loading against six requests that each
 * differ in something a search can ask about. SetUp extends the help-desk fixture with a
 * selection-box field, a number field and a second request type. It then opens, reserves, solves
 * and approves requests through the request register so they end in different states, dates,
 * technicians and cameras. Each filter case starts from a cleared filter, sets only its own
 * conditions and compares the codes found, newest first. The last test applies the user condition
 * helper directly in SQL over the plain request view.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/DateTime.h"
#include "common/Utils.h"
#include "data/RequestFilter.h"
#include "tests/helpdesk/HelpDeskFixture.h"

namespace {

// Returns a day of March 2026, at 10:00:00 unless a time is given. For example, Day(3, 23, 59, 59)
// is the last second of day 3.
TDateTime Day(int day, int hour = 10, int minute = 0, int second = 0) {
    return EncodeDateTime({2026, 3, day, hour, minute, second, 0});
}

// Six requests, one per day, that differ in every field a search can ask about:
//   Porta: opened, list item "Sala 2" and text "cabo azul", number "1234"
//   Percent: reserved by the technician; title with "100%"
//   Both cameras: solved by the other technician with both cameras
//   One camera: solved by the technician with camera A only, then reproved
//   Quote: approved with the remark "O'Neil conferiu", approval value "ok"
//   Underscore: title "a_b", opened by the administrator, of the second type
class RequestFilterTest : public THelpDeskTest {
protected:
    void SetUp() override {
        THelpDeskTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (int32_t reg : {srRequestInsertion, srRequestResolution, srRequestApproval})
            TextField[reg] = Manager().CustomFields->Select(reg, true).at(0).CODE;

        TCustomFieldData list;
        list.NAME = "Local";
        list.SYSTEM_REGISTER = srRequestInsertion;
        list.ENABLED = true;
        list.FIELD_TYPE = cftSelectionBox;
        list.Items = {{-1, 0, "Sala 1", true}, {-1, 0, "Sala 2", true}};
        ASSERT_EQ(Manager().CustomFields->Insert(list), cfrDone);
        TCustomFieldData number;
        number.NAME = "Ramal";
        number.SYSTEM_REGISTER = srRequestInsertion;
        number.ENABLED = true;
        number.FIELD_TYPE = cftNumber;
        number.Items = {{-1, 0, "Ramal", true}};
        ASSERT_EQ(Manager().CustomFields->Insert(number), cfrDone);
        // Both new fields are found by name because the fixture's text field is selected as well.
        // Their items are taken in the order they were inserted.
        for (const TCustomFieldData& field : Manager().CustomFields->Select(srRequestInsertion, true)) {
            if (field.NAME == "Local") {
                ListField = field.CODE;
                Sala1 = field.Items.at(0).CODE;
                Sala2 = field.Items.at(1).CODE;
            } else if (field.NAME == "Ramal") {
                NumberField = field.CODE;
                NumberItem = field.Items.at(0).CODE;
            }
        }

        TRequestTypeData type;
        type.CODE = -100;
        type.NAME = "Rede";
        type.ENABLED = true;
        type.SOLVE_TIME = 8;
        ASSERT_EQ(Manager().RequestTypes->Insert(type), rtDone);
        // Two types now exist, so the new one is picked out by name.
        for (const TRequestTypeData& stored : Manager().RequestTypes->Select(true)) {
            if (stored.NAME == "Rede") OtherType = stored.CODE_PK;
        }

        Porta = Insert(Day(1), "Porta norte com falha", Operator, RequestType,
                       {Value(srRequestInsertion, "cabo azul"), Item(ListField, Sala2), Number("1234")});
        Percent = Insert(Day(2), "Câmera 100% offline", Operator, RequestType,
                         {Value(srRequestInsertion, "cabo verde"), Item(ListField, Sala1)});
        // Percent is only reserved, so it stays in the initiated state.
        EXPECT_EQ(Requests().Reserve(Percent, Technician), rrDone);
        // The 23:59:59 opening on day 3 and the midnight opening on day 4 form the edges for the
        // whole-day ranges.
        BothCameras = Insert(Day(3, 23, 59, 59), "Imagem escura", Operator, RequestType, {});
        Solve(BothCameras, OtherTechnician, Day(4), "Lente limpa", {CameraA, CameraB});
        OneCamera = Insert(Day(4, 0, 0, 0), "Imagem tremida", Operator, RequestType, {});
        Solve(OneCamera, Technician, Day(5), "Suporte apertado", {CameraA});
        // OneCamera is reproved on day 6 with the approval value "refeito".
        Approve(OneCamera, false, Day(6), "Continua tremendo");
        Quote = Insert(Day(5), "Sem gravação", Operator, RequestType, {});
        Solve(Quote, Technician, Day(6), "Disco trocado", {});
        Approve(Quote, true, Day(7), "O'Neil conferiu");
        Underscore = Insert(Day(6), "a_b", Administrator, OtherType, {});
    }

    int32_t Insert(TDateTime date, const std::string& title, int32_t opener, int32_t type,
                   TCustomFieldRelationshipList values) {
        TRequestData request;
        request.REQUEST_TYPE = type;
        request.DATE = date;
        request.OPERATOR = opener;
        request.TITLE = title;
        // The problem text repeats the title, so "descrição escura" matches only "Imagem escura".
        request.PROBLEMS = "Descrição de " + title;
        request.CustomFields = std::move(values);
        Requests().Insert(request);
        return request.CODE;
    }
    void Solve(int32_t code, int32_t technician, TDateTime date, const std::string& arrangements,
               const TIntegerArray& cameras) {
        // Solving needs a reservation first, and an ASSERT failure returns only from this helper.
        ASSERT_EQ(Requests().Reserve(code, technician), rrDone);
        TRequestEndData end;
        end.REQUEST = code;
        end.DATE = date;
        end.ARRANGEMENTS = arrangements;
        end.CustomFields.push_back(Value(srRequestResolution, "fim " + arrangements));
        for (int32_t camera : cameras) end.RepairedCameras.push_back({{0, camera, ""}});
        ASSERT_EQ(Requests().Solve(end), rrDone);
    }
    void Approve(int32_t code, bool approved, TDateTime date, const std::string& obs) {
        TRequestApprovationData approvation;
        approvation.REQUEST = code;
        approvation.DATE = date;
        approvation.OBS = obs;
        approvation.APPROVED = approved;
        // The approval value "ok" or "refeito" follows the decision.
        approvation.CustomFields.push_back(Value(srRequestApproval, approved ? "ok" : "refeito"));
        ASSERT_EQ(Requests().Approve(approvation), rrDone);
    }
    TCustomFieldRelationshipData Item(int32_t field, int32_t item) const {
        TCustomFieldRelationshipData value;
        value.CUSTOM_FIELD = field;
        value.CUSTOM_FIELD_ITEM = item;
        value.FIELD_TYPE = cftSelectionBox;
        return value;
    }
    TCustomFieldRelationshipData Number(const std::string& text) const {
        TCustomFieldRelationshipData value;
        value.CUSTOM_FIELD = NumberField;
        value.CUSTOM_FIELD_ITEM = NumberItem;
        value.VALUE = text;
        value.FIELD_TYPE = cftNumber;
        return value;
    }
    // A text condition on the step's free-text field.
    TCustomFieldRelationshipData Text(int32_t reg, const std::string& words) const {
        TCustomFieldRelationshipData value = Value(reg, words);
        // Value supplies the item and text, and this adds the field code the filter also needs.
        value.CUSTOM_FIELD = TextField[reg];
        return value;
    }

    TIntegerArray Find(const TRequestFilterData& filter) { return TRequestFilter(Connection()).Search(filter); }

    int32_t TextField[4] = {0, 0, 0, 0};
    int32_t ListField = 0, Sala1 = 0, Sala2 = 0, NumberField = 0, NumberItem = 0, OtherType = 0;
    int32_t Porta = 0, Percent = 0, BothCameras = 0, OneCamera = 0, Quote = 0, Underscore = 0;
};

TEST_P(RequestFilterTest, ClearedFilterListsEveryRequestNewestFirst) {
    TRequestFilterData filter;
    ClearRequestFilter(filter);
    // Newest first follows the opening dates: days 6, 5, 4, 3 (23:59:59), 2 and 1.
    EXPECT_EQ(Find(filter), (TIntegerArray{Underscore, Quote, OneCamera, BothCameras, Percent, Porta}));
    EXPECT_EQ(TRequestFilter(Connection()).Count(filter), 6u);
}

// Each condition alone and in combination, with the bound-value edge cases: the requests found, newest first.
TEST_P(RequestFilterTest, EachConditionFindsExactlyItsRequests) {
    struct TCase {
        const char* Name;
        std::function<void(TRequestFilterData&)> Set;
        std::function<TIntegerArray()> Expected;
    };
    // The cases show these rules: every title word must occur, a quoted phrase is one word, case
    // and accents are ignored, and % and _ match only themselves. Technicians, states and types
    // match any listed value, while cameras must match the repaired set exactly. A date range
    // needs its start, and custom-field conditions must all hold on the same request.
    const TCase cases[] = {
        {"number", [&](auto& f) { f.CODE = Percent; }, [&] { return TIntegerArray{Percent}; }},
        {"title words, one quoted", [](auto& f) { f.Insertion.Title = "porta \"norte com\""; },
         [&] { return TIntegerArray{Porta}; }},
        {"every title word must occur", [](auto& f) { f.Insertion.Title = "porta sul"; },
         [] { return TIntegerArray{}; }},
        {"no case, no accents", [](auto& f) { f.Insertion.Title = "CAMERA"; }, [&] { return TIntegerArray{Percent}; }},
        {"percent is itself", [](auto& f) { f.Insertion.Title = "100%"; }, [&] { return TIntegerArray{Percent}; }},
        {"a percent alone finds only a percent", [](auto& f) { f.Insertion.Title = "%"; },
         [&] { return TIntegerArray{Percent}; }},
        {"underscore is itself", [](auto& f) { f.Insertion.Title = "a_b"; },
         [&] { return TIntegerArray{Underscore}; }},
        {"underscore matches no other letter", [](auto& f) { f.Insertion.Title = "m_gem"; },
         [] { return TIntegerArray{}; }},
        {"quote in the remarks", [](auto& f) { f.Approvation.Obs = "o'neil"; }, [&] { return TIntegerArray{Quote}; }},
        {"backslash finds nothing", [](auto& f) { f.Insertion.Problems = "\\"; }, [] { return TIntegerArray{}; }},
        {"problems", [](auto& f) { f.Insertion.Problems = "descrição escura"; },
         [&] { return TIntegerArray{BothCameras}; }},
        {"measures", [](auto& f) { f.Solve.Arrangements = "trocado"; }, [&] { return TIntegerArray{Quote}; }},
        {"request types", [&](auto& f) { f.Insertion.RequestTypes = {OtherType}; },
         [&] { return TIntegerArray{Underscore}; }},
        {"openers", [&](auto& f) { f.Insertion.Operators = {Administrator}; },
         [&] { return TIntegerArray{Underscore}; }},
        {"two technicians, either", [&](auto& f) { f.Solve.Technicians = {OtherTechnician, Technician}; },
         [&] { return TIntegerArray{Quote, OneCamera, BothCameras, Percent}; }},
        {"in resolution by the technician", [&](auto& f) {
             // Technician also holds OneCamera and Quote, but those have moved past the initiated
             // state.
             f.States = {rsInitiated};
             f.Solve.Technicians = {Technician};
         },
         [&] { return TIntegerArray{Percent}; }},
        {"states, either", [](auto& f) { f.States = {rsApproved, rsNotApproved}; },
         [&] { return TIntegerArray{Quote, OneCamera}; }},
        {"an unknown state matches nothing", [](auto& f) { f.States = {9}; }, [] { return TIntegerArray{}; }},
        {"cameras exactly A and B", [&](auto& f) { f.Solve.Cameras = {CameraA, CameraB}; },
         [&] { return TIntegerArray{BothCameras}; }},
        {"camera exactly A", [&](auto& f) { f.Solve.Cameras = {CameraA}; }, [&] { return TIntegerArray{OneCamera}; }},
        {"opening days 3 to 4, whole days", [](auto& f) {
             // Day 3 as a whole day includes BothCameras at 23:59:59 and leaves out OneCamera at
             // 00:00 on day 4.
             f.Insertion.DateFrom = StartOfDay(Day(3));
             f.Insertion.DateTo = EndOfDay(Day(3));
         },
         [&] { return TIntegerArray{BothCameras}; }},
        {"a range starting at midnight includes midnight", [](auto& f) {
             f.Insertion.DateFrom = StartOfDay(Day(4));
             f.Insertion.DateTo = EndOfDay(Day(4));
         },
         [&] { return TIntegerArray{OneCamera}; }},
        {"an end date alone is ignored", [](auto& f) { f.Insertion.DateTo = StartOfDay(Day(2)); },
         [&] { return TIntegerArray{Underscore, Quote, OneCamera, BothCameras, Percent, Porta}; }},
        {"an end before the start matches nothing", [](auto& f) {
             f.Insertion.DateFrom = Day(5);
             f.Insertion.DateTo = Day(1);
         },
         [] { return TIntegerArray{}; }},
        {"resolution dates", [](auto& f) {
             // OneCamera was solved on day 5 and Quote on day 6, while BothCameras was solved on
             // day 4 and falls outside.
             f.Solve.DateFrom = StartOfDay(Day(5));
             f.Solve.DateTo = EndOfDay(Day(6));
         },
         [&] { return TIntegerArray{Quote, OneCamera}; }},
        {"approval dates", [](auto& f) {
             // Only Quote was approved on day 7, since OneCamera's reproval was on day 6.
             f.Approvation.DateFrom = StartOfDay(Day(7));
             f.Approvation.DateTo = EndOfDay(Day(7));
         },
         [&] { return TIntegerArray{Quote}; }},
        {"opening text value", [&](auto& f) { f.Insertion.CustomFields = {Text(srRequestInsertion, "cabo")}; },
         [&] { return TIntegerArray{Percent, Porta}; }},
        {"two opening conditions, both required", [&](auto& f) {
             // "cabo" matches Porta and Percent, but only Porta also holds Sala 2.
             f.Insertion.CustomFields = {Text(srRequestInsertion, "cabo"), Item(ListField, Sala2)};
         },
         [&] { return TIntegerArray{Porta}; }},
        {"two conditions no request holds together", [&](auto& f) {
             // "verde" belongs to Percent, which holds Sala 1, so no single request meets both
             // conditions.
             f.Insertion.CustomFields = {Text(srRequestInsertion, "verde"), Item(ListField, Sala2)};
         },
         [] { return TIntegerArray{}; }},
        {"number found inside the value", [&](auto& f) { f.Insertion.CustomFields = {Number(" 23 ")}; },
         [&] { return TIntegerArray{Porta}; }},
        {"resolution value", [&](auto& f) { f.Solve.CustomFields = {Text(srRequestResolution, "lente")}; },
         [&] { return TIntegerArray{BothCameras}; }},
        {"approval value and state", [&](auto& f) {
             // The value "refeito" and the not-approved state together single out OneCamera.
             f.Approvation.CustomFields = {Text(srRequestApproval, "refeito")};
             f.States = {rsNotApproved};
         },
         [&] { return TIntegerArray{OneCamera}; }},
        {"steps combined", [&](auto& f) {
             // "imagem" matches BothCameras and OneCamera. Technician and camera set {A} then
             // leave only OneCamera.
             f.Insertion.Title = "imagem";
             f.Solve.Technicians = {Technician};
             f.Solve.Cameras = {CameraA};
         },
         [&] { return TIntegerArray{OneCamera}; }},
    };
    for (const TCase& c : cases) {
        TRequestFilterData filter;
        // A fresh, cleared filter for each case keeps one case's conditions out of the next.
        ClearRequestFilter(filter);
        c.Set(filter);
        EXPECT_EQ(Find(filter), c.Expected()) << c.Name;
    }
}

TEST_P(RequestFilterTest, PagesAndRowsComeFromSql) {
    TRequestFilterData filter;
    ClearRequestFilter(filter);
    TRequestFilter search(Connection());
    // As the expectation shows, this skips the first two rows in newest-first order and takes
    // three. Starting at 6 lies past all six rows.
    const TIntegerArray page = search.Search(filter, 2, 3);
    EXPECT_EQ(page, (TIntegerArray{OneCamera, BothCameras, Percent}));
    EXPECT_TRUE(search.Search(filter, 6, 10).empty());

    // The unknown code 999999 yields no row. Percent comes before Underscore, which is the order
    // asked for and not the newest-first order.
    const TRequestFilterList items = search.Items({Percent, 999999, Underscore});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].CODE, Percent);
    EXPECT_EQ(items[0].TITLE, "Câmera 100% offline");
    // The type arrives by name, and SOLVE_TIME is the type's 4 hours.
    EXPECT_EQ(items[0].REQUEST_TYPE, "Câmera");
    EXPECT_EQ(items[0].STATE, rsInitiated);
    EXPECT_EQ(items[0].OPERATOR, Operator);
    EXPECT_EQ(items[0].SOLVE_TIME, 4);
    EXPECT_DOUBLE_EQ(items[0].DATE, Day(2));
    EXPECT_EQ(items[1].CODE, Underscore);
    EXPECT_EQ(items[1].REQUEST_TYPE, "Rede");
}

TEST_P(RequestFilterTest, UserRequestsAreThoseOpenedOrReserved) {
    TSqlWhere where;
    // Technician opened nothing but reserved Percent, OneCamera and Quote, the last two through
    // Solve. BothCameras was reserved by the other technician and is left out.
    AddUserRequestsCondition(where, Technician);
    TResultSet rows = Connection().Query("SELECT V.CODE FROM V_REQUESTS_SIMPLE V" + where.Clause() + " ORDER BY " +
                                             kRequestListOrder,
                                         where.Values());
    TIntegerArray codes;
    for (; !rows.Eof(); rows.Next()) codes.push_back(rows.FieldByName("CODE").AsInteger());
    EXPECT_EQ(codes, (TIntegerArray{Quote, OneCamera, Percent}));
}

TELVORA_INSTANTIATE_BACKENDS(RequestFilterTest);

}  // namespace
