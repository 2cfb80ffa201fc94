#include "DocumentFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <fcntl.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The components of a link's target, empty ones (from "//" or a trailing
// "/") left out.
std::vector<std::string> componentsOf(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        if (slash > start) parts.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The target of the link `name` in the folder, or nothing when it is no link.
std::optional<std::string> readLink(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= PATH_MAX) return std::nullopt;
        target.resize(target.size() * 2);
    }
}

}  // namespace

std::expected<DocumentFolder, int> DocumentFolder::open(const fs::path& root) {
    DocumentFolder folder;
    folder.root_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.root_) return std::unexpected(errno);
    if (::fstat(folder.root_.get(), &folder.rootStatus_) != 0) return std::unexpected(errno);
    char* real = ::realpath(root.c_str(), nullptr);
    if (!real) return std::unexpected(errno);
    folder.realRoot_ = real;
    std::free(real);
    return folder;
}

bool DocumentFolder::isRoot(const Item& item) const {
    return item.status.st_dev == rootStatus_.st_dev && item.status.st_ino == rootStatus_.st_ino;
}

bool DocumentFolder::isResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

DocumentFolder::Opened DocumentFolder::openItem(std::span<const std::string> segments) const {
    // The folders on the way below the root, the current one last. They are
    // opened as paths only (O_PATH): enough to look up names in them.
    std::vector<UniqueFd> way;
    auto current = [&] { return way.empty() ? root_.get() : way.back().get(); };
    std::deque<std::string> pending(segments.begin(), segments.end());
    int links = 0;

    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (way.empty()) return std::unexpected(ENOENT);
            way.pop_back();
            continue;
        }
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || isUploadName(name))
            return std::unexpected(ENOENT);

        const bool last = pending.empty();
        // The last component is opened for reading; non-blocking, so that a
        // pipe cannot hold the open (the caller refuses what is no file or
        // folder).
        const int flags = (last ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
        const int fd = ::openat(current(), name.c_str(), flags);
        if (fd >= 0) {
            if (!last) {
                way.emplace_back(fd);
                continue;
            }
            Item item;
            item.fd.reset(fd);
            if (::fstat(fd, &item.status) != 0) return std::unexpected(errno);
            return item;
        }
        const int error = errno;
        // A link answers ELOOP (or ENOTDIR where a folder was asked for).
        if (error != ELOOP && error != ENOTDIR) return std::unexpected(error);
        const auto target = readLink(current(), name);
        if (!target) return std::unexpected(error);
        if (++links > kMaximumLinks) return std::unexpected(ELOOP);
        std::vector<std::string> parts = componentsOf(*target);
        if (!target->empty() && target->front() == '/') {
            // An absolute link leads somewhere below the root only through
            // the root's real path, component by component.
            const std::vector<std::string> rootParts = componentsOf(realRoot_.string());
            if (parts.size() < rootParts.size() || !std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
                return std::unexpected(ENOENT);
            parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()));
            way.clear();
        }
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }

    // The path ended on a folder of the way (or the root): open it for reading.
    Item item;
    item.fd.reset(::openat(current(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!item.fd) return std::unexpected(errno);
    if (::fstat(item.fd.get(), &item.status) != 0) return std::unexpected(errno);
    return item;
}
