/*
 * Shows one occurrence picked from a search. The constructor lays out a label/value grid, a camera
 * grid and a file grid, and, for a session that may use the page, reads the occurrence's cameras
 * and files. OnRender refills the grids from Item_ each time. A file row's key is its index in
 * Item_.Files, which grdFilesLinkClick turns back into a file to download. lnkPrintClick builds a
 * printout from the same item, and lnkBackClick reopens the list with the search the page was
 * given.
 */
#include "occurrences/OccurrenceDetail.h"

#include "common/DateTime.h"
#include "common/Files.h"
#include "common/Log.h"
#include "core/ServerController.h"
#include "data/OccurrenceFiles.h"
#include "occurrences/CustomFieldControls.h"
#include "reports/Printouts.h"
#include "reports/Reports.h"
#include "web/Html.h"

namespace {

// Each entry gives a text id with its Portuguese and English wording, looked up through Text by
// id.
constexpr TTextEntry kTexts[] = {
    {"IDS_2000", "Número", "Number"},
    {"IDS_2001", "Data da ocorrência", "Occurrence date"},
    {"IDS_2002", "Data do cadastro", "Registration date"},
    {"IDS_2003", "Tipo de ocorrência", "Occurrence type"},
    {"IDS_2004", "Operador", "Operator"},
    {"IDS_2005", "Autor", "Author"},
    {"IDS_2006", "Ocorrência", "Occurrence"},
    {"IDS_2007", "Providências", "Measures"},
    {"IDS_2008", "Quorvex - Sistema de Segurança Digital", "Quorvex - IP Surveillance System"},
    {"IDS_2009", "Página", "Pages"},
    {"IDS_2010", "Câmeras", "Cameras"},
    {"IDS_2011", "Arquivo não encontrado", "File not found"},
    {"IDS_2012", "Ocorrência %d", "Occurrence %d"},
    {"IDS_2013", "Data: %s", "Date: %s"},
    {"lblModuleName", "Visualização da Ocorrência", "Occurrence View"},
    {"colCamera", "Câmeras", "Cameras"},
    {"colDescription", "Descrição", "Description"},
    {"colProperty", "Patrimônio", "Property"},
    {"colFiles", "Arquivos", "Files"},
    {"lnkPrint", "Imprimir", "Print"},
    {"lnkBack", "Voltar", "Back"},
};
const TTextTable Texts("TF_OccurrenceDetail", kTexts);

constexpr int kWidth = 577;

std::string CodeAndName(int32_t code, const std::string& name) { return std::to_string(code) + " - " + name; }

// A negative moment stands for no date and shows as an empty cell.
std::string DateText(TDateTime value) { return value < 0 ? std::string() : RegionalDateTimeText(value); }

}  // namespace

TF_OccurrenceDetail::TF_OccurrenceDetail(TUserSession& session, TOccurrenceFilterItem item, TOccurrenceSearch search)
    : TF_BaseMenu(session, Texts),
      grdFields(AddTo<TGrid>(regContent, "grdFields")),
      grdCameras(AddTo<TDataGrid>(regContent, "grdCameras")),
      grdFiles(AddTo<TDataGrid>(regContent, "grdFiles")),
      lnkPrint(AddTo<TLink>(regContent, "lnkPrint")),
      lnkBack(AddTo<TLink>(regContent, "lnkBack")),
      Item_(std::move(item)),
      Search_(std::move(search)) {
    regContent.CssClass = "tv-content tv-text";
    grdFields.Width = kWidth;
    grdFields.CellPadding = 2;
    grdCameras.Width = kWidth;
    grdCameras.HideWhenEmpty = true;
    grdCameras.Columns = {{.Kind = TGridColumnKind::Text, .Width = 174},
                          {.Kind = TGridColumnKind::Text, .Width = 320},
                          {.Kind = TGridColumnKind::Text, .Width = 80}};
    grdFiles.Width = kWidth;
    grdFiles.HideWhenEmpty = true;
    grdFiles.Columns = {{.Kind = TGridColumnKind::Link, .Width = 575}};
    grdFiles.OnCellClick = [this](int64_t row, int) { grdFilesLinkClick(row); };
    lnkPrint.OnClick = [this] { lnkPrintClick(); };
    lnkBack.OnClick = [this] { lnkBackClick(); };

    // Without the right, the constructor stops before touching the database, and the camera and
    // file lists stay as they came in the item.
    if (!UserSession().MayUse(Rights())) return;
    TUserSession& current = UserSession();
    // The cameras and files are stored both in Item_ and in Item_.Occurrence, so the grids and
    // anything reading the occurrence itself see the same lists.
    Item_.Occurrence.Cameras = current.DatabaseManager().Occurrences->Cameras().Select(Item_.Occurrence.CODE);
    Item_.Cameras = Item_.Occurrence.Cameras;
    Item_.Files = ListOccurrenceFiles(current.Controller().OccurrencePath(), Item_.Occurrence.CODE);
    Item_.Occurrence.Files = Item_.Files;
}

TMultiStringArray TF_OccurrenceDetail::FieldRows() const {
    const TOccurrenceData& occurrence = Item_.Occurrence;
    // The eight fixed rows come first. An OWNER of -1 shows an empty author, and the custom
    // fields' pairs follow in the order CustomFieldValuesToPairs gives.
    TMultiStringArray rows = {
        {Text("IDS_2000"), std::to_string(occurrence.CODE)},
        {Text("IDS_2001"), DateText(occurrence.OCCURRENCE_DATE)},
        {Text("IDS_2002"), DateText(occurrence.DATE)},
        {Text("IDS_2003"), CodeAndName(Item_.OccurrenceType.CODE, Item_.OccurrenceType.NAME)},
        {Text("IDS_2004"), CodeAndName(Item_.Operator.CODE, Item_.Operator.NAME)},
        {Text("IDS_2005"), occurrence.OWNER == -1 ? std::string() : CodeAndName(Item_.Owner.CODE, Item_.Owner.NAME)},
        {Text("IDS_2006"), occurrence.OCCURRENCE},
        {Text("IDS_2007"), occurrence.ARRANGEMENTS},
    };
    for (TStringArray& pair : CustomFieldValuesToPairs(Item_.CustomValues)) rows.push_back(std::move(pair));
    return rows;
}

void TF_OccurrenceDetail::ApplyTexts() {
    lblModuleName.Caption = Text("lblModuleName");
    grdCameras.Columns[0].Caption = Text("colCamera");
    grdCameras.Columns[1].Caption = Text("colDescription");
    grdCameras.Columns[2].Caption = Text("colProperty");
    grdFiles.Columns[0].Caption = Text("colFiles");
    lnkPrint.Caption = Text("lnkPrint");
    lnkBack.Caption = Text("lnkBack");
}

void TF_OccurrenceDetail::OnRender() {
    TF_BaseMenu::OnRender();
    const TMultiStringArray rows = FieldRows();
    // Each [label, value] pair takes two grid rows, with the label on the even row and the value
    // on the odd row below it. With 8 fixed rows and 2 custom fields the grid has 20 rows, and
    // pair 3 sits on rows 6 and 7.
    grdFields.SetSize(rows.size() * 2, 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        grdFields.Cell(2 * i, 0).Text = rows[i].at(0);
        // Typed texts keep their line breaks, escaped like every other value.
        grdFields.Cell(2 * i + 1, 0).Text = HtmlEscapeLines(rows[i].size() > 1 ? rows[i][1] : std::string());
        // The value is already markup built by HtmlEscapeLines, so the cell is marked to take it
        // as HTML.
        grdFields.Cell(2 * i + 1, 0).RawHtml = true;
    }
    // Styles the cells just filled, so it must run after SetSize and the loop; it relies on labels
    // being on the even rows.
    grdFieldsGetCellProp();

    auto cameras = std::make_unique<TListGridModel>();
    for (size_t i = 0; i < Item_.Cameras.size(); ++i) {
        const TCameraData& camera = Item_.Cameras[i].Camera;
        cameras->Items.push_back({static_cast<int64_t>(i), {camera.NAME, camera.DESCRIPTION, camera.PROPERTY}});
    }
    grdCameras.SetModel(std::move(cameras));
    auto files = std::make_unique<TListGridModel>();
    // A file row's key is its index in Item_.Files, and that index is what grdFilesLinkClick
    // receives.
    for (size_t i = 0; i < Item_.Files.size(); ++i) files->Items.push_back({static_cast<int64_t>(i), {Item_.Files[i]}});
    grdFiles.SetModel(std::move(files));
}

// Even rows are labels, bold on grey; odd rows hold values on white.
void TF_OccurrenceDetail::grdFieldsGetCellProp() {
    for (size_t row = 0; row < grdFields.RowCount(); ++row) {
        TGrid::TCell& cell = grdFields.Cell(row, 0);
        const bool label = row % 2 == 0;
        cell.Font.Bold = label;
        cell.BackgroundColor = label ? "#EBEBEB" : "#FFFFFF";
    }
}

void TF_OccurrenceDetail::grdFilesLinkClick(int64_t row) {
    // A row key outside Item_.Files does nothing.
    if (row < 0 || static_cast<size_t>(row) >= Item_.Files.size()) return;
    const std::string& name = Item_.Files[static_cast<size_t>(row)];
    TUserSession& session = UserSession();
    const std::string path = OccurrenceFilePath(session.Controller().OccurrencePath(), Item_.Occurrence.CODE, name);
    // An empty path means the file was not found for this occurrence. The miss is logged, the user
    // is told, and nothing is sent.
    if (path.empty()) {
        Log(TLogLevel::Warning, "occurrence",
            "file " + name + " of occurrence " + std::to_string(Item_.Occurrence.CODE) + " is not there");
        ShowAlert(Text("IDS_2011"));
        return;
    }
    session.SendDownload({name, "", "", path});
}

void TF_OccurrenceDetail::lnkPrintClick() {
    TUserSession& session = UserSession();
    std::string name = Text("IDS_2012");
    // The first "%d" of the text is replaced by the occurrence number, so "Occurrence %d" becomes
    // "Occurrence 42" for occurrence 42.
    name.replace(name.find("%d"), 2, std::to_string(Item_.Occurrence.CODE));
    const TPrintHeader header{session.Language(), Text("lblModuleName"),
                              session.Controller().CurrentConfiguration().GENERAL_COMPANY_NAME,
                              LoadCompanyLogo(session.Controller().FilesFolder(), true), Now()};
    // The printout gets the custom fields as the same pairs that the page's rows show.
    const TOccurrencePrintItem item{Item_.Occurrence, Item_.OccurrenceType, Item_.Operator, Item_.Owner,
                                    CustomFieldValuesToPairs(Item_.CustomValues)};
    PrintReport(session, name, TReportKind::OccurrenceDetail, OccurrenceDetailPrint(header, item));
}

// Returns to the list with the same search, criteria and matches, that the page was opened with.
void TF_OccurrenceDetail::lnkBackClick() { ShowOccurrences(Search_); }

// Opens the page for one item of a search; the search is kept only to return to the list.
void ShowOccurrenceDetail(TOccurrenceFilterItem item, TOccurrenceSearch search) {
    ShowPage<TF_OccurrenceDetail>(std::move(item), std::move(search));
}
