/*
 * Builds 16-byte session identifiers from the clock, a process-wide counter, the process id and
 * six bytes from the caller, and prints them as grouped upper-case hex. A function-local mutex
 * guards the clock read and the counter. The two byte helpers write and read big-endian fields of
 * up to 8 bytes.
 */
#include "CLSUUID.h"

#include <unistd.h>

#include <cmath>
#include <fmt/format.h>
#include <mutex>

#include "platform/Clock.h"

namespace {

std::mutex& classLock() {
    static std::mutex m;
    return m;
}

void putBigEndian(std::uint8_t* out, std::uint64_t value, int bytes) {
    // The loop fills from the last byte backwards, so the most significant byte comes first:
    // 0x1234 over 2 bytes gives 12 34.
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint64_t bigEndian(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
    return value;
}

}  // namespace

std::optional<CLSUUID> CLSUUID::generateWithSegmentData(std::span<const std::uint8_t> segment) {
    if (segment.size() < 6) return std::nullopt;
    CLSUUID uuid;
    {
        std::lock_guard lock(classLock());
        const double now = platform::Clock::now();
        if (now <= 0) return std::nullopt;
        double whole = 0;
        const double fraction = std::modf(now, &whole);
        putBigEndian(&uuid.data_[0], static_cast<std::uint32_t>(whole), 4);
        // The fraction becomes milliseconds, truncated: 1.2345 s gives 234, which fits in 2 bytes.
        putBigEndian(&uuid.data_[4], static_cast<std::uint16_t>(fraction * 1000), 2);
    }
    {
        std::lock_guard lock(classLock());
        static std::uint64_t sequence = 0;
        // Only the low 16 bits are kept, so the number wraps after 65536 identifiers.
        putBigEndian(&uuid.data_[6], ++sequence & 0xFFFF, 2);
    }
    putBigEndian(&uuid.data_[8], static_cast<std::uint32_t>(::getpid()) & 0xFFFF, 2);
    std::copy_n(segment.begin(), 6, uuid.data_.begin() + 10);
    return uuid;
}

std::string CLSUUID::stringValue() const {
    const std::uint8_t* d = data_.data();
    return fmt::format("{:08X}{:04X}-{:04X}-{:04X}-{:08X}{:04X}", bigEndian(d, 4), bigEndian(d + 4, 2),
                       bigEndian(d + 6, 2), bigEndian(d + 8, 2), bigEndian(d + 10, 4), bigEndian(d + 14, 2));
}
