/*
 * Opens libunwind at start and keeps three of its entry points in gUnwinder for the stack walk.
 * When any of them is missing, gUnwinder is left as it was. Also captures the caller's stack from
 * a getcontext() context for code outside signal handlers.
 */
#include "Unwinder.h"

#include <dlfcn.h>
#include <mutex>
#include <ucontext.h>

#include "StackWalk.h"
#include "UnwinderFunctions.h"

// Two levels make the argument expand before it is stringized. A name that libunwind.h defines as
// a macro is then looked up under the symbol it expands to.
#define LANTREL_UNW_TEXT2(x) #x
#define LANTREL_UNW_TEXT(x) LANTREL_UNW_TEXT2(x)

namespace platform::crash {

bool loadUnwinder() {
    static std::once_flag once;
    static bool loaded = false;
    // call_once makes concurrent first callers wait for one attempt. Any failure leaves `loaded`
    // false for good.
    std::call_once(once, [] {
        void* library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        auto initLocal2 = reinterpret_cast<decltype(gUnwinder.initLocal2)>(
            dlsym(library, LANTREL_UNW_TEXT(unw_init_local2)));
        auto step = reinterpret_cast<decltype(gUnwinder.step)>(dlsym(library, LANTREL_UNW_TEXT(unw_step)));
        auto getReg = reinterpret_cast<decltype(gUnwinder.getReg)>(dlsym(library, LANTREL_UNW_TEXT(unw_get_reg)));
        auto setCaching = reinterpret_cast<int (*)(unw_addr_space_t, unw_caching_policy_t)>(
            dlsym(library, LANTREL_UNW_TEXT(unw_set_caching_policy)));
        auto addressSpace = static_cast<unw_addr_space_t*>(dlsym(library, LANTREL_UNW_TEXT(unw_local_addr_space)));
        // The caching policy is optional; the three walk functions are required. On failure none
        // of them is stored, so a partial set never reaches gUnwinder.
        if (!initLocal2 || !step || !getReg) return;
        if (setCaching && addressSpace) setCaching(*addressSpace, UNW_CACHE_PER_THREAD);
        gUnwinder.step = step;
        gUnwinder.getReg = getReg;
        gUnwinder.initLocal2 = initLocal2;
        loaded = true;
    });
    return loaded;
}

void setFramePointerWalkOnly(bool on) { gUnwinder.framePointersOnly = on; }

std::size_t captureCurrentStack(std::uint64_t* frames, std::size_t capacity) {
    ucontext_t context;
    if (getcontext(&context) != 0) return 0;
    // The context stands in this function; its own frame is dropped.
    std::uint64_t all[kMaxFrames];
    std::size_t count = walkStack(context, all, kMaxFrames);
    std::size_t taken = 0;
    // Index 0 is this function's own frame, where getcontext() ran, and it is skipped. With 5
    // walked frames and capacity 3, all[1..3] are copied.
    for (std::size_t i = 1; i < count && taken < capacity; ++i) frames[taken++] = all[i];
    return taken;
}

}  // namespace platform::crash
