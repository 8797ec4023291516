/*
 * Builds and drives the administrators' request search form. The form has a number field, three
 * foldable sections for the opening, resolution and approval steps, and a state list. The
 * constructor lays out every control, and then, only for a user holding the page's rights, loads
 * the pick lists and custom fields before filling the form from the given filter. Whether a
 * section is open is held only in its arrow image's URL: a click flips the URL, and OnRender reads
 * it back into the region's visibility. ReadFilter turns the form back into a filter for
 * ShowRequestList, and ApplyTexts writes every caption into the empty rows left for it during
 * layout.
 */
#include "helpdesk/RequestSearchPage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>

#include "common/DateTime.h"
#include "common/Utils.h"
#include "data/DatabaseFunctions.h"
#include "data/DatabaseManager.h"
#include "helpdesk/RequestLibrary.h"
#include "helpdesk/RequestListPage.h"
#include "occurrences/CustomFieldControls.h"

namespace {

// Each entry gives an id and its text in two languages; ApplyTexts and the pick list titles look
// them up by id through Text.
constexpr auto kTexts = std::to_array<TTextEntry>({
    {"IDS_2000", "Filtrar por campos de inserção", "Filter by insertion fields"},
    {"IDS_2001", "Filtrar por campos de resolução", "Filter by resolution fields"},
    {"IDS_2002", "Filtrar por campos de aprovação", "Filter by approval fields"},
    {"IDS_2003", "Data inicial", "Starting date"},
    {"IDS_2004", "Data final", "Ending date"},
    {"IDS_2005", "Pesquisar palavras no campo de ocorrência", "Search for words in occurrence field"},
    {"IDS_2006", "Pesquisar palavras no campo de providências", "Search for words in measures field"},
    {"IDS_2007", "Providências", "Measures"},
    {"IDS_2008", "Observações", "Remarks"},
    {"IDS_2009", "Número do chamado", "Request number"},
    {"IDS_2010", "Filtrar por estados do chamado", "Filter by request status"},
    {"lblModuleName", "Consultar Chamados Técnicos", "Request Inquiry"},
    {"chkDate", "Data", "Date"},
    {"lblRequestTypes", "Filtrar por tipos de chamado", "Filter by request type"},
    {"lblOperators", "Filtrar por operadores", "Filter by operator"},
    {"lblTechnicians", "Filtrar por técnicos", "Filter by technician"},
    {"lblCameras", "Câmeras", "Cameras"},
    {"lblVideoServers", "Video servers", "Video servers"},
    {"lblIOControllers", "Controladoras IO", "IO controllers"},
    {"colCode", "Código", "Code"},
    {"colName", "Nome", "Name"},
    {"colDescription", "Descrição", "Description"},
    {"colProperty", "Patrimônio", "Property"},
    {"btnOK", "OK", "OK"},
});
const TTextTable Texts("TF_RequestSearch", kTexts);

// IsOpen only tests for the suffix "down.png", so the closed arrow must keep that ending and the
// open one must not.
constexpr const char* kOpenArrow = "/static/up.png";
constexpr const char* kClosedArrow = "/static/down.png";
// One width shared by the main grid, the section headings, the edits, memos and pick lists, so
// every block lines up.
constexpr int kFormWidth = 560;
constexpr const char* kHeadingColor = "#EBEBEB";

// The reference dynamic_cast throws std::bad_cast unless the grid's model is a TListGridModel,
// which AddPickList installs on every pick list.
TListGridModel& RowsOf(const TDataGrid& grid) { return dynamic_cast<TListGridModel&>(*grid.Model()); }

// Ticks the rows whose key is in the list and clears the others.
void TickRows(const TDataGrid& grid, const TIntegerArray& keys) {
    // Row keys are compared with the int32 filter keys by value, so a key absent from the grid is
    // simply never ticked.
    for (TGridRow& row : RowsOf(grid).Items)
        row.Cells[0] = std::ranges::find(keys, row.Key) != keys.end();
}

// Appends and does not clear, so ReadFilter must start from a cleared filter; cell 0 holds the
// bool tick that the rows were built with and that OnCheck keeps updated.
void AppendTicked(const TDataGrid& grid, TIntegerArray& keys) {
    for (const TGridRow& row : RowsOf(grid).Items) {
        if (std::get<bool>(row.Cells[0]))
            keys.push_back(static_cast<int32_t>(row.Key));
    }
}

// Works for any device list whose records carry CODE_PK, NAME, DESCRIPTION and PROPERTY; each row
// gets the four device columns, unticked.
template <class List>
void FillDeviceRows(const TDataGrid& grid, const List& devices) {
    for (const auto& device : devices)
        RowsOf(grid).Items.push_back({device.CODE_PK, {false, device.NAME, device.DESCRIPTION, device.PROPERTY}});
}

// The user's code goes in as a double because the code column is a Number column.
void FillUserRows(const TDataGrid& grid, const TUserList& users) {
    for (const TUserData& user : users)
        RowsOf(grid).Items.push_back({user.CODE_PK, {false, static_cast<double>(user.CODE), user.NAME}});
}

// The earliest year the date selectors offer: the first year with occurrences or requests; 0 when there are
// none yet.
int32_t FirstSearchYear(TDatabaseFunctions& functions) {
    // A year of 0 or less means that table has none, and it is skipped. For example, 0 and 7 give
    // 7, 5 and 3 give 3, and 0 and 0 leave 0.
    int32_t first = 0;
    for (const int32_t year : {functions.GetMinOccurrenceYear(), functions.GetMinRequestYear()}) {
        if (year > 0)
            first = first == 0 ? year : std::min(first, year);
    }
    return first;
}

}  // namespace

TF_RequestSearch::TF_RequestSearch(TUserSession& session, const TRequestFilterData& filter)
    : TF_BaseMenu(session, Texts),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      edtNumber(Add<TEdit>("edtNumber")),
      grdInsertionHeading(Add<TGrid>("grdInsertionHeading")),
      imgInsertion(Add<TImage>("imgInsertion")),
      regInsertion(Add<TRegion>("regInsertion")),
      grdInsertion(AddTo<TGrid>(regInsertion, "grdInsertion")),
      chkInsertionDate(Add<TCheckBox>("chkInsertionDate")),
      dsInsertionFrom(Add<TDateSelector>("dsInsertionFrom")),
      dsInsertionTo(Add<TDateSelector>("dsInsertionTo")),
      grdRequestTypes(Add<TDataGrid>("grdRequestTypes")),
      grdOperators(Add<TDataGrid>("grdOperators")),
      edtTitle(Add<TEdit>("edtTitle")),
      edtProblems(Add<TEdit>("edtProblems")),
      grdInsertionFields(Add<TGrid>("grdInsertionFields")),
      grdSolveHeading(Add<TGrid>("grdSolveHeading")),
      imgSolve(Add<TImage>("imgSolve")),
      regSolve(Add<TRegion>("regSolve")),
      grdSolve(AddTo<TGrid>(regSolve, "grdSolve")),
      chkSolveDate(Add<TCheckBox>("chkSolveDate")),
      dsSolveFrom(Add<TDateSelector>("dsSolveFrom")),
      dsSolveTo(Add<TDateSelector>("dsSolveTo")),
      grdTechnicians(Add<TDataGrid>("grdTechnicians")),
      memArrangements(Add<TMemo>("memArrangements")),
      grdSolveFields(Add<TGrid>("grdSolveFields")),
      grdCameras(Add<TDataGrid>("grdCameras")),
      grdVideoServers(Add<TDataGrid>("grdVideoServers")),
      grdIOControllers(Add<TDataGrid>("grdIOControllers")),
      grdApprovationHeading(Add<TGrid>("grdApprovationHeading")),
      imgApprovation(Add<TImage>("imgApprovation")),
      regApprovation(Add<TRegion>("regApprovation")),
      grdApprovation(AddTo<TGrid>(regApprovation, "grdApprovation")),
      chkApprovartionDate(Add<TCheckBox>("chkApprovartionDate")),
      dsApprovationFrom(Add<TDateSelector>("dsApprovationFrom")),
      dsApprovationTo(Add<TDateSelector>("dsApprovationTo")),
      memObs(Add<TMemo>("memObs")),
      grdApprovationFields(Add<TGrid>("grdApprovationFields")),
      clbStatus(Add<TCheckList>("clbStatus")),
      recBottom(Add<TRectangle>("recBottom")),
      btnOK(Add<TButton>("btnOK")) {
    regContent.DefaultButton = btnOK.Name();
    DefaultButton = btnOK.Name();
    grdMain.CssClass = "tv-text";
    grdMain.Width = kFormWidth;
    // Nine digits never exceed the int32 range (999,999,999 against 2,147,483,647), so the
    // from_chars in ReadFilter cannot overflow on a number typed here.
    edtNumber.NumbersOnly = true;
    edtNumber.MaxLength = 9;
    edtNumber.Width = 120;
    for (TEdit* edit : {&edtTitle, &edtProblems})
        edit->Width = kFormWidth;
    for (TMemo* memo : {&memArrangements, &memObs}) {
        memo->Width = kFormWidth;
        memo->Height = 60;
    }

    // The empty row is the caption row for the number; ApplyTexts finds it as the row just above
    // edtNumber.
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &edtNumber);
    // The headings pair up with the sections by index, so both lists must keep the insertion,
    // resolution, approval order.
    const std::pair<TGrid*, TImage*> headings[] = {
        {&grdInsertionHeading, &imgInsertion}, {&grdSolveHeading, &imgSolve}, {&grdApprovationHeading, &imgApprovation}};
    const std::array<TRegion*, 3> sections = {&regInsertion, &regSolve, &regApprovation};
    for (size_t i = 0; i < sections.size(); ++i) {
        auto [heading, arrow] = headings[i];
        // Cell 0 holds the arrow on the shaded strip and cell 1 the bold title that ApplyTexts
        // fills.
        heading->SetSize(1, 2);
        heading->Width = kFormWidth;
        heading->Cell(0, 0).Control = arrow;
        heading->Cell(0, 0).Width = 24;
        heading->Cell(0, 0).BackgroundColor = kHeadingColor;
        heading->Cell(0, 1).Font.Bold = true;
        heading->Cell(0, 1).BackgroundColor = kHeadingColor;
        arrow->Url = kClosedArrow;
        // The click only swaps the URL; the region is shown or hidden at the next OnRender, which
        // reads the same URL through IsOpen.
        arrow->OnClick = [arrow] { arrow->Url = IsOpen(*arrow) ? kClosedArrow : kOpenArrow; };
        // Each heading row is directly followed by its section's region, so a closed section
        // leaves only its heading.
        AddGridRow(grdMain, {}, heading);
        AddGridRow(grdMain, {}, sections[i]);
    }
    // Caption row for the state list, filled by ApplyTexts.
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &clbStatus);
    // One item per state: item i stands for state i + 1, as ShowFilter, ReadFilter and ApplyTexts
    // all assume.
    clbStatus.Items.resize(rsNotApproved);
    AddGridRow(grdMain, {}, &recBottom);
    recBottom.CssClass = "tv-module-rule";
    recBottom.Width = kFormWidth;
    AddGridRow(grdMain, {}, &btnOK, TAlign::Center);
    btnOK.OnClick = [this] { btnOKClick(); };

    for (TGrid* fields : {&grdInsertionFields, &grdSolveFields, &grdApprovationFields})
        fields->Width = kFormWidth;

    // Each section starts with its date range, then its pick lists, free-text fields and custom
    // fields, in the order the rows are added here.
    BuildSection(grdInsertion, InsertionDates(), "grdInsertionDate");
    AddPickList(grdInsertion, grdRequestTypes, "lblRequestTypes", false);
    AddPickList(grdInsertion, grdOperators, "lblOperators", false);
    AddGridRow(grdInsertion, {}, nullptr);
    AddGridRow(grdInsertion, {}, &edtTitle);
    AddGridRow(grdInsertion, {}, nullptr);
    AddGridRow(grdInsertion, {}, &edtProblems);
    AddGridRow(grdInsertion, {}, &grdInsertionFields);

    BuildSection(grdSolve, SolveDates(), "grdSolveDate");
    AddPickList(grdSolve, grdTechnicians, "lblTechnicians", false);
    AddGridRow(grdSolve, {}, nullptr);
    AddGridRow(grdSolve, {}, &memArrangements);
    AddGridRow(grdSolve, {}, &grdSolveFields);
    AddPickList(grdSolve, grdCameras, "lblCameras", true);
    AddPickList(grdSolve, grdVideoServers, "lblVideoServers", true);
    AddPickList(grdSolve, grdIOControllers, "lblIOControllers", true);

    BuildSection(grdApprovation, ApprovationDates(), "grdApprovationDate");
    AddGridRow(grdApprovation, {}, nullptr);
    AddGridRow(grdApprovation, {}, &memObs);
    AddGridRow(grdApprovation, {}, &grdApprovationFields);

    // Nothing is read for a user the web layer will not serve.
    if (!session.MayUse(Rights()))
        return;
    // LoadLists must come first, because TickRows only ticks rows that already exist and the
    // custom field values need the controls that LoadLists adds.
    LoadLists();
    ShowFilter(filter);
}

// The date grid's name must match one of the names ApplyTexts looks up with Find, which
// dereferences the result unchecked. Row 0 of the 2×2 grid holds the from/to captions and row 1
// the two selectors.
void TF_RequestSearch::BuildSection(TGrid& section, const TDateRangeFields& range, std::string_view dateGrid) {
    section.Width = kFormWidth;
    AddGridRow(section, {}, &range.Box);
    TGrid& dates = Add<TGrid>(std::string(dateGrid));
    dates.SetSize(2, 2);
    dates.Cell(1, 0).Control = &range.From;
    dates.Cell(1, 1).Control = &range.To;
    AddGridRow(section, {}, &dates);
}

void TF_RequestSearch::AddPickList(TGrid& section, TDataGrid& grid, std::string_view title, bool devices) {
    // The bold empty row is the title row that ApplyTexts fills with the list's title id through
    // captionAbove.
    AddGridRow(section, {}, nullptr, TAlign::Left, {.Bold = true});
    AddGridRow(section, {}, &grid);
    // The entry keeps references to the page's own controls and a view of the literal title id, so
    // it stays valid for the page's life.
    PickLists_.push_back({section, grid, title, devices});
    grid.Width = kFormWidth;
    grid.HideWhenEmpty = true;
    // Devices get 4 columns (tick, name, description, property) and the other lists 3 (tick, code,
    // name); both tick columns are index 0.
    if (devices) {
        grid.Columns.resize(colDeviceProperty + 1);
        grid.Columns[colDeviceDescription].Width = 240;
        grid.Columns[colDeviceProperty].Width = 100;
    } else {
        grid.Columns.resize(colName + 1);
        grid.Columns[colCode] = {.Kind = TGridColumnKind::Number, .Width = 60};
    }
    grid.Columns[colTick] = {.Kind = TGridColumnKind::Check, .Width = 24, .Alignment = TAlign::Center};
    grid.SetModel(std::make_unique<TListGridModel>());
    // Writes the user's tick into the model's row with that key, which is where ReadFilter's
    // AppendTicked reads it from.
    grid.OnCheck = [&grid](int64_t key, int, bool checked) {
        for (TGridRow& row : RowsOf(grid).Items) {
            if (row.Key == key)
                row.Cells[colTick] = checked;
        }
    };
}

void TF_RequestSearch::LoadLists() {
    // Rows are only appended, so this must run once, before ShowFilter ticks them.
    TDatabaseManager& data = UserSession().DatabaseManager();
    for (const TRequestTypeData& type : data.RequestTypes->Select(false))
        RowsOf(grdRequestTypes).Items.push_back({type.CODE_PK, {false, static_cast<double>(type.CODE), type.NAME}});
    FillUserRows(grdOperators, data.Users->Select(utOperator, false));
    FillUserRows(grdTechnicians, data.Users->Select(utTechnician, false));
    FillDeviceRows(grdCameras, data.Cameras->Select(false));
    FillDeviceRows(grdVideoServers, data.VideoServers->Select(false));
    FillDeviceRows(grdIOControllers, data.IOControllers->Select(false));

    // The custom field lists are kept so that ReadFilter can read the values back from the same
    // controls AddCustomFieldControls creates here.
    InsertionFields_ = data.CustomFields->Select(srRequestInsertion, false);
    SolveFields_ = data.CustomFields->Select(srRequestResolution, false);
    ApprovationFields_ = data.CustomFields->Select(srRequestApproval, false);
    AddCustomFieldControls(InsertionFields_, *this, grdInsertionFields);
    AddCustomFieldControls(SolveFields_, *this, grdSolveFields);
    AddCustomFieldControls(ApprovationFields_, *this, grdApprovationFields);

    // All three date ranges offer the same years, starting at the first year found in either
    // table.
    const int32_t firstYear = FirstSearchYear(*data.Functions);
    for (const TDateRangeFields& dates : {InsertionDates(), SolveDates(), ApprovationDates()})
        dates.OfferYears(firstYear);
}

void TF_RequestSearch::ShowFilter(const TRequestFilterData& filter) {
    // -1 leaves the number box empty.
    if (filter.CODE != -1)
        edtNumber.Text = std::to_string(filter.CODE);

    const TRequestFilterInsertionData& insertion = filter.Insertion;
    InsertionDates().Show(insertion.DateFrom, insertion.DateTo);
    edtTitle.Text = insertion.Title;
    edtProblems.Text = insertion.Problems;
    ShowCustomFieldValues(insertion.CustomFields, grdInsertionFields);
    TickRows(grdRequestTypes, insertion.RequestTypes);
    TickRows(grdOperators, insertion.Operators);
    // A section that holds any condition is opened below so that the user sees it; a DateFrom of
    // -1 means no date was set.
    const bool insertionUsed = insertion.DateFrom != -1 || !insertion.Title.empty() || !insertion.Problems.empty() ||
                               !insertion.RequestTypes.empty() || !insertion.Operators.empty() ||
                               !insertion.CustomFields.empty();

    const TRequestFilterSolveData& solve = filter.Solve;
    SolveDates().Show(solve.DateFrom, solve.DateTo);
    memArrangements.Text = solve.Arrangements;
    ShowCustomFieldValues(solve.CustomFields, grdSolveFields);
    TickRows(grdTechnicians, solve.Technicians);
    TickRows(grdCameras, solve.Cameras);
    TickRows(grdVideoServers, solve.VideoServers);
    TickRows(grdIOControllers, solve.IOControllers);
    const bool solveUsed = solve.DateFrom != -1 || !solve.Arrangements.empty() || !solve.Technicians.empty() ||
                           !solve.CustomFields.empty() || !solve.Cameras.empty() || !solve.VideoServers.empty() ||
                           !solve.IOControllers.empty();

    const TRequestFilterApprovationData& approvation = filter.Approvation;
    ApprovationDates().Show(approvation.DateFrom, approvation.DateTo);
    memObs.Text = approvation.Obs;
    ShowCustomFieldValues(approvation.CustomFields, grdApprovationFields);
    const bool approvationUsed =
        approvation.DateFrom != -1 || !approvation.Obs.empty() || !approvation.CustomFields.empty();

    for (auto [arrow, used] : {std::pair{&imgInsertion, insertionUsed}, std::pair{&imgSolve, solveUsed},
                               std::pair{&imgApprovation, approvationUsed}})
        arrow->Url = used ? kOpenArrow : kClosedArrow;

    // Only states from rsOpened to rsNotApproved are ticked, on item state - 1. For example, state
    // 3 ticks item 2, and a value outside that range is ignored.
    for (const uint8_t state : filter.States) {
        if (state >= rsOpened && state <= rsNotApproved)
            clbStatus.SetChecked(state - 1, true);
    }
}

TRequestFilterData TF_RequestSearch::ReadFilter() const {
    TRequestFilterData filter;
    // Starts from a cleared filter because AppendTicked and AddState only add, and a missing
    // number must keep the cleared CODE.
    ClearRequestFilter(filter);

    TRequestFilterInsertionData& insertion = filter.Insertion;
    InsertionDates().Read(insertion.DateFrom, insertion.DateTo);
    insertion.Title = TrimText(edtTitle.Text);
    insertion.Problems = TrimText(edtProblems.Text);
    AppendTicked(grdRequestTypes, insertion.RequestTypes);
    AppendTicked(grdOperators, insertion.Operators);
    insertion.CustomFields = ReadCustomFieldControls(InsertionFields_, grdInsertionFields);

    TRequestFilterSolveData& solve = filter.Solve;
    SolveDates().Read(solve.DateFrom, solve.DateTo);
    solve.Arrangements = TrimText(memArrangements.Text);
    AppendTicked(grdTechnicians, solve.Technicians);
    AppendTicked(grdCameras, solve.Cameras);
    AppendTicked(grdIOControllers, solve.IOControllers);
    AppendTicked(grdVideoServers, solve.VideoServers);
    solve.CustomFields = ReadCustomFieldControls(SolveFields_, grdSolveFields);

    TRequestFilterApprovationData& approvation = filter.Approvation;
    ApprovationDates().Read(approvation.DateFrom, approvation.DateTo);
    approvation.Obs = TrimText(memObs.Text);
    approvation.CustomFields = ReadCustomFieldControls(ApprovationFields_, grdApprovationFields);

    // Item i is added as state i + 1, matching ShowFilter's state - 1.
    for (size_t i = 0; i < clbStatus.Items.size(); ++i) {
        if (clbStatus.IsChecked(i))
            AddState(static_cast<uint8_t>(i + 1), filter.States);
    }
    const std::string number = TrimText(edtNumber.Text);
    int32_t code = 0;
    const char* last = number.data() + number.size();
    // The number is taken only when the whole trimmed text parses as an int32. For example, "42"
    // gives 42, while "" and "12a" (which stops before its end) leave CODE as ClearRequestFilter
    // left it.
    if (const auto [end, error] = std::from_chars(number.data(), last, code);
        !number.empty() && error == std::errc() && end == last)
        filter.CODE = code;
    return filter;
}

bool TF_RequestSearch::IsOpen(const TImage& toggle) { return !toggle.Url.ends_with("down.png"); }

// The base render runs first, then the three regions follow their arrows.
void TF_RequestSearch::OnRender() {
    TF_BaseMenu::OnRender();
    regInsertion.Visible = IsOpen(imgInsertion);
    regSolve.Visible = IsOpen(imgSolve);
    regApprovation.Visible = IsOpen(imgApprovation);
    // A list with nothing to pick goes with its title.
    for (const TPickList& list : PickLists_)
        SetControlRowVisible(list.Section, &list.Grid, list.Grid.Model()->RowCount() > 0, true, false);
}

// Sets every text from the table; captions of form controls go into the empty row that the layout
// left above each one.
void TF_RequestSearch::ApplyTexts() {
    // The caption row above a control of a form grid.
    const auto captionAbove = [this](TGrid& grid, const TControl& control, std::string_view id) {
        size_t row = 0;
        size_t column = 0;
        // A control that is not found, or that sits in row 0, gets no caption.
        if (grid.FindControl(&control, row, column) && row > 0)
            grid.Cell(row - 1, column).Text = Text(id);
    };
    lblModuleName.Caption = Text("lblModuleName");
    captionAbove(grdMain, edtNumber, "IDS_2009");
    captionAbove(grdMain, clbStatus, "IDS_2010");
    grdInsertionHeading.Cell(0, 1).Text = Text("IDS_2000");
    grdSolveHeading.Cell(0, 1).Text = Text("IDS_2001");
    grdApprovationHeading.Cell(0, 1).Text = Text("IDS_2002");
    for (TCheckBox* box : {&chkInsertionDate, &chkSolveDate, &chkApprovartionDate})
        box->Caption = Text("chkDate");
    // These names must match those given to BuildSection, because Find's result is used without a
    // check.
    for (const char* dates : {"grdInsertionDate", "grdSolveDate", "grdApprovationDate"}) {
        TGrid& grid = *Find<TGrid>(dates);
        grid.Cell(0, 0).Text = Text("IDS_2003");
        grid.Cell(0, 1).Text = Text("IDS_2004");
    }
    captionAbove(grdInsertion, edtTitle, "IDS_2005");
    captionAbove(grdInsertion, edtProblems, "IDS_2006");
    captionAbove(grdSolve, memArrangements, "IDS_2007");
    captionAbove(grdApprovation, memObs, "IDS_2008");
    for (const TPickList& list : PickLists_) {
        captionAbove(list.Section, list.Grid, list.Title);
        if (list.Devices) {
            list.Grid.Columns[colDeviceName].Caption = Text("colName");
            list.Grid.Columns[colDeviceDescription].Caption = Text("colDescription");
            list.Grid.Columns[colDeviceProperty].Caption = Text("colProperty");
        } else {
            list.Grid.Columns[colCode].Caption = Text("colCode");
            list.Grid.Columns[colName].Caption = Text("colName");
        }
    }
    // StateText writes the caption of state i + 1 into item i.
    for (size_t i = 0; i < clbStatus.Items.size(); ++i)
        StateText(SessionTexts, UserSession().Language(), static_cast<uint8_t>(i + 1), clbStatus.Items[i]);
    btnOK.Caption = Text("btnOK");
}

void TF_RequestSearch::btnOKClick() {
    // The form is read only here, when OK is pressed.
    ShowRequestList(ReadFilter());
}

void ShowRequestSearch(const TRequestFilterData& filter) {
    ShowPage<TF_RequestSearch>(filter);
}

void RegisterRequestSearchPage() {
    // The menu always opens a fresh search with a cleared filter.
    TMenuActions::Set("lnkHelpDeskAdvSearch", [] {
        TRequestFilterData filter;
        ClearRequestFilter(filter);
        ShowRequestSearch(filter);
    });
}
