#pragma once

// A private application home and iCloud root for each test, signed in.
// The monitor looks only when the test polls.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "platform/icloud/Ubiquity.h"

namespace icloudtest {

class UbiquityFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Changes are looked at when the test says so (pollNow), never half
        // way through its own writes; tests of the monitor's own looks turn
        // them on.
        platform::Ubiquity::setAutomaticPolling(false);
        home_.emplace(temp_ / "home");
        platform::Ubiquity::setRoot(temp_ / "icloud");
        ASSERT_TRUE(platform::Ubiquity::signIn("account-1"));
        auto container = platform::Ubiquity::URLForUbiquityContainerIdentifier();
        ASSERT_TRUE(container);
        container_ = *container;
        documents_ = container_ / "Documents";
        std::filesystem::create_directories(documents_);
    }
    void TearDown() override {
        // Work queued for the main thread by this test runs now, not in the next one.
        platform::RunLoop::main().runUntil([] { return false; }, 0);
        platform::Ubiquity::setContainerLookupHook(nullptr);
        platform::Ubiquity::setAutomaticPolling(false);
        platform::Ubiquity::setRoot(std::nullopt);
        home_.reset();
    }

    // Runs the main loop until done() holds (at most 20 seconds).
    static bool waitFor(const std::function<bool()>& done) { return platform::RunLoop::main().runUntil(done, 20); }
    // Runs what the main loop has ready now.
    static void drainMain() { platform::RunLoop::main().runUntil([] { return false; }, 0); }

    std::filesystem::path root() const { return temp_ / "icloud"; }
    std::filesystem::path local(const std::string& name) const {
        return platform::ApplicationHome::documents() / name;
    }

    testsupport::TempDir temp_;
    std::optional<platform::ApplicationHomeScope> home_;
    std::filesystem::path container_;
    std::filesystem::path documents_;
};

}  // namespace icloudtest
