/*
 * Tests for the page controls, driven through a test harness against a page with edits, a combo
 * box, a check list, a date selector, a data grid, buttons and a hidden region. The fixture's
 * session hook builds a new TControlsPage for each session, and the harness opens it before every
 * test. Each test then fires events, types values or sends raw posts, and checks the page's fields
 * and the HTML the harness last received. Raw posts carry the page's current render count as
 * __TRACK, with the event name in __EVENT and its arguments in __ARGS. Two standalone tests check
 * item-group markup and which browser user agents are accepted.
 */
#include <gtest/gtest.h>

#include "web/Browser.h"
#include "web/DataGrid.h"
#include "common/DateTime.h"
#include "tests/support/PageHarness.h"
#include "web/WebApplication.h"

namespace {

// A test page whose controls have preset states, so each post can be checked against a known
// start: one edit disabled, one hidden, a button inside an invisible region, and a five-row grid
// paged by three.
class TControlsPage : public TPage {
public:
    explicit TControlsPage(TWebSession& session)
        : TPage(session),
          edtShown(Add<TEdit>("edtShown")),
          edtDisabled(Add<TEdit>("edtDisabled")),
          edtHidden(Add<TEdit>("edtHidden")),
          cbKind(Add<TComboBox>("cbKind")),
          chlDays(Add<TCheckList>("chlDays")),
          dsDay(Add<TDateSelector>("dsDay")),
          grdItems(Add<TDataGrid>("grdItems")),
          btnAlert(Add<TButton>("btnAlert")),
          regHidden(Add<TRegion>("regHidden")),
          btnInside(Add<TButton>("btnInside")) {
        // btnInside is not listed in Body. It is reachable only through regHidden's Controls, so
        // it is never rendered while the region is hidden.
        Body = {&edtShown, &edtDisabled, &edtHidden, &cbKind, &chlDays, &dsDay, &grdItems, &btnAlert, &regHidden};
        edtDisabled.Enabled = false;
        edtHidden.Visible = false;
        // All three edits start as "kept", so a test can tell whether a posted value overwrote a
        // disabled or hidden edit.
        edtShown.Text = edtDisabled.Text = edtHidden.Text = "kept";
        cbKind.Items = {"Câmera", "Portão"};
        cbKind.NoSelectionText = "-- Sem Seleção --";
        chlDays.Items = {"seg", "ter", "qua"};
        dsDay.FirstYear = 2020;
        dsDay.LastYear = 2025;
        // Column 0 is the key and is hidden, column 1 is the sortable name, and column 2 is an
        // image column that asks for confirmation. Only column 2 is expected to report clicks.
        grdItems.Columns.resize(3);
        grdItems.Columns[0].Caption = "Código";
        grdItems.Columns[0].Visible = false;
        grdItems.Columns[1].Caption = "Nome";
        grdItems.Columns[1].Sortable = true;
        grdItems.Columns[2].Kind = TGridColumnKind::Image;
        grdItems.Columns[2].ImageUrl = "/static/delete.png";
        grdItems.Columns[2].Confirmation = "Confirma a exclusão?";
        auto items = std::make_unique<TListGridModel>();
        // Each row's key is also stored as its first cell, as a double. The names mix upper and
        // lower case so sorting can be checked, and one name holds markup so escaping can be
        // checked.
        const std::pair<int64_t, const char*> rows[] = {
            {1, "Norte"}, {2, "alfa"}, {3, "Zulu"}, {4, "Beta"}, {5, "<b>Leste</b>"}};
        for (const auto& [key, name] : rows)
            items->Items.push_back({key, {static_cast<double>(key), std::string(name)}});
        // The raw pointer is kept before ownership moves to the grid, so tests can add and remove
        // rows later. It stays valid only as long as the grid keeps this model.
        Items = items.get();
        grdItems.SetModel(std::move(items));
        // Five rows at three per page gives two pages: three rows on page 0 and two on page 1.
        grdItems.PageSize = 3;
        grdItems.PageSizes = {3, 10};
        grdItems.OnCellClick = [this](int64_t key, int) { Clicked.push_back(key); };
        // The alert text contains a closing script tag and quotes. The tests use it to check that
        // the alert reaches the client intact without breaking out of the page's script.
        btnAlert.OnClick = [this] { Session().ShowAlert("fim </script><script>alert(2)</script> \"ok\""); };
        regHidden.Visible = false;
        regHidden.Controls.push_back(&btnInside);
        btnInside.OnClick = [this] { ++InsideClicks; };
    }

    TEdit& edtShown;
    TEdit& edtDisabled;
    TEdit& edtHidden;
    TComboBox& cbKind;
    TCheckList& chlDays;
    TDateSelector& dsDay;
    TDataGrid& grdItems;
    TButton& btnAlert;
    TRegion& regHidden;
    TButton& btnInside;
    TListGridModel* Items = nullptr;
    std::vector<int64_t> Clicked;
    int InsideClicks = 0;
};

class PageControlsTest : public ::testing::Test {
protected:
    // The first hook creates a session with a fresh TControlsPage as its active page. The second
    // hook does nothing. Open() renders the page once, so every test starts from a shown page.
    PageControlsTest()
        : Application_(
              TWebHooks{[](const std::string& id, const THttpRequest&) {
                            auto session = std::make_unique<TWebSession>(id);
                            session->SetActivePage(std::make_unique<TControlsPage>(*session));
                            return session;
                        },
                        [](TWebSession&) {}},
              "") {
        Harness_.Open();
    }

    TControlsPage& Page() { return *Harness_.Active<TControlsPage>(); }
    // The render count, as text, is the __TRACK value the raw posts send so the harness treats
    // them as coming from the current rendering.
    std::string Track() { return std::to_string(Page().RenderCount()); }

    TWebApplication Application_;
    TPageHarness Harness_{Application_};
};

// Index 1 picks "Portão". Check-list indexes 0 and 2 are checked, and 9, which is beyond the three
// items, is ignored. The disabled and hidden edits keep "kept".
TEST_F(PageControlsTest, PostedValuesReachOnlyControlsThatWereLive) {
    Harness_.PostRaw({{"__TRACK", Track()},
                      {"edtShown", "typed"},
                      {"edtDisabled", "forged"},
                      {"edtHidden", "forged"},
                      {"cbKind", "1"},
                      {"chlDays", "0"},
                      {"chlDays", "2"},
                      {"chlDays", "9"},
                      {"__EVENT", "btnInside"}});
    EXPECT_EQ(Page().edtShown.Text, "typed");
    EXPECT_EQ(Page().edtDisabled.Text, "kept");
    EXPECT_EQ(Page().edtHidden.Text, "kept");
    EXPECT_EQ(Page().cbKind.Text(), "Portão");
    EXPECT_EQ(Page().chlDays.Checked, (std::vector<bool>{true, false, true}));
    // The button inside a hidden region was never shown, so its event does not run.
    EXPECT_EQ(Page().InsideClicks, 0);

    // A crafted choice the list never offered chooses nothing.
    Harness_.PostRaw({{"__TRACK", Track()}, {"cbKind", "7"}, {"__EVENT", "btnAlert"}});
    // 7 is outside the two items, so the combo ends with no selection (-1), not with a clamped
    // index.
    EXPECT_EQ(Page().cbKind.ItemIndex, -1);
}

// Alerts() returns the raw text, but the rendered HTML must not contain the injected script tag.
// After a reload the alert list is empty, so each alert is delivered only once.
TEST_F(PageControlsTest, AlertsTravelWithTheNextRenderingIntact) {
    Harness_.Fire("btnAlert");
    ASSERT_EQ(Harness_.Alerts().size(), 1u);
    EXPECT_EQ(Harness_.Alerts()[0], "fim </script><script>alert(2)</script> \"ok\"");
    EXPECT_EQ(Harness_.Html().find("<script>alert(2)"), std::string::npos);
    Harness_.Reload();
    EXPECT_TRUE(Harness_.Alerts().empty());
}

// The names of the rows the grid shows now, in order.
std::vector<std::string> ShownNames(const TDataGrid& grid) {
    std::vector<std::string> names;
    for (const TGridRow& row : grid.PageRows())
        names.push_back(std::get<std::string>(row.Cells[1]));
    return names;
}

TEST_F(PageControlsTest, TheDataGridReportsTheKeyOfTheRowItShowedWhateverTheOrder) {
    EXPECT_NE(Harness_.Html().find("data-confirm=\"Confirma a exclusão?\""), std::string::npos);
    EXPECT_EQ(Harness_.Html().find(">Código<"), std::string::npos) << "the hidden key column is not shown";

    // The first sort is ascending and ignores case. '<' sorts before letters, so page 0 shows
    // "<b>Leste</b>", alfa, Beta.
    Harness_.Fire("grdItems", "sort,1");
    EXPECT_NE(Harness_.Html().find("&lt;b&gt;Leste"), std::string::npos) << "text cells are escaped";
    EXPECT_EQ(ShownNames(Page().grdItems), (std::vector<std::string>{"<b>Leste</b>", "alfa", "Beta"}));
    // The second row shown is alfa's, whose key is 2: the click names the key, not the position.
    Harness_.Fire("grdItems", "cell,2,2");
    EXPECT_EQ(Page().Clicked, std::vector<int64_t>{2});
    // Turned round, the same position holds another record; alfa's key still reaches alfa only.
    Harness_.Fire("grdItems", "sort,1");
    EXPECT_EQ(ShownNames(Page().grdItems), (std::vector<std::string>{"Zulu", "Norte", "Beta"}));
    // Key 3 is Zulu, now shown first.
    Harness_.Fire("grdItems", "cell,3,2");
    EXPECT_EQ(Page().Clicked.back(), 3);

    // A row of another page was not on the screen: its click is not believed, nor one of an unknown key.
    const auto craftedClick = [&](const std::string& args) {
        Harness_.PostRaw({{"__TRACK", Track()}, {"__EVENT", "grdItems"}, {"__ARGS", args}});
    };
    // In order: key 2 (alfa) is now on page 1, not the shown page; key 99 does not exist; "x" is
    // not a number; column 7 does not exist. The click count must stay at 2.
    for (const char* forged : {"cell,2,2", "cell,99,2", "cell,x,2", "cell,3,7"}) {
        craftedClick(forged);
        EXPECT_EQ(Page().Clicked.size(), 2u) << forged;
    }
    Harness_.Fire("grdItems", "page,1");
    // On page 1, alfa is shown, so the same post that was refused before is now accepted.
    Harness_.Fire("grdItems", "cell,2,2");
    EXPECT_EQ(Page().Clicked.back(), 2);
    // A text column cannot be "clicked".
    craftedClick("cell,4,1");
    EXPECT_EQ(Page().Clicked.size(), 3u);
}

TEST_F(PageControlsTest, TheDataGridPageStaysValidWhenRowsGoOrThePageSizeChanges) {
    // Pager links above and below, the current page not a link.
    const auto count = [](const std::string& html, const std::string& what) {
        size_t n = 0;
        // Searching again from at + 1 counts every occurrence, overlapping ones included.
        for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(Harness_.Html(), "class=\"tv-pager\""), 2u);
    // Page 1 is the second and last page, so in each of the two pagers its link appears as "next",
    // as "last" and as its number.
    EXPECT_EQ(count(Harness_.Html(), "data-args=\"page,1\""), 6u) << "next, last and the number, twice";

    Harness_.Fire("grdItems", "page,1");
    EXPECT_EQ(Page().grdItems.CurrentPage(), 1);
    // Keys 4 and 5 in their original order, because the first test's sorting happened on its own
    // page instance.
    EXPECT_EQ(ShownNames(Page().grdItems), (std::vector<std::string>{"Beta", "<b>Leste</b>"}));
    // The rows of the last page go: the grid shows the page that is now the last.
    Page().Items->Items.resize(2);
    Harness_.Reload();
    EXPECT_EQ(Page().grdItems.CurrentPage(), 0);
    EXPECT_EQ(ShownNames(Page().grdItems), (std::vector<std::string>{"Norte", "alfa"}));
    // A page far beyond the end, as a stale or crafted post asks, shows the last one.
    Harness_.PostRaw({{"__TRACK", Track()}, {"__EVENT", "grdItems"}, {"__ARGS", "page,4000000"}});
    EXPECT_EQ(Page().grdItems.CurrentPage(), 0);
    EXPECT_NE(Harness_.Html().find("Norte"), std::string::npos);

    // Three rows per page; on page 2, the bottom choice goes to 10: the first row shown stays on screen.
    Page().Items->Items.push_back({3, {3.0, std::string("Zulu")}});
    Page().Items->Items.push_back({4, {4.0, std::string("Beta")}});
    Harness_.Reload();
    Harness_.Fire("grdItems", "page,1");
    ASSERT_EQ(ShownNames(Page().grdItems), std::vector<std::string>{"Beta"});
    // Choosing 10 brings the view back to page 0, which then holds all four rows, Beta still among
    // them.
    Harness_.Type("grdItems_size_bottom", "10");
    Harness_.Fire("grdItems", "size");
    EXPECT_EQ(Page().grdItems.PageSize, 10);
    EXPECT_EQ(Page().grdItems.CurrentPage(), 0);
    EXPECT_EQ(ShownNames(Page().grdItems).size(), 4u);
    // A size the pager does not offer is not taken.
    Harness_.PostRaw({{"__TRACK", Track()}, {"__EVENT", "grdItems"}, {"__ARGS", "size"},
                      {"grdItems_size_top", "1000000"}});
    EXPECT_EQ(Page().grdItems.PageSize, 10);
}

TEST_F(PageControlsTest, ADateBeyondTheMonthEndTakesItsLastDay) {
    // 2023 is within the selector's 2020–2025 range and is not a leap year, so day 31 of February
    // becomes the 28th.
    Harness_.Type("dsDay_d", "31");
    Harness_.Type("dsDay_m", "2");
    Harness_.Type("dsDay_y", "2023");
    Harness_.Fire("btnAlert");
    EXPECT_EQ(FormatIsoDateTime(Page().dsDay.Date), "2023-02-28 00:00:00");
}

// A group's column layout and the control's own size share one style attribute (a second one would be
// dropped by the browser); a captioned group is a frame with its caption, escaped, as the legend.
TEST(ItemGroupTest, GroupsRenderOneStyleAndCaptionedOnesAFramedLegend) {
    TRadioGroup plain("rgPlain");
    plain.Items = {"a", "b"};
    plain.Columns = 2;
    plain.Width = 300;
    TRenderContext plainContext;
    plain.Render(plainContext);
    // Columns = 2 becomes repeat(2,auto), and Width = 300 is written into the same style attribute
    // rather than a second one.
    EXPECT_TRUE(plainContext.Out.starts_with(
        "<div id=\"rgPlain\" class=\"tv-radio\" style=\"display:grid;grid-template-columns:repeat(2,auto);"
        "width:300px;\"><label>"))
        << plainContext.Out;

    TCheckList framed("chlParts");
    framed.Items = {"Lente"};
    framed.Caption = "Peças <A&B>";
    framed.CaptionColor = "#FF0000";
    framed.BorderColor = "#EBEBEB";
    TRenderContext framedContext;
    framed.Render(framedContext);
    // A caption makes the group a fieldset. The border colour goes in the fieldset's style, the
    // caption colour in the legend's, and the caption's <, & and > are escaped.
    EXPECT_TRUE(framedContext.Out.starts_with(
        "<fieldset id=\"chlParts\" class=\"tv-checklist tv-group\" style=\"border:1px solid #EBEBEB;\">"
        "<legend style=\"color:#FF0000\">Peças &lt;A&amp;B&gt;</legend><div style=\"display:grid;"))
        << framedContext.Out;
    EXPECT_TRUE(framedContext.Out.ends_with("</label></div></fieldset>")) << framedContext.Out;
}

TEST(BrowserTest, OnlyVeryOldEnginesAreTurnedAway) {
    struct TCase {
        const char* UserAgent;
        bool Served;
    };
    // Current Chromium, Firefox and Safari strings are served, as is a WebKit string with no
    // version and an empty string. Old IE, Trident, Presto Opera, Firefox 3.6 and Safari 5.1 are
    // not.
    const TCase cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36", true},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", true},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
         "Safari/605.1.15",
         true},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", true},
        {"", true},
        {"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)", false},
        {"Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0) like Gecko", false},
        {"Opera/9.80 (Windows NT 6.1) Presto/2.12.388 Version/12.16", false},
        {"Mozilla/5.0 (Windows; U; Windows NT 5.1; rv:1.9.2) Gecko/20100115 Firefox/3.6", false},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_6_8) AppleWebKit/534.59.10 (KHTML, like Gecko) Version/5.1.9 "
         "Safari/534.59.10",
         false},
    };
    // The user agent is streamed with each failure so the failing case can be identified.
    for (const TCase& test : cases) EXPECT_EQ(BrowserCanServePages(test.UserAgent), test.Served) << test.UserAgent;
}

}  // namespace
