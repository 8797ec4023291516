#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/BasePages.h"
#include "core/DateRangeFields.h"
#include "data/CustomField.h"
#include "data/RequestFilterData.h"
#include "web/DataGrid.h"

// The request search: conditions on each of the three steps of a request (opening, resolution, approval),
// each step's section shown or hidden by its arrow, then the states and the number. OK builds the filter
// and lists the requests that match. Administrators only.
class TF_RequestSearch : public TF_BaseMenu {
public:
    // Filled from the filter, so that coming back from the list shows the last search again.
    TF_RequestSearch(TUserSession& session, const TRequestFilterData& filter);

    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

    // Columns of the pick lists: types and users show their code and name, devices name, description and
    // property. The row's key is the record's CODE_PK.
    enum : int { colTick, colCode, colName };
    enum : int { colDeviceTick, colDeviceName, colDeviceDescription, colDeviceProperty };

    TGrid& grdMain;
    TEdit& edtNumber;

    TGrid& grdInsertionHeading;
    TImage& imgInsertion;
    TRegion& regInsertion;
    TGrid& grdInsertion;
    TCheckBox& chkInsertionDate;
    TDateSelector& dsInsertionFrom;
    TDateSelector& dsInsertionTo;
    TDataGrid& grdRequestTypes;
    TDataGrid& grdOperators;
    TEdit& edtTitle;
    TEdit& edtProblems;
    TGrid& grdInsertionFields;

    TGrid& grdSolveHeading;
    TImage& imgSolve;
    TRegion& regSolve;
    TGrid& grdSolve;
    TCheckBox& chkSolveDate;
    TDateSelector& dsSolveFrom;
    TDateSelector& dsSolveTo;
    TDataGrid& grdTechnicians;
    TMemo& memArrangements;
    TGrid& grdSolveFields;
    TDataGrid& grdCameras;
    TDataGrid& grdVideoServers;
    TDataGrid& grdIOControllers;

    TGrid& grdApprovationHeading;
    TImage& imgApprovation;
    TRegion& regApprovation;
    TGrid& grdApprovation;
    TCheckBox& chkApprovartionDate;
    TDateSelector& dsApprovationFrom;
    TDateSelector& dsApprovationTo;
    TMemo& memObs;
    TGrid& grdApprovationFields;

    TCheckList& clbStatus;
    TRectangle& recBottom;
    TButton& btnOK;

    // The filter the form states now: what OK lists.
    TRequestFilterData ReadFilter() const;
    // Whether the step's section is open (its arrow points up).
    static bool IsOpen(const TImage& toggle);

protected:
    void OnRender() override;
    void ApplyTexts() override;

private:
    TDateRangeFields InsertionDates() const { return {chkInsertionDate, dsInsertionFrom, dsInsertionTo}; }
    TDateRangeFields SolveDates() const { return {chkSolveDate, dsSolveFrom, dsSolveTo}; }
    TDateRangeFields ApprovationDates() const { return {chkApprovartionDate, dsApprovationFrom, dsApprovationTo}; }
    void BuildSection(TGrid& section, const TDateRangeFields& range, std::string_view dateGrid);
    void AddPickList(TGrid& section, TDataGrid& grid, std::string_view title, bool devices);
    void LoadLists();
    void ShowFilter(const TRequestFilterData& filter);
    void btnOKClick();

    TCustomFieldList InsertionFields_;
    TCustomFieldList SolveFields_;
    TCustomFieldList ApprovationFields_;
    // A list of records to tick, under its title in a section.
    struct TPickList {
        TGrid& Section;
        TDataGrid& Grid;
        std::string_view Title;
        bool Devices;
    };
    std::vector<TPickList> PickLists_;
};

// Opens the search page filled from the filter: a cleared one from the menu, the last search from the list.
void ShowRequestSearch(const TRequestFilterData& filter);

// Makes the menu's "Advanced inquiry" link open the page with a cleared filter.
void RegisterRequestSearchPage();
