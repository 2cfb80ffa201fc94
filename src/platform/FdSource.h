#pragma once

// Readiness of a file descriptor (socket, pipe, terminal, ...) as a source
// of a run loop.
//
// The source calls onReadable while read interest is on and the descriptor
// can be read without blocking (data, end of file, or an error to collect),
// and onWritable while write interest is on and it can be written. It is
// level-triggered: a callback that leaves the condition in place (did not
// read everything) is called again, after other ready work of the loop has
// had its turn. Interest starts off and may be switched on and off at any
// time, also from inside the callbacks.
//
// Use a source on its run loop's thread: create it there (or pass the loop),
// switch interest and invalidate it there. Invalidate it (or drop it) before
// closing the descriptor; the source never closes the descriptor itself, nor
// changes its blocking mode. One source per descriptor and run loop.

#include <functional>
#include <memory>

#include "RunLoop.h"

namespace platform {

class FdSource {
public:
    using Callback = std::function<void()>;

    // Watches `fd` on `loop`. Either callback may be empty when that
    // interest is never switched on. Throws platform::Exception
    // ("FdSourceException") when the descriptor cannot be watched.
    static std::shared_ptr<FdSource> create(int fd, Callback onReadable, Callback onWritable,
                                            RunLoop& loop = RunLoop::current());
    ~FdSource();
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    void setReadInterest(bool on);
    void setWriteInterest(bool on);
    bool readInterest() const;
    bool writeInterest() const;

    // Stops watching for good: no callback starts after this returns. The
    // callbacks (and what they hold) are released.
    void invalidate();
    bool isValid() const;
    int fd() const { return fd_; }

    struct State;
    explicit FdSource(std::shared_ptr<State> state, int fd);

private:
    std::shared_ptr<State> state_;
    int fd_;
};

}  // namespace platform
