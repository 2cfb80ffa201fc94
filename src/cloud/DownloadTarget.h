#pragma once

// Where a cloud download lands. Remote names are outside input: the local
// name is always one plain path component (localName()), so a download
// stays inside its service folder whatever the service calls the file.
//
// The bytes go to a private temporary file (mode 0600, a hidden name in the
// same folder) and replace the target only by commit(), one rename: a
// refused or cut download never touches the user's older file, and a
// target that was never committed is removed when the object goes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

class DownloadTarget {
public:
    // The local file name of a remote name: "/" and NUL become "_"; nothing
    // for "", "." and ".." (no file can carry them).
    static std::optional<std::string> localName(std::string_view remoteName);

    // A new temporary file beside `finalPath` (whose folder must exist).
    static platform::Expected<std::shared_ptr<DownloadTarget>> create(const std::filesystem::path& finalPath);

    ~DownloadTarget();
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;

    const std::filesystem::path& temporaryPath() const { return temporaryPath_; }
    const std::filesystem::path& finalPath() const { return finalPath_; }

    // Moves the temporary file over the target.
    platform::Expected<void> commit();
    // Removes the temporary file.
    void discard();

private:
    DownloadTarget(std::filesystem::path temporaryPath, std::filesystem::path finalPath)
        : temporaryPath_(std::move(temporaryPath)), finalPath_(std::move(finalPath)) {}

    std::filesystem::path temporaryPath_;
    std::filesystem::path finalPath_;
    bool settled_ = false;
};
