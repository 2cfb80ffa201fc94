/*
 * Implements Avahi's seven AvahiPoll callbacks on a RunLoop through one State, whose address is
 * the api's userdata. All watches on one descriptor share one Descriptor entry holding one
 * FdSource, whose read and write handlers poll the descriptor again and hand the events to every
 * watch still live. Each time-out is a one-shot Timer, made again on each update. Watches and
 * time-outs are heap objects: Avahi frees them through watchFree and timeoutFree, and the
 * destructor deletes whatever is left.
 */
#include "AvahiRunLoopPoll.h"

#include <avahi-common/watch.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "FdSource.h"
#include "Timer.h"

// The objects behind Avahi's opaque watch and time-out handles.
struct AvahiWatch {
    // Back pointer, so the free and update callbacks, which get only the watch, can reach the
    // shared tables.
    platform::AvahiRunLoopPoll::State* owner = nullptr;
    std::uint64_t serial = 0;  // tells a watch from a later one at the same address
    int fd = -1;
    int wanted = 0;    // AVAHI_WATCH_* asked for
    int happened = 0;  // what the current callback reports
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
};

struct AvahiTimeout {
    platform::AvahiRunLoopPoll::State* owner = nullptr;
    // Empty while the time-out is disabled, and after its timer has fired until the callback arms
    // it again.
    std::shared_ptr<platform::Timer> timer;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace platform {

struct AvahiRunLoopPoll::State {
    struct Descriptor {
        std::shared_ptr<FdSource> source;
        std::vector<AvahiWatch*> watches;
    };

    AvahiPoll api{};
    std::shared_ptr<RunLoop> loop;
    // Keyed by descriptor number; an entry lives only while it has at least one watch, since
    // updateInterest erases it when the last one goes.
    std::map<int, Descriptor> descriptors;
    // Each watch not yet freed, with its serial; checking both matters because a new watch may be
    // allocated at a freed one's address.
    std::unordered_map<AvahiWatch*, std::uint64_t> liveWatches;
    // Time-outs not yet freed, so the destructor can delete the rest.
    std::vector<AvahiTimeout*> timeouts;
    // Starts at 1 and only grows, so no two watches of this object share a serial.
    std::uint64_t nextSerial = 1;

    bool isLive(AvahiWatch* w, std::uint64_t serial) const {
        auto it = liveWatches.find(w);
        return it != liveWatches.end() && it->second == serial;
    }

    // The source's interest follows what its watches ask for.
    void updateInterest(int fd) {
        auto it = descriptors.find(fd);
        if (it == descriptors.end()) return;
        Descriptor& d = it->second;
        // The last watch is gone: the source stops and the entry is dropped, so the next watch on
        // this descriptor makes a fresh source.
        if (d.watches.empty()) {
            d.source->invalidate();
            descriptors.erase(it);
            return;
        }
        // The union of all wishes: one watch asking for IN and another for OUT turns both
        // interests on.
        int wanted = 0;
        for (const AvahiWatch* w : d.watches) wanted |= w->wanted;
        d.source->setReadInterest((wanted & AVAHI_WATCH_IN) != 0);
        d.source->setWriteInterest((wanted & AVAHI_WATCH_OUT) != 0);
    }

    // The descriptor is ready in one direction: every watch whose events
    // happened hears of them (a hang-up or error reaches them all).
    void dispatch(int fd, int readiness) {
        // Asks the kernel again without waiting, since the source's notice may be stale by the
        // time this runs.
        pollfd p{fd, static_cast<short>(readiness), 0};
        int rc;
        do {
            rc = ::poll(&p, 1, 0);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) return;  // no longer ready
        // When poll fails with an error other than EINTR, the reported direction is passed on
        // unchecked; otherwise only the read, write, error and hang-up bits are kept, so POLLNVAL
        // alone ends here.
        const int happened = rc > 0 ? p.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP) : readiness;
        if (happened == 0) return;

        auto it = descriptors.find(fd);
        if (it == descriptors.end()) return;
        // Watches are copied with their serials first, because a callback may add or free watches
        // and so change the vector being walked.
        std::vector<std::pair<AvahiWatch*, std::uint64_t>> targets;
        for (AvahiWatch* w : it->second.watches) targets.emplace_back(w, w->serial);
        for (auto [w, serial] : targets) {
            // A callback may free or change any watch, this one included.
            if (!isLive(w, serial)) continue;
            // Each watch gets only what it asked for plus error and hang-up; happened IN|HUP for a
            // watch wanting OUT gives HUP alone.
            const int events = happened & (w->wanted | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP);
            if (events == 0) continue;
            // Set for the callback's duration so watchGetEvents can answer it, and cleared
            // afterwards unless the callback freed the watch.
            w->happened = events;
            w->callback(w, fd, static_cast<AvahiWatchEvent>(events), w->userdata);
            if (isLive(w, serial)) w->happened = 0;
        }
    }

    static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                void* userdata) {
        auto* self = static_cast<State*>(api->userdata);
        auto it = self->descriptors.find(fd);
        if (it == self->descriptors.end()) {
            std::shared_ptr<FdSource> source;
            try {
                // The first watch on a descriptor makes its source; the handlers capture the
                // descriptor number rather than the entry, so they hold no reference into the map.
                source = FdSource::create(
                    fd, [self, fd] { self->dispatch(fd, POLLIN); }, [self, fd] { self->dispatch(fd, POLLOUT); },
                    *self->loop);
            } catch (const Exception&) {
                return nullptr;  // Avahi treats a missing watch as a failure of its own
            }
            it = self->descriptors.emplace(fd, Descriptor{std::move(source), {}}).first;
        }
        // The serial is taken before the increment, and the same value is stored in liveWatches.
        auto* w = new AvahiWatch{self, self->nextSerial++, fd, static_cast<int>(event), 0, callback, userdata};
        it->second.watches.push_back(w);
        self->liveWatches.emplace(w, w->serial);
        // Turns the shared source's interest on for this watch's events, merged with the other
        // watches'.
        self->updateInterest(fd);
        return w;
    }

    static void watchUpdate(AvahiWatch* w, AvahiWatchEvent event) {
        // Only this watch's wish changes; the source's interest is recomputed from all watches on
        // the descriptor.
        w->wanted = static_cast<int>(event);
        w->owner->updateInterest(w->fd);
    }

    static AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return static_cast<AvahiWatchEvent>(w->happened); }

    static void watchFree(AvahiWatch* w) {
        State* self = w->owner;
        // Leaving the live set first means a dispatch loop in progress skips this watch.
        self->liveWatches.erase(w);
        if (auto it = self->descriptors.find(w->fd); it != self->descriptors.end()) {
            // Erasing the last watch makes updateInterest stop and drop the descriptor's source.
            std::erase(it->second.watches, w);
            self->updateInterest(w->fd);
        }
        delete w;
    }

    // Avahi's times are absolute, on the wall clock (gettimeofday).
    static double delayUntil(const timeval* tv) {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        // With a deadline of 10.2 s and a now of 9.7 s the delay is 0.5; a deadline already past
        // gives 0, so the timer fires at once.
        const double delay = static_cast<double>(tv->tv_sec - now.tv_sec) +
                             static_cast<double>(tv->tv_usec - now.tv_usec) / 1e6;
        return std::max(0.0, delay);
    }

    static void arm(AvahiTimeout* t, const timeval* tv) {
        // Any earlier timer is cancelled first; a null tv then leaves the time-out disabled.
        if (t->timer) t->timer->invalidate();
        t->timer.reset();
        if (!tv) return;
        t->timer = Timer::schedule(
            delayUntil(tv), false,
            [t](Timer&) {
                // A disabled time-out until the callback re-arms it; the
                // callback may also free it.
                t->timer.reset();
                // The timer is reset before the callback so that a timer the callback arms is the
                // one kept; after the call t may be deleted, so nothing touches it.
                t->callback(t, t->userdata);
            },
            *t->owner->loop);
    }

    static AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback,
                                    void* userdata) {
        auto* self = static_cast<State*>(api->userdata);
        // Starts without a timer; arm makes one only when tv is given.
        auto* t = new AvahiTimeout{self, nullptr, callback, userdata};
        self->timeouts.push_back(t);
        arm(t, tv);
        return t;
    }

    static void timeoutUpdate(AvahiTimeout* t, const timeval* tv) { arm(t, tv); }

    static void timeoutFree(AvahiTimeout* t) {
        // Cancelled before the delete, so its callback never runs on the freed object.
        if (t->timer) t->timer->invalidate();
        std::erase(t->owner->timeouts, t);
        delete t;
    }
};

AvahiRunLoopPoll::AvahiRunLoopPoll(RunLoop& loop) : state_(std::make_unique<State>()) {
    // Holds the loop by shared_ptr so it outlives this object's sources and timers; the loop must
    // already be owned by a shared_ptr for shared_from_this to work.
    state_->loop = loop.shared_from_this();
    AvahiPoll& api = state_->api;
    // The State sits at a fixed address inside the unique_ptr, so the static callbacks can find it
    // through userdata.
    api.userdata = state_.get();
    api.watch_new = &State::watchNew;
    api.watch_update = &State::watchUpdate;
    api.watch_get_events = &State::watchGetEvents;
    api.watch_free = &State::watchFree;
    api.timeout_new = &State::timeoutNew;
    api.timeout_update = &State::timeoutUpdate;
    api.timeout_free = &State::timeoutFree;
}

AvahiRunLoopPoll::~AvahiRunLoopPoll() {
    // Whatever its user left behind stops here.
    for (AvahiTimeout* t : state_->timeouts) {
        // Each timer is cancelled before its time-out is deleted, so none fires into freed memory.
        if (t->timer) t->timer->invalidate();
        delete t;
    }
    for (auto& [fd, d] : state_->descriptors) {
        // The source stops before its watches are deleted, so no handler dispatches to them.
        d.source->invalidate();
        for (AvahiWatch* w : d.watches) delete w;
    }
}

const AvahiPoll* AvahiRunLoopPoll::poll() const { return &state_->api; }

// Counts the live set, so each watch counts once even when several share a descriptor.
std::size_t AvahiRunLoopPoll::watchCount() const { return state_->liveWatches.size(); }

std::size_t AvahiRunLoopPoll::timeoutCount() const { return state_->timeouts.size(); }

}  // namespace platform
