#include "FdSource.h"

#include <fcntl.h>
#include <poll.h>

#include "Error.h"
#include "Log.h"
#include "RunLoopImpl.h"

namespace platform {

struct FdSource::State : std::enable_shared_from_this<FdSource::State> {
    enum Direction { Read = 0, Write = 1 };

    State(std::shared_ptr<RunLoop> l, int descriptor)
        : loop(std::move(l)), fd(descriptor), watcher(loop->impl().context) {}

    std::shared_ptr<RunLoop> loop;  // outlives the watcher
    const int fd;
    asio::posix::stream_descriptor watcher;
    FdSource::Callback callbacks[2];
    bool wanted[2] = {false, false};
    bool armed[2] = {false, false};  // a wait or a ready call is on its way
    std::atomic<bool> valid{true};

    void arm(Direction d) {
        if (!valid || !wanted[d] || armed[d]) return;
        armed[d] = true;
        // Ready now: no trip through the reactor. This also serves
        // descriptors that epoll cannot watch (regular files are always
        // ready).
        pollfd p{fd, static_cast<short>(d == Read ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, 0) > 0 && p.revents != 0) {
            if (p.revents & POLLNVAL) {
                log("FdSource: descriptor {} is not open; it is no longer watched", fd);
                armed[d] = false;
                shutDown();
                return;
            }
            asio::post(loop->impl().context, [self = shared_from_this(), d] { self->ready(d, {}); });
            return;
        }
        watcher.async_wait(d == Read ? asio::posix::stream_descriptor::wait_read
                                     : asio::posix::stream_descriptor::wait_write,
                           [self = shared_from_this(), d](const asio::error_code& ec) { self->ready(d, ec); });
    }

    void ready(Direction d, const asio::error_code& ec) {
        armed[d] = false;
        if (!valid || ec == asio::error::operation_aborted || !wanted[d]) return;
        if (ec) {
            log("FdSource: waiting on descriptor {} failed: {}", fd, ec.message());
            shutDown();
            return;
        }
        // A copy: the callback may invalidate the source, which releases
        // the stored one.
        FdSource::Callback callback = callbacks[d];
        if (callback) callback();
        arm(d);
    }

    // Loop thread.
    void shutDown() {
        valid = false;
        wanted[Read] = wanted[Write] = false;
        if (watcher.is_open()) watcher.release();  // aborts pending waits; never closes fd
        callbacks[Read] = nullptr;
        callbacks[Write] = nullptr;
    }
};

FdSource::FdSource(std::shared_ptr<State> state, int fd) : state_(std::move(state)), fd_(fd) {}

std::shared_ptr<FdSource> FdSource::create(int fd, Callback onReadable, Callback onWritable, RunLoop& loop) {
    auto state = std::make_shared<State>(loop.shared_from_this(), fd);
    asio::error_code ec;
    state->watcher.assign(fd, ec);
    if (ec) throw Exception("FdSourceException", fmt::format("cannot watch descriptor {}: {}", fd, ec.message()));
    // The reactor puts a descriptor in non-blocking mode before its first
    // wait, and the mode belongs to the open file, which the descriptor may
    // share: on a terminal, standard input shares it with standard output
    // and error, whose writes would then fail (EAGAIN) whenever the terminal
    // falls behind, and a failed write silences an output stream for good.
    // Waiting needs no such mode, so the reactor's step is taken here, once,
    // and the mode the descriptor's owner gave it is put back.
    const int flags = ::fcntl(fd, F_GETFL);
    state->watcher.native_non_blocking(true, ec);
    if (!ec && flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags);
    state->callbacks[State::Read] = std::move(onReadable);
    state->callbacks[State::Write] = std::move(onWritable);
    return std::make_shared<FdSource>(std::move(state), fd);
}

FdSource::~FdSource() { invalidate(); }

void FdSource::setReadInterest(bool on) {
    state_->wanted[State::Read] = on && state_->valid;
    state_->arm(State::Read);
}

void FdSource::setWriteInterest(bool on) {
    state_->wanted[State::Write] = on && state_->valid;
    state_->arm(State::Write);
}

bool FdSource::readInterest() const { return state_->wanted[State::Read]; }
bool FdSource::writeInterest() const { return state_->wanted[State::Write]; }
bool FdSource::isValid() const { return state_->valid; }

void FdSource::invalidate() {
    if (!state_->valid) return;
    if (state_->loop->isCurrent()) {
        state_->shutDown();
    } else {
        // Not on the loop's thread: no callback starts from now on; the
        // descriptor is let go on the loop's thread.
        state_->valid = false;
        state_->loop->post([state = state_] { state->shutDown(); });
    }
}

}  // namespace platform
