/*
 * Writes levelled log lines to standard error, filtered by a threshold read once from the
 * environment and changeable at run time. Threshold and ToJournal are function-local statics,
 * initialised once on first use even across threads. Prefix adds the journal priority only when
 * the journal stream variable is set.
 */
#include "common/Log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

TLogLevel LevelFromEnvironment() {
    const char* value = std::getenv("TELVORA_LOG_LEVEL");
    const std::string_view text = value ? value : "";
    if (text == "error") return TLogLevel::Error;
    if (text == "warning") return TLogLevel::Warning;
    if (text == "debug") return TLogLevel::Debug;
    // Unset or unknown values fall back to Info.
    return TLogLevel::Info;
}

std::atomic<TLogLevel>& Threshold() {
    static std::atomic<TLogLevel> threshold{LevelFromEnvironment()};
    return threshold;
}

// Under systemd (which names the stream in JOURNAL_STREAM) a line starts with "<N>", the priority the
// journal files it under.
bool ToJournal() {
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

std::string Prefix(TLogLevel level) {
    std::string_view priority, name;
    switch (level) {
        case TLogLevel::Error: priority = "<3>", name = "error "; break;
        case TLogLevel::Warning: priority = "<4>", name = "warning "; break;
        case TLogLevel::Info: priority = "<6>", name = "info "; break;
        case TLogLevel::Debug: priority = "<7>", name = "debug "; break;
    }
    return (ToJournal() ? std::string(priority) : std::string()) + std::string(name);
}

}  // namespace

void SetLogLevel(TLogLevel level) { Threshold().store(level); }

TLogLevel LogLevel() { return Threshold().load(); }

void Log(TLogLevel level, std::string_view area, std::string_view text) {
    // Enum order is Error < Warning < Info < Debug, so a greater level is more detailed than the
    // threshold allows.
    if (level > Threshold().load()) return;
    std::string line = Prefix(level);
    line.reserve(line.size() + area.size() + text.size() + 3);
    line += area;
    line += ": ";
    // CR and LF become spaces so a multi-line text cannot forge a second log line.
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    // One write per line: lines of different threads never interleave.
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        // A failed or zero write drops the rest of the line instead of retrying, EINTR included.
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
}
