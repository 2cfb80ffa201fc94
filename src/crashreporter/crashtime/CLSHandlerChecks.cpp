/*
 * Compares the handlers installed now with the reporter's own and turns each mismatch into a
 * warning line that is both logged and returned. owner resolves a handler address through dladdr
 * to the symbol and image names shown in those lines.
 */
#include "CLSHandlerChecks.h"

#include <dlfcn.h>
#include <exception>
#include <fmt/format.h>
#include <signal.h>

#include "CLSContext.h"
#include "CLSExceptionHandler.h"
#include "CLSNames.h"
#include "CLSSignal.h"
#include "platform/Log.h"

namespace {

// Fields dladdr leaves null keep "unknown"; a null address skips dladdr, so a null handler reads
// as "unknown" in "unknown".
std::pair<std::string, std::string> owner(const void* address) {
    Dl_info info{};
    std::string symbol = "unknown", image = "unknown";
    if (address && dladdr(address, &info)) {
        if (info.dli_sname) symbol = info.dli_sname;
        if (info.dli_fname) image = info.dli_fname;
    }
    return {symbol, image};
}

}  // namespace

std::vector<std::string> CLSExceptionHandlerCheck() {
    std::vector<std::string> warnings;
    std::terminate_handler current = std::get_terminate();
    // Only a replacement is reported; an empty vector means the terminate handler is still the
    // reporter's.
    if (current != CLSUncaughtExceptionHandler) {
        auto [symbol, image] = owner(reinterpret_cast<const void*>(current));
        warnings.push_back(fmt::format("[Kravlo] Warning: NSUncaughtExceptionHandler is '{}' in '{}'", symbol, image));
    }
    for (const auto& line : warnings) platform::log("{}", line);
    return warnings;
}

std::vector<std::string> CLSSignalHandlerCheck() {
    std::vector<std::string> warnings;
    for (int signal : kCLSSignals) {
        struct sigaction action{};
        // Only queries: the new-action argument is nullptr, so the installed handler stays as it
        // is.
        if (sigaction(signal, nullptr, &action) != 0) {
            warnings.push_back(fmt::format("[Kravlo] Warning: Missing sig{} handler", CLSSignalShortName(signal)));
            continue;
        }
        // With SA_SIGINFO the three-argument field holds the handler, otherwise the one-argument
        // field, so the comparison reads whichever one is in use.
        const void* handler = (action.sa_flags & SA_SIGINFO) ? reinterpret_cast<const void*>(action.sa_sigaction)
                                                             : reinterpret_cast<const void*>(action.sa_handler);
        if (handler == reinterpret_cast<const void*>(CLSSignalHandler)) continue;
        auto [symbol, image] = owner(handler);
        warnings.push_back(
            fmt::format("[Kravlo] Warning: sig{} handler is '{}' in '{}'", CLSSignalShortName(signal), symbol, image));
    }
    for (const auto& line : warnings) platform::log("{}", line);
    return warnings;
}
