/*
 * Joins a checkbox and two date selectors into an optional date range. Show fills the selectors
 * and widens their year bounds. OfferYears sets those bounds outright, so calling it after Show
 * could drop a year that Show added.
 */
#include "core/DateRangeFields.h"

#include <algorithm>

#include "common/DateTime.h"

void TDateRangeFields::OfferYears(int32_t firstYear) const {
    const int current = DecodeDateTime(Now()).Year;
    for (TDateSelector* selector : {&From, &To}) {
        // A zero or negative firstYear offers only the current year, and a future one is clamped
        // to the current year.
        selector->FirstYear = firstYear > 0 ? std::min(static_cast<int>(firstYear), current) : current;
        selector->LastYear = current;
    }
}

void TDateRangeFields::Show(TDateTime from, TDateTime to) const {
    Box.Checked = from != kNoDateTime;
    if (!Box.Checked) {
        const TDateTimeParts today = DecodeDateTime(Now());
        // With no range given, the current month is shown.
        from = EncodeDate(today.Year, today.Month, 1);
        to = EncodeDate(today.Year, today.Month, DaysInMonth(today.Year, today.Month));
    }
    for (auto [selector, date] : {std::pair{&From, from}, std::pair{&To, to}}) {
        selector->Date = StartOfDay(date);
        const int year = DecodeDateTime(selector->Date).Year;
        selector->FirstYear = std::min(selector->FirstYear, year);
        selector->LastYear = std::max(selector->LastYear, year);
    }
}

void TDateRangeFields::Read(TDateTime& from, TDateTime& to) const {
    // An unchecked box or an empty selector leaves the caller's values unchanged.
    if (!Box.Checked || From.Date == kNoDateTime || To.Date == kNoDateTime)
        return;
    from = StartOfDay(From.Date);
    // Whole days, so a single-day range covers that entire day.
    to = EndOfDay(To.Date);
}
