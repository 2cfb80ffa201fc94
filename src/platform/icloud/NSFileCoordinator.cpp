/*
 * Coordinates access to items with one flock-locked lock file per item key, in the iCloud root's
 * Locks folder. HeldLock owns one open, locked descriptor and unlocks and closes it when
 * destroyed. acquireAll() sorts the wanted keys, merges duplicates and takes each lock in turn
 * into a vector. Each coordinate method runs its accessor while that vector lives, and every lock
 * is released when the vector goes out of scope on return.
 */
#include "NSFileCoordinator.h"

#include <cerrno>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "Ubiquity.h"
#include "UbiquityPaths.h"
#include "platform/Files.h"

namespace platform {

namespace {

// One held flock; released when it dies.
class HeldLock {
public:
    HeldLock() = default;
    // The moved-from lock gets -1, so only the new owner unlocks and closes the descriptor.
    HeldLock(HeldLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldLock& operator=(HeldLock&&) = delete;
    ~HeldLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }

    static Expected<HeldLock> acquire(const std::string& key, bool exclusive) {
        auto root = Ubiquity::root();
        if (!root) return Unexpected(Error::posix(ENOENT));
        std::filesystem::path folder = *root / "Locks";
        if (auto made = files::createDirectory(folder, true, 0700); !made) return Unexpected(made.error());
        std::filesystem::path file = folder / (key + ".lock");
        HeldLock held;
        held.fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (held.fd_ < 0) return Unexpected(Error::posix(errno, file.string()));
        // flock blocks until the lock is granted, and EINTR retries it. On any other error `held`
        // is destroyed, which closes the descriptor.
        while (::flock(held.fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) return Unexpected(Error::posix(errno, file.string()));
        }
        return held;
    }

private:
    int fd_ = -1;
};

// Takes the locks of the keys in ascending order (each once; exclusive wins).
Expected<std::vector<HeldLock>> acquireAll(std::vector<std::pair<std::string, bool>> wanted) {
    // Pairs sort by key, then by flag, so equal keys end up adjacent and every coordination locks
    // in the same order. For example, {("b",true),("a",false),("a",true)} takes "a" exclusive,
    // then "b" exclusive.
    std::sort(wanted.begin(), wanted.end());
    std::vector<HeldLock> held;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        bool exclusive = wanted[i].second;
        while (i + 1 < wanted.size() && wanted[i + 1].first == wanted[i].first) exclusive |= wanted[++i].second;
        auto lock = HeldLock::acquire(wanted[i].first, exclusive);
        // Locks already taken are released when `held` is destroyed on this return.
        if (!lock) return Unexpected(lock.error());
        held.push_back(std::move(*lock));
    }
    return held;
}

}  // namespace

Expected<void> NSFileCoordinator::coordinateReadingItemAtURL(const Path& url, ReadingOptions,
                                                             const std::function<void(const Path&)>& accessor) {
    auto held = acquireAll({{ubiquity::storeKey(url), false}});
    if (!held) return Unexpected(held.error());
    // The options are not used. The accessor gets the path unchanged, and the lock is released
    // after it returns.
    accessor(url);
    return {};
}

Expected<void> NSFileCoordinator::coordinateWritingItemAtURL(const Path& url, WritingOptions,
                                                             const std::function<void(const Path&)>& accessor) {
    auto held = acquireAll({{ubiquity::storeKey(url), true}});
    if (!held) return Unexpected(held.error());
    accessor(url);
    return {};
}

Expected<void> NSFileCoordinator::coordinateWritingItemAtURL(
    const Path& url1, WritingOptions, const Path& url2, WritingOptions,
    const std::function<void(const Path&, const Path&)>& accessor) {
    // When both paths give the same key, the merge in acquireAll() takes a single exclusive lock.
    // The coordination therefore does not wait on itself.
    auto held = acquireAll({{ubiquity::storeKey(url1), true}, {ubiquity::storeKey(url2), true}});
    if (!held) return Unexpected(held.error());
    accessor(url1, url2);
    return {};
}

}  // namespace platform
