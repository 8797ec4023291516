#pragma once

#include <cstdint>

#include "common/Types.h"
#include "web/Controls.h"

// A search page's date box with its first and last day. A range shows as its two days with the box ticked;
// without one, the current month with the box clear. Read gives whole days, from 00:00:00 to 23:59:59.
struct TDateRangeFields {
    TCheckBox& Box;
    TDateSelector& From;
    TDateSelector& To;

    // The years offered run from firstYear (the oldest record's; 0 when there is none) to the current one.
    void OfferYears(int32_t firstYear) const;
    // A range kept from an earlier search shows as it was, even from before the years offered.
    void Show(TDateTime from, TDateTime to) const;
    // Leaves from and to as they are while the box is clear.
    void Read(TDateTime& from, TDateTime& to) const;
};
