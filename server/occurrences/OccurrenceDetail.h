#pragma once

#include <string>

#include "core/BasePages.h"
#include "data/OccurrenceFilter.h"
#include "occurrences/OccurrenceSearch.h"
#include "web/DataGrid.h"

// One occurrence of a search with its cameras and files: files download, the occurrence prints.
class TF_OccurrenceDetail : public TF_BaseMenu {
public:
    TF_OccurrenceDetail(TUserSession& session, TOccurrenceFilterItem item, TOccurrenceSearch search);

    TGrid& grdFields;
    TDataGrid& grdCameras;
    TDataGrid& grdFiles;
    TLink& lnkPrint;
    TLink& lnkBack;

    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

    const TOccurrenceFilterItem& Item() const { return Item_; }

protected:
    void ApplyTexts() override;
    void OnRender() override;

private:
    // [label, value] of every row of grdFields, in order.
    TMultiStringArray FieldRows() const;
    void grdFieldsGetCellProp();
    void grdFilesLinkClick(int64_t row);
    void lnkPrintClick();
    void lnkBackClick();

    TOccurrenceFilterItem Item_;
    TOccurrenceSearch Search_;
};
