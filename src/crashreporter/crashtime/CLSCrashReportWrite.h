#pragma once

// The crash record: one file per crashing session, 21 lines, one JSON
// record per line, written while the process dies (async-signal-safe: no
// allocation, no lock, nothing but system calls on fixed stack buffers).
//
//   1 schema          2 mach_exception   3 signal          4 identity
//   5 build           6 process_info     7 external_process_info
//   8 host            9 executable      10 binary_images  11 exception
//  12 threads        13 thread_state    14 process_stats  15 thread_names
//  16 dispatch_queue_names              17 runtime        18 storage
//  19 user           20 log             21 custom_attributes
//
// Before the record, the crash marker is created (empty) and closed. Both
// files are created 0600 with O_NOFOLLOW and O_CLOEXEC: the record holds
// the API key, the user's e-mail and name and points at the custom log.
// Every other thread is stopped after the "signal" record (see
// platform/crash/ThreadCapture.h) and resumed when the file is closed;
// while they tell their state the records up to "exception" are written.
// A failing query leaves its fields out or empty (the process statistics
// an empty object), so the file keeps its 21 lines. Between the "log" and
// "custom_attributes" lines the current custom log is renamed to the
// crash-time log path.

#include <signal.h>
#include <ucontext.h>

#include "CLSContext.h"

// mach: the exception for a crash the exception server caught, else
// nullptr. info and userContext: the signal's, else nullptr.
void CLSCrashReportWrite(const CLSMachExceptionInfo* mach, int savedErrno, const siginfo_t* info,
                         const ucontext_t* userContext) noexcept;
