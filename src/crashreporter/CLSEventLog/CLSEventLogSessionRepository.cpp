/*
 * Maps the event store's tree on disk (root, version folder, state, "timestamp_identifier"
 * session, fragment, per-priority log files) onto paths, and creates, lists, removes and prunes
 * them. The path builders check every name taken from callers and create each level through the
 * chain state, session, fragment, so asking for a log file's path also makes its folders. Removal
 * walks back up, deleting a fragment, then its session and state once each is empty. Clean-up
 * recurses level by level with a rule callback deciding per entry. Failures come back as Expected
 * errors with the path in the message.
 */
#include "CLSEventLogSessionRepository.h"

#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "platform/Files.h"

namespace files = platform::files;
using Path = CLSEventLogSessionRepository::Path;
template <typename T>
using Expected = platform::Expected<T>;

namespace {

// Wraps a POSIX error number with the path text as its subject.
platform::Unexpected fail(int err, const Path& path) { return std::unexpected(platform::Error::posix(err, path.string())); }

// A folder or file name made from outside values must stay one name.
Expected<void> checkName(std::string_view name) {
    // E.g. "a/b", "..", "" and text holding NUL are refused, while ".x" is accepted as one name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return fail(EINVAL, Path(name));
    }
    return {};
}

// The last extension of a name ("" when none; a leading dot is no extension).
std::string_view extensionOf(std::string_view name) {
    // E.g. "0.log" gives "log", "a.b.prep" gives "prep", and ".log" gives "", since a dot at
    // position 0 marks a hidden name.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string_view withoutExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Purely textual: "a/./b" equals "a/b", but links are not resolved.
bool same(const Path& a, const Path& b) { return a.lexically_normal() == b.lexically_normal(); }

// Entries of a folder, sorted by name; hidden ones only when asked for.
Expected<std::vector<Path>> entries(const Path& directory, bool includeHidden) {
    auto names = files::contentsOfDirectory(directory, files::Order::ByName);
    if (!names) return std::unexpected(names.error());
    std::vector<Path> out;
    out.reserve(names->size());
    for (const auto& name : *names) {
        // Names starting with '.' are skipped unless includeHidden is set.
        if (!includeHidden && !name.empty() && name[0] == '.') continue;
        out.push_back(directory / name);
    }
    return out;
}

bool isRegularFile(const Path& path) { return files::typeOf(path) == files::FileType::Regular; }

// The real folders (no links) in a folder; a missing folder has none.
Expected<std::vector<Path>> subdirectories(const Path& directory) {
    // A missing path gives an empty list instead of an error, so listing a state that was never
    // made succeeds.
    if (files::typeOf(directory) != files::FileType::Directory) return std::vector<Path>{};
    auto all = entries(directory, false);
    if (!all) return all;
    std::erase_if(*all, [](const Path& p) { return files::typeOf(p) != files::FileType::Directory; });
    return all;
}

}  // namespace

CLSEventLogSessionRepository::CLSEventLogSessionRepository(Path rootDirectoryURL) : root_(std::move(rootDirectoryURL)) {}

// Names.

std::optional<std::string> CLSEventLogSessionRepository::activeEventLogFileNameForPriority(std::int64_t priority) {
    // Only 0, 1 and 2 have files, e.g. 1 gives "1." followed by kLogExtension.
    if (priority < 0 || priority > 2) return std::nullopt;
    return fmt::format("{}.{}", priority, kLogExtension);
}

std::int64_t CLSEventLogSessionRepository::priorityForEventLogFileWithName(std::string_view name) {
    // The name is tried whole and then with its last extension dropped, so with kLogExtension "E"
    // both "2.E" and "2.E.x" give 2, while "3.E" gives -1.
    for (std::string_view candidate : {name, withoutExtension(name)}) {
        for (std::int64_t priority = 0; priority <= 2; ++priority) {
            if (candidate == *activeEventLogFileNameForPriority(priority)) return priority;
        }
    }
    return -1;
}

std::string CLSEventLogSessionRepository::sessionDirectoryNameWithIdentifier(std::string_view identifier,
                                                                             std::uint64_t timestamp) {
    // The timestamp comes first, so names whose timestamps have the same number of digits list in
    // time order under the by-name sort.
    return fmt::format("{}_{}", timestamp, identifier);
}

std::string CLSEventLogSessionRepository::sessionFragmentDirectoryNameWithIdentifier(std::string_view identifier,
                                                                                     std::uint64_t timestamp) {
    return fmt::format("{}_{}", timestamp, identifier);
}

Path CLSEventLogSessionRepository::prepDirectoryForDirectoryURL(const Path& directory) {
    Path prep = directory;
    // Appended to the last part rather than replacing an extension, so a dot already in the name
    // stays.
    prep += fmt::format(".{}", kPrepExtension);
    return prep;
}

bool CLSEventLogSessionRepository::isPrepDirectoryURL(const Path& directory) {
    return extensionOf(directory.filename().string()) == kPrepExtension;
}

bool CLSEventLogSessionRepository::isDirectoryURL(const Path& path) {
    return files::typeOf(path) == files::FileType::Directory;
}

bool CLSEventLogSessionRepository::itemURLHasNameMatching(const Path& item, std::string_view name) {
    return item.filename().string() == name;
}

bool CLSEventLogSessionRepository::itemURLHasPathExtensionMatching(const Path& item, std::string_view extension) {
    return extensionOf(item.filename().string()) == extension;
}

// Small file operations.

Expected<void> CLSEventLogSessionRepository::deleteItemAtURL(const Path& path) {
    if (!files::exists(path)) return {};
    if (auto removed = files::remove(path); !removed && removed.error().code != ENOENT) {
        return std::unexpected(removed.error());
    }
    return {};
}

Expected<void> CLSEventLogSessionRepository::deleteItemAtPath(const Path& path, bool ifNotDirectory) {
    const auto type = files::typeOf(path);
    if (!type) return {};
    const bool isDirectory = *type == files::FileType::Directory;
    // ifNotDirectory true deletes the item only when it is not a folder, false only when it is
    // one; a missing path is left alone.
    if (isDirectory == ifNotDirectory) return {};
    return deleteItemAtURL(path);
}

Expected<void> CLSEventLogSessionRepository::createDirectoryWithURL(const Path& directory) {
    // Anything but a folder in the way is removed first; an existing folder is kept with its
    // contents.
    if (auto cleared = deleteItemAtPath(directory, true); !cleared) return cleared;
    return files::createDirectory(directory, true, kDirectoryMode);
}

Expected<void> CLSEventLogSessionRepository::createFileWithURL(const Path& file) {
    if (auto cleared = deleteItemAtPath(file, false); !cleared) return cleared;
    // An existing regular file is kept as it is, with its content.
    if (isRegularFile(file)) return {};
    // Whatever else stands there (a link, a device) is not a log file.
    if (auto cleared = deleteItemAtURL(file); !cleared) return cleared;
    return files::createFile(file, 0600);
}

Expected<std::vector<Path>> CLSEventLogSessionRepository::contentsOfDirectoryURL(const Path& directory) {
    return entries(directory, false);
}

Expected<Path> CLSEventLogSessionRepository::makeDirectory(Path directory) {
    // Returns the path so the folder makers can chain on it.
    if (auto made = createDirectoryWithURL(directory); !made) return std::unexpected(made.error());
    return directory;
}

// Folder makers.

Expected<Path> CLSEventLogSessionRepository::statesDirectoryURL() {
    return makeDirectory(root_ / kVersionDirectoryName);
}

Expected<Path> CLSEventLogSessionRepository::stateDirectoryURLForStateName(std::string_view state) {
    // The name is checked before any folder is made.
    if (auto ok = checkName(state); !ok) return std::unexpected(ok.error());
    auto states = statesDirectoryURL();
    if (!states) return states;
    return makeDirectory(*states / state);
}

Expected<Path> CLSEventLogSessionRepository::sessionDirectoryURLForStateName(std::string_view state,
                                                                             std::string_view sessionIdentifier,
                                                                             std::uint64_t sessionTimestamp) {
    const std::string name = sessionDirectoryNameWithIdentifier(sessionIdentifier, sessionTimestamp);
    // The identifier is checked alone as well because an empty one still gives a valid name such
    // as "1700_".
    for (std::string_view part : {sessionIdentifier, std::string_view(name)}) {
        if (auto ok = checkName(part); !ok) return std::unexpected(ok.error());
    }
    auto stateDirectory = stateDirectoryURLForStateName(state);
    if (!stateDirectory) return stateDirectory;
    return makeDirectory(*stateDirectory / name);
}

Expected<Path> CLSEventLogSessionRepository::sessionFragmentDirectoryURLForStateName(
    std::string_view state, std::string_view sessionIdentifier, std::uint64_t sessionTimestamp,
    std::string_view fragmentIdentifier, std::uint64_t fragmentTimestamp) {
    const std::string name = sessionFragmentDirectoryNameWithIdentifier(fragmentIdentifier, fragmentTimestamp);
    // Only the fragment identifier is checked here; the session's parts are checked by
    // sessionDirectoryURLForStateName, which runs before the fragment folder is made.
    if (auto ok = checkName(fragmentIdentifier); !ok) return std::unexpected(ok.error());
    auto session = sessionDirectoryURLForStateName(state, sessionIdentifier, sessionTimestamp);
    if (!session) return session;
    return makeDirectory(*session / name);
}

Expected<Path> CLSEventLogSessionRepository::prepSessionFragmentDirectoryURLForStateName(std::string_view state,
                                                                                         const Path& fragment) {
    const Path normal = fragment.lexically_normal();
    std::vector<Path> parts(normal.begin(), normal.end());
    // Iterating a path with a trailing '/' yields an empty last part, which would otherwise be
    // taken as the fragment name.
    if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing "/"
    // At least three parts are needed so that a session and a fragment name exist below something,
    // e.g. "s/1700_a/1710_b" gives session "1700_a" and fragment "1710_b".
    if (parts.size() < 3) return fail(EINVAL, fragment);
    const std::string sessionName = parts[parts.size() - 2].string();
    const std::string fragmentName = parts.back().string();
    for (std::string_view part : {std::string_view(sessionName), std::string_view(fragmentName)}) {
        if (auto ok = checkName(part); !ok) return std::unexpected(ok.error());
    }
    auto stateDirectory = stateDirectoryURLForStateName(state);
    if (!stateDirectory) return stateDirectory;
    // The prep folder is rebuilt under this state from the two names, e.g. state/1700_a/1710_b.
    // plus kPrepExtension, whatever state the given fragment lay under.
    return makeDirectory(prepDirectoryForDirectoryURL(*stateDirectory / sessionName / fragmentName));
}

Expected<Path> CLSEventLogSessionRepository::eventLogFileURLForStateName(
    std::string_view state, std::string_view sessionIdentifier, std::uint64_t sessionTimestamp,
    std::string_view fragmentIdentifier, std::uint64_t fragmentTimestamp, std::int64_t priority) {
    const auto name = activeEventLogFileNameForPriority(priority);
    // A bad priority fails before any folder is made, with the number as the error's subject.
    if (!name) return fail(EINVAL, Path(fmt::format("{}", priority)));
    auto fragment = sessionFragmentDirectoryURLForStateName(state, sessionIdentifier, sessionTimestamp,
                                                            fragmentIdentifier, fragmentTimestamp);
    if (!fragment) return fragment;
    // Only the folders are created; the log file itself is left to its opener.
    return *fragment / *name;
}

// Listings.

Expected<std::vector<Path>> CLSEventLogSessionRepository::sessionDirectoryURLsForStateName(std::string_view state) {
    if (auto ok = checkName(state); !ok) return std::unexpected(ok.error());
    // Listing never creates folders, unlike stateDirectoryURLForStateName.
    return subdirectories(root_ / kVersionDirectoryName / state);
}

Expected<std::vector<Path>> CLSEventLogSessionRepository::sessionFragmentDirectoryURLsForSessionDirectory(
    const Path& session) {
    return subdirectories(session);
}

Expected<std::vector<Path>> CLSEventLogSessionRepository::logFileURLsForSessionFragmentDirectory(
    const Path& fragment) {
    if (!isDirectoryURL(fragment)) return std::vector<Path>{};
    auto all = entries(fragment, false);
    if (!all) return all;
    std::erase_if(*all, [](const Path& p) {
        // Only regular files with the log or the packaged extension count as log files; folders
        // and other items are dropped.
        return !isRegularFile(p) ||
               !(itemURLHasPathExtensionMatching(p, kLogExtension) || itemURLHasPathExtensionMatching(p, kPackagedExtension));
    });
    return all;
}

Expected<std::vector<Path>> CLSEventLogSessionRepository::sessionFragmentDirectoryURLsForStateName(
    std::string_view state) {
    auto sessions = sessionDirectoryURLsForStateName(state);
    if (!sessions) return sessions;
    std::vector<Path> out;
    for (const auto& session : *sessions) {
        auto fragments = sessionFragmentDirectoryURLsForSessionDirectory(session);
        // A failure in any session ends the whole listing with that error.
        if (!fragments) return fragments;
        out.insert(out.end(), fragments->begin(), fragments->end());
    }
    return out;
}

Expected<std::vector<Path>> CLSEventLogSessionRepository::logFileURLsForAllStates() {
    std::vector<Path> out;
    // Only the active and packaged states are searched.
    for (std::string_view state : {kActiveStateName, kPackagedStateName}) {
        auto fragments = sessionFragmentDirectoryURLsForStateName(state);
        if (!fragments) return fragments;
        for (const auto& fragment : *fragments) {
            auto logs = logFileURLsForSessionFragmentDirectory(fragment);
            if (!logs) return logs;
            out.insert(out.end(), logs->begin(), logs->end());
        }
    }
    return out;
}

// Removals.

Expected<bool> CLSEventLogSessionRepository::removeIfEmpty(const Path& directory) {
    if (::rmdir(directory.c_str()) == 0) return true;
    // POSIX lets rmdir report a non-empty folder as ENOTEMPTY or EEXIST; those and an already
    // missing folder give false, so the caller stops walking up.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) return false;
    return fail(errno, directory);
}

Expected<void> CLSEventLogSessionRepository::removeSessionFragmentDirectory(const Path& fragment) {
    if (auto removed = deleteItemAtURL(fragment); !removed) return removed;
    const Path session = sessionDirectoryURLForSessionFragmentDirectoryURL(fragment);
    auto sessionGone = removeIfEmpty(session);
    if (!sessionGone) return std::unexpected(sessionGone.error());
    // The state is tried only when its session was actually removed.
    if (!*sessionGone) return {};
    auto stateGone = removeIfEmpty(stateDirectoryURLForSessionDirectoryURL(session));
    if (!stateGone) return std::unexpected(stateGone.error());
    return {};
}

Expected<void> CLSEventLogSessionRepository::removeLogFile(const Path& logFile) {
    if (auto removed = deleteItemAtURL(logFile); !removed) return removed;
    const Path fragment = sessionFragmentDirectoryURLForLogFileURL(logFile);
    // Hidden entries count here, so a fragment holding only hidden files is kept.
    auto remaining = entries(fragment, true);
    if (!remaining) {
        // A fragment that is already gone is success.
        if (remaining.error().code == ENOENT) return {};
        return std::unexpected(remaining.error());
    }
    if (!remaining->empty()) return {};
    return removeSessionFragmentDirectory(fragment);
}

Expected<Path> CLSEventLogSessionRepository::removePrepStatusFromSessionFragmentDirectoryURL(const Path& prep) {
    if (!isPrepDirectoryURL(prep)) return fail(EINVAL, prep);
    // E.g. "1710_b." plus kPrepExtension becomes "1710_b" beside it; an existing item there is
    // deleted first so the move cannot collide with it.
    Path target = prep.parent_path() / Path(std::string(withoutExtension(prep.filename().string())));
    if (auto removed = deleteItemAtURL(target); !removed) return std::unexpected(removed.error());
    if (auto moved = files::move(prep, target); !moved) return std::unexpected(moved.error());
    return target;
}

Expected<void> CLSEventLogSessionRepository::purgePrepSessionFragmentDirectoriesForStateName(std::string_view state) {
    auto fragments = sessionFragmentDirectoryURLsForStateName(state);
    if (!fragments) return std::unexpected(fragments.error());
    for (const auto& fragment : *fragments) {
        // Only prep folders are deleted; finished fragments stay.
        if (!isPrepDirectoryURL(fragment)) continue;
        if (auto removed = deleteItemAtURL(fragment); !removed) return removed;
    }
    return {};
}

// Clean-up.

Expected<void> CLSEventLogSessionRepository::cleanUpDirectoryURL(const Path& directory, bool* shouldDelete,
                                                                 const CleanUpRule& rule) {
    if (!isDirectoryURL(directory)) {
        *shouldDelete = true;
        return {};
    }
    // Hidden entries are included so leftovers are judged too.
    auto all = entries(directory, true);
    if (!all) return std::unexpected(all.error());
    bool anyKept = false;
    for (const auto& entry : *all) {
        bool deleteEntry = false;
        // A rule failure stops at that entry; entries deleted before it stay deleted.
        if (auto decided = rule(entry, &deleteEntry); !decided) return decided;
        if (deleteEntry) {
            if (auto removed = deleteItemAtURL(entry); !removed) return removed;
        } else {
            anyKept = true;
        }
    }
    *shouldDelete = !anyKept;
    return {};
}

Expected<void> CLSEventLogSessionRepository::cleanUpEventLogRepositoryIgnoringSessionFragmentDirectoryURL(
    const std::optional<Path>& keep) {
    const Path states = root_ / kVersionDirectoryName;
    // No store yet means nothing to clean.
    if (!files::exists(states)) return {};
    bool unused = false;
    return cleanUpDirectoryURL(states, &unused, [&](const Path& entry, bool* shouldDelete) -> Expected<void> {
        // Entries under the version folder other than the two states are kept, since shouldDelete
        // stays false for them.
        if (itemURLHasNameMatching(entry, kActiveStateName) || itemURLHasNameMatching(entry, kPackagedStateName)) {
            return cleanUpStateDirectoryURL(entry, keep, shouldDelete);
        }
        return {};
    });
}

Expected<void> CLSEventLogSessionRepository::cleanUpStateDirectoryURL(const Path& state,
                                                                      const std::optional<Path>& keep,
                                                                      bool* shouldDelete) {
    return cleanUpDirectoryURL(state, shouldDelete, [&](const Path& session, bool* deleteSession) {
        return cleanUpSessionDirectoryURL(session, keep, deleteSession);
    });
}

Expected<void> CLSEventLogSessionRepository::cleanUpSessionDirectoryURL(const Path& session,
                                                                        const std::optional<Path>& keep,
                                                                        bool* shouldDelete) {
    return cleanUpDirectoryURL(session, shouldDelete, [&](const Path& fragment, bool* deleteFragment) -> Expected<void> {
        // The kept fragment is neither inspected nor deleted and counts as kept, so its session
        // and state survive.
        if (keep && same(fragment, *keep)) return {};
        return cleanUpSessionFragmentDirectoryURL(fragment, deleteFragment);
    });
}

Expected<void> CLSEventLogSessionRepository::cleanUpSessionFragmentDirectoryURL(const Path& fragment,
                                                                                bool* shouldDelete) {
    return cleanUpDirectoryURL(fragment, shouldDelete,
                               [&](const Path& file, bool* deleteFile) { return cleanUpLogFileURL(file, deleteFile); });
}

Expected<void> CLSEventLogSessionRepository::cleanUpLogFileURL(const Path& file, bool* shouldDelete) {
    // Anything that is not a regular log or packaged file is deleted, subfolders included.
    const bool logFile = isRegularFile(file) && (itemURLHasPathExtensionMatching(file, kLogExtension) ||
                                                 itemURLHasPathExtensionMatching(file, kPackagedExtension));
    *shouldDelete = !logFile;
    return {};
}
