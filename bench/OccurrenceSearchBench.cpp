// The occurrence search over a large log, on SQLite and (when TELVORA_TEST_PG names a server) PostgreSQL:
// generated occurrences (default 1 000 000: ~200-character descriptions over two years, 20 types, 50
// operators, 300 cameras), then the median and 90th percentile of
//   - a word search for a selective word through the trigram index, and the same rows found by a plain scan;
//   - a word found in many descriptions, through the index;
//   - a word shorter than three characters (always a scan);
//   - the first page of an empty search, newest first (the key list and the items of ten occurrences);
// and the last page of the empty search (its numbers read at the deepest offset). A result keeps the numbers
// of the stretches read, never all of them, so its memory does not grow with the matches.
// Usage: bench_occurrence_search [occurrences] [folder for the SQLite file]. The generated databases are kept
// (SQLite file, PostgreSQL schema bench_occurrences) and reused by a later run with the same count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "data/OccurrenceFilter.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRareWord = "hidrante";  // in one occurrence of 10 000
constexpr int kRareEvery = 10000;
constexpr int kRuns = 15;

struct TTimes {
    double P50 = 0;
    double P90 = 0;
};

TTimes Measure(const std::function<void()>& run) {
    run();  // warm the caches as a server that has been running would have them
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

// Pronounceable filler words; none of them holds the rare word or three letters of it in a row.
std::vector<std::string> Vocabulary(std::mt19937& random) {
    const char* syllables[] = {"ba", "ce", "co", "fo", "gu", "la", "me", "ni", "po", "ru",
                               "sa", "ve", "zo", "cha", "lhe", "nho", "ção", "são", "pé", "xu"};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        const int count = 2 + int(random() % 3);
        for (int s = 0; s < count; ++s)
            word += syllables[random() % std::size(syllables)];
        words.push_back(word);
    }
    return words;
}

int64_t Count(TDatabaseConnection& connection, const std::string& table) {
    return connection.Query("SELECT COUNT(*) AS N FROM " + table).FieldAt(0, "N").AsInt64();
}

void Generate(TDatabaseConnection& connection, int occurrences) {
    std::mt19937 random(20261213);
    const std::vector<std::string> words = Vocabulary(random);
    {
        TTransactionScope scope(connection);
        for (int i = 1; i <= 20; ++i)
            connection.Execute("INSERT INTO T_OCCURRENCE_TYPES (CODE_PK, CODE, NAME, ENABLED) VALUES (?, ?, ?, 1)",
                               {int64_t{i}, int64_t{i}, "Tipo " + std::to_string(i)});
        for (int i = 2; i <= 51; ++i) {
            connection.Execute(
                "INSERT INTO T_USERS (CODE_PK, CODE, NAME, ENABLED, USERNAME, CHANGE_PASSWORD) VALUES (?, ?, ?, 1, ?, 0)",
                {int64_t{i}, int64_t{i}, "Operador " + std::to_string(i), "op" + std::to_string(i)});
            connection.Execute("INSERT INTO T_USERS_USER_TYPES (USER_CODE, USERTYPE) VALUES (?, 2)", {int64_t{i}});
        }
        for (int i = 1; i <= 300; ++i)
            connection.Execute("INSERT INTO T_CAMERAS (CODE_PK, NAME, ENABLED) VALUES (?, ?, 1)",
                               {int64_t{i}, "Câmera " + std::to_string(i)});
        scope.Commit();
    }
    const TDateTime first = EncodeDateTime({2024, 1, 1, 0, 0, 0, 0});
    const double step = 730.0 / occurrences;
    constexpr int kRowsPerStatement = 500;
    const int kRowsPerTransaction = 20000;
    for (int start = 1; start <= occurrences; start += kRowsPerTransaction) {
        TTransactionScope scope(connection);
        for (int block = start; block < std::min(start + kRowsPerTransaction, occurrences + 1); block += kRowsPerStatement) {
            std::string sql = "INSERT INTO T_OCCURRENCES (CODE, OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OWNER, "
                              "OCCURRENCE, ARRANGEMENTS, DATE) VALUES ";
            std::string cameras = "INSERT INTO T_OCCURRENCE_CAMERAS (OCCURRENCE, CAMERA) VALUES ";
            std::vector<TDbValue> values, cameraValues;
            const int end = std::min(block + kRowsPerStatement, occurrences + 1);
            for (int code = block; code < end; ++code) {
                std::string text;
                while (text.size() < 200)
                    text += (text.empty() ? "" : " ") + words[random() % words.size()];
                if (code % kRareEvery == 0)
                    text.insert(text.find(' ') + 1, std::string(kRareWord) + " ");
                const TDateTime when = first + step * code;
                const int64_t op = 2 + code % 50;
                sql += code == block ? "(?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?)";
                values.insert(values.end(), {int64_t{code}, TDbTimestamp{when}, int64_t{1 + code % 20}, op, op, text,
                                             words[random() % words.size()], TDbTimestamp{when + 0.01}});
                const int64_t camera = 1 + random() % 300;
                cameras += code == block ? "(?, ?)" : ", (?, ?)";
                cameraValues.insert(cameraValues.end(), {int64_t{code}, camera});
            }
            connection.Execute(sql, values);
            connection.Execute(cameras, cameraValues);
        }
        scope.Commit();
    }
}

void Run(const std::string& name, const std::string& connectionString, int occurrences) {
    TDatabaseConnection connection;
    connection.SetConnectionString(connectionString);
    TDatabaseTimeouts timeouts;
    timeouts.Statement = std::chrono::milliseconds(0);
    connection.SetTimeouts(timeouts);
    connection.Open();
    const int64_t stored = Count(connection, "T_OCCURRENCES");
    if (stored != occurrences) {
        if (stored != 0) {
            std::printf("%s: the database holds %lld occurrences, not %d: remove it first\n", name.c_str(),
                        static_cast<long long>(stored), occurrences);
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        Generate(connection, occurrences);
        // A server that has been running has its insert-only table vacuumed by autovacuum.
        // (VACUUM runs outside a transaction: a reading call does not open one on PostgreSQL.)
        if (connection.Backend() == TDatabaseBackend::PostgreSQL)
            connection.Query("VACUUM ANALYZE");
        std::printf("%s: generated %d occurrences in %.0f s\n", name.c_str(), occurrences,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    TOccurrenceFilter filter(connection);
    TOccurrenceFilterData rare;
    rare.OccurrenceWords = kRareWord;
    size_t found = 0;
    const TTimes indexed = Measure([&] {
        const TOccurrenceMatches matches = filter.Select(rare);
        found = matches.Count();
        filter.Load(matches.Slice(0, 10));
    });

    // The same rows found the way a search without the index would: SQLite folds and compares every
    // description, PostgreSQL compares every stored folded description.
    size_t scanned = 0;
    const bool postgres = connection.Backend() == TDatabaseBackend::PostgreSQL;
    const TTimes scan = Measure([&] {
        TTransactionScope scope(connection);
        if (postgres) {
            connection.Execute("SET LOCAL enable_bitmapscan = off");
            connection.Execute("SET LOCAL enable_indexscan = off");
        }
        const std::vector<int32_t> keys = connection.QueryKeys(
            std::string("SELECT V.T_OCCURRENCES_CODE FROM V_OCCURRENCES V WHERE ") +
                (postgres ? "V.T_OCCURRENCES_OCCURRENCE_FOLDED" : "TV_FOLD(V.T_OCCURRENCES_OCCURRENCE)") +
                " LIKE ? ESCAPE '\\'" + OccurrenceOrderBy(rare),
            {ContainsPattern(kRareWord)});
        scanned = keys.size();
        filter.Load(std::span<const int32_t>(keys).first(std::min<size_t>(10, keys.size())));
        scope.Commit();
    });

    // A word in a good part of the descriptions: the index hands over many numbers, yet must not be slower
    // than the scan above.
    TOccurrenceFilterData common;
    common.OccurrenceWords = "chap";
    size_t commonFound = 0;
    const TTimes commonWord = Measure([&] {
        const TOccurrenceMatches matches = filter.Select(common);
        commonFound = matches.Count();
        filter.Load(matches.Slice(0, 10));
    });

    TOccurrenceFilterData shortWord;
    shortWord.OccurrenceWords = "xu";
    size_t shortFound = 0;
    const TTimes shortScan = Measure([&] { shortFound = filter.Select(shortWord).Count(); });

    TOccurrenceFilterData everything;
    size_t all = 0;
    const TTimes firstPage = Measure([&] {
        const TOccurrenceMatches matches = filter.Select(everything);
        all = matches.Count();
        filter.Load(matches.Slice(0, 10));
    });

    std::printf("%s, %d occurrences (median / 90th percentile of %d runs):\n", name.c_str(), occurrences, kRuns);
    std::printf("  word \"%s\", trigram index: %8.1f / %8.1f ms  (%zu found)\n", kRareWord, indexed.P50, indexed.P90, found);
    std::printf("  same word, plain scan:        %8.1f / %8.1f ms  (%zu found)\n", scan.P50, scan.P90, scanned);
    std::printf("  word \"chap\", trigram index:    %8.1f / %8.1f ms  (%zu found)\n", commonWord.P50, commonWord.P90,
                commonFound);
    std::printf("  word \"xu\" (short, scan):       %8.1f / %8.1f ms  (%zu found)\n", shortScan.P50, shortScan.P90, shortFound);
    std::printf("  empty search, first page:     %8.1f / %8.1f ms  (%zu found)\n", firstPage.P50, firstPage.P90, all);

    // The last page of the empty search, the deepest stretch of numbers a user can ask for.
    const TTimes lastPage = Measure([&] {
        const TOccurrenceMatches matches = filter.Select(everything);
        filter.Load(matches.Slice(matches.Count() - 10, 10));
    });
    std::printf("  empty search, last page:      %8.1f / %8.1f ms\n", lastPage.P50, lastPage.P90);
}

}  // namespace

int main(int argc, char** argv) {
    const int occurrences = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    try {
        Run("SQLite", "sqlite3:db=" + (folder / ("telvora-search-" + std::to_string(occurrences) + ".db")).string() +
                          " timeout=30",
            occurrences);
        if (const char* server = std::getenv("TELVORA_TEST_PG")) {
            const std::string schema = "bench_occurrences_" + std::to_string(occurrences);
            {
                TDatabaseConnection admin;
                admin.SetConnectionString(server);
                admin.Open();
                admin.Execute("CREATE SCHEMA IF NOT EXISTS " + schema);
            }
            Run("PostgreSQL", std::string(server) + " options='-c search_path=" + schema + "'", occurrences);
        } else {
            std::printf("PostgreSQL: TELVORA_TEST_PG is not set\n");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_occurrence_search: %s\n", error.what());
        return 1;
    }
    return 0;
}
