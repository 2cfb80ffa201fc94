/*
 * Provides signal-handler building blocks built only from system calls and fixed buffers. The
 * writers retry until every byte is written. readFile loads a small /proc file into a caller's
 * buffer. The formatters and parseDecimal turn numbers into text and back, and findNumberField
 * uses parseDecimal to find a keyed line. The text helpers stand in for their C library versions.
 * The futex calls let one thread sleep on a 32-bit word until another changes it, and they keep
 * errno as it was.
 */
#include "SignalSafeIO.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform::crash {

bool writeAll(int fd, const void* data, std::size_t size) noexcept {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of zero bytes would repeat forever, so it counts as a refusal.
        if (n == 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeText(int fd, const char* text) noexcept {
    if (!text) text = "(NULL)";
    return writeAll(fd, text, textLength(text));
}

long readFile(const char* path, char* buffer, std::size_t capacity) noexcept {
    if (capacity == 0) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t used = 0;
    // Stops one byte short of capacity so that the closing NUL always fits. With a capacity of 1
    // nothing is read and the text is empty.
    while (used + 1 < capacity) {
        ssize_t n = read(fd, buffer + used, capacity - 1 - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            buffer[0] = '\0';
            return -1;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    buffer[used] = '\0';
    return static_cast<long>(used);
}

std::size_t formatDecimal(std::uint64_t value, char* buffer) noexcept {
    // 2^64 - 1 has 20 digits, so 21 bytes fit every value. The loop runs at least once so that 0
    // gives "0".
    char reversed[21];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) buffer[i] = reversed[count - 1 - i];
    buffer[count] = '\0';
    return count;
}

std::size_t formatHex(std::uint64_t value, char* buffer) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    char reversed[16];
    std::size_t count = 0;
    do {
        reversed[count++] = kDigits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    buffer[0] = '0';
    buffer[1] = 'x';
    for (std::size_t i = 0; i < count; ++i) buffer[2 + i] = reversed[count - 1 - i];
    buffer[2 + count] = '\0';
    // 255 gives "0xff" and answers 4. The prefix is counted, so the largest answer is 18.
    return 2 + count;
}

bool parseDecimal(const char* text, std::uint64_t* value, const char** end) noexcept {
    while (*text == ' ' || *text == '\t') ++text;
    // Needs at least one digit; "  42 7" parses 42 and leaves *end at the blank before 7.
    if (*text < '0' || *text > '9') return false;
    std::uint64_t v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10 + static_cast<std::uint64_t>(*text++ - '0');
    *value = v;
    if (end) *end = text;
    return true;
}

bool findNumberField(const char* text, const char* key, std::uint64_t* value) noexcept {
    const char* line = text;
    while (*line) {
        // The key includes its colon, so "Active:" does not match "Active(anon):". Only a key at
        // the start of a line matches, and the first such line wins.
        if (textStartsWith(line, key)) return parseDecimal(line + textLength(key), value);
        while (*line && *line != '\n') ++line;
        // Steps past the newline so that the next pass starts at the following line; a text
        // without a final newline ends at its NUL.
        if (*line == '\n') ++line;
    }
    return false;
}

std::size_t textLength(const char* text) noexcept {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

bool textStartsWith(const char* text, const char* prefix) noexcept {
    while (*prefix) {
        if (*text++ != *prefix++) return false;
    }
    return true;
}

std::size_t copyText(char* destination, std::size_t capacity, const char* source) noexcept {
    if (capacity == 0) return 0;
    std::size_t n = 0;
    // A null source gives an empty, NUL-ended text.
    while (source && source[n] && n + 1 < capacity) {
        destination[n] = source[n];
        ++n;
    }
    destination[n] = '\0';
    return n;
}

std::size_t appendText(char* destination, std::size_t capacity, const char* source) noexcept {
    std::size_t used = 0;
    while (used < capacity && destination[used]) ++used;
    // When destination has no NUL within capacity, nothing is appended and capacity is returned.
    if (used >= capacity) return used;
    return used + copyText(destination + used, capacity - used, source);
}

pid_t currentThreadId() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::uint64_t monotonicNanoseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

void futexWait(const std::uint32_t* word, std::uint32_t expected, std::uint64_t timeoutNanoseconds) noexcept {
    // futex returns EINTR, EAGAIN or ETIMEDOUT as normal outcomes, and the handler's caller must
    // not see errno changed by them.
    int saved = errno;
    timespec timeout{};
    timespec* limit = nullptr;
    if (timeoutNanoseconds > 0) {
        // The limit is relative: 1500000000 ns becomes 1 s and 500000000 ns.
        timeout.tv_sec = static_cast<time_t>(timeoutNanoseconds / 1000000000u);
        timeout.tv_nsec = static_cast<long>(timeoutNanoseconds % 1000000000u);
        limit = &timeout;
    }
    // The private form works only between threads of this process.
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
    errno = saved;
}

void futexWake(const std::uint32_t* word, int count) noexcept {
    int saved = errno;
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    errno = saved;
}

}  // namespace platform::crash
