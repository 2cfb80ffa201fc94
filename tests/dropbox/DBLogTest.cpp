/*
 * Checks that DBLog lines carry their level name in brackets with their arguments formatted in,
 * and that info lines are dropped until DBLogMinimumLevel is lowered to the info level.
 */
#include <gtest/gtest.h>

#include "dropbox/DBLog.h"
#include "platform/Log.h"

TEST(DBLog, LinesCarryTheirLevelAndInfoIsDropped) {
    platform::LogCapture capture;
    DBLogEmitWarning("DropboxSDK: {} ({})", "error saving credentials", -25291);
    DBLogEmitInfo("DropboxSDK: user cancelled Dropbox link");
    DBLogEmitError("DropboxSDK: unable to link");
    DBLogEmit(DBLogLevelFatal, "fatal {}", fmt::make_format_args(1));
    // An unknown level is still printed, but with empty brackets.
    DBLogEmit(99, "odd level", fmt::format_args());
    // The analytics line never reaches the capture.
    DBLogEmit(DBLogLevelAnalytics, "analytics", fmt::format_args());
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[WARNING] DropboxSDK: error saving credentials (-25291)",
                                                         "[ERROR] DropboxSDK: unable to link", "[FATAL] fatal 1",
                                                         "[] odd level"}));

    capture.clear();
    const int previous = DBLogMinimumLevel.exchange(DBLogLevelInfo);
    DBLogEmitInfo("shown now");
    // The minimum level is a shared global, so it is put back before the next line and before
    // other tests run.
    DBLogMinimumLevel = previous;
    DBLogEmitInfo("dropped again");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[INFO] shown now"}));
}
