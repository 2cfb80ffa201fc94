#pragma once

// A diagnostic observer: in debug mode it logs "[Kravlo] Tracer: <name>" for
// every application, device, window and table notification it knows, and
// "[Kravlo] Tracer: sampling" once a minute (at once, then every 60 s). The
// notifications are handed from the posting thread to its own serial queue
// ("com.kravlo.tracing") and logged there.
//
// It opens its trace file (created or emptied, 0644; a symbolic link at the
// path is refused) for as long as it lives and writes nothing into it.
// Nothing in the reporter makes a tracer; a developer who wants the trace
// makes one. Going away removes the observers, stops the timer and closes
// the file.

#include <filesystem>
#include <memory>

#include "platform/DispatchQueue.h"
#include "platform/DispatchTimerSource.h"
#include "platform/NotificationCenter.h"

class CLSTracer : public std::enable_shared_from_this<CLSTracer> {
public:
    static constexpr double kSamplingInterval = 60;
    static constexpr double kSamplingLeeway = 10;

    // The tracer, started, or nullptr when the file cannot be opened.
    static std::shared_ptr<CLSTracer> initWithPath(const std::filesystem::path& path);
    ~CLSTracer();

    void handleInitialNotification(const platform::Notification& notification);
    void handleNotification(const platform::Notification& notification);
    void sample();

    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    int fileDescriptor() const { return fileDescriptor_; }

    // Use initWithPath.
    CLSTracer(std::shared_ptr<platform::DispatchQueue> queue, int fileDescriptor);

private:
    void start();

    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<platform::DispatchTimerSource> samplingTimer_;
    int fileDescriptor_ = -1;
};
