#include "HTMLPrintRenderer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Files.h"

extern char** environ;

namespace platform {
namespace {

constexpr std::string_view kRendererErrorDomain = "HTMLPrintRenderer";
constexpr const char* kSystemPython = "/usr/bin/python3";

// argv: page, PDF, the folder the page may load from. Exit status 3: no
// WeasyPrint.
constexpr const char* kRendererScript = R"(
import os, sys
from urllib.parse import urlsplit, unquote
try:
    import weasyprint
except ImportError:
    sys.stderr.write("WeasyPrint is not installed (Debian package weasyprint)\n")
    sys.exit(3)
page, pdf, root = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])
def fetch(url, *args, **kwargs):
    parts = urlsplit(url)
    if parts.scheme == "data":
        return weasyprint.default_url_fetcher(url, *args, **kwargs)
    if parts.scheme == "file" and parts.netloc in ("", "localhost"):
        path = os.path.realpath(unquote(parts.path))
        if path.startswith(root + os.sep):
            return weasyprint.default_url_fetcher(url, *args, **kwargs)
    raise ValueError("not loaded for printing: " + url)
weasyprint.HTML(filename=page, url_fetcher=fetch).write_pdf(pdf)
)";

// The last lines the renderer wrote (its reason), at most a few hundred characters.
std::string tailOf(const std::filesystem::path& file) {
    auto data = files::readFile(file);
    if (!data) return {};
    std::string text(data->begin(), data->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.size() > 400) text = "..." + text.substr(text.size() - 400);
    return text;
}

}  // namespace

Expected<void> HTMLPrintRenderer::render(const std::filesystem::path& page, const std::filesystem::path& pdf) {
    std::filesystem::path errors = pdf;
    errors += ".log";
    std::string pagePath = page.string(), pdfPath = pdf.string(), root = page.parent_path().string();
    // Debian's interpreter, where Debian's WeasyPrint is installed (another
    // python3 may come first on the PATH).
    const char* python = ::access(kSystemPython, X_OK) == 0 ? kSystemPython : "python3";
    const char* argv[] = {python, "-I", "-c", kRendererScript, pagePath.c_str(), pdfPath.c_str(), root.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, python, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return Unexpected(Error::withDescription(std::string(kRendererErrorDomain), rc,
                                                 fmt::format("python3 cannot be started to render the page: {}", std::strerror(rc))));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string said = tailOf(errors);
    std::error_code ec;
    std::filesystem::remove(errors, ec);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && files::exists(pdf)) return {};
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Unexpected(Error::withDescription(std::string(kRendererErrorDomain), code,
                                             fmt::format("The page could not be rendered for printing{}{}",
                                                         said.empty() ? "" : ": ", said)));
}

}  // namespace platform
