/*
 * Checks the helpers that occurrence insertion relies on: temporary folder names, clean upload
 * file names, the reading of a start moment, and the reading of the start request a client posts.
 * Each test drives one function with a table of inputs and expected results, so a new case is a
 * new row.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/DateTime.h"
#include "common/Files.h"
#include "occurrences/InsertionSupport.h"

namespace {

// Eight threads each take 2000 names and merge them under the mutex only at the end, so the lock
// does not serialise the calls under test. A set of exactly 16000 entries shows that no name came
// out twice, within a thread or across threads.
TEST(InsertionSupportTest, TemporaryNamesAreRandomHexAndNeverRepeatAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            for (int i = 0; i < kEach; ++i) mine.push_back(NewTemporaryName());
            std::lock_guard lock(mutex);
            names.insert(mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
    // Every name must be exactly 32 upper-case hexadecimal digits. ASSERT stops at the first name
    // that fails and prints it.
    const std::regex form("[0-9A-F]{32}");
    for (const std::string& name : names) ASSERT_TRUE(std::regex_match(name, form)) << name;
}

TEST(InsertionSupportTest, UploadNamesKeepOnlyASafeFileName) {
    // Each pair is a raw name and the name expected back. Everything up to the last slash,
    // backslash or colon is dropped, control characters go, and outer blanks and a trailing dot
    // are trimmed. Reserved device names such as CON or lpt1 get an underscore in front, while
    // com10 is left alone. Names that reduce to nothing, like "..", "." or "dir/", give an empty
    // string.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Clips\\portaria.avi", "portaria.avi"},
        {"../../etc/passwd", "passwd"},
        {"..", ""},
        {".", ""},
        {"clip\x01\n\x7f.avi", "clip.avi"},
        {"  espaço .jpg  ", "espaço .jpg"},
        {"CON", "_CON"},
        {"lpt1.txt", "_lpt1.txt"},
        {"com10.txt", "com10.txt"},
        {"nome.", "nome"},
        {"a/b\\c:d", "d"},
        {"Câmera Ção.mp4", "Câmera Ção.mp4"},
        {"\xff\xfe" "bad.bin", "bad.bin"},
        {"", ""},
        {"dir/", ""},
    };
    for (const auto& [raw, expected] : cases) {
        const std::string safe = SafeUploadName(raw);
        EXPECT_EQ(safe, expected) << raw;
    }
    // A 504-byte name must come back no longer than 200 bytes.
    EXPECT_LE(SafeUploadName(std::string(500, 'a') + ".avi").size(), 200u);
    // A cut never splits a character.
    std::string accents;
    // Each "é" is two bytes, so 150 of them make 300 bytes. A cut to at most 200 bytes that keeps
    // whole characters must leave an even count.
    for (int i = 0; i < 150; ++i) accents += "é";
    const std::string cut = SafeUploadName(accents);
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_LE(cut.size(), 200u);
}

TEST(InsertionSupportTest, TheStartMomentIsReadInTheAgreedAndTheServersFormat) {
    // The left column is accepted input and the right is the same moment written back. The day
    // comes first in 12/11/2026, so it reads as 12 November. Missing seconds, or a missing time,
    // become zero.
    const std::pair<std::string, std::string> good[] = {
        {"2026-12-12 14:30:05", "2026-12-12 14:30:05"},
        {"2026-12-12T14:30", "2026-12-12 14:30:00"},
        {"12/11/2026 14:30:05", "2026-11-12 14:30:05"},
        {"01/02/2026 08:00", "2026-02-01 08:00:00"},
        {"01/02/2026", "2026-02-01 00:00:00"},
    };
    for (const auto& [text, expected] : good) {
        const auto parsed = ParseStartDateTime(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(FormatIsoDateTime(*parsed), expected) << text;
    }
    // Each of these is refused: empty or non-date text, 31 February, month 13, hour 25, trailing
    // text, and one-digit day or month with a two-digit year.
    for (const char* bad : {"", "amanhã", "31/02/2026 10:00:00", "2026-13-01", "12/12/2026 25:00:00",
                            "12/12/2026 10:00:00 extra", "1/2/26"}) {
        EXPECT_FALSE(ParseStartDateTime(bad)) << bad;
    }
}

TEST(InsertionSupportTest, BadStartParametersAreLeftOutAndTheRestIsRead) {
    // A bad DATETIME leaves the moment unset. CAMERA is split on commas, each entry is trimmed and
    // the empty last entry is dropped. A FILEn with no SIZEn, a SIZEn that is not a number, or a
    // name that reduces to nothing is left out, so three of six files remain, in posted order.
    const TStartRequest start = ReadStartRequest({
        {"Redirect", "OCCURRENCE_INSERT"},
        {"DATETIME", "quando?"},
        {"CAMERA", "Portaria, Garagem Ção ,"},
        {"FILE0", "C:\\Clips\\sem tamanho.avi"},
        {"FILE1", "C:\\Clips\\um.avi"},
        {"SIZE1", "1024"},
        {"FILE2", "C:\\Clips\\dois.avi"},
        {"SIZE2", "muito"},
        {"FILE3", "C:\\..\\"},
        {"SIZE3", "5"},
        {"FILE4", "C:\\Clips\\C\xe2mera.jpg"},  // the single-byte text of older clients
        {"SIZE4", "7"},
        {"FILE5", "C:\\Clips\\Câmera.avi"},
        {"SIZE5", "8"},
    });
    EXPECT_FALSE(start.DateTime);
    EXPECT_EQ(start.Cameras, (TStringArray{"Portaria", "Garagem Ção"}));
    ASSERT_EQ(start.Files.size(), 3u);
    EXPECT_EQ(start.Files[0].Name, "um.avi");
    EXPECT_EQ(start.Files[0].Size, 1024);
    // The single-byte name of FILE4 must come back as the same text that FILE5 was posted in.
    EXPECT_EQ(start.Files[1].Name, "Câmera.jpg");
    EXPECT_EQ(start.Files[2].Name, "Câmera.avi");
    EXPECT_EQ(start.Files[2].Size, 8);
}

}  // namespace
