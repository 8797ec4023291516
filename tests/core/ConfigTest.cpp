/*
 * Tests TConfig, the INI file reader and writer the server uses, together with the separate
 * configuration program named by TELVORA_CONFIG_TOOL. Each test gets its own temporary folder.
 * RunTool runs the program through a shell with every argument quoted and collects its exit code
 * and combined output, while ReadFile, WriteFile and FileMode look at the file directly. OpenKey
 * maps a key path to a section and reads the file then. Reads use that copy, and each write merges
 * with the file as it is now on disk and keeps its lines, mode and link. Secrets are stored
 * enciphered with the key from CipherKeyText.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/Cipher.h"
#include "core/Config.h"

namespace fs = std::filesystem;

namespace {

// ExitCode stays -1 when the program could not be started or did not exit normally.
struct TToolResult {
    int ExitCode = -1;
    std::string Output;  // stdout and stderr together
};

// Wraps text in single quotes so the shell passes it unchanged; a quote inside becomes '\'' so
// "it's" turns into 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "telvora-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        path_ = (root_ / "etc" / "telvora.ini").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    TToolResult RunTool(const std::vector<std::string>& args) const {
        std::string command = ShellQuote(TELVORA_CONFIG_TOOL) + " --file " + ShellQuote(path_);
        for (const std::string& arg : args)
            command += " " + ShellQuote(arg);
        // Sends stderr to the same pipe, so messages checked below are in Output.
        command += " 2>&1";
        TToolResult result;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return result;
        char buffer[4096];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.Output.append(buffer, count);
        // pclose gives the wait status; when the program ended by a signal WIFEXITED is false and
        // ExitCode stays -1.
        const int status = pclose(pipe);
        if (WIFEXITED(status))
            result.ExitCode = WEXITSTATUS(status);
        return result;
    }

    std::string ReadFile() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void WriteFile(const std::string& text) const {
        // path_ lies in an etc folder that a fresh root lacks, so it is created first.
        fs::create_directories(fs::path(path_).parent_path());
        std::ofstream(path_, std::ios::binary) << text;
    }

    mode_t FileMode() const {
        struct stat info {};
        EXPECT_EQ(stat(path_.c_str(), &info), 0);
        // Keeps the permission bits only, dropping the file type.
        return info.st_mode & 07777;
    }

    fs::path root_;
    std::string path_;
};

// ---- The configuration program and the server's reader ---------------------------------------------------

TEST_F(ConfigTest, ServerReadsTheDemoConfigurationTheToolWrites) {
    // The demo init writes known values, and the new file is readable and writable by its owner
    // only.
    const TToolResult init = RunTool({"init", "--demo"});
    ASSERT_EQ(init.ExitCode, 0) << init.Output;
    EXPECT_EQ(FileMode(), 0600u);

    const std::string var = (root_ / "etc" / "var").string();
    const std::string key = CipherKeyText();
    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    EXPECT_EQ(config.ReadString("SMTP", ""), "127.0.0.1");
    EXPECT_EQ(config.ReadInteger("SMTPPort", 0), 2525);
    EXPECT_EQ(DecryptText(config.ReadString("SMTPUsername", ""), key), "telvora");
    EXPECT_EQ(DecryptText(config.ReadString("SMTPPassword", ""), key), "telvora");
    // The folder for data defaults to var beside the configuration file, as the var string above
    // is built.
    EXPECT_EQ(config.ReadString("OccurrencePath", ""), var + "/occurrences/");
    EXPECT_EQ(DecryptText(config.ReadString("ConnectionString", ""), key),
              "sqlite3:db=" + var + "/telvora.db timeout=10");
    EXPECT_EQ(config.ReadInteger("HTTPPort", 0), 8080);
    EXPECT_EQ(config.ReadInteger("FTPPort", 0), 2121);
    EXPECT_EQ(config.ReadInteger("SMTPAllowPlainAuth", 0), 1);
    EXPECT_EQ(config.ReadInteger("MonitorIntervalSeconds", 0), 300);
    EXPECT_EQ(config.ReadString("MaxUploadBytes", ""), "4294967296");
    ASSERT_TRUE(config.OpenKey(kLanguageKeyPath, false));
    EXPECT_EQ(config.ReadInteger("ActiveLanguage", 0), 1);

    // --force is needed because the file exists now, and the folder name contains a blank.
    const TToolResult var2 = RunTool({"init", "--demo", "--force", "--var", (root_ / "data dir").string()});
    ASSERT_EQ(var2.ExitCode, 0) << var2.Output;
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    // A blank in the path would end the parameter, so the file name is quoted.
    EXPECT_EQ(DecryptText(config.ReadString("ConnectionString", ""), key),
              "sqlite3:db='" + (root_ / "data dir").string() + "/telvora.db' timeout=10");
}

// Plain init writes every setting: the texts empty and present, so the defaults are not used, and
// the ports as 0.
TEST_F(ConfigTest, PlainInitLeavesEverySettingEmptyAndInitNeverOverwritesUnlessForced) {
    ASSERT_EQ(RunTool({"init"}).ExitCode, 0);
    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    for (const char* name : {"SMTP", "SMTPUsername", "SMTPPassword", "OccurrencePath", "ConnectionString"}) {
        EXPECT_TRUE(config.ValueExists(name)) << name;
        EXPECT_EQ(config.ReadString(name, "default"), "") << name;
    }
    for (const char* name : {"SMTPPort", "HTTPPort", "FTPPort"})
        EXPECT_EQ(config.ReadInteger(name, 99), 0) << name;

    ASSERT_EQ(RunTool({"set", "SMTP", "mail.example.com"}).ExitCode, 0);
    const std::string before = ReadFile();
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"init"}, {"init", "--demo"}}) {
        // Both forms of init must stop with exit code 1 and leave the file byte for byte as
        // before.
        const TToolResult again = RunTool(args);
        EXPECT_EQ(again.ExitCode, 1);
        EXPECT_NE(again.Output.find("already exists"), std::string::npos) << again.Output;
        EXPECT_EQ(ReadFile(), before);
    }

    ASSERT_EQ(RunTool({"init", "--force"}).ExitCode, 0);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    EXPECT_EQ(config.ReadString("SMTP", "default"), "");
}

// Clear text must appear neither in the raw file nor in show's output. Only get prints it, and
// show masks the password with asterisks.
TEST_F(ConfigTest, SecretsAreStoredEnciphered) {
    ASSERT_EQ(RunTool({"init"}).ExitCode, 0);
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"SMTPUsername", "relay-user@example.com"},
        {"SMTPPassword", "Pässwörd with blanks "},
        {"ConnectionString", "postgresql:host=db port=5432 dbname=telvora user=telvora password=s;e=c"},
    };
    for (const auto& [name, clear] : secrets) {
        const TToolResult set = RunTool({"set", name, clear});
        ASSERT_EQ(set.ExitCode, 0) << set.Output;
    }

    const std::string raw = ReadFile();
    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    const TToolResult show = RunTool({"show"});
    ASSERT_EQ(show.ExitCode, 0) << show.Output;
    for (const auto& [name, clear] : secrets) {
        EXPECT_EQ(raw.find(clear), std::string::npos) << name;
        const std::string stored = config.ReadString(name, "");
        EXPECT_NE(stored, clear) << name;
        EXPECT_EQ(DecryptText(stored, CipherKeyText()), clear) << name;
        EXPECT_EQ(RunTool({"get", name}).Output, clear + "\n") << name;
        EXPECT_EQ(show.Output.find(clear), std::string::npos) << name;
    }
    EXPECT_NE(show.Output.find("SMTPPassword      ********\n"), std::string::npos) << show.Output;
}

// Bad input exits with code 2 and changes nothing. The file-state errors elsewhere in these tests
// (missing file, existing file, non-UTF-8 file) use 1.
TEST_F(ConfigTest, ToolRefusesBadInputAndLeavesTheFileAlone) {
    ASSERT_EQ(RunTool({"init"}).ExitCode, 0);
    const std::string before = ReadFile();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"set", "SMTPServer", "x"}, "unknown setting"},
        {{"get", "Password"}, "unknown setting"},
        {{"set", "HTTPPort", "0"}, "1 to 65535"},
        {{"set", "FTPPort", "65536"}, "1 to 65535"},
        {{"set", "SMTPPort", "-25"}, "1 to 65535"},
        {{"set", "SMTPPort", "25a"}, "must be a number"},
        {{"set", "HTTPPort", ""}, "must be a number"},
        {{"set", "ActiveLanguage", "3"}, "1 (Portuguese) or 2 (English)"},
        {{"set", "SMTPAllowPlainAuth", "2"}, "0 or 1"},
        {{"set", "MonitorIntervalSeconds", "0"}, "1 to 86400"},
        {{"set", "MaxUploadBytes", "0"}, "number of bytes above 0"},
        {{"set", "MaxUploadBytes", "4 GB"}, "number of bytes above 0"},
        {{"set", "OccurrencePath", "/srv/ocorr\xEAncias"}, "must be UTF-8"},
        {{"set", "SMTP", "host\nHTTPPort=1"}, "single line"},
        {{"set", "OccurrencePath", "/srv/telvora/ "}, "blanks"},
        // The cipher stores Windows-1252 bytes: these characters would come back as "?".
        {{"set", "SMTPPassword", "密码"}, "cannot be stored enciphered"},
        {{"set", "SMTP"}, "NAME and a VALUE"},
        {{"frobnicate"}, "unknown command"},
        {{"init", "--var", "/tmp"}, "--demo"},
    };
    for (const auto& [args, message] : cases) {
        const TToolResult result = RunTool(args);
        EXPECT_EQ(result.ExitCode, 2) << args.front() << " " << message;
        EXPECT_NE(result.Output.find(message), std::string::npos) << result.Output;
    }
    EXPECT_EQ(ReadFile(), before);

    // The ends of the ranges are accepted.
    for (const auto& [name, value] :
         {std::pair{"HTTPPort", "65535"}, {"FTPPort", "1"}, {"ActiveLanguage", "2"}, {"SMTPAllowPlainAuth", "1"},
          {"MonitorIntervalSeconds", "86400"}, {"MaxUploadBytes", "8589934592"}}) {
        ASSERT_EQ(RunTool({"set", name, value}).ExitCode, 0) << name;
        EXPECT_EQ(RunTool({"get", name}).Output, std::string(value) + "\n");
    }
}

// Without a file OpenKey fails, reads give the defaults, and a write with no key open throws
// logic_error; the program's get and show exit with 1.
TEST_F(ConfigTest, ReadingAMissingFileFailsAndCreatesNothing) {
    TConfig config(path_);
    EXPECT_FALSE(config.OpenKey(kTelvoraKeyPath, false));
    EXPECT_FALSE(config.KeyOpen());
    EXPECT_EQ(config.ReadString("SMTP", "default"), "default");
    EXPECT_EQ(config.ReadInteger("HTTPPort", 80), 80);
    EXPECT_THROW(config.WriteString("SMTP", "x"), std::logic_error);

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"get", "SMTP"}, {"show"}}) {
        const TToolResult result = RunTool(args);
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_NE(result.Output.find("does not exist"), std::string::npos) << result.Output;
    }

    // Opening with create touches nothing until the first write.
    ASSERT_TRUE(config.OpenKey(kLanguageKeyPath, true));
    EXPECT_EQ(config.ReadInteger("ActiveLanguage", 1), 1);
    EXPECT_FALSE(fs::exists(root_ / "etc"));
    config.WriteInteger("ActiveLanguage", 2);
    EXPECT_EQ(FileMode(), 0600u);
    EXPECT_EQ(ReadFile(), "[Global]\nActiveLanguage=2\n");
    EXPECT_EQ(config.ReadInteger("ActiveLanguage", 1), 2);
    // The file exists now, but not the section.
    EXPECT_FALSE(config.OpenKey(kTelvoraKeyPath, false));
}

// ---- TConfig over hand-written files ---------------------------------------------------------------------

TEST_F(ConfigTest, KeyPathsMapToSections) {
    // A trailing backslash and letter case do not matter. Empty paths, a doubled trailing
    // backslash, part of a path or a bare section name do not open.
    WriteFile("[Telvora]\nSMTP=telvora\n[Global]\nSMTP=global\n");
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"SOFTWARE\\Quorvex Telvora", true, "telvora"},
        {"SOFTWARE\\Quorvex Telvora\\", true, "telvora"},
        {"software\\quorvex telvora", true, "telvora"},
        {"SOFTWARE\\Quorvex\\Global\\Language", true, "global"},
        {"SOFTWARE\\Quorvex\\Global\\Language\\", true, "global"},
        {"", false, "default"},
        {"\\", false, "default"},
        {"SOFTWARE\\Quorvex Telvora\\\\", false, "default"},
        {"SOFTWARE\\Quorvex", false, "default"},
        {"Telvora", false, "default"},
    };
    TConfig config(path_);
    for (const auto& [keyPath, opens, smtp] : cases) {
        // A failed OpenKey also closes the key opened before it.
        ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
        EXPECT_EQ(config.OpenKey(keyPath, true), opens) << keyPath;
        EXPECT_EQ(config.ReadString("SMTP", "default"), smtp) << keyPath;
        EXPECT_EQ(config.CurrentPath().empty(), !opens) << keyPath;
    }
    config.CloseKey();
    EXPECT_EQ(config.ReadString("SMTP", "default"), "default");
}

// The file opens with a byte-order mark. Lines before any section belong to none; ';' and '#'
// lines are comments; headers, names and values are trimmed; names and section names ignore case;
// a value keeps everything after the first '='. Lines without '=' or without a name are skipped.
TEST_F(ConfigTest, ReadsHandWrittenFiles) {
    WriteFile(
        "\xEF\xBB\xBF; written by hand\n"
        "SMTP=outside any section\n"
        "  [ telvora ]  \n"
        "# the relay\n"
        "  smtp =  mail.example.com  \n"
        "HTTPPort=80\n"
        "Empty=\n"
        "no equals sign here\n"
        "=no name\n"
        "ConnectionString=a=b;c #d\n"
        "[Other]\n"
        "OccurrencePath=/wrong/\n"
        "[Telvora\n"
        "FTPPort=21\n"
        "[TELVORA]\n"
        "HTTPPort=8080\n");
    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    EXPECT_EQ(config.ReadString("SMTP", ""), "mail.example.com");
    EXPECT_EQ(config.ReadString("ConnectionString", ""), "a=b;c #d");
    EXPECT_TRUE(config.ValueExists("Empty"));
    EXPECT_EQ(config.ReadString("Empty", "default"), "");
    // The later of two values wins, across blocks of the same section.
    EXPECT_EQ(config.ReadInteger("HTTPPort", 0), 8080);
    // Neither another section's values nor those under a broken header belong to this one.
    EXPECT_EQ(config.ReadString("OccurrencePath", "default"), "default");
    EXPECT_EQ(config.ReadInteger("FTPPort", 0), 0);
}

// Only optional blanks, an optional '-' and decimal digits within the 32-bit range count. Anything
// else, including a '+' sign, hex or a fraction, gives the default.
TEST_F(ConfigTest, ReadIntegerGivesTheDefaultUnlessTheValueIsANumber) {
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"42", 42},         {"  -7 ", -7}, {"2147483647", 2147483647},
        {"abc", -1},        {"", -1},      {"12abc", -1},
        {"2147483648", -1}, {"0x10", -1},  {"+5", -1},
        {"1.5", -1},        {"- 3", -1},
    };
    for (const auto& [text, expected] : cases) {
        WriteFile("[Telvora]\nHTTPPort=" + text + "\n");
        TConfig config(path_);
        ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
        EXPECT_EQ(config.ReadInteger("HTTPPort", -1), expected) << "\"" << text << "\"";
    }
}

// A changed value keeps its line's spacing and name spelling. A new name goes after the section's
// last value, before the blank line and comment leading into the next section, and a new section
// is added at the end after a blank line.
TEST_F(ConfigTest, WritesKeepTheRestOfTheFile) {
    WriteFile(
        "; Telvora settings\n"
        "\n"
        "[Telvora]\n"
        "SMTP=mail.example.com\n"
        "SMTPPort = 25\n"
        "\n"
        "; shared with the other products\n"
        "[Other]\n"
        "Key=Value\n");
    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    config.WriteInteger("smtpport", 587);
    config.WriteString("FTPPort", "2121");
    ASSERT_TRUE(config.OpenKey(kLanguageKeyPath, true));
    config.WriteInteger("ActiveLanguage", 2);

    EXPECT_EQ(ReadFile(),
              "; Telvora settings\n"
              "\n"
              "[Telvora]\n"
              "SMTP=mail.example.com\n"
              "SMTPPort = 587\n"
              "FTPPort=2121\n"
              "\n"
              "; shared with the other products\n"
              "[Other]\n"
              "Key=Value\n"
              "\n"
              "[Global]\n"
              "ActiveLanguage=2\n");
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    EXPECT_EQ(config.ReadInteger("SMTPPort", 0), 587);

    // Line ends and the byte-order mark stay as they were.
    WriteFile("\xEF\xBB\xBF[Telvora]\r\nSMTP=a\r\n");
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    config.WriteString("SMTP", "b");
    EXPECT_EQ(ReadFile(), "\xEF\xBB\xBF[Telvora]\r\nSMTP=b\r\n");
}

// The write goes through the link into its target, keeps the target's 0640 mode and leaves the
// link in place.
TEST_F(ConfigTest, WritesKeepTheModeAndFollowALink) {
    const std::string target = (root_ / "real.ini").string();
    std::ofstream(target) << "[Telvora]\nSMTP=a\n";
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    fs::create_directories(root_ / "etc");
    fs::create_symlink(target, path_);

    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    config.WriteString("SMTP", "b");
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(ReadFile(), "[Telvora]\nSMTP=b\n");
    EXPECT_EQ(FileMode(), 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

// Values with line breaks, leading or trailing blanks or tabs, or non-UTF-8 bytes are refused, as
// are names that are empty, contain '=' or a line break, or begin with '[', ';' or a blank.
// Neither the file nor the open copy changes.
TEST_F(ConfigTest, WriteRefusesWhatWouldNotReadBackTheSame) {
    WriteFile("[Telvora]\nSMTP=a\n");
    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    // "\xEA" is "ê" in Latin-1, not UTF-8.
    for (const std::string value : {"b\nHTTPPort=1", "b\r", " b", "b\t", "/srv/ocorr\xEAncias"})
        EXPECT_THROW(config.WriteString("SMTP", value), std::invalid_argument) << value;
    for (const std::string name : {"", "A=B", "[Global]", "; x", " SMTP", "a\nb"})
        EXPECT_THROW(config.WriteString(name, "x"), std::invalid_argument) << name;
    EXPECT_EQ(ReadFile(), "[Telvora]\nSMTP=a\n");
    EXPECT_EQ(config.ReadString("SMTP", ""), "a");
}

// A file saved in Latin-1 by an editor: a write would put UTF-8 lines beside Latin-1 ones.
TEST_F(ConfigTest, AFileThatIsNotUtf8IsNeverWrittenInto) {
    // Writing into a file that is not UTF-8 throws TSettingsNotUtf8, and the program reports it
    // with exit code 1, leaving the bytes as they were.
    const std::string latin1 = "; configura\xE7\xE3o\n[Telvora]\nOccurrencePath=/srv/ocorr\xEAncias/\n";
    WriteFile(latin1);
    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    EXPECT_THROW(config.WriteString("SMTP", "mail.example.com"), TSettingsNotUtf8);

    const TToolResult result = RunTool({"set", "SMTP", "mail.example.com"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Output.find("is not UTF-8 text"), std::string::npos) << result.Output;
    EXPECT_EQ(ReadFile(), latin1);
}

// An open key keeps what it read at OpenKey: the program's 9090 shows only after reopening.
TEST_F(ConfigTest, ChangesAreSeenAtTheNextOpenKey) {
    ASSERT_EQ(RunTool({"init", "--demo"}).ExitCode, 0);
    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    ASSERT_EQ(RunTool({"set", "HTTPPort", "9090"}).ExitCode, 0);
    EXPECT_EQ(config.ReadInteger("HTTPPort", 0), 8080);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    EXPECT_EQ(config.ReadInteger("HTTPPort", 0), 9090);

    // A write merges with what another writer stored meanwhile instead of writing back an old copy.
    config.WriteString("SMTP", "relay");
    // The program's FTPPort change lands between this object's two writes; the second write must
    // keep it.
    ASSERT_EQ(RunTool({"set", "FTPPort", "2222"}).ExitCode, 0);
    config.WriteInteger("SMTPPort", 25);
    ASSERT_TRUE(config.OpenKey(kTelvoraKeyPath, false));
    EXPECT_EQ(config.ReadInteger("FTPPort", 0), 2222);
    EXPECT_EQ(config.ReadString("SMTP", ""), "relay");
}

// Four threads write 20 values each into one section; the even-numbered threads use objects of
// their own and the odd ones share one, and all 80 values must read back.
TEST_F(ConfigTest, ConcurrentWritersLoseNoValue) {
    constexpr int kThreads = 4;
    constexpr int kValues = 20;
    std::vector<std::thread> threads;
    TConfig shared(path_);
    ASSERT_TRUE(shared.OpenKey(kLanguageKeyPath, true));
    for (int thread = 0; thread < kThreads; ++thread) {
        // thread is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, thread] {
            // Half the writers have objects of their own, half share one.
            TConfig own(path_);
            const bool ownObject = thread % 2 == 0;
            if (ownObject) {
                EXPECT_TRUE(own.OpenKey(kLanguageKeyPath, true));
            }
            TConfig& config = ownObject ? own : shared;
            for (int value = 0; value < kValues; ++value)
                config.WriteInteger("V" + std::to_string(thread) + "_" + std::to_string(value), value);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    TConfig config(path_);
    ASSERT_TRUE(config.OpenKey(kLanguageKeyPath, false));
    for (int thread = 0; thread < kThreads; ++thread) {
        for (int value = 0; value < kValues; ++value)
            EXPECT_EQ(config.ReadInteger("V" + std::to_string(thread) + "_" + std::to_string(value), -1),
                      value);
    }
}

}  // namespace
