// Reads through the kernel: what is mapped is copied, what is not is
// refused, and a string read stops exactly where the memory ends.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/crash/SafeMemory.h"

namespace crash = platform::crash;

namespace {

// Two pages, the second unmapped: text placed at the end of the first.
class EdgeOfMemory {
public:
    EdgeOfMemory() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        munmap(base_ + page_, page_);
    }
    ~EdgeOfMemory() { munmap(base_, page_); }
    // Where `bytes` end exactly at the unmapped page.
    char* place(const char* bytes, std::size_t size) {
        // Example: with a 4096-byte page and size 2, the bytes go to offsets 4094 and 4095, so the
        // byte after them is already in the unmapped page.
        char* at = base_ + page_ - size;
        std::memcpy(at, bytes, size);
        return at;
    }
    // The first address of the unmapped page, where even a one-byte read must be refused.
    char* end() { return base_ + page_; }

private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
};

TEST(SafeMemory, CopiesMappedMemoryAndRefusesTheRest) {
    const char text[] = "sixteen bytes!!";
    char out[16] = {};
    // sizeof text is 16 with the terminator, so the string and its NUL exactly fill out.
    EXPECT_TRUE(crash::safeRead(text, out, sizeof text));
    EXPECT_STREQ(out, text);
    EdgeOfMemory edge;
    EXPECT_FALSE(crash::safeRead(edge.end(), out, 1));
    char* last = edge.place("ab", 2);
    EXPECT_FALSE(crash::safeRead(last, out, 3));  // one byte too far
    // Exactly the two placed bytes lie inside the mapped page.
    EXPECT_TRUE(crash::safeRead(last, out, 2));
    // A null source fails for any nonzero size, while a read of zero bytes succeeds even from
    // null.
    EXPECT_FALSE(crash::safeRead(nullptr, out, 1));
    EXPECT_TRUE(crash::safeRead(nullptr, out, 0));
}

TEST(SafeMemory, StringReadsStopWhereTheyMust) {
    EdgeOfMemory edge, otherEdge;
    // Sized to kSafeNameCapacity; each case passes a capacity no larger than this.
    char out[crash::kSafeNameCapacity];
    struct Case {
        const char* name;
        const char* source;
        std::size_t capacity;
        bool ok;
        const char* text;
    } cases[] = {
        {"ends right before unmapped memory", edge.place("tail", 5), sizeof out, true, "tail"},
        {"runs into unmapped memory", otherEdge.place("open", 4), sizeof out, false, "open"},
        {"longer than the capacity", "0123456789", 5, false, "0123"},
        {"exactly the capacity", "0123", 5, true, "0123"},
        {"one byte more", "01234", 5, false, "0123"},
        {"nothing there", nullptr, sizeof out, false, ""},
    };
    // out is reused across cases, so every call must leave its own text in it, an empty string for
    // a null source included. The "open" bytes have no terminator: the read runs into the unmapped
    // page and fails but keeps the four bytes it got. With capacity 5, "0123" fits with its NUL,
    // while "01234" is cut to four characters and reported as a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crash::safeReadString(c.source, out, c.capacity), c.ok);
        EXPECT_STREQ(out, c.text);
        EXPECT_LT(std::strlen(out), c.capacity);
    }
}

TEST(SafeMemory, HexOfIdentifiers) {
    const unsigned char id[] = {0x00, 0x1f, 0xa0, 0xff};
    // Two hex digits for each identifier byte, plus the terminator.
    char out[2 * crash::kMaxIdentifierBytes + 1];
    crash::safeReadHex(id, sizeof id, out);
    EXPECT_STREQ(out, "001fa0ff");
    // A null source, a zero length and a range that reaches unmapped memory all give the fixed
    // "(invalid)" text instead of partial hex.
    crash::safeReadHex(nullptr, 16, out);
    EXPECT_STREQ(out, "(invalid)");
    crash::safeReadHex(id, 0, out);
    EXPECT_STREQ(out, "(invalid)");
    EdgeOfMemory edge;
    // Two bytes sit at the end of the page but four are asked for, so the last two lie in the
    // unmapped page.
    crash::safeReadHex(edge.place("\x01\x02", 2), 4, out);
    EXPECT_STREQ(out, "(invalid)");
}

}  // namespace
