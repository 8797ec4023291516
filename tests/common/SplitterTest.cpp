/*
 * Table-driven tests for the splitting and key-lookup helpers in Utils. CountFields and
 * SplitFields must agree: the count sizes the target array and count - 1 is passed as the last
 * index SplitFields may fill. SplitFields returns false, leaving the array as it was, when the
 * pieces need more room than that index or the array gives. Further tests pin down word splitting
 * with quotes, splitting at the first separator, case-insensitive lookups in keyed lists and exact
 * key=value parsing.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Utils.h"

namespace {

// One case: the text, its separator and the expected trimmed pieces, whose count is also the
// expected CountFields result.
struct FieldCase {
    const char* text;
    char separator;
    TStringArray pieces;
};

// The cases show the rules: blank text has no fields, pieces are trimmed, and a last piece that is
// empty after trimming is dropped, while empty leading or inner pieces stay. With a blank
// separator, inner runs of blanks still give empty pieces.
const FieldCase kFieldCases[] = {
    {"", ',', {}},
    {"   ", ',', {}},
    {"a", ',', {"a"}},
    {"a,b,", ',', {"a", "b"}},
    {"a,,b", ',', {"a", "", "b"}},
    {" a , b ", ',', {"a", "b"}},
    {",a", ',', {"", "a"}},
    {"a, ", ',', {"a"}},
    {"a, ,", ',', {"a", ""}},
    {"cam 1;cam 2", ';', {"cam 1", "cam 2"}},
    {"  a  b ", ' ', {"a", "", "b"}},
};

TEST(FieldSplitter, CountAndPiecesAgree) {
    for (const auto& c : kFieldCases) {
        const int count = CountFields(c.text, c.separator);
        EXPECT_EQ(count, static_cast<int>(c.pieces.size())) << '"' << c.text << '"';
        TStringArray fields(count);
        // For the empty cases count is 0, so the last index is -1 and SplitFields must still
        // succeed on an empty array.
        ASSERT_TRUE(SplitFields(c.text, fields, count - 1, c.separator)) << '"' << c.text << '"';
        EXPECT_EQ(fields, c.pieces) << '"' << c.text << '"';
    }
}

// "a,b,c" has three pieces but index 1 allows two, so the call fails and writes nothing.
TEST(FieldSplitter, TooSmallATargetIsLeftUntouched) {
    TStringArray fields{"keep", "keep"};
    EXPECT_FALSE(SplitFields("a,b,c", fields, 1, ','));
    EXPECT_EQ(fields, (TStringArray{"keep", "keep"}));
}

// An index past the array's end makes the call fail; the array is neither filled nor grown.
TEST(FieldSplitter, LastIndexNeverReachesPastTheArray) {
    // The caller claims room for five pieces but the array holds two.
    TStringArray fields(2);
    EXPECT_FALSE(SplitFields("a,b,c", fields, 4, ','));
    EXPECT_EQ(fields.size(), 2u);
}

// One piece fills only entry 0; the entries beyond it are not cleared.
TEST(FieldSplitter, ExtraEntriesKeepTheirValues) {
    TStringArray fields{"x", "y", "z"};
    EXPECT_TRUE(SplitFields("a", fields, 2, ','));
    EXPECT_EQ(fields, (TStringArray{"a", "y", "z"}));
}

// Blanks separate words and double quotes group them; a quote also ends the word before it. Quoted
// text is trimmed and dropped when blank, an unclosed quote runs to the end, and the result
// replaces the array's old contents.
TEST(SplitWords, QuotesBlanksAndEmptyWords) {
    struct Case {
        const char* text;
        TStringArray words;
    };
    const Case cases[] = {
        {"foo \"bar baz\" qux", {"foo", "bar baz", "qux"}},
        {"abc\"def ghi\"", {"abc", "def ghi"}},
        {"camera \"porta norte\" falha", {"camera", "porta norte", "falha"}},
        {"  a   b  ", {"a", "b"}},
        {"\"  padded  \"", {"padded"}},
        {"\"\" x \"   \"", {"x"}},
        {"start \"never closed here", {"start", "never closed here"}},
        {"\"a\"b", {"a", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Pre-filled so a call that appended instead of replacing would show.
        TStringArray words{"stale"};
        SplitWords(c.text, words);
        EXPECT_EQ(words, c.words) << c.text;
    }
}

// Only the first separator splits, both sides are trimmed, and on failure both outputs are
// cleared.
TEST(SplitAt, TrimsBothSidesOfTheFirstSeparator) {
    std::string left = "old";
    std::string right = "old";
    EXPECT_TRUE(SplitAt(" key = a=b ", '=', left, right));
    EXPECT_EQ(left, "key");
    EXPECT_EQ(right, "a=b");
    EXPECT_FALSE(SplitAt("no separator", '=', left, right));
    EXPECT_EQ(left, "");
    EXPECT_EQ(right, "");
}

// Fields are split at ',' and keys at '='. The first field whose key matches ignoring case wins,
// including accented letters, and an empty value still counts as found.
TEST(FindKeyedValue, FirstFieldWithTheKeyIgnoringCase) {
    std::string value;
    EXPECT_TRUE(FindKeyedValue("ID=3, Name = Porta , count=7", ',', '=', value, "NAME"));
    EXPECT_EQ(value, "Porta");
    EXPECT_TRUE(FindKeyedValue("a=1,A=2", ',', '=', value, "a"));
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(FindKeyedValue("COUNT=,X=1", ',', '=', value, "count"));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(FindKeyedValue("Descrição=câmera", ',', '=', value, "DESCRIÇÃO"));
    EXPECT_EQ(value, "câmera");
    value = "stale";
    // "COUNTER" is a longer key and the bare "COUNT" field has no '=', so nothing matches and the
    // value is cleared.
    EXPECT_FALSE(FindKeyedValue("COUNTER=1,COUNT", ',', '=', value, "COUNT"));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(FindKeyedValue("", ',', '=', value, "COUNT"));
}

// Splits at the first '=' without trimming. Both sides must be non-empty for true, but the sides
// are still handed back when a separator exists; without one both are cleared.
TEST(SplitKeyValue, BothSidesMustBeNonEmptyAndStayUntrimmed) {
    struct Case {
        const char* text;
        bool ok;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"CAMERA=a,b", true, "CAMERA", "a,b"},
        {" K = v ", true, " K ", " v "},
        {"K=a=b", true, "K", "a=b"},
        {"K=", false, "K", ""},
        {"=v", false, "", "v"},
        {"none", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string key = "old";
        std::string value = "old";
        EXPECT_EQ(SplitKeyValue(c.text, key, value), c.ok) << c.text;
        EXPECT_EQ(key, c.key) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// The match is case-sensitive and the line's value must be non-empty, so "SIZE1=" and "size1=5"
// are skipped and index 3 wins over the later 4. A miss gives -1 and clears key and value.
TEST(IndexOfKey, ExactKeyOfAValidLine) {
    const TStringArray lines{"REDIRECT=OCCURRENCE_INSERT", "SIZE1=", "size1=5", "SIZE1=120", "SIZE1=99"};
    std::string key;
    std::string value;
    EXPECT_EQ(IndexOfKey(lines, "SIZE1", key, value), 3);
    EXPECT_EQ(key, "SIZE1");
    EXPECT_EQ(value, "120");
    EXPECT_EQ(IndexOfKey(lines, "SIZE2", key, value), -1);
    EXPECT_EQ(key, "");
    EXPECT_EQ(value, "");
}

}  // namespace
