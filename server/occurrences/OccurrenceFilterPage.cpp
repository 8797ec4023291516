/*
 * Builds the occurrence search form and turns what the user enters into TOccurrenceFilterData. The
 * constructor lays every control out as rows of grdMain. For a session allowed to use the page, it
 * then fills the type, operator and camera pick lists and the custom field controls, and shows the
 * given criteria. The pick lists live in Types_, Operators_ and Cameras_: the grids' check events
 * write into them and OnRender rebuilds the grids from them, so checks survive each round trip.
 * btnOKClick gathers the criteria, runs the filter and opens the list only when something matches.
 */
#include "occurrences/OccurrenceFilterPage.h"

#include <algorithm>
#include <charconv>

#include "common/DateTime.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "core/ServerController.h"
#include "data/OccurrenceFilter.h"
#include "occurrences/CustomFieldControls.h"
#include "occurrences/OccurrenceList.h"
#include "occurrences/OccurrenceSearch.h"

namespace {

// Each entry gives a text id with its Portuguese and English wording; ApplyTexts sets the captions
// from them.
constexpr TTextEntry kTexts[] = {
    {"IDS_2000", "Data inicial", "Starting date"},
    {"IDS_2001", "Data final", "Ending date"},
    {"IDS_2002", "Filtro avançado", "Advanced filter"},
    {"IDS_2003", "Número da ocorrência", "Occurrence number"},
    {"IDS_2004", "Pesquisar palavras no campo de ocorrências", "Search for words in occurrence field"},
    {"IDS_2005", "Pesquisar palavras no campo de providências", "Search for words in measures field"},
    {"IDS_2006", "Ordenação", "Sort"},
    {"IDS_2007", "Nenhum registro encontrado", "No record found"},
    {"lblModuleName", "Consultar Ocorrências", "Occurrence Inquiry"},
    {"chkDate", "Data", "Date"},
    {"rgSort0", "Ordenar pelo número da ocorrência", "Sort by occurrence number"},
    {"rgSort1", "Ordernar por data", "Sort by date"},
    {"rgSort2", "Ordenar por operador", "Sort by operator"},
    {"rgSort3", "Ordenar por tipo de ocorrência", "Sort by occurrence type"},
    {"rgSortType0", "Ascendente", "Increasing"},
    {"rgSortType1", "Descendente", "Decreasing"},
    {"btnOK", "OK", "OK"},
};
const TTextTable Texts("TF_OccurrenceFilter", kTexts);

constexpr int kWidth = 580;
constexpr int kArrowWidth = 16;

// The sort list shows operator before type; the criteria number them the other way round.
constexpr uint8_t kOrderOfItem[] = {ooNumber, ooDate, ooOperator, ooType};

// Finds the radio item for a sort criterion: ooOperator gives item 2 and ooType gives item 3. A
// value not in the table falls back to item 0, the occurrence number.
int SortItemOf(uint8_t orderBy) {
    for (int item = 0; item < 4; ++item) {
        if (kOrderOfItem[item] == orderBy) return item;
    }
    return 0;
}

// The date range and occurrence number do not count, since they sit outside the advanced part. Any
// list, word or custom field criterion does count, and it opens that part when the page shows
// earlier criteria.
bool AnyAdvancedCriterion(const TOccurrenceFilterData& criteria) {
    return !criteria.TypeCodes.empty() || !criteria.OperatorCodes.empty() || !criteria.CameraCodes.empty() ||
           !criteria.CustomFields.empty() || !criteria.OccurrenceWords.empty() || !criteria.ArrangementsWords.empty();
}

}  // namespace

TF_OccurrenceFilter::TF_OccurrenceFilter(TUserSession& session, TOccurrenceFilterData criteria)
    : TF_BaseMenu(session, Texts),
      grdMain(AddTo<TGrid>(regContent, "grdMain")),
      edtOccurrenceNumber(Add<TEdit>("edtOccurrenceNumber")),
      chkDate(Add<TCheckBox>("chkDate")),
      grdDate(Add<TGrid>("grdDate")),
      dsMinDate(Add<TDateSelector>("dsMinDate")),
      dsMaxDate(Add<TDateSelector>("dsMaxDate")),
      grdFilters(Add<TGrid>("grdFilters")),
      imgFilters(Add<TImage>("imgFilters")),
      grdOccurrenceType(Add<TDataGrid>("grdOccurrenceType")),
      grdOperators(Add<TDataGrid>("grdOperators")),
      grdCameras(Add<TDataGrid>("grdCameras")),
      edtOccurrence(Add<TEdit>("edtOccurrence")),
      edtArrangements(Add<TEdit>("edtArrangements")),
      grdCustomFields(Add<TGrid>("grdCustomFields")),
      grdSort(Add<TGrid>("grdSort")),
      rgSort(Add<TRadioGroup>("rgSort")),
      rgSortType(Add<TRadioGroup>("rgSortType")),
      recBottom(Add<TRectangle>("recBottom")),
      btnOK(Add<TButton>("btnOK")) {
    regContent.CssClass = "tv-content tv-text";
    regContent.DefaultButton = btnOK.Name();
    grdMain.Width = kWidth;
    grdMain.CellSpacing = 4;
    edtOccurrenceNumber.NumbersOnly = true;
    edtOccurrenceNumber.MaxLength = 9;
    edtOccurrenceNumber.Width = 120;

    // Row 0 of grdDate holds the two captions that ApplyTexts writes, and row 1 holds the two date
    // selectors.
    grdDate.SetSize(2, 2);
    grdDate.Cell(1, 0).Control = &dsMinDate;
    grdDate.Cell(1, 1).Control = &dsMaxDate;

    // grdFilters is the advanced part's header. The arrow image in column 0 opens or closes that
    // part when clicked, and column 1 holds the bold caption.
    grdFilters.SetSize(1, 2);
    imgFilters.Url = "/static/down.png";
    imgFilters.Width = kArrowWidth;
    imgFilters.Height = kArrowWidth;
    imgFilters.OnClick = [this] { imgFiltersClick(); };
    grdFilters.Cell(0, 0).Control = &imgFilters;
    grdFilters.Cell(0, 0).Width = kArrowWidth + 8;
    grdFilters.Cell(0, 1).Font.Bold = true;

    // Types and operators show code and name, while cameras show name, description and property;
    // these match the Texts of each TPickRow built in LoadLists.
    SetupPicker(grdOccurrenceType, Types_, 2);
    SetupPicker(grdOperators, Operators_, 2);
    SetupPicker(grdCameras, Cameras_, 3);
    edtOccurrence.Width = kWidth;
    edtArrangements.Width = kWidth;
    grdCustomFields.Width = kWidth;

    // grdSort has bold grey captions in row 0 and the two radio groups in row 1; the item lists
    // are sized here and their wording is filled in by ApplyTexts.
    grdSort.SetSize(2, 2);
    grdSort.Width = kWidth;
    for (size_t column : {0, 1}) {
        grdSort.Cell(0, column).BackgroundColor = "#EBEBEB";
        grdSort.Cell(0, column).Font.Bold = true;
    }
    grdSort.Cell(1, 0).Control = &rgSort;
    grdSort.Cell(1, 1).Control = &rgSortType;
    rgSort.Items.resize(4);
    rgSortType.Items.resize(2);
    recBottom.Width = kWidth;
    recBottom.Height = 1;
    btnOK.OnClick = [this] { btnOKClick(); };

    // Each caption row's index is taken just before the row is added, so ApplyTexts can later
    // write its text. A caption row is added empty, with no control, and the control it names goes
    // on the next row.
    NumberCaptionRow_ = grdMain.RowCount();
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &edtOccurrenceNumber);
    AddGridRow(grdMain, {}, &chkDate);
    MinDateCaptionRow_ = grdMain.RowCount();
    AddGridRow(grdMain, {}, &grdDate);
    AddGridRow(grdMain, {}, &grdFilters);
    AddGridRow(grdMain, {}, &grdOccurrenceType);
    AddGridRow(grdMain, {}, &grdOperators);
    AddGridRow(grdMain, {}, &grdCameras);
    OccurrenceCaptionRow_ = grdMain.RowCount();
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &edtOccurrence);
    ArrangementsCaptionRow_ = grdMain.RowCount();
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &edtArrangements);
    AddGridRow(grdMain, {}, &grdCustomFields);
    AddGridRow(grdMain, {}, &grdSort);
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &recBottom);
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, &btnOK, TAlign::Center);
    AddGridRow(grdMain, {}, nullptr);
    AddGridRow(grdMain, {}, nullptr);

    // Nothing is read for a session the page will not serve.
    if (!UserSession().MayUse(Rights())) return;
    LoadLists();
    ShowCriteria(criteria);
}

void TF_OccurrenceFilter::SetupPicker(TDataGrid& grid, std::vector<TPickRow>& rows, size_t textColumns) {
    grid.Width = kWidth;
    grid.Columns = {{.Kind = TGridColumnKind::Check, .Width = 24}};
    for (size_t i = 0; i < textColumns; ++i) grid.Columns.push_back({.Kind = TGridColumnKind::Text});
    // The handler keeps a reference to the page's own vector, which lives as long as the page. Its
    // key is the row's index in that vector, as OnRender builds it, and keys outside the vector
    // are ignored.
    grid.OnCheck = [&rows](int64_t key, int, bool checked) {
        if (key >= 0 && static_cast<size_t>(key) < rows.size()) rows[static_cast<size_t>(key)].Checked = checked;
    };
}

void TF_OccurrenceFilter::LoadLists() {
    TDatabaseManager& database = UserSession().DatabaseManager();
    // A pick row's Key is the record's CODE_PK while its Texts show CODE, so checked keys and
    // criteria codes compare by primary key.
    for (const TOccurrenceTypeData& type : database.OccurrenceTypes->Select(false))
        Types_.push_back({type.CODE_PK, {std::to_string(type.CODE), type.NAME}, false});
    for (const TUserData& user : database.Users->Select(utOperator, false))
        Operators_.push_back({user.CODE_PK, {std::to_string(user.CODE), user.NAME}, false});
    for (const TCameraData& camera : database.Cameras->Select(false))
        Cameras_.push_back({camera.CODE_PK, {camera.NAME, camera.DESCRIPTION, camera.PROPERTY}, false});
    // Fields_ is kept because Gather reads the controls back against the same list of fields.
    Fields_ = database.CustomFields->Select(srOccurrences, false);
    AddCustomFieldControls(Fields_, *this, grdCustomFields);

    DateRange_.OfferYears(database.Functions->GetMinOccurrenceYear());
}

void TF_OccurrenceFilter::ShowCriteria(const TOccurrenceFilterData& criteria) {
    DateRange_.Show(criteria.MinDate, criteria.MaxDate);
    // A Code of -1 means no number and leaves the box empty.
    if (criteria.Code != -1) edtOccurrenceNumber.Text = std::to_string(criteria.Code);
    const auto check = [](std::vector<TPickRow>& rows, const TIntegerArray& keys) {
        // A row is checked exactly when its key is among the criteria's codes, so any earlier
        // checks are cleared.
        for (TPickRow& row : rows) row.Checked = std::ranges::find(keys, row.Key) != keys.end();
    };
    check(Types_, criteria.TypeCodes);
    check(Operators_, criteria.OperatorCodes);
    check(Cameras_, criteria.CameraCodes);
    ShowCustomFieldValues(criteria.CustomFields, grdCustomFields);
    edtOccurrence.Text = criteria.OccurrenceWords;
    edtArrangements.Text = criteria.ArrangementsWords;
    rgSort.ItemIndex = SortItemOf(criteria.OrderBy);
    rgSortType.ItemIndex = criteria.Direction == sdAscending ? 0 : 1;
    AdvancedOpen_ = AnyAdvancedCriterion(criteria);
}

void TF_OccurrenceFilter::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    grdMain.Cell(NumberCaptionRow_, 0).Text = Text("IDS_2003");
    chkDate.Caption = Text("chkDate");
    grdDate.Cell(0, 0).Text = Text("IDS_2000");
    grdDate.Cell(0, 1).Text = Text("IDS_2001");
    grdFilters.Cell(0, 1).Text = Text("IDS_2002");
    grdMain.Cell(OccurrenceCaptionRow_, 0).Text = Text("IDS_2004");
    grdMain.Cell(ArrangementsCaptionRow_, 0).Text = Text("IDS_2005");
    grdSort.Cell(0, 0).Text = Text("IDS_2006");
    for (size_t i = 0; i < rgSort.Items.size(); ++i) rgSort.Items[i] = Text("rgSort" + std::to_string(i));
    for (size_t i = 0; i < rgSortType.Items.size(); ++i) rgSortType.Items[i] = Text("rgSortType" + std::to_string(i));
    btnOK.Caption = Text("btnOK");
}

void TF_OccurrenceFilter::OnRender() {
    TF_BaseMenu::OnRender();
    // The arrow points up while the advanced part is open.
    imgFilters.Url = AdvancedOpen_ ? "/static/up.png" : "/static/down.png";
    const auto show = [this](TDataGrid& grid, const std::vector<TPickRow>& rows) {
        auto model = std::make_unique<TListGridModel>();
        for (size_t i = 0; i < rows.size(); ++i) {
            // The row key is the index in the vector, which SetupPicker's handler maps back to the
            // row. The first cell carries the check state and the rest carry the row's texts.
            TGridRow row{static_cast<int64_t>(i), {TGridValue(rows[i].Checked)}};
            for (const std::string& text : rows[i].Texts) row.Cells.emplace_back(text);
            model->Items.push_back(std::move(row));
        }
        grid.SetModel(std::move(model));
        // An empty list keeps its row hidden even when the advanced part is open.
        SetControlRowVisible(grdMain, &grid, AdvancedOpen_ && !rows.empty(), false, false);
    };
    show(grdOccurrenceType, Types_);
    show(grdOperators, Operators_);
    show(grdCameras, Cameras_);
    SetControlRowVisible(grdMain, &edtOccurrence, AdvancedOpen_, true, false);
    SetControlRowVisible(grdMain, &edtArrangements, AdvancedOpen_, true, false);
    // The custom fields' row shows only if grdCustomFields has at least one row.
    SetControlRowVisible(grdMain, &grdCustomFields, AdvancedOpen_ && grdCustomFields.RowCount() > 0, false, false);
}

TIntegerArray TF_OccurrenceFilter::CheckedKeys(const std::vector<TPickRow>& rows) {
    TIntegerArray keys;
    for (const TPickRow& row : rows) {
        // Keys come out in list order, one per checked row; with none checked the array is empty,
        // which AnyAdvancedCriterion treats as no criterion.
        if (row.Checked) AppendInteger(row.Key, keys);
    }
    return keys;
}

TOccurrenceFilterData TF_OccurrenceFilter::Gather() const {
    TOccurrenceFilterData criteria;
    InitOccurrenceFilter(criteria);
    const std::string number = TrimText(edtOccurrenceNumber.Text);
    if (!number.empty()) {
        // The box takes digits only; anything else typed past it finds nothing rather than everything.
        int32_t code = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), code);
        // After trimming, "  17 " gives 17; "12a", "-3" or a number too large for 32 bits gives 0.
        criteria.Code = error == std::errc() && end == number.data() + number.size() && code >= 0 ? code : 0;
    }
    criteria.TypeCodes = CheckedKeys(Types_);
    criteria.OperatorCodes = CheckedKeys(Operators_);
    criteria.CameraCodes = CheckedKeys(Cameras_);
    DateRange_.Read(criteria.MinDate, criteria.MaxDate);
    criteria.OccurrenceWords = TrimText(edtOccurrence.Text);
    criteria.ArrangementsWords = TrimText(edtArrangements.Text);
    criteria.CustomFields = ReadCustomFieldControls(Fields_, grdCustomFields);
    // An ItemIndex of -1 (no sort item chosen) or one beyond 3 is clamped, so -1 sorts by number.
    const int sortItem = std::clamp(rgSort.ItemIndex, 0, 3);
    criteria.OrderBy = kOrderOfItem[sortItem];
    // Only the first direction item is ascending; with none chosen (-1) the order is descending.
    criteria.Direction = rgSortType.ItemIndex == 0 ? sdAscending : sdDescending;
    return criteria;
}

// Toggles the advanced part; OnRender shows or hides its rows on the next render.
void TF_OccurrenceFilter::imgFiltersClick() { AdvancedOpen_ = !AdvancedOpen_; }

void TF_OccurrenceFilter::btnOKClick() {
    TOccurrenceSearch search;
    search.Criteria = Gather();
    TOccurrenceFilter filter(UserSession().Controller().DatabaseConnection);
    // The matches go into the search handed on to the list; the detail page keeps that search and
    // hands it back on Back.
    auto matches = std::make_shared<TOccurrenceMatches>(filter.Select(search.Criteria));
    // With no match the page stays as it is, entries kept, and only the alert shows.
    if (matches->Empty()) {
        ShowAlert(Text("IDS_2007"));
        return;
    }
    search.Matches = std::move(matches);
    ShowOccurrences(std::move(search));
}

void ShowOccurrenceFilter(const TOccurrenceFilterData& criteria) { ShowPage<TF_OccurrenceFilter>(criteria); }

// The menu's search link always opens the form with default criteria, never with earlier ones.
void RegisterOccurrenceSearchPages() {
    TMenuActions::Set("lnkOccurrenceSearch", [] {
        TOccurrenceFilterData criteria;
        InitOccurrenceFilter(criteria);
        ShowOccurrenceFilter(criteria);
    });
}
