#pragma once

namespace platform {

// Where a stream is in its life (InputStream, OutputStream).
enum class StreamStatus { NotOpen, Opening, Open, Reading, Writing, AtEnd, Closed, Error };

}  // namespace platform
