/*
 * Lists help-desk requests in a paged, sortable grid: either the current user's own requests or
 * those matching a search filter, with a legend of state icons. The constructor turns the source
 * into SQL conditions over V_REQUESTS_SIMPLE and wraps the SQL source in TCountOnce. OnRender
 * resets TCountOnce's cached count, so each rendering counts once and decides between the grid and
 * the no-record label. Clicking a status icon re-checks the request and the user's rights before
 * opening its detail.
 */
#include "helpdesk/RequestListPage.h"

#include <optional>

#include "common/DateTime.h"
#include "common/Log.h"
#include "core/ServerController.h"
#include "data/RequestFilter.h"
#include "data/SqlGridSource.h"
#include "helpdesk/RequestPage.h"
#include "web/Html.h"

namespace {

constexpr TTextEntry kTexts[] = {
    {"lblModuleName", "Chamados Técnicos", "Requests"},
    {"lnkBack", "Voltar", "Back"},
    {"colNumber", "n.", "nr."},
    {"colDate", "Data", "Date"},
    {"colProblem", "Problema", "Problem"},
    {"colType", "Tipo", "Type"},
    {"colStatus", "Status", "Status"},
    {"lblPageSizeBefore", "Mostrar", "Show"},
    {"lblPageSizeAfter", "chamados por página", "requests per page"},
    {"IDS_2000", "Legenda", "Legend"},
    {"IDS_2001", "Para visualizar um chamado que não é de sua autoria é necessário ser um técnico ou administrador",
     "To view a request not made by you it's necessary to be a technician or administrator"},
    {"lblNoRecord", "Nenhum registro encontrado", "No record found"},
};
const TTextTable Texts("TF_RequestList", kTexts);

// Column indexes, in the order of both the grid's columns and the query's columns.
enum TListColumn { lcNumber, lcDate, lcProblem, lcType, lcStatus };

// One search of the database per rendering: the page and the grid both ask how many rows there are.
class TCountOnce : public TGridModel {
public:
    explicit TCountOnce(std::unique_ptr<TGridModel> model) : Model_(std::move(model)) {}
    void Forget() { Count_.reset(); }
    size_t RowCount() override {
        // The first call after Forget queries the model, and later calls in the same rendering
        // reuse the number.
        if (!Count_) Count_ = Model_->RowCount();
        return *Count_;
    }
    std::vector<TGridRow> Rows(const TGridSort& sort, size_t first, size_t count) override {
        return Model_->Rows(sort, first, count);
    }

private:
    std::unique_ptr<TGridModel> Model_;
    std::optional<size_t> Count_;
};

std::function<void(const TRequestFilterData&)>& SearchReturn() {
    // There is one callback for the whole process, not one per session, and SetRequestSearchReturn
    // replaces it. While it is empty, the back link goes to the main page.
    static std::function<void(const TRequestFilterData&)> show;
    return show;
}

void ShowCurrentUsersRequests() {
    TRequestListSource source;
    // In UserRequests mode the constructor builds its condition from the user's code alone and
    // ignores the filter.
    ClearRequestFilter(source.Filter);
    source.Mode = TRequestListMode::UserRequests;
    ShowRequests(std::move(source));
}

// A main-page link: the requests in one state, for the current user as technician or opener.
void ShowRequestsInState(uint8_t state, bool reservedByMe, bool openedByMe) {
    TUserSession* session = CurrentSession();
    if (!session) return;
    TRequestListSource source;
    ClearRequestFilter(source.Filter);
    AddState(state, source.Filter.States);
    // The user's code is added as a technician filter, an opener filter or both, on top of the
    // single state.
    if (reservedByMe) source.Filter.Solve.Technicians.push_back(session->User.CODE_PK);
    if (openedByMe) source.Filter.Insertion.Operators.push_back(session->User.CODE_PK);
    ShowRequests(std::move(source));
}

}  // namespace

TF_RequestList::TF_RequestList(TUserSession& session, TRequestListSource source)
    : TF_BaseMenu(session, Texts),
      lnkBack(AddTo<TLink>(regContent, "lnkBack")),
      grdItems(AddTo<TDataGrid>(regContent, "grdItems")),
      grdLegend(AddTo<TGrid>(regContent, "grdLegend")),
      lblNoRecord(AddTo<TLabel>(regContent, "lblNoRecord")),
      Source_(std::move(source)) {
    regContent.CssClass = "tv-content tv-text";
    lnkBack.OnClick = [this] { lnkBackClick(); };

    grdItems.PageSize = 10;
    grdItems.PageSizes = {5, 10, 25, 50};
    grdItems.CssClass = "tv-request-list";
    grdItems.Columns = {{.Kind = TGridColumnKind::Text, .Width = 50, .Sortable = true},
                        {.Kind = TGridColumnKind::Text, .Sortable = true},
                        {.Kind = TGridColumnKind::Text, .Width = 215, .Sortable = true},
                        {.Kind = TGridColumnKind::Text, .Width = 125, .Sortable = true},
                        {.Kind = TGridColumnKind::Image, .Width = 54, .Sortable = true, .Alignment = TAlign::Center}};
    grdItems.OnCellClick = [this](int64_t key, int column) {
        // Only the status column's icon opens a request; clicks on other cells do nothing.
        if (column == lcStatus) grdItemsImageClick(key);
    };

    grdLegend.CellSpacing = 2;
    AddGridRow(grdLegend, {}, nullptr, TAlign::Left, {.Bold = true}, "#EBEBEB");
    // There is one header row plus one row per state, and ApplyTexts addresses each state's row by
    // the state value itself.
    for (uint8_t state = rsOpened; state <= rsNotApproved; ++state) AddGridRow(grdLegend, {}, nullptr);

    // Nothing is read for a user the web layer will not serve.
    if (!session.MayUse(Rights())) return;
    TSqlWhere where;
    if (Source_.Mode == TRequestListMode::UserRequests)
        AddUserRequestsCondition(where, session.User.CODE_PK);
    else
        AddRequestConditions(where, Source_.Filter);
    TSqlGridQuery query;
    query.From = "V_REQUESTS_SIMPLE V";
    query.Key = "V.CODE";
    // An empty condition passes no filter, so every request in the view is listed.
    query.Where = where.Empty() ? std::string() : where.Conditions();
    query.Values = where.Values();
    query.Columns = {{"V.CODE", TGridColumnKind::Number},
                     {"V.DATE", TGridColumnKind::DateTime},
                     {"V.TITLE", TGridColumnKind::Text},
                     {"V.REQUEST_TYPE", TGridColumnKind::Text},
                     {"V.STATE", TGridColumnKind::Number}};
    query.DefaultOrder = "V.DATE DESC";
    auto rows = std::make_unique<TSqlGridSource>(session.Controller().DatabaseConnection, std::move(query));
    // Numbers and dates arrive as doubles, and a cell of another kind counts as 0 or an empty
    // date. The state becomes its icon path, so 2 gives "/static/state2.png", and a state outside
    // the range shows no icon.
    rows->OnRow = [](TGridRow& row) {
        const auto number = [&](int column) {
            const double* value = std::get_if<double>(&row.Cells[column]);
            return value ? static_cast<int64_t>(*value) : int64_t{0};
        };
        const double* date = std::get_if<double>(&row.Cells[lcDate]);
        row.Cells[lcNumber] = std::to_string(number(lcNumber));
        row.Cells[lcDate] = date ? RegionalDateTimeText(*date) : std::string();
        const int64_t state = number(lcStatus);
        row.Cells[lcStatus] = state >= rsOpened && state <= rsNotApproved
                                  ? "/static/state" + std::to_string(state) + ".png"
                                  : std::string();
    };
    grdItems.SetModel(std::make_unique<TCountOnce>(std::move(rows)));
}

void TF_RequestList::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    lnkBack.Caption = Text("lnkBack");
    const char* columns[] = {"colNumber", "colDate", "colProblem", "colType", "colStatus"};
    for (size_t c = 0; c < std::size(columns); ++c) grdItems.Columns[c].Caption = Text(columns[c]);
    grdItems.PageSizeBefore = Text("lblPageSizeBefore");
    grdItems.PageSizeAfter = Text("lblPageSizeAfter");
    grdLegend.Cell(0, 0).Text = Text("IDS_2000");
    for (uint8_t state = rsOpened; state <= rsNotApproved; ++state) {
        TGrid::TCell& cell = grdLegend.Cell(state, 0);
        cell.RawHtml = true;
        // The icon markup is raw HTML, so only the state name from the session's texts is escaped.
        cell.Text = "<img src=\"/static/state" + std::to_string(state) + ".png\" width=\"16\" height=\"16\" alt=\"\"> " +
                    HtmlEscape(UserSession().Text("IDS_100" + std::to_string(state - 1)));
    }
    lblNoRecord.Caption = Text("lblNoRecord");
}

void TF_RequestList::OnRender() {
    TF_BaseMenu::OnRender();
    // Without a model, as for a user the page does not serve, rows is null and only the no-record
    // label shows.
    auto* rows = dynamic_cast<TCountOnce*>(grdItems.Model());
    // The cached count is dropped first, so requests added or removed since the last rendering are
    // counted.
    if (rows) rows->Forget();
    const bool any = rows && rows->RowCount() > 0;
    grdItems.Visible = any;
    grdLegend.Visible = any;
    lblNoRecord.Visible = !any;
}

void TF_RequestList::lnkBackClick() {
    // The link returns to the search with the same filter when the list came from that page and a
    // callback is set.
    if (Source_.Origin == TRequestListOrigin::SearchPage && SearchReturn()) {
        SearchReturn()(Source_.Filter);
        return;
    }
    TMenuActions::Run("lnkMainPage");
}

void TF_RequestList::grdItemsImageClick(int64_t code) {
    // Only a row the page showed can be clicked; it may have left the database meanwhile.
    const TRequestFilterList found =
        TRequestFilter(UserSession().Controller().DatabaseConnection).Items({static_cast<int32_t>(code)});
    // A request deleted since the list was shown is ignored without a message.
    if (found.empty()) return;
    const TUserData& user = UserSession().User;
    // Openers may view their own requests; anyone else needs the administrator or technician type.
    if (found[0].OPERATOR != user.CODE_PK && !user.Types.contains(utAdministrator) &&
        !user.Types.contains(utTechnician)) {
        ShowAlert(Text("IDS_2001"));
        return;
    }
    ShowRequestDetail(found[0].CODE, Source_);
}

void ShowRequests(TRequestListSource source) { ShowPage<TF_RequestList>(std::move(source)); }

void ShowRequestList(const TRequestFilterData& filter) {
    ShowRequests({filter, TRequestListOrigin::SearchPage, TRequestListMode::Filter});
}

void SetRequestSearchReturn(std::function<void(const TRequestFilterData&)> show) { SearchReturn() = std::move(show); }

void RegisterRequestListPages() {
    TMenuActions::Set("lnkHelpDeskSearch", ShowCurrentUsersRequests);
    // These links list opened requests for everyone, started requests reserved by the user, and
    // requests awaiting approval that the user opened.
    TMenuActions::Set("lnkRequestsOpened", [] { ShowRequestsInState(rsOpened, false, false); });
    TMenuActions::Set("lnkRequestsReserved", [] { ShowRequestsInState(rsInitiated, true, false); });
    TMenuActions::Set("lnkRequestsToApprove", [] { ShowRequestsInState(rsAwaitingApproval, false, true); });
}
