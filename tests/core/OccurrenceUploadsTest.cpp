/*
 * Tests what happens to the files a form leaves behind at the server's start, at a session's end
 * and at the server's stop. A form's files are a folder named after the form under the occurrences
 * folder, plus FTP uploads named with the form as a prefix. Each test leaves these files for two
 * forms. One form gets an occurrence row and its files must end up in the folder named after that
 * row's code. The other form is never saved and its files must disappear.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/UserSession.h"
#include "data/Occurrence.h"
#include "tests/support/OccurrenceFiles.h"
#include "tests/support/ServerFixture.h"

namespace fs = std::filesystem;

namespace {

// Two form keys of the same shape: each test stores an occurrence row only for kStored, never for
// kUnsaved.
constexpr const char* kStored = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kUnsaved = "FEDCBA9876543210FEDCBA9876543210";

// The files of forms around the server's start, its sessions and its stop.
class OccurrenceUploadsTest : public TServerTest {
protected:
    fs::path Occurrences() { return Folder_ / "occurrences"; }
    // FTP uploads lie flat in FTPRoot, named by the form, a dash and the file name; Ftp(kStored,
    // "clip.avi") gives FTPRoot/<kStored>-clip.avi.
    fs::path Ftp(const std::string& form, const std::string& name) {
        return Occurrences() / "FTPRoot" / (form + "-" + name);
    }
    // A form's folder with one file and one FTP upload.
    void LeaveFormFiles(const std::string& form) {
        WriteTestFile(Occurrences() / form / "snapshot.png", "browser " + form);
        WriteTestFile(Ftp(form, "clip.avi"), "clip " + form);
    }
};

TEST_P(OccurrenceUploadsTest, TheStartMovesTheFilesOfAnOccurrenceStoredBeforeAStop) {
    const int32_t code = StoreOccurrenceRowOnly(Connection(), kStored);
    LeaveFormFiles(kStored);
    LeaveFormFiles(kUnsaved);
    // The unsaved form's folder and its upload are both aged 48 hours, and the test expects the
    // start to remove both of them.
    AgeTestFile(Occurrences() / kUnsaved, std::chrono::hours(48));
    AgeTestFile(Ftp(kUnsaved, "clip.avi"), std::chrono::hours(48));

    Start();
    ASSERT_EQ(Controller_->Problems(), 0);

    EXPECT_EQ(TOccurrence::ListOccurrenceFiles(Controller_->OccurrencePath(), code),
              (TStringArray{"clip.avi", "snapshot.png"}));
    // The FTP upload lands in the code's folder beside the snapshot, without its form prefix.
    EXPECT_EQ(ReadTestFile(Occurrences() / std::to_string(code) / "clip.avi"), std::string("clip ") + kStored);
    EXPECT_FALSE(fs::exists(Occurrences() / kStored));
    EXPECT_FALSE(fs::exists(Occurrences() / kUnsaved)) << "a day-old form that was never saved";
    EXPECT_FALSE(fs::exists(Ftp(kUnsaved, "clip.avi")));
}

TEST_P(OccurrenceUploadsTest, ASessionsEndDeletesOnlyTheFilesOfFormsNeverSaved) {
    Start();
    ASSERT_EQ(Controller_->Problems(), 0);
    auto session = std::make_unique<TUserSession>("0123456789abcdef0123456789abcdef", *Controller_);
    // The pending uploads are registered before any file exists or any row is stored.
    session->AddPendingUpload(kStored);
    session->AddPendingUpload(kUnsaved);
    LeaveFormFiles(kStored);
    LeaveFormFiles(kUnsaved);
    // Stored, and its files not moved yet (a move that failed, or a stop in between).
    const int32_t code = StoreOccurrenceRowOnly(Connection(), kStored);

    // Destroying the session ends it; only the form without a stored row loses its files.
    session.reset();

    EXPECT_EQ(TOccurrence::ListOccurrenceFiles(Controller_->OccurrencePath(), code),
              (TStringArray{"clip.avi", "snapshot.png"}));
    EXPECT_FALSE(fs::exists(Occurrences() / kUnsaved));
    EXPECT_FALSE(fs::exists(Ftp(kUnsaved, "clip.avi")));
}

TEST_P(OccurrenceUploadsTest, AStopKeepsTheUploadsOfAStoredOccurrence) {
    Start();
    ASSERT_EQ(Controller_->Problems(), 0);
    LeaveFormFiles(kStored);
    LeaveFormFiles(kUnsaved);
    const int32_t code = StoreOccurrenceRowOnly(Connection(), kStored);

    // The application is destroyed before the controller it was built on.
    Application_.reset();
    Controller_.reset();

    EXPECT_EQ(ReadTestFile(Occurrences() / std::to_string(code) / "clip.avi"), std::string("clip ") + kStored);
    EXPECT_FALSE(fs::exists(Ftp(kUnsaved, "clip.avi")));
}

// Runs every test of the fixture once per backend.
TELVORA_INSTANTIATE_BACKENDS(OccurrenceUploadsTest);

}  // namespace
