#pragma once

// The libunwind entry points the stack walk calls, taken once at start from
// the library opened with RTLD_LOCAL (see Unwinder.h). Internal to the crash
// platform.

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace platform::crash {

struct UnwinderFunctions {
    int (*initLocal2)(unw_cursor_t*, unw_context_t*, int) = nullptr;
    int (*step)(unw_cursor_t*) = nullptr;
    int (*getReg)(unw_cursor_t*, unw_regnum_t, unw_word_t*) = nullptr;
    // Walk by frame pointers even though libunwind is there (tests).
    bool framePointersOnly = false;
};

extern UnwinderFunctions gUnwinder;

}  // namespace platform::crash
