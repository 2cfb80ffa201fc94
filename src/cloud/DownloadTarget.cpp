/*
 * Turns a remote name into one local path component and stages a download in a hidden temporary
 * file beside its target. create() only makes and closes that file, and the writer fills it
 * through temporaryPath(). commit() syncs it and renames it over the target. settled_ lets only
 * one of commit() and discard() act, and the destructor discards any file never committed.
 */
#include "DownloadTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Files.h"

using namespace platform;
namespace fs = std::filesystem;

std::optional<std::string> DownloadTarget::localName(std::string_view remoteName) {
    if (remoteName.empty() || remoteName == "." || remoteName == "..") return std::nullopt;
    std::string name(remoteName);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    return name;
}

Expected<std::shared_ptr<DownloadTarget>> DownloadTarget::create(const fs::path& finalPath) {
    std::string name = (finalPath.parent_path() / ".download-XXXXXX").string();
    int fd = platform::files::createUniqueFile(name);  // 0600, created exclusively
    if (fd < 0) return std::unexpected(Error::posix(errno, finalPath.string()));
    ::close(fd);
    return std::shared_ptr<DownloadTarget>(new DownloadTarget(fs::path(name), finalPath));
}

DownloadTarget::~DownloadTarget() { discard(); }

Expected<void> DownloadTarget::commit() {
    // A second commit, or a commit after discard(), reports ENOENT and leaves the disk alone.
    if (settled_) return std::unexpected(Error::posix(ENOENT, temporaryPath_.string()));
    // The bytes reach the disk before the name does.
    if (int fd = ::open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
        const bool synced = ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!synced) {
            discard();
            return std::unexpected(Error::posix(err, finalPath_.string()));
        }
    }
    if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
        int err = errno;
        // On a failed rename the temporary file is removed and the target keeps its old contents.
        discard();
        return std::unexpected(Error::posix(err, finalPath_.string()));
    }
    settled_ = true;
    return {};
}

void DownloadTarget::discard() {
    if (settled_) return;
    // settled_ is set before the unlink, so a failed unlink is never tried again, not even by the
    // destructor.
    settled_ = true;
    ::unlink(temporaryPath_.c_str());
}
