#include "data/OccurrenceFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "common/Files.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "data/Occurrence.h"
#include "database/DatabaseConnection.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kArea = "occurrences";
constexpr const char* kFtpRoot = "FTPRoot/";
// Numbered names tried for a file whose name is taken in the occurrence's folder.
constexpr int kMaxNumberedNames = 1000;

// The temporary name of an FTP upload: its name up to the first "-"; nullopt without one.
std::optional<std::string> UploadPrefix(const std::string& file) {
    const size_t dash = file.find('-');
    if (dash == std::string::npos) return std::nullopt;
    return file.substr(0, dash);
}

// Renames without ever replacing what is at `to`: false with errno EEXIST when it is taken.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link cannot replace either, and a folder is moved only when
    // nothing stands at its new name.
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(from, error))) {
        if (fs::exists(fs::symlink_status(to, error))) {
            errno = EEXIST;
            return false;
        }
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// "clip.avi" -> "clip (n).avi"; a name without extension, or one that is only an extension, gets it at
// the end.
std::string NumberedName(const std::string& name, int number) {
    const size_t dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(number) + ")";
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Moves `from` into `folder` as `name`, or under a numbered name when that is taken. The name it was stored
// under; nullopt (logged) when it could not be moved.
std::optional<std::string> MoveInto(const fs::path& from, const fs::path& folder, const std::string& name) {
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        const std::string candidate = number == 0 ? name : NumberedName(name, number);
        if (RenameNoReplace(from, folder / candidate)) return candidate;
        if (errno != EEXIST && errno != ENOTEMPTY) {
            Log(TLogLevel::Error, kArea,
                "cannot move " + from.string() + " to " + (folder / candidate).string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
    }
    Log(TLogLevel::Error, kArea, "cannot move " + from.string() + ": every numbered name is taken in " + folder.string());
    return std::nullopt;
}

void MoveFile(const fs::path& from, const fs::path& folder, const std::string& name, TAttachedFiles& result) {
    const std::optional<std::string> stored = MoveInto(from, folder, name);
    if (!stored) {
        result.NotAttached.push_back(name);
    } else if (*stored != name) {
        Log(TLogLevel::Warning, kArea, from.string() + " stored as " + *stored + ": " + name + " was taken");
        result.Renamed.push_back({name, *stored});
    }
}

// The entries directly inside a folder that are not folders; empty when it cannot be read.
std::vector<fs::directory_entry> FilesIn(const fs::path& folder) {
    std::vector<fs::directory_entry> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_directory(ignored)) files.push_back(*it);
    }
    if (error && error != std::errc::no_such_file_or_directory)
        Log(TLogLevel::Error, kArea, "cannot read " + folder.string() + ": " + error.message());
    return files;
}

bool IsHexName(std::string_view name) {
    return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
}

bool OlderThan(const fs::path& path, std::chrono::seconds age) {
    std::error_code error;
    const fs::file_time_type changed = fs::last_write_time(path, error);
    return !error && fs::file_time_type::clock::now() - changed > age;
}

void RemoveLogged(const fs::path& path, const char* what) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        Log(TLogLevel::Error, kArea, "cannot remove " + std::string(what) + " " + path.string() + ": " + error.message());
    } else {
        Log(TLogLevel::Info, kArea, "removed " + std::string(what) + " " + path.string());
    }
}

// The occurrence stored from a form, 0 when none was; nullopt (logged) when the database cannot say.
std::optional<int32_t> StoredFrom(TOccurrence& occurrences, const std::string& temporaryName) {
    try {
        return occurrences.FindByTemporaryName(temporaryName);
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, kArea,
            "cannot tell whether form " + temporaryName + " was stored, its files stay: " + error.what());
        return std::nullopt;
    }
}

void LogAttached(const std::string& temporaryName, int32_t code, const TAttachedFiles& files) {
    std::string text = "files of form " + temporaryName + " moved to occurrence " + std::to_string(code);
    if (!files.NotAttached.empty()) text += "; " + std::to_string(files.NotAttached.size()) + " could not be moved";
    Log(files.NotAttached.empty() ? TLogLevel::Info : TLogLevel::Warning, kArea, text);
}

}  // namespace

bool IsValidTemporaryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/-\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string OccurrenceFolder(const std::string& occurrencePath, int32_t code) {
    return occurrencePath + std::to_string(code) + "/";
}

TAttachedFiles AttachOccurrenceFiles(const std::string& occurrencePath, const std::string& temporaryName,
                                     int32_t code) {
    TAttachedFiles result;
    // Without an occurrence path nothing was uploaded, and a relative path would land beside the program.
    if (occurrencePath.empty()) {
        Log(TLogLevel::Error, kArea, "no occurrence path: occurrence " + std::to_string(code) + " gets no folder");
        return result;
    }
    const fs::path target = fs::path(occurrencePath) / std::to_string(code);
    const fs::path form = fs::path(occurrencePath) / temporaryName;

    // The whole folder in one step when nothing stands at the occurrence's name.
    std::error_code error;
    const bool formExists = fs::is_directory(fs::symlink_status(form, error));
    bool moved = false;
    if (formExists) {
        moved = RenameNoReplace(form, target);
        if (!moved && errno != EEXIST && errno != ENOTEMPTY)
            Log(TLogLevel::Error, kArea, "cannot rename " + form.string() + ": " + std::strerror(errno));
    }
    if (!moved) {
        fs::create_directories(target, error);
        if (error) Log(TLogLevel::Error, kArea, "cannot create " + target.string() + ": " + error.message());
    }
    if (formExists && !moved) {
        // A folder of that number exists already: add the files to it, overwriting none.
        Log(TLogLevel::Warning, kArea,
            target.string() + " exists; the files of form " + temporaryName + " are added to it one by one");
        for (const fs::directory_entry& file : FilesIn(form)) {
            MoveFile(file.path(), target, file.path().filename().string(), result);
        }
        fs::remove(form, error);  // fails, and keeps what is left, unless every file moved
    }

    for (const fs::directory_entry& file : FilesIn(fs::path(occurrencePath) / kFtpRoot)) {
        const std::string name = file.path().filename().string();
        // The temporary name is exact here: other forms' uploads, and names without "-", stay.
        if (UploadPrefix(name) != temporaryName) continue;
        const std::string own = name.substr(temporaryName.size() + 1);
        if (own.empty()) {
            result.NotAttached.push_back(name);
            continue;
        }
        MoveFile(file.path(), target, own, result);
    }
    return result;
}

TStringArray ListOccurrenceFiles(const std::string& occurrencePath, int32_t code) {
    TStringArray names;
    for (const fs::directory_entry& file : FilesIn(OccurrenceFolder(occurrencePath, code))) {
        names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string OccurrenceFilePath(const std::string& occurrencePath, int32_t code, std::string_view name) {
    if (occurrencePath.empty() || name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return {};
    }
    const std::string path = OccurrenceFolder(occurrencePath, code) + std::string(name);
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular ? path : std::string();
}

void RemoveFormUploads(TDatabaseConnection& connection, const std::string& occurrencePath,
                       const std::string& temporaryName) {
    if (occurrencePath.empty() || !IsValidTemporaryName(temporaryName)) return;
    try {
        TOccurrence occurrences(connection);
        const std::optional<int32_t> code = StoredFrom(occurrences, temporaryName);
        if (!code) return;
        if (*code > 0) {
            LogAttached(temporaryName, *code, AttachOccurrenceFiles(occurrencePath, temporaryName, *code));
            return;
        }
        DeleteFolder(occurrencePath + temporaryName + "/");
        for (const fs::directory_entry& file : FilesIn(fs::path(occurrencePath) / kFtpRoot)) {
            const std::optional<std::string> prefix = UploadPrefix(file.path().filename().string());
            std::error_code ignored;
            if (prefix && SameText(*prefix, temporaryName)) fs::remove(file.path(), ignored);
        }
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, kArea, "cannot clean up form " + temporaryName + ": " + error.what());
    }
}

TUploadSweep SweepOccurrenceUploads(TDatabaseConnection& connection, const std::string& occurrencePath,
                                    std::chrono::seconds maxAge) {
    TUploadSweep sweep;
    if (occurrencePath.empty()) return sweep;
    TOccurrence occurrences(connection);
    const fs::path root(occurrencePath);
    const fs::path ftpRoot = root / kFtpRoot;

    // Every form that left files: its folder, or its uploads, or both.
    std::set<std::string> forms;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        const std::string name = it->path().filename().string();
        if (it->is_directory(ignored) && IsHexName(name)) forms.insert(name);
    }
    std::vector<fs::directory_entry> uploads = FilesIn(ftpRoot);
    for (const fs::directory_entry& file : uploads) {
        const std::optional<std::string> prefix = UploadPrefix(file.path().filename().string());
        if (prefix && IsValidTemporaryName(*prefix)) forms.insert(*prefix);
    }

    std::set<std::string> unclaimed;
    for (const std::string& form : forms) {
        const std::optional<int32_t> code = StoredFrom(occurrences, form);
        if (!code) return sweep;  // the database does not answer: decide nothing
        if (*code == 0) {
            unclaimed.insert(form);
            continue;
        }
        LogAttached(form, *code, AttachOccurrenceFiles(occurrencePath, form, *code));
        ++sweep.Attached;
    }

    for (const std::string& form : unclaimed) {
        const fs::path folder = root / form;
        if (fs::is_directory(fs::symlink_status(folder, error)) && OlderThan(folder, maxAge)) {
            RemoveLogged(folder, "the unsaved form folder");
            ++sweep.Removed;
        }
    }
    // Uploads no stored occurrence claims: those of unsaved forms, names without a form, interrupted uploads.
    for (const fs::directory_entry& file : FilesIn(ftpRoot)) {
        const std::optional<std::string> prefix = UploadPrefix(file.path().filename().string());
        const bool claimed = prefix && forms.contains(*prefix) && !unclaimed.contains(*prefix);
        if (claimed || !OlderThan(file.path(), maxAge)) continue;
        RemoveLogged(file.path(), "the unclaimed upload");
        ++sweep.Removed;
    }
    return sweep;
}

void RemoveUnsavedUploads(TDatabaseConnection& connection, const std::string& occurrencePath) {
    if (occurrencePath.empty()) return;
    const fs::path ftpRoot = fs::path(occurrencePath) / kFtpRoot;
    try {
        TOccurrence occurrences(connection);
        std::map<std::string, int32_t> stored;
        for (const fs::directory_entry& file : FilesIn(ftpRoot)) {
            const std::optional<std::string> prefix = UploadPrefix(file.path().filename().string());
            if (prefix && IsValidTemporaryName(*prefix)) {
                auto found = stored.find(*prefix);
                if (found == stored.end()) {
                    const std::optional<int32_t> code = StoredFrom(occurrences, *prefix);
                    if (!code) return;  // keep everything for the next start's sweep
                    found = stored.emplace(*prefix, *code).first;
                }
                if (found->second > 0) continue;
            }
            std::error_code ignored;
            fs::remove(file.path(), ignored);
        }
        for (const auto& [form, code] : stored) {
            if (code > 0) LogAttached(form, code, AttachOccurrenceFiles(occurrencePath, form, code));
        }
    } catch (const std::exception& error) {
        Log(TLogLevel::Error, kArea, "cannot clean up the uploads in " + ftpRoot.string() + ": " + error.what());
        return;
    }
    std::error_code ignored;
    fs::remove(ftpRoot, ignored);  // only when empty
}
