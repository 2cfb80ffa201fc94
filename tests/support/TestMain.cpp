#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The crash reporter started by the application (in a test process or in
    // a program a test runs) neither installs crash capture nor talks to its
    // service, unless a test turns these switches on for its own children.
    setenv("CrashReporting", "0", 0);
    setenv("CrashSubmission", "0", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
