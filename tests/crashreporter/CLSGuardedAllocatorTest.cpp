// The context's arena: layout and guards, bump allocation, the fallbacks to
// malloc, and protection (a write after it kills a child).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crashreporter/crashtime/CLSGuardedAllocator.h"
#include "platform/crash/SafeMemory.h"

namespace {

bool readable(const void* address) {
    char byte;
    return platform::crash::safeRead(address, &byte, 1);
}

// Each part of the arena sits between unreadable pages, so a stray access just past either part
// faults instead of reaching other memory.
TEST(CLSGuardedAllocator, PartsLieBetweenGuardPages) {
    CLSGuardedAllocator* allocator = CLSGuardedAllocatorCreate(10000, 100);
    ASSERT_NE(allocator, nullptr);
    // The capacity is 10000 rounded up to whole pages. For example, with 4096-byte pages 10000 /
    // 4096 is 2, so capacity is 3 * 4096 = 12288; with 16384-byte pages it is one page.
    const std::size_t page = allocator->pageSize;
    // Whole pages, an exact multiple still gaining one.
    EXPECT_EQ(allocator->writable.capacity, (10000 / page + 1) * page);
    auto* base = static_cast<char*>(allocator->mapping);
    // The mapping begins with a guard page, so its base reads as unreadable even though it lies
    // inside the allocator's own mapping.
    EXPECT_FALSE(readable(base));
    EXPECT_TRUE(readable(reinterpret_cast<void*>(allocator->writable.base)));
    EXPECT_FALSE(readable(reinterpret_cast<void*>(allocator->writable.base + allocator->writable.capacity)));
    EXPECT_TRUE(readable(reinterpret_cast<void*>(allocator->readOnly.base)));
    EXPECT_FALSE(readable(reinterpret_cast<void*>(allocator->readOnly.base + allocator->readOnly.capacity)));
    // The allocator's record is the read-only part's first allocation.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(allocator), allocator->readOnly.base);

    void* a = CLSGuardedAllocatorAlloc(allocator, 24, kCLSGuardedWritable);
    void* b = CLSGuardedAllocatorAlloc(allocator, 8, kCLSGuardedWritable);
    EXPECT_TRUE(CLSGuardedAllocatorContains(allocator, a, kCLSGuardedWritable));
    // The 24-byte request moves the bump pointer 32 bytes on, so the following allocation starts
    // 32 bytes after the first.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) - reinterpret_cast<std::uintptr_t>(a), 32u);
    // A part selector that is neither writable nor read-only gives null, not the malloc fallback
    // the next test expects.
    EXPECT_EQ(CLSGuardedAllocatorAlloc(allocator, 8, 2), nullptr);
    // Copied strings land in the read-only part, so they become unwritable once the allocator is
    // protected.
    char* text = CLSGuardedAllocatorCopyString(allocator, "kept");
    EXPECT_STREQ(text, "kept");
    EXPECT_TRUE(CLSGuardedAllocatorContains(allocator, text, kCLSGuardedReadOnly));
}

TEST(CLSGuardedAllocator, FallsBackToMallocWithAMessage) {
    // The writable part here is one page at most, so the 1 << 20 request cannot fit.
    CLSGuardedAllocator* allocator = CLSGuardedAllocatorCreate(100, 100);
    ASSERT_NE(allocator, nullptr);
    struct Case {
        const char* name;
        std::function<void*()> allocate;
        const char* message;
    } cases[] = {
        {"too large", [&] { return CLSGuardedAllocatorAlloc(allocator, 1 << 20, kCLSGuardedWritable); },
         "[Allocator] Unable to allocate sufficient memory, falling back to malloc\n"},
        {"no allocator", [] { return CLSGuardedAllocatorAlloc(nullptr, 16, kCLSGuardedWritable); },
         "[Allocator] Allocator invalid, falling back to malloc\n"},
        {"after protection",
         [&] {
             EXPECT_TRUE(CLSGuardedAllocatorProtect(allocator));
             EXPECT_TRUE(CLSGuardedAllocatorProtect(allocator));  // a second call succeeds
             return CLSGuardedAllocatorAlloc(allocator, 16, kCLSGuardedWritable);
         },
         "[Allocator] Allocator already protected, falling back to malloc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stderr is captured so each fallback's exact one-line message can be compared.
        testing::internal::CaptureStderr();
        void* memory = c.allocate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        ASSERT_NE(memory, nullptr);
        // Fallback memory lies outside the arena; writing 16 bytes shows it is usable, and it must
        // be released with free.
        EXPECT_FALSE(CLSGuardedAllocatorContains(allocator, memory, kCLSGuardedWritable));
        std::memset(memory, 0, 16);
        std::free(memory);
    }
}

TEST(CLSGuardedAllocator, WriteAfterProtectionKillsTheProcess) {
    CLSGuardedAllocator* allocator = CLSGuardedAllocatorCreate(100, 100);
    ASSERT_NE(allocator, nullptr);
    char* text = CLSGuardedAllocatorCopyString(allocator, "fixed");
    ASSERT_TRUE(CLSGuardedAllocatorProtect(allocator));
    EXPECT_STREQ(text, "fixed");
    // The write is made in a forked child so that the expected SIGSEGV ends only the child, not
    // the test runner.
    pid_t child = fork();
    if (child == 0) {
        // Default SIGSEGV handling is restored so that the fault terminates the child rather than
        // reaching any handler inherited from the parent.
        signal(SIGSEGV, SIG_DFL);
        text[0] = 'F';
        // This line is reached only if the write succeeded. _exit then leaves status 0, which
        // fails the check below, and skips the child's exit-time teardown.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
}

}  // namespace
