#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Where the server and telvora-config find the settings file unless told otherwise.
inline constexpr std::string_view kDefaultSettingsPath = "/etc/telvora/telvora.ini";

// The two keys the settings file stands for. Each is one section of the file: the server's own settings
// in [Telvora], the language shared with the family's other products in [Global].
inline constexpr std::string_view kTelvoraKeyPath = "SOFTWARE\\Quorvex Telvora";
inline constexpr std::string_view kLanguageKeyPath = "SOFTWARE\\Quorvex\\Global\\Language";
inline constexpr std::string_view kTelvoraSection = "Telvora";
inline constexpr std::string_view kGlobalSection = "Global";

// The section a key path is kept in (one trailing backslash and the case of the letters do not matter);
// nullopt for an empty or unknown path.
std::optional<std::string> SectionOfKey(std::string_view keyPath);

// Settings file format (UTF-8, an optional byte-order mark is skipped):
//   [Section]        a section header; names of sections and values are matched ignoring case
//   Name=Value       everything after the first "=" is the value; blanks around names and values are
//                    trimmed; no quoting and no end-of-line comments, so ";" and "#" inside values are kept
//   ; text, # text   comment lines
// A value given twice in a section (or in two blocks of the same section) reads as the later one, which
// is also the one a write replaces. Lines outside sections and lines of no known form are ignored and
// kept as they are.

// Writes text as the whole settings file, atomically (a temporary file in the same folder, fsync, rename),
// creating missing parent folders. A new file gets mode 0600 since it holds secrets; a replaced one keeps
// its mode and, where permitted, its owner. A symbolic link at path is followed. With replaceExisting false
// an existing file is left alone and std::system_error with std::errc::file_exists is thrown; any other
// failure throws std::system_error or std::filesystem::filesystem_error and leaves the old file whole.
void WriteSettingsFile(const std::string& path, std::string_view text, bool replaceExisting);

// A settings file that is not UTF-8 text: writing into it would mix two encodings in one file.
class TSettingsNotUtf8 : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A registry-like reader and writer over one settings file. Every OpenKey reads the file afresh, so
// changes made by telvora-config are seen at the next OpenKey; reads then answer from what was read.
//
// One mutex guards each object, so sessions may share one; the open key is state of the object, though,
// so code that opens different keys at the same time uses objects of its own over the same path. Writes
// from different objects and processes are serialised by a lock on the file's folder and re-read the file
// before changing it, so no write loses another's.
class TConfig {
public:
    explicit TConfig(std::string filePath);

    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    const std::string& FilePath() const { return filePath_; }

    // Closes any open key, then opens the key path (see SectionOfKey). Without canCreate it fails when
    // the file or the section does not exist or the file cannot be read; with canCreate a missing file or
    // section is fine: both are created by the first write. Fails for an empty or unknown path.
    bool OpenKey(std::string_view keyPath, bool canCreate);
    void CloseKey();

    bool KeyOpen() const;
    // The key path last opened, without its trailing backslash; empty while no key is open.
    std::string CurrentPath() const;

    bool ValueExists(std::string_view name) const;

    // The default unless a key is open and the value exists (and, for integers, is a decimal number in
    // the 32-bit range); never throws for a missing or malformed value.
    std::string ReadString(std::string_view name, std::string_view defaultValue) const;
    int32_t ReadInteger(std::string_view name, int32_t defaultValue) const;

    // Stores the value in the open key's section, keeping every other line of the file as it was.
    // Throws std::logic_error when no key is open, std::invalid_argument for a name or value the file
    // cannot hold (not UTF-8, a value with a line break, or with blanks at either end, which would not read
    // back the same), TSettingsNotUtf8 when the file holds text of another encoding, and std::system_error
    // or std::filesystem::filesystem_error when the file cannot be written; the file is then unchanged.
    void WriteString(std::string_view name, std::string_view value);
    void WriteInteger(std::string_view name, int32_t value);

private:
    // Upper-cased name -> value of the open section, as read at OpenKey or after the last write.
    using TValues = std::map<std::string, std::string, std::less<>>;

    const std::string filePath_;
    mutable std::mutex mutex_;
    bool open_ = false;
    std::string keyPath_;
    std::string section_;
    TValues values_;
};
