/*
 * Converts between calendar date-times and TDateTime, a double whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. EncodeDateTime and DecodeDateTime go through a
 * day number counted from 1970-01-01, shifted by kEpochOffsetDays. The clock, parsing and
 * formatting functions build on those two: Now encodes the local clock, the ISO parser encodes
 * after validating the text, and both formatters decode first and drop the milliseconds.
 */
#include "common/DateTime.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to the civil date (proleptic Gregorian), after H. Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // belong to the previous year: doy for January 1 is (153 * 10 + 2) / 5 = 306, and for March 1
    // it is 0.
    y -= m <= 2;
    // era counts 400-year cycles of 146097 days, rounded towards minus infinity for negative
    // years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: doy 306 gives mp = 1532 / 153 = 10, hence month 1 and day 306 -
// 306 + 1 = 1, and the year moves back up by one.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 counted from 1970-01-01.
const int64_t kEpochOffsetDays = DaysFromCivil(1899, 12, 30);

// The digits are checked first, so from_chars always gets a run of len digits and cannot overflow
// for the widths of at most 4 used here.
bool ReadNumber(std::string_view text, size_t pos, size_t len, int& out) {
    if (pos + len > text.size()) return false;
    for (size_t i = pos; i < pos + len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    std::from_chars(text.data() + pos, text.data() + pos + len, out);
    return true;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return kDays[(month - 1) % 12];
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
    const int64_t days = DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) -
                         kEpochOffsetDays;
    const int64_t ms = ((int64_t{p.Hour} * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
    // Before the epoch the fraction still counts forward from midnight, so -1.25 is 1899-12-29 06:00.
    const double fraction = static_cast<double>(ms) / kMsPerDay;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

TDateTime EncodeDate(int year, int month, int day) { return EncodeDateTime({year, month, day}); }

TDateTimeParts DecodeDateTime(TDateTime value) {
    double whole = std::trunc(value);
    // The fraction is rounded to whole milliseconds. When it rounds up to a full day, the whole
    // part moves one day away from zero and the time becomes midnight.
    int64_t ms = std::llround(std::fabs(value - whole) * kMsPerDay);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        whole += value >= 0 ? 1 : -1;
    }
    TDateTimeParts p;
    CivilFromDays(static_cast<int64_t>(whole) + kEpochOffsetDays, p.Year, p.Month, p.Day);
    p.Millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    p.Second = static_cast<int>(ms % 60);
    ms /= 60;
    p.Minute = static_cast<int>(ms % 60);
    p.Hour = static_cast<int>(ms / 60);
    return p;
}

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The millisecond comes from the same clock reading as the seconds, so it cannot run ahead of
    // them.
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec, ms});
}

// Milliseconds are dropped, not rounded.
std::string FormatIsoDateTime(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return buffer;
}

// Accepts YYYY-MM-DD, optionally followed by a space or 'T' and hh:mm, then :ss, then '.' and one
// or more digits; spaces are trimmed at both ends, and any other text gives nullopt.
std::optional<TDateTime> ParseIsoDateTime(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    TDateTimeParts p;
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !ReadNumber(text, 0, 4, p.Year) ||
        !ReadNumber(text, 5, 2, p.Month) || !ReadNumber(text, 8, 2, p.Day)) {
        return std::nullopt;
    }
    size_t pos = 10;
    if (pos < text.size()) {
        if ((text[pos] != ' ' && text[pos] != 'T') || text.size() < pos + 6 || text[pos + 3] != ':' ||
            !ReadNumber(text, pos + 1, 2, p.Hour) || !ReadNumber(text, pos + 4, 2, p.Minute)) {
            return std::nullopt;
        }
        pos += 6;
        if (pos < text.size()) {
            if (text[pos] != ':' || !ReadNumber(text, pos + 1, 2, p.Second)) return std::nullopt;
            pos += 3;
        }
        if (pos < text.size()) {
            if (text[pos] != '.' || pos + 1 >= text.size()) return std::nullopt;
            int digits = 0;
            int ms = 0;
            // Only the first three fraction digits count, padded on the right: ".5" gives 500 ms
            // and ".12345" gives 123.
            for (size_t i = pos + 1; i < text.size(); ++i, ++digits) {
                if (text[i] < '0' || text[i] > '9') return std::nullopt;
                if (digits < 3) ms = ms * 10 + (text[i] - '0');
            }
            for (; digits < 3; ++digits) ms *= 10;
            p.Millisecond = ms;
        }
    }
    // Year 0, day 31 of a 30-day month, hour 24 and second 60 all pass the format checks and are
    // refused only here.
    if (!IsValidDate(p.Year, p.Month, p.Day) || p.Hour > 23 || p.Minute > 59 || p.Second > 59) return std::nullopt;
    return EncodeDateTime(p);
}

std::string RegionalDateTimeText(TDateTime value) {
    const TDateTimeParts parts = DecodeDateTime(value);
    char text[32];
    // An exact midnight prints the date alone; the milliseconds are not checked, so 00:00:00.500
    // also prints as a date.
    if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0) {
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", parts.Day, parts.Month, parts.Year);
    } else {
        std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", parts.Day, parts.Month, parts.Year,
                      parts.Hour, parts.Minute, parts.Second);
    }
    return text;
}
