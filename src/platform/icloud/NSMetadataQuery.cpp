/*
 * Runs a file search over the ubiquity container and keeps its results current. start() posts the
 * start notification, scans on a global queue under scanMutex_, and hands the sorted items to
 * apply() on the main thread, which installs them and posts the finish notification. Afterwards
 * the iCloud monitor calls refresh(), which rescans and sends a result only when it differs from
 * lastScan_. mutex_ guards the configuration, flags and results. scanMutex_ keeps the first
 * gathering and the refreshes from scanning at the same time. apply() holds update results back in
 * pending_ while updates are disabled, and drops them once the query is stopped.
 */
#include "NSMetadataQuery.h"

#include <algorithm>
#include <system_error>

#include "NSFileVersion.h"
#include "Ubiquity.h"
#include "UbiquityMonitor.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/NotificationCenter.h"

namespace platform {

namespace {

// "a.tar.gz" gives "gz"; a name with no dot, or a dot-file such as ".profile", gives "".
std::string pathExtension(const std::string& name) {
    std::string extension = std::filesystem::path(name).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

// Adds the items below `base` (not base itself); `skipTopLevel` names an
// entry of base that is left out with everything in it.
void collect(const std::filesystem::path& base, std::string_view skipTopLevel,
             const std::optional<std::string>& pattern, std::vector<NSMetadataItem>& out) {
    // Errors go into ec instead of throwing: a base that does not exist simply adds nothing, and
    // the walk ends at the first error.
    std::error_code ec;
    auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(base, options, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        std::string name = path.filename().string();
        // Depth 0 is a direct child of base; the Data scope uses this to leave out Documents,
        // which the Documents scope covers.
        if (it.depth() == 0 && !skipTopLevel.empty() && name == skipTopLevel) {
            // Without this the iterator would still descend into the skipped folder.
            it.disable_recursion_pending();
            continue;
        }
        auto attributes = files::attributes(path);
        // Entries that vanish between listing and reading are left out.
        if (!attributes) continue;
        bool folder = attributes->type == files::FileType::Directory;
        if (!folder && attributes->type != files::FileType::Regular) continue;
        // Folders are filtered too: a folder named "Notes" has extension "" and passes "*" but not
        // "txt". Its contents are still walked, because recursion is not disabled here.
        if (pattern && !NSMetadataQuery::matchesPattern(pathExtension(name), *pattern)) continue;
        NSMetadataItem item;
        item.path = path;
        item.fsName = name;
        item.size = folder ? 0 : attributes->size;
        item.creationDate = attributes->creationDate;
        item.contentChangeDate = attributes->modificationDate;
        item.isDirectory = folder;
        // Conflicts are only looked up for files; a folder always reports false.
        item.hasUnresolvedConflicts = !folder && !NSFileVersion::unresolvedConflictVersionsOfItemAtURL(path).empty();
        out.push_back(std::move(item));
    }
}

}  // namespace

std::shared_ptr<NSMetadataQuery> NSMetadataQuery::create() {
    // The constructor is private, so std::make_shared cannot reach it; create() is the only way to
    // get an owned query, which shared_from_this() needs.
    return std::shared_ptr<NSMetadataQuery>(new NSMetadataQuery());
}

// The monitor's callback captures the raw this, so the registration must end before the object
// does.
NSMetadataQuery::~NSMetadataQuery() { UbiquityMonitor::shared().remove(this); }

void NSMetadataQuery::setSearchScopes(std::vector<std::string> scopes) {
    // Dropping unknown scopes here means a list with no known scope leaves scopes_ empty, and
    // start() then refuses to run.
    std::erase_if(scopes, [](const std::string& s) {
        return s != kMetadataQueryUbiquitousDocumentsScope && s != kMetadataQueryUbiquitousDataScope;
    });
    std::lock_guard lock(mutex_);
    scopes_ = std::move(scopes);
}

std::vector<std::string> NSMetadataQuery::searchScopes() const {
    std::lock_guard lock(mutex_);
    return scopes_;
}

void NSMetadataQuery::setPathExtensionPattern(std::optional<std::string> pattern) {
    std::lock_guard lock(mutex_);
    pattern_ = std::move(pattern);
}

std::optional<std::string> NSMetadataQuery::pathExtensionPattern() const {
    std::lock_guard lock(mutex_);
    return pattern_;
}

bool NSMetadataQuery::start() {
    {
        std::lock_guard lock(mutex_);
        // A stopped query may be started again, since only a running one is refused.
        if ((started_ && !stopped_) || scopes_.empty()) return false;
        started_ = true;
        stopped_ = false;
        gathering_ = true;
    }
    // The strong reference keeps the query alive until its start notification has been posted.
    auto self = shared_from_this();
    DispatchQueue::main().async([self] {
        if (!self->isStopped()) self->post(kMetadataQueryDidStartGatheringNotification);
    });
    // Only a weak reference goes to the scan, so a query released meanwhile is not scanned at all.
    DispatchQueue::global().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<NSMetadataItem> items;
        {
            std::lock_guard lock(self->scanMutex_);
            items = self->scan();
            // Setting lastScan_ under scanMutex_ is what lets refresh() begin comparing; until
            // then it returns without scanning.
            self->lastScan_ = items;
        }
        DispatchQueue::main().async([self, items = std::move(items)]() mutable {
            {
                std::lock_guard lock(self->mutex_);
                // Cleared before apply() posts, so a handler of the finish notification already
                // sees isGathering() false.
                self->gathering_ = false;
            }
            self->apply(std::move(items), kMetadataQueryDidFinishGatheringNotification);
        });
    });
    // Registered after the first scan is queued; monitor calls that arrive before that scan
    // finishes find lastScan_ empty and do nothing.
    UbiquityMonitor::shared().add(this, weak_from_this(), [this] { refresh(); });
    return true;
}

void NSMetadataQuery::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!started_) return;
        // Results stay; apply() checks stopped_, so a scan already on its way to the main thread
        // is dropped.
        stopped_ = true;
        gathering_ = false;
    }
    UbiquityMonitor::shared().remove(this);
}

bool NSMetadataQuery::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_ && !stopped_;
}

bool NSMetadataQuery::isGathering() const {
    std::lock_guard lock(mutex_);
    return gathering_;
}

bool NSMetadataQuery::isStopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void NSMetadataQuery::disableUpdates() {
    std::lock_guard lock(mutex_);
    updatesDisabled_ = true;
}

void NSMetadataQuery::enableUpdates() {
    bool announce = false;
    {
        std::lock_guard lock(mutex_);
        updatesDisabled_ = false;
        if (pending_) {
            results_ = std::move(*pending_);
            pending_.reset();
            // Posting happens after the lock is released, so a handler can read the results
            // without deadlocking.
            announce = !stopped_;
        }
    }
    if (announce) post(kMetadataQueryDidUpdateNotification);
}

std::size_t NSMetadataQuery::resultCount() const {
    std::lock_guard lock(mutex_);
    return results_.size();
}

std::optional<NSMetadataItem> NSMetadataQuery::resultAtIndex(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= results_.size()) return std::nullopt;
    return results_[index];
}

std::vector<NSMetadataItem> NSMetadataQuery::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

void NSMetadataQuery::enumerateResults(
    const std::function<void(const NSMetadataItem&, std::size_t, bool&)>& body) const {
    // The copy is taken under the lock and the body runs without it, so the body may call back
    // into the query; changes made meanwhile are not seen by this loop.
    std::vector<NSMetadataItem> items = results();
    bool stop = false;
    for (std::size_t i = 0; i < items.size() && !stop; ++i) body(items[i], i, stop);
}

// Example: "txt" against "t*t": "t" matches, "*" records starP=1 and starT=1, "x" fails against
// "t" so the star takes "x" and t moves to 2, then "t" matches and the pattern ends exactly,
// giving true.
bool NSMetadataQuery::matchesPattern(std::string_view text, std::string_view pattern) {
    // Greedy match with one step of backtracking to the last "*".
    std::size_t t = 0, p = 0;
    // npos means no "*" has been seen yet, so any mismatch is final.
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            // Backtracking: the last star takes one more character of text and matching resumes
            // just after it.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Called on the monitor's thread; the scan runs there, and only apply() moves to the main thread.
void NSMetadataQuery::refresh() {
    {
        std::lock_guard lock(mutex_);
        if (!started_ || stopped_) return;
    }
    std::vector<NSMetadataItem> items;
    {
        std::lock_guard lock(scanMutex_);
        // The first gathering is still under way: it sees the change itself.
        if (!lastScan_) return;
        items = scan();
        // The items' defaulted == compares every field, so a change in size, date or conflict
        // state counts as a change, while an unchanged scope posts nothing.
        if (items == *lastScan_) return;
        lastScan_ = items;
    }
    DispatchQueue::main().async([self = shared_from_this(), items = std::move(items)]() mutable {
        self->apply(std::move(items), kMetadataQueryDidUpdateNotification);
    });
}

std::vector<NSMetadataItem> NSMetadataQuery::scan() const {
    std::vector<std::string> scopes;
    std::optional<std::string> pattern;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the long filesystem walk runs without holding mutex_.
        scopes = scopes_;
        pattern = pattern_;
    }
    std::vector<NSMetadataItem> items;
    // Signed out, the scope is empty.
    if (Ubiquity::readIdentityToken().isNull()) return items;
    auto container = Ubiquity::containerPath();
    if (!container) return items;
    for (const std::string& scope : scopes) {
        if (scope == kMetadataQueryUbiquitousDocumentsScope) collect(*container / "Documents", {}, pattern, items);
        // The Documents scope walks inside Documents, and the Data scope walks the container
        // without Documents, so the Documents folder itself is never an item.
        if (scope == kMetadataQueryUbiquitousDataScope) collect(*container, "Documents", pattern, items);
    }
    // Sorting by path gives a stable order, so a rescan of an unchanged scope compares equal to
    // lastScan_.
    std::sort(items.begin(), items.end(), [](const NSMetadataItem& a, const NSMetadataItem& b) { return a.path < b.path; });
    // Removes items seen twice, for example when the same scope was given twice in
    // setSearchScopes.
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

void NSMetadataQuery::apply(std::vector<NSMetadataItem> items, std::string_view notification) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        // Only updates are held back; the finish-gathering results always land. A later pending
        // result replaces an earlier one, so only the newest is kept.
        if (updatesDisabled_ && notification == kMetadataQueryDidUpdateNotification) {
            pending_ = std::move(items);
            return;
        }
        results_ = std::move(items);
    }
    // Posted outside the lock, so handlers can call back into the query.
    post(notification);
}

void NSMetadataQuery::post(std::string_view notification) {
    NotificationCenter::defaultCenter().post(std::string(notification), this);
}

}  // namespace platform
