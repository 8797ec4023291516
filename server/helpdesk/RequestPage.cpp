/*
 * Shows one helpdesk request as a two-column table of its data, with at most one action section
 * below it: reserve, solve or approve. The constructor lays out every section once. OnRender then
 * rebuilds the table from Full_ and shows only the section that SectionFor picks for the current
 * user and the request's state. Each action button checks its input first, then calls
 * StillAllowed, which reads the request again and checks the step is still open. Only then does it
 * run the database step, reload the request and send mail. The device lists and their checked
 * flags are shared by the grids' OnCheck handlers, DeviceRows and AddChecked, and they must stay
 * the same length.
 */
#include "helpdesk/RequestPage.h"

#include "common/DateTime.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "core/Configuration.h"
#include "core/ServerController.h"
#include "helpdesk/EmailRequest.h"
#include "helpdesk/RequestInsertPage.h"
#include "helpdesk/RequestLibrary.h"
#include "occurrences/CustomFieldControls.h"
#include "reports/Printouts.h"
#include "reports/Reports.h"
#include "web/Html.h"

namespace {

// Each entry is a text id followed by its Portuguese and English wording; %s in IDS_2014, IDS_2016
// and IDS_2017 is filled through FormatText with a duration.
constexpr TTextEntry kTexts[] = {
    {"lblModuleName", "Visualização do Chamado", "Request Viewing"},
    {"lnkBack", "Voltar", "Back"},
    {"lnkPrint", "Imprimir", "Print"},
    {"IDS_2000", "Reserva do chamado", "Request reservation"},
    {"IDS_2001", "Solução do chamado", "Request resolution"},
    {"IDS_2002", "Providências", "Measures"},
    {"IDS_2003", "Selecione os equipamentos reparados", "Select the repaired pieces of equipment"},
    {"IDS_2004", "Aprovação do chamado", "Request approval"},
    {"IDS_2005", "Aprovação", "Approval"},
    {"IDS_2006", "Observações", "Remarks"},
    {"IDS_2007", "Número", "Number"},
    {"IDS_2008", "Data", "Date"},
    {"IDS_2009", "Operador", "Operator"},
    {"IDS_2010", "Tipo", "Type"},
    {"IDS_2011", "Tempo máximo de solução", "Maximum resolution time"},
    {"IDS_2012", "Data máxima para solução", "Latest resolution date"},
    {"IDS_2013", "Tempo restante para solução", "Remaining resolution time"},
    {"IDS_2014", "esgotado em %s", "passed by %s"},
    {"IDS_2015", "Tempo de solução", "Resolution time"},
    {"IDS_2016", "O chamado foi resolvido com %s de atraso", "The request was resolved with %s of delay"},
    {"IDS_2017", "O chamado foi resolvido em %s", "The request was resolved in %s"},
    {"IDS_2018", "Problema", "Problem"},
    {"IDS_2019", "Descrição dos problemas", "Problems description"},
    {"IDS_2020", "Reservado por", "Reserved by"},
    {"IDS_2021", "Solucionado dentro do prazo", "Resolved within deadline"},
    {"IDS_2022", "Sim", "Yes"},
    {"IDS_2023", "Não", "No"},
    {"IDS_2024", "Tempo ultrapassado", "Deadline excess"},
    {"IDS_2025", "Câmeras reparadas", "Repaired cameras"},
    {"IDS_2026", "Controladores IO reparadas", "Repaired IO controllers"},
    {"IDS_2027", "Video servers reparados", "Repaired video servers"},
    {"IDS_2028", "Aprovado", "Approved"},
    {"IDS_2029", "Por favor, preencha os campos sinalizados", "Please, fill in the highlighted fields"},
    {"txtReserve",
     "Para iniciar a resolução do chamado, clique no botão abaixo.<br>"
     "Fazendo isso o chamado será relacionado ao seu usuário e somente você poderá finalizá-lo.",
     "To start the request resolution, click on the button below,<br>"
     "whereupon the request will be related to your user and only you will be able to finalize it."},
    {"btnReserve", "Reservar chamado", "Reserve request"},
    {"lblCameras", "Câmeras", "Cameras"},
    {"lblVideoServers", "Video servers", "Video servers"},
    {"lblIOControllers", "Controladoras IO", "IO Controllers"},
    {"rbApproved", "Aprovado", "Approved"},
    {"rbNotApproved", "Não aprovado", "Not approved"},
    {"chkNewRequest", "Desejo abrir outro chamado com as observações informadas",
     "I want to open another request with the informed remarks"},
    {"btnOK", "OK", "OK"},
};
// The table handed to TF_BaseMenu, from which Text(id) draws every caption of this page.
const TTextTable Texts("TF_Request", kTexts);

// Shared width of the section grids, memos and device grids; kShade is the background of headings
// and label cells.
constexpr int kWidth = 580;
constexpr const char* kShade = "#EBEBEB";

// For example, code 7 and name "Support" give "7 - Support".
std::string CodeAndName(int32_t code, const std::string& name) { return std::to_string(code) + " - " + name; }

// Row keys are the device's index in the list, so OnCheck's key indexes the same checked vector.
// checked must be at least as long as devices; LoadDevices sizes them together, and before it runs
// both are empty, which gives zero rows.
template <class List>
std::unique_ptr<TListGridModel> DeviceRows(const List& devices, const std::vector<bool>& checked) {
    auto rows = std::make_unique<TListGridModel>();
    for (size_t i = 0; i < devices.size(); ++i) {
        rows->Items.push_back(
            {static_cast<int64_t>(i), {TGridValue(static_cast<bool>(checked[i])), devices[i].NAME, devices[i].DESCRIPTION}});
    }
    return rows;
}

// Turns each checked device into a repaired-device record for the request. Out's element type must
// have REQUEST, CODE_PK and NAME. Unchecked or out-of-list devices never reach the record.
template <class List, class Out>
void AddChecked(const List& devices, const std::vector<bool>& checked, int32_t request, Out& repaired) {
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!checked[i]) continue;
        typename Out::value_type device;
        device.REQUEST = request;
        device.CODE_PK = devices[i].CODE_PK;
        device.NAME = devices[i].NAME;
        repaired.push_back(std::move(device));
    }
}

// The OnCheck handler keeps a reference to the page's own checked vector, so ticks land in page
// state and survive re-rendering. A key outside the vector, such as -1, or 3 with three devices,
// is ignored.
void PrepareDeviceGrid(TDataGrid& grid, std::vector<bool>& checked) {
    grid.Width = kWidth;
    grid.CssClass = "tv-no-header";
    grid.Columns = {{.Kind = TGridColumnKind::Check, .Width = 24},
                    {.Kind = TGridColumnKind::Text, .Width = 140},
                    {.Kind = TGridColumnKind::Text}};
    grid.OnCheck = [&checked](int64_t key, int, bool on) {
        if (key >= 0 && static_cast<size_t>(key) < checked.size()) checked[static_cast<size_t>(key)] = on;
    };
}

}  // namespace

TF_Request::TF_Request(TUserSession& session, int32_t code, TRequestListSource source)
    : TF_BaseMenu(session, Texts),
      grdLinks(AddTo<TGrid>(regContent, "grdLinks")),
      lnkBack(Add<TLink>("lnkBack")),
      lnkPrint(Add<TLink>("lnkPrint")),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      grdData(Add<TGrid>("grdData")),
      grdReserve(Add<TGrid>("grdReserve")),
      txtReserve(Add<THtmlText>("txtReserve")),
      btnReserve(Add<TButton>("btnReserve")),
      grdSolve(Add<TGrid>("grdSolve")),
      memArrangements(Add<TMemo>("memArrangements")),
      grdCameras(Add<TDataGrid>("grdCameras")),
      grdVideoServers(Add<TDataGrid>("grdVideoServers")),
      grdIOControllers(Add<TDataGrid>("grdIOControllers")),
      btnDoneOK(Add<TButton>("btnDoneOK")),
      grdApprove(Add<TGrid>("grdApprove")),
      rbApprovation(Add<TRadioGroup>("rbApprovation")),
      chkNewRequest(Add<TCheckBox>("chkNewRequest")),
      memRemarks(Add<TMemo>("memRemarks")),
      btnApprovationOK(Add<TButton>("btnApprovationOK")),
      Source_(std::move(source)) {
    regContent.CssClass = "tv-content tv-text";
    // One row of three cells: Back, a 24-wide spacer, Print.
    grdLinks.SetSize(1, 3);
    grdLinks.Cell(0, 0).Control = &lnkBack;
    grdLinks.Cell(0, 1).Width = 24;
    grdLinks.Cell(0, 2).Control = &lnkPrint;
    lnkBack.OnClick = [this] { lnkBackClick(); };
    lnkPrint.OnClick = [this] { lnkPrintClick(); };

    grdMain.Width = kWidth;
    // Each section becomes one row of grdMain in this order, so data always sits above whichever
    // action section is visible.
    for (TGrid* section : {&grdData, &grdReserve, &grdSolve, &grdApprove}) {
        section->Width = kWidth;
        section->CellSpacing = 2;
        AddGridRow(grdMain, {}, section);
    }
    grdData.CssClass = "tv-request-data";

    // AddCaption records where each caption row lands, and ApplyTexts fills it in; passing true
    // makes the row a bold, shaded heading.
    AddCaption(grdReserve, "IDS_2000", true);
    AddGridRow(grdReserve, {}, &txtReserve);
    AddGridRow(grdReserve, {}, &btnReserve, TAlign::Center);
    btnReserve.OnClick = [this] { btnReserveClick(); };

    memArrangements.Width = kWidth;
    memArrangements.Height = 100;
    AddCaption(grdSolve, "IDS_2001", true);
    AddCaption(grdSolve, "IDS_2002");
    AddGridRow(grdSolve, {}, &memArrangements);
    // Without this right, no custom fields are added and Reload is never called, so Full_ holds
    // only the request code.
    const bool serves = session.MayUse(Rights());
    if (serves) {
        SolveFields_ = session.DatabaseManager().CustomFields->Select(srRequestResolution, false);
        // Resolution custom fields go between the measures memo and the device captions, and
        // btnDoneOKClick reads and validates them from this same grid.
        AddCustomFieldControls(SolveFields_, *this, grdSolve);
    }
    AddCaption(grdSolve, "IDS_2003");
    PrepareDeviceGrid(grdCameras, CameraChecked_);
    PrepareDeviceGrid(grdVideoServers, VideoServerChecked_);
    PrepareDeviceGrid(grdIOControllers, IOControllerChecked_);
    for (auto [grid, caption] : {std::pair{&grdCameras, "lblCameras"}, std::pair{&grdVideoServers, "lblVideoServers"},
                                 std::pair{&grdIOControllers, "lblIOControllers"}}) {
        AddCaption(grdSolve, caption);
        AddGridRow(grdSolve, {}, grid);
    }
    // An empty row as a spacer before the button.
    AddGridRow(grdSolve, {}, nullptr);
    AddGridRow(grdSolve, {}, &btnDoneOK, TAlign::Center);
    btnDoneOK.OnClick = [this] { btnDoneOKClick(); };

    rbApprovation.Columns = 2;
    // Two blank placeholders make ItemIndex 0 valid before ApplyTexts puts in the real wording.
    rbApprovation.Items = {"", ""};
    rbApprovation.ItemIndex = 0;
    rbApprovation.OnClick = [this] { rbApprovationClick(); };
    // Disabled until "Not approved" (index 1) is picked; OnRender and rbApprovationClick keep it
    // in step.
    chkNewRequest.Enabled = false;
    memRemarks.Width = kWidth;
    memRemarks.Height = 100;
    AddCaption(grdApprove, "IDS_2004", true);
    AddCaption(grdApprove, "IDS_2005");
    AddGridRow(grdApprove, {}, &rbApprovation);
    AddGridRow(grdApprove, {}, &chkNewRequest);
    AddCaption(grdApprove, "IDS_2006");
    AddGridRow(grdApprove, {}, &memRemarks);
    if (serves) {
        ApproveFields_ = session.DatabaseManager().CustomFields->Select(srRequestApproval, false);
        AddCustomFieldControls(ApproveFields_, *this, grdApprove);
    }
    AddGridRow(grdApprove, {}, nullptr);
    AddGridRow(grdApprove, {}, &btnApprovationOK, TAlign::Center);
    btnApprovationOK.OnClick = [this] { btnApprovationOKClick(); };

    // Reload reads the code from Full_, so it must be set first.
    Full_.Request.CODE = code;
    if (serves) Reload();
}

// The row index is taken before the row is added, so it is the caption row's own index. ApplyTexts
// writes the text into column 0 of that row.
void TF_Request::AddCaption(TGrid& grid, std::string_view textId, bool heading) {
    Captions_.emplace_back(&grid, grid.RowCount(), textId);
    if (heading)
        AddGridRow(grid, {}, nullptr, TAlign::Left, {.Bold = true}, kShade);
    else
        AddGridRow(grid, {}, nullptr);
}

// Reads into a separate value and moves it in only on success. A missing request is logged and
// leaves Full_ as it was, so the page keeps showing the data it had.
void TF_Request::Reload() {
    const int32_t code = Full_.Request.CODE;
    TFullRequestData fresh;
    if (!UserSession().DatabaseManager().Requests->Select(code, fresh)) {
        Log(TLogLevel::Warning, "helpdesk", "request " + std::to_string(code) + " is not in the database");
        return;
    }
    Full_ = std::move(fresh);
}

// A user with code 0 or below gets nothing. For example, a technician with code 5 cannot reserve a
// request whose OPERATOR is 5. Only the technician in RESERVED may solve, and approval goes to the
// operator whether or not they are a technician. The built-in administrator never counts as a
// technician here.
TF_Request::TSection TF_Request::SectionFor(const TFullRequestData& request) const {
    const TUserSession& session = UserSession();
    const TUserData& user = session.User;
    if (user.CODE_PK <= 0) return TSection::None;
    const bool technician = user.Types.contains(utTechnician) && !session.IsBuiltInAdministrator();
    switch (request.State.STATE) {
        case rsOpened:
            return technician && request.Request.OPERATOR != user.CODE_PK ? TSection::Reserve : TSection::None;
        case rsInitiated:
            return technician && request.Request.RESERVED == user.CODE_PK ? TSection::Solve : TSection::None;
        case rsAwaitingApproval:
            return request.Request.OPERATOR == user.CODE_PK ? TSection::Approve : TSection::None;
        default:
            return TSection::None;
    }
}

// The state shown is kept before reloading. If the state has changed since, another user moved the
// request on, and the refused-step text explains it. If the state is the same but the step is
// still not allowed, the user never had it: that case is logged and answered with the generic
// IDS_5000 text. In both cases Full_ now holds the current request, so the next render shows it.
bool TF_Request::StillAllowed(TSection section) {
    TUserSession& session = UserSession();
    const uint8_t shownState = Full_.State.STATE;
    Reload();
    if (SectionFor(Full_) == section) return true;
    if (Full_.State.STATE != shownState) {
        ShowAlert(RequestStepRefusedText(session.Language()));
    } else {
        Log(TLogLevel::Warning, "rights",
            "user '" + session.User.USERNAME + "' was refused a step of request " + std::to_string(Full_.Request.CODE));
        ShowAlert(session.Text("IDS_5000"));
    }
    return false;
}

// Runs at most once per page. Later renders keep the lists and the user's ticks instead of reading
// and clearing them again.
void TF_Request::LoadDevices() {
    if (DevicesLoaded_) return;
    TDatabaseManager& database = UserSession().DatabaseManager();
    Cameras_ = database.Cameras->Select(false);
    IOControllers_ = database.IOControllers->Select(false);
    VideoServers_ = database.VideoServers->Select(false);
    // Each flag vector is sized to its list with nothing checked, which DeviceRows and AddChecked
    // rely on for indexing.
    CameraChecked_.assign(Cameras_.size(), false);
    IOControllerChecked_.assign(IOControllers_.size(), false);
    VideoServerChecked_.assign(VideoServers_.size(), false);
    DevicesLoaded_ = true;
}

// Rows are appended by state: base data and custom values always, reservation from any state but
// opened, resolution once solved, and approval once approved or not approved. A row with both
// parts empty is a spacer. A row with a label but no value is a heading.
TMultiStringArray TF_Request::DataRows() const {
    const TFullRequestData& r = Full_;
    const uint8_t state = r.State.STATE;
    const int32_t solveTime = r.RequestType.SOLVE_TIME;
    const TDateTime opened = r.Request.DATE;
    TMultiStringArray rows;
    const auto row = [&](std::string label, std::string value) { rows.push_back({std::move(label), std::move(value)}); };
    const auto values = [&](const TCustomFieldSearchList& list) {
        for (TStringArray& pair : CustomFieldValuesToPairs(list)) rows.push_back(std::move(pair));
    };
    row(Text("IDS_2007"), std::to_string(r.Request.CODE));
    row(Text("IDS_2008"), RegionalDateTimeText(opened));
    row(Text("IDS_2009"), CodeAndName(r.Operator.CODE, r.Operator.NAME));
    row(Text("IDS_2010"), CodeAndName(r.RequestType.CODE, r.RequestType.NAME));
    row(Text("IDS_2011"), DurationText(MaximumResolutionMinutes(solveTime)));
    row(Text("IDS_2012"), RegionalDateTimeText(RequestDeadline(solveTime, opened)));
    // Every state value from rsAwaitingApproval through rsNotApproved counts as solved and uses
    // the end date.
    const bool solved = state >= rsAwaitingApproval && state <= rsNotApproved;
    const bool late = solved && SolvedLate(solveTime, opened, r.End.DATE);
    // There are four cases: solved late shows the delay, solved on time shows the time taken,
    // unsolved past the deadline shows "passed by", and otherwise the time left.
    if (solved && late) {
        row(Text("IDS_2015"), FormatText(Text("IDS_2016"), {DurationText(DelayMinutes(solveTime, opened, r.End.DATE))}));
    } else if (solved) {
        row(Text("IDS_2015"), FormatText(Text("IDS_2017"), {DurationText(ResolutionMinutes(opened, r.End.DATE))}));
    } else if (RequestOverdue(solveTime, opened)) {
        row(Text("IDS_2013"), FormatText(Text("IDS_2014"), {DurationText(MinutesToDeadline(solveTime, opened))}));
    } else {
        row(Text("IDS_2013"), DurationText(MinutesToDeadline(solveTime, opened)));
    }
    row(Text("IDS_2018"), r.Request.TITLE);
    row(Text("IDS_2019"), r.Request.PROBLEMS);
    values(r.RequestValues);
    if (state != rsOpened) {
        row({}, {});
        row(Text("IDS_2000"), {});
        row(Text("IDS_2020"), CodeAndName(r.ReservedBy.CODE, r.ReservedBy.NAME));
    }
    if (solved) {
        row({}, {});
        row(Text("IDS_2001"), {});
        row(Text("IDS_2008"), RegionalDateTimeText(r.End.DATE));
        row(Text("IDS_2002"), r.End.ARRANGEMENTS);
        // The answer to "within deadline" is inverted against late: a late request shows No
        // (IDS_2023).
        row(Text("IDS_2021"), Text(late ? "IDS_2023" : "IDS_2022"));
        if (late) row(Text("IDS_2024"), DurationText(DelayMinutes(solveTime, opened, r.End.DATE)));
        values(r.EndValues);
        if (!r.End.RepairedCameras.empty()) row(Text("IDS_2025"), JoinDeviceNames(r.End.RepairedCameras));
        if (!r.End.RepairedIOControllers.empty())
            row(Text("IDS_2026"), JoinDeviceNames(r.End.RepairedIOControllers));
        if (!r.End.RepairedVideoServers.empty())
            row(Text("IDS_2027"), JoinDeviceNames(r.End.RepairedVideoServers));
    }
    if (state == rsApproved || state == rsNotApproved) {
        row({}, {});
        row(Text("IDS_2004"), {});
        row(Text("IDS_2008"), RegionalDateTimeText(r.Approvation.DATE));
        row(Text("IDS_2028"), Text(r.Approvation.APPROVED ? "IDS_2022" : "IDS_2023"));
        row(Text("IDS_2006"), r.Approvation.OBS);
        values(r.ApprovationValues);
    }
    return rows;
}

// Rebuilt on every render from DataRows, so the grid always matches the printout. Each row must
// have at least two entries, since .at throws otherwise.
void TF_Request::BuildDataGrid() {
    const TMultiStringArray rows = DataRows();
    grdData.SetSize(rows.size(), 2);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& label = rows[i].at(0);
        const std::string& value = rows[i].at(1);
        TGrid::TCell& left = grdData.Cell(i, 0);
        left.Text = label;
        left.Width = 200;
        left.Font.Bold = true;
        // Spacer rows have an empty label and stay unshaded.
        left.BackgroundColor = label.empty() ? std::string() : kShade;
        TGrid::TCell& right = grdData.Cell(i, 1);
        right.RawHtml = true;
        // Set as raw HTML because HtmlEscapeLines has already converted the value.
        right.Text = HtmlEscapeLines(value);
        // Only heading rows, with a label and no value, are shaded across both cells.
        right.BackgroundColor = value.empty() && !label.empty() ? kShade : std::string();
    }
}

void TF_Request::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    lnkBack.Caption = Text("lnkBack");
    lnkPrint.Caption = Text("lnkPrint");
    // Uses the grid, row and id that AddCaption recorded.
    for (const auto& [grid, row, id] : Captions_) grid->Cell(row, 0).Text = Text(id);
    txtReserve.Html = Text("txtReserve");
    btnReserve.Caption = Text("btnReserve");
    rbApprovation.Items = {Text("rbApproved"), Text("rbNotApproved")};
    chkNewRequest.Caption = Text("chkNewRequest");
    for (TButton* button : {&btnDoneOK, &btnApprovationOK}) button->Caption = Text("btnOK");
}

// The data table and section visibility are worked out again on every render from Full_, so after
// any step or reload the page shows the request as it now stands.
void TF_Request::OnRender() {
    TF_BaseMenu::OnRender();
    BuildDataGrid();
    const TSection section = SectionFor(Full_);
    grdReserve.Visible = section == TSection::Reserve;
    grdSolve.Visible = section == TSection::Solve;
    grdApprove.Visible = section == TSection::Approve;
    // Devices are read only while the request is initiated; in any other state the lists stay
    // empty and the device grids get no rows.
    if (Full_.State.STATE == rsInitiated) LoadDevices();
    grdCameras.SetModel(DeviceRows(Cameras_, CameraChecked_));
    grdIOControllers.SetModel(DeviceRows(IOControllers_, IOControllerChecked_));
    grdVideoServers.SetModel(DeviceRows(VideoServers_, VideoServerChecked_));
    // The row of a device grid with no devices is hidden, so an empty list takes no room.
    for (TDataGrid* grid : {&grdCameras, &grdVideoServers, &grdIOControllers}) {
        const bool any = grid->Model()->RowCount() > 0;
        SetControlRowVisible(grdSolve, grid, any, true, false);
    }
    chkNewRequest.Enabled = rbApprovation.ItemIndex == 1;
}

// Only "Not approved" (index 1) allows asking for a new request.
void TF_Request::rbApprovationClick() { chkNewRequest.Enabled = rbApprovation.ItemIndex == 1; }

void TF_Request::lnkBackClick() {
    // Source_ carries the list's filter, mode and origin, so the list comes back as it was.
    ShowRequests(Source_);
}

void TF_Request::lnkPrintClick() {
    TUserSession& session = UserSession();
    TIWServerController& controller = session.Controller();
    TPrintHeader header;
    header.Language = session.Language();
    header.Company = controller.CurrentConfiguration().GENERAL_COMPANY_NAME;
    header.Logo = LoadCompanyLogo(controller.FilesFolder(), true);
    header.Now = Now();
    const int32_t code = Full_.Request.CODE;
    // Prints the same rows as the screen, with a header holding the session language, the
    // configured company name, the logo and the current time.
    PrintReport(session, RequestPrintName(header.Language, code), TReportKind::Request,
                RequestPrint(header, code, DataRows()));
}

void TF_Request::btnReserveClick() {
    if (!StillAllowed(TSection::Reserve)) return;
    TUserSession& session = UserSession();
    // Any result other than rrDone, for example when another technician reserved first, reloads
    // the request and tells the user instead of mailing.
    if (session.DatabaseManager().Requests->Reserve(Full_.Request.CODE, session.User.CODE_PK) != rrDone) {
        Reload();
        ShowAlert(RequestStepRefusedText(session.Language()));
        return;
    }
    // Reloaded before mailing so the mail carries the reservation; the next render then shows this
    // user the Solve section.
    Reload();
    TUserTypes types{utTechnician};
    if (session.Controller().CurrentConfiguration().HELP_DESK_SEND_EMAIL_ADMIN) types.insert(utAdministrator);
    SendRequestEmail(session, Full_, types, {Full_.Operator.EMAIL});
}

void TF_Request::btnDoneOKClick() {
    // Earlier error marks are cleared first, so only the fields that are still missing stay
    // marked.
    ResetCaptionColors(grdSolve);
    ResetCustomFieldCaptions(SolveFields_, grdSolve);
    TRequestEndData end;
    end.REQUEST = Full_.Request.CODE;
    end.DATE = Now();
    end.ARRANGEMENTS = TrimText(memArrangements.Text);
    end.CustomFields = ReadCustomFieldControls(SolveFields_, grdSolve);
    AddChecked(Cameras_, CameraChecked_, end.REQUEST, end.RepairedCameras);
    AddChecked(IOControllers_, IOControllerChecked_, end.REQUEST, end.RepairedIOControllers);
    AddChecked(VideoServers_, VideoServerChecked_, end.REQUEST, end.RepairedVideoServers);
    // Both checks always run, so an empty measures memo and missing required custom fields are
    // marked in the same pass. Invalid input is refused before StillAllowed, so no database read
    // happens for an incomplete form.
    bool valid = !end.ARRANGEMENTS.empty();
    MarkCaption(grdSolve, &memArrangements, valid);
    if (!ValidateRequiredCustomFields(SolveFields_, grdSolve)) valid = false;
    if (!valid) {
        ShowAlert(Text("IDS_2029"));
        return;
    }
    if (!StillAllowed(TSection::Solve)) return;
    TUserSession& session = UserSession();
    if (session.DatabaseManager().Requests->Solve(end) != rrDone) {
        Reload();
        ShowAlert(RequestStepRefusedText(session.Language()));
        return;
    }
    Reload();
    // Technicians are not mailed here: only administrators, when the setting is on, and the
    // request's operator.
    TUserTypes types;
    if (session.Controller().CurrentConfiguration().HELP_DESK_SEND_EMAIL_ADMIN) types.insert(utAdministrator);
    SendRequestEmail(session, Full_, types, {Full_.Operator.EMAIL});
}

void TF_Request::btnApprovationOKClick() {
    ResetCaptionColors(grdApprove);
    ResetCustomFieldCaptions(ApproveFields_, grdApprove);
    TRequestApprovationData approvation;
    approvation.REQUEST = Full_.Request.CODE;
    approvation.DATE = Now();
    approvation.OBS = TrimText(memRemarks.Text);
    // Any choice but index 1 counts as approved.
    approvation.APPROVED = rbApprovation.ItemIndex != 1;
    approvation.CustomFields = ReadCustomFieldControls(ApproveFields_, grdApprove);
    bool valid = !approvation.OBS.empty();
    MarkCaption(grdApprove, &memRemarks, valid);
    if (!ValidateRequiredCustomFields(ApproveFields_, grdApprove)) valid = false;
    if (!valid) {
        ShowAlert(Text("IDS_2029"));
        return;
    }
    if (!StillAllowed(TSection::Approve)) return;
    TUserSession& session = UserSession();
    if (session.DatabaseManager().Requests->Approve(approvation) != rrDone) {
        Reload();
        ShowAlert(RequestStepRefusedText(session.Language()));
        return;
    }
    Reload();
    TUserTypes types;
    if (session.Controller().CurrentConfiguration().HELP_DESK_SEND_EMAIL_ADMIN) types.insert(utAdministrator);
    // The reserving technician is mailed, since it is their resolution that was judged.
    SendRequestEmail(session, Full_, types, {Full_.ReservedBy.EMAIL});
    // The stored result after reload decides this, and the new request starts from the untrimmed
    // remarks.
    if (!Full_.Approvation.APPROVED && chkNewRequest.Checked) ShowRequestInsert(Full_.Request.CODE, memRemarks.Text);
}

void ShowRequestDetail(int32_t code, const TRequestListSource& source) { ShowPage<TF_Request>(code, source); }
