/*
 * Keeps the persistent values of one property-list file in a dictionary guarded by a per-instance
 * mutex, with the registered defaults and the preferred-language array beside it in memory only.
 * Each setter changes persistent_, records the change in pending_ and calls flushLocked, which
 * takes a file lock, re-reads the file through reloadLocked (which lays pending_ over what it
 * read), writes the merged dictionary and then clears pending_. A change therefore stays pending
 * until a write succeeds. The methods ending in Locked run with mutex_ already held. The shared
 * instance is made on first use under its own mutex and retired, not destroyed, on reset.
 */
#include "UserDefaults.h"

#include <fcntl.h>
#include <memory>
#include <vector>
#include <sys/file.h>
#include <unistd.h>

#include "ApplicationHome.h"
#include "Bundle.h"
#include "Files.h"
#include "Log.h"
#include "PropertyList.h"

namespace platform {

namespace {

// Guards gStandard and gRetired.
std::mutex gStandardMutex;
std::unique_ptr<UserDefaults> gStandard;
// Shared instances replaced by a reset stay alive (with nothing pending), so
// references handed out earlier remain valid.
std::vector<std::unique_ptr<UserDefaults>> gRetired;

// The identifier used when the bundle cannot say: the application's own.
constexpr std::string_view kFallbackIdentifier = "com.zentak.quarlo";

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    // The languages are gathered before mutex_ is taken; reloadLocked needs the lock held.
    Value languages = Value::array();
    for (const std::string& language : Bundle::preferredLanguages()) languages.append(language);
    languages_ = languages;
    std::lock_guard lock(mutex_);
    reloadLocked();
}

UserDefaults::~UserDefaults() {
    std::lock_guard lock(mutex_);
    // Changes left pending by an earlier failed write get one last write.
    if (!pending_.empty()) flushLocked();
}

UserDefaults& UserDefaults::standardUserDefaults() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) {
        std::string identifier;
        try {
            // A throwing lookup is logged and the fallback identifier used, so a missing bundle
            // does not stop the shared instance from being made.
            identifier = Bundle::main().bundleIdentifier();
        } catch (const Exception& e) {
            log("UserDefaults: {}", e.what());
        }
        if (identifier.empty()) identifier = kFallbackIdentifier;
        gStandard = std::make_unique<UserDefaults>(ApplicationHome::preferences() / (identifier + ".plist"));
    }
    return *gStandard;
}

void UserDefaults::resetStandardUserDefaults() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) return;
    // Writes or reloads first so the retired instance holds nothing pending.
    gStandard->synchronize();
    gRetired.push_back(std::move(gStandard));
}

void UserDefaults::registerDefaults(const Value& dictionary) {
    if (!dictionary.isDictionary()) return;
    // Copied before locking, so containers the caller still holds are not shared.
    Value copy = dictionary.deepCopy();
    std::lock_guard lock(mutex_);
    // Key by key, so a later registration replaces an earlier value only for the keys it names.
    for (auto& [key, value] : copy.asDictionary()) registered_.set(key, value);
}

Expected<void> UserDefaults::registerDefaultsFromFile(const std::filesystem::path& plist) {
    auto value = PropertyList::read(plist);
    if (!value) return Unexpected(value.error());
    // A readable file whose top level is not a dictionary, such as an array, is refused with the
    // read-corrupt code.
    if (!value->isDictionary())
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), PropertyList::kReadCorruptError,
                                                 "The defaults file holds no dictionary: " + plist.string()));
    registerDefaults(*value);
    return {};
}

const Value* UserDefaults::findLocked(std::string_view key) const {
    // Persistent first, so a stored "AppleLanguages" hides languages_.
    if (const Value* v = persistent_.get(key)) return v;
    if (key == kAppleLanguagesKey) return &languages_;
    return registered_.get(key);
}

Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Value* v = findLocked(key);
    // A deep copy, so changing the result never reaches the stored containers; a missing key gives
    // a null Value.
    return v ? v->deepCopy() : Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    Value v = objectForKey(key);
    // A number comes back as its text (integer 42 gives "42"); a Bool gives nothing.
    if (v.isString() || v.isNumber()) return v.toString();
    return std::nullopt;
}

// Each conversion falls back to false or zero when the key is missing or its value cannot be
// converted.
bool UserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).toBool(false); }
std::int64_t UserDefaults::integerForKey(std::string_view key) const { return objectForKey(key).toInt(0); }
double UserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).toReal(0); }

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.isData()) return v.asData();
    return std::nullopt;
}

Value UserDefaults::arrayForKey(std::string_view key) const {
    Value v = objectForKey(key);
    return v.isArray() ? v : Value();
}

Value UserDefaults::dictionaryForKey(std::string_view key) const {
    Value v = objectForKey(key);
    return v.isDictionary() ? v : Value();
}

Value UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    // Built from the lowest precedence up, so each later set overrides: registered, then
    // languages, then persistent.
    Value out = registered_.deepCopy();
    out.set(kAppleLanguagesKey, languages_.deepCopy());
    for (const auto& [key, value] : persistent_.asDictionary()) out.set(key, value.deepCopy());
    return out;
}

Expected<void> UserDefaults::setObject(const Value& value, std::string_view key) {
    if (value.isNull()) {
        // A null value counts as a removal.
        removeObjectForKey(key);
        return {};
    }
    // Only values with a property-list form can be kept.
    if (auto check = PropertyList::serialize(value, PropertyList::Format::Binary); !check)
        return Unexpected(check.error());
    Value copy = value.deepCopy();
    std::lock_guard lock(mutex_);
    persistent_.set(key, copy);
    // Recorded before the flush so that reloadLocked inside flushLocked lays this change over the
    // re-read file.
    pending_.insert_or_assign(std::string(key), copy);
    if (!flushLocked())
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), 512,
                                                 "The defaults could not be saved to " + file_.string()));
    return {};
}

// The result is dropped; a failed write is still logged by flushLocked and retried by the next
// change.
void UserDefaults::setBool(bool value, std::string_view key) { (void)setObject(Value(value), key); }
void UserDefaults::setInteger(std::int64_t value, std::string_view key) { (void)setObject(Value(value), key); }
void UserDefaults::setDouble(double value, std::string_view key) { (void)setObject(Value(value), key); }

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    persistent_.remove(key);
    // A removal is recorded as nothing, so reloadLocked removes the key again from the re-read
    // file.
    pending_.insert_or_assign(std::string(key), std::nullopt);
    flushLocked();
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    // flushLocked re-reads the file itself; only with nothing pending is a plain reload needed.
    if (!pending_.empty()) return flushLocked();
    reloadLocked();
    return true;
}

void UserDefaults::reloadLocked() {
    if (!files::exists(file_)) {
        // No file yet: start empty, then the pending changes below still apply.
        persistent_ = Value::dictionary();
    } else if (auto read = PropertyList::read(file_, {.maxBytes = kMaximumFileBytes});
               read && read->isDictionary()) {
        // Files over kMaximumFileBytes fail to read and fall to the branch below.
        persistent_ = *read;
    } else {
        // Keep what we had; the next write replaces the unreadable file.
        log("UserDefaults: cannot read {}: {}", file_.string(),
            read ? std::string("no dictionary") : read.error().description());
    }
    // Changes that did not reach the file yet still count.
    for (const auto& [key, change] : pending_) {
        if (change)
            persistent_.set(key, *change);
        else
            persistent_.remove(key);
    }
}

bool UserDefaults::flushLocked() {
    if (auto dir = file_.parent_path(); !dir.empty() && !files::exists(dir)) {
        // Parents are made too (recursive), with mode 0700.
        if (auto made = files::createDirectory(dir, true, 0700); !made) {
            log("UserDefaults: cannot create {}: {}", dir.string(), made.error().description());
            return false;
        }
    }
    // Other processes that write the same file take the same lock, so the
    // read-merge-write below loses none of their changes.
    std::string lockPath = file_.string() + ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // When the lock file cannot be opened the write goes ahead without the lock.
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
    // Closes the lock file on every return path below, success or failure.
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);  // closing releases the lock
        }
    } unlock{lockFd};
    // Start from the file as it is now, so that keys another process
    // changed meanwhile survive, and apply only our own changes.
    reloadLocked();
    // The merged dictionary replaces the whole file.
    auto written = PropertyList::write(file_, persistent_, PropertyList::Format::Binary);
    if (!written) {
        log("UserDefaults: cannot write {}: {}", file_.string(), written.error().description());
        return false;
    }
    // Cleared only after a successful write; after a failure the changes stay for the next change
    // or synchronize().
    pending_.clear();
    return true;
}

}  // namespace platform
