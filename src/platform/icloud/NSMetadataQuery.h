#pragma once

// A live search over the ubiquity container: which files and folders lie in
// the searched scope, kept up to date while the query runs.
//
// start() gathers the first results and then follows changes. Every
// notification is posted on the main thread, with the query as its object,
// in this order: kMetadataQueryDidStartGatheringNotification, then (with the
// first results in place) kMetadataQueryDidFinishGatheringNotification, then
// one kMetadataQueryDidUpdateNotification each time the results changed.
// Results change only on the main thread, right before the notification that
// announces them, so a handler sees exactly the results it is told about.
//
// Changes are noticed by the iCloud monitor: inotify on the iCloud folder,
// a look every few seconds besides, and Ubiquity::pollNow() for tests and
// for callers that know something changed. Signed out, the scope is empty.
//
// The filter is a pattern for the items' path extensions ("txt", "*", "od?"):
// "*" matches any run of characters, "?" any one character, everything else
// only itself (case counts). The pattern is never read as query text.
//
// Queries live in a std::shared_ptr (create()); results are read from any
// thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NSMetadataItem.h"

namespace platform {

inline constexpr std::string_view kMetadataQueryDidStartGatheringNotification =
    "NSMetadataQueryDidStartGatheringNotification";
inline constexpr std::string_view kMetadataQueryDidFinishGatheringNotification =
    "NSMetadataQueryDidFinishGatheringNotification";
inline constexpr std::string_view kMetadataQueryDidUpdateNotification = "NSMetadataQueryDidUpdateNotification";

// Search scopes: the Documents folder of the default container, and the rest
// of that container.
inline constexpr std::string_view kMetadataQueryUbiquitousDocumentsScope = "NSMetadataQueryUbiquitousDocumentsScope";
inline constexpr std::string_view kMetadataQueryUbiquitousDataScope = "NSMetadataQueryUbiquitousDataScope";

class NSMetadataQuery : public std::enable_shared_from_this<NSMetadataQuery> {
public:
    static std::shared_ptr<NSMetadataQuery> create();
    ~NSMetadataQuery();

    // Set before start(); unknown scopes are ignored.
    void setSearchScopes(std::vector<std::string> scopes);
    std::vector<std::string> searchScopes() const;
    // Nothing: every item.
    void setPathExtensionPattern(std::optional<std::string> pattern);
    std::optional<std::string> pathExtensionPattern() const;

    // False when the query runs already or has no scope.
    bool start();
    // Ends following changes; the results stay as they are.
    void stop();
    bool isStarted() const;
    bool isGathering() const;
    bool isStopped() const;

    // While updates are disabled the results stay as they are; enabling them
    // again brings in what changed meanwhile (with its notification).
    void disableUpdates();
    void enableUpdates();

    std::size_t resultCount() const;
    // An item, or nothing past the end.
    std::optional<NSMetadataItem> resultAtIndex(std::size_t index) const;
    std::vector<NSMetadataItem> results() const;
    // Calls body for each result in order until it sets stop.
    void enumerateResults(const std::function<void(const NSMetadataItem&, std::size_t index, bool& stop)>& body) const;

    // True when text matches the pattern as described above.
    static bool matchesPattern(std::string_view text, std::string_view pattern);

    // Looks at the scope and, when it changed, brings the new results in on
    // the main thread. Called by the iCloud monitor.
    void refresh();

private:
    NSMetadataQuery() = default;
    std::vector<NSMetadataItem> scan() const;
    void apply(std::vector<NSMetadataItem> items, std::string_view notification);
    void post(std::string_view notification);

    mutable std::mutex mutex_;
    std::vector<std::string> scopes_;
    std::optional<std::string> pattern_;
    bool started_ = false;
    bool gathering_ = false;
    bool stopped_ = false;
    bool updatesDisabled_ = false;
    std::vector<NSMetadataItem> results_;
    // Changes that arrived while updates were disabled.
    std::optional<std::vector<NSMetadataItem>> pending_;

    // What the last look saw (kept by the looking side); nothing before the
    // first gathering finished.
    std::mutex scanMutex_;
    std::optional<std::vector<NSMetadataItem>> lastScan_;
};

}  // namespace platform
