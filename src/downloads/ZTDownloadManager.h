#pragma once

// The download queue: runs at most maximumWorkers downloads at a time, in
// the order they were queued (or at the top of the queue when asked), on the
// main thread. The shared queue (defaultManager) serves the whole
// application; the class operations make a worker, give it to the shared
// queue and start it as soon as there is room.
//
// After every change of its live set the queue posts
// "kZTDownloadManagerActivityStarted" (some download runs) or
// "kZTDownloadManagerActivityEnded" (none runs) through the default
// notification center, with the queue as the object.
//
// A record (Download) has at most one worker: queueing a record that is
// already waiting or running does nothing.
//
// A record's download queued while every place is taken takes the place of
// the oldest stalled download of a record (ZTDownloadWorker::isStalled: it
// has run a rate interval and would not reach its announced length within
// an hour, or announced none): that one is stopped as a pause is (its
// record not running and not done, to be started again from its start),
// and the new one starts at once. Endless downloads that drip just fast
// enough to pass the minimum rate would otherwise keep every place for
// ever; a download that makes its way toward its end keeps its place, and
// without a stalled one the new download waits its turn. Stopping a record finds its
// worker by the record itself (the same row of the same store, whichever
// context the caller holds), whether it is running or still waiting.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Download.h"
#include "ZTDownloadFileWorker.h"
#include "ZTDownloadWorker.h"
#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"

class ZTDownloadManager : public std::enable_shared_from_this<ZTDownloadManager> {
public:
    static constexpr std::string_view kActivityStarted = "kZTDownloadManagerActivityStarted";
    static constexpr std::string_view kActivityEnded = "kZTDownloadManagerActivityEnded";
    static constexpr int kDefaultMaximumWorkers = 5;

    using WorkerPtr = std::shared_ptr<ZTDownloadWorker>;
    // Called with the hand-over dictionary { "from": path of the finished
    // temporary file, "to": the name to keep it under }; answers whether the
    // file was kept.
    using HandOver = std::function<bool(const platform::Value& handOver)>;

    // The one shared queue, made on first use and kept for the life of the
    // process.
    static std::shared_ptr<ZTDownloadManager> defaultManager();
    // A queue of its own (the shared one is made this way).
    static std::shared_ptr<ZTDownloadManager> create();

    const std::vector<WorkerPtr>& queue() const { return queue_; }
    const std::vector<WorkerPtr>& liveWorkers() const { return liveWorkers_; }
    int maximumWorkers() const { return maximumWorkers_; }
    // Stores the value, then processQueue().
    void setMaximumWorkers(int maximumWorkers);

    // Puts the worker first (atTopOfQueue) or last in the waiting queue, then
    // processQueue(). A file worker whose record already has a worker here
    // is dropped.
    void enqueueWorker(const WorkerPtr& worker, bool atTopOfQueue);
    // Starts the first waiting worker when fewer than maximumWorkers run (one
    // per call), then posts the activity notification.
    void processQueue();
    // Takes a worker out of the live set (and clears its downloadManager),
    // then processQueue().
    void workerIsDone(ZTDownloadWorker& worker);
    // Stops the worker of the record, running or waiting: its connection is
    // cancelled (no completion follows), it leaves the queue with its
    // temporary file, and the record's running flag is cleared and saved.
    // Nothing happens when the record has no worker here.
    void stopFileDownload(const std::shared_ptr<Download>& download);
    // The worker of the record, running or waiting, or nullptr.
    std::shared_ptr<ZTDownloadFileWorker> workerForDownload(const std::shared_ptr<Download>& download) const;
    // Why the record's last download failed, while the record waits to be
    // started again: nothing once it is queued again or stopped, and for a
    // record whose download never failed. A failure is logged as it comes.
    std::optional<platform::Error> failureOf(const std::shared_ptr<Download>& download) const;
    // The live download of a record that started first among the stalled
    // ones, or nullptr.
    std::shared_ptr<ZTDownloadFileWorker> oldestStalledWorker() const;

    // Class operations on the shared queue. Memory downloads: the body, or
    // nothing on failure.
    using DataCompletion = ZTDownloadWorker::CompletionTask;
    static void queueDownloadFromURL(const platform::URL& url, std::string method, platform::Value queryParameters,
                                     platform::Value HTTPParameters, bool atTopOfQueue, DataCompletion completion);
    static void queueDownloadFromURL(const platform::URL& url, platform::Value queryParameters, bool atTopOfQueue,
                                     DataCompletion completion);
    // File downloads of a record: from the record's url, method, query and
    // header fields. The completion gets the temporary file's path; the
    // hand-over variant gets { "from", "to" } ("to": keptFileName of the
    // record's URL) and is called only for a finished download.
    using FileCompletion = ZTDownloadFileWorker::FileCompletionTask;
    static void queueFileDownload(const std::shared_ptr<Download>& download, bool atTopOfQueue,
                                  FileCompletion completion);
    static void queueFileDownload(const std::shared_ptr<Download>& download, bool atTopOfQueue, HandOver handOver);
    // File downloads without a record.
    static void queueFileDownloadFromURL(const platform::URL& url, std::string method, platform::Value queryParameters,
                                         platform::Value HTTPParameters, bool atTopOfQueue, FileCompletion completion);
    static void queueFileDownloadFromURL(const platform::URL& url, platform::Value queryParameters, bool atTopOfQueue,
                                         FileCompletion completion);

    // The name a download of the URL is kept under: its last path component
    // (decoded) made into one clean file name: "/" and control characters
    // become "_", at most 255 bytes (the extension kept); an empty name, "."
    // or ".." give the URL's host instead ("download" when it has none).
    static std::string keptFileName(const std::optional<platform::URL>& url);
    // One clean file name from any text as above; empty when nothing usable
    // is left (empty, ".", "..").
    static std::string cleanFileName(std::string_view name);

private:
    ZTDownloadManager() = default;
    void postActivity();

    void forgetFailure(const Download& download);

    std::vector<WorkerPtr> queue_;
    std::vector<WorkerPtr> liveWorkers_;
    std::vector<std::pair<std::shared_ptr<Download>, platform::Error>> failures_;
    int maximumWorkers_ = kDefaultMaximumWorkers;
};
