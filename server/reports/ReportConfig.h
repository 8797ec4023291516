#pragma once

#include <memory>
#include <vector>

#include "core/BasePages.h"
#include "core/DateRangeFields.h"
#include "data/CustomField.h"
#include "reports/ChartReport.h"
#include "web/DataGrid.h"

// A list of records with a check box each, shown in a data grid without header: a checked row gives back
// its record's key.
class TCheckedRecords {
public:
    explicit TCheckedRecords(TDataGrid& grid);
    // The columns after the check box: their widths (0 takes what is left).
    void SetColumns(const std::vector<int>& widths);
    void Add(int32_t key, TStringArray texts);
    bool Empty() const { return Keys_.empty(); }
    // Ticks the rows whose key is in the list.
    void Check(const TIntegerArray& keys);
    // The keys of the ticked rows, in row order.
    TIntegerArray Checked() const;
    // Hands the grid its rows as they stand.
    void Refresh();

private:
    TDataGrid& Grid_;
    std::vector<int32_t> Keys_;
    std::vector<TStringArray> Texts_;
    std::vector<bool> Checked_;
};

// What both configuration pages share: the grouping at the top, the chart style and OK at the bottom, and
// the caption rows of their layout grid.
class TF_ReportConfig : public TF_BaseMenu {
public:
    TGrid& grdMain;
    TRadioGroup& rgReports;
    TRadioButton& rbBar;
    TRadioButton& rbPie;
    TRadioButton& rbLine;
    TRectangle& recBottom;
    TButton& btnOK;

    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

protected:
    TF_ReportConfig(TUserSession& session, const TTextTable& texts);

    // A row of plain text, the text of the id in the page's language.
    void AddCaptionRow(std::string_view textId, TFontStyle font = {}, const std::string& colour = {});
    // The grouping and the rule under it.
    void AddGroupingRows();
    // The chart-style caption (bold, shaded) and buttons, the closing rule and OK.
    void AddStyleRows(std::string_view captionId);
    void ShowGrouping(uint8_t grouping);
    uint8_t Grouping() const;
    // Title and style of the chart OK asks for.
    TChartReportData ChartData();

    void ApplyTexts() override;
    void OnRender() override;
    virtual void btnOKClick() = 0;

private:
    void rgReportsClick();
    void SettleStyleButtons();

    std::vector<std::pair<size_t, std::string_view>> Captions_;
};

// Sets up the chart of occurrences: grouping, date range, advanced conditions and chart style.
class TF_OccurrenceReportConfig : public TF_ReportConfig {
public:
    TF_OccurrenceReportConfig(TUserSession& session, TOccurrenceChartReportFilter filter);

    TCheckBox& chkDate;
    TGrid& grdDates;
    TDateSelector& dsMinDate;
    TDateSelector& dsMaxDate;
    TImage& imgFilters;
    TDataGrid& grdOccurrenceType;
    TDataGrid& grdOperators;
    TDataGrid& grdCameras;
    TEdit& edtOccurrence;
    TEdit& edtArrangements;
    TGrid& grdCustomFields;

    bool FiltersExpanded() const { return Expanded_; }
    // The filter the page's choices make now.
    TOccurrenceChartReportFilter Gather() const;

protected:
    void ApplyTexts() override;
    void OnRender() override;
    void btnOKClick() override;

private:
    void ShowFilter(const TOccurrenceChartReportFilter& filter);
    void imgFiltersClick();
    TDateRangeFields Dates() const { return {chkDate, dsMinDate, dsMaxDate}; }

    TCheckedRecords Types_;
    TCheckedRecords Operators_;
    TCheckedRecords Cameras_;
    TCustomFieldList Fields_;
    bool Expanded_ = false;
};

// Sets up the chart of help-desk requests: grouping, the conditions of each step, states and chart style.
class TF_RequestReportConfig : public TF_ReportConfig {
public:
    TF_RequestReportConfig(TUserSession& session, TRequestChartReportFilter filter);

    TImage& imgInsertion;
    TCheckBox& chkInsertionDate;
    TGrid& grdInsertionDates;
    TDateSelector& dsInsertionMinDate;
    TDateSelector& dsInsertionMaxDate;
    TDataGrid& grdRequestType;
    TDataGrid& grdOperators;
    TEdit& edtInsertProblems;
    TEdit& edtInsertDescription;
    TGrid& grdInsertionFields;
    TImage& imgSolve;
    TCheckBox& chkSolveDate;
    TGrid& grdSolveDates;
    TDateSelector& dsSolveMinDate;
    TDateSelector& dsSolveMaxDate;
    TDataGrid& grdTechnicians;
    TMemo& memArrangements;
    TGrid& grdSolveFields;
    TDataGrid& grdCameras;
    TDataGrid& grdVideoServers;
    TDataGrid& grdIOControllers;
    TImage& imgApprovation;
    TCheckBox& chkApprovartionDate;
    TGrid& grdApprovationDates;
    TDateSelector& dsApprovationMinDate;
    TDateSelector& dsApprovationMaxDate;
    TMemo& memRemarks;
    TGrid& grdApprovationFields;
    TCheckList& clbStatus;

    bool Expanded(const TImage& toggle) const;
    TRequestChartReportFilter Gather() const;

protected:
    void ApplyTexts() override;
    void OnRender() override;
    void btnOKClick() override;

private:
    void ShowFilter(const TRequestChartReportFilter& filter);
    void imgInsertionClick(TImage& toggle);
    TDateRangeFields InsertionDates() const { return {chkInsertionDate, dsInsertionMinDate, dsInsertionMaxDate}; }
    TDateRangeFields SolveDates() const { return {chkSolveDate, dsSolveMinDate, dsSolveMaxDate}; }
    TDateRangeFields ApprovationDates() const {
        return {chkApprovartionDate, dsApprovationMinDate, dsApprovationMaxDate};
    }

    TCheckedRecords RequestTypes_;
    TCheckedRecords Operators_;
    TCheckedRecords Technicians_;
    TCheckedRecords Cameras_;
    TCheckedRecords VideoServers_;
    TCheckedRecords IOControllers_;
    TCustomFieldList InsertionFields_;
    TCustomFieldList SolveFields_;
    TCustomFieldList ApprovationFields_;
};

void ShowOccurrenceReportConfig(const TOccurrenceChartReportFilter& filter);
void ShowRequestReportConfig(const TRequestChartReportFilter& filter);

// The menu's two "Gráficos" rows: the configuration pages with a cleared filter.
void RegisterChartPages();
