#pragma once

// GTMReadMonitorInputStream wraps another request body and reports every
// successful read, with the bytes read, to a delegate's selector. The
// fetcher's log uses it to keep a copy of a streamed upload.
//
// Reports run on the thread (run loop) that made the monitor: at once when
// the read happens there, otherwise posted there, without waiting, with a
// copy of the bytes. The delegate is not retained: a report whose delegate
// is gone is dropped. Everything else goes to the wrapped stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/BodyStream.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

class GTMReadMonitorInputStream : public platform::BodyStream,
                                  public std::enable_shared_from_this<GTMReadMonitorInputStream> {
public:
    // (monitor, the bytes just read).
    using ReadSelector = std::function<void(GTMReadMonitorInputStream& stream, std::span<const std::uint8_t> bytes)>;

    static std::shared_ptr<GTMReadMonitorInputStream> inputStreamWithStream(std::shared_ptr<platform::BodyStream> stream);
    explicit GTMReadMonitorInputStream(std::shared_ptr<platform::BodyStream> stream);

    platform::Expected<std::size_t> read(std::span<std::uint8_t> out) override;
    void setReadyHandler(std::function<void()> ready) override;

    const std::shared_ptr<platform::BodyStream>& inputStream() const { return inputStream_; }
    const std::weak_ptr<void>& readDelegate() const { return readDelegate_; }
    void setReadDelegate(std::weak_ptr<void> delegate) { readDelegate_ = std::move(delegate); }
    const ReadSelector& readSelector() const { return readSelector_; }
    void setReadSelector(ReadSelector selector) { readSelector_ = std::move(selector); }
    // Kept for callers that read them back; the platform's run loops have
    // no modes.
    const std::vector<std::string>& runLoopModes() const { return runLoopModes_; }
    void setRunLoopModes(std::vector<std::string> modes) { runLoopModes_ = std::move(modes); }

private:
    std::shared_ptr<platform::BodyStream> inputStream_;
    std::shared_ptr<platform::RunLoop> thread_;
    std::weak_ptr<void> readDelegate_;
    ReadSelector readSelector_;
    std::vector<std::string> runLoopModes_;
};
