#pragma once

// The crash signal handlers (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV,
// SIGSYS, SIGTRAP) on the context's alternate stack.
//
// CLSSignalHandler, on the crashing thread:
// 1. keeps errno and clears it;
// 2. sets the seven signals back to their default actions and unblocks
//    every signal, so that a fault inside the handler ends the process
//    instead of recursing;
// 3. writes the crash record unless another catcher already did (a second
//    crashing thread waits up to 5 seconds for the first one's record);
// 4. puts back the actions (and alternate stack) that were there before,
//    restores errno and raises the signal again, so the crash goes on to
//    the previous handler or the default action. Should that raise fail,
//    the process ends with _exit(128 + signal): never with a status that
//    says it succeeded.

#include <signal.h>

// Start time: installs the handlers, saving what was there
// (gCLSContext->signal). Async-signal-safe calls only.
void CLSSignalInstall() noexcept;
void CLSSignalHandler(int signal, siginfo_t* info, void* userContext) noexcept;
// Default actions again, the saved alternate stack when there was one, then
// every saved action that was not the default.
void CLSSignalRestorePrevious() noexcept;
