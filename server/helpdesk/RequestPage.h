#pragma once

#include <string>
#include <vector>

#include "core/BasePages.h"
#include "data/Devices.h"
#include "data/Request.h"
#include "helpdesk/RequestListPage.h"
#include "web/DataGrid.h"

// One request with everything known about it, and the section of its next step for the user who may take
// it: the reservation for a technician, the resolution for the reserving technician, the approval for the
// opener. Each step is checked again on the server when its button is pressed.
class TF_Request : public TF_BaseMenu {
public:
    TF_Request(TUserSession& session, int32_t code, TRequestListSource source);

    TGrid& grdLinks;
    TLink& lnkBack;
    TLink& lnkPrint;
    TGrid& grdMain;
    TGrid& grdData;
    TGrid& grdReserve;
    THtmlText& txtReserve;
    TButton& btnReserve;
    TGrid& grdSolve;
    TMemo& memArrangements;
    TDataGrid& grdCameras;
    TDataGrid& grdVideoServers;
    TDataGrid& grdIOControllers;
    TButton& btnDoneOK;
    TGrid& grdApprove;
    TRadioGroup& rbApprovation;
    TCheckBox& chkNewRequest;
    TMemo& memRemarks;
    TButton& btnApprovationOK;

    const TFullRequestData& Request() const { return Full_; }
    // The [label, value] rows of the request's data, as shown and printed; a heading has no value.
    TMultiStringArray DataRows() const;

protected:
    void ApplyTexts() override;
    void OnRender() override;

private:
    enum class TSection { None, Reserve, Solve, Approve };
    // The section the user may use for the request as it stands.
    TSection SectionFor(const TFullRequestData& request) const;
    // Reads the request again; true when it still allows the section to the user. Otherwise it says why,
    // and the page shows the request as it is now.
    bool StillAllowed(TSection section);
    void Reload();
    void LoadDevices();
    void BuildDataGrid();
    void AddCaption(TGrid& grid, std::string_view textId, bool heading = false);

    void lnkBackClick();
    void lnkPrintClick();
    void btnReserveClick();
    void btnDoneOKClick();
    void btnApprovationOKClick();
    void rbApprovationClick();

    TRequestListSource Source_;
    TFullRequestData Full_;
    TCustomFieldList SolveFields_;
    TCustomFieldList ApproveFields_;
    TCameraList Cameras_;
    TIOControllerList IOControllers_;
    TVideoServerList VideoServers_;
    bool DevicesLoaded_ = false;
    std::vector<bool> CameraChecked_, IOControllerChecked_, VideoServerChecked_;
    std::vector<std::tuple<TGrid*, size_t, std::string_view>> Captions_;
};

// Opens the request page for the request; its Back shows the list again.
void ShowRequestDetail(int32_t code, const TRequestListSource& source);
