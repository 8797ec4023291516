/*
 * Tests TOccurrence storage through a TDatabaseManager on each backend, together with the files of
 * an occurrence. Insert writes the row, its cameras and its custom values. It then moves the
 * form's folder, and the FTPRoot uploads named after the form, into a folder named by the new
 * code. A database failure leaves no rows and moves no files; files that cannot move stay put and
 * are reported. A start-up sweep and a per-form cleanup deal with forms that stored a row but
 * never moved their files, or never stored one. Occurrence types and an upgrade from schema
 * version 2 are covered as well.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "common/DateTime.h"
#include "data/DatabaseManager.h"
#include "data/Occurrence.h"
#include "data/OccurrenceFilter.h"
#include "database/Schema.h"
#include "tests/support/OccurrenceFiles.h"
#include "tests/support/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

// Two temporary form names of equal length; an upload belongs to a form when its name starts with
// the form name and a dash.
constexpr const char* kForm = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kOtherForm = "FEDCBA9876543210FEDCBA9876543210";

// Uses the error_code overloads, so a missing folder gives an empty set instead of throwing, and
// an error stops the listing early.
std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

class OccurrenceTest : public TBackendTest {
protected:
    void SetUp() override {
        TBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The folder name carries the process id and the backend, so concurrent runs and the two
        // backends never share files. It is emptied first in case an earlier run left it behind.
        Path_ = fs::temp_directory_path() / ("telvora-occ-" + std::to_string(getpid()) + "-" + GetParam());
        fs::remove_all(Path_);
        fs::create_directories(Path_ / "FTPRoot");
        // Insert and the helpers take the root as text ending in a slash.
        OccurrencePath_ = Path_.string() + "/";
        Manager_ = std::make_unique<TDatabaseManager>(Connection());
    }

    void TearDown() override {
        // The manager goes first, then the folder, and the base TearDown runs last.
        Manager_.reset();
        if (!Path_.empty()) fs::remove_all(Path_);
        TBackendTest::TearDown();
    }

    TOccurrence& Occurrences() { return *Manager_->Occurrences; }
    TOccurrenceType& Types() { return *Manager_->OccurrenceTypes; }

    // The table name is pasted into the SQL text, so only fixed names are passed here.
    int64_t Count(const std::string& table) {
        return Connection().Query("SELECT COUNT(*) AS N FROM " + table).FieldAt(0, "N").AsInt64();
    }

    // Insert does not hand back the stored row, so the camera is looked up by name among those
    // Select(true) returns to get its CODE_PK. A miss records a failure and returns the unstored
    // data.
    TCameraData Camera(const std::string& name) {
        TCameraData camera;
        camera.NAME = name;
        camera.ENABLED = true;
        EXPECT_EQ(Manager_->Cameras->Insert(camera), drDone);
        for (const TCameraData& stored : Manager_->Cameras->Select(true))
            if (stored.NAME == name) return stored;
        ADD_FAILURE() << "camera " << name << " not stored";
        return camera;
    }

    // A text field and a multiple-choice field of the occurrences, with their items.
    TCustomFieldList Fields() {
        TCustomFieldData text;
        text.NAME = "Plate";
        text.FIELD_TYPE = cftText;
        text.ENABLED = true;
        text.Items = {{-1, 0, "Plate", true}};
        TCustomFieldData choice;
        choice.NAME = "Vehicle";
        choice.FIELD_TYPE = cftMultipleChoice;
        choice.ENABLED = true;
        choice.Items = {{-1, 0, "Car", true}, {-1, 0, "Truck", true}};
        EXPECT_EQ(Manager_->CustomFields->Insert(text), cfrDone);
        EXPECT_EQ(Manager_->CustomFields->Insert(choice), cfrDone);
        // Returns the fields as stored, with their codes and their items' codes. The tests take
        // fields[0] as the text field and fields[1] as the choice field.
        return Manager_->CustomFields->Select(srOccurrences, false);
    }

    // The type comes from the test database, and operator 1 is a user it already holds.
    TOccurrenceData Occurrence() {
        TOccurrenceData data;
        data.OCCURRENCE_DATE = EncodeDateTime({2024, 6, 1, 22, 15, 0, 0});
        data.OCCURRENCE_TYPE = static_cast<int32_t>(TestOccurrenceType(Connection()));
        data.OPERATOR = 1;
        data.OCCURRENCE = "Gate forced";
        data.ARRANGEMENTS = "Police called";
        data.DATE = EncodeDateTime({2024, 6, 1, 22, 40, 0, 0});
        return data;
    }

    fs::path Ftp(const std::string& name) { return Path_ / "FTPRoot" / name; }

    fs::path Path_;
    std::string OccurrencePath_;
    std::unique_ptr<TDatabaseManager> Manager_;
};

TEST_P(OccurrenceTest, InsertStoresTheRowCamerasAndValuesAndTheViewReadsThemBack) {
    const TCameraData gate = Camera("Gate");
    const TCameraData hall = Camera("Hall");
    const TCustomFieldList fields = Fields();
    TOccurrenceData data = Occurrence();
    // Cameras given as Hall then Gate come back as Gate then Hall, so the list is not in the order
    // given.
    data.Cameras = {{0, hall}, {0, gate}};
    data.CustomFields = {{0, fields[0].CODE, fields[0].Items[0].CODE, "Plate", "ABC-1234", cftText},
                         {0, fields[1].CODE, fields[1].Items[0].CODE, "Car", "", cftMultipleChoice},
                         {0, fields[1].CODE, fields[1].Items[1].CODE, "Truck", "", cftMultipleChoice}};
    data.OWNER = -1;

    // kForm is stored with the row as its temporary name, which FindByTemporaryName finds below.
    const TOccurrenceInsertResult result = Occurrences().Insert(data, OccurrencePath_, kForm);
    ASSERT_GT(result.Code, 0);
    EXPECT_TRUE(result.AllFilesAttached());

    // The view carries both the occurrence's and its type's columns under prefixed names, so both
    // prefixed readers work on one row.
    TResultSet row = Connection().Query("SELECT * FROM V_OCCURRENCES WHERE T_OCCURRENCES_CODE = ?",
                                        {int64_t{result.Code}});
    ASSERT_FALSE(row.Eof());
    TOccurrenceData read;
    ReadOccurrencePrefixed(row, read);
    EXPECT_EQ(read.CODE, result.Code);
    EXPECT_DOUBLE_EQ(read.OCCURRENCE_DATE, data.OCCURRENCE_DATE);
    EXPECT_DOUBLE_EQ(read.DATE, data.DATE);
    EXPECT_EQ(read.OCCURRENCE_TYPE, data.OCCURRENCE_TYPE);
    EXPECT_EQ(read.OPERATOR, 1);
    EXPECT_EQ(read.OWNER, 0) << "an owner of −1 is stored as NULL";
    EXPECT_EQ(read.OCCURRENCE, "Gate forced");
    EXPECT_EQ(read.ARRANGEMENTS, "Police called");
    TOccurrenceTypeData type;
    ReadOccurrenceTypePrefixed(row, type);
    EXPECT_EQ(type.NAME, "Intrusão");

    const TOccurrenceCameraList cameras = Occurrences().Cameras().Select(result.Code);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].Camera.NAME, "Gate");
    EXPECT_EQ(cameras[0].OCCURRENCE, result.Code);
    EXPECT_EQ(cameras[1].Camera.CODE_PK, hall.CODE_PK);

    const TCustomFieldSearchList values = Occurrences().CustomFields().Select(result.Code);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].VALUE, "ABC-1234");
    EXPECT_EQ(values[1].ITEM_NAME, "Car");
    EXPECT_EQ(values[2].ITEM_NAME, "Truck");

    // A known temporary name gives its code; an unknown name gives 0.
    EXPECT_EQ(Occurrences().FindByTemporaryName(kForm), result.Code);
    EXPECT_EQ(Occurrences().FindByTemporaryName(kOtherForm), 0);
}

// Only FTPRoot entries named by the form's exact name plus a dash move, and they lose that prefix;
// the rest of the name may contain dashes of its own. Another form's upload, one without the dash,
// and one differing only in case all stay. The form's folder is emptied and removed, and the
// listing comes back sorted by name.
TEST_P(OccurrenceTest, InsertMovesTheFormsFolderAndOnlyItsOwnUploads) {
    WriteTestFile(Path_ / kForm / "snapshot.png", "browser");
    WriteTestFile(Ftp(std::string(kForm) + "-clip.avi"), "clip");
    WriteTestFile(Ftp(std::string(kForm) + "-north-gate-2.jpg"), "dashes");
    WriteTestFile(Ftp(std::string(kOtherForm) + "-clip.avi"), "other form");
    WriteTestFile(Ftp(std::string(kForm) + "clip.avi"), "no dash");
    WriteTestFile(Ftp("0123456789abcdef0123456789abcdef-lower.avi"), "other case");

    const TOccurrenceInsertResult result = Occurrences().Insert(Occurrence(), OccurrencePath_, kForm);

    EXPECT_TRUE(result.AllFilesAttached());
    EXPECT_TRUE(result.Files.Renamed.empty());
    EXPECT_EQ(TOccurrence::ListOccurrenceFiles(OccurrencePath_, result.Code),
              (TStringArray{"clip.avi", "north-gate-2.jpg", "snapshot.png"}));
    EXPECT_EQ(ReadTestFile(Path_ / std::to_string(result.Code) / "north-gate-2.jpg"), "dashes");
    EXPECT_FALSE(fs::exists(Path_ / kForm));
    EXPECT_EQ(Entries(Path_ / "FTPRoot"),
              (std::set<std::string>{std::string(kOtherForm) + "-clip.avi", std::string(kForm) + "clip.avi",
                                     "0123456789abcdef0123456789abcdef-lower.avi"}));
}

// Insert makes the code's folder even when the form has neither a folder nor uploads.
// ListOccurrenceFiles lists only plain files, skipping sub-folders, and gives an empty list when
// the code has no folder.
TEST_P(OccurrenceTest, AnOccurrenceWithoutFilesGetsAnEmptyFolderAndAMissingFolderListsNothing) {
    fs::create_directories(Path_ / kForm);
    const int32_t withFolder = Occurrences().Insert(Occurrence(), OccurrencePath_, kForm).Code;
    EXPECT_TRUE(fs::is_directory(Path_ / std::to_string(withFolder)));
    EXPECT_TRUE(TOccurrence::ListOccurrenceFiles(OccurrencePath_, withFolder).empty());

    // A form that never made its folder still leaves one for the occurrence.
    const int32_t withoutFolder = Occurrences().Insert(Occurrence(), OccurrencePath_, kOtherForm).Code;
    EXPECT_TRUE(fs::is_directory(Path_ / std::to_string(withoutFolder)));

    fs::create_directories(Path_ / "7777" / "sub");
    WriteTestFile(Path_ / "7777" / "a.txt", "a");
    EXPECT_EQ(TOccurrence::ListOccurrenceFiles(OccurrencePath_, 7777), TStringArray{"a.txt"}) << "folders are no files";
    EXPECT_TRUE(TOccurrence::ListOccurrenceFiles(OccurrencePath_, 9999).empty());
}

TEST_P(OccurrenceTest, AFailedInsertStoresNothingAndMovesNoFile) {
    const TCameraData gate = Camera("Gate");
    WriteTestFile(Path_ / kForm / "snapshot.png", "browser");
    WriteTestFile(Ftp(std::string(kForm) + "-clip.avi"), "clip");
    TOccurrenceData data = Occurrence();
    data.Cameras = {{0, gate}};
    // The second value names an item that does not exist: the database refuses it after the row, the camera
    // and the first value were written.
    const TCustomFieldList fields = Fields();
    data.CustomFields = {{0, fields[0].CODE, fields[0].Items[0].CODE, "Plate", "ABC-1234", cftText},
                         {0, fields[1].CODE, 987654, "Gone", "", cftMultipleChoice}};

    // All three tables count zero afterwards, so the partial writes were undone together, and both
    // files are still at their form locations.
    EXPECT_THROW(Occurrences().Insert(data, OccurrencePath_, kForm), TDatabaseError);
    for (const char* table : {"T_OCCURRENCES", "T_OCCURRENCE_CAMERAS", "T_OCCURRENCES_CUSTOM_FIELDS"})
        EXPECT_EQ(Count(table), 0) << table;
    EXPECT_EQ(ReadTestFile(Path_ / kForm / "snapshot.png"), "browser");
    EXPECT_TRUE(fs::exists(Ftp(std::string(kForm) + "-clip.avi")));

    // A temporary name that would reach outside its folder, or split an upload's name, is refused first.
    for (const std::string name : {"", "..", "../etc", "A-B", "a/b"}) {
        EXPECT_THROW(Occurrences().Insert(Occurrence(), OccurrencePath_, name), std::invalid_argument) << name;
    }
    // The count stays at zero, so each name was refused before any row was written.
    EXPECT_EQ(Count("T_OCCURRENCES"), 0);
}

// first + 1 is the code the next insert gets, and its folder is filled beforehand with clashing
// names. A clash takes the lowest free " (n)" before the extension: clip.avi becomes clip (1).avi,
// and snapshot.png skips the taken (1) to become snapshot (2).png. Only the two clashing files
// count as renamed, and notes.txt keeps its name.
TEST_P(OccurrenceTest, AnExistingFolderOfTheNumberReceivesTheFilesWithoutLosingAny) {
    const int32_t first = Occurrences().Insert(Occurrence(), OccurrencePath_, kOtherForm).Code;
    const fs::path taken = Path_ / std::to_string(first + 1);
    WriteTestFile(taken / "clip.avi", "old clip");
    WriteTestFile(taken / "snapshot.png", "old snapshot");
    WriteTestFile(taken / "snapshot (1).png", "old numbered");
    WriteTestFile(Path_ / kForm / "snapshot.png", "new snapshot");
    WriteTestFile(Path_ / kForm / "notes.txt", "new notes");
    WriteTestFile(Ftp(std::string(kForm) + "-clip.avi"), "new clip");

    const TOccurrenceInsertResult result = Occurrences().Insert(Occurrence(), OccurrencePath_, kForm);

    ASSERT_EQ(result.Code, first + 1);
    EXPECT_TRUE(result.AllFilesAttached());
    EXPECT_EQ(ReadTestFile(taken / "clip.avi"), "old clip");
    EXPECT_EQ(ReadTestFile(taken / "clip (1).avi"), "new clip");
    EXPECT_EQ(ReadTestFile(taken / "snapshot.png"), "old snapshot");
    EXPECT_EQ(ReadTestFile(taken / "snapshot (1).png"), "old numbered");
    EXPECT_EQ(ReadTestFile(taken / "snapshot (2).png"), "new snapshot");
    EXPECT_EQ(ReadTestFile(taken / "notes.txt"), "new notes");
    EXPECT_EQ(result.Files.Renamed.size(), 2u);
    EXPECT_FALSE(fs::exists(Path_ / kForm));
    EXPECT_TRUE(Entries(Path_ / "FTPRoot").empty());
}

// A plain file in place of the code's folder stops every move. The row is still stored, both files
// are listed as not attached under their final names (the upload without its form prefix), each
// file stays where it was, and the blocking file is untouched.
TEST_P(OccurrenceTest, FilesThatCannotBeMovedStayWhereTheyAreAndAreNamed) {
    const int32_t first = Occurrences().Insert(Occurrence(), OccurrencePath_, kOtherForm).Code;
    // A plain file stands where the occurrence's folder should be made.
    WriteTestFile(Path_ / std::to_string(first + 1), "in the way");
    WriteTestFile(Path_ / kForm / "snapshot.png", "browser");
    WriteTestFile(Ftp(std::string(kForm) + "-clip.avi"), "clip");

    const TOccurrenceInsertResult result = Occurrences().Insert(Occurrence(), OccurrencePath_, kForm);

    ASSERT_EQ(result.Code, first + 1);
    EXPECT_FALSE(result.AllFilesAttached());
    EXPECT_EQ(std::set<std::string>(result.Files.NotAttached.begin(), result.Files.NotAttached.end()),
              (std::set<std::string>{"clip.avi", "snapshot.png"}));
    EXPECT_EQ(ReadTestFile(Path_ / kForm / "snapshot.png"), "browser");
    EXPECT_EQ(ReadTestFile(Ftp(std::string(kForm) + "-clip.avi")), "clip");
    EXPECT_EQ(ReadTestFile(Path_ / std::to_string(first + 1)), "in the way");
}

// StoreOccurrenceRowOnly stores a row under kForm without moving files. The 24-hour sweep moves
// that form's two files to the stored code, and Attached is 1. Four entries of forms with no row
// and older than 24 hours are removed: the other form's folder, its upload, a stray upload and a
// partial upload. The fresh form is younger and stays, and the aged "archive" folder also stays.
TEST_P(OccurrenceTest, TheStartUpSweepFinishesInterruptedMovesAndRemovesDayOldOrphans) {
    // Stored, then stopped before its files moved.
    const int32_t stored = StoreOccurrenceRowOnly(Connection(), kForm);
    WriteTestFile(Path_ / kForm / "snapshot.png", "browser");
    WriteTestFile(Ftp(std::string(kForm) + "-clip.avi"), "clip");
    // Never stored: old ones go, recent ones (a form still open elsewhere) stay.
    WriteTestFile(Path_ / kOtherForm / "old.png", "old");
    WriteTestFile(Ftp(std::string(kOtherForm) + "-old.avi"), "old");
    WriteTestFile(Ftp("stray.avi"), "old, no form");
    WriteTestFile(Ftp(".upload-0123.part"), "interrupted");
    AgeTestFile(Path_ / kOtherForm, std::chrono::hours(30));
    AgeTestFile(Ftp(std::string(kOtherForm) + "-old.avi"), std::chrono::hours(30));
    AgeTestFile(Ftp("stray.avi"), std::chrono::hours(30));
    AgeTestFile(Ftp(".upload-0123.part"), std::chrono::hours(30));
    const std::string fresh = "AAAABBBBCCCCDDDDAAAABBBBCCCCDDDD";
    WriteTestFile(Path_ / fresh / "new.png", "new");
    WriteTestFile(Ftp(fresh + "-new.avi"), "new");
    // Not a form's folder at all.
    WriteTestFile(Path_ / "archive" / "keep.txt", "keep");
    AgeTestFile(Path_ / "archive", std::chrono::hours(30));

    const TUploadSweep sweep = SweepOccurrenceUploads(Connection(), OccurrencePath_, std::chrono::hours(24));

    EXPECT_EQ(sweep.Attached, 1);
    EXPECT_EQ(sweep.Removed, 4);
    EXPECT_EQ(TOccurrence::ListOccurrenceFiles(OccurrencePath_, stored), (TStringArray{"clip.avi", "snapshot.png"}));
    EXPECT_EQ(Entries(Path_), (std::set<std::string>{"FTPRoot", std::to_string(stored), fresh, "archive"}));
    EXPECT_EQ(Entries(Path_ / "FTPRoot"), std::set<std::string>{fresh + "-new.avi"});
}

// For a form with a stored row, RemoveFormUploads moves the files to that occurrence instead of
// deleting them. For a form without a row, it removes the form's folder and uploads.
TEST_P(OccurrenceTest, CleaningUpAFormKeepsTheFilesOfAStoredOccurrence) {
    const int32_t stored = StoreOccurrenceRowOnly(Connection(), kForm);
    WriteTestFile(Path_ / kForm / "snapshot.png", "browser");
    WriteTestFile(Ftp(std::string(kForm) + "-clip.avi"), "clip");
    WriteTestFile(Path_ / kOtherForm / "draft.png", "draft");
    WriteTestFile(Ftp(std::string(kOtherForm) + "-draft.avi"), "draft");

    RemoveFormUploads(Connection(), OccurrencePath_, kForm);
    RemoveFormUploads(Connection(), OccurrencePath_, kOtherForm);

    EXPECT_EQ(TOccurrence::ListOccurrenceFiles(OccurrencePath_, stored), (TStringArray{"clip.avi", "snapshot.png"}));
    EXPECT_EQ(Entries(Path_), (std::set<std::string>{"FTPRoot", std::to_string(stored)}));
    EXPECT_TRUE(Entries(Path_ / "FTPRoot").empty());
}

// kNoValue lets the database choose the code, and it picks 1. Each case tries the same name and
// code on an insert and on an update of Fire. A name already used, compared without case, or a
// used code (1) is refused. A new name with kNoValue is accepted, and the update keeps Fire's code
// 40.
TEST_P(OccurrenceTest, TypesRefuseAUsedNameAUsedCodeAndDeletingATypeInUse) {
    TOccurrenceTypeData intrusion{0, kNoValue, "Intrusion", "", true};
    TOccurrenceTypeData fire{0, 40, "Fire", "", true};
    ASSERT_EQ(Types().Insert(intrusion), otrDone);
    ASSERT_EQ(Types().Insert(fire), otrDone);
    TOccurrenceTypeList types = Types().Select(true);
    ASSERT_EQ(types.size(), 2u);
    ASSERT_TRUE(FindOccurrenceTypeByName("INTRUSION", types, intrusion));
    ASSERT_TRUE(FindOccurrenceTypeByName("fire", types, fire));
    EXPECT_EQ(intrusion.CODE, 1) << "the database chose the first free code";
    // Index 0 means Select lists Fire before Intrusion, although Intrusion was inserted first.
    EXPECT_EQ(IndexOfOccurrenceType(fire.CODE_PK, types), 0);

    struct TCase {
        const char* Name;
        int32_t Code;
        TOccurrenceTypeResult Insert;
        TOccurrenceTypeResult UpdateOfFire;
    };
    const TCase cases[] = {
        {"intrusion", 77, otrNameUsed, otrNameUsed},
        {"Theft", 1, otrCodeUsed, otrCodeUsed},
        {"Theft", kNoValue, otrDone, otrDone},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Types().Insert({0, c.Code, c.Name, "", true}), c.Insert) << c.Name << " " << c.Code;
        EXPECT_EQ(Types().Update({fire.CODE_PK, c.Code, c.Name == std::string("Theft") ? "Smoke" : c.Name, "", false}),
                  c.UpdateOfFire)
            << c.Name << " " << c.Code;
    }
    types = Types().Select(true);
    ASSERT_TRUE(FindOccurrenceTypeByName("Smoke", types, fire));
    EXPECT_EQ(fire.CODE, 40) << "an update with code −100 keeps the code";
    EXPECT_FALSE(fire.ENABLED);
    EXPECT_EQ(Types().Select(false).size(), 2u) << "disabled types are left out";
    // Updating a CODE_PK with no row throws rather than returning a result value.
    EXPECT_THROW(Types().Update({987654, 5, "Nobody", "", true}), TDatabaseError);

    TOccurrenceData data = Occurrence();
    data.OCCURRENCE_TYPE = intrusion.CODE_PK;
    // An occurrence of Intrusion makes its delete return otrInUse and keeps it listed; Fire has no
    // occurrence and is deleted.
    Occurrences().Insert(data, OccurrencePath_, kForm);
    EXPECT_EQ(Types().Delete(intrusion.CODE_PK), otrInUse);
    EXPECT_EQ(Types().Delete(fire.CODE_PK), otrDone);
    EXPECT_EQ(IndexOfOccurrenceType(fire.CODE_PK, Types().Select(true)), -1);
    EXPECT_NE(IndexOfOccurrenceType(intrusion.CODE_PK, Types().Select(true)), -1);
}

TELVORA_INSTANTIATE_BACKENDS(OccurrenceTest);

}  // namespace

namespace {

// A database left at schema version 2 with occurrences in it, opened by this program.
class OccurrenceUpgradeTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // Without a PostgreSQL server the test is skipped, or it fails when the require variable
        // is set, so a required backend cannot pass unnoticed.
        if (GetParam() == "postgresql" && !PostgresAvailable()) {
            if (std::getenv("TELVORA_REQUIRE_PG")) FAIL() << "TELVORA_TEST_PG is not set";
            GTEST_SKIP() << "TELVORA_TEST_PG is not set";
        }
        Folder_ = fs::temp_directory_path() / ("telvora-upgrade-" + std::to_string(getpid()) + "-" + GetParam());
        fs::remove_all(Folder_);
        fs::create_directories(Folder_);
    }

    void TearDown() override {
        if (!Folder_.empty()) fs::remove_all(Folder_);
        // The PostgreSQL schema made for the test is dropped together with everything in it.
        if (!PgSchema_.empty()) PgExecute("DROP SCHEMA " + PgSchema_ + " CASCADE");
    }

    // Runs the scripts up to version 2 and the statements, and gives the connection string.
    std::string CreateAtVersion2(const std::string& statements) {
        // Each script up to version 2 is followed by a row in T_SCHEMA_VERSION recording its
        // version. The loop stops at the first later version, so the scripts must come in
        // ascending order.
        const TDatabaseBackend backend = GetParam() == "sqlite" ? TDatabaseBackend::SQLite : TDatabaseBackend::PostgreSQL;
        std::string script = "CREATE TABLE T_SCHEMA_VERSION (VERSION INTEGER NOT NULL);\n";
        for (const TSchemaScript& version : SchemaScripts(backend)) {
            if (version.Version > 2) break;
            script += std::string(version.Sql) + ";\nINSERT INTO T_SCHEMA_VERSION (VERSION) VALUES (" +
                      std::to_string(version.Version) + ");\n";
        }
        script += statements;
        // SQLite is written through its C API rather than the program's connection, so the file
        // stays at version 2 until the test opens it; a failure prints SQLite's message.
        if (backend == TDatabaseBackend::SQLite) {
            const std::string file = (Folder_ / "telvora.db").string();
            sqlite3* db = nullptr;
            EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            char* error = nullptr;
            EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
            sqlite3_free(error);
            sqlite3_close(db);
            return "sqlite3:db=" + file + " timeout=30";
        }
        // The schema is named by process id. search_path is set both for the script and, through
        // the options in the returned string, for the program's connection, so both see the same
        // tables.
        PgSchema_ = "tv_upgrade_" + std::to_string(getpid());
        PgExecute("DROP SCHEMA IF EXISTS " + PgSchema_ + " CASCADE");
        PgExecute("CREATE SCHEMA " + PgSchema_ + "; SET search_path TO " + PgSchema_ + ";\n" + script);
        return std::string(std::getenv("TELVORA_TEST_PG")) + " options='-c search_path=" + PgSchema_ + "'";
    }

    fs::path Folder_;
    std::string PgSchema_;
};

TEST_P(OccurrenceUpgradeTest, AnOlderDatabaseKeepsItsOccurrencesAndStoresNewOnes) {
    const std::string connectionString = CreateAtVersion2(
        "INSERT INTO T_OCCURRENCE_TYPES (CODE, NAME, ENABLED) VALUES (1, 'Intrusion', 1);\n"
        "INSERT INTO T_CAMERAS (NAME, ENABLED) VALUES ('Gate', 1);\n"
        "INSERT INTO T_CUSTOM_FIELDS (NAME, SYSTEM_REGISTER, REQUIRED, ENABLED, FIELD_TYPE) "
        "VALUES ('Plate', 0, 0, 1, 0);\n"
        "INSERT INTO T_CUSTOM_FIELDS_ITEMS (CUSTOM_FIELD, NAME, ENABLED) VALUES (1, 'Plate', 1);\n"
        "INSERT INTO T_OCCURRENCES (OCCURRENCE_DATE, OCCURRENCE_TYPE, OPERATOR, OWNER, OCCURRENCE, DATE) "
        "VALUES ('2023-03-04 05:06:07', 1, 1, 1, 'Old occurrence', '2023-03-04 06:00:00');\n"
        "INSERT INTO T_OCCURRENCE_CAMERAS (OCCURRENCE, CAMERA) VALUES (1, 1);\n"
        "INSERT INTO T_OCCURRENCES_CUSTOM_FIELDS (OCCURRENCE, CUSTOM_FIELD_ITEM, VALUE) VALUES (1, 1, 'XYZ-9');\n");

    TDatabaseConnection connection;
    connection.SetConnectionString(connectionString);
    connection.Open();
    // Opening the older database is expected to raise its version to the latest one for the
    // backend.
    EXPECT_EQ(connection.SchemaVersion(), LatestSchemaVersion(connection.Backend()));

    TResultSet row = connection.Query("SELECT * FROM V_OCCURRENCES");
    ASSERT_FALSE(row.Eof());
    TOccurrenceData old;
    ReadOccurrencePrefixed(row, old);
    EXPECT_EQ(old.CODE, 1);
    EXPECT_EQ(old.OCCURRENCE, "Old occurrence");
    EXPECT_DOUBLE_EQ(old.OCCURRENCE_DATE, EncodeDateTime({2023, 3, 4, 5, 6, 7, 0}));
    TOccurrence occurrences(connection);
    const TOccurrenceCameraList cameras = occurrences.Cameras().Select(1);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].Camera.NAME, "Gate");
    const TCustomFieldSearchList values = occurrences.CustomFields().Select(1);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].VALUE, "XYZ-9");
    EXPECT_EQ(occurrences.FindByTemporaryName(kForm), 0) << "older occurrences have no temporary name";
    TOccurrenceFilterData words;
    words.OccurrenceWords = "OLD occ";
    // The old row, inserted before the upgrade, is found by a case-insensitive partial-word
    // search.
    EXPECT_EQ(TOccurrenceFilter(connection).Select(words).Count(), 1u) << "the word index holds the older rows";

    fs::create_directories(Folder_ / "occurrences");
    TOccurrenceData data;
    data.OCCURRENCE_DATE = EncodeDateTime({2024, 1, 1, 0, 0, 0, 0});
    data.DATE = data.OCCURRENCE_DATE;
    data.OCCURRENCE_TYPE = old.OCCURRENCE_TYPE;
    data.OPERATOR = 1;
    // The camera read back from the upgraded database is reused as the new occurrence's link.
    data.Cameras = {cameras[0]};
    const int32_t code = occurrences.Insert(data, (Folder_ / "occurrences").string() + "/", kForm).Code;
    // The new row takes code 2, after the old one, and records its temporary name, which older
    // rows lack.
    EXPECT_EQ(code, 2);
    EXPECT_EQ(occurrences.FindByTemporaryName(kForm), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, OccurrenceUpgradeTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
