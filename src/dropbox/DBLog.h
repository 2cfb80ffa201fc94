#pragma once

// The Dropbox library's log lines: one routine that drops lines below the
// process-wide minimum level and writes the others to the system log with
// the level's word in front ("[WARNING] DropboxSDK: ..."), and the three
// entry points the library writes through.
//
//     DBLogEmitWarning("DropboxSDK: error saving credentials ({})", status);
//
// Formats are fmt's ("{}"). Safe on any thread. Never hand a token, a
// secret or a callback URL to these routines: the log is not private.

#include <atomic>

#include <fmt/format.h>

enum DBLogLevel : int {
    DBLogLevelInfo = 0,
    DBLogLevelAnalytics = 1,
    DBLogLevelWarning = 2,
    DBLogLevelError = 3,
    DBLogLevelFatal = 4,
};

// Lines below this level are dropped; WARNING from the start.
extern std::atomic<int> DBLogMinimumLevel;

// The prefix word of a level: "INFO", "ANALYTICS", "WARNING", "ERROR",
// "FATAL", and "" for any other level.
const char* DBLogLevelName(int level);

void DBLogEmit(int level, fmt::string_view format, fmt::format_args args);

template <typename... Args>
void DBLogEmitInfo(fmt::format_string<Args...> format, Args&&... args) {
    DBLogEmit(DBLogLevelInfo, fmt::string_view(format), fmt::make_format_args(args...));
}

template <typename... Args>
void DBLogEmitWarning(fmt::format_string<Args...> format, Args&&... args) {
    DBLogEmit(DBLogLevelWarning, fmt::string_view(format), fmt::make_format_args(args...));
}

template <typename... Args>
void DBLogEmitError(fmt::format_string<Args...> format, Args&&... args) {
    DBLogEmit(DBLogLevelError, fmt::string_view(format), fmt::make_format_args(args...));
}
