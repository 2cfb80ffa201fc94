/*
 * Passes each read through to the wrapped body stream and, after a read that returned bytes, hands
 * those bytes to the read selector. The run loop current at construction is kept in thread_. A
 * read on that loop calls the selector at once; a read elsewhere posts a copy of the bytes to that
 * loop. Readiness handlers go straight to the wrapped stream.
 */
#include "GTMReadMonitorInputStream.h"

using namespace platform;

std::shared_ptr<GTMReadMonitorInputStream> GTMReadMonitorInputStream::inputStreamWithStream(
    std::shared_ptr<BodyStream> stream) {
    return std::make_shared<GTMReadMonitorInputStream>(std::move(stream));
}

GTMReadMonitorInputStream::GTMReadMonitorInputStream(std::shared_ptr<BodyStream> stream)
    : inputStream_(std::move(stream)), thread_(RunLoop::current().shared_from_this()) {}

void GTMReadMonitorInputStream::setReadyHandler(std::function<void()> ready) {
    if (inputStream_) inputStream_->setReadyHandler(std::move(ready));
}

Expected<std::size_t> GTMReadMonitorInputStream::read(std::span<std::uint8_t> out) {
    // With no wrapped stream every read answers 0 bytes, the same as the end of the stream.
    if (!inputStream_) return std::size_t{0};
    Expected<std::size_t> result = inputStream_->read(out);
    // Failures, the end of the stream and would-block results carry no bytes, so they go back
    // without a report.
    if (!result || *result == 0 || *result == kWouldBlock) return result;
    if (readDelegate_.expired() || !readSelector_) return result;

    std::span<const std::uint8_t> bytes(out.data(), *result);
    if (&RunLoop::current() == thread_.get()) {
        // Called through a local copy, so the call stays valid even if the selector replaces
        // readSelector_ while it runs.
        ReadSelector selector = readSelector_;
        selector(*this, bytes);
        return result;
    }
    // Another thread: the report goes to the monitor's own thread with a
    // copy of the bytes, without waiting.
    std::weak_ptr<GTMReadMonitorInputStream> weak = weak_from_this();
    std::weak_ptr<void> delegate = readDelegate_;
    ReadSelector selector = readSelector_;
    // The weak pointers let the posted report be dropped if the monitor or the delegate is gone
    // before the loop runs it. The copy is needed because out belongs to the caller, who may reuse
    // it as soon as read returns.
    thread_->post([weak, delegate, selector, copy = Data(bytes.begin(), bytes.end())] {
        auto self = weak.lock();
        if (!self || delegate.expired()) return;
        selector(*self, copy);
    });
    return result;
}
