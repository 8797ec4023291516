/*
 * Tests the file helpers DeleteFolder, GetFileSize and LoadCompanyLogo against a new temporary
 * folder for each test. SetUp makes a unique directory with mkdtemp and TearDown removes it with
 * everything in it, so files made through Write and named through Path never outlive one test.
 * MakeJpeg builds real JPEG bytes in memory with libjpeg. The logo tests then either compare the
 * stored file with those bytes or check the bitmap made from it. ReadU32 reads that bitmap's
 * little-endian header fields.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/Files.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed and
        // afterwards holds the new folder's name.
        std::string pattern = (fs::temp_directory_path() / "telvora-files-XXXXXX").string();
        // A fatal failure here skips the test body, so no test runs without its own folder.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    // remove_all deletes the folder and whatever a test left in it, including the symbolic link
    // one test makes, without following it.
    void TearDown() override { fs::remove_all(root_); }

    // Gives the full path of a name under root_ as the plain string the functions under test take;
    // an empty name gives root_ with a trailing separator.
    std::string Path(const std::string& name) const { return (root_ / name).string(); }

    void Write(const std::string& name, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the next line uses it; binary mode keeps the bytes as given.
        std::ofstream(root_ / name, std::ios::binary) << bytes;
    }

    fs::path root_;
};

// Encodes a gray image with libjpeg: the top half white, the bottom half black.
std::string MakeJpeg(unsigned width, unsigned height, bool gray) {
    // gray picks one grayscale component or three RGB components; each row is filled with one
    // value, so both variants hold the same white-over-black picture.
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buffer and sets size while compressing; the bytes are copied into a string
    // before the buffer is freed below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = gray ? 1 : 3;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space and input_components, so these are set before it is
    // called.
    jpeg_set_defaults(&info);
    // Quality 100 keeps decoded samples close to 255 and 0, which the bitmap test's thresholds
    // rely on.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(width * info.input_components);
    while (info.next_scanline < height) {
        // Rows below height / 2 are white: with height 16, rows 0 to 7 are 255 and rows 8 to 15
        // are 0.
        std::fill(row.begin(), row.end(), info.next_scanline < height / 2 ? 255 : 0);
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

// Builds the number from the highest byte down, shifting earlier ones up, so the bytes 36 00 00 00
// give 54.
uint32_t ReadU32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// After the first call only the subfolder and its file remain. Once those are gone, the same call
// removes the folder itself.
TEST_F(FilesTest, DeleteFolderRemovesFilesButKeepsSubfolders) {
    fs::create_directories(root_ / "occ" / "sub");
    Write("occ/a.mp4", "123");
    Write("occ/.hidden", "x");
    Write("occ/sub/inner.txt", "x");
    Write("outside.txt", "keep");
    // The link points at a file outside the folder, so the test can tell removing the link from
    // removing its target.
    fs::create_symlink(root_ / "outside.txt", root_ / "occ" / "link");

    DeleteFolder(Path("occ") + "/");
    EXPECT_TRUE(fs::exists(root_ / "occ" / "sub" / "inner.txt"));
    EXPECT_FALSE(fs::exists(root_ / "occ" / "a.mp4"));
    EXPECT_FALSE(fs::exists(root_ / "occ" / ".hidden"));
    // is_symlink is used because exists follows the link and would still be true while the target
    // exists.
    EXPECT_FALSE(fs::is_symlink(root_ / "occ" / "link"));
    // The link went, not what it pointed to.
    EXPECT_TRUE(fs::exists(root_ / "outside.txt"));

    // Emptying and removing the subfolder leaves the folder with nothing in it for the second
    // call.
    fs::remove(root_ / "occ" / "sub" / "inner.txt");
    fs::remove(root_ / "occ" / "sub");
    DeleteFolder(Path("occ") + "/");
    EXPECT_FALSE(fs::exists(root_ / "occ"));
}

// The path without a trailing slash must be taken as the folder and not as a name prefix:
// tmp-b.mp4 and tmpfile begin with "tmp" and must survive.
TEST_F(FilesTest, DeleteFolderWithoutSlashStaysInsideTheFolder) {
    fs::create_directories(root_ / "tmp");
    Write("tmp/a.mp4", "123");
    Write("tmp-b.mp4", "keep");
    Write("tmpfile", "keep");
    DeleteFolder(Path("tmp"));
    EXPECT_FALSE(fs::exists(root_ / "tmp"));
    EXPECT_TRUE(fs::exists(root_ / "tmp-b.mp4"));
    EXPECT_TRUE(fs::exists(root_ / "tmpfile"));
}

// A missing folder and an empty path must neither throw nor touch the test's own folder.
TEST_F(FilesTest, DeleteFolderOfAMissingFolderDoesNothing) {
    EXPECT_NO_THROW(DeleteFolder(Path("missing/")));
    EXPECT_NO_THROW(DeleteFolder(""));
    EXPECT_TRUE(fs::exists(root_));
}

// GetFileSize gives a regular file's byte count or -1. In a pattern, * and ? are wildcards and
// brackets are literal.
TEST_F(FilesTest, GetFileSizeOfPlainPathsAndPatterns) {
    Write("T1-b.mp4", std::string(20, 'x'));
    Write("T1-a.mp4", std::string(10, 'x'));
    Write("a[1].jpg", std::string(7, 'x'));
    Write("a1.jpg", std::string(3, 'x'));
    // A directory whose name matches "T1-*.mp4" and sorts before T1-a.mp4, to show that only
    // regular files count.
    fs::create_directories(root_ / "T1-0.mp4");

    EXPECT_EQ(GetFileSize(Path("T1-b.mp4")), 20);
    EXPECT_EQ(GetFileSize(Path("missing.mp4")), -1);
    EXPECT_EQ(GetFileSize(Path("T1-0.mp4")), -1);
    // Path("") names root_ itself, a directory, so the answer is -1.
    EXPECT_EQ(GetFileSize(Path("")), -1);
    // The first regular file in name order; the folder T1-0.mp4 does not count.
    EXPECT_EQ(GetFileSize(Path("T1-*.mp4")), 10);
    // "?" matches the one character in both "a" and "b"; T1-a.mp4 sorts first, giving 10.
    EXPECT_EQ(GetFileSize(Path("T1-?.mp4")), 10);
    EXPECT_EQ(GetFileSize(Path("T2-*")), -1);
    // Brackets are part of the name, with or without a wildcard elsewhere.
    EXPECT_EQ(GetFileSize(Path("a[1].jpg")), 7);
    // Were "[1]" a character class, a1.jpg (3 bytes) would match; only the literal a[1].jpg with 7
    // bytes may.
    EXPECT_EQ(GetFileSize(Path("a[1].*")), 7);
}

// The second argument chooses the stored JPEG (false) or a converted bitmap (true). A missing
// file, a file that is not a JPEG and an empty file all give an empty string.
TEST_F(FilesTest, LogoIsEmptyWhenMissingOrNotAJpeg) {
    EXPECT_EQ(LoadCompanyLogo(root_.string() + "/", false), "");
    EXPECT_EQ(LoadCompanyLogo(root_.string() + "/", true), "");
    // The name says JPG but the bytes are not a JPEG, so the result must depend on the contents,
    // not the extension.
    Write("COMPANY_LOGO.JPG", "\x89PNG\r\n\x1a\nnot really an image");
    EXPECT_EQ(LoadCompanyLogo(root_.string() + "/", false), "");
    EXPECT_EQ(LoadCompanyLogo(root_.string() + "/", true), "");
    Write("COMPANY_LOGO.JPG", "");
    EXPECT_EQ(LoadCompanyLogo(root_.string() + "/", true), "");
}

TEST_F(FilesTest, LogoAsJpegIsTheFileAsStored) {
    const std::string jpeg = MakeJpeg(16, 16, false);
    Write("COMPANY_LOGO.JPG", jpeg);
    EXPECT_EQ(LoadCompanyLogo(root_.string() + "/", false), jpeg);
    // The folder is accepted with or without a trailing separator.
    EXPECT_EQ(LoadCompanyLogo(root_.string(), false), jpeg);
}

// Checks the bitmap header and pixel order for an RGB source and a grayscale source; both must
// give 24 bits per pixel.
TEST_F(FilesTest, LogoAsBitmapIsABottomUp24BitFile) {
    for (const bool gray : {false, true}) {
        // Five pixels make 15 bytes a row, padded to 16.
        Write("COMPANY_LOGO.JPG", MakeJpeg(5, 16, gray));
        const std::string bmp = LoadCompanyLogo(root_.string() + "/", true);
        // 54 header bytes plus 16 rows of 16 bytes each: 54 + 256 = 310.
        ASSERT_EQ(bmp.size(), 54u + 16 * 16) << gray;
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        // The header fields read are the total size at offset 2, the pixel data offset at 10, the
        // width at 18 and a positive height at 22.
        EXPECT_EQ(ReadU32(bmp, 2), bmp.size());
        EXPECT_EQ(ReadU32(bmp, 10), 54u);
        EXPECT_EQ(ReadU32(bmp, 18), 5u);
        EXPECT_EQ(ReadU32(bmp, 22), 16u);
        EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 24);
        // The first stored row is the bottom of the picture (black), the last the top (white).
        const auto firstRow = static_cast<unsigned char>(bmp[54]);
        // Row 15 begins at 54 + 15 * 16 = 294.
        const auto lastRow = static_cast<unsigned char>(bmp[54 + 15 * 16]);
        // The bounds leave room for JPEG rounding: below 16 counts as black, above 239 as white.
        EXPECT_LT(firstRow, 16) << gray;
        EXPECT_GT(lastRow, 239) << gray;
    }
}

}  // namespace
