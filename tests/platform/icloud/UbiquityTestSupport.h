#pragma once

// A private application home and iCloud root for each test, signed in.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/icloud/Ubiquity.h"

namespace icloudtest {

class UbiquityFixture : public ::testing::Test {
protected:
    void SetUp() override {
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
        platform::Ubiquity::setContainerLookupHook(nullptr);
        platform::Ubiquity::setRoot(std::nullopt);
        home_.reset();
    }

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
