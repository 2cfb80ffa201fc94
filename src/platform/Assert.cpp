/*
 * Logs the failed condition with its function, then aborts the process.
 */
#include "Assert.h"

#include <cstdlib>

#include "Log.h"

namespace platform {

void assertionFailure(std::string_view condition, std::string_view function) {
    log("*** Assertion failure in {}: {}", function, condition);
    std::abort();
}

}  // namespace platform
