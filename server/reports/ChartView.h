#pragma once

#include <string>

#include "core/BasePages.h"
#include "core/TextTable.h"
#include "reports/ChartDrawing.h"
#include "reports/ChartReport.h"

// A counted chart: the picture, the total under it, and links to print it and to go back to its
// configuration page with the same choices.
class TF_ChartReportView : public TF_BaseMenu {
public:
    TF_ChartReportView(TUserSession& session, const TTextTable& texts, const TChartReport& report,
                       TChartReportData data);

    TGrid& grdMain;
    TLink& lnkPrint;
    TLink& lnkBack;
    TChartImage& IWChart1;
    TLabel& lblCount;

    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

    const TChartReportData& Data() const { return Data_; }
    int64_t Total() const { return Total_; }
    const std::vector<TChartPoint>& Points() const { return Points_; }

protected:
    void ApplyTexts() override;
    virtual void lnkBackClick() = 0;

private:
    void lnkPrintClick();

    TChartReportData Data_;
    std::vector<TChartPoint> Points_;
    int64_t Total_ = 0;
};

class TF_OCcurrenceReportView : public TF_ChartReportView {
public:
    TF_OCcurrenceReportView(TUserSession& session, const TOccurrenceChartReport& report, TChartReportData data,
                            TOccurrenceChartReportFilter filter);
    const TOccurrenceChartReportFilter& Filter() const { return Filter_; }

protected:
    void lnkBackClick() override;

private:
    TOccurrenceChartReportFilter Filter_;
};

class TF_RequestReportView : public TF_ChartReportView {
public:
    TF_RequestReportView(TUserSession& session, const TRequestChartReport& report, TChartReportData data,
                         TRequestChartReportFilter filter);
    const TRequestChartReportFilter& Filter() const { return Filter_; }

protected:
    void lnkBackClick() override;

private:
    TRequestChartReportFilter Filter_;
};

// Open the chart page of the kind; the page keeps a copy of the filter for its way back.
void ShowOccurrenceChart(const TOccurrenceChartReport& report, const TChartReportData& data,
                         const TOccurrenceChartReportFilter& filter);
void ShowRequestChart(const TRequestChartReport& report, const TChartReportData& data,
                      const TRequestChartReportFilter& filter);
