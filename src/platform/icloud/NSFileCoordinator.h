#pragma once

// File coordination: a reader or writer of a file holds the file's lock
// while it works, so that another thread, or another process playing
// another device, never sees it half done.
//
// Each path has one lock: a lock file in <iCloud root>/Locks/ named after the
// item's absolute path, locked with flock(2). Readers share it, a writer
// holds it alone. flock locks belong to open files, so two coordinations in
// one process exclude each other exactly as two processes do. A
// coordination over two paths takes both locks in a fixed order, so two
// such coordinations never wait for each other in a circle. Coordinating a
// path again from inside the accessor of a writing coordination of the same
// path waits for ever: don't.

#include <filesystem>
#include <functional>

#include "platform/Error.h"

namespace platform {

class NSFileCoordinator {
public:
    using Path = std::filesystem::path;

    enum class ReadingOptions { None, WithoutChanges };
    enum class WritingOptions { None, ForDeleting, ForMoving, ForMerging, ForReplacing };

    // No file presenter: the coordinator tells nobody but waits like everybody.
    NSFileCoordinator() = default;

    // Runs the accessor with the item's path while the lock is held; an error
    // (and no call) when the lock cannot be had.
    Expected<void> coordinateReadingItemAtURL(const Path& url, ReadingOptions options,
                                              const std::function<void(const Path& newURL)>& accessor);
    Expected<void> coordinateWritingItemAtURL(const Path& url, WritingOptions options,
                                              const std::function<void(const Path& newURL)>& accessor);
    // Writing two items at once (a move: the source and the destination).
    Expected<void> coordinateWritingItemAtURL(const Path& url1, WritingOptions options1, const Path& url2,
                                              WritingOptions options2,
                                              const std::function<void(const Path& newURL1, const Path& newURL2)>& accessor);
};

}  // namespace platform
