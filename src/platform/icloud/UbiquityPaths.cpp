/*
 * Brings a path to the one form the stores compare, and hashes that form into a fixed-length file
 * name for the stores.
 */
#include "UbiquityPaths.h"

#include <fmt/format.h>
#include <system_error>

namespace platform::ubiquity {

std::filesystem::path normalPath(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    // Without an absolute path only the text is normalized; if weakly_canonical fails, the
    // absolute path is normalized instead.
    if (ec) return path.lexically_normal();
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

std::string storeKey(const std::filesystem::path& path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : normalPath(path).string()) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return fmt::format("{:016x}", hash);
}

}  // namespace platform::ubiquity
