/*
 * Runs a file download in two halves: the worker, on the thread that called start(), owns the
 * temporary file name, the record and the completion, while a shared Transfer, posted to a pooled
 * transfer thread, owns the connection and the file descriptor and writes the body. The Transfer
 * reaches back only through report(), which posts to the starting run loop and drops the event
 * once cancelled is set or the worker is gone. stop() and the destructor set cancelled once and
 * post cancel() to the transfer thread, where the descriptor is closed and the thread's load
 * released.
 */
#include "ZTDownloadFileWorker.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "TransferRateWatch.h"
#include "platform/ApplicationHome.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

using platform::Error;
using platform::RunLoop;

namespace {

// The threads transfers run on: made as needed, at most kMostThreads, kept
// for the life of the process (like the network thread of synchronous
// loads). A transfer goes to an idle thread, else to the least busy one.
class TransferThreads {
public:
    static constexpr std::size_t kMostThreads = 8;

    struct Slot {
        std::shared_ptr<RunLoop> loop;
        std::shared_ptr<std::atomic<int>> load;
    };

    // Picks the slot with the smallest load; a new thread is spawned when there is none, or when
    // the least busy one already has work and fewer than kMostThreads exist. With loads 2, 1 and 3
    // a fourth thread is made; with eight threads all at 1 or more, the first least-loaded one is
    // shared. Transfer::end lowers the load again.
    static Slot acquire() {
        static TransferThreads pool;
        std::lock_guard lock(pool.mutex_);
        Slot* best = nullptr;
        for (auto& slot : pool.slots_)
            if (!best || slot.load->load() < best->load->load()) best = &slot;
        if (!best || (best->load->load() > 0 && pool.slots_.size() < kMostThreads)) {
            pool.slots_.push_back({RunLoop::spawn("lantrel.transfer"), std::make_shared<std::atomic<int>>(0)});
            best = &pool.slots_.back();
        }
        ++*best->load;
        return *best;
    }

private:
    std::mutex mutex_;
    std::vector<Slot> slots_;
};

}  // namespace

// The part of a file download that lives on a transfer thread: the
// connection, the file descriptor, and the count of bytes written. Events go
// back to the starting thread's run loop, where the worker (if it is still
// there and not stopped) handles them.
struct ZTDownloadFileWorker::Transfer : platform::URLConnectionDelegate,
                                       std::enable_shared_from_this<ZTDownloadFileWorker::Transfer> {
    int fd = -1;
    std::string path;
    TransferThreads::Slot slot;
    RunLoop* home = nullptr;
    std::weak_ptr<ZTDownloadFileWorker> worker;
    std::shared_ptr<platform::URLConnection> connection;  // transfer thread only
    std::atomic<std::uint64_t> bytes{0};
    // Set while one progress event is queued, so a burst of chunks posts one event rather than one
    // per chunk.
    std::atomic<bool> progressPosted{false};
    std::atomic<bool> cancelled{false};
    bool ended = false;  // transfer thread only
    std::unique_ptr<TransferRateWatch> rateWatch;  // transfer thread only

    // Runs an event on the starting thread, unless the worker stopped.
    void report(std::function<void(ZTDownloadFileWorker&)> event) {
        // The posted closure holds the Transfer alive until the event runs; cancelled is read on
        // the starting thread at that moment, so events queued before stop() are dropped.
        auto self = shared_from_this();
        home->post([self, event = std::move(event)] {
            if (self->cancelled.load()) return;
            if (auto w = self->worker.lock()) event(*w);
        });
    }

    // Transfer thread: the end of the transfer, whatever it was.
    void end() {
        // end() can be reached from finishing, failing, the rate watch and cancel(); the flag lets
        // only the first call close the descriptor and lower the thread's load.
        if (ended) return;
        ended = true;
        rateWatch.reset();
        if (fd >= 0) ::close(fd);
        fd = -1;
        --*slot.load;
    }

    void fail(const Error& error) {
        if (connection) connection->cancel();
        end();
        report([error](ZTDownloadFileWorker& w) { w.transferFailed(error); });
    }

    std::optional<platform::URLRequest> willSendRequest(platform::URLConnection&, platform::URLRequest proposal,
                                                        const platform::HTTPURLResponse& redirect) override {
        auto expected = static_cast<std::uint64_t>(redirect.expectedContentLength());
        report([expected](ZTDownloadFileWorker& w) { w.transferRedirected(expected); });
        return proposal;
    }

    void didReceiveResponse(platform::URLConnection&, const platform::HTTPURLResponse& response) override {
        if (auto error = statusError(response)) {
            fail(*error);
            return;
        }
        auto expected = static_cast<std::uint64_t>(response.expectedContentLength());
        report([expected](ZTDownloadFileWorker& w) { w.transferResponded(expected); });
    }

    void didReceiveData(platform::URLConnection&, const platform::Data& data) override {
        if (ended) return;
        const std::uint8_t* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            // Interrupted writes are retried, a short write goes on with the rest of the chunk,
            // and a write of zero bytes counts as EIO.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Error error = Error::posix(n < 0 ? errno : EIO, path);
                fail(Error(std::string(kErrorDomain), kNoTemporaryFile, error.userInfo));
                return;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // Counted only after the whole chunk reached the file, so bytes never runs ahead of what
        // the file holds.
        bytes += data.size();
        if (!progressPosted.exchange(true))
            report([](ZTDownloadFileWorker& w) {
                // The flag is cleared on the starting thread before bytes is read, so a chunk
                // arriving after that read posts a new event.
                w.transfer_->progressPosted = false;
                w.transferProgressed();
            });
    }

    void didFinishLoading(platform::URLConnection&) override {
        end();
        report([](ZTDownloadFileWorker& w) { w.transferFinished(); });
    }

    void didFailWithError(platform::URLConnection&, const Error& error) override {
        end();
        report([error](ZTDownloadFileWorker& w) { w.transferFailed(error); });
    }

    // Transfer thread: stops whatever runs.
    void cancel() {
        if (connection) connection->cancel();
        connection.reset();
        end();
    }
};

ZTDownloadFileWorker::ZTDownloadFileWorker() {
    // Without an open application home no file is made; fd_ stays -1 and start() reports
    // kNoTemporaryFile.
    if (!platform::ApplicationHome::isOpen()) return;
    std::string name =
        platform::ApplicationHome::temporaryDirectoryWithSlash() + std::string(kTemporaryFilePrefix) + "XXXXXXXXXXXXX";
    int fd = platform::files::createUniqueFile(name);
    if (fd < 0) {
        platform::log("ZTDownloadFileWorker cannot make a temporary file in {}: {}",
                      platform::ApplicationHome::temporaryDirectory().string(), std::strerror(errno));
        return;
    }
    fd_ = fd;
    temporaryFileName_ = name;
}

ZTDownloadFileWorker::~ZTDownloadFileWorker() {
    // The exchange makes this and stop() post cancel() at most once between them; the closure
    // keeps the Transfer alive until the transfer thread has run it.
    if (transfer_ && !transfer_->cancelled.exchange(true)) {
        auto transfer = transfer_;
        transfer->slot.loop->post([transfer] { transfer->cancel(); });
    }
    if (fd_ >= 0) ::close(fd_);
    // The temporary file goes with the worker, so a completion that keeps it must move or copy it
    // away first.
    if (!temporaryFileName_.empty()) ::unlink(temporaryFileName_.c_str());
}

void ZTDownloadFileWorker::start() {
    if (running() || ended_) return;
    if (fd_ < 0) {
        failLater(Error::withDescription(std::string(kErrorDomain), kNoTemporaryFile,
                                         "The temporary file of the download could not be made"));
        return;
    }
    auto request = makeRequest();
    if (!request) {
        failLater(request.error());
        return;
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->fd = fd_;
    // The descriptor now belongs to the Transfer; clearing fd_ keeps the destructor from closing
    // it a second time.
    fd_ = -1;
    transfer->path = temporaryFileName_;
    transfer->home = &RunLoop::current();
    transfer->worker = std::static_pointer_cast<ZTDownloadFileWorker>(shared_from_this());
    transfer->slot = TransferThreads::acquire();
    transfer_ = transfer;
    setRunning();
    transfer->slot.loop->post([transfer, request = std::move(*request), rate = minimumBytesPerSecond(),
                               interval = minimumRateInterval(), slow = tooSlowError()]() mutable {
        // stop() may run before the thread reaches this job; end() then closes the descriptor and
        // gives back the slot without any connection being made.
        if (transfer->cancelled.load()) {
            transfer->end();
            return;
        }
        transfer->connection = platform::URLConnection::create(std::move(request), transfer);
        // A body that keeps coming too slowly fails like a stalled one.
        std::weak_ptr<Transfer> weak = transfer;
        transfer->rateWatch = std::make_unique<TransferRateWatch>(
            rate, interval,
            [weak] {
                auto t = weak.lock();
                return t ? t->bytes.load() : std::uint64_t{0};
            },
            [weak, slow] {
                if (auto t = weak.lock(); t && !t->ended) t->fail(slow);
            });
    });
}

void ZTDownloadFileWorker::stop() {
    ended_ = true;
    // Performs queued for this worker on the current run loop are dropped, and ended_ makes any
    // transfer event already posted return at once.
    RunLoop::current().cancelPerforms(this);
    if (transfer_ && !transfer_->cancelled.exchange(true)) {
        auto transfer = transfer_;
        transfer->slot.loop->post([transfer] { transfer->cancel(); });
    }
}

bool ZTDownloadFileWorker::recordIsLive() const { return download_ && download_->managedObjectContext() != nullptr; }

void ZTDownloadFileWorker::saveRecord(std::string_view label) {
    if (!recordIsLive()) return;
    auto saved = download_->managedObjectContext()->save();
    if (!saved)
        platform::log("{} error: {} - {}", label, saved.error().description(), saved.error().userInfo.description());
}

void ZTDownloadFileWorker::mirrorResponse(std::string_view label) {
    if (!recordIsLive()) return;
    download_->setRunning(true);
    download_->setBytesExpected(bytesExpected_);
    saveRecord(label);
}

void ZTDownloadFileWorker::transferRedirected(std::uint64_t expected) {
    if (ended_) return;
    bytesExpected_ = expected;
    mirrorResponse("ZTDownloadFileWorker willSendRequest");
}

void ZTDownloadFileWorker::transferResponded(std::uint64_t expected) {
    if (ended_) return;
    bytesExpected_ = expected;
    mirrorResponse("ZTDownloadFileWorker didReceiveResponse");
    // The progress clock starts at the response save: with saves every 0.5 s, a response at 10.0 s
    // and data at 10.3 s and 10.6 s saves only at 10.6 s.
    lastProgressSave_ = platform::Clock::monotonic();
}

void ZTDownloadFileWorker::transferProgressed() {
    if (ended_) return;
    bytesReceived_ = transfer_->bytes.load();
    if (!recordIsLive()) return;
    download_->setBytesReceived(bytesReceived_);
    double now = platform::Clock::monotonic();
    if (now - lastProgressSave_ >= kProgressSaveInterval) {
        lastProgressSave_ = now;
        saveRecord("ZTDownloadFileWorker didReceiveData");
    }
}

void ZTDownloadFileWorker::transferFinished() {
    if (ended_) return;
    bytesReceived_ = transfer_->bytes.load();
    succeeded();
}

void ZTDownloadFileWorker::transferFailed(const Error& error) {
    if (ended_) return;
    bytesReceived_ = transfer_ ? transfer_->bytes.load() : bytesReceived_;
    failed(error);
}

void ZTDownloadFileWorker::succeeded() {
    ended_ = true;
    // Holds the worker alive through leaving the queue, which may drop the last other reference to
    // it.
    auto keep = shared_from_this();
    leaveQueue();
    bool kept = false;
    // The completion gets the path while the file still exists; without a completion nothing keeps
    // it and the record ends done NO.
    if (fileCompletionTask_) kept = fileCompletionTask_(temporaryFileName_);
    if (recordIsLive()) {
        download_->setBytesReceived(bytesReceived_);
        download_->setRunning(false);
        download_->setDone(kept);
        saveRecord("ZTDownloadFileWorker connectionDidFinishLoading");
    }
}

void ZTDownloadFileWorker::failed(const Error& error) {
    ended_ = true;
    // Set before the queue is left, so error() already gives it while the queue is left.
    error_ = error;
    auto keep = shared_from_this();
    leaveQueue();
    if (recordIsLive()) {
        // A failure before any data keeps the record's earlier received count instead of writing
        // 0.
        if (bytesReceived_ > 0) download_->setBytesReceived(bytesReceived_);
        download_->setRunning(false);
        download_->setDone(false);
        saveRecord("ZTDownloadFileWorker didFailWithError");
    }
    if (fileCompletionTask_) fileCompletionTask_(std::nullopt);
}
