#pragma once

#include <functional>
#include <memory>

#include "core/BasePages.h"
#include "data/RequestFilterData.h"
#include "web/DataGrid.h"

// Where a request list was opened from, which decides where its Back leads.
enum class TRequestListOrigin { MainPage, SearchPage, RequestPage };
// What a list shows: the requests the filter finds, or the current user's own (opened or reserved).
enum class TRequestListMode { Filter = 0, UserRequests = 1 };

// What a request list shows and where it came from: handed to the request page, so that its Back shows the
// same list again.
struct TRequestListSource {
    TRequestFilterData Filter;
    TRequestListOrigin Origin = TRequestListOrigin::MainPage;
    TRequestListMode Mode = TRequestListMode::Filter;
};

// The requests of a search or of the user, newest first, read one page at a time; the state picture of a
// row opens the request.
class TF_RequestList : public TF_BaseMenu {
public:
    TF_RequestList(TUserSession& session, TRequestListSource source);

    TLink& lnkBack;
    TDataGrid& grdItems;
    TGrid& grdLegend;
    TLabel& lblNoRecord;

    const TRequestListSource& Source() const { return Source_; }

protected:
    void ApplyTexts() override;
    void OnRender() override;

private:
    void lnkBackClick();
    void grdItemsImageClick(int64_t code);

    TRequestListSource Source_;
};

void ShowRequests(TRequestListSource source);
// The list of the search page's filter; its Back returns to the search page with that filter.
void ShowRequestList(const TRequestFilterData& filter);
// How a list returns to the search page with its filter; the search page sets it when the program starts.
// Without it, Back from such a list opens the main page.
void SetRequestSearchReturn(std::function<void(const TRequestFilterData&)> show);

// The menu's "Inquire" and the main page's request links.
void RegisterRequestListPages();
