#pragma once

// The headers nearly every test compiles: GoogleTest, the parts of the
// standard library most tests use, and fmt. They are precompiled once for
// all test executables (tests/CMakeLists.txt), so that a test file pays
// mostly for its own code.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
