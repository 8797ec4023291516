/*
 * Runs a Python SMTP sink as a child process on a loopback port and reads back what it writes into
 * a private temporary folder. Start builds the command line from the port, the folder and the
 * options, creating a self-signed certificate with openssl first when TLS is asked for. It then
 * waits until the sink writes a "ready" file. Each received message appears as numbered files:
 * N.txt holds "key: value" lines and N.html the HTML, counted from 1. Stop sends SIGTERM and reaps
 * the child; the destructor calls it before the folder is removed.
 */
#include "tests/support/SmtpSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so each child inherits the test's environment.
extern char** environ;

namespace {

// Runs a program and waits for it; true when it exited with 0.
bool RunProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    // The arguments are taken by value so data() gives the non-const char pointers argv needs;
    // they stay valid until posix_spawn returns.
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The program's chatter stays out of the test output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a full path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    // True only when the child was reaped and exited normally with status 0; a death by signal
    // counts as failure.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TTempFolder::TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "telvora-mail-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder under that unique name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TTempFolder::~TTempFolder() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TReceivedMessage::Values(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& [name, value] : Lines) {
        if (name == key) {
            values.push_back(value);
        }
    }
    return values;
}

std::string TReceivedMessage::Value(const std::string& key) const {
    const auto values = Values(key);
    return values.empty() ? std::string() : values.front();
}

TSmtpSink::TSmtpSink(int port, TSinkOptions options) : port_(port), options_(std::move(options)) {}

TSmtpSink::~TSmtpSink() {
    Stop();
}

void TSmtpSink::Start() {
    const auto ready = folder_.Path() / "ready";
    // A ready file left by an earlier Start is removed, so only this run's sink can satisfy the
    // wait.
    std::filesystem::remove(ready);
    std::vector<std::string> arguments{
        "/usr/bin/python3",     TELVORA_TEST_SMTP_SINK, "--port", std::to_string(port_), "--dir",
        folder_.Path().string()};
    if (!options_.Auth.empty()) {
        arguments.insert(arguments.end(), {"--auth", options_.Auth});
    }
    if (!options_.Refuse.empty()) {
        arguments.insert(arguments.end(), {"--refuse", options_.Refuse});
    }
    if (options_.Tls) {
        const std::string key = (folder_.Path() / "key.pem").string();
        // The certificate is made once per folder; a restart of the same sink reuses it.
        if (!std::filesystem::exists(CertificateFile()) &&
            !RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                         "-keyout", key, "-out", CertificateFile()})) {
            throw std::runtime_error("openssl could not make the sink's certificate");
        }
        arguments.insert(arguments.end(), {"--tls-cert", CertificateFile(), "--tls-key", key});
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // No file actions here, so the sink's own output reaches the test output; on failure pid_ is
    // reset so Stop does nothing.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start the SMTP sink");
    }
    const bool up = WaitUntil(
        [&] {
            int status = 0;
            // The wait also ends when the child exits early; the ready file is then missing, so
            // Start throws.
            return std::filesystem::exists(ready) || waitpid(pid_, &status, WNOHANG) == pid_;
        },
        std::chrono::seconds(15));
    if (!up || !std::filesystem::exists(ready)) {
        Stop();
        throw std::runtime_error("the SMTP sink did not come up");
    }
}

void TSmtpSink::Stop() {
    // pid_ is -1 before Start and after Stop, so a second Stop, including the destructor's, is
    // harmless.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

size_t TSmtpSink::ReceivedCount() const {
    size_t count = 0;
    // Counts numbered files without a gap from 1: with 1.txt, 2.txt and 4.txt present, the count
    // is 2.
    while (std::filesystem::exists(folder_.Path() / (std::to_string(count + 1) + ".txt"))) {
        ++count;
    }
    return count;
}

bool TSmtpSink::WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
    // The count covers every message since the sink started, polled every 20 ms.
    return WaitUntil([&] { return ReceivedCount() >= count; }, timeout);
}

TReceivedMessage TSmtpSink::Message(size_t number) const {
    TReceivedMessage message;
    message.Base = folder_.Path() / std::to_string(number);
    std::istringstream summary(ReadText(message.Base.string() + ".txt"));
    for (std::string line; std::getline(summary, line);) {
        // The split is at the first ": ", so "Subject: a: b" gives key "Subject" and value "a: b";
        // lines without one are skipped.
        const auto colon = line.find(": ");
        if (colon != std::string::npos) {
            message.Lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    message.Html = ReadText(message.Base.string() + ".html");
    return message;
}

std::vector<std::string> TSmtpSink::LogLines(const std::string& fileName) const {
    std::vector<std::string> lines;
    // A missing log file gives an empty list.
    std::ifstream in(folder_.Path() / fileName);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
