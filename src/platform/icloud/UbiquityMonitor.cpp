/*
 * Runs the one process-wide watcher of the iCloud root. A background thread repeats a cycle: a
 * look (pass), then renewed inotify watches, then a wait on an eventfd (for wake-ups and stopping)
 * and the inotify descriptor, up to pollInterval_ seconds. A look holds passMutex_, so looks never
 * overlap. It compares the identity token with the last one seen, then calls the followers'
 * refresh callbacks. mutex_ guards the followers, the settings, the thread handle and the eventfd,
 * and stopThread lets go of it before joining.
 */
#include "UbiquityMonitor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

#include "Ubiquity.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

namespace platform {

namespace {

// The most folders one monitor watches; beyond them the periodic look
// still sees every change.
constexpr std::size_t kMaxWatchedFolders = 4096;

void drain(int fd) {
    char buffer[4096];
    // Both descriptors are non-blocking, so reading ends with an error once they are empty instead
    // of waiting.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Watches the iCloud root and every folder below it but the lock folder.
class Watches {
public:
    // When inotify cannot be opened, fd_ stays negative: update does nothing and run waits only on
    // the wake descriptor, looking on the timer alone.
    Watches() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~Watches() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

    void update(const std::optional<std::filesystem::path>& root) {
        if (fd_ < 0) return;
        // A new root drops every watch and starts over; the same root only adds watches for new
        // folders, since adding one again for a watched folder returns its existing descriptor.
        if (root != root_) {
            for (const auto& [wd, path] : watched_) ::inotify_rm_watch(fd_, wd);
            watched_.clear();
            root_ = root;
        }
        if (!root) return;
        add(*root);
        std::error_code ec;
        auto options = std::filesystem::directory_options::skip_permission_denied;
        for (auto it = std::filesystem::recursive_directory_iterator(*root, options, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // The root's own watch counts toward kMaxWatchedFolders.
            if (watched_.size() >= kMaxWatchedFolders) break;
            std::error_code typeError;
            // Symlinked folders and entries whose type cannot be read are skipped.
            if (!it->is_directory(typeError) || it->is_symlink(typeError)) continue;
            // Only <root>/Locks is left out, together with everything below it.
            if (it.depth() == 0 && it->path().filename() == "Locks") {
                it.disable_recursion_pending();
                continue;
            }
            add(it->path());
        }
    }

private:
    void add(const std::filesystem::path& folder) {
        constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;
        // With IN_ONLYDIR a path that is not a folder fails; failed adds are simply not recorded.
        int wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents);
        if (wd >= 0) watched_[wd] = folder;
    }

    int fd_;
    std::optional<std::filesystem::path> root_;
    std::map<int, std::filesystem::path> watched_;
};

}  // namespace

UbiquityMonitor& UbiquityMonitor::shared() {
    // Never destroyed: its thread is stopped by the exit handler instead.
    static UbiquityMonitor* monitor = new UbiquityMonitor();
    return *monitor;
}

void UbiquityMonitor::add(const void* key, std::weak_ptr<void> owner, std::function<void()> refresh) {
    {
        std::lock_guard lock(mutex_);
        followers_.push_back({key, std::move(owner), std::move(refresh)});
    }
    // Adding a follower also makes sure the thread runs.
    start();
}

void UbiquityMonitor::remove(const void* key) {
    std::lock_guard lock(mutex_);
    std::erase_if(followers_, [key](const Follower& f) { return f.key == key; });
}

void UbiquityMonitor::start() {
    {
        std::lock_guard lock(passMutex_);
        // Takes the first note, or a new one after the root changes, without announcing, so a look
        // right after a first start posts nothing.
        if (!accountNoted_ || lastRoot_ != Ubiquity::root()) noteAccountLocked(false);
    }
    std::lock_guard lock(mutex_);
    if (automatic_) startThreadLocked();
}

void UbiquityMonitor::noteAccountLocked(bool announce) {
    auto root = Ubiquity::root();
    Value token = Ubiquity::readIdentityToken();
    bool sameRoot = accountNoted_ && root == lastRoot_;
    // A change counts only under the same root: moving from root A with token x to root B with
    // token y resets the baseline silently.
    bool changed = sameRoot && token != lastToken_;
    lastRoot_ = root;
    lastToken_ = token;
    accountNoted_ = true;
    if (announce && changed)
        NotificationCenter::defaultCenter().postOnMainThread(
            Notification{std::string(kUbiquityIdentityDidChangeNotification), nullptr, Value()});
}

void UbiquityMonitor::pass() {
    std::lock_guard passLock(passMutex_);
    noteAccountLocked(true);
    std::vector<std::pair<std::shared_ptr<void>, std::function<void()>>> live;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(followers_, [](const Follower& f) { return f.owner.expired(); });
        for (const Follower& f : followers_) {
            // Owners are locked and callbacks copied under mutex_, then run after it is released.
            // A refresh can therefore call add or remove, and its owner stays alive during the
            // call.
            if (auto owner = f.owner.lock()) live.emplace_back(std::move(owner), f.refresh);
        }
    }
    for (auto& [owner, refresh] : live) refresh();
}

void UbiquityMonitor::setAutomatic(bool on) {
    {
        std::lock_guard lock(mutex_);
        automatic_ = on;
        if (on) {
            startThreadLocked();
            return;
        }
    }
    // Called outside mutex_, because stopThread takes that lock itself.
    stopThread();
}

void UbiquityMonitor::setPollInterval(double seconds) {
    std::lock_guard lock(mutex_);
    // Clamped to at least 0.05 s, so 0 becomes 50 ms; the write wakes the thread so the next wait
    // uses the new interval.
    pollInterval_ = std::max(0.05, seconds);
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        (void)::write(wakeFd_, &one, sizeof one);
    }
}

void UbiquityMonitor::startThreadLocked() {
    if (thread_.joinable()) return;
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without an eventfd no thread starts, and looks happen only through pass().
    if (wakeFd_ < 0) return;
    stopping_ = false;
    if (!exitHandlerInstalled_) {
        exitHandlerInstalled_ = true;
        // Registered once; it joins the thread before static objects are destroyed at exit.
        std::atexit([] { UbiquityMonitor::shared().stopThread(); });
    }
    thread_ = std::thread([this] { run(); });
}

void UbiquityMonitor::stopThread() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
        std::uint64_t one = 1;
        (void)::write(wakeFd_, &one, sizeof one);
        thread = std::move(thread_);
    }
    // Joined outside the lock, because run() takes mutex_ on every cycle.
    thread.join();
    std::lock_guard lock(mutex_);
    ::close(wakeFd_);
    wakeFd_ = -1;
}

void UbiquityMonitor::run() {
    Watches watches;
    int wake;
    {
        std::lock_guard lock(mutex_);
        wake = wakeFd_;
    }
    for (;;) {
        // The first look comes at once on starting; a stop request is checked only after that
        // cycle's look.
        pass();
        watches.update(Ubiquity::root());
        double interval;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            interval = pollInterval_;
        }
        struct pollfd fds[2] = {{wake, POLLIN, 0}, {watches.fd(), POLLIN, 0}};
        // Timeout in milliseconds, for example 2.0 s becomes 2000; without inotify only the wake
        // descriptor is watched.
        int n = ::poll(fds, watches.fd() >= 0 ? 2 : 1, static_cast<int>(interval * 1000));
        // An interrupted poll just starts the next cycle; any other error ends the thread.
        if (n < 0 && errno != EINTR) return;
        if (n > 0 && (fds[0].revents & POLLIN)) drain(wake);
        if (n > 0 && watches.fd() >= 0 && (fds[1].revents & POLLIN)) {
            // A change comes as several events (a temporary file written,
            // renamed into place): look once they have settled.
            drain(watches.fd());
            struct pollfd settle = {watches.fd(), POLLIN, 0};
            // Waits until 50 ms pass with no events, for at most 20 rounds (about one second).
            for (int rounds = 0; rounds < 20 && ::poll(&settle, 1, 50) > 0; ++rounds) drain(watches.fd());
        }
    }
}

}  // namespace platform
