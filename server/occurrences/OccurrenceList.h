#pragma once

#include "core/BasePages.h"
#include "data/OccurrenceFilter.h"
#include "occurrences/OccurrenceSearch.h"
#include "web/DataGrid.h"

// One occurrence of the list as the page shows it: number, dates, operator, recorder, type, texts and custom
// values, in the session's language. Every text a user typed is escaped and keeps its line breaks.
THtml OccurrenceBlock(const TOccurrenceFilterItem& item, int language);

// The result of a search as blocks, a page at a time; the checked ones can be printed.
class TF_Occurrences : public TF_BaseMenu {
public:
    TF_Occurrences(TUserSession& session, TOccurrenceSearch search);

    enum TColumn { colSelect = 0, colBlock = 1, colDetail = 2 };

    TDataGrid& grdReport;
    TLink& lnkPrint;
    TLink& lnkBack;

    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

    const TOccurrenceSearch& Search() const { return Search_; }

protected:
    void ApplyTexts() override;

private:
    class TBlocks;
    // The search as the list stands now, for the page opened next.
    TOccurrenceSearch Current() const;

    void grdReportImageClick(int64_t position);
    void lnkPrintClick();
    void lnkBackClick();

    TOccurrenceSearch Search_;
};
