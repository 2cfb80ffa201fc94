#pragma once

// Uncaught C++ exceptions.
//
// CLSExceptionHandlerInstall puts CLSUncaughtExceptionHandler in front of
// the terminate handler that was there (kept in the context). When an
// exception leaves the program uncaught, the handler runs while the
// throwing frames are still on the stack; it records the exception in the
// context: its type (demangled, "std::runtime_error"), its what() text
// percent-escaped (UTF-8; so quotes and line breaks never reach the record
// raw), and the stack at that moment, which still holds the throw site.
// Then it calls the previous handler (only when there is one whose address
// names a symbol, and that is not "TFHandleExceptions"), and aborts. The
// record itself is written by the SIGABRT handler, and its "exception" line
// carries what was stored here.

#include <cstdint>
#include <string>
#include <vector>

// A frame handed in with an exception (address, and when known its symbol,
// file and line).
struct CLSFrameDescription {
    std::uint64_t address = 0;
    std::string symbol;
    std::string file;
    std::uint64_t line = 0;
};

void CLSExceptionHandlerInstall();
[[noreturn]] void CLSUncaughtExceptionHandler();

// Replaces the stored exception (name and reason as given; the reason is
// expected percent-escaped already). Frees the previous one.
void CLSExceptionRecordSet(const std::string& name, const std::string& reason,
                           const std::vector<CLSFrameDescription>& frames);
// The facade's custom exception: the same, on the context queue.
void CLSExceptionRecordCustom(const std::string& name, const std::string& reason,
                              const std::vector<CLSFrameDescription>& frames);
