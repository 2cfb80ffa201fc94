/*
 * Reads a stream to its end in 4096-byte pieces, one per run-loop turn. start opens the stream and
 * schedules readSome, which appends each piece to data_ and reschedules itself until a zero-byte
 * read delivers the bytes or a failed read delivers the error. Each scheduled call holds a shared
 * pointer to the reader, so start needs the reader already owned by a shared_ptr.
 */
#include "StreamReader.h"

#include <array>


using namespace platform;

StreamReader::StreamReader(std::shared_ptr<InputStream> stream, std::weak_ptr<StreamReaderDelegate> delegate)
    : stream_(std::move(stream)), delegate_(std::move(delegate)) {}

StreamReader::~StreamReader() {
    if (runLoop_) runLoop_->cancelPerforms(this);
}

void StreamReader::start() {
    if (!stream_) return;
    runLoop_ = &RunLoop::current();
    stream_->open();
    runLoop_->performAfter(0, this, "read", [self = shared_from_this()] { self->readSome(); });
}

void StreamReader::readSome() {
    if (!stream_) return;
    std::array<std::uint8_t, kBlockSize> buffer;
    auto n = stream_->read(buffer);
    if (!n) {
        // The delegate, the error and, below, the bytes are taken before cleanup, because cleanup
        // forgets the delegate and clears data_.
        auto delegate = delegate_.lock();
        const Error error = n.error();
        cleanup();
        if (delegate) delegate->streamReadingFailed(error);
        return;
    }
    if (*n == 0) {
        auto delegate = delegate_.lock();
        Data data = std::move(data_);
        cleanup();
        if (delegate) delegate->streamReadingCompleted(data);
        return;
    }
    data_.insert(data_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    runLoop_->performAfter(0, this, "read", [self = shared_from_this()] { self->readSome(); });
}

void StreamReader::cleanup() {
    if (stream_) stream_->close();
    if (runLoop_) runLoop_->cancelPerforms(this);
    stream_.reset();
    data_.clear();
    delegate_.reset();
}
