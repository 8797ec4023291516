// Storing one occurrence as the insertion form does: the row, two cameras and three values in one
// transaction, then the form's folder renamed and two FTP uploads moved into it, on each backend.
// PostgreSQL runs when TELVORA_TEST_PG names a server (scripts/bench.sh starts one).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/DateTime.h"
#include "data/DatabaseManager.h"

namespace fs = std::filesystem;

namespace {

void InsertOccurrence(benchmark::State& state, const std::string& backend) {
    // Per-process folder that holds the SQLite file and the occurrence path "files", with the FTP
    // root beneath it.
    const fs::path folder = fs::temp_directory_path() / ("telvora-bench-occ-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "files" / "FTPRoot");
    auto connection = std::make_unique<TDatabaseConnection>();
    if (backend == "sqlite") {
        connection->SetConnectionString("sqlite3:db=" + (folder / "bench.db").string());
    } else {
        const char* server = std::getenv("TELVORA_TEST_PG");
        if (!server) {
            state.SkipWithError("TELVORA_TEST_PG is not set");
            return;
        }
        connection->SetConnectionString(server);
    }
    connection->Open();
    {
        // The manager lives only in this block, so it is destroyed before the connection is reset
        // below.
        TDatabaseManager manager(*connection);
        // The pid suffix separates this run's type, cameras and field from those of earlier runs
        // in a PostgreSQL database that persists. That is why the lookups by name below pick only
        // this run's rows.
        const std::string suffix = std::to_string(getpid());
        manager.OccurrenceTypes->Insert({0, kNoValue, "Bench " + suffix, "", true});
        TOccurrenceTypeData type;
        // The stored key is found again by name among the enabled types, because OCCURRENCE_TYPE
        // needs its CODE_PK.
        FindOccurrenceTypeByName("Bench " + suffix, manager.OccurrenceTypes->Select(true), type);
        for (const char* name : {"Bench gate ", "Bench hall "})
            manager.Cameras->Insert(TCameraData{{0, name + suffix, "", true, ""}});
        TCustomFieldData field;
        field.NAME = "Bench choice " + suffix;
        field.FIELD_TYPE = cftMultipleChoice;
        field.ENABLED = true;
        field.Items = {{-1, 0, "A", true}, {-1, 0, "B", true}, {-1, 0, "C", true}};
        manager.CustomFields->Insert(field);

        TOccurrenceData data;
        data.OCCURRENCE_DATE = data.DATE = EncodeDateTime({2024, 6, 1, 22, 15, 0, 0});
        data.OCCURRENCE_TYPE = type.CODE_PK;
        data.OPERATOR = 1;
        data.OCCURRENCE = "Gate forced open during the night shift";
        // Only the two cameras whose names end with this run's suffix are attached.
        for (const TCameraData& camera : manager.Cameras->Select(true))
            if (camera.NAME.ends_with(suffix)) data.Cameras.push_back({0, camera});
        // Every stored item of this run's field becomes a value of the occurrence, using the codes
        // the database gave the field and its items.
        for (const TCustomFieldData& stored : manager.CustomFields->Select(srOccurrences, true))
            if (stored.NAME == field.NAME)
                for (const TCustomFieldItemData& item : stored.Items)
                    data.CustomFields.push_back({0, stored.CODE, item.CODE, item.NAME, "", cftMultipleChoice});

        const std::string occurrencePath = (folder / "files").string() + "/";
        int form = 0;
        for (auto _ : state) {
            // The form folder and the files are made with timing paused, so only Insert is
            // measured. ++form, printed as 32 uppercase hex digits, gives each pass a new name.
            // For example, form 1 gives 31 zeros followed by "1".
            state.PauseTiming();
            char name[33];
            std::snprintf(name, sizeof name, "%032X", ++form);
            fs::create_directories(folder / "files" / name);
            std::ofstream(folder / "files" / name / "snapshot.png") << "png";
            // The clips are named with the form's name as a prefix inside FTPRoot.
            std::ofstream(folder / "files" / "FTPRoot" / (std::string(name) + "-clip-1.avi")) << "avi";
            std::ofstream(folder / "files" / "FTPRoot" / (std::string(name) + "-clip-2.avi")) << "avi";
            state.ResumeTiming();
            benchmark::DoNotOptimize(manager.Occurrences->Insert(data, occurrencePath, name));
        }
    }
    // The connection is closed before its folder, and the SQLite file in it, are removed.
    connection.reset();
    fs::remove_all(folder);
}

// Real time is measured because the insert waits on the database and the file system.
BENCHMARK_CAPTURE(InsertOccurrence, sqlite, std::string("sqlite"))->UseRealTime();
BENCHMARK_CAPTURE(InsertOccurrence, postgresql, std::string("postgresql"))->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
