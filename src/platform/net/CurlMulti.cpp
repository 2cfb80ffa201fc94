/*
 * Runs libcurl transfers on the current thread's run loop through one multi handle per thread.
 * socketCallback turns the sockets libcurl asks for into FdSources and timerCallback arms a
 * timerfd; their events reach action, which calls curl_multi_socket_action. depth_ counts the
 * calls into libcurl in progress, and while it is above zero, finished transfers and scheduled
 * work wait until afterCurl handles them after the outermost call returns. Work queued outside
 * such a call runs in a pass posted to the loop, with at most one pass pending, holding only a
 * weak reference.
 */
#include "CurlMulti.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/Error.h"
#include "platform/Log.h"

namespace platform::detail {

namespace {

void initializeCurl() {
    // curl_global_init runs once per process, although a multi handle is made per thread.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::shared_ptr<CurlMulti> CurlMulti::forCurrentThread() {
    // Each thread gets its own handle, kept until the thread ends.
    thread_local std::shared_ptr<CurlMulti> multi;
    if (!multi) multi = std::make_shared<CurlMulti>();
    return multi;
}

// Binds to the run loop of the constructing thread, so it has to be made on that thread.
CurlMulti::CurlMulti() : loop_(RunLoop::current().shared_from_this()) {
    initializeCurl();
    multi_ = curl_multi_init();
    if (!multi_) throw Exception("URLLoadingException", "libcurl cannot make a multi handle");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);

    // Non-blocking, so the read in onTimeout returns EAGAIN instead of waiting when nothing has
    // expired.
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ < 0) throw Exception("URLLoadingException", "cannot make a timer descriptor");
    timerSource_ = FdSource::create(timerFd_, [this] { onTimeout(); }, nullptr, *loop_);
    timerSource_->setReadInterest(true);
}

CurlMulti::~CurlMulti() {
    if (!loop_->isCurrent()) {
        // The loop's thread has ended (or never turns again): the sources and
        // libcurl's sockets cannot be let go safely from here, so they stay
        // as they are for the rest of the process.
        struct Left {
            CURLM* multi;
            std::map<curl_socket_t, std::shared_ptr<FdSource>> sockets;
            std::shared_ptr<FdSource> timer;
        };
        static auto* left = new std::vector<Left>;
        static std::mutex leftMutex;
        std::lock_guard lock(leftMutex);
        left->push_back({multi_, std::move(sockets_), std::move(timerSource_)});
        return;
    }
    // sockets_ is emptied before curl_multi_cleanup, so a CURL_POLL_REMOVE arriving during cleanup
    // finds no entry.
    for (auto& [fd, source] : sockets_) source->invalidate();
    sockets_.clear();
    timerSource_->invalidate();
    close(timerFd_);
    curl_multi_cleanup(multi_);
}

bool CurlMulti::add(CURL* easy, Client* client) {
    // afterCurl reads the client back from CURLOPT_PRIVATE when the transfer ends.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(client));
    // Callbacks during the call only queue work; once depth_ is back down, any queued work gets a
    // posted pass.
    ++depth_;
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    --depth_;
    if (!scheduled_.empty()) postPass();
    return rc == CURLM_OK;
}

void CurlMulti::remove(CURL* easy) {
    ++depth_;
    curl_multi_remove_handle(multi_, easy);
    --depth_;
    if (!scheduled_.empty()) postPass();
}

void CurlMulti::unpause(CURL* easy) {
    ++depth_;
    curl_easy_pause(easy, CURLPAUSE_CONT);
    --depth_;
    if (!scheduled_.empty()) postPass();
}

void CurlMulti::schedule(std::function<void()> work) {
    scheduled_.push_back(std::move(work));
    // Inside a libcurl call, the caller holding depth_ sees the queue afterwards; otherwise a pass
    // is posted.
    if (depth_ == 0) postPass();
}

void CurlMulti::postPass() {
    // One pending pass covers all queued work; the weak pointer skips the pass once the multi is
    // gone.
    if (passPosted_) return;
    passPosted_ = true;
    loop_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->passPosted_ = false;
            self->afterCurl();
        }
    });
}

int CurlMulti::socketCallback(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    // No exception may leave this callback into libcurl's C code.
    auto* self = static_cast<CurlMulti*>(userp);
    try {
        if (what == CURL_POLL_REMOVE) {
            auto it = self->sockets_.find(fd);
            if (it != self->sockets_.end()) {
                it->second->invalidate();
                self->sockets_.erase(it);
            }
            return 0;
        }
        // The source is made the first time the socket is seen; each direction reports its own
        // CURL_CSELECT flag to action.
        auto& source = self->sockets_[fd];
        if (!source) {
            source = FdSource::create(
                fd, [self, fd] { self->onSocket(fd, CURL_CSELECT_IN); },
                [self, fd] { self->onSocket(fd, CURL_CSELECT_OUT); }, *self->loop_);
        }
        // CURL_POLL_NONE clears both interests but keeps the source.
        source->setReadInterest(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        source->setWriteInterest(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    } catch (const std::exception& e) {
        log("URL loading: cannot watch socket {}: {}", fd, e.what());
        self->sockets_.erase(fd);
        // -1 tells libcurl the callback failed.
        return -1;
    }
}

int CurlMulti::timerCallback(CURLM*, long timeoutMs, void* userp) {
    auto* self = static_cast<CurlMulti*>(userp);
    itimerspec spec{};
    // A negative timeout leaves spec all zero and so disarms the timer; 1500 ms arms it for 1 s
    // and 500000000 ns.
    if (timeoutMs > 0) {
        spec.it_value.tv_sec = timeoutMs / 1000;
        spec.it_value.tv_nsec = (timeoutMs % 1000) * 1000000L;
    }
    timerfd_settime(self->timerFd_, 0, &spec, nullptr);  // all zero: disarmed
    if (timeoutMs == 0 && !self->timeoutPosted_) {
        // "As soon as possible", but never from inside libcurl.
        self->timeoutPosted_ = true;
        self->loop_->post([weak = self->weak_from_this()] {
            if (auto s = weak.lock()) {
                s->timeoutPosted_ = false;
                s->action(CURL_SOCKET_TIMEOUT, 0);
            }
        });
    }
    return 0;
}

void CurlMulti::onSocket(curl_socket_t fd, int events) { action(fd, events); }

void CurlMulti::onTimeout() {
    std::uint64_t expirations = 0;
    // Reading drains the expiration count so the descriptor stops being readable; EAGAIN means
    // nothing was pending, so nothing is done.
    if (read(timerFd_, &expirations, sizeof expirations) < 0 && errno == EAGAIN) return;
    action(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMulti::action(curl_socket_t fd, int events) {
    // Holds a reference so that a callback dropping the last one cannot destroy this object
    // mid-call.
    auto keep = shared_from_this();
    int running = 0;
    ++depth_;
    curl_multi_socket_action(multi_, fd, events, &running);
    --depth_;
    afterCurl();
}

void CurlMulti::afterCurl() {
    // Nested inside a libcurl call: the outermost caller comes back here once it returns.
    if (depth_ > 0) return;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        Client* client = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&client));
        ++depth_;
        // Removed before transferDone, so the client gets a handle already out of the multi.
        curl_multi_remove_handle(multi_, easy);
        --depth_;
        if (client) client->transferDone(easy, result);
    }
    runScheduled();
}

void CurlMulti::runScheduled() {
    if (depth_ > 0 || scheduled_.empty()) return;
    auto keep = shared_from_this();
    // Only what is here now; work scheduled meanwhile waits for the next
    // pass, so a busy transfer cannot starve the rest of the loop.
    std::deque<std::function<void()>> batch;
    // Swapping takes only the work queued so far.
    batch.swap(scheduled_);
    while (!batch.empty()) {
        auto work = std::move(batch.front());
        batch.pop_front();
        try {
            work();
        } catch (...) {
            // The rest still runs, in order, on a later pass.
            scheduled_.insert(scheduled_.begin(), std::make_move_iterator(batch.begin()),
                              std::make_move_iterator(batch.end()));
            postPass();
            throw;
        }
    }
    // Work the batch queued runs on the next pass.
    if (!scheduled_.empty()) postPass();
}

}  // namespace platform::detail
