/*
 * Builds the two chart configuration pages, one for occurrences and one for requests. Their shared
 * base lays out a grouping choice, a chart-style choice and an OK button around each page's own
 * filter sections, all in one main grid. Each page fills its tick lists and custom-field controls
 * from the database in its constructor, then shows an incoming filter, so coming back from a chart
 * restores the earlier choices. On every render the tick lists are rebuilt from their remembered
 * ticks and collapsed sections have their rows hidden. OK gathers the controls into a filter and
 * counts it with a chart report, then either alerts on an empty result or opens the chart page
 * with that filter.
 */
#include "reports/ReportConfig.h"

#include <algorithm>

#include "common/DateTime.h"
#include "common/Utils.h"
#include "core/ServerController.h"
#include "data/DatabaseManager.h"
#include "occurrences/CustomFieldControls.h"
#include "reports/ChartView.h"

namespace {

// One width for the main grid, separator lines, tick lists, edits and custom-field grids, so every
// row lines up.
constexpr int kWidth = 580;
constexpr const char* kShaded = "#EBEBEB";
// A section's open or closed state is stored in the toggle picture's URL itself. IsExpanded
// compares against the expanded path, so the two paths must stay distinct.
constexpr const char* kExpandedImage = "/static/up.png";
constexpr const char* kCollapsedImage = "/static/down.png";
// All three style buttons carry this group name, which makes them a single choice.
constexpr const char* kChartStyleGroup = "rgChartStyle";

// Entries common to both pages. Each page's table joins them with its own entries, so ids such as
// lblModuleName and rgReports.0 differ per page while the style and OK captions are shared.
constexpr std::array kStyleTexts = std::to_array<TTextEntry>({
    {"rbBar", "Representação em gráfico de barras", "Representation in bar graph"},
    {"rbPie", "Representação em gráfico de pizza", "Representation in pie graph"},
    {"rbLine", "Representação em gráfico de linhas", "Representation in line graph"},
    {"btnOK", "OK", "OK"},
});

constexpr auto kOccurrenceTexts = JoinTexts(kStyleTexts, std::to_array<TTextEntry>({
    {"lblModuleName", "Configurar Relatório de Ocorrências", "Occurrence Report Configuration"},
    {"rgReports.0", "Quantidade de ocorrências", "Occurrence count"},
    {"rgReports.1", "Quantidade de ocorrências categorizadas por tipo", "Occurrence count classified by type"},
    {"chkDate", "Data", "Date"},
    {"IDS_2000", "Data inicial", "Starting date"},
    {"IDS_2001", "Data final", "Ending date"},
    {"IDS_2002", "Filtros avançados", "Advanced filter"},
    {"IDS_2003", "Pesquisar palavras no campo de ocorrência", "Search for words in the occurrence field"},
    {"IDS_2004", "Pesquisar palavras no campo de providências", "Search for words in the measures field"},
    {"IDS_2005", "Representação do gráfico", "Graph representation"},
    {"IDS_2006", "Nenhum registro encontrado", "No record found"},
}));
const TTextTable OccurrenceTexts("TF_OccurrenceReportConfig", kOccurrenceTexts);

constexpr auto kRequestTexts = JoinTexts(kStyleTexts, std::to_array<TTextEntry>({
    {"lblModuleName", "Configurar Relatório de Chamados Técnicos", "Configure Request Report"},
    {"rgReports.0", "Quantidade de chamados", "Request count"},
    {"rgReports.1", "Quantidade de chamados categorizados por tipo", "Request count classified by type"},
    {"chkInsertionDate", "Data", "Date"},
    {"chkSolveDate", "Data", "Date"},
    {"chkApprovartionDate", "Data", "Date"},
    {"IDS_2000", "Filtrar por campos de inserção", "Filter by insertion fields"},
    {"IDS_2001", "Filtrar por campos de resolução", "Filter by resolution fields"},
    {"IDS_2002", "Filtrar por campos de aprovação", "Filter by approval fields"},
    {"IDS_2003", "Data inicial", "Starting date"},
    {"IDS_2004", "Data final", "Ending date"},
    {"IDS_2005", "Pesquisar palavras no campo de ocorrência", "Search for words in occurrence field"},
    {"IDS_2006", "Pesquisar palavras no campo de providências", "Search for words in measures field"},
    {"IDS_2007", "Providências", "Measures"},
    {"IDS_2008", "Observações", "Remarks"},
    {"IDS_2009", "Filtrar por estados do chamado", "Filter by request status"},
    {"IDS_2010", "Representação do gráfico", "Graph representation"},
    {"IDS_2011", "Nenhum registro encontrado", "No record found"},
}));
const TTextTable RequestTexts("TF_RequestReportConfig", kRequestTexts);

bool IsExpanded(const TImage& toggle) { return toggle.Url == kExpandedImage; }
void SetExpanded(TImage& toggle, bool expanded) { toggle.Url = expanded ? kExpandedImage : kCollapsedImage; }

}  // namespace

// ---- shared pieces ---------------------------------------------------------------------------------------

TCheckedRecords::TCheckedRecords(TDataGrid& grid) : Grid_(grid) {
    // The list has no header row and disappears while it holds no records.
    Grid_.ShowHeader = false;
    Grid_.HideWhenEmpty = true;
    // Grid rows are keyed by their position in Keys_ (see Refresh), not by the record's key, so a
    // tick sets the flag at that position. Keys outside 0..size−1 are ignored.
    Grid_.OnCheck = [this](int64_t key, int, bool checked) {
        if (key >= 0 && static_cast<size_t>(key) < Checked_.size()) Checked_[static_cast<size_t>(key)] = checked;
    };
}

// The first column is always the 24-pixel tick box. Each given width adds one text column, so the
// widths must match the number of texts every Add passes.
void TCheckedRecords::SetColumns(const std::vector<int>& widths) {
    Grid_.Columns = {{.Kind = TGridColumnKind::Check, .Width = 24}};
    for (int width : widths) Grid_.Columns.push_back({.Kind = TGridColumnKind::Text, .Width = width});
}

// Keys_, Texts_ and Checked_ grow together and always have the same length. A new record starts
// unticked.
void TCheckedRecords::Add(int32_t key, TStringArray texts) {
    Keys_.push_back(key);
    Texts_.push_back(std::move(texts));
    Checked_.push_back(false);
}

// This only sets ticks and never clears them: records whose key is not in keys keep their earlier
// tick. Keys the list does not hold are skipped, and if two records share a key, both are ticked.
void TCheckedRecords::Check(const TIntegerArray& keys) {
    for (size_t i = 0; i < Keys_.size(); ++i)
        if (std::ranges::find(keys, Keys_[i]) != keys.end()) Checked_[i] = true;
}

// Returns the ticked keys in list order. With nothing ticked the result is empty, the same as an
// unset condition in the filters.
TIntegerArray TCheckedRecords::Checked() const {
    TIntegerArray keys;
    for (size_t i = 0; i < Keys_.size(); ++i)
        if (Checked_[i]) AppendInteger(Keys_[i], keys);
    return keys;
}

// Rebuilds the grid's model from Checked_, so ticks the user made survive each new drawing of the
// page. Example: records with keys 5, 9 and 12, with 9 ticked, become rows keyed 0, 1 and 2, and
// only the middle row is ticked.
void TCheckedRecords::Refresh() {
    auto model = std::make_unique<TListGridModel>();
    for (size_t i = 0; i < Keys_.size(); ++i) {
        TGridRow row{static_cast<int64_t>(i), {TGridValue(static_cast<bool>(Checked_[i]))}};
        for (const std::string& text : Texts_[i]) row.Cells.emplace_back(text);
        model->Items.push_back(std::move(row));
    }
    Grid_.SetModel(std::move(model));
}

TF_ReportConfig::TF_ReportConfig(TUserSession& session, const TTextTable& texts)
    : TF_BaseMenu(session, texts),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      rgReports(Add<TRadioGroup>("rgReports")),
      rbBar(Add<TRadioButton>("rbBar")),
      rbPie(Add<TRadioButton>("rbPie")),
      rbLine(Add<TRadioButton>("rbLine")),
      recBottom(Add<TRectangle>("recBottom")),
      btnOK(Add<TButton>("btnOK")) {
    regContent.CssClass = "tv-content tv-text";
    grdMain.Width = kWidth;
    grdMain.CellSpacing = 4;
    recBottom.Width = kWidth;
    recBottom.Height = 1;
    // Two placeholder items are created up front so that ItemIndex 0 is valid before ApplyTexts
    // gives them their captions.
    rgReports.Items.resize(2);
    rgReports.ItemIndex = 0;
    for (TRadioButton* button : {&rbBar, &rbPie, &rbLine}) button->Group = kChartStyleGroup;
    // Bar is the starting style; rbPie and rbLine start unticked.
    rbBar.Checked = true;
    // Choosing a grouping enables the line style only for per-day counts (see rgReportsClick).
    rgReports.OnClick = [this] { rgReportsClick(); };
    btnOK.OnClick = [this] { btnOKClick(); };
}

// The row index is taken before the row is added, so it equals the new row's index. ApplyTexts
// later writes the caption for textId into column 0 of that row.
void TF_ReportConfig::AddCaptionRow(std::string_view textId, TFontStyle font, const std::string& colour) {
    Captions_.emplace_back(grdMain.RowCount(), textId);
    AddGridRow(grdMain, {}, nullptr, TAlign::Left, font, colour);
}

// Each page calls this first, so the grouping radio group and a one-pixel separator open the grid.
// A new separator control is added on each call.
void TF_ReportConfig::AddGroupingRows() {
    TRectangle& separator = Add<TRectangle>("recSeparator");
    separator.Width = kWidth;
    separator.Height = 1;
    AddGridRow(grdMain, {}, &rgReports);
    AddGridRow(grdMain, {}, &separator);
}

// Each page calls this last, after its filter rows. It closes the grid with the shaded bold
// caption, the three style buttons, an empty row, the bottom line and the centred OK button.
void TF_ReportConfig::AddStyleRows(std::string_view captionId) {
    AddCaptionRow(captionId, {.Bold = true}, kShaded);
    AddGridRow(grdMain, {}, &rbBar);
    AddGridRow(grdMain, {}, &rbPie);
    AddGridRow(grdMain, {}, &rbLine);
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &recBottom);
    AddGridRow(grdMain, {}, &btnOK, TAlign::Center);
}

// Any stored grouping other than cgPerType, an unknown value included, shows the per-day item.
void TF_ReportConfig::ShowGrouping(uint8_t grouping) { rgReports.ItemIndex = grouping == cgPerType ? 1 : 0; }

// The reverse mapping: item 1 means per type, and any other index, including no selection, means
// per day.
uint8_t TF_ReportConfig::Grouping() const { return rgReports.ItemIndex == 1 ? cgPerType : cgPerDay; }

// The buttons are settled first because after a post more than one of them may still be ticked.
// Example: line was ticked, per type then disabled it, and bar was chosen. Both bar and line
// arrive ticked, settling clears line, and the kind is 0. The title is the caption of the chosen
// grouping in the session's language.
TChartReportData TF_ReportConfig::ChartData() {
    SettleStyleButtons();
    TChartReportData data;
    data.Title = Text(Grouping() == cgPerType ? "rgReports.1" : "rgReports.0");
    // A disabled line button keeps its tick until another button is chosen.
    data.ChartKind = rbPie.Checked ? 1 : rbLine.Checked ? 2 : 0;
    return data;
}

// Rewrites every caption from the text table, so a change of session language is picked up.
// Captions_ holds the rows that AddCaptionRow created.
void TF_ReportConfig::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    rgReports.Items = {Text("rgReports.0"), Text("rgReports.1")};
    for (const auto& [row, id] : Captions_) grdMain.Cell(row, 0).Text = Text(id);
    rbBar.Caption = Text("rbBar");
    rbPie.Caption = Text("rbPie");
    rbLine.Caption = Text("rbLine");
    btnOK.Caption = Text("btnOK");
}

void TF_ReportConfig::OnRender() {
    TF_BaseMenu::OnRender();
    // Settled after the base render, so the page never shows two ticked styles.
    SettleStyleButtons();
}

// The line style is offered only for per-day counts (item 0). Its tick is left untouched here;
// SettleStyleButtons and ChartData resolve it later.
void TF_ReportConfig::rgReportsClick() { rbLine.Enabled = rgReports.ItemIndex == 0; }

// After a post: the one button the user chose, even over a disabled line button that kept its tick.
void TF_ReportConfig::SettleStyleButtons() {
    // Bar clears both other buttons and pie clears line, so the surviving tick follows the order
    // bar, then pie, then line.
    if (rbBar.Checked || rbPie.Checked) rbLine.Checked = false;
    if (rbBar.Checked) rbPie.Checked = false;
}

namespace {

// A section header: the toggle picture and a bold caption beside it.
void AddSectionHeader(TF_BaseMenu& page, TGrid& main, const std::string& name, TImage& toggle) {
    // The header is a child grid under the caller's name. ApplyTexts finds it by that name to
    // write the caption into cell (0, 1), and OnRender finds it to locate the section, so the
    // names must stay in step.
    TGrid& header = page.Add<TGrid>(name);
    header.SetSize(1, 2);
    header.Cell(0, 0).Control = &toggle;
    header.Cell(0, 0).Width = 20;
    header.Cell(0, 1).Font.Bold = true;
    toggle.Width = 16;
    toggle.Height = 16;
    AddGridRow(main, {}, &header);
}

// The two-by-two date grid: captions over the selectors.
void SetUpDateGrid(TGrid& grid, TDateSelector& min, TDateSelector& max) {
    // Row 0 is left for the from and to captions that ApplyTexts writes; row 1 holds the two
    // selectors.
    grid.SetSize(2, 2);
    grid.CellSpacing = 2;
    grid.Cell(1, 0).Control = &min;
    grid.Cell(1, 1).Control = &max;
}

// The rows from first up to last (not included) shown or hidden.
void SetRowsVisible(TGrid& grid, size_t first, size_t last, bool visible) {
    // The end is exclusive and clipped to the grid's row count, so an end past the grid touches
    // only existing rows. When first is not below last, nothing changes.
    for (size_t row = first; row < last && row < grid.RowCount(); ++row)
        for (size_t column = 0; column < grid.ColumnCount(); ++column) grid.Cell(row, column).Visible = visible;
}

}  // namespace

// ---- occurrences -----------------------------------------------------------------------------------------

TF_OccurrenceReportConfig::TF_OccurrenceReportConfig(TUserSession& session, TOccurrenceChartReportFilter filter)
    : TF_ReportConfig(session, OccurrenceTexts),
      chkDate(Add<TCheckBox>("chkDate")),
      grdDates(Add<TGrid>("grdDates")),
      dsMinDate(Add<TDateSelector>("dsMinDate")),
      dsMaxDate(Add<TDateSelector>("dsMaxDate")),
      imgFilters(Add<TImage>("imgFilters")),
      grdOccurrenceType(Add<TDataGrid>("grdOccurrenceType")),
      grdOperators(Add<TDataGrid>("grdOperators")),
      grdCameras(Add<TDataGrid>("grdCameras")),
      edtOccurrence(Add<TEdit>("edtOccurrence")),
      edtArrangements(Add<TEdit>("edtArrangements")),
      grdCustomFields(Add<TGrid>("grdCustomFields")),
      Types_(grdOccurrenceType),
      Operators_(grdOperators),
      Cameras_(grdCameras) {
    // Sizes the custom-field grid, the three tick lists and the two word boxes to the common
    // width.
    grdCustomFields.Width = kWidth;
    for (TDataGrid* list : {&grdOccurrenceType, &grdOperators, &grdCameras}) list->Width = kWidth;
    for (TEdit* edit : {&edtOccurrence, &edtArrangements}) edit->Width = kWidth;
    SetUpDateGrid(grdDates, dsMinDate, dsMaxDate);

    // The order of these calls fixes the grid rows. OnRender takes the filter section to run from
    // grdOccurrenceType's row to grdCustomFields' row, so any new filter row must go between them.
    // The date rows above stay visible at all times.
    AddGroupingRows();
    AddGridRow(grdMain, {}, &chkDate);
    AddGridRow(grdMain, {}, &grdDates);
    AddSectionHeader(*this, grdMain, "grdFiltersHeader", imgFilters);
    AddGridRow(grdMain, {}, &grdOccurrenceType);
    AddGridRow(grdMain, {}, &grdOperators);
    AddGridRow(grdMain, {}, &grdCameras);
    AddCaptionRow("IDS_2003");
    AddGridRow(grdMain, {}, &edtOccurrence);
    AddCaptionRow("IDS_2004");
    AddGridRow(grdMain, {}, &edtArrangements);
    AddGridRow(grdMain, {}, &grdCustomFields);
    AddStyleRows("IDS_2005");

    // Types and operators show a code and a name; cameras show name, description and property.
    // These match the texts added below.
    Types_.SetColumns({50, 0});
    Operators_.SetColumns({50, 0});
    Cameras_.SetColumns({140, 0, 80});
    imgFilters.OnClick = [this] { imgFiltersClick(); };

    // Nothing is read for a session the web layer will turn away.
    if (!session.MayUse(Rights())) return;
    // Each record's key is its CODE_PK, which is what the filter stores, while the shown texts are
    // taken from the record.
    TDatabaseManager& database = session.DatabaseManager();
    for (const TOccurrenceTypeData& type : database.OccurrenceTypes->Select(false))
        Types_.Add(type.CODE_PK, {std::to_string(type.CODE), type.NAME});
    for (const TUserData& user : database.Users->Select(utOperator, false))
        Operators_.Add(user.CODE_PK, {std::to_string(user.CODE), user.NAME});
    for (const TCameraData& camera : database.Cameras->Select(false))
        Cameras_.Add(camera.CODE_PK, {camera.NAME, camera.DESCRIPTION, camera.PROPERTY});
    // Fields_ is kept so that Gather reads the custom-field controls against the same fields that
    // built them.
    Fields_ = database.CustomFields->Select(srOccurrences, false);
    AddCustomFieldControls(Fields_, *this, grdCustomFields);
    // The year selectors start at the year of the first occurrence.
    Dates().OfferYears(database.Functions->GetMinOccurrenceYear());
    // Runs last because the lists and custom-field controls must exist before ShowFilter can tick
    // and fill them.
    ShowFilter(filter);
}

void TF_OccurrenceReportConfig::ShowFilter(const TOccurrenceChartReportFilter& filter) {
    Dates().Show(filter.DateFrom, filter.DateTo);
    Types_.Check(filter.OccurrenceTypes);
    Operators_.Check(filter.Operators);
    Cameras_.Check(filter.Cameras);
    ShowCustomFieldValues(filter.CustomFields, grdCustomFields);
    edtOccurrence.Text = filter.Occurrence;
    edtArrangements.Text = filter.Arrangements;
    // The filter section opens if any of its own conditions is set. Dates and grouping sit outside
    // the section. Example: a filter with only a date range opens collapsed.
    Expanded_ = !filter.OccurrenceTypes.empty() || !filter.Operators.empty() || !filter.Cameras.empty() ||
                !filter.CustomFields.empty() || !filter.Occurrence.empty() || !filter.Arrangements.empty();
    SetExpanded(imgFilters, Expanded_);
    ShowGrouping(filter.Grouping);
    // Disables the line style for per-type counts, as rgReportsClick does when the grouping is
    // clicked.
    rbLine.Enabled = filter.Grouping != cgPerType;
}

void TF_OccurrenceReportConfig::ApplyTexts() {
    TF_ReportConfig::ApplyTexts();
    chkDate.Caption = Text("chkDate");
    grdDates.Cell(0, 0).Text = Text("IDS_2000");
    grdDates.Cell(0, 1).Text = Text("IDS_2001");
    // Finds the header grid by the name given to AddSectionHeader and skips it if none is found.
    if (auto* header = Find<TGrid>("grdFiltersHeader")) header->Cell(0, 1).Text = Text("IDS_2002");
}

void TF_OccurrenceReportConfig::OnRender() {
    TF_ReportConfig::OnRender();
    // Refreshed first, because each list's Empty() decides below whether its row is shown.
    for (TCheckedRecords* list : {&Types_, &Operators_, &Cameras_}) list->Refresh();
    // Finds the rows of grdOccurrenceType and grdCustomFields. The rows from the first to the
    // last, both included, cover the lists, the captions, the word boxes and the custom fields.
    // The header row just above stays visible, so the section can be reopened.
    size_t first = 0, column = 0, last = 0;
    grdMain.FindControl(&grdOccurrenceType, first, column);
    grdMain.FindControl(&grdCustomFields, last, column);
    SetRowsVisible(grdMain, first, last + 1, Expanded_);
    // Inside an open section, a list or custom-field grid with nothing to show keeps its row
    // hidden.
    if (Expanded_) {
        SetControlRowVisible(grdMain, &grdOccurrenceType, !Types_.Empty(), false, false);
        SetControlRowVisible(grdMain, &grdOperators, !Operators_.Empty(), false, false);
        SetControlRowVisible(grdMain, &grdCameras, !Cameras_.Empty(), false, false);
        SetControlRowVisible(grdMain, &grdCustomFields, !Fields_.empty(), false, false);
    }
}

// Only flips the flag and the picture; the rows follow on the next render.
void TF_OccurrenceReportConfig::imgFiltersClick() {
    Expanded_ = !Expanded_;
    SetExpanded(imgFilters, Expanded_);
}

TOccurrenceChartReportFilter TF_OccurrenceReportConfig::Gather() const {
    TOccurrenceChartReportFilter filter;
    // Cleared first, so anything not read below keeps the filter's defaults.
    ClearOccurrenceChartFilter(filter);
    // Collapsed lists and boxes still count: collapsing only hides them.
    filter.OccurrenceTypes = Types_.Checked();
    filter.Operators = Operators_.Checked();
    filter.Cameras = Cameras_.Checked();
    Dates().Read(filter.DateFrom, filter.DateTo);
    filter.CustomFields = ReadCustomFieldControls(Fields_, grdCustomFields);
    // Both word boxes are trimmed, so a box of blanks becomes an empty string.
    filter.Occurrence = TrimText(edtOccurrence.Text);
    filter.Arrangements = TrimText(edtArrangements.Text);
    filter.Grouping = Grouping();
    return filter;
}

void TF_OccurrenceReportConfig::btnOKClick() {
    const TOccurrenceChartReportFilter filter = Gather();
    const TChartReportData data = ChartData();
    // The report lives only for this click and runs on the controller's database connection.
    TOccurrenceChartReport report(UserSession().Controller().DatabaseConnection);
    report.Execute(filter);
    // When nothing is counted, the page shows an alert and stays, with the user's choices as they
    // are.
    if (report.Count() == 0) {
        ShowAlert(Text("IDS_2006"));
        return;
    }
    // The chart page also gets the filter, so its back link can reopen this page with the same
    // choices.
    ShowOccurrenceChart(report, data, filter);
}

// ---- requests --------------------------------------------------------------------------------------------

TF_RequestReportConfig::TF_RequestReportConfig(TUserSession& session, TRequestChartReportFilter filter)
    : TF_ReportConfig(session, RequestTexts),
      imgInsertion(Add<TImage>("imgInsertion")),
      chkInsertionDate(Add<TCheckBox>("chkInsertionDate")),
      grdInsertionDates(Add<TGrid>("grdInsertionDates")),
      dsInsertionMinDate(Add<TDateSelector>("dsInsertionMinDate")),
      dsInsertionMaxDate(Add<TDateSelector>("dsInsertionMaxDate")),
      grdRequestType(Add<TDataGrid>("grdRequestType")),
      grdOperators(Add<TDataGrid>("grdOperators")),
      edtInsertProblems(Add<TEdit>("edtInsertProblems")),
      edtInsertDescription(Add<TEdit>("edtInsertDescription")),
      grdInsertionFields(Add<TGrid>("grdInsertionFields")),
      imgSolve(Add<TImage>("imgSolve")),
      chkSolveDate(Add<TCheckBox>("chkSolveDate")),
      grdSolveDates(Add<TGrid>("grdSolveDates")),
      dsSolveMinDate(Add<TDateSelector>("dsSolveMinDate")),
      dsSolveMaxDate(Add<TDateSelector>("dsSolveMaxDate")),
      grdTechnicians(Add<TDataGrid>("grdTechnicians")),
      memArrangements(Add<TMemo>("memArrangements")),
      grdSolveFields(Add<TGrid>("grdSolveFields")),
      grdCameras(Add<TDataGrid>("grdCameras")),
      grdVideoServers(Add<TDataGrid>("grdVideoServers")),
      grdIOControllers(Add<TDataGrid>("grdIOControllers")),
      imgApprovation(Add<TImage>("imgApprovation")),
      chkApprovartionDate(Add<TCheckBox>("chkApprovartionDate")),
      grdApprovationDates(Add<TGrid>("grdApprovationDates")),
      dsApprovationMinDate(Add<TDateSelector>("dsApprovationMinDate")),
      dsApprovationMaxDate(Add<TDateSelector>("dsApprovationMaxDate")),
      memRemarks(Add<TMemo>("memRemarks")),
      grdApprovationFields(Add<TGrid>("grdApprovationFields")),
      clbStatus(Add<TCheckList>("clbStatus")),
      RequestTypes_(grdRequestType),
      Operators_(grdOperators),
      Technicians_(grdTechnicians),
      Cameras_(grdCameras),
      VideoServers_(grdVideoServers),
      IOControllers_(grdIOControllers) {
    for (TGrid* fields : {&grdInsertionFields, &grdSolveFields, &grdApprovationFields}) fields->Width = kWidth;
    for (TDataGrid* list :
         {&grdRequestType, &grdOperators, &grdTechnicians, &grdCameras, &grdVideoServers, &grdIOControllers})
        list->Width = kWidth;
    for (TEdit* edit : {&edtInsertProblems, &edtInsertDescription}) edit->Width = kWidth;
    for (TMemo* memo : {&memArrangements, &memRemarks}) {
        memo->Width = kWidth;
        memo->Height = 80;
    }
    // Five states, all unticked. ShowFilter maps state n to item n−1, and ApplyTexts gives the
    // items their captions.
    clbStatus.Items.resize(5);
    clbStatus.Checked.assign(5, false);
    SetUpDateGrid(grdInsertionDates, dsInsertionMinDate, dsInsertionMaxDate);
    SetUpDateGrid(grdSolveDates, dsSolveMinDate, dsSolveMaxDate);
    SetUpDateGrid(grdApprovationDates, dsApprovationMinDate, dsApprovationMaxDate);

    // Three sections, each a header followed by its body. OnRender hides each body from the row
    // under its header to its last control (grdInsertionFields, grdIOControllers,
    // grdApprovationFields), so any new row must go inside those bounds. The state list and the
    // style rows are never hidden.
    AddGroupingRows();
    AddSectionHeader(*this, grdMain, "grdInsertionHeader", imgInsertion);
    AddGridRow(grdMain, {}, &chkInsertionDate);
    AddGridRow(grdMain, {}, &grdInsertionDates);
    AddGridRow(grdMain, {}, &grdRequestType);
    AddGridRow(grdMain, {}, &grdOperators);
    AddCaptionRow("IDS_2005");
    AddGridRow(grdMain, {}, &edtInsertProblems);
    AddCaptionRow("IDS_2006");
    AddGridRow(grdMain, {}, &edtInsertDescription);
    AddGridRow(grdMain, {}, &grdInsertionFields);
    AddSectionHeader(*this, grdMain, "grdSolveHeader", imgSolve);
    AddGridRow(grdMain, {}, &chkSolveDate);
    AddGridRow(grdMain, {}, &grdSolveDates);
    AddGridRow(grdMain, {}, &grdTechnicians);
    AddCaptionRow("IDS_2007");
    AddGridRow(grdMain, {}, &memArrangements);
    AddGridRow(grdMain, {}, &grdSolveFields);
    AddGridRow(grdMain, {}, &grdCameras);
    AddGridRow(grdMain, {}, &grdVideoServers);
    AddGridRow(grdMain, {}, &grdIOControllers);
    AddSectionHeader(*this, grdMain, "grdApprovationHeader", imgApprovation);
    AddGridRow(grdMain, {}, &chkApprovartionDate);
    AddGridRow(grdMain, {}, &grdApprovationDates);
    AddCaptionRow("IDS_2008");
    AddGridRow(grdMain, {}, &memRemarks);
    AddGridRow(grdMain, {}, &grdApprovationFields);
    AddCaptionRow("IDS_2009");
    AddGridRow(grdMain, {}, &clbStatus);
    AddStyleRows("IDS_2010");

    // Two text columns for each list, matching the two texts that each Add below passes.
    for (TCheckedRecords* list : {&RequestTypes_, &Operators_, &Technicians_}) list->SetColumns({50, 0});
    for (TCheckedRecords* list : {&Cameras_, &VideoServers_, &IOControllers_}) list->SetColumns({140, 0});
    // All three toggles share one handler, which flips the picture that was clicked; each lambda
    // captures its own picture.
    for (TImage* toggle : {&imgInsertion, &imgSolve, &imgApprovation})
        toggle->OnClick = [this, toggle] { imgInsertionClick(*toggle); };

    if (!session.MayUse(Rights())) return;
    TDatabaseManager& database = session.DatabaseManager();
    for (const TRequestTypeData& type : database.RequestTypes->Select(false))
        RequestTypes_.Add(type.CODE_PK, {std::to_string(type.CODE), type.NAME});
    for (const TUserData& user : database.Users->Select(utOperator, false))
        Operators_.Add(user.CODE_PK, {std::to_string(user.CODE), user.NAME});
    for (const TUserData& user : database.Users->Select(utTechnician, false))
        Technicians_.Add(user.CODE_PK, {std::to_string(user.CODE), user.NAME});
    for (const TCameraData& camera : database.Cameras->Select(false))
        Cameras_.Add(camera.CODE_PK, {camera.NAME, camera.DESCRIPTION});
    for (const TVideoServerData& server : database.VideoServers->Select(false))
        VideoServers_.Add(server.CODE_PK, {server.NAME, server.DESCRIPTION});
    for (const TIOControllerData& controller : database.IOControllers->Select(false))
        IOControllers_.Add(controller.CODE_PK, {controller.NAME, controller.DESCRIPTION});
    // The three field lists are kept for Gather, which reads each custom-field grid against the
    // list that built it.
    InsertionFields_ = database.CustomFields->Select(srRequestInsertion, false);
    SolveFields_ = database.CustomFields->Select(srRequestResolution, false);
    ApprovationFields_ = database.CustomFields->Select(srRequestApproval, false);
    AddCustomFieldControls(InsertionFields_, *this, grdInsertionFields);
    AddCustomFieldControls(SolveFields_, *this, grdSolveFields);
    AddCustomFieldControls(ApprovationFields_, *this, grdApprovationFields);
    // All three date ranges offer years starting from the first occurrence year.
    const int32_t firstYear = database.Functions->GetMinOccurrenceYear();
    for (const TDateRangeFields& dates : {InsertionDates(), SolveDates(), ApprovationDates()})
        dates.OfferYears(firstYear);
    ShowFilter(filter);
}

// Expansion is read from the picture's URL; no separate flag is kept.
bool TF_RequestReportConfig::Expanded(const TImage& toggle) const { return IsExpanded(toggle); }

void TF_RequestReportConfig::ShowFilter(const TRequestChartReportFilter& filter) {
    const TRequestFilterInsertionData& insertion = filter.Insertion;
    const TRequestFilterSolveData& solve = filter.Solve;
    const TRequestFilterApprovationData& approvation = filter.Approvation;
    InsertionDates().Show(insertion.DateFrom, insertion.DateTo);
    SolveDates().Show(solve.DateFrom, solve.DateTo);
    ApprovationDates().Show(approvation.DateFrom, approvation.DateTo);
    // Gather reads these four boxes back into the same fields, so showing a filter and gathering
    // it again gives the same values.
    edtInsertProblems.Text = insertion.Title;
    edtInsertDescription.Text = insertion.Problems;
    memArrangements.Text = solve.Arrangements;
    memRemarks.Text = approvation.Obs;
    ShowCustomFieldValues(insertion.CustomFields, grdInsertionFields);
    ShowCustomFieldValues(solve.CustomFields, grdSolveFields);
    ShowCustomFieldValues(approvation.CustomFields, grdApprovationFields);
    RequestTypes_.Check(insertion.RequestTypes);
    Operators_.Check(insertion.Operators);
    Technicians_.Check(solve.Technicians);
    Cameras_.Check(solve.Cameras);
    VideoServers_.Check(solve.VideoServers);
    IOControllers_.Check(solve.IOControllers);
    // Each section opens if any of its conditions is set, where −1 marks an unset date. Example: a
    // filter with only one technician ticked opens the solve section and leaves the other two
    // closed.
    SetExpanded(imgInsertion, insertion.DateFrom != -1.0 || insertion.DateTo != -1.0 || !insertion.Title.empty() ||
                                  !insertion.Problems.empty() || !insertion.RequestTypes.empty() ||
                                  !insertion.Operators.empty() || !insertion.CustomFields.empty());
    SetExpanded(imgSolve, solve.DateFrom != -1.0 || solve.DateTo != -1.0 || !solve.Technicians.empty() ||
                              !solve.CustomFields.empty() || !solve.Arrangements.empty() || !solve.Cameras.empty() ||
                              !solve.IOControllers.empty() || !solve.VideoServers.empty());
    SetExpanded(imgApprovation, approvation.DateFrom != -1.0 || approvation.DateTo != -1.0 ||
                                    !approvation.Obs.empty() || !approvation.CustomFields.empty());
    // State n ticks item n−1, and states outside 1–5 are ignored.
    for (uint8_t state : filter.States)
        if (state >= 1 && state <= 5) clbStatus.SetChecked(state - 1, true);
    ShowGrouping(filter.Grouping);
}

void TF_RequestReportConfig::ApplyTexts() {
    TF_ReportConfig::ApplyTexts();
    // Each check box's text id is its own control name.
    for (TCheckBox* box : {&chkInsertionDate, &chkSolveDate, &chkApprovartionDate}) box->Caption = Text(box->Name());
    for (TGrid* dates : {&grdInsertionDates, &grdSolveDates, &grdApprovationDates}) {
        dates->Cell(0, 0).Text = Text("IDS_2003");
        dates->Cell(0, 1).Text = Text("IDS_2004");
    }
    const std::pair<const char*, const char*> headers[] = {
        {"grdInsertionHeader", "IDS_2000"}, {"grdSolveHeader", "IDS_2001"}, {"grdApprovationHeader", "IDS_2002"}};
    for (const auto& [name, id] : headers)
        if (auto* header = Find<TGrid>(name)) header->Cell(0, 1).Text = Text(id);
    // The state captions come from the session's text table, not the page's. Example: item 2 takes
    // "IDS_1002".
    for (size_t state = 0; state < clbStatus.Items.size(); ++state)
        clbStatus.Items[state] = UserSession().Text("IDS_100" + std::to_string(state));
}

void TF_RequestReportConfig::OnRender() {
    TF_ReportConfig::OnRender();
    for (TCheckedRecords* list :
         {&RequestTypes_, &Operators_, &Technicians_, &Cameras_, &VideoServers_, &IOControllers_})
        list->Refresh();
    // Each section's body runs from the row under its header to the last control it holds.
    const auto section = [this](const TImage& toggle, const TControl& header, const TControl& last) {
        size_t first = 0, end = 0, column = 0;
        grdMain.FindControl(&header, first, column);
        grdMain.FindControl(&last, end, column);
        // Starting at first + 1 skips the header row, so the toggle stays reachable. end + 1
        // includes the last control's own row.
        SetRowsVisible(grdMain, first + 1, end + 1, IsExpanded(toggle));
    };
    // The header grids are the ones the constructor added under these names.
    section(imgInsertion, *Find<TGrid>("grdInsertionHeader"), grdInsertionFields);
    section(imgSolve, *Find<TGrid>("grdSolveHeader"), grdIOControllers);
    section(imgApprovation, *Find<TGrid>("grdApprovationHeader"), grdApprovationFields);
    // Pairs each list with its section's toggle, so an empty list is hidden only inside an open
    // section. A closed section's rows are already hidden as a whole.
    const std::pair<const TImage*, std::pair<TDataGrid*, const TCheckedRecords*>> lists[] = {
        {&imgInsertion, {&grdRequestType, &RequestTypes_}}, {&imgInsertion, {&grdOperators, &Operators_}},
        {&imgSolve, {&grdTechnicians, &Technicians_}},      {&imgSolve, {&grdCameras, &Cameras_}},
        {&imgSolve, {&grdVideoServers, &VideoServers_}},    {&imgSolve, {&grdIOControllers, &IOControllers_}},
    };
    for (const auto& [toggle, list] : lists)
        if (IsExpanded(*toggle)) SetControlRowVisible(grdMain, list.first, !list.second->Empty(), false, false);
}

// Flips only the clicked picture; the rows follow on the next render.
void TF_RequestReportConfig::imgInsertionClick(TImage& toggle) { SetExpanded(toggle, !IsExpanded(toggle)); }

TRequestChartReportFilter TF_RequestReportConfig::Gather() const {
    TRequestChartReportFilter filter;
    ClearRequestChartFilter(filter);
    TRequestFilterInsertionData& insertion = filter.Insertion;
    InsertionDates().Read(insertion.DateFrom, insertion.DateTo);
    insertion.Title = TrimText(edtInsertProblems.Text);
    insertion.Problems = TrimText(edtInsertDescription.Text);
    insertion.RequestTypes = RequestTypes_.Checked();
    insertion.Operators = Operators_.Checked();
    insertion.CustomFields = ReadCustomFieldControls(InsertionFields_, grdInsertionFields);
    TRequestFilterSolveData& solve = filter.Solve;
    SolveDates().Read(solve.DateFrom, solve.DateTo);
    solve.Technicians = Technicians_.Checked();
    solve.Arrangements = TrimText(memArrangements.Text);
    solve.Cameras = Cameras_.Checked();
    solve.VideoServers = VideoServers_.Checked();
    solve.IOControllers = IOControllers_.Checked();
    solve.CustomFields = ReadCustomFieldControls(SolveFields_, grdSolveFields);
    TRequestFilterApprovationData& approvation = filter.Approvation;
    ApprovationDates().Read(approvation.DateFrom, approvation.DateTo);
    approvation.Obs = TrimText(memRemarks.Text);
    approvation.CustomFields = ReadCustomFieldControls(ApprovationFields_, grdApprovationFields);
    // Item i becomes state i + 1, the reverse of ShowFilter. Example: items 0 and 3 ticked give
    // States {1, 4}.
    for (size_t state = 0; state < clbStatus.Items.size(); ++state)
        if (clbStatus.IsChecked(state)) filter.States.push_back(static_cast<uint8_t>(state + 1));
    filter.Grouping = Grouping();
    return filter;
}

void TF_RequestReportConfig::btnOKClick() {
    const TRequestChartReportFilter filter = Gather();
    const TChartReportData data = ChartData();
    // As with occurrences, the report lives for this click only. An empty count shows an alert
    // below, and otherwise the chart opens with the filter.
    TRequestChartReport report(UserSession().Controller().DatabaseConnection);
    report.Execute(filter);
    if (report.Count() == 0) {
        ShowAlert(Text("IDS_2011"));
        return;
    }
    ShowRequestChart(report, data, filter);
}

// ---- opening ---------------------------------------------------------------------------------------------

void ShowOccurrenceReportConfig(const TOccurrenceChartReportFilter& filter) {
    ShowPage<TF_OccurrenceReportConfig>(filter);
}

void ShowRequestReportConfig(const TRequestChartReportFilter& filter) { ShowPage<TF_RequestReportConfig>(filter); }

// Each menu entry opens its page with a cleared filter, so a fresh visit starts from the defaults.
// The chart's back link instead passes the filter the chart was counted with.
void RegisterChartPages() {
    TMenuActions::Set("lnkOccurrenceChart", [] {
        TOccurrenceChartReportFilter filter;
        ClearOccurrenceChartFilter(filter);
        ShowOccurrenceReportConfig(filter);
    });
    TMenuActions::Set("lnkHelpDeskChart", [] {
        TRequestChartReportFilter filter;
        ClearRequestChartFilter(filter);
        ShowRequestReportConfig(filter);
    });
}
