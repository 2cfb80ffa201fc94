/*
 * Keeps one shared queue of download workers: at most maximumWorkers_ run at once, the rest wait
 * in order, and each finished or stopped worker frees its place through workerIsDone, which starts
 * the next waiting one. Workers tied to a Download record are matched by store row rather than by
 * object, so a record seen through two contexts counts once: it can be queued only once, and its
 * last failure stays in failures_ until it is queued or stopped again. A record's download that
 * cannot start takes the place of the oldest stalled one. The file-name helpers turn a URL into a
 * single file-name component for the kept file.
 */
#include "ZTDownloadManager.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/store/NSPersistentStoreCoordinator.h"

using platform::Value;

namespace {

// The same row of the same store: two contexts (two download screens) hold
// two objects for one record.
bool sameRecord(const Download& a, const Download& b) {
    if (&a == &b) return true;
    // Temporary IDs belong to objects not yet saved and never match here; otherwise the IDs must
    // agree and both contexts must reach the same store, either the same object or one at the same
    // file path.
    if (a.objectID().isTemporaryID() || a.objectID() != b.objectID()) return false;
    auto ca = a.managedObjectContext();
    auto cb = b.managedObjectContext();
    if (!ca || !cb || !ca->persistentStoreCoordinator() || !cb->persistentStoreCoordinator()) return false;
    auto sa = ca->persistentStoreCoordinator()->store();
    auto sb = cb->persistentStoreCoordinator()->store();
    return sa && sb && (sa == sb || sa->path() == sb->path());
}

std::shared_ptr<ZTDownloadFileWorker> recordWorker(const ZTDownloadManager::WorkerPtr& worker, const Download& download) {
    auto file = std::dynamic_pointer_cast<ZTDownloadFileWorker>(worker);
    if (file && file->download() && sameRecord(*file->download(), download)) return file;
    return nullptr;
}

// A worker of the given kind for a request.
template <typename Worker>
std::shared_ptr<Worker> makeWorker(std::optional<platform::URL> url, std::string method, Value queryParameters,
                                   Value HTTPParameters) {
    auto worker = std::make_shared<Worker>();
    worker->setUrl(std::move(url));
    // An empty method becomes GET.
    worker->setMethod(method.empty() ? "GET" : std::move(method));
    worker->setQueryParameters(std::move(queryParameters));
    worker->setHTTPParameters(std::move(HTTPParameters));
    return worker;
}

// Hands a worker to the shared queue.
void submit(const ZTDownloadManager::WorkerPtr& worker, bool atTopOfQueue) {
    auto manager = ZTDownloadManager::defaultManager();
    // The worker learns its manager before it is queued, since enqueueing may start it at once.
    worker->setDownloadManager(manager);
    manager->enqueueWorker(worker, atTopOfQueue);
}

}  // namespace

std::shared_ptr<ZTDownloadManager> ZTDownloadManager::defaultManager() {
    static std::shared_ptr<ZTDownloadManager> shared = create();
    return shared;
}

std::shared_ptr<ZTDownloadManager> ZTDownloadManager::create() {
    return std::shared_ptr<ZTDownloadManager>(new ZTDownloadManager());
}

void ZTDownloadManager::setMaximumWorkers(int maximumWorkers) {
    maximumWorkers_ = maximumWorkers;
    // processQueue starts at most one waiting worker per call, so raising the limit from 2 to 4
    // with five waiting starts one now; the others wait for the next enqueue or finish.
    processQueue();
}

std::shared_ptr<ZTDownloadFileWorker> ZTDownloadManager::workerForDownload(const std::shared_ptr<Download>& download) const {
    if (!download) return nullptr;
    // Running workers are searched before waiting ones; only file workers with a record can match.
    for (const auto* list : {&liveWorkers_, &queue_})
        for (const auto& worker : *list)
            if (auto file = recordWorker(worker, *download)) return file;
    return nullptr;
}

std::optional<platform::Error> ZTDownloadManager::failureOf(const std::shared_ptr<Download>& download) const {
    if (!download) return std::nullopt;
    for (const auto& [record, error] : failures_)
        if (sameRecord(*record, *download)) return error;
    return std::nullopt;
}

void ZTDownloadManager::forgetFailure(const Download& download) {
    std::erase_if(failures_, [&](const auto& failure) { return sameRecord(*failure.first, download); });
}

void ZTDownloadManager::enqueueWorker(const WorkerPtr& worker, bool atTopOfQueue) {
    if (!worker) return;
    auto file = std::dynamic_pointer_cast<ZTDownloadFileWorker>(worker);
    // A second worker for a row already running or waiting is logged and dropped unstarted, so its
    // completion never runs.
    if (file && file->download() && workerForDownload(file->download())) {
        platform::log("ZTDownloadManager: {} is already queued", file->download()->url());
        return;
    }
    // Queueing again clears the row's last failure.
    if (file && file->download()) forgetFailure(*file->download());
    if (atTopOfQueue)
        queue_.insert(queue_.begin(), worker);
    else
        queue_.push_back(worker);
    processQueue();
    // Every place taken: a record's download takes the place of a stalled one.
    auto waiting = std::find(queue_.begin(), queue_.end(), worker);
    // Only a record's download still waiting after processQueue, meaning every place is taken, may
    // take a stalled worker's place.
    if (waiting == queue_.end() || !file || !file->download()) return;
    auto stalled = oldestStalledWorker();
    if (!stalled) return;
    platform::log("ZTDownloadManager: {} makes no way toward its end and gives its place to {}",
                  stalled->download()->url(), file->download()->url());
    queue_.erase(waiting);
    // Moved to the front so that the place freed by stopFileDownload, whose workerIsDone runs
    // processQueue, goes to this worker.
    queue_.insert(queue_.begin(), worker);
    stopFileDownload(stalled->download());
}

std::shared_ptr<ZTDownloadFileWorker> ZTDownloadManager::oldestStalledWorker() const {
    const double now = platform::Clock::monotonic();
    std::shared_ptr<ZTDownloadFileWorker> oldest;
    for (const auto& worker : liveWorkers_) {
        auto file = std::dynamic_pointer_cast<ZTDownloadFileWorker>(worker);
        if (!file || !file->download() || !file->isStalled(now)) continue;
        // Among stalled record workers the one started first is given up.
        if (!oldest || file->startedAt() < oldest->startedAt()) oldest = file;
    }
    return oldest;
}

void ZTDownloadManager::processQueue() {
    // One waiting worker at most is started per call; the activity notification is posted on every
    // call, even when nothing changed.
    if (static_cast<int>(liveWorkers_.size()) < maximumWorkers_ && !queue_.empty()) {
        WorkerPtr worker = queue_.front();
        liveWorkers_.push_back(worker);
        queue_.erase(queue_.begin());
        worker->start();
    }
    postActivity();
}

void ZTDownloadManager::postActivity() {
    platform::NotificationCenter::defaultCenter().post(
        std::string(liveWorkers_.empty() ? kActivityEnded : kActivityStarted), this);
}

void ZTDownloadManager::workerIsDone(ZTDownloadWorker& worker) {
    // Keeps the manager alive for the rest of the call.
    auto keep = shared_from_this();
    worker.setDownloadManager(nullptr);
    if (auto* file = dynamic_cast<ZTDownloadFileWorker*>(&worker); file && file->download() && worker.error()) {
        const auto& record = file->download();
        platform::log("ZTDownloadManager: the download of {} failed: {}", record->url(),
                      worker.error()->localizedDescription());
        // The row's older failure is replaced, so failures_ holds at most one entry per row.
        forgetFailure(*record);
        failures_.emplace_back(record, *worker.error());
    }
    // Matched by address, since the caller passes a reference rather than the shared pointer; a
    // worker not in the list changes nothing.
    auto it = std::find_if(liveWorkers_.begin(), liveWorkers_.end(), [&](const WorkerPtr& w) { return w.get() == &worker; });
    if (it != liveWorkers_.end()) liveWorkers_.erase(it);
    processQueue();
}

void ZTDownloadManager::stopFileDownload(const std::shared_ptr<Download>& download) {
    if (download) forgetFailure(*download);
    auto worker = workerForDownload(download);
    if (!worker) return;
    worker->stop();
    auto waiting = std::find(queue_.begin(), queue_.end(), worker);
    // A worker still waiting never took a place, so it is only removed; a running one goes through
    // workerIsDone, which frees its place and starts the next.
    if (waiting != queue_.end()) {
        queue_.erase(waiting);
        worker->setDownloadManager(nullptr);
    } else {
        workerIsDone(*worker);
    }
    // The worker's record and, when the caller holds another object of the
    // same row (another screen's context), that one too.
    std::vector<std::shared_ptr<Download>> records{worker->download()};
    // The caller's object is also saved when it is a different object for the same row, so each
    // screen's context sees the stop.
    if (download != worker->download()) records.push_back(download);
    for (const auto& record : records) {
        auto context = record->managedObjectContext();
        if (!context) continue;
        record->setRunning(false);
        auto saved = context->save();
        if (!saved)
            platform::log("ZTDownloadManager stopFileDownload error: {} - {}", saved.error().description(),
                          saved.error().userInfo.description());
    }
}

void ZTDownloadManager::queueDownloadFromURL(const platform::URL& url, std::string method, Value queryParameters,
                                             Value HTTPParameters, bool atTopOfQueue, DataCompletion completion) {
    auto worker = makeWorker<ZTDownloadWorker>(url, std::move(method), std::move(queryParameters),
                                               std::move(HTTPParameters));
    worker->setCompletionTask(std::move(completion));
    submit(worker, atTopOfQueue);
}

void ZTDownloadManager::queueDownloadFromURL(const platform::URL& url, Value queryParameters, bool atTopOfQueue,
                                             DataCompletion completion) {
    queueDownloadFromURL(url, "GET", std::move(queryParameters), Value(), atTopOfQueue, std::move(completion));
}

void ZTDownloadManager::queueFileDownload(const std::shared_ptr<Download>& download, bool atTopOfQueue,
                                          FileCompletion completion) {
    if (!download) return;
    auto worker = makeWorker<ZTDownloadFileWorker>(platform::URL::parse(download->url()), download->method(),
                                                   download->queryParameters(), download->HTTPParameters());
    worker->setDownload(download);
    worker->setFileCompletionTask(std::move(completion));
    submit(worker, atTopOfQueue);
}

void ZTDownloadManager::queueFileDownload(const std::shared_ptr<Download>& download, bool atTopOfQueue,
                                          HandOver handOver) {
    if (!download) return;
    std::string url = download->url();
    queueFileDownload(download, atTopOfQueue,
                      FileCompletion([url, handOver = std::move(handOver)](const std::optional<std::string>& path) {
                          // A failed download keeps nothing; otherwise handOver gets the temporary
                          // path as "from" and keptFileName of the URL as "to", and its answer
                          // decides whether the record ends done. Without handOver the file is not
                          // kept.
                          if (!path) return false;
                          platform::log("temporaryFileName={}", *path);
                          Value info = Value::dictionary(
                              {{"from", Value(*path)}, {"to", Value(keptFileName(platform::URL::parse(url)))}});
                          return handOver ? handOver(info) : false;
                      }));
}

void ZTDownloadManager::queueFileDownloadFromURL(const platform::URL& url, std::string method, Value queryParameters,
                                                 Value HTTPParameters, bool atTopOfQueue, FileCompletion completion) {
    auto worker = makeWorker<ZTDownloadFileWorker>(url, std::move(method), std::move(queryParameters),
                                                   std::move(HTTPParameters));
    worker->setFileCompletionTask(std::move(completion));
    submit(worker, atTopOfQueue);
}

void ZTDownloadManager::queueFileDownloadFromURL(const platform::URL& url, Value queryParameters, bool atTopOfQueue,
                                                 FileCompletion completion) {
    queueFileDownloadFromURL(url, "GET", std::move(queryParameters), Value(), atTopOfQueue, std::move(completion));
}

std::string ZTDownloadManager::cleanFileName(std::string_view name) {
    std::string out;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        // Slashes, control characters and DEL become '_', so the result is one path component.
        out += (c == '/' || u < 0x20 || u == 0x7f) ? '_' : c;
    }
    // "." and ".." would name directories and give an empty name.
    if (out == "." || out == "..") return "";
    constexpr std::size_t kNameMax = 255;
    if (out.size() > kNameMax) {
        std::string extension;
        auto dot = out.rfind('.');
        // An extension of up to 16 bytes, dot included, survives the cut; a dot in first place is
        // not taken as one.
        if (dot != std::string::npos && dot > 0 && out.size() - dot <= 16) extension = out.substr(dot);
        std::size_t keep = kNameMax - extension.size();
        // Do not cut a UTF-8 character in two.
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
        out = out.substr(0, keep) + extension;
    }
    return out;
}

std::string ZTDownloadManager::keptFileName(const std::optional<platform::URL>& url) {
    if (!url) return "download";
    std::string last = url->lastPathComponent();
    // A URL whose last component is "/" falls back to the host name, as does a name that cleans to
    // nothing; with neither, the name is "download".
    std::string name = last == "/" ? std::string() : cleanFileName(last);
    if (name.empty()) name = cleanFileName(url->host());
    return name.empty() ? "download" : name;
}
