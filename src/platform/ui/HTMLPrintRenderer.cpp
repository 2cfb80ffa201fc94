#include "HTMLPrintRenderer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace platform {
namespace {

constexpr std::string_view kRendererErrorDomain = "HTMLPrintRenderer";
constexpr const char* kSystemPython = "/usr/bin/python3";
constexpr const char* kTimeLimitVariable = "LANTREL_PRINT_RENDER_SECONDS";
// A document of some hundred pages takes WeasyPrint minutes.
constexpr double kDefaultTimeLimitSeconds = 600;
// How long a renderer told to end (SIGTERM) has before it is killed.
constexpr double kTermGraceSeconds = 2;
constexpr auto kWaitStep = std::chrono::milliseconds(20);
// A file the page loads (a picture, a style sheet) larger than this is left
// out of the printed page, as the OpenDocument conversion unpacks no more.
constexpr std::uint64_t kLargestLoadedFile = std::uint64_t{256} << 20;
// The memory the renderer may take (RLIMIT_DATA: its heap and every other
// private mapping); with its libraries' code it stays under 512 MB. At its
// peak WeasyPrint takes some 60 MB for an ordinary page, 145 MB for a
// report of two hundred pages, 250 MB for a 24-megapixel photograph and
// 385 MB for a table of 5000 rows (120 pages); a page that needs more fails.
constexpr rlim_t kMemoryLimit = rlim_t{448} << 20;
constexpr int kOutOfMemoryStatus = 5;
// The notes on files left out that are logged one by one; the rest are counted.
constexpr std::size_t kMostNotesLogged = 20;

// argv: page, PDF, the folder the page may load from, the size in bytes
// of the largest file it may load. Exit status 3: no WeasyPrint; 4: the
// page itself is refused; 5: the memory ran out. Standard output: what was
// left out of the page, one note after another, each ended by a NUL (a
// file name may hold a newline).
constexpr const char* kRendererScript = R"py(
import mimetypes, os, stat, sys
from urllib.parse import urlsplit, unquote
try:
    import weasyprint
except ImportError:
    sys.stderr.write("WeasyPrint is not installed (Debian package weasyprint)\n")
    sys.exit(3)
page, pdf, root, largest = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3]), int(sys.argv[4])
class Refused(ValueError):
    pass
def open_inside(path, limit=None):
    # Judged by the file opened, not by its name beforehand (which a FIFO or
    # a link could take in between): never waits on a FIFO or a device, and
    # follows no last link; then it must be a regular file whose path, as
    # the kernel has it, lies inside the folder, and no larger than `limit`.
    fd = os.open(os.path.realpath(path), os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        status = os.fstat(fd)
        if not stat.S_ISREG(status.st_mode):
            raise Refused("not a regular file")
        if not os.readlink("/proc/self/fd/%d" % fd).startswith(root + os.sep):
            raise Refused("outside the page's folder")
        if limit is not None and status.st_size > limit:
            raise Refused("larger than %d MiB" % (limit >> 20))
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise
noted = set()
def left_out(name, reason):
    if name in noted:
        return
    noted.add(name)
    os.write(1, ("%s is left out of the printed page (%s)" % (name, reason)).encode("utf-8", "surrogateescape") + b"\0")
def name_in_folder(path):
    real = os.path.realpath(path)
    return os.path.relpath(real, root) if real.startswith(root + os.sep) else path
def fetch(url, *args, **kwargs):
    parts = urlsplit(url)
    if parts.scheme == "data":
        return weasyprint.default_url_fetcher(url, *args, **kwargs)
    if parts.scheme != "file" or parts.netloc not in ("", "localhost"):
        left_out(url, "only files of the page's folder are printed")
        raise ValueError("not loaded for printing: " + url)
    path = unquote(parts.path)
    try:
        # A file grown past the limit after this look is bounded by the
        # renderer's memory limit.
        source = open_inside(path, largest)
    except Refused as e:
        left_out(name_in_folder(path), str(e))
        raise
    except OSError as e:
        left_out(name_in_folder(path), e.strerror or str(e))
        raise
    return {"file_obj": source, "mime_type": mimetypes.guess_type(path)[0] or "text/plain", "redirected_url": url}
try:
    source = open_inside(page)
except Refused as e:
    sys.stderr.write("The page cannot be read: %s is %s\n" % (page, e))
    sys.exit(4)
except OSError as e:
    sys.stderr.write("The page cannot be read: %s\n" % e)
    sys.exit(4)
try:
    with source:
        weasyprint.HTML(file_obj=source, base_url=page, url_fetcher=fetch).write_pdf(pdf)
except MemoryError:
    # Said without taking more memory, and ended at once.
    os.write(2, b"The page needs more memory than the renderer may take\n")
    os._exit(5)
)py";

Error rendererError(std::int64_t code, std::string description) {
    return Error::withDescription(std::string(kRendererErrorDomain), code, std::move(description));
}

// The time limit: LANTREL_PRINT_RENDER_SECONDS when set, else the default.
Expected<double> timeLimitSeconds() {
    const char* text = std::getenv(kTimeLimitVariable);
    if (!text || !*text) return kDefaultTimeLimitSeconds;
    char* end = nullptr;
    double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
        return Unexpected(rendererError(EINVAL, fmt::format("{} must be a number of seconds above 0, not \"{}\"",
                                                            kTimeLimitVariable, text)));
    return seconds;
}

// Debian's interpreter, where Debian's WeasyPrint is installed (another
// python3 may come first on the PATH), else the first python3 on the PATH.
std::optional<std::string> findPython() {
    if (::access(kSystemPython, X_OK) == 0) return kSystemPython;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (!folders.empty()) {
        auto colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        std::string candidate = std::string(folder.empty() ? "." : folder) + "/python3";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Starts the renderer in a process group of its own, killed by the kernel
// when the calling thread ends before it, with its memory limited to
// kMemoryLimit; standard input on /dev/null, standard output into `notes`,
// standard error into `errors`. Answers its process id.
Expected<pid_t> startRenderer(const std::string& python, const char* const argv[], const std::filesystem::path& notes,
                              const std::filesystem::path& errors) {
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull) return Unexpected(Error::posix(errno, "/dev/null"));
    auto create = [](const std::filesystem::path& file) {
        return UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    };
    UniqueFd noteFile = create(notes);
    if (!noteFile) return Unexpected(Error::posix(errno, notes.string()));
    UniqueFd errorFile = create(errors);
    if (!errorFile) return Unexpected(Error::posix(errno, errors.string()));
    // The child tells why it could not run python3 here; closed by a
    // successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Unexpected(Error::posix(errno));
    UniqueFd reader(report[0]), writer(report[1]);
    pid_t parent = ::getpid();
    long openMax = ::sysconf(_SC_OPEN_MAX);
    pid_t pid = ::fork();
    if (pid < 0) return Unexpected(Error::posix(errno));
    if (pid == 0) {
        // Only async-signal-safe calls in the child: the program's other
        // threads are not in this copy.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGTERM, SIG_DFL);
        auto place = [](int fd, int target) {
            return fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target);
        };
        bool placed = place(devNull.get(), STDIN_FILENO) >= 0 && place(noteFile.get(), STDOUT_FILENO) >= 0 &&
                      place(errorFile.get(), STDERR_FILENO) >= 0;
        const struct rlimit memory{kMemoryLimit, kMemoryLimit};
        bool limited = ::setrlimit(RLIMIT_DATA, &memory) == 0;
        // Nothing else of the program's goes with it (the pipes of whoever
        // reads lantrel, the application home's lock): the report pipe is
        // closed by the exec.
        auto keep = static_cast<unsigned>(writer.get());
        if ((keep > 3 && ::close_range(3, keep - 1, 0) != 0) || ::close_range(std::max(keep + 1, 3U), ~0U, 0) != 0) {
            for (long fd = 3; fd < openMax; ++fd) {
                if (fd != static_cast<long>(keep)) ::close(static_cast<int>(fd));
            }
        }
        if (placed && limited)
            ::execve(python.c_str(), const_cast<char* const*>(argv), environ);
        int error = errno;
        [[maybe_unused]] auto written = ::write(writer.get(), &error, sizeof error);
        ::_exit(127);
    }
    writer.reset();
    int error = 0;
    ssize_t n;
    while ((n = ::read(reader.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Unexpected(Error::posix(error, python));
    }
    return pid;
}

// True once the process has exited; it is left unreaped, so that its
// process group keeps its number while the rest of the group is ended.
bool hasExited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the process has exited (true), or until `seconds` passed or
// `stop` became true (false).
bool waitForExit(pid_t pid, double seconds, const std::atomic<bool>* stop) {
    auto start = std::chrono::steady_clock::now();
    while (!hasExited(pid)) {
        if ((stop && stop->load()) || std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            return false;
        std::this_thread::sleep_for(kWaitStep);
    }
    return true;
}

// Ends whatever is left of the renderer's process group and reaps the
// renderer; answers its wait status. A renderer still running is told to
// end first (SIGTERM) and killed after the grace time.
int endRenderer(pid_t pid, bool running) {
    if (running) {
        ::kill(-pid, SIGTERM);
        waitForExit(pid, kTermGraceSeconds, nullptr);
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The last lines the renderer wrote (its reason), at most a few hundred characters.
std::string tailOf(const std::filesystem::path& file) {
    auto data = files::readFile(file);
    if (!data) return {};
    std::string text(data->begin(), data->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.size() > 400) text = "..." + text.substr(text.size() - 400);
    return text;
}

// Logs what the renderer left out of the page (a note per file, each ended
// by a NUL): the first kMostNotesLogged one by one, then how many more.
void logNotes(const std::filesystem::path& notes, const std::filesystem::path& page) {
    std::ifstream in(notes, std::ios::binary);
    std::string note;
    std::size_t count = 0;
    while (std::getline(in, note, '\0')) {
        if (++count <= kMostNotesLogged) log("Printing {}: {}", page.filename().string(), note);
    }
    if (count > kMostNotesLogged)
        log("Printing {}: {} more files are left out of the printed page", page.filename().string(), count - kMostNotesLogged);
}

}  // namespace

Expected<void> HTMLPrintRenderer::render(const std::filesystem::path& page, const std::filesystem::path& pdf,
                                         const std::atomic<bool>& stop) {
    auto limit = timeLimitSeconds();
    if (!limit) return Unexpected(limit.error());
    auto python = findPython();
    if (!python) return Unexpected(rendererError(ENOENT, "python3 cannot be found to render the page"));
    std::filesystem::path errors = pdf, notes = pdf;
    errors += ".log";
    notes += ".notes";
    std::string pagePath = page.string(), pdfPath = pdf.string(), root = page.parent_path().string();
    std::string largest = std::to_string(kLargestLoadedFile);
    const char* argv[] = {python->c_str(), "-I",         "-c",           kRendererScript, pagePath.c_str(),
                          pdfPath.c_str(), root.c_str(), largest.c_str(), nullptr};
    auto pid = startRenderer(*python, argv, notes, errors);
    if (!pid)
        return Unexpected(rendererError(pid.error().code, fmt::format("python3 cannot be started to render the page: {}",
                                                                      pid.error().localizedDescription())));
    bool exited = waitForExit(*pid, *limit, &stop);
    int status = endRenderer(*pid, !exited);
    std::string said = tailOf(errors);
    logNotes(notes, page);
    std::error_code ec;
    std::filesystem::remove(errors, ec);
    std::filesystem::remove(notes, ec);
    if (!exited && stop.load()) return Unexpected(rendererError(ECANCELED, "Rendering the page for printing was stopped"));
    if (!exited)
        return Unexpected(rendererError(ETIMEDOUT, fmt::format("The page was not rendered for printing within {:g} seconds "
                                                               "(the time limit; {} sets another)",
                                                               *limit, kTimeLimitVariable)));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && files::exists(pdf)) return {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus)
        return Unexpected(rendererError(ENOMEM, fmt::format("The page needs more than {} MiB of memory to be rendered for "
                                                            "printing (the renderer's limit)",
                                                            kMemoryLimit >> 20)));
    if (WIFSIGNALED(status)) {
        // Code the renderer runs (the layout's C libraries) may end it when
        // an allocation fails at the memory limit.
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        said = fmt::format("the renderer ended on SIG{} (it may take at most {} MiB of memory){}{}", name ? name : "?",
                           kMemoryLimit >> 20, said.empty() ? "" : ": ", said);
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Unexpected(rendererError(code, fmt::format("The page could not be rendered for printing{}{}",
                                                      said.empty() ? "" : ": ", said)));
}

}  // namespace platform
