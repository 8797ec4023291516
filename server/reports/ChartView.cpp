/*
 * Shows a finished chart report as a page. The constructor lays out the print and back links, the
 * chart picture and a total in one grid, copies the report's items into chart points, sums them
 * and draws the PNG once. ApplyTexts fills the captions from the page's text table. The print link
 * hands that same picture and the page texts to the chart printout. The back link is left to the
 * two subclasses, which reopen their configuration page with the filter they kept; the occurrence
 * and request pages differ only in their texts and that filter.
 */
#include "reports/ChartView.h"

#include "common/DateTime.h"
#include "common/Files.h"
#include "core/ServerController.h"
#include "reports/ReportConfig.h"
#include "reports/Reports.h"

namespace {

// Entries both pages share. Each page's table joins them with its own module name, total caption
// and printout name.
constexpr std::array kBaseTexts = std::to_array<TTextEntry>({
    {"IDS_2000", "Quorvex - Sistema de Segurança Digital", "Quorvex - IP Surveillance System"},
    {"IDS_2001", "Página", "Page"},
    {"IDS_2002", "Data", "Date"},
    {"lnkPrint", "Imprimir", "Print"},
    {"lnkBack", "Voltar", "Back"},
    {"lblCount", "[TOTAL]", "[TOTAL]"},
});

constexpr auto kOccurrenceTexts = JoinTexts(kBaseTexts, std::to_array<TTextEntry>({
    {"lblModuleName", "Visualização do Gráfico de Ocorrências", "Occurrence graph visualization"},
    {"IDS_3000", "Total de ocorrências", "Occurrence count"},
    {"IDS_3001", "Relatório gráfico de ocorrências", "Graphic occurrence report"},
}));
const TTextTable OccurrenceTexts("TF_OCcurrenceReportView", kOccurrenceTexts);

constexpr auto kRequestTexts = JoinTexts(kBaseTexts, std::to_array<TTextEntry>({
    {"lblModuleName", "Visualização do Gráfico de Chamados Técnicos", "Request Graph Visualization"},
    {"IDS_3000", "Total de chamados técnicos", "Request count"},
    {"IDS_3001", "Relatório gráfico de chamados técnicos", "Graphic request report"},
}));
const TTextTable RequestTexts("TF_RequestReportView", kRequestTexts);

// Maps the stored style to the drawing: 1 is pie, 2 is line, and 0 or any other value is bar.
// Example: a stored 7 draws bars.
TChartKind KindOf(uint8_t kind) {
    switch (kind) {
        case 1: return TChartKind::Pie;
        case 2: return TChartKind::Line;
        default: return TChartKind::Bar;
    }
}

}  // namespace

TF_ChartReportView::TF_ChartReportView(TUserSession& session, const TTextTable& texts, const TChartReport& report,
                                       TChartReportData data)
    : TF_BaseMenu(session, texts),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      lnkPrint(Add<TLink>("lnkPrint")),
      lnkBack(Add<TLink>("lnkBack")),
      IWChart1(Add<TChartImage>("IWChart1")),
      lblCount(Add<TLabel>("lblCount")),
      Data_(std::move(data)) {
    regContent.CssClass = "tv-content tv-text";
    grdMain.CellSpacing = 4;
    // Two rows of two cells: the links on top, and the chart below spanning both columns.
    // AddGridRow then adds a third row for the total, which also spans both columns.
    grdMain.SetSize(2, 2);
    grdMain.Cell(0, 0).Control = &lnkPrint;
    grdMain.Cell(0, 0).Alignment = TAlign::Right;
    grdMain.Cell(0, 1).Control = &lnkBack;
    grdMain.Cell(0, 1).Width = 60;
    grdMain.Cell(0, 1).Alignment = TAlign::Right;
    grdMain.Cell(1, 0).Control = &IWChart1;
    grdMain.Cell(1, 0).ColSpan = 2;
    AddGridRow(grdMain, {}, &lblCount, TAlign::Right, {.Bold = true});
    grdMain.Cell(2, 0).ColSpan = 2;

    // The image takes the drawing's own size, so the PNG is shown unscaled.
    IWChart1.Width = kChartWidth;
    IWChart1.Height = kChartHeight;
    IWChart1.CssClass = "tv-chart";
    lnkPrint.OnClick = [this] { lnkPrintClick(); };
    lnkBack.OnClick = [this] { lnkBackClick(); };

    // Drawn once: the items do not change while the page lives, and printing takes this same picture.
    for (const TChartReportSerieItem& item : report.Items()) {
        // Each item becomes a point with its label and count, and Total_ adds up the counts in 64
        // bits.
        Points_.push_back({item.Label, item.Count});
        Total_ += item.Count;
    }
    IWChart1.Data = DrawChartPng(KindOf(Data_.ChartKind), Points_);
    IWChart1.ContentType = "image/png";
}

void TF_ChartReportView::ApplyTexts() {
    // The title the configuration page chose; the page's own name when it chose none.
    lblModuleName.Caption = Data_.Title.empty() ? Text("lblModuleName") : Data_.Title;
    // The picture's alternate text follows whatever title was chosen.
    IWChart1.AlternateText = lblModuleName.Caption;
    lnkPrint.Caption = Text("lnkPrint");
    lnkBack.Caption = Text("lnkBack");
    // Example: counts 3 and 4 give a total of 7, so the caption is the IDS_3000 text followed by
    // ": 7".
    lblCount.Caption = Text("IDS_3000") + ": " + std::to_string(Total_);
}

// The printout receives one list of nine texts whose meaning depends on their position. The
// picture is the PNG drawn in the constructor, and the date is taken when the link is clicked.
void TF_ChartReportView::lnkPrintClick() {
    TUserSession& session = UserSession();
    const TIWServerController& controller = session.Controller();
    TMultiStringArray data(1);
    data[0] = {Data_.Title,
               controller.CurrentConfiguration().GENERAL_COMPANY_NAME,
               Text("IDS_2000"),
               lblCount.Caption,
               Text("IDS_2001"),
               IWChart1.Data,
               LoadCompanyLogo(controller.FilesFolder(), false),
               Text("IDS_2002"),
               RegionalDateTimeText(Now())};
    PrintReport(session, Text("IDS_3001"), TReportKind::Chart, data);
}

// Passes the occurrence text table and keeps its own copy of the filter for the back link.
TF_OCcurrenceReportView::TF_OCcurrenceReportView(TUserSession& session, const TOccurrenceChartReport& report,
                                                 TChartReportData data, TOccurrenceChartReportFilter filter)
    : TF_ChartReportView(session, OccurrenceTexts, report, std::move(data)), Filter_(std::move(filter)) {}

// Reopens the occurrence configuration with the filter this chart was counted with.
void TF_OCcurrenceReportView::lnkBackClick() { ShowOccurrenceReportConfig(Filter_); }

TF_RequestReportView::TF_RequestReportView(TUserSession& session, const TRequestChartReport& report,
                                           TChartReportData data, TRequestChartReportFilter filter)
    : TF_ChartReportView(session, RequestTexts, report, std::move(data)), Filter_(std::move(filter)) {}

// Reopens the request configuration with the filter this chart was counted with.
void TF_RequestReportView::lnkBackClick() { ShowRequestReportConfig(Filter_); }

// Opens the page, passing on the report, the title and style, and the filter.
void ShowOccurrenceChart(const TOccurrenceChartReport& report, const TChartReportData& data,
                         const TOccurrenceChartReportFilter& filter) {
    ShowPage<TF_OCcurrenceReportView>(report, data, filter);
}

void ShowRequestChart(const TRequestChartReport& report, const TChartReportData& data,
                      const TRequestChartReportFilter& filter) {
    ShowPage<TF_RequestReportView>(report, data, filter);
}
