// The configuration pages and the chart pages, driven as a browser would.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Pages.h"
#include "common/DateTime.h"
#include "core/MainPage.h"
#include "data/DatabaseManager.h"
#include "reports/ChartView.h"
#include "reports/ReportConfig.h"
#include "tests/reports/ChartFixture.h"
#include "tests/reports/ReportSupport.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace {

using namespace chart_fixture;

// Each value followed by a comma, in list order: {21, 22} gives "21,22,", and an empty list gives
// nothing.
std::string Describe(const TIntegerArray& list) {
    std::string text;
    for (int32_t value : list) text += std::to_string(value) + ",";
    return text;
}
// Each condition becomes field:item=value; in list order.
std::string Describe(const TCustomFieldRelationshipList& list) {
    std::string text;
    for (const auto& value : list)
        text += std::to_string(value.CUSTOM_FIELD) + ":" + std::to_string(value.CUSTOM_FIELD_ITEM) + "=" + value.VALUE + ";";
    return text;
}
// Every field of a filter, so that two filters compare whole.
std::string Describe(const TOccurrenceChartReportFilter& f) {
    // Grouping is streamed through int so it prints as a number whatever its underlying type.
    std::ostringstream out;
    out << "types " << Describe(f.OccurrenceTypes) << " operators " << Describe(f.Operators) << " cameras "
        << Describe(f.Cameras) << " dates " << f.DateFrom << ".." << f.DateTo << " words [" << f.Occurrence << "] ["
        << f.Arrangements << "] grouping " << int(f.Grouping) << " fields " << Describe(f.CustomFields);
    return out.str();
}
std::string Describe(const TRequestChartReportFilter& f) {
    std::ostringstream out;
    out << "opening " << f.Insertion.DateFrom << ".." << f.Insertion.DateTo << " [" << f.Insertion.Title << "] ["
        << f.Insertion.Problems << "] " << Describe(f.Insertion.RequestTypes) << " " << Describe(f.Insertion.Operators)
        << " " << Describe(f.Insertion.CustomFields) << " resolution " << f.Solve.DateFrom << ".." << f.Solve.DateTo
        << " " << Describe(f.Solve.Technicians) << " [" << f.Solve.Arrangements << "] " << Describe(f.Solve.Cameras)
        << " " << Describe(f.Solve.IOControllers) << " " << Describe(f.Solve.VideoServers) << " "
        << Describe(f.Solve.CustomFields) << " approval " << f.Approvation.DateFrom << ".." << f.Approvation.DateTo
        << " [" << f.Approvation.Obs << "] " << Describe(f.Approvation.CustomFields) << " states ";
    // uint8_t would stream as a character, hence the cast.
    for (uint8_t state : f.States) out << int(state) << ",";
    out << " grouping " << int(f.Grouping);
    return out.str();
}

// Each test is parameterised over database backends. SetUp starts the server, registers the pages
// and stores the fixture occurrences, and builds the harness on the application last. If the base
// class skipped or failed, none of that runs and Harness_ stays empty.
class ChartPagesTest : public TServerTest {
protected:
    void SetUp() override {
        TServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Start();
        RegisterAllPages();
        StoreOccurrences(Connection());
        Harness_.emplace(*Application_);
    }

    TPageHarness& Harness() { return *Harness_; }
    // A dynamic_cast on a reference throws std::bad_cast if the harness session is of another
    // type.
    TUserSession& Session() { return dynamic_cast<TUserSession&>(Harness_->Session()); }

    // An administrator on the main page, who then follows the menu row.
    void OpenFromMenu(const std::string& link, int language = lgPortuguese) {
        Harness_->Open();
        Session().User.CODE_PK = 10;
        Session().User.ENABLED = true;
        Session().User.Types = {utAdministrator};
        Session().SetLanguage(language);
        Session().SetActivePage(std::make_unique<TF_Logged>(Session()));
        Harness_->Reload();
        Harness_->Fire(link);
    }

    // A date selector is three inputs sharing a prefix; At(3) types day 3, month 5 and year 2026,
    // with no padding.
    void TypeDate(const std::string& selector, TDateTime date) {
        const TDateTimeParts parts = DecodeDateTime(date);
        Harness_->Type(selector + "_d", std::to_string(parts.Day));
        Harness_->Type(selector + "_m", std::to_string(parts.Month));
        Harness_->Type(selector + "_y", std::to_string(parts.Year));
    }

    std::optional<TPageHarness> Harness_;
};

// Defaults: first grouping, bar style, no date filter, dates spanning the current month, and
// filters collapsed so the camera grid is not rendered. The first selectable year comes from the
// oldest occurrence. With the cleared filter the seven occurrences fall on 1 and 3 May, which
// gives two points.
TEST_P(ChartPagesTest, AClearedOccurrenceChartCountsSevenOnTwoDaysAndPrintsTitleAndCount) {
    OpenFromMenu("lnkOccurrenceChart");
    auto* config = Harness().Active<TF_OccurrenceReportConfig>();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->rgReports.ItemIndex, 0);
    EXPECT_TRUE(config->rbBar.Checked);
    EXPECT_FALSE(config->chkDate.Checked);
    const TDateTimeParts today = DecodeDateTime(Now());
    EXPECT_EQ(config->dsMinDate.Date, EncodeDate(today.Year, today.Month, 1));
    EXPECT_EQ(config->dsMaxDate.Date, EncodeDate(today.Year, today.Month, DaysInMonth(today.Year, today.Month)));
    EXPECT_FALSE(config->FiltersExpanded());
    EXPECT_EQ(Harness().Html().find("id=\"grdCameras\""), std::string::npos) << "collapsed";
    EXPECT_EQ(config->dsMinDate.FirstYear, 2026) << "the oldest occurrence's year";

    Harness().Fire("btnOK");
    auto* chart = Harness().Active<TF_OCcurrenceReportView>();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->Points().size(), 2u);
    EXPECT_EQ(chart->lblCount.Caption, "Total de ocorrências: 7");
    EXPECT_EQ(chart->lblModuleName.Caption, "Quantidade de ocorrências");
    // Bytes 1 to 3 of the PNG signature spell PNG.
    EXPECT_EQ(chart->IWChart1.Data.substr(1, 3), "PNG");

    // Printing yields one PDF download of a single page, holding the title, the count and no
    // picture but the chart.
    Harness().Fire("lnkPrint");
    const auto downloads = Harness().Downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].FileName, "Relatório gráfico de ocorrências.pdf");
    const auto pages = PdfPages(downloads[0].Content);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Quantidade de ocorrências"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("Total de ocorrências: 7"), std::string::npos) << pages[0];
    EXPECT_EQ(PdfPictureCount(downloads[0].Content), 1) << "the chart, and no logo without one";
}

// In English, with filters expanded: line style first, then per-type grouping, which disables the
// line but leaves it checked. A 1 to 3 May range, the first two camera rows (21 and 22), padded
// occurrence words and the area field make up the filter. Gather trims the words.
TEST_P(ChartPagesTest, BackRestoresEveryOccurrenceChoiceAndTheStyleStartsAgainAtBar) {
    OpenFromMenu("lnkOccurrenceChart", lgEnglish);
    Harness().Fire("imgFilters");
    auto* config = Harness().Active<TF_OccurrenceReportConfig>();
    ASSERT_TRUE(config->FiltersExpanded());
    EXPECT_EQ(config->imgFilters.Url, "/static/up.png");
    // The line first, then the per-type grouping: the line stays chosen though it cannot be chosen now.
    Harness().Type("rgChartStyle", "rbLine");
    Harness().Type("rgReports", "1");
    Harness().Fire("rgReports");
    EXPECT_FALSE(config->rbLine.Enabled);
    EXPECT_TRUE(config->rbLine.Checked);
    Harness().Type("chkDate", "1");
    TypeDate("dsMinDate", At(1));
    TypeDate("dsMaxDate", At(3));
    Harness().Type("grdCameras_0_0", "1");
    Harness().Type("grdCameras_1_0", "1");
    Harness().Type("edtOccurrence", "  Ocorrência  ");
    Harness().Type("CONTROL" + std::to_string(kAreaField), "0");
    Harness().Fire("imgFilters");  // collapsed: what the rows hold still counts
    ASSERT_FALSE(config->FiltersExpanded());
    const std::string chosen = Describe(config->Gather());
    EXPECT_NE(chosen.find("cameras 21,22,"), std::string::npos) << chosen;
    EXPECT_NE(chosen.find("[Ocorrência]"), std::string::npos) << chosen;

    Harness().Fire("btnOK");
    auto* chart = Harness().Active<TF_OCcurrenceReportView>();
    ASSERT_NE(chart, nullptr) << (Harness().Alerts().empty() ? "" : Harness().Alerts()[0]);
    EXPECT_EQ(chart->Data().ChartKind, 2) << "a line over the types";
    EXPECT_EQ(chart->lblModuleName.Caption, "Occurrence count classified by type");
    // Occurrences 1 (both cameras) and 3, both of the area Norte: 1 counts once.
    EXPECT_EQ(chart->lblCount.Caption, "Occurrence count: 2");

    // Back rebuilds the configuration page from the filter: every field, the date box, the
    // expanded filters and the grouping come back. The style returns to bar, and the line stays
    // disabled.
    Harness().Fire("lnkBack");
    config = Harness().Active<TF_OccurrenceReportConfig>();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Describe(config->Gather()), chosen);
    EXPECT_TRUE(config->chkDate.Checked);
    EXPECT_TRUE(config->FiltersExpanded());
    EXPECT_EQ(config->rgReports.ItemIndex, 1);
    EXPECT_FALSE(config->rbLine.Enabled);
    EXPECT_TRUE(config->rbBar.Checked);
    EXPECT_FALSE(config->rbLine.Checked);
}

// 2 May holds no occurrence, so OK shows one alert and leaves the configuration page with its
// choices in place.
TEST_P(ChartPagesTest, NothingFoundSaysSoAndStays) {
    OpenFromMenu("lnkOccurrenceChart");
    Harness().Type("chkDate", "1");
    TypeDate("dsMinDate", At(2));
    TypeDate("dsMaxDate", At(2));
    Harness().Fire("btnOK");
    ASSERT_NE(Harness().Active<TF_OccurrenceReportConfig>(), nullptr);
    ASSERT_EQ(Harness().Alerts().size(), 1u);
    EXPECT_EQ(Harness().Alerts()[0], "Nenhum registro encontrado");
    EXPECT_TRUE(Harness().Active<TF_OccurrenceReportConfig>()->chkDate.Checked);
}

// Four requests of a new type, opened on 4 May at 00:00:00 and 23:59:59 and on 5 and 6 May at
// 12:00. The type is read back for its stored CODE_PK. Operator 2 gets user type 3 and then
// reserves request 3, the 5 May one. That leaves only the two 4 May requests opened inside a 4 to
// 5 May opening range.
TEST_P(ChartPagesTest, ARequestChartOfOpenedRequestsComesBackWithItsStatesAndWholeDays) {
    TDatabaseManager manager(Connection());
    TRequestTypeData type;
    type.CODE = -100;
    type.NAME = "Câmera";
    type.ENABLED = true;
    type.SOLVE_TIME = 4;
    ASSERT_EQ(manager.RequestTypes->Insert(type), rtDone);
    type = manager.RequestTypes->Select(false).at(0);
    for (const TDateTime when : {At(4, 0), At(4, 23, 59, 59), At(5, 12), At(6, 12)}) {
        TRequestData request;
        request.REQUEST_TYPE = type.CODE_PK;
        request.DATE = when;
        request.OPERATOR = 2;
        request.TITLE = "Sem imagem";
        request.PROBLEMS = "Tela preta";
        manager.Requests->Insert(request);
    }
    Connection().Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (2, 3)");
    ASSERT_EQ(manager.Requests->Reserve(3, 2), rrDone);  // initiated, no longer opened

    OpenFromMenu("lnkHelpDeskChart", lgEnglish);
    auto* config = Harness().Active<TF_RequestReportConfig>();
    ASSERT_NE(config, nullptr);
    // All three step sections start collapsed.
    for (const TImage* section : {&config->imgInsertion, &config->imgSolve, &config->imgApprovation})
        EXPECT_FALSE(config->Expanded(*section));
    EXPECT_TRUE(config->rbBar.Checked);
    EXPECT_EQ(config->clbStatus.Items[0], "Opened request");
    Harness().Fire("imgInsertion");
    Harness().Type("chkInsertionDate", "1");
    TypeDate("dsInsertionMinDate", At(4));
    TypeDate("dsInsertionMaxDate", At(5));
    // Index 0 of the state list is the opened state.
    Harness().Type("clbStatus", "0");
    Harness().Fire("btnOK");
    auto* chart = Harness().Active<TF_RequestReportView>();
    ASSERT_NE(chart, nullptr) << (Harness().Alerts().empty() ? "" : Harness().Alerts()[0]);
    EXPECT_EQ(chart->lblCount.Caption, "Request count: 2") << "4 May at 00:00 and at 23:59:59; 5 May is initiated";
    const std::string chosen = Describe(chart->Filter());

    Harness().Fire("lnkPrint");
    const auto downloads = Harness().Downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].FileName, "Graphic request report.pdf");

    // Back restores the filter whole, with only the opening section expanded and the opened state
    // checked; running it again gives the same count.
    Harness().Fire("lnkBack");
    config = Harness().Active<TF_RequestReportConfig>();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Describe(config->Gather()), chosen);
    EXPECT_TRUE(config->chkInsertionDate.Checked);
    EXPECT_TRUE(config->Expanded(config->imgInsertion));
    EXPECT_FALSE(config->Expanded(config->imgSolve));
    EXPECT_TRUE(config->clbStatus.IsChecked(0));
    Harness().Fire("btnOK");
    ASSERT_NE(Harness().Active<TF_RequestReportView>(), nullptr);
    EXPECT_EQ(Harness().Active<TF_RequestReportView>()->lblCount.Caption, "Request count: 2");
}

// Instantiates the parameterised tests for each backend the macro lists.
TELVORA_INSTANTIATE_BACKENDS(ChartPagesTest);

}  // namespace
