/*
 * Tests the text, list, number, date and random helpers of Utils and DateTime. Text functions take
 * UTF-8 strings and fold case for ASCII letters and for letters that have a capital in
 * Windows-1252; other characters and ill-formed bytes pass through. Other tests pin exact outputs:
 * rounding ties, duration text in Portuguese, day bounds of TDateTime, password letters and a
 * chi-square check of their spread, and which email addresses are accepted.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/DateTime.h"
#include "common/Utils.h"

namespace {

// Blanks and control characters go only at the ends; a multi-byte letter at an end stays whole.
TEST(Text, TrimRemovesBlanksAndControlsAtTheEnds) {
    EXPECT_EQ(TrimText(" \t a b \r\n"), "a b");
    EXPECT_EQ(TrimText("   "), "");
    EXPECT_EQ(TrimText(" ção "), "ção");
}

TEST(Text, UpperTextFoldsAsciiAndWindows1252Letters) {
    EXPECT_EQ(UpperText("ação çà ÿ œ š ž abc"), "AÇÃO ÇÀ Ÿ Œ Š Ž ABC");
    // Not letters, or no capital in the code page: unchanged.
    EXPECT_EQ(UpperText("÷ ß µ 1-2 ж"), "÷ ß µ 1-2 ж");
    // Ill-formed bytes pass through as they are.
    EXPECT_EQ(UpperText("a\xFF"
                        "b"),
              "A\xFF"
              "B");
}

// Only case may differ: accents matter, lengths must match, and ill-formed bytes compare as bytes,
// not as letters.
TEST(Text, SameTextIgnoresCaseOnly) {
    EXPECT_TRUE(SameText("ÇÃO", "ção"));
    EXPECT_TRUE(SameText("José da Silva", "JOSÉ DA SILVA"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("José", "Jose"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_FALSE(SameText("a\xC3", "a\xE3"));
}

// With the unique flag an entry equal ignoring case blocks the append; without it the text is
// appended anyway, giving the second "ABC".
TEST(Lists, AppendTextUniqueComparesIgnoringCase) {
    TStringArray list{"abc", "Ação"};
    AppendText("ABC", list, true);
    AppendText("AÇÃO", list, true);
    AppendText("ABC", list, false);
    AppendText("new", list, true);
    EXPECT_EQ(list, (TStringArray{"abc", "Ação", "ABC", "new"}));
}

// Duplicates are checked against the target and against entries added earlier in the same call, so
// "B" and "A" are skipped.
TEST(Lists, AppendTextsKeepsOrderAndHandlesTheSameArray) {
    TStringArray target{"b"};
    AppendTexts({"a", "B", "c", "A"}, target, true);
    EXPECT_EQ(target, (TStringArray{"b", "a", "c"}));

    TStringArray self{"x", "y"};
    // Appending an array to itself must copy only the entries it had at the start: x, y becomes x,
    // y, x, y.
    AppendTexts(self, self, false);
    EXPECT_EQ(self, (TStringArray{"x", "y", "x", "y"}));
    AppendTexts(self, self, true);
    EXPECT_EQ(self.size(), 4u);
}

TEST(Lists, SmallHelpers) {
    TIntegerArray numbers;
    AppendInteger(-100, numbers);
    AppendInteger(7, numbers);
    EXPECT_EQ(numbers, (TIntegerArray{-100, 7}));
    EXPECT_EQ(IfThenText(true, "yes", "no"), "yes");
    EXPECT_EQ(IfThenText(false, "yes", "no"), "no");
    EXPECT_EQ(LayoutTop(3, 25, 20, false), 103);
    EXPECT_EQ(LayoutTop(3, 25, 20, true), 121);
}

TEST(RoundHalfEven, TiesGoToTheEvenInteger) {
    const std::pair<double, int64_t> cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},  {3.5, 4},  {-0.5, 0},
                                                {-1.5, -2}, {-2.5, -2}, {2.49, 2}, {2.51, 3}, {-2.51, -3}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(RoundHalfEven(value), expected) << value;
}

// Under 1440 minutes the text is HH:MM. From one day on a day count comes first, singular "dia"
// only for 1. For 3000: 2 days are 2880 minutes, leaving 120, "02:00".
TEST(DurationText, DaysHoursAndMinutes) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00"},
        {59, "00:59"},
        {90, "01:30"},
        {1439, "23:59"},
        {1440, "1 dia e 00:00"},
        {1500, "1 dia e 01:00"},
        {2879, "1 dia e 23:59"},
        {2880, "2 dias e 00:00"},
        {3000, "2 dias e 02:00"},
        {14 * 1440 + 61, "14 dias e 01:01"},
        {int64_t{1'000'000} * 1440 + 5, "1000000 dias e 00:05"},
    };
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(DurationText(minutes), text) << minutes;
}

// StartOfDay keeps the date with time zero; EndOfDay sets 23:59:59 with zero milliseconds.
TEST(DayBounds, KeepTheDateAndSetTheTime) {
    const TDateTime moment = EncodeDateTime({2024, 2, 29, 13, 45, 12, 345});
    EXPECT_DOUBLE_EQ(StartOfDay(moment), EncodeDate(2024, 2, 29));
    EXPECT_DOUBLE_EQ(EndOfDay(moment), EncodeDateTime({2024, 2, 29, 23, 59, 59, 0}));
    // Before 1899-12-30 the day number is negative but the time still counts forward.
    const TDateTime early = EncodeDateTime({1899, 12, 29, 6, 0, 0, 0});
    EXPECT_DOUBLE_EQ(StartOfDay(early), EncodeDate(1899, 12, 29));
    EXPECT_DOUBLE_EQ(EndOfDay(early), EncodeDateTime({1899, 12, 29, 23, 59, 59, 0}));
}

// Two thousand passwords of ten letters each: every letter in a..y, all 25 letters seen, and no
// password twice.
TEST(RandomPassword, TenLettersFromAToY) {
    std::set<char> seen;
    std::set<std::string> passwords;
    for (int i = 0; i < 2000; ++i) {
        const std::string password = RandomPassword();
        ASSERT_EQ(password.size(), 10u);
        for (const char c : password) {
            ASSERT_GE(c, 'a');
            ASSERT_LE(c, 'y');
            seen.insert(c);
        }
        passwords.insert(password);
    }
    // 20 000 draws reach every letter, and calls in quick succession do not repeat (as a clock seed would).
    EXPECT_EQ(seen.size(), 25u);
    EXPECT_EQ(passwords.size(), 2000u);
}

// 25 000 passwords of ten letters give 250 000 letters, 10 000 expected per letter; the statistic
// sums squared deviations divided by that expectation.
TEST(RandomPassword, LettersAreDrawnUniformly) {
    // With byte % 25 and no rejection the letters "a".."f" come about 4% more often than the rest; over
    // 250 000 letters that is far outside the chi-square bound used here.
    int counts[25] = {};
    for (int i = 0; i < 25'000; ++i) {
        for (const char c : RandomPassword())
            ++counts[c - 'a'];
    }
    const double expected = 250'000.0 / 25;
    double chiSquare = 0;
    for (const int count : counts)
        chiSquare += (count - expected) * (count - expected) / expected;
    // 24 degrees of freedom: the 99.99th percentile is about 59.
    EXPECT_LT(chiSquare, 59.0);
}

// Accepts one bare ASCII address: no lists, display names or blanks. The local part may not begin
// with or repeat a dot and has at most 64 characters. Domain labels must be non-empty and not
// begin with a hyphen, and there is no trailing dot, though a domain without any dot is allowed.
TEST(Utils, IsValidEmailAddress) {
    const std::pair<const char*, bool> cases[] = {
        {"joana@example.com", true},
        {"j.prado+alertas@mail.example.com.br", true},
        {"o'neil@example.com", true},
        {"operador@servidor", true},  // a mail host of the local network
        {"poison@x.test,", false},
        {"a@b.com, c@d.com", false},
        {"Joana <joana@example.com>", false},
        {"joana@example.com ", false},
        {"a b@example.com", false},
        {"joana", false},
        {"@example.com", false},
        {"joana@", false},
        {"joana@@example.com", false},
        {".joana@example.com", false},
        {"jo..ana@example.com", false},
        {"joana@-example.com", false},
        {"joana@example..com", false},
        {"joana@example.com.", false},
        {"joão@example.com", false},
        {"", false},
    };
    for (const auto& [address, valid] : cases)
        EXPECT_EQ(IsValidEmailAddress(address), valid) << address;
    EXPECT_TRUE(IsValidEmailAddress(std::string(64, 'a') + "@example.com"));
    EXPECT_FALSE(IsValidEmailAddress(std::string(65, 'a') + "@example.com"));
}

}  // namespace
