#pragma once

// Memory and CPU figures of the machine and of this process, read at crash
// time from /proc and getrusage (async-signal-safe).

#include <cstdint>

namespace platform::crash {

// Bytes of the machine's memory from /proc/meminfo: "Active", "Inactive",
// "Mlocked" (memory the kernel may not page out) and "MemFree".
struct MemoryStatistics {
    std::uint64_t active = 0;
    std::uint64_t inactive = 0;
    std::uint64_t wired = 0;
    std::uint64_t free = 0;
};
bool readMemoryStatistics(MemoryStatistics& statistics) noexcept;

// This process: virtual and resident size in bytes (/proc/self/statm, whose
// figures are pages of pageSize bytes) and the user and system CPU time in
// microseconds.
struct TaskStatistics {
    std::uint64_t virtualSize = 0;
    std::uint64_t residentSize = 0;
    std::uint64_t userMicroseconds = 0;
    std::uint64_t systemMicroseconds = 0;
};
bool readTaskStatistics(TaskStatistics& statistics, std::uint64_t pageSize) noexcept;

}  // namespace platform::crash
