#pragma once

// Checks that the reporter's catchers are still the ones installed: another
// library may have replaced the terminate handler or a signal handler since.
// Each problem is logged as a warning (always, not only in debug mode) and
// answered, for the caller and for tests:
//   "[Kravlo] Warning: NSUncaughtExceptionHandler is '<symbol>' in '<image>'"
//   "[Kravlo] Warning: Missing sig<name> handler"
//   "[Kravlo] Warning: sig<name> handler is '<symbol>' in '<image>'"
// ("unknown" where the address names no symbol or image).

#include <string>
#include <vector>

std::vector<std::string> CLSExceptionHandlerCheck();
std::vector<std::string> CLSSignalHandlerCheck();
