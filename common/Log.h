#pragma once

#include <string_view>

// How much a logged event matters; the journal keeps it as the line's priority.
enum class TLogLevel { Error, Warning, Info, Debug };

// Writes one line "<level> <area>: <text>" to standard error (the journal under systemd). Safe from any
// thread; line breaks in the text are written as spaces so one event stays one line.
void Log(TLogLevel level, std::string_view area, std::string_view text);

// Lines below this level are not written; Info unless TELVORA_LOG_LEVEL says otherwise (error, warning,
// info, debug).
void SetLogLevel(TLogLevel level);
TLogLevel LogLevel();
