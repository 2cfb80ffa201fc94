#pragma once

// What the transfer benchmark programs share: the process's resident memory
// and the time since a start.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// VmRSS of /proc/self/status in KiB (-1 when it cannot be read).
inline long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
