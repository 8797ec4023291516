#pragma once

#include <vector>

#include "core/BasePages.h"
#include "core/DateRangeFields.h"
#include "data/CustomField.h"
#include "data/Devices.h"
#include "data/Occurrence.h"
#include "data/OccurrenceFilterData.h"
#include "data/User.h"
#include "web/DataGrid.h"

// The occurrence search form: number, date range, and in its advanced part types, operators, cameras, words
// of the description and of the measures and the occurrence custom fields; then the sort.
class TF_OccurrenceFilter : public TF_BaseMenu {
public:
    TF_OccurrenceFilter(TUserSession& session, TOccurrenceFilterData criteria);

    TGrid& grdMain;
    TEdit& edtOccurrenceNumber;
    TCheckBox& chkDate;
    TGrid& grdDate;
    TDateSelector& dsMinDate;
    TDateSelector& dsMaxDate;
    TGrid& grdFilters;
    TImage& imgFilters;
    TDataGrid& grdOccurrenceType;
    TDataGrid& grdOperators;
    TDataGrid& grdCameras;
    TEdit& edtOccurrence;
    TEdit& edtArrangements;
    TGrid& grdCustomFields;
    TGrid& grdSort;
    TRadioGroup& rgSort;
    TRadioGroup& rgSortType;
    TRectangle& recBottom;
    TButton& btnOK;

    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

    bool AdvancedOpen() const { return AdvancedOpen_; }
    // The criteria the form holds now.
    TOccurrenceFilterData Gather() const;

protected:
    void ApplyTexts() override;
    void OnRender() override;

private:
    // One checked-or-not row per record of a picker grid.
    struct TPickRow {
        int32_t Key;
        std::vector<std::string> Texts;
        bool Checked;
    };
    void LoadLists();
    void ShowCriteria(const TOccurrenceFilterData& criteria);
    void SetupPicker(TDataGrid& grid, std::vector<TPickRow>& rows, size_t textColumns);
    static TIntegerArray CheckedKeys(const std::vector<TPickRow>& rows);

    void imgFiltersClick();
    void btnOKClick();

    bool AdvancedOpen_ = false;
    std::vector<TPickRow> Types_;
    std::vector<TPickRow> Operators_;
    std::vector<TPickRow> Cameras_;
    TCustomFieldList Fields_;
    size_t MinDateCaptionRow_ = 0;
    size_t NumberCaptionRow_ = 0;
    size_t OccurrenceCaptionRow_ = 0;
    size_t ArrangementsCaptionRow_ = 0;
    TDateRangeFields DateRange_{chkDate, dsMinDate, dsMaxDate};
};

// The menu's "Inquire" link of the occurrence group.
void RegisterOccurrenceSearchPages();
