#pragma once

// Golden transcripts of the console: a script's output is compared with
// tests/app/golden/<name>.txt. LANTREL_UPDATE_GOLDEN=1 rewrites the golden
// files from what the console prints now (look at the difference before
// committing it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace goldentest {

inline std::filesystem::path goldenPath(const std::string& name) {
    return std::filesystem::path(LANTREL_SOURCE_DIR) / "tests/app/golden" / (name + ".txt");
}

inline void compareWithGolden(const std::string& name, const std::string& actual) {
    auto path = goldenPath(name);
    if (const char* update = std::getenv("LANTREL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        testsupport::writeFile(path, actual);
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << "no golden file " << path << " (LANTREL_UPDATE_GOLDEN=1 makes it)";
    EXPECT_EQ(actual, testsupport::readFile(path)) << "transcript " << name << " differs from " << path;
}

}  // namespace goldentest
