/*
 * Reads machine and process figures from /proc and getrusage. Both read into fixed stack buffers
 * with readFile and parse with the signal-safe number helpers. On any failure they answer false,
 * and the figures they store are unchanged.
 */
#include "SystemStatistics.h"

#include <sys/resource.h>

#include "SignalSafeIO.h"

namespace platform::crash {

bool readMemoryStatistics(MemoryStatistics& statistics) noexcept {
    char text[4096];
    // An empty file also counts as a failure.
    if (readFile("/proc/meminfo", text, sizeof text) <= 0) return false;
    std::uint64_t active = 0, inactive = 0, wired = 0, free = 0;
    // /proc/meminfo gives these in kB, for example "MemFree: 2048 kB", which becomes 2097152
    // bytes.
    if (!findNumberField(text, "Active:", &active) || !findNumberField(text, "Inactive:", &inactive) ||
        !findNumberField(text, "MemFree:", &free)) {
        return false;
    }
    // Optional: without an Mlocked line, wired stays 0.
    findNumberField(text, "Mlocked:", &wired);
    statistics.active = active * 1024;
    statistics.inactive = inactive * 1024;
    statistics.wired = wired * 1024;
    statistics.free = free * 1024;
    return true;
}

bool readTaskStatistics(TaskStatistics& statistics, std::uint64_t pageSize) noexcept {
    char text[256];
    if (readFile("/proc/self/statm", text, sizeof text) <= 0) return false;
    std::uint64_t size = 0, resident = 0;
    const char* end = nullptr;
    // statm starts with total size and resident size, both in pages. end carries the parse from
    // the first number to the second.
    if (!parseDecimal(text, &size, &end) || !parseDecimal(end, &resident)) return false;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
    statistics.virtualSize = size * pageSize;
    statistics.residentSize = resident * pageSize;
    // 3 s and 250000 µs become 3250000 µs.
    statistics.userMicroseconds = static_cast<std::uint64_t>(usage.ru_utime.tv_sec) * 1000000u +
                                  static_cast<std::uint64_t>(usage.ru_utime.tv_usec);
    statistics.systemMicroseconds = static_cast<std::uint64_t>(usage.ru_stime.tv_sec) * 1000000u +
                                    static_cast<std::uint64_t>(usage.ru_stime.tv_usec);
    return true;
}

}  // namespace platform::crash
