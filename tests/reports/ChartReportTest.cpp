// Chart counts on both databases.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Utils.h"
#include "reports/ChartReport.h"
#include "tests/helpdesk/HelpDeskFixture.h"
#include "tests/reports/ChartFixture.h"
#include "tests/support/TestDatabase.h"

namespace {

using namespace chart_fixture;
using TCounts = std::vector<std::pair<std::string, int32_t>>;

// Copies label and count of each item in index order; the ARunReplaces test shows Item gives
// nullptr past the last item.
TCounts CountsOf(const TChartReport& report) {
    TCounts counts;
    for (size_t i = 0; i < report.Count(); ++i) counts.emplace_back(report.Item(i)->Label, report.Item(i)->Count);
    return counts;
}

// Designated initializers leave the other fields at their defaults; a list condition matches by
// item and carries no words.
TCustomFieldRelationshipData ListCondition(int32_t field, int32_t item) {
    return {.CUSTOM_FIELD = field, .CUSTOM_FIELD_ITEM = item, .FIELD_TYPE = cftSelectionBox};
}
TCustomFieldRelationshipData TextCondition(int32_t field, int32_t item, std::string words) {
    return {.CUSTOM_FIELD = field, .CUSTOM_FIELD_ITEM = item, .VALUE = std::move(words), .FIELD_TYPE = cftText};
}

// Each test gets the seven fixture occurrences unless the backend was skipped, and Count runs a
// fresh report for each filter.
class OccurrenceChartTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        StoreOccurrences(Connection());
    }
    TCounts Count(const TOccurrenceChartReportFilter& filter) {
        TOccurrenceChartReport report(Connection());
        report.Execute(filter);
        return CountsOf(report);
    }
};

TEST_P(OccurrenceChartTest, CountsEachOccurrenceOncePerDayOrPerType) {
    // Starts every case from a cleared filter and applies only that case's change.
    const auto filter = [](auto change) {
        TOccurrenceChartReportFilter f;
        ClearOccurrenceChartFilter(f);
        change(f);
        return f;
    };
    const auto perType = [](TOccurrenceChartReportFilter& f) { f.Grouping = cgPerType; };
    const struct {
        const char* Name;
        TOccurrenceChartReportFilter Filter;
        TCounts Expected;
    } cases[] = {
        {"cleared: every occurrence, oldest day first; 23:59:59 stays on its day",
         filter([](auto&) {}), {{"01/05/2026", 2}, {"03/05/2026", 5}}},
        {"cleared, per type in name order", filter(perType), {{"Alarme", 5}, {"Intrusão", 2}}},
        {"two cameras: occurrence 1 has both and counts once",
         filter([](auto& f) { f.Cameras = {21, 22}; }), {{"01/05/2026", 1}, {"03/05/2026", 2}}},
        {"one whole day, from 00:00:00 to 23:59:59",
         filter([](auto& f) {
             // StartOfDay and EndOfDay of 3 May 15:00 give 00:00:00 to 23:59:59, catching the
             // 00:00 occurrence and the four at 10:00.
             f.DateFrom = StartOfDay(At(3, 15));
             f.DateTo = EndOfDay(At(3, 15));
         }),
         {{"03/05/2026", 5}}},
        {"the day before ends at 23:59:59",
         filter([](auto& f) {
             // 1 to 2 May holds both 1 May occurrences, the 23:59:59 one included; 2 May holds
             // none.
             f.DateFrom = StartOfDay(At(1));
             f.DateTo = EndOfDay(At(2));
         }),
         {{"01/05/2026", 2}}},
        {"a start after the end finds nothing",
         filter([](auto& f) {
             // A reversed range returns no items rather than failing.
             f.DateFrom = StartOfDay(At(3));
             f.DateTo = EndOfDay(At(1));
         }),
         {}},
        {"types and operators",
         filter([](auto& f) {
             f.OccurrenceTypes = {11};
             f.Operators = {2};
             f.Grouping = cgPerType;
         }),
         {{"Intrusão", 2}}},
        {"two custom-field conditions must both hold, per day",
         filter([](auto& f) {
             // Only occurrence 1 is both Norte and holds Galpão Três, which the words galpao match
             // regardless of case and accent. Occurrence 3 is Norte with no place, and occurrence
             // 4 has galpao um but no area.
             f.CustomFields = {ListCondition(kAreaField, kNorthItem), TextCondition(kPlaceField, kPlaceItem, "galpao")};
         }),
         {{"01/05/2026", 1}}},
        {"two custom-field conditions must both hold, per type",
         filter([](auto& f) {
             f.CustomFields = {ListCondition(kAreaField, kNorthItem), TextCondition(kPlaceField, kPlaceItem, "galpao")};
             f.Grouping = cgPerType;
         }),
         {{"Intrusão", 1}}},
        {"a value nobody holds", filter([](auto& f) { f.CustomFields = {ListCondition(kAreaField, kSouthItem)}; }), {}},
        {"a typed number is found inside the stored numbers",
         filter([](auto& f) {
             // The padded 12 is trimmed and found inside 12 (occurrence 1, Intrusão) and 120
             // (occurrence 4, Alarme).
             f.CustomFields = {{.CUSTOM_FIELD = kFloorField, .CUSTOM_FIELD_ITEM = kFloorItem, .VALUE = " 12 ",
                                .FIELD_TYPE = cftNumber}};
             f.Grouping = cgPerType;
         }),
         {{"Alarme", 1}, {"Intrusão", 1}}},
        {"words are values, not SQL",
         filter([](auto& f) { f.Occurrence = "' OR 1=1 --"; }), {}},
        {"an unknown grouping counts nothing", filter([](auto& f) { f.Grouping = 2; }), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Count(c.Filter), c.Expected) << c.Name;
}

// Two runs of the same filter leave two items, not four: 1 May, then 3 May with 5. Item(2) is past
// the end and gives nullptr.
TEST_P(OccurrenceChartTest, ARunReplacesTheItemsOfTheRunBefore) {
    TOccurrenceChartReportFilter filter;
    ClearOccurrenceChartFilter(filter);
    TOccurrenceChartReport report(Connection());
    report.Execute(filter);
    report.Execute(filter);
    EXPECT_EQ(report.Count(), 2u);
    EXPECT_EQ(report.Item(1)->Count, 5);
    EXPECT_EQ(report.Item(2), nullptr);
}

TELVORA_INSTANTIATE_BACKENDS(OccurrenceChartTest);

// A day in March 2026 at the given hour, 10:00 unless stated.
TDateTime March(int day, int hour = 10) { return EncodeDateTime({2026, 3, day, hour, 0, 0, 0}); }

// Five requests of two types:
//   Opened        1 March, "Câmera", still opened
//   Reserved      1 March, reserved by the technician (initiated)
//   Awaiting      2 March, solved by the technician on 3 March, awaits approval (it was opened once)
//   Approved      3 March, solved by the other technician on 4 March, approved on 5 March
//   OpenedNetwork 3 March, "Rede", still opened
class RequestChartTest : public THelpDeskTest {
protected:
    // Records the first text custom field of each request register and adds the enabled Rede type,
    // finding its CODE_PK by name. It then builds the five requests of the class comment,
    // reserving, solving and approving each right after inserting it.
    void SetUp() override {
        THelpDeskTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (int32_t reg : {srRequestInsertion, srRequestResolution})
            TextField[reg] = Manager().CustomFields->Select(reg, true).at(0).CODE;
        TRequestTypeData network;
        network.CODE = -100;
        network.NAME = "Rede";
        network.ENABLED = true;
        network.SOLVE_TIME = 8;
        ASSERT_EQ(Manager().RequestTypes->Insert(network), rtDone);
        for (const TRequestTypeData& type : Manager().RequestTypes->Select(true))
            if (type.NAME == "Rede") NetworkType = type.CODE_PK;

        Opened = Insert(March(1), RequestType, "cabo azul");
        Reserved = Insert(March(1), RequestType, "outro");
        ASSERT_EQ(Requests().Reserve(Reserved, Technician), rrDone);
        Awaiting = Insert(March(2), RequestType, "outro");
        Solve(Awaiting, Technician, March(3));
        Approved = Insert(March(3), RequestType, "cabo preto");
        Solve(Approved, OtherTechnician, March(4));
        TRequestApprovationData approvation;
        approvation.REQUEST = Approved;
        approvation.DATE = March(5);
        approvation.OBS = "Conferido";
        approvation.APPROVED = true;
        ASSERT_EQ(Requests().Approve(approvation), rrDone);
        OpenedNetwork = Insert(March(3), NetworkType, "cabo verde");
    }

    // Opens a request of the given type holding the insertion register's value; the code returned
    // is request.CODE as it stands after the insertion.
    int32_t Insert(TDateTime date, int32_t type, const std::string& value) {
        TRequestData request;
        request.REQUEST_TYPE = type;
        request.DATE = date;
        request.OPERATOR = Operator;
        request.TITLE = "Sem imagem";
        request.PROBLEMS = "Tela preta";
        request.CustomFields.push_back(Value(srRequestInsertion, value));
        Requests().Insert(request);
        return request.CODE;
    }
    // Reserves the request for the technician, then records its end on the given date with the
    // resolution register's value fim.
    void Solve(int32_t code, int32_t technician, TDateTime date) {
        ASSERT_EQ(Requests().Reserve(code, technician), rrDone);
        TRequestEndData end;
        end.REQUEST = code;
        end.DATE = date;
        end.ARRANGEMENTS = "Trocado";
        end.CustomFields.push_back(Value(srRequestResolution, "fim"));
        ASSERT_EQ(Requests().Solve(end), rrDone);
    }
    // Turns Value into a text condition on the register's recorded text field, so the words are
    // matched as text.
    TCustomFieldRelationshipData Condition(int32_t reg, const std::string& words) const {
        TCustomFieldRelationshipData condition = Value(reg, words);
        condition.CUSTOM_FIELD = TextField[reg];
        condition.FIELD_TYPE = cftText;
        return condition;
    }
    TCounts Count(const TRequestChartReportFilter& filter) {
        TRequestChartReport report(Connection());
        report.Execute(filter);
        return CountsOf(report);
    }

    // Indexed by register constant; SetUp fills only srRequestInsertion and srRequestResolution.
    int32_t TextField[4] = {0, 0, 0, 0};
    int32_t NetworkType = 0;
    int32_t Opened = 0, Reserved = 0, Awaiting = 0, Approved = 0, OpenedNetwork = 0;
};

// Traced against the five requests, the cleared filter per opening day gives: 1 March Opened and
// Reserved, 2 March Awaiting, 3 March Approved and OpenedNetwork. Per type it gives four Câmera
// and one Rede.
TEST_P(RequestChartTest, CountsTheRequestsEachStepOfTheFilterAccepts) {
    const auto filter = [](auto change) {
        TRequestChartReportFilter f;
        ClearRequestChartFilter(f);
        change(f);
        return f;
    };
    // With two technicians the matches are Reserved and Awaiting by Technician and Approved by
    // OtherTechnician, one per opening day.
    const struct {
        const char* Name;
        TRequestChartReportFilter Filter;
        TCounts Expected;
    } cases[] = {
        {"cleared: per day of opening", filter([](auto&) {}),
         {{"01/03/2026", 2}, {"02/03/2026", 1}, {"03/03/2026", 2}}},
        {"cleared: per type", filter([](auto& f) { f.Grouping = cgPerType; }), {{"Câmera", 4}, {"Rede", 1}}},
        {"state 1 counts the requests opened now, not the one awaiting approval",
         filter([](auto& f) { f.States = {rsOpened}; }), {{"01/03/2026", 1}, {"03/03/2026", 1}}},
        {"state 1 per type",
         filter([](auto& f) {
             // Opened now: Opened and OpenedNetwork; Awaiting was opened once but is no longer.
             f.States = {rsOpened};
             f.Grouping = cgPerType;
         }),
         {{"Câmera", 1}, {"Rede", 1}}},
        {"two technicians: reserved by either",
         filter([this](auto& f) { f.Solve.Technicians = {Technician, OtherTechnician}; }),
         {{"01/03/2026", 1}, {"02/03/2026", 1}, {"03/03/2026", 1}}},
        {"a resolution-date range",
         filter([](auto& f) {
             // Only Approved was solved on 4 March; it counts on its opening day, 3 March.
             f.Solve.DateFrom = StartOfDay(March(4));
             f.Solve.DateTo = EndOfDay(March(4));
         }),
         {{"03/03/2026", 1}}},
        {"an approval-date range",
         filter([](auto& f) {
             // Only Approved was approved on 5 March, and it is a Câmera request.
             f.Approvation.DateFrom = StartOfDay(March(5));
             f.Approvation.DateTo = EndOfDay(March(5));
             f.Grouping = cgPerType;
         }),
         {{"Câmera", 1}}},
        {"an opening range of whole days",
         filter([](auto& f) {
             // Opened on 2 or 3 March: Awaiting, then Approved and OpenedNetwork.
             f.Insertion.DateFrom = StartOfDay(March(2));
             f.Insertion.DateTo = EndOfDay(March(3));
         }),
         {{"02/03/2026", 1}, {"03/03/2026", 2}}},
        {"custom-field conditions of two steps must both hold",
         filter([this](auto& f) {
             // The insertion words cabo hold for Opened, Approved and OpenedNetwork. The
             // resolution words fim hold only for the solved Awaiting and Approved. Both hold only
             // for Approved.
             f.Insertion.CustomFields = {Condition(srRequestInsertion, "cabo")};
             f.Solve.CustomFields = {Condition(srRequestResolution, "fim")};
         }),
         {{"03/03/2026", 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Count(c.Filter), c.Expected) << c.Name;
}

TELVORA_INSTANTIATE_BACKENDS(RequestChartTest);

}  // namespace
