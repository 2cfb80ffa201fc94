/*
 * Builds and serves the guarded arena declared in the header. CLSGuardedAllocatorCreate maps one
 * region, turns three of its pages into guards and places the allocator's own record at the start
 * of the read-only part, so the cursors of both parts live in memory that protection later
 * freezes. CLSGuardedAllocatorAlloc and CopyString carve 16-byte-aligned blocks by bumping a
 * part's cursor with compare-and-swap, and switch to malloc once a part is full or protection is
 * on. CLSGuardedAllocatorProtect belongs after the read-only part has been filled, and Contains
 * answers only for the two parts' address ranges, never for malloc fallbacks.
 */
#include "CLSGuardedAllocator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "CLSDebugPrint.h"

namespace {

constexpr std::size_t kAlignment = 16;

// Always adds a page, even for an exact multiple: with a 4096-byte page, 4096 gives (1 + 1) * 4096
// = 8192 and 100 gives 4096.
std::size_t roundUpToPages(std::size_t size, std::size_t page) { return (size / page + 1) * page; }

// Claims aligned bytes by moving the cursor forward; a failed compare-and-swap reloads cursor with
// the current value, so concurrent callers each get a distinct block. Example: with the cursor at
// base + 32, a size of 20 rounds to 32, the caller gets base + 32 and the cursor becomes base +
// 64.
void* bump(CLSGuardedAllocatorPart& part, std::size_t size) {
    const std::size_t aligned = (size + kAlignment - 1) / kAlignment * kAlignment;
    std::uintptr_t cursor = part.cursor.load(std::memory_order_acquire);
    for (;;) {
        std::uintptr_t next = cursor + aligned;
        // Measured from base, so the check holds however far other threads moved the cursor; a
        // full part leaves the cursor unchanged and hands out an unguarded malloc block.
        if (next - part.base > part.capacity) {
            CLSDebugPrint("[Allocator] Unable to allocate sufficient memory, falling back to malloc\n");
            return std::malloc(size);
        }
        if (part.cursor.compare_exchange_weak(cursor, next, std::memory_order_acq_rel)) {
            return reinterpret_cast<void*>(cursor);
        }
    }
}

}  // namespace

// Clamps so the layout works in pages of 4096 to 16384 bytes; when sysconf fails the largest size
// is used.
std::size_t CLSPageSize() {
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        CLSDebugPrint("sysconf failed while trying to get the page size\n");
        return 16384;
    }
    if (page > 16384) return 16384;
    if (page < 4096) return 4096;
    return static_cast<std::size_t>(page);
}

CLSGuardedAllocator* CLSGuardedAllocatorCreate(std::size_t writableSize, std::size_t readOnlySize) {
    const std::size_t page = CLSPageSize();
    const std::size_t writable = roundUpToPages(writableSize, page);
    const std::size_t readOnly = roundUpToPages(readOnlySize + sizeof(CLSGuardedAllocator), page);
    // Three guard pages plus both parts: with page 4096, writableSize 1000 and a read-only request
    // that with the record stays under 4096, that is 3 * 4096 + 4096 + 4096 = 20480 bytes.
    const std::size_t total = 3 * page + writable + readOnly;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        CLSDebugLine().text("[Allocator] Mapping failed ").number(errno).print();
        return nullptr;
    }
    auto* bytes = static_cast<char*>(mapping);
    char* firstGuard = bytes;
    char* middleGuard = bytes + page + writable;
    char* lastGuard = middleGuard + page + readOnly;
    const char* failure = nullptr;
    // Any guard failure unmaps the whole region, so a caller never gets an arena with an
    // accessible guard page.
    if (mprotect(firstGuard, page, PROT_NONE) != 0) {
        failure = "[Allocator] First guard protection failed %d\n";
    } else if (mprotect(middleGuard, page, PROT_NONE) != 0) {
        failure = "[Allocator] Middle guard protection failed %d\n";
    } else if (mprotect(lastGuard, page, PROT_NONE) != 0) {
        failure = "[Allocator] Last guard protection failed %d\n";
    }
    if (failure) {
        CLSDebugPrint(failure);
        munmap(mapping, total);
        return nullptr;
    }
    // The allocator's own record is the first allocation of the read-only part.
    auto* allocator = new (middleGuard + page) CLSGuardedAllocator();
    allocator->mapping = mapping;
    allocator->mappingSize = total;
    allocator->pageSize = page;
    allocator->writable.capacity = writable;
    allocator->writable.base = reinterpret_cast<std::uintptr_t>(firstGuard + page);
    allocator->writable.cursor.store(allocator->writable.base);
    allocator->readOnly.capacity = readOnly;
    allocator->readOnly.base = reinterpret_cast<std::uintptr_t>(middleGuard + page);
    // The read-only cursor starts past the record, rounded up to 16: a record of 100 bytes would
    // put it at base + 112.
    allocator->readOnly.cursor.store(allocator->readOnly.base +
                                     (sizeof(CLSGuardedAllocator) + kAlignment - 1) / kAlignment * kAlignment);
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker does not look into private mappings of our own: what
    // the crash context's lists hold (the binary images among them) would be
    // reported as leaked at exit. The mapping lives as long as the process.
    __lsan_register_root_region(reinterpret_cast<void*>(allocator->writable.base), writable);
    __lsan_register_root_region(reinterpret_cast<void*>(allocator->readOnly.base), readOnly);
#endif
    return allocator;
}

// Invalid part numbers yield nullptr before any fallback. Once protection is on, both parts fall
// back to malloc, because the writable part's cursor also lies in the record inside the now
// read-only memory.
void* CLSGuardedAllocatorAlloc(CLSGuardedAllocator* allocator, std::size_t size, int part) {
    if (part != kCLSGuardedReadOnly && part != kCLSGuardedWritable) return nullptr;
    if (!allocator) {
        CLSDebugPrint("[Allocator] Allocator invalid, falling back to malloc\n");
        return std::malloc(size);
    }
    if (allocator->isProtected.load(std::memory_order_acquire)) {
        CLSDebugPrint("[Allocator] Allocator already protected, falling back to malloc\n");
        return std::malloc(size);
    }
    return bump(part == kCLSGuardedReadOnly ? allocator->readOnly : allocator->writable, size);
}

// After this succeeds every allocation goes to malloc. The compare-and-swap lets only one caller
// run mprotect; a failed mprotect clears the flag, still writable at that point, so a later call
// can try again.
bool CLSGuardedAllocatorProtect(CLSGuardedAllocator* allocator) {
    if (!allocator) return false;
    // The record itself lies in the protected part: after protection even a
    // failing compare-and-swap would write to it, so look first.
    if (allocator->isProtected.load(std::memory_order_acquire)) return true;
    std::uint8_t expected = 0;
    if (!allocator->isProtected.compare_exchange_strong(expected, 1)) return true;
    if (mprotect(reinterpret_cast<void*>(allocator->readOnly.base), allocator->readOnly.capacity, PROT_READ) != 0) {
        allocator->isProtected.store(0);
        return false;
    }
    return true;
}

// Copies the terminating zero too, so "abc" takes 4 bytes, which the bump rounds to 16 in the
// arena.
char* CLSGuardedAllocatorCopyString(CLSGuardedAllocator* allocator, const char* text) {
    if (!text) return nullptr;
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(CLSGuardedAllocatorAlloc(allocator, length + 1, kCLSGuardedReadOnly));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// Half-open range over the part's whole capacity, used or not; the guard page right after a part
// is outside it.
bool CLSGuardedAllocatorContains(const CLSGuardedAllocator* allocator, const void* address, int part) {
    if (!allocator) return false;
    const CLSGuardedAllocatorPart& p = part == kCLSGuardedReadOnly ? allocator->readOnly : allocator->writable;
    auto a = reinterpret_cast<std::uintptr_t>(address);
    return a >= p.base && a < p.base + p.capacity;
}
