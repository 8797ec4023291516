/*
 * Checks the day-number encoding of dates, where day 0 is 1899-12-30 and the fraction of a day is
 * the time of day. It covers round trips through the encoding and through ISO text, the text forms
 * the parser accepts and rejects, the leap-year rules, and that Now falls within a plausible
 * range.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/DateTime.h"

namespace {

TEST(DateTime, EpochAndKnownDayNumbers) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    // 1900-01-01 lies two days after the epoch of 1899-12-30.
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30, 12, 0, 0, 0}), 0.5);
    // Before the epoch the fraction still counts forward from midnight.
    EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
}

TEST(DateTime, EncodeDecodeRoundTrip) {
    // These cover the epoch, a pre-epoch time with milliseconds, the end of February in the
    // non-leap year 1900, the leap day of 2000, and the extreme years 1 and 9999. Milliseconds
    // must come back exactly, so decoding must not lose them to rounding.
    const TDateTimeParts moments[] = {
        {1899, 12, 30, 0, 0, 0, 0}, {1899, 12, 29, 6, 30, 15, 250}, {1900, 2, 28, 23, 59, 59, 999},
        {2000, 2, 29, 12, 0, 0, 1}, {2023, 12, 31, 23, 59, 59, 0},  {9999, 12, 31, 23, 59, 59, 999},
        {1, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& p : moments) {
        const TDateTimeParts back = DecodeDateTime(EncodeDateTime(p));
        EXPECT_EQ(back.Year, p.Year);
        EXPECT_EQ(back.Month, p.Month);
        EXPECT_EQ(back.Day, p.Day);
        EXPECT_EQ(back.Hour, p.Hour);
        EXPECT_EQ(back.Minute, p.Minute);
        EXPECT_EQ(back.Second, p.Second);
        EXPECT_EQ(back.Millisecond, p.Millisecond) << p.Year << "-" << p.Month << "-" << p.Day;
    }
}

TEST(DateTime, IsoTextRoundTrip) {
    const TDateTime value = EncodeDateTime({2024, 3, 5, 7, 8, 9, 0});
    EXPECT_EQ(FormatIsoDateTime(value), "2024-03-05 07:08:09");
    const auto parsed = ParseIsoDateTime("2024-03-05 07:08:09");
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(*parsed, value);
}

TEST(DateTime, ParseIsoAcceptedForms) {
    struct Case {
        const char* text;
        TDateTimeParts parts;
    };
    // Fields left out of the parts are zero. Fractions are cut to milliseconds rather than
    // rounded, so ".1234" gives 123 and ".5" gives 500. Surrounding spaces are ignored, and "T"
    // may separate date from time.
    const Case cases[] = {
        {"2024-02-29", {2024, 2, 29}},
        {"2024-02-29 13:45", {2024, 2, 29, 13, 45}},
        {"2024-02-29T13:45:10", {2024, 2, 29, 13, 45, 10}},
        {"2024-02-29 13:45:10.5", {2024, 2, 29, 13, 45, 10, 500}},
        {"  2024-02-29 13:45:10.1234 ", {2024, 2, 29, 13, 45, 10, 123}},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseIsoDateTime(c.text);
        ASSERT_TRUE(parsed) << c.text;
        // The tolerance of 1e-9 day is about 86 microseconds, well under one millisecond.
        EXPECT_NEAR(*parsed, EncodeDateTime(c.parts), 1e-9) << c.text;
    }
}

TEST(DateTime, ParseIsoRejectsInvalidMoments) {
    // These are rejected: February 29 in 2023, month 13, April 31, hour 24, minute 60, second 60,
    // a one-digit month, slashes, trailing text, empty text, a dot with no digits after it, and
    // year 0.
    const char* rejected[] = {
        "2023-02-29",          "2024-13-01", "2024-04-31", "2024-01-01 24:00", "2024-01-01 12:60",
        "2024-01-01 12:00:60", "2024-1-01",  "2024/01/01", "2024-01-01x",      "",
        "2024-01-01 12:00.",   "0000-01-01"};
    for (const char* text : rejected)
        EXPECT_FALSE(ParseIsoDateTime(text)) << text;
}

TEST(DateTime, CalendarRules) {
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    // Century years are leap years only when divisible by 400, so 1900 has 28 days in February and
    // 2000 has 29.
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_FALSE(IsValidDate(2023, 2, 29));
    EXPECT_TRUE(IsValidDate(2024, 2, 29));
}

TEST(DateTime, NowIsToday) {
    const TDateTime now = Now();
    // Only bounds are checked, since the clock's exact value cannot be known in advance.
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
    EXPECT_LT(now, EncodeDate(2200, 1, 1));
}

}  // namespace
