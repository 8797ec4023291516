/*
 * Wraps POSIX file calls for folder clean-up, file size lookup, logo loading, crash-safe writing
 * and upload name cleaning. Small RAII helpers (TDirCloser, TGlobResult, TTemporaryFile) release
 * directory streams, glob results and temporary files on every exit, thrown errors included.
 * LoadCompanyLogo checks the file with RegularFileSize, decodes it with DecodeJpeg and, when
 * asked, re-encodes the pixels through EncodeBitmap. WriteFileAtomically writes a temporary file,
 * syncs it, renames it over the target and syncs the folder. SafeUploadName filters a name code
 * point by code point before IsReservedDeviceName decides on a "_" prefix.
 */
#include "common/Files.h"

#include "common/Jpeg.h"
#include "common/Utf8.h"
#include "common/Utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace {

struct TDirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

struct TGlobResult {
    glob_t result{};
    ~TGlobResult() { globfree(&result); }
};

// stat follows links, so a link to a regular file reports its target's size; a directory, device
// or missing path gives -1.
int64_t RegularFileSize(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

// Only "*" and "?" are wildcards for callers; glob(3) would also take brackets and backslashes as pattern
// syntax, so those are escaped.
std::string EscapeForGlob(const std::string& path) {
    std::string pattern;
    // Example: "a[1]*.txt" becomes "a\[1\]*.txt", so glob looks for a literal "[1]" and keeps "*"
    // as a wildcard.
    for (const char c : path) {
        if (c == '[' || c == ']' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// A logo is small; anything past this limit is refused instead of exhausting memory.
constexpr std::streamsize kMaxLogoFileBytes = 32 << 20;

// Little-endian, the byte order of every bitmap header field.
void PutU16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// A 24-bit bottom-up bitmap file with no palette.
std::string EncodeBitmap(const TRgbImage& image) {
    // A 14-byte file header plus a 40-byte info header; the pixel data starts right after them.
    constexpr uint32_t kHeaderBytes = 14 + 40;
    constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dpi
    const size_t rowBytes = size_t{image.Width} * 3;
    // Each row is padded to a multiple of 4 bytes: a 5-pixel row has 15 bytes of colour and a
    // stride of 16.
    const size_t stride = (rowBytes + 3) & ~size_t{3};
    const auto pixelBytes = static_cast<uint32_t>(stride * image.Height);
    std::string out;
    out.reserve(kHeaderBytes + pixelBytes);
    out += "BM";
    // File size, a reserved zero word, the pixel offset, then the info header: its size, width, a
    // positive height (rows run bottom-up), one plane, 24 bits, no compression, image size,
    // resolution and zero palette counts.
    PutU32(out, kHeaderBytes + pixelBytes);
    PutU32(out, 0);
    PutU32(out, kHeaderBytes);
    PutU32(out, 40);
    PutU32(out, image.Width);
    PutU32(out, image.Height);
    PutU16(out, 1);
    PutU16(out, 24);
    PutU32(out, 0);
    PutU32(out, pixelBytes);
    PutU32(out, kPixelsPerMetre);
    PutU32(out, kPixelsPerMetre);
    PutU32(out, 0);
    PutU32(out, 0);
    // The last image row is written first because a positive height means bottom-up; "y-- > 0"
    // stops after row 0 without the unsigned index going below zero.
    for (size_t y = image.Height; y-- > 0;) {
        const uint8_t* pixel = image.Pixels.data() + y * rowBytes;
        for (size_t x = 0; x < image.Width; ++x, pixel += 3) {
            // Bitmap pixels are stored blue, green, red, the reverse of TRgbImage's order.
            out += static_cast<char>(pixel[2]);
            out += static_cast<char>(pixel[1]);
            out += static_cast<char>(pixel[0]);
        }
        // Zero bytes up to the stride; none when the row is already a multiple of 4 bytes.
        out.append(stride - rowBytes, '\0');
    }
    return out;
}

}  // namespace

void DeleteFolder(const std::string& folder) {
    if (folder.empty())
        return;
    const std::string path = folder.back() == '/' ? folder : folder + '/';
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Entries are removed relative to the folder's descriptor: readdir names hold no "/", so nothing
        // outside the folder can be reached.
        const std::unique_ptr<DIR, TDirCloser> dir(fdopendir(fd));
        // When fdopendir fails the descriptor is still ours and must be closed here; on success
        // closedir through TDirCloser closes it.
        if (!dir) {
            close(fd);
        } else {
            // Only non-directories are unlinked; subfolders stay, so the rmdir below then fails
            // and the folder remains.
            while (const dirent* entry = readdir(dir.get())) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                struct stat info {};
                // AT_SYMLINK_NOFOLLOW makes a link to a directory count as a link, so the link
                // itself is unlinked and its target is untouched.
                if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
                    unlinkat(fd, entry->d_name, 0);
                }
            }
        }
    }
    // Runs even when the folder could not be opened; on a missing or non-empty folder it just
    // fails.
    rmdir(path.c_str());
}

int64_t GetFileSize(const std::string& path) {
    // Without a wildcard the path is checked directly, skipping glob.
    if (path.find_first_of("*?") == std::string::npos)
        return RegularFileSize(path);
    TGlobResult matches;
    // glob returns nonzero on no match as well as on errors, both giving -1; its matches come
    // sorted, so the first regular file in name order wins and directories among them are skipped.
    if (glob(EscapeForGlob(path).c_str(), 0, nullptr, &matches.result) != 0)
        return -1;
    for (size_t i = 0; i < matches.result.gl_pathc; ++i) {
        const int64_t size = RegularFileSize(matches.result.gl_pathv[i]);
        if (size >= 0)
            return size;
    }
    return -1;
}

std::string LoadCompanyLogo(const std::string& folder, bool asBitmap) {
    // Example: "/data/forms" gives "/data/forms/COMPANY_LOGO.JPG"; an empty folder means a
    // relative name in the current directory.
    const std::string path =
        folder.empty() || folder.back() == '/' ? folder + "COMPANY_LOGO.JPG" : folder + "/COMPANY_LOGO.JPG";
    const int64_t size = RegularFileSize(path);
    // Missing, zero-byte, non-regular and oversized files are refused before any byte is read.
    if (size <= 0 || size > kMaxLogoFileBytes)
        return {};
    std::ifstream file(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TRgbImage image;
    // The stored bytes are returned only when they decode, so a file that is not a JPEG yields
    // empty in both modes.
    if (data.empty() || !DecodeJpeg(data, image))
        return {};
    return asBitmap ? EncodeBitmap(image) : data;
}

namespace {

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TTemporaryFile {
public:
    explicit TTemporaryFile(std::string pattern) : path_(std::move(pattern)) {
        // mkostemp rewrites the trailing "XXXXXX" of path_ in place, so Path() is the name
        // actually created, with mode 0600.
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            path_.clear();
            throw std::system_error(error, std::generic_category(), "cannot create a temporary file");
        }
    }
    ~TTemporaryFile() {
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Leaves fd_ at -1 so the destructor does not close the descriptor a second time; the result
    // lets the caller see a failed close.
    int Close() { return close(std::exchange(fd_, -1)); }
    // After a successful rename the temporary name is the target's, so the destructor must not
    // unlink it.
    void Release() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void WriteFileAtomically(const std::string& folder, const std::string& name, std::string_view data) {
    const std::string target = folder + "/" + name;
    // The temporary sits in the same folder so rename stays within one file system; example: name
    // "a.txt" gives folder + "/.a.txt.XXXXXX".
    TTemporaryFile temporary(folder + "/." + name + ".XXXXXX");
    // write may take fewer bytes than asked, so the loop resumes at done; EINTR retries the same
    // chunk.
    for (size_t done = 0; done < data.size();) {
        const ssize_t count = write(temporary.Descriptor(), data.data() + done, data.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("cannot write " + temporary.Path());
        }
        done += static_cast<size_t>(count);
    }
    // Syncing before the rename keeps a crash from leaving the new name on a file whose data never
    // reached the disk.
    if (fsync(temporary.Descriptor()) != 0 || temporary.Close() != 0) ThrowErrno("cannot write " + temporary.Path());
    // On any throw up to here the TTemporaryFile destructor closes and unlinks the temporary,
    // leaving an existing target untouched.
    if (rename(temporary.Path().c_str(), target.c_str()) != 0) ThrowErrno("cannot create " + target);
    temporary.Release();
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        // The file is complete either way; syncing the folder makes its name survive a crash.
        fsync(folderFd);
        close(folderFd);
    }
}

namespace {

// Bytes of a name most file systems take.
constexpr size_t kMaxNameBytes = 200;

bool IsReservedDeviceName(std::string_view name) {
    // The part before the first dot decides: "con.txt" is the console too.
    const std::string stem = UpperText(TrimView(name.substr(0, name.find('.'))));
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (const std::string_view reserved : kPlain) {
        if (stem == reserved) return true;
    }
    // Only COM1 to COM9 and LPT1 to LPT9; "COM0" and "COM10" pass.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

std::string SafeUploadName(std::string_view name) {
    // Both path separators and the drive colon count, so "C:\dir\x.txt" and "../x.txt" both keep
    // only "x.txt".
    const size_t separator = name.find_last_of("/\\:");
    if (separator != std::string_view::npos) name = name.substr(separator + 1);
    std::string clean;
    size_t pos = 0;
    while (pos < name.size()) {
        const size_t start = pos;
        // NextCodePoint moves pos past one sequence, so pos - start is the byte length of the code
        // point just read.
        const char32_t point = NextCodePoint(name, pos);
        // Control characters and the bytes of broken sequences never reach a file name.
        if (IsUtf8Invalid(point) || point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0)) continue;
        // The cut falls between whole code points: with 199 bytes kept and a 2-byte character
        // next, 201 exceeds the limit and the name ends at 199.
        if (clean.size() + (pos - start) > kMaxNameBytes) break;
        clean.append(name.substr(start, pos - start));
    }
    // Example: "a. " trims to "a.", loses the dot and ends as "a"; ".." loses both dots and
    // returns empty.
    clean = TrimText(clean);
    while (!clean.empty() && clean.back() == '.') clean.pop_back();
    clean = TrimText(clean);
    if (clean.empty()) return {};
    // Example: "con.txt" becomes "_con.txt".
    return IsReservedDeviceName(clean) ? "_" + clean : clean;
}
