#include "core/Config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common/Utf8.h"
#include "common/Utils.h"

namespace fs = std::filesystem;

namespace {

// ---- File access -----------------------------------------------------------------------------------------

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    ~TFileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

    // Closes now and reports the result: a delayed write error may only show up here.
    int Close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Takes errno before building the message, which may allocate and so change it.
std::system_error ErrnoError(std::string_view what, std::string_view subject) {
    const int error = errno;
    return std::system_error(error, std::generic_category(), std::string(what) + " " + std::string(subject));
}

// The file's bytes, or nullopt when it does not exist. Any other failure throws, so that a write never
// mistakes an unreadable file for an empty one and replaces it.
std::optional<std::string> ReadSettingsText(const fs::path& path) {
    TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        throw ErrnoError("cannot open", path.native());
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ErrnoError("cannot read", path.native());
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

// The file a write replaces: the target of a symbolic link, so that the link itself survives.
fs::path WriteTarget(const std::string& path) {
    std::error_code error;
    if (fs::is_symlink(path, error)) {
        fs::path resolved = fs::canonical(path, error);
        if (!error)
            return resolved;
    }
    return path;
}

// Holds the settings file's folder open and locked. The lock serialises the read-modify-write of every
// writer, in this process or another; the descriptor also syncs the folder after a rename.
class TFolderLock {
public:
    explicit TFolderLock(const fs::path& folder)
        : folder_(folder.empty() ? fs::path(".") : folder), fd_(OpenFolder(folder_)) {
        // Best effort: where the file system offers no locks, writers are still serialised per object.
        while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    const fs::path& Folder() const { return folder_; }
    int Descriptor() const { return fd_.Get(); }

private:
    static int OpenFolder(const fs::path& folder) {
        fs::create_directories(folder);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw ErrnoError("cannot open the folder", folder.native());
        return fd;
    }

    fs::path folder_;
    TFileDescriptor fd_;
};

// Removes the temporary file unless it has become the settings file.
class TTemporaryFile {
public:
    explicit TTemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TTemporaryFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    const std::string& Path() const { return path_; }
    void Release() { path_.clear(); }

private:
    std::string path_;
};

// Writes the whole file beside the target and moves it into place, so that a reader sees either the old
// file or the new one, and a crash or a full disk leaves the old file whole. The caller holds the lock.
void WriteAtomically(const TFolderLock& folder, const fs::path& target, std::string_view text,
                     bool replaceExisting) {
    std::string pattern = (folder.Folder() / ("." + target.filename().string() + ".XXXXXX")).string();
    TFileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.Valid())
        throw ErrnoError("cannot create a temporary file in", folder.Folder().native());
    TTemporaryFile temporary(pattern);

    struct stat existing {};
    const bool replacing = replaceExisting && ::stat(target.c_str(), &existing) == 0;
    // The file holds secrets, enciphered or not: a new one is for its owner only.
    const mode_t mode = replacing ? existing.st_mode & 07777 : 0600;
    if (::fchmod(fd.Get(), mode) != 0)
        throw ErrnoError("cannot set the mode of", temporary.Path());
    if (replacing && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
        // Keeps the file readable by the service account when root edits it; a writer that may not give
        // the file away simply becomes its owner.
        [[maybe_unused]] const int ignored = ::fchown(fd.Get(), existing.st_uid, existing.st_gid);
    }

    for (size_t done = 0; done < text.size();) {
        const ssize_t count = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ErrnoError("cannot write", temporary.Path());
        }
        done += static_cast<size_t>(count);
    }
    if (::fsync(fd.Get()) != 0)
        throw ErrnoError("cannot write", temporary.Path());
    if (fd.Close() != 0)
        throw ErrnoError("cannot write", temporary.Path());

    if (replaceExisting) {
        if (::rename(temporary.Path().c_str(), target.c_str()) != 0)
            throw ErrnoError("cannot replace", target.native());
        temporary.Release();
    } else if (::link(temporary.Path().c_str(), target.c_str()) != 0) {
        // link() never replaces an existing name, so a file that appeared meanwhile is not overwritten.
        throw ErrnoError("cannot create", target.native());
    }
    // The new file is in place either way; the folder sync only hurries it to the disk.
    ::fsync(folder.Descriptor());
}

// ---- Settings text ---------------------------------------------------------------------------------------

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

enum class TLineKind { Other, Section, Value };

struct TLineInfo {
    TLineKind Kind = TLineKind::Other;
    std::string_view Name;
    std::string_view Value;
    size_t ValueStart = 0;  // where the value begins in the line, blanks after "=" skipped
};

TLineInfo ParseLine(std::string_view line) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#')
        return {};
    if (text.front() == '[') {
        // A header without its "]" still ends the section above it, so that the values under it are not
        // taken for that section's; its empty name matches no section.
        if (text.size() < 2 || text.back() != ']')
            return {TLineKind::Section, {}, {}, 0};
        return {TLineKind::Section, Trim(text.substr(1, text.size() - 2)), {}, 0};
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return {};
    const std::string_view name = Trim(line.substr(0, equals));
    if (name.empty())
        return {};
    size_t start = equals + 1;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    return {TLineKind::Value, name, Trim(line.substr(start)), start};
}

bool SameName(std::string_view a, std::string_view b) {
    return !a.empty() && SameText(a, b);
}

// The file as lines, with what is needed to write it back as it was.
struct TSettingsText {
    bool ByteOrderMark = false;
    std::string LineEnd = "\n";
    std::vector<std::string> Lines;
};

TSettingsText SplitLines(std::string_view text) {
    TSettingsText result;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        result.ByteOrderMark = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
            if (result.Lines.empty())
                result.LineEnd = "\r\n";
        }
        result.Lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return result;
}

std::string JoinLines(const TSettingsText& text) {
    std::string result = text.ByteOrderMark ? "\xEF\xBB\xBF" : "";
    for (const std::string& line : text.Lines) {
        result += line;
        result += text.LineEnd;
    }
    return result;
}

template <typename TValues>
std::optional<TValues> SectionValues(const TSettingsText& text, std::string_view section) {
    bool found = false;
    bool inside = false;
    TValues values;
    for (const std::string& line : text.Lines) {
        const TLineInfo info = ParseLine(line);
        if (info.Kind == TLineKind::Section) {
            inside = SameName(info.Name, section);
            found = found || inside;
        } else if (info.Kind == TLineKind::Value && inside) {
            values.insert_or_assign(UpperText(info.Name), std::string(info.Value));
        }
    }
    if (!found)
        return std::nullopt;
    return values;
}

// Replaces the value that reads as the section's (the last one given), or adds the value at the end of
// the section's last block, or adds the section at the end of the file.
void SetValue(TSettingsText& text, std::string_view section, std::string_view name, std::string_view value) {
    std::optional<size_t> match;
    std::optional<size_t> insertAfter;
    bool inside = false;
    for (size_t index = 0; index < text.Lines.size(); ++index) {
        const TLineInfo info = ParseLine(text.Lines[index]);
        if (info.Kind == TLineKind::Section) {
            inside = SameName(info.Name, section);
            if (inside)
                insertAfter = index;
        } else if (info.Kind == TLineKind::Value && inside) {
            insertAfter = index;
            if (SameName(info.Name, name))
                match = index;
        }
    }
    const std::string newLine = std::string(name) + "=" + std::string(value);
    if (match) {
        // Keeps the name's spelling and the blanks around "=" as they were.
        std::string& line = text.Lines[*match];
        line = line.substr(0, ParseLine(line).ValueStart) + std::string(value);
    } else if (insertAfter) {
        text.Lines.insert(text.Lines.begin() + static_cast<std::ptrdiff_t>(*insertAfter) + 1, newLine);
    } else {
        if (!text.Lines.empty() && !Trim(text.Lines.back()).empty())
            text.Lines.emplace_back();
        text.Lines.push_back("[" + std::string(section) + "]");
        text.Lines.push_back(newLine);
    }
}

void CheckName(std::string_view name) {
    if (!IsValidUtf8(name))
        throw std::invalid_argument("a setting name must be UTF-8 text");
    if (name.empty() || Trim(name) != name || name.find_first_of("=\r\n") != std::string_view::npos ||
        name.front() == '[' || name.front() == ';' || name.front() == '#')
        throw std::invalid_argument("\"" + std::string(name) + "\" cannot be a setting name");
}

// A value must read back exactly as written.
void CheckValue(std::string_view name, std::string_view value) {
    if (!IsValidUtf8(value))
        throw std::invalid_argument("the value of " + std::string(name) + " must be UTF-8 text");
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw std::invalid_argument("the value of " + std::string(name) + " must be a single line");
    if (Trim(value) != value)
        throw std::invalid_argument("the value of " + std::string(name) +
                                    " must not begin or end with blanks");
}

std::optional<int32_t> ParseInteger(std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::string_view WithoutTrailingBackslash(std::string_view keyPath) {
    if (keyPath.ends_with('\\'))
        keyPath.remove_suffix(1);
    return keyPath;
}

}  // namespace

std::optional<std::string> SectionOfKey(std::string_view keyPath) {
    keyPath = WithoutTrailingBackslash(keyPath);
    if (SameName(keyPath, kTelvoraKeyPath))
        return std::string(kTelvoraSection);
    if (SameName(keyPath, kLanguageKeyPath))
        return std::string(kGlobalSection);
    return std::nullopt;
}

void WriteSettingsFile(const std::string& path, std::string_view text, bool replaceExisting) {
    const fs::path target = WriteTarget(path);
    const TFolderLock folder(target.parent_path());
    WriteAtomically(folder, target, text, replaceExisting);
}

TConfig::TConfig(std::string filePath) : filePath_(std::move(filePath)) {}

bool TConfig::OpenKey(std::string_view keyPath, bool canCreate) {
    std::lock_guard lock(mutex_);
    open_ = false;
    keyPath_.clear();
    section_.clear();
    values_.clear();

    std::optional<std::string> section = SectionOfKey(keyPath);
    if (!section)
        return false;
    std::optional<TValues> values;
    try {
        if (const std::optional<std::string> text = ReadSettingsText(filePath_))
            values = SectionValues<TValues>(SplitLines(*text), *section);
    } catch (const std::system_error&) {
        return false;
    }
    if (!values) {
        if (!canCreate)
            return false;
        values.emplace();
    }
    open_ = true;
    keyPath_ = WithoutTrailingBackslash(keyPath);
    section_ = std::move(*section);
    values_ = std::move(*values);
    return true;
}

void TConfig::CloseKey() {
    std::lock_guard lock(mutex_);
    open_ = false;
    keyPath_.clear();
    section_.clear();
    values_.clear();
}

bool TConfig::KeyOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::string TConfig::CurrentPath() const {
    std::lock_guard lock(mutex_);
    return keyPath_;
}

bool TConfig::ValueExists(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return open_ && values_.contains(UpperText(name));
}

std::string TConfig::ReadString(std::string_view name, std::string_view defaultValue) const {
    std::lock_guard lock(mutex_);
    if (open_) {
        const auto found = values_.find(UpperText(name));
        if (found != values_.end())
            return found->second;
    }
    return std::string(defaultValue);
}

int32_t TConfig::ReadInteger(std::string_view name, int32_t defaultValue) const {
    std::lock_guard lock(mutex_);
    if (open_) {
        const auto found = values_.find(UpperText(name));
        if (found != values_.end())
            return ParseInteger(found->second).value_or(defaultValue);
    }
    return defaultValue;
}

void TConfig::WriteString(std::string_view name, std::string_view value) {
    CheckName(name);
    CheckValue(name, value);
    std::lock_guard lock(mutex_);
    if (!open_)
        throw std::logic_error("no settings key is open");

    const fs::path target = WriteTarget(filePath_);
    const TFolderLock folder(target.parent_path());
    // Read again under the lock: another writer may have changed the file since OpenKey.
    const std::optional<std::string> current = ReadSettingsText(target);
    // Lines of another encoding would be rewritten around a UTF-8 value and the file left in two encodings.
    if (current && !IsValidUtf8(*current))
        throw TSettingsNotUtf8(target.native() + " is not UTF-8 text; convert it (e.g. with iconv) and try again");
    TSettingsText text = current ? SplitLines(*current) : TSettingsText{};
    SetValue(text, section_, name, value);
    WriteAtomically(folder, target, JoinLines(text), true);
    values_ = SectionValues<TValues>(text, section_).value_or(TValues{});
}

void TConfig::WriteInteger(std::string_view name, int32_t value) {
    WriteString(name, std::to_string(value));
}
