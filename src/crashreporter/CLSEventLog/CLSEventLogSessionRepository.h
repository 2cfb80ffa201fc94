#pragma once

// The folder tree of the analytics event store, below its root:
//
//   root/v1/<state>/<session>/<fragment>/<priority>.log[.zip]
//
// - states: "ACTIVE" (fragments being written, or closed and waiting to be
//   packaged) and "PACKAGED" (compressed fragments waiting to be sent);
// - a session folder is named "<start timestamp>_<session identifier>", a
//   fragment folder "<fragment timestamp>_<fragment identifier>"
//   (timestamps in milliseconds since 1970);
// - a fragment holds "0.log", "1.log", "2.log" for the priorities 0 (high),
//   1 and 2 (low); packaged, the same names with ".zip" added, holding gzip
//   data. While a fragment is packaged its folder in PACKAGED carries
//   ".prep", dropped when packaging is complete.
//
// Folders are made 0700 (the logs carry the API key and device
// identifiers); making a folder or file where an item of the other kind
// stands removes that item first, an item of the right kind is kept.
// Identifiers holding "/" (or being "." or "..") are refused: a name never
// leads out of its folder. Listings never follow symbolic links: only real
// folders and regular files are listed; names beginning with "." are left
// out. Removing a fragment folder takes its session and state folders
// along when they become empty.
//
// The clean-up walk (cleanUpEventLogRepositoryIgnoringSessionFragmentDirectoryURL)
// keeps log files and the open fragment, and removes everything else in
// fragments, stray files where folders belong and folders left empty.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

class CLSEventLogSessionRepository {
public:
    using Path = std::filesystem::path;
    template <typename T>
    using Expected = platform::Expected<T>;

    static constexpr std::string_view kVersionDirectoryName = "v1";
    static constexpr std::string_view kActiveStateName = "ACTIVE";
    static constexpr std::string_view kPackagedStateName = "PACKAGED";
    static constexpr std::string_view kLogExtension = "log";
    static constexpr std::string_view kPackagedExtension = "zip";
    static constexpr std::string_view kPrepExtension = "prep";
    static constexpr std::uint32_t kDirectoryMode = 0700;

    explicit CLSEventLogSessionRepository(Path rootDirectoryURL);
    const Path& rootDirectoryURL() const { return root_; }

    // Names.
    static std::optional<std::string> activeEventLogFileNameForPriority(std::int64_t priority);
    // 0, 1 or 2 for "N.log" or "N.log.<one more extension>"; -1 otherwise.
    static std::int64_t priorityForEventLogFileWithName(std::string_view name);
    static std::string sessionDirectoryNameWithIdentifier(std::string_view identifier, std::uint64_t timestamp);
    static std::string sessionFragmentDirectoryNameWithIdentifier(std::string_view identifier,
                                                                  std::uint64_t timestamp);
    static Path prepDirectoryForDirectoryURL(const Path& directory);
    static bool isPrepDirectoryURL(const Path& directory);
    static Path stateDirectoryURLForSessionDirectoryURL(const Path& session) { return session.parent_path(); }
    static Path sessionDirectoryURLForSessionFragmentDirectoryURL(const Path& fragment) {
        return fragment.parent_path();
    }
    static Path sessionFragmentDirectoryURLForLogFileURL(const Path& logFile) { return logFile.parent_path(); }

    // Folder makers: each makes the folder (and its parents) and answers it.
    Expected<Path> statesDirectoryURL();
    Expected<Path> stateDirectoryURLForStateName(std::string_view state);
    Expected<Path> sessionDirectoryURLForStateName(std::string_view state, std::string_view sessionIdentifier,
                                                   std::uint64_t sessionTimestamp);
    Expected<Path> sessionFragmentDirectoryURLForStateName(std::string_view state,
                                                           std::string_view sessionIdentifier,
                                                           std::uint64_t sessionTimestamp,
                                                           std::string_view fragmentIdentifier,
                                                           std::uint64_t fragmentTimestamp);
    // The fragment's session and fragment names under another state, with
    // ".prep" added, made.
    Expected<Path> prepSessionFragmentDirectoryURLForStateName(std::string_view state, const Path& fragment);
    // Makes the fragment folder and answers the priority's log file in it
    // (the file itself is not made).
    Expected<Path> eventLogFileURLForStateName(std::string_view state, std::string_view sessionIdentifier,
                                               std::uint64_t sessionTimestamp, std::string_view fragmentIdentifier,
                                               std::uint64_t fragmentTimestamp, std::int64_t priority);

    // Listings (a missing folder lists nothing), sorted by name.
    Expected<std::vector<Path>> sessionDirectoryURLsForStateName(std::string_view state);
    Expected<std::vector<Path>> sessionFragmentDirectoryURLsForSessionDirectory(const Path& session);
    Expected<std::vector<Path>> logFileURLsForSessionFragmentDirectory(const Path& fragment);
    // Every fragment of every session of a state.
    Expected<std::vector<Path>> sessionFragmentDirectoryURLsForStateName(std::string_view state);
    // The log files of ACTIVE, then of PACKAGED.
    Expected<std::vector<Path>> logFileURLsForAllStates();

    // Removals.
    Expected<void> removeSessionFragmentDirectory(const Path& fragment);
    Expected<void> removeLogFile(const Path& logFile);
    Expected<Path> removePrepStatusFromSessionFragmentDirectoryURL(const Path& prep);
    Expected<void> purgePrepSessionFragmentDirectoriesForStateName(std::string_view state);

    // Clean-up.
    Expected<void> cleanUpEventLogRepositoryIgnoringSessionFragmentDirectoryURL(const std::optional<Path>& keep);

    // Small file operations.
    Expected<void> createFileWithURL(const Path& file);
    Expected<void> createDirectoryWithURL(const Path& directory);
    // Removes the item when it is not of the given type (kept otherwise).
    Expected<void> deleteItemAtPath(const Path& path, bool ifNotDirectory);
    // Removes the item; nothing there is fine, an item that cannot be
    // removed is an error.
    Expected<void> deleteItemAtURL(const Path& path);
    static bool isDirectoryURL(const Path& path);
    static bool itemURLHasNameMatching(const Path& item, std::string_view name);
    static bool itemURLHasPathExtensionMatching(const Path& item, std::string_view extension);
    // Entry paths, sorted by name, hidden ones left out.
    Expected<std::vector<Path>> contentsOfDirectoryURL(const Path& directory);

private:
    // One level of the clean-up walk: the rule sets *shouldDelete for an entry.
    using CleanUpRule = std::function<Expected<void>(const Path& entry, bool* shouldDelete)>;
    Expected<void> cleanUpDirectoryURL(const Path& directory, bool* shouldDelete, const CleanUpRule& rule);
    Expected<void> cleanUpStateDirectoryURL(const Path& state, const std::optional<Path>& keep, bool* shouldDelete);
    Expected<void> cleanUpSessionDirectoryURL(const Path& session, const std::optional<Path>& keep,
                                              bool* shouldDelete);
    Expected<void> cleanUpSessionFragmentDirectoryURL(const Path& fragment, bool* shouldDelete);
    Expected<void> cleanUpLogFileURL(const Path& file, bool* shouldDelete);
    // Removes a folder when it is empty (a missing one is fine).
    Expected<bool> removeIfEmpty(const Path& directory);
    Expected<Path> makeDirectory(Path directory);

    Path root_;
};
