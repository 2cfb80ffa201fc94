#pragma once

// Reads an input stream to its end on the calling thread's run loop, 4096
// bytes a turn (other work of the loop goes on between the pieces), and
// hands the whole contents, or the stream's error, to its delegate.

#include <memory>

#include "platform/Error.h"
#include "platform/InputStream.h"
#include "platform/RunLoop.h"

class StreamReaderDelegate {
public:
    virtual ~StreamReaderDelegate() = default;
    virtual void streamReadingCompleted(const platform::Data& data) = 0;
    virtual void streamReadingFailed(const platform::Error& error) = 0;
};

class StreamReader : public std::enable_shared_from_this<StreamReader> {
public:
    static constexpr std::size_t kBlockSize = 4096;

    StreamReader(std::shared_ptr<platform::InputStream> stream, std::weak_ptr<StreamReaderDelegate> delegate);
    ~StreamReader();

    void start();
    // Closes the stream and forgets stream, bytes and delegate.
    void cleanup();
    const platform::Data& data() const { return data_; }

private:
    void readSome();

    std::shared_ptr<platform::InputStream> stream_;
    std::weak_ptr<StreamReaderDelegate> delegate_;
    platform::Data data_;
    platform::RunLoop* runLoop_ = nullptr;
};
