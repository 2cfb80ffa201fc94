#pragma once

// A request body that is produced while it is sent (an upload from a pipe,
// a multipart form written piece by piece), as opposed to bytes in memory
// or a file.
//
// The connection reads the stream on its own run loop's thread, never from
// inside the transfer library. read() must not block: when no byte is ready
// it answers kWouldBlock, and the stream later calls the ready handler that
// the connection gave it (from any thread) once bytes or the end are there.
// A stream is read once; a load that must send the body again (a redirect
// that keeps the body) asks its delegate for a new stream.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/Error.h"

namespace platform {

class BodyStream {
public:
    static constexpr std::size_t kWouldBlock = static_cast<std::size_t>(-1);

    virtual ~BodyStream() = default;
    // Copies up to out.size() bytes into out and answers how many; 0 at the
    // end of the body; kWouldBlock when nothing is ready yet; an error when
    // the body cannot be produced (the load then fails with that error).
    virtual Expected<std::size_t> read(std::span<std::uint8_t> out) = 0;
    // Called once, before the first read. Streams that never answer
    // kWouldBlock may ignore it.
    virtual void setReadyHandler(std::function<void()> ready) {}
};

}  // namespace platform
