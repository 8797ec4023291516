/*
 * Shows the occurrences a search matched as a paged grid of HTML blocks, one per occurrence, each
 * with a check box for printing and an image that opens its detail. The search keeps only the
 * matching codes; TBlocks loads full items just for the codes of the page in view, each time the
 * grid asks for rows. The row key is the position in the match list, which Search_.Selected keeps
 * across pages and which printing and the detail page turn back into codes. Current() adds the
 * grid's page and page size, so the detail page can return to the same spot.
 */
#include "occurrences/OccurrenceList.h"

#include <unordered_map>

#include "common/DateTime.h"
#include "common/Files.h"
#include "common/Utils.h"
#include "core/ServerController.h"
#include "occurrences/CustomFieldControls.h"
#include "occurrences/OccurrenceDetail.h"
#include "reports/Printouts.h"
#include "reports/Reports.h"
#include "web/Html.h"

namespace {

constexpr TTextEntry kTexts[] = {
    {"IDS_2000", "Número da ocorrência: ", "Occurrence number: "},
    {"IDS_2001", "Data: ", "Date: "},
    {"IDS_2002", "Data do cadastro: ", "Registration date: "},
    {"IDS_2003", "Operador: ", "Operator: "},
    {"IDS_2004", "Autor: ", "Author: "},
    {"IDS_2005", "Tipo de ocorrência: ", "Occurrence type: "},
    {"IDS_2006", "Ocorrência: ", "Occurrence: "},
    {"IDS_2007", "Providências: ", "Measures: "},
    {"IDS_2008", "Quorvex - Sistema de Segurança Digital", "Quorvex - IP Surveillance System"},
    {"IDS_2009", "Página", "Page"},
    {"IDS_2010", "Ocorrência: %d", "Occurrence: %d"},
    {"IDS_2011", "Data da ocorrência: ", "Occurrence date: "},
    {"IDS_2012", "Lista de ocorrências", "Occurrence list"},
    {"IDS_2013", "Por favor, selecione as ocorrências a serem impressas",
     "Please, select the occurrences to be printed"},
    {"IDS_2014", "Data: %s", "Date: %s"},
    {"lblModuleName", "Visualização de Ocorrências", "Occurrence Viewing"},
    {"lnkPrint", "Imprimir", "Print"},
    {"lnkBack", "Voltar", "Back"},
    {"lblPagerFirst", "Primeiro", "First"},
    {"lblPagerPrevious", "Anterior", "Previous"},
    {"lblPagerNext", "Próximo", "Next"},
    {"lblPagerLast", "Último", "Last"},
    {"lblPageSizeBefore", "Mostrar", "Show"},
    {"lblPageSizeAfter", "ocorrências por página", "occurrences per page"},
};
const TTextTable Texts("TF_Occurrences", kTexts);

// Six non-breaking spaces set apart two fields that share a line.
constexpr const char* kGap = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// The caption is escaped as text in bold. The value goes through HtmlEscapeLines before it is
// added as markup.
void AppendField(THtml& html, std::string_view caption, std::string_view value) {
    html.AppendMarkup("<B>").AppendText(std::string(caption) + " ").AppendMarkup("</B> ");
    html.AppendMarkup(HtmlEscapeLines(value));
}

std::string CodeAndName(int32_t code, const std::string& name) { return std::to_string(code) + " - " + name; }

TOccurrencePrintItem PrintItem(const TOccurrenceFilterItem& item) {
    return {item.Occurrence, item.OccurrenceType, item.Operator, item.Owner,
            CustomFieldValuesToPairs(item.CustomValues)};
}

}  // namespace

// The registration date shows only when its text differs from the occurrence date. The author
// shows only when OWNER is set (not -1) and his CODE differs from the operator's. List-type custom
// values show the item name and the rest show the value.
THtml OccurrenceBlock(const TOccurrenceFilterItem& item, int language) {
    const auto text = [language](std::string_view id) { return Texts.Text(id, language); };
    const TOccurrenceData& occurrence = item.Occurrence;
    THtml html;
    AppendField(html, text("IDS_2000"), std::to_string(occurrence.CODE));
    html.AppendMarkup("<BR><BR>");
    const std::string happened = RegionalDateTimeText(occurrence.OCCURRENCE_DATE);
    AppendField(html, text("IDS_2001"), happened);
    if (const std::string recorded = RegionalDateTimeText(occurrence.DATE); recorded != happened) {
        html.AppendMarkup(kGap);
        AppendField(html, text("IDS_2002"), recorded);
    }
    html.AppendMarkup("<BR>");
    AppendField(html, text("IDS_2003"), CodeAndName(item.Operator.CODE, item.Operator.NAME));
    if (occurrence.OWNER != -1 && item.Owner.CODE != item.Operator.CODE) {
        html.AppendMarkup(kGap);
        AppendField(html, text("IDS_2004"), CodeAndName(item.Owner.CODE, item.Owner.NAME));
    }
    html.AppendMarkup("<BR>");
    AppendField(html, text("IDS_2005"), CodeAndName(item.OccurrenceType.CODE, item.OccurrenceType.NAME));
    html.AppendMarkup("<BR>");
    AppendField(html, text("IDS_2006"), occurrence.OCCURRENCE);
    html.AppendMarkup("<BR>");
    AppendField(html, text("IDS_2007"), occurrence.ARRANGEMENTS);
    // The items of one multiple-choice field follow one another on one line.
    std::string lastChoiceField;
    bool afterChoice = false;
    for (const TCustomFieldSearchData& value : item.CustomValues) {
        if (value.FIELD_TYPE == cftMultipleChoice && afterChoice && SameText(value.NAME, lastChoiceField)) {
            html.AppendText(", " + value.ITEM_NAME);
            continue;
        }
        html.AppendMarkup("<BR> ");
        AppendField(html, value.NAME + ":", IsListType(value.FIELD_TYPE) ? value.ITEM_NAME : value.VALUE);
        afterChoice = value.FIELD_TYPE == cftMultipleChoice;
        if (afterChoice) lastChoiceField = value.NAME;
    }
    html.AppendMarkup("<BR><BR>");
    return html;
}

// The rows of the page shown, read when the grid renders: the items of those numbers only.
class TF_Occurrences::TBlocks : public TGridModel {
public:
    explicit TBlocks(TF_Occurrences& page) : Page_(page) {}

    // The count comes from the match list without loading any occurrence.
    size_t RowCount() override { return Page_.Search_.Matches->Count(); }

    // The sort is ignored, so the order is the match list's. A code whose item does not load is
    // skipped, so a page may hold fewer rows than asked. Each key stays first + i, so it still
    // points into the match list.
    std::vector<TGridRow> Rows(const TGridSort&, size_t first, size_t count) override {
        const std::vector<int32_t> codes = Page_.Search_.Matches->Slice(first, count);
        TOccurrenceFilter filter(Page_.UserSession().Controller().DatabaseConnection);
        std::unordered_map<int32_t, TOccurrenceFilterItem> items;
        for (TOccurrenceFilterItem& item : filter.Load(codes)) items.emplace(item.Occurrence.CODE, std::move(item));
        std::vector<TGridRow> rows;
        const int language = Page_.UserSession().Language();
        for (size_t i = 0; i < codes.size(); ++i) {
            const auto found = items.find(codes[i]);
            if (found == items.end()) continue;
            const size_t position = first + i;
            rows.push_back({static_cast<int64_t>(position),
                            {TGridValue(Page_.Search_.Selected.contains(position)),
                             OccurrenceBlock(found->second, language), std::monostate{}}});
        }
        return rows;
    }

private:
    TF_Occurrences& Page_;
};

// The page size and page are restored from the search before the model is set, so the first render
// shows the saved page.
TF_Occurrences::TF_Occurrences(TUserSession& session, TOccurrenceSearch search)
    : TF_BaseMenu(session, Texts),
      grdReport(AddTo<TDataGrid>(regContent, "grdReport")),
      lnkPrint(AddTo<TLink>(regContent, "lnkPrint")),
      lnkBack(AddTo<TLink>(regContent, "lnkBack")),
      Search_(std::move(search)) {
    regContent.CssClass = "tv-content tv-text";
    grdReport.Columns = {{.Kind = TGridColumnKind::Check, .Width = 24},
                         {.Kind = TGridColumnKind::Html, .Width = 531},
                         {.Kind = TGridColumnKind::Image, .Width = 24, .Alignment = TAlign::Center,
                          .ImageUrl = "/static/info.png"}};
    grdReport.PageSizes = {5, 10, 25, 50};
    grdReport.PageSize = Search_.ListPageSize;
    grdReport.SetPage(Search_.ListPage);
    grdReport.SetModel(std::make_unique<TBlocks>(*this));
    // The selection is kept by match position in Search_, so it survives paging and travels with
    // Current().
    grdReport.OnCheck = [this](int64_t position, int, bool checked) {
        if (position < 0) return;
        if (checked)
            Search_.Selected.insert(static_cast<size_t>(position));
        else
            Search_.Selected.erase(static_cast<size_t>(position));
    };
    // Only the detail column reacts; clicks on other cells do nothing here.
    grdReport.OnCellClick = [this](int64_t position, int column) {
        if (column == colDetail) grdReportImageClick(position);
    };
    lnkPrint.OnClick = [this] { lnkPrintClick(); };
    lnkBack.OnClick = [this] { lnkBackClick(); };
}

void TF_Occurrences::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    lnkPrint.Caption = Text("lnkPrint");
    lnkBack.Caption = Text("lnkBack");
    grdReport.PagerTexts = {Text("lblPagerFirst"), Text("lblPagerPrevious"), Text("lblPagerNext"), Text("lblPagerLast")};
    grdReport.PageSizeBefore = Text("lblPageSizeBefore");
    grdReport.PageSizeAfter = Text("lblPageSizeAfter");
}

TOccurrenceSearch TF_Occurrences::Current() const {
    TOccurrenceSearch search = Search_;
    search.ListPage = grdReport.CurrentPage();
    search.ListPageSize = grdReport.PageSize;
    return search;
}

// The position is checked against the match count. When that one occurrence no longer loads,
// nothing happens.
void TF_Occurrences::grdReportImageClick(int64_t position) {
    if (position < 0 || static_cast<size_t>(position) >= Search_.Matches->Count()) return;
    const int32_t code = Search_.Matches->CodeAt(static_cast<size_t>(position));
    TOccurrenceFilter filter(UserSession().Controller().DatabaseConnection);
    TOccurrenceFilterItemList items = filter.Load(std::span<const int32_t>(&code, 1));
    if (items.empty()) return;
    ShowOccurrenceDetail(std::move(items.front()), Current());
}

// Positions beyond the match count are skipped, and so are codes that do not load. The header
// carries the language, the title, the company name, the logo and the printing moment.
void TF_Occurrences::lnkPrintClick() {
    if (Search_.Selected.empty()) {
        ShowAlert(Text("IDS_2013"));
        return;
    }
    std::vector<int32_t> codes;
    for (const size_t position : Search_.Selected) {
        if (position < Search_.Matches->Count()) codes.push_back(Search_.Matches->CodeAt(position));
    }
    TUserSession& session = UserSession();
    TOccurrenceFilter filter(session.Controller().DatabaseConnection);
    std::vector<TOccurrencePrintItem> items;
    for (const TOccurrenceFilterItem& item : filter.Load(codes)) items.push_back(PrintItem(item));
    const TPrintHeader header{session.Language(), Text("lblModuleName"),
                              session.Controller().CurrentConfiguration().GENERAL_COMPANY_NAME,
                              LoadCompanyLogo(session.Controller().FilesFolder(), true), Now()};
    PrintReport(session, Text("IDS_2012"), TReportKind::OccurrenceList, OccurrenceListPrint(header, items));
}

// Back reopens the filter with the criteria only, so the page and the selection are not carried.
void TF_Occurrences::lnkBackClick() { ShowOccurrenceFilter(Search_.Criteria); }

void ShowOccurrences(TOccurrenceSearch search) { ShowPage<TF_Occurrences>(std::move(search)); }
