#include <gtest/gtest.h>

#include <cstdlib>

#include "AvahiTestDaemon.h"

int main(int argc, char** argv) {
    // The crash reporter started by the application (in a test process or in
    // a program a test runs) neither installs crash capture nor talks to its
    // service, unless a test turns these switches on for its own children.
    setenv("CrashReporting", "0", 0);
    setenv("CrashSubmission", "0", 0);
    // Bonjour publications of a test (and of the programs it starts) go to
    // a system bus of this process, where nothing listens unless the test
    // starts its own Avahi there (AvahiTestDaemon): never to the machine's.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", testsupport::AvahiTestDaemon::privateBusAddress().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
