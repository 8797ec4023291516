#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Types.h"

// Calendar parts of a TDateTime. No time zone is involved: a TDateTime already is local time.
struct TDateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

TDateTime EncodeDateTime(const TDateTimeParts& parts);
TDateTime EncodeDate(int year, int month, int day);
TDateTimeParts DecodeDateTime(TDateTime value);

// The current local time of the server.
TDateTime Now();

// "yyyy-mm-dd hh:nn:ss": the form the database and the plug-in's start request use.
std::string FormatIsoDateTime(TDateTime value);
// Accepts "yyyy-mm-dd", "yyyy-mm-dd hh:nn", "yyyy-mm-dd hh:nn:ss" and a ".fff" fraction, with "T" or a blank
// between date and time; nothing when the text is not a valid moment.
std::optional<TDateTime> ParseIsoDateTime(std::string_view text);

bool IsValidDate(int year, int month, int day);
int DaysInMonth(int year, int month);

// "dd/mm/yyyy hh:nn:ss", the time left out at exactly midnight.
// FIXME: follow the DateFormat setting once the settings file carries it.
std::string RegionalDateTimeText(TDateTime value);
