/*
 * Holds the process-wide minimum level and writes each kept line to the platform log as the level
 * word in brackets followed by the formatted message.
 */
#include "DBLog.h"

#include "platform/Log.h"

// Atomic, so any thread may change the level while others log.
std::atomic<int> DBLogMinimumLevel{DBLogLevelWarning};

const char* DBLogLevelName(int level) {
    switch (level) {
        case DBLogLevelInfo: return "INFO";
        case DBLogLevelAnalytics: return "ANALYTICS";
        case DBLogLevelWarning: return "WARNING";
        case DBLogLevelError: return "ERROR";
        case DBLogLevelFatal: return "FATAL";
        default: return "";
    }
}

void DBLogEmit(int level, fmt::string_view format, fmt::format_args args) {
    // A level equal to the minimum is kept; at the default WARNING (2), INFO (0) and ANALYTICS (1)
    // are dropped.
    if (level < DBLogMinimumLevel.load()) return;
    // An unknown level still prints, with an empty "[]" prefix.
    platform::logLine(fmt::format("[{}] {}", DBLogLevelName(level), fmt::vformat(format, args)));
}
