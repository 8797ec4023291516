// telvora-config: creates and edits the server's settings file. The three secret values are stored
// enciphered with the credential cipher, which the server deciphers at start.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/Cipher.h"
#include "core/Config.h"
#include "common/Utils.h"

namespace fs = std::filesystem;

namespace {

// Exit codes returned by main: 0 on success, kExitFailure for errors the user can act on or any
// other exception, and kExitUsage for a mistyped command or value.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// How a setting's value is checked and stored: Text as given, Secret enciphered, Port, Language,
// Flag and Seconds as 32-bit integers within their ranges, and Bytes as the decimal text of a
// 64-bit number above 0.
enum class TKind { Text, Secret, Port, Language, Flag, Seconds, Bytes };

// KeyPath names the section a setting is opened under, and every setting but ActiveLanguage shares
// kTelvoraKeyPath.
struct TSetting {
    std::string_view Name;
    std::string_view KeyPath;
    TKind Kind;
};

// In the order show lists them and init writes them.
constexpr std::array kSettings = {
    TSetting{"SMTP", kTelvoraKeyPath, TKind::Text},
    TSetting{"SMTPPort", kTelvoraKeyPath, TKind::Port},
    TSetting{"SMTPUsername", kTelvoraKeyPath, TKind::Secret},
    TSetting{"SMTPPassword", kTelvoraKeyPath, TKind::Secret},
    TSetting{"OccurrencePath", kTelvoraKeyPath, TKind::Text},
    TSetting{"ConnectionString", kTelvoraKeyPath, TKind::Secret},
    TSetting{"HTTPPort", kTelvoraKeyPath, TKind::Port},
    TSetting{"FTPPort", kTelvoraKeyPath, TKind::Port},
    TSetting{"SMTPAllowPlainAuth", kTelvoraKeyPath, TKind::Flag},
    TSetting{"MailSpoolPath", kTelvoraKeyPath, TKind::Text},
    TSetting{"MonitorIntervalSeconds", kTelvoraKeyPath, TKind::Seconds},
    TSetting{"MaxUploadBytes", kTelvoraKeyPath, TKind::Bytes},
    TSetting{"ActiveLanguage", kLanguageKeyPath, TKind::Language},
};

// Printed for --help and -h; error messages only point to it.
constexpr std::string_view kUsage =
    "Usage: telvora-config [--file PATH] COMMAND\n"
    "\n"
    "Commands:\n"
    "  init [--demo] [--var DIR] [--force]\n"
    "                   write a complete settings file; without --demo every value is empty or 0 and\n"
    "                   the server reports it is not configured until they are set; --demo writes a\n"
    "                   working configuration with its data under DIR (default: var/ beside the file);\n"
    "                   an existing file is only replaced with --force\n"
    "  set NAME VALUE   store one setting (SMTPUsername, SMTPPassword and ConnectionString enciphered)\n"
    "  get NAME         print one setting, deciphered\n"
    "  show             list every setting, the secret ones masked\n"
    "\n"
    "Settings: SMTP, SMTPPort, SMTPUsername, SMTPPassword, OccurrencePath, ConnectionString, HTTPPort,\n"
    "          FTPPort (ports 1-65535), SMTPAllowPlainAuth (1: send the SMTP credentials even where the\n"
    "          server offers no STARTTLS; default 0), MailSpoolPath (the folder of e-mails not yet sent;\n"
    "          default: mail-spool/ beside the occurrence folder), MonitorIntervalSeconds (the pause of the\n"
    "          request deadline monitors between passes, 1-86400; default 300), MaxUploadBytes (the largest\n"
    "          file a browser may send to an occurrence; default 4294967296), ActiveLanguage (1 Portuguese,\n"
    "          2 English)\n"
    "\n"
    "The default file is /etc/telvora/telvora.ini.\n";

// A mistake in what the user typed: reported with exit code 2.
class TUsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure the user can act on, such as a missing file: reported with exit code 1.
class TFailure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Names are compared with SameText. An unknown name such as "Foo" is a usage error whose message
// lists every known name, as in (known: SMTP, SMTPPort, ...).
const TSetting& FindSetting(std::string_view name) {
    for (const TSetting& setting : kSettings) {
        if (SameText(setting.Name, name))
            return setting;
    }
    std::string known;
    for (const TSetting& setting : kSettings)
        known += (known.empty() ? "" : ", ") + std::string(setting.Name);
    throw TUsageError("unknown setting \"" + std::string(name) + "\" (known: " + known + ")");
}

// from_chars must consume the whole text. "80x" stops at x, "" and "+80" fail to parse, and
// anything beyond the int32 range returns an error code. A parsed "70000" still fails for a Port,
// which must lie between 1 and 65535.
int32_t ParseNumber(const TSetting& setting, std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        throw TUsageError(std::string(setting.Name) + " must be a number, not \"" + std::string(text) + "\"");
    if (setting.Kind == TKind::Port && (value < 1 || value > 65535))
        throw TUsageError(std::string(setting.Name) + " must be a port from 1 to 65535");
    if (setting.Kind == TKind::Language && value != 1 && value != 2)
        throw TUsageError("ActiveLanguage must be 1 (Portuguese) or 2 (English)");
    if (setting.Kind == TKind::Flag && value != 0 && value != 1)
        throw TUsageError(std::string(setting.Name) + " must be 0 or 1");
    if (setting.Kind == TKind::Seconds && (value < 1 || value > 86400))
        throw TUsageError(std::string(setting.Name) + " must be a number of seconds from 1 to 86400");
    return value;
}

// Unsigned from_chars rejects a minus sign, and zero is refused, so the smallest size is 1. The
// default 4294967296 (2^32) would not fit the int32 that ParseNumber uses.
uint64_t ParseBytes(const TSetting& setting, std::string_view text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value == 0)
        throw TUsageError(std::string(setting.Name) + " must be a number of bytes above 0, not \"" + std::string(text) + "\"");
    return value;
}

// The cipher works on Windows-1252 bytes; a character outside that code page would be stored as "?" and
// the server would get a different secret from the one typed.
std::string Encipher(const TSetting& setting, std::string_view value) {
    const std::string key = CipherKeyText();
    std::string enciphered = EncryptText(value, key);
    // Deciphering the result with the same key must give back the typed text; any difference means
    // a character was lost.
    if (DecryptText(enciphered, key) != value)
        throw TUsageError(std::string(setting.Name) +
                          " holds characters that cannot be stored enciphered (only those of Windows-1252)");
    return enciphered;
}

// Opens a key of an existing file for reading.
void OpenForReading(TConfig& config, const TSetting& setting) {
    // A key that opens at once needs nothing more; otherwise, whether the file exists decides
    // which error to give.
    if (config.OpenKey(setting.KeyPath, false))
        return;
    std::error_code error;
    // The error_code form of exists does not throw; if the check itself fails, the file counts as
    // missing.
    if (!fs::exists(config.FilePath(), error))
        throw TFailure(config.FilePath() + " does not exist (create it with: telvora-config init)");
    // The file is there but the section is missing or the file cannot be read.
    if (!config.OpenKey(setting.KeyPath, true))
        throw TFailure("cannot read " + config.FilePath());
}

int Set(TConfig& config, std::span<const std::string_view> args) {
    if (args.size() != 2)
        throw TUsageError("set takes a NAME and a VALUE");
    const TSetting& setting = FindSetting(args[0]);
    const std::string_view value = args[1];
    // The key is opened before the value is checked, so an unreadable file is reported even when
    // the value is also bad.
    if (!config.OpenKey(setting.KeyPath, true))
        throw TFailure("cannot read " + config.FilePath());
    try {
        switch (setting.Kind) {
            case TKind::Text:
                config.WriteString(setting.Name, value);
                break;
            // Bytes go through WriteString as decimal text, since the 64-bit value can exceed the
            // int32 range that ParseNumber and WriteInteger are used with here.
            case TKind::Bytes:
                config.WriteString(setting.Name, std::to_string(ParseBytes(setting, value)));
                break;
            case TKind::Secret:
                config.WriteString(setting.Name, Encipher(setting, value));
                break;
            case TKind::Port:
            case TKind::Language:
            case TKind::Flag:
            case TKind::Seconds:
                config.WriteInteger(setting.Name, ParseNumber(setting, value));
                break;
        }
    } catch (const std::invalid_argument& error) {
        throw TUsageError(error.what());
    }
    return 0;
}

int Get(TConfig& config, std::span<const std::string_view> args) {
    if (args.size() != 1)
        throw TUsageError("get takes a NAME");
    const TSetting& setting = FindSetting(args[0]);
    OpenForReading(config, setting);
    // Checked before reading, so a missing value is an error while a value set to empty prints an
    // empty line.
    if (!config.ValueExists(setting.Name))
        throw TFailure(std::string(setting.Name) + " is not set");
    const std::string stored = config.ReadString(setting.Name, "");
    // Secrets are deciphered with the same key text that set uses; other kinds print as stored.
    std::cout << (setting.Kind == TKind::Secret ? DecryptText(stored, CipherKeyText()) : stored) << '\n';
    return 0;
}

int Show(TConfig& config, std::span<const std::string_view> args) {
    if (!args.empty())
        throw TUsageError("show takes no arguments");
    for (const TSetting& setting : kSettings) {
        // Opened for each setting because ActiveLanguage lives under another key path; a value
        // that is not present reads as empty.
        OpenForReading(config, setting);
        std::string value = config.ReadString(setting.Name, "");
        // Only a non-empty secret is masked, so an unset one still shows blank.
        if (setting.Kind == TKind::Secret && !value.empty())
            value = "********";
        // A name longer than the column still keeps a blank before its value.
        const int width = std::max(18, static_cast<int>(setting.Name.size()) + 1);
        // For example, MonitorIntervalSeconds has 22 characters and gets width 23, while shorter
        // names pad to 18. std::left stays set on cout, but setw applies to the name only.
        std::cout << std::left << std::setw(width) << setting.Name << value << '\n';
    }
    return 0;
}

void AppendLine(std::string& text, std::string_view name, std::string_view value) {
    // A line break would end the entry and start a new line in the file, so values must be one
    // line. This matters for --var paths typed by the user.
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw TUsageError("the value of " + std::string(name) + " must be a single line");
    text.append(name).append("=").append(value).append("\n");
}

// Without demo, every text and secret is empty and the ports are 0. With demo, the database and
// the occurrence folder point under var, and the sample credentials are enciphered with the same
// key that set uses.
std::string InitText(bool demo, const fs::path& var) {
    std::string database;
    std::string occurrences;
    if (demo) {
        const std::string file = (var / "telvora.db").string();
        // Connection string parameters are blank-separated; a blank inside the path needs quotes.
        if (file.find('\'') != std::string::npos)
            throw TUsageError("the data folder must not contain \"'\": " + var.string());
        const bool quote = file.find_first_of(" \t") != std::string::npos;
        // For example, a data folder /srv/my data gives sqlite3:db='/srv/my data/telvora.db'
        // timeout=10, while a path without blanks is left unquoted.
        database = "sqlite3:db=" + (quote ? "'" + file + "'" : file) + " timeout=10";
        occurrences = (var / "occurrences").string() + "/";
    }
    const std::string key = CipherKeyText();
    std::string text =
        "; Quorvex Telvora settings. Change them with telvora-config: SMTPUsername, SMTPPassword and\n"
        "; ConnectionString are stored enciphered.\n"
        "[Telvora]\n";
    AppendLine(text, "SMTP", demo ? "127.0.0.1" : "");
    AppendLine(text, "SMTPPort", demo ? "2525" : "0");
    AppendLine(text, "SMTPUsername", demo ? EncryptText("telvora", key) : "");
    AppendLine(text, "SMTPPassword", demo ? EncryptText("telvora", key) : "");
    AppendLine(text, "OccurrencePath", occurrences);
    // The whole connection string, timeout included, is enciphered as one secret.
    AppendLine(text, "ConnectionString", demo ? EncryptText(database, key) : "");
    AppendLine(text, "HTTPPort", demo ? "8080" : "0");
    AppendLine(text, "FTPPort", demo ? "2121" : "0");
    // The demo's mail server is a local sink without TLS.
    AppendLine(text, "SMTPAllowPlainAuth", demo ? "1" : "0");
    // These two get their usual values in both modes, because set would refuse 0 for either of
    // them.
    AppendLine(text, "MonitorIntervalSeconds", "300");
    AppendLine(text, "MaxUploadBytes", "4294967296");
    // ActiveLanguage is written in a separate [Global] section, where 1 chooses Portuguese.
    text += "\n[Global]\n";
    AppendLine(text, "ActiveLanguage", "1");
    return text;
}

int Init(const std::string& file, std::span<const std::string_view> args) {
    bool demo = false;
    bool force = false;
    std::optional<fs::path> var;
    // Options may come in any order; --var takes the next argument as its folder.
    for (size_t index = 0; index < args.size(); ++index) {
        if (args[index] == "--demo") {
            demo = true;
        } else if (args[index] == "--force") {
            force = true;
        } else if (args[index] == "--var") {
            if (++index == args.size())
                throw TUsageError("--var needs a folder");
            var = args[index];
        } else {
            throw TUsageError("unknown option for init: " + std::string(args[index]));
        }
    }
    // The folder is only used for demo data, so --var without --demo is refused rather than
    // ignored.
    if (var && !demo)
        throw TUsageError("--var goes with --demo");

    std::error_code error;
    // Checked before anything is built, so an existing file is reported without writing. The
    // error_code form makes a location that cannot be checked count as absent.
    if (!force && fs::exists(file, error))
        throw TFailure(file + " already exists (use --force to replace it)");
    // For example, --file conf/telvora.ini run in /work gives /work/conf/var, and a bare
    // telvora.ini has an empty parent and gives /work/var. Making it absolute keeps the written
    // paths independent of the directory the server later starts in.
    const fs::path dataFolder =
        fs::absolute(var ? *var : fs::path(file).parent_path() / "var").lexically_normal();
    try {
        WriteSettingsFile(file, InitText(demo, dataFolder), force);
    } catch (const std::system_error& failure) {
        // A file_exists error from the write, for a file that appeared after the check, gets the
        // same message; any other error is rethrown.
        if (failure.code() == std::errc::file_exists)
            throw TFailure(file + " already exists (use --force to replace it)");
        throw;
    }
    std::cout << "Wrote " << file << '\n';
    return 0;
}

int Run(std::span<const std::string_view> args) {
    std::string file(kDefaultSettingsPath);
    size_t index = 0;
    // Options come before the command, so that a value given to set may begin with "-".
    for (; index < args.size() && args[index].starts_with("-"); ++index) {
        // Help wins wherever it appears among the leading options and exits with 0 before any
        // command is looked at.
        if (args[index] == "--help" || args[index] == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (args[index] == "--file") {
            if (++index == args.size())
                throw TUsageError("--file needs a path");
            file = args[index];
        } else if (args[index].starts_with("--file=")) {
            // 7 is the length of "--file=", so --file=/tmp/t.ini selects /tmp/t.ini, and a bare
            // --file= leaves the path empty, which is caught below.
            file = args[index].substr(7);
        } else {
            throw TUsageError("unknown option: " + std::string(args[index]));
        }
    }
    if (file.empty())
        throw TUsageError("the settings file path is empty");
    if (index == args.size())
        throw TUsageError("no command given");

    const std::string_view command = args[index];
    const std::span<const std::string_view> rest = args.subspan(index + 1);
    // init is dispatched before a TConfig is built, since it writes the whole file itself.
    if (command == "init")
        return Init(file, rest);
    TConfig config(file);
    if (command == "set")
        return Set(config, rest);
    if (command == "get")
        return Get(config, rest);
    if (command == "show")
        return Show(config, rest);
    throw TUsageError("unknown command: " + std::string(command));
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0], the program name, is skipped.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        return Run(args);
    } catch (const TUsageError& error) {
        std::cerr << "telvora-config: " << error.what() << "\n(see telvora-config --help)\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "telvora-config: " << error.what() << '\n';
        return kExitFailure;
    }
}
