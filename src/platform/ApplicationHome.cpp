/*
 * Chooses, creates and locks the application home: a folder holding Documents, Library (with
 * Preferences and Caches) and tmp. Its root is kept in one process-wide variable guarded by
 * gHomeMutex. choose picks the folder, lockForThisProcess refuses a second process through a lock
 * file in Library, and open makes the folders and then publishes the root. Every path accessor
 * goes through root(), which throws while no home is open.
 */
#include "ApplicationHome.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files.h"
#include "Log.h"

namespace platform {

namespace {

std::mutex gHomeMutex;
std::optional<std::filesystem::path> gRoot;

// Stops at the first failure; a failing chmod reports errno together with the path.
Expected<void> makePrivateFolder(const std::filesystem::path& path) {
    if (auto r = files::createDirectory(path, true, 0700); !r) return r;
    // An existing folder keeps whatever mode it had; tighten it.
    if (::chmod(path.c_str(), 0700) != 0) return Unexpected(Error::posix(errno, path.string()));
    return {};
}

// HOME when it is set and not empty, else the password entry of the real user, else the
// file-system root.
std::filesystem::path userHomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

}  // namespace

Expected<ApplicationHome::Path> ApplicationHome::choose(int argc, const char* const* argv) {
    std::optional<std::string> fromFlag;
    // Scans every argument, so when --home is given more than once the last one wins. A flag with
    // no folder fails with EINVAL.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--home") {
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty())
                return Unexpected(Error::withDescription(std::string(kPOSIXErrorDomain), EINVAL,
                                                         "--home needs a folder"));
            fromFlag = argv[++i];
        } else if (arg.starts_with("--home=")) {
            arg.remove_prefix(7);
            if (arg.empty())
                return Unexpected(Error::withDescription(std::string(kPOSIXErrorDomain), EINVAL,
                                                         "--home needs a folder"));
            fromFlag = std::string(arg);
        }
    }
    Path chosen;
    // Precedence: the flag, then a non-empty environment variable, then the default folder under
    // the user's home.
    if (fromFlag) {
        chosen = *fromFlag;
    } else if (const char* env = std::getenv(std::string(kEnvironmentVariable).c_str()); env && *env) {
        chosen = env;
    } else {
        chosen = userHomeDirectory() / kDefaultFolderName;
    }
    std::error_code ec;
    // A relative choice resolves against the current directory; "a/../b" run from /srv becomes
    // /srv/b.
    Path absolute = std::filesystem::absolute(chosen, ec);
    if (ec) return Unexpected(Error::posix(ec.value(), chosen.string()));
    return absolute.lexically_normal();
}

namespace {

// The home's folder itself, absolute and normal, made when missing.
Expected<std::filesystem::path> makeRoot(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return Unexpected(Error::posix(ec.value(), path.string()));
    // lexically_normal keeps a trailing separator as an empty last part.
    if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
    // The home itself is created private; a folder that existed before is
    // left as it is (the user may have pointed --home at a shared folder,
    // whose mode is not ours to change). The folders inside are ours.
    if (!files::isDirectoryFollowingLinks(root)) {
        if (auto r = files::createDirectory(root, true, 0700); !r) return Unexpected(r.error());
    } else if (struct stat st; ::stat(root.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        log("application home {} is open to other users (mode {:o})", root.string(), st.st_mode & 07777);
    }
    return root;
}

// "process 1234 (lantrel)" from the process id written in a lock file;
// nothing when the file holds none (yet).
std::string describeHolder(int fd) {
    // Reads at most 31 bytes so the buffer stays NUL-terminated for strtol. An empty or
    // non-numeric file gives pid 0 and the empty answer.
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (pid <= 0) return {};
    std::string holder = fmt::format("process {}", pid);
    // Adds the name only when the process's comm entry can be read, so a process that has ended
    // yields just its number.
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    if (std::string name; std::getline(comm, name) && !name.empty()) holder += " (" + name + ")";
    return holder;
}

}  // namespace

Expected<void> ApplicationHome::open(const Path& path) {
    auto made = makeRoot(path);
    if (!made) return Unexpected(made.error());
    const Path& root = *made;
    // Each folder is made or tightened to 0700, parents first. The first failure stops the loop
    // and leaves the published root unchanged.
    for (const Path& folder : {root / "Documents", root / "Library", root / "Library" / "Preferences",
                               root / "Library" / "Caches", root / "tmp"}) {
        if (auto r = makePrivateFolder(folder); !r) return r;
    }
    std::lock_guard lock(gHomeMutex);
    gRoot = root;
    return {};
}

Expected<void> ApplicationHome::lockForThisProcess(const Path& path) {
    auto made = makeRoot(path);
    if (!made) return Unexpected(made.error());
    const Path library = *made / "Library";
    if (auto r = makePrivateFolder(library); !r) return r;
    const Path file = library / kLockFileName;
    // O_NOFOLLOW refuses a symbolic link as the lock file; mode 0600 applies only when the file is
    // created.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Unexpected(Error::posix(errno, file.string()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        // Reads the holder before closing the descriptor, because describeHolder reads through it.
        // Any error other than EWOULDBLOCK is passed on as a plain POSIX error.
        std::string holder = error == EWOULDBLOCK ? describeHolder(fd) : std::string();
        ::close(fd);
        if (error != EWOULDBLOCK) return Unexpected(Error::posix(error, file.string()));
        Value info = Value::dictionary();
        info.set(kLocalizedDescriptionKey, fmt::format("the application home {} is in use by {}", made->string(),
                                                       holder.empty() ? "another process" : holder));
        info.set(kFilePathErrorKey, file.string());
        return Unexpected(Error(std::string(kPOSIXErrorDomain), EWOULDBLOCK, std::move(info)));
    }
    // Whoever finds the home taken reads who has it.
    std::string pid = fmt::format("{}\n", ::getpid());
    // Truncating first leaves only this process's id and a newline in the file, whatever a
    // previous holder wrote.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        int error = errno;
        ::close(fd);
        return Unexpected(Error::posix(error, file.string()));
    }
    // The descriptor, and with it the lock, stays until the process ends.
    return {};
}

void ApplicationHome::exportTemporaryDirectory() {
    ::setenv("TMPDIR", temporaryDirectory().c_str(), 1);
}

bool ApplicationHome::isOpen() {
    std::lock_guard lock(gHomeMutex);
    return gRoot.has_value();
}

std::optional<ApplicationHome::Path> ApplicationHome::currentRoot() {
    std::lock_guard lock(gHomeMutex);
    return gRoot;
}

// Throws rather than guessing a folder; isOpen and currentRoot ask without throwing.
ApplicationHome::Path ApplicationHome::root() {
    std::lock_guard lock(gHomeMutex);
    if (!gRoot) throw Exception("ApplicationHomeException", "no application home is open");
    return *gRoot;
}

ApplicationHome::Path ApplicationHome::documents() { return root() / "Documents"; }
ApplicationHome::Path ApplicationHome::library() { return root() / "Library"; }
ApplicationHome::Path ApplicationHome::caches() { return root() / "Library" / "Caches"; }
ApplicationHome::Path ApplicationHome::preferences() { return root() / "Library" / "Preferences"; }
ApplicationHome::Path ApplicationHome::temporaryDirectory() { return root() / "tmp"; }
std::string ApplicationHome::temporaryDirectoryWithSlash() { return temporaryDirectory().string() + "/"; }

void ApplicationHome::close() {
    std::lock_guard lock(gHomeMutex);
    gRoot.reset();
}

ApplicationHomeScope::ApplicationHomeScope(const std::filesystem::path& path) {
    {
        std::lock_guard lock(gHomeMutex);
        // Saves the previous root, or nothing, so that the destructor can put it back.
        previous_ = gRoot;
    }
    // A failed open has not touched the global root yet. Because the constructor throws, the
    // destructor never runs.
    if (auto r = ApplicationHome::open(path); !r)
        throw Exception("ApplicationHomeException", "cannot open home: " + r.error().description());
}

ApplicationHomeScope::~ApplicationHomeScope() {
    std::lock_guard lock(gHomeMutex);
    // Restores exactly the saved state, including no home at all, even if the home was changed or
    // closed meanwhile.
    gRoot = previous_;
}

}  // namespace platform
