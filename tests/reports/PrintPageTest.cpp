/*
 * Drives a page through the test harness to check two things: printing from a page offers the
 * rendered PDF as a download, and a report the renderer rejects sends the session to the error
 * page. TF_PrintTest adds two buttons whose clicks call PrintReport with occurrence list data.
 * OpenPrintPage logs in an operator and makes that page active. The test then fires the good
 * button first and the broken one second.
 */
#include <gtest/gtest.h>

#include "core/BasePages.h"
#include "core/TextTable.h"
#include "core/UserSession.h"
#include "reports/Reports.h"
#include "tests/reports/ReportSupport.h"
#include "tests/support/PageHarness.h"
#include "tests/support/ServerFixture.h"

namespace {

constexpr TTextEntry kPrintTexts[] = {
    {"lblModuleName", "Impressão", "Printing"},
    {"btnPrint", "Imprimir", "Print"},
    {"btnBroken", "Quebrado", "Broken"},
};
const TTextTable PrintTexts("print test", kPrintTexts);

// Builds list data for one occurrence: a header row of six entries, then a group of sixteen values
// (code, heading, seven captions, seven values), then an empty third array for custom values,
// which a list still needs.
TMultiStringArray ListOfOneOccurrence(const std::string& code) {
    TMultiStringArray data(3);
    data[0] = {"Lista de ocorrências", "Central São João", "Rodapé", "Página", "", "Data: 12/12/2026"};
    data[1] = {code, "Ocorrência: " + code, "a", "b", "c", "d", "e", "f", "g", "1", "2", "3", "4", "5", "6", "7"};
    return data;
}

// A page that prints what the occurrence list page prints, and a list whose code is broken.
class TF_PrintTest : public TF_BaseMenu {
public:
    explicit TF_PrintTest(TUserSession& session)
        : TF_BaseMenu(session, PrintTexts), btnPrint(Add<TButton>("btnPrint")), btnBroken(Add<TButton>("btnBroken")) {
        regContent.Controls.insert(regContent.Controls.end(), {&btnPrint, &btnBroken});
        btnPrint.OnClick = [this] {
            PrintReport(Session(), "Ocorrência 41 – São João", TReportKind::OccurrenceList, ListOfOneOccurrence("41"));
        };
        btnBroken.OnClick = [this] {
            // The code "4l" holds a letter, so the renderer rejects the data. The test expects
            // that to log an error and open the error page instead of offering a download.
            PrintReport(Session(), "broken", TReportKind::OccurrenceList, ListOfOneOccurrence("4l"));
        };
    }
    TButton& btnPrint;
    TButton& btnBroken;

protected:
    void ApplyTexts() override {
        lblModuleName.Caption = Text("lblModuleName");
        btnPrint.Caption = Text("btnPrint");
        btnBroken.Caption = Text("btnBroken");
    }
};

class PrintPageTest : public TServerTest {
protected:
    void OpenPrintPage(TPageHarness& harness) {
        harness.Open();
        auto& session = dynamic_cast<TUserSession&>(harness.Session());
        // Fills in an enabled operator before the page is made active; Reload then renders the new
        // page in the harness.
        session.User.CODE_PK = 10;
        session.User.ENABLED = true;
        session.User.Types = {utOperator};
        session.SetActivePage(std::make_unique<TF_PrintTest>(session));
        harness.Reload();
    }
};

TEST_P(PrintPageTest, ThePdfIsOfferedUnderItsNameAndABrokenListEndsOnTheErrorPage) {
    Start();
    TPageHarness harness(*Application_);
    OpenPrintPage(harness);
    harness.Fire("btnPrint");
    ASSERT_NE(harness.Active<TF_PrintTest>(), nullptr) << "the page stays";
    const auto downloads = harness.Downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].FileName, "Ocorrência 41 – São João.pdf");
    EXPECT_EQ(downloads[0].ContentType, "application/pdf");
    const auto pages = PdfPages(downloads[0].Content);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Ocorrência: 41"), std::string::npos);

    // Stderr is captured around the broken click so that the logged reason can be checked.
    testing::internal::CaptureStderr();
    harness.Fire("btnBroken");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(harness.Active<TF_Exception>(), nullptr);
    EXPECT_NE(log.find("malformed occurrence code \"4l\""), std::string::npos) << log;
    EXPECT_TRUE(harness.Downloads().empty());
}

TELVORA_INSTANTIATE_BACKENDS(PrintPageTest);

}  // namespace
