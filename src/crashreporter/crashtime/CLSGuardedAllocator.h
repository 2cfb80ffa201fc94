#pragma once

// The memory arena of the crash context: one anonymous private mapping laid
// out as
//
//   guard page | writable part | guard page | read-only part | guard page
//
// The guard pages are inaccessible, so a run over either part's end faults
// instead of corrupting the other. Allocation is a lock-free bump of the
// part's cursor (compare-and-swap), aligned to 16 bytes. After
// CLSGuardedAllocatorProtect the read-only part is PROT_READ: a stray write
// into the context kills the process instead of changing what a crash
// report would say.
//
// When a part is full, or the read-only part is already protected, or
// there is no allocator, allocation falls back to malloc (with a message on
// standard error); such memory is neither guarded nor protected. Part
// numbers: 0 the read-only part, 1 the writable part; any other yields
// nullptr.

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr int kCLSGuardedReadOnly = 0;
inline constexpr int kCLSGuardedWritable = 1;

struct CLSGuardedAllocatorPart {
    std::size_t capacity = 0;
    std::uintptr_t base = 0;
    std::atomic<std::uintptr_t> cursor{0};
};

struct CLSGuardedAllocator {
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    std::size_t pageSize = 0;
    std::atomic<std::uint8_t> isProtected{0};
    CLSGuardedAllocatorPart readOnly;
    CLSGuardedAllocatorPart writable;
};

// The page size the arena works in: the system's, clamped to 4096..16384.
std::size_t CLSPageSize();

// A new arena with parts of at least the given sizes (each rounded up to
// whole pages, an exact multiple still gaining a page; the read-only part
// also holds the allocator's own record, its first allocation). nullptr
// when mapping or guarding fails.
CLSGuardedAllocator* CLSGuardedAllocatorCreate(std::size_t writableSize, std::size_t readOnlySize);
void* CLSGuardedAllocatorAlloc(CLSGuardedAllocator* allocator, std::size_t size, int part);
// Makes the read-only part PROT_READ (once; a second call succeeds without
// acting). False when mprotect fails.
bool CLSGuardedAllocatorProtect(CLSGuardedAllocator* allocator);
// A copy of text (length + 1 bytes) in the read-only part; nullptr for nullptr.
char* CLSGuardedAllocatorCopyString(CLSGuardedAllocator* allocator, const char* text);
// True when address lies in the given part.
bool CLSGuardedAllocatorContains(const CLSGuardedAllocator* allocator, const void* address, int part);
