/*
 * Records C++ exceptions for the crash report. The terminate handler reads the current exception's
 * demangled type name, its what() text (percent-encoded) and the stack addresses.
 * CLSExceptionRecordSet turns such a description, or one handed to CLSExceptionRecordCustom, into
 * a heap record and swaps it into the writable context, freeing the previous record. After
 * recording, the handler calls the earlier terminate handler in some cases, then aborts.
 */
#include "CLSExceptionHandler.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <typeinfo>

#include "CLSContext.h"
#include "CLSJSONReader.h"
#include "platform/PercentEncoding.h"
#include "platform/crash/StackWalk.h"
#include "platform/crash/Unwinder.h"

namespace {

char* duplicate(const std::string& text, std::size_t limit) {
    std::size_t size = text.size() < limit ? text.size() : limit;
    auto* copy = static_cast<char*>(std::malloc(size + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), size);
    copy[size] = '\0';
    return copy;
}

void freeRecord(CLSExceptionRecord* record) {
    if (!record) return;
    for (std::uint32_t i = 0; i < record->frameCount; ++i) {
        std::free(record->frames[i].file);
        std::free(record->frames[i].symbol);
    }
    std::free(record->frames);
    std::free(record->name);
    std::free(record->reason);
    delete record;
}

std::string demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // If demangling fails, the name is returned as it was given.
    if (status != 0 || !readable) return name;
    std::string text = readable;
    std::free(readable);
    return text;
}

// A percent-escaped text cut to limit bytes without splitting an escape.
std::string cutEscaped(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // A '%' in one of the last two kept positions would leave a broken escape, so the cut moves
    // back to it. For example, "ab%2Fc" with a limit of 4 or 3 becomes "ab".
    if (cut >= 1 && text[cut - 1] == '%') {
        cut -= 1;
    } else if (cut >= 2 && text[cut - 2] == '%') {
        cut -= 2;
    }
    text.resize(cut);
    return text;
}

}  // namespace

void CLSExceptionRecordSet(const std::string& name, const std::string& reason,
                           const std::vector<CLSFrameDescription>& frames) {
    CLSWritableContext* writable = gCLSWritableContext;
    if (!writable) return;
    auto* record = new CLSExceptionRecord;
    record->name = duplicate(name, kCLSJSONReaderStringLimit);
    record->reason = duplicate(cutEscaped(reason, kCLSJSONReaderStringLimit), kCLSJSONReaderStringLimit);
    if (!frames.empty()) {
        // calloc zeroes each frame, so a file or symbol left unset is nullptr, which freeRecord
        // frees without harm.
        record->frames = static_cast<CLSFrame*>(std::calloc(frames.size(), sizeof(CLSFrame)));
        if (record->frames) {
            record->frameCount = static_cast<std::uint32_t>(frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                CLSFrame& frame = record->frames[i];
                frame.address = frames[i].address;
                frame.line = frames[i].line;
                if (!frames[i].file.empty()) frame.file = duplicate(frames[i].file, 1024);
                if (!frames[i].symbol.empty()) frame.symbol = duplicate(frames[i].symbol, 1024);
            }
        }
    }
    // The record is complete before the exchange publishes it, and the one it replaces is freed
    // afterwards.
    freeRecord(writable->exception.record.exchange(record, std::memory_order_acq_rel));
}

void CLSExceptionRecordCustom(const std::string& name, const std::string& reason,
                              const std::vector<CLSFrameDescription>& frames) {
    if (!CLSContextIsInitialized()) return;
    CLSContextRunOnQueue([&] { CLSExceptionRecordSet(name, reason, frames); });
}

void CLSExceptionHandlerInstall() {
    CLSWritableContext* writable = gCLSWritableContext;
    if (!writable) return;
    // The earlier handler is kept so that CLSUncaughtExceptionHandler can chain to it.
    writable->exception.previousHandler = std::set_terminate(CLSUncaughtExceptionHandler);
    // Any record left over from before installation is dropped.
    freeRecord(writable->exception.record.exchange(nullptr));
}

void CLSUncaughtExceptionHandler() {
    // A terminate with no active exception records nothing and goes straight to chaining.
    if (std::exception_ptr current = std::current_exception()) {
        std::string name = "unknown";
        if (const std::type_info* type = abi::__cxa_current_exception_type()) name = demangled(type->name());
        std::string reason;
        // The exception is rethrown only to reach what(). One not derived from std::exception
        // keeps an empty reason.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        // Only addresses are captured here, so each frame's file, symbol and line stay empty.
        std::uint64_t addresses[platform::crash::kMaxFrames];
        const std::size_t count = platform::crash::captureCurrentStack(addresses, platform::crash::kMaxFrames);
        std::vector<CLSFrameDescription> frames(count);
        for (std::size_t i = 0; i < count; ++i) frames[i].address = addresses[i];
        CLSExceptionRecordSet(name, platform::percentEncode(reason, platform::kURLTextSet), frames);
    }
    void (*previous)() = gCLSWritableContext ? gCLSWritableContext->exception.previousHandler : nullptr;
    // Comparing with itself keeps a reinstalled handler from calling itself again. The dladdr
    // check skips a previous handler whose symbol has the listed name.
    if (previous && previous != CLSUncaughtExceptionHandler) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(previous), &info) && info.dli_sname &&
            std::strcmp(info.dli_sname, "TFHandleExceptions") != 0) {
            previous();
        }
    }
    // This is reached when there is no previous handler, when it is skipped, or when it returns.
    std::abort();
}
