/*
 * Helpers the tests share: temporary folders, whole-file reads and writes, polling with a
 * deadline, and starting, watching and ending child processes. Both spawn functions give the child
 * /dev/null as standard input. spawnWithOutput hands back a pipe, which runCommand drains before
 * it reaps the child. spawnLogged sends output to a log and leaves the pid to hasExited or
 * endProcess, and each of these sets the pid to -1 once the child is reaped. EnvScope saves a
 * variable when it is built and puts it back when it is destroyed, so nested scopes on one name
 * restore correctly only because C++ destroys them in reverse order.
 */
#include "TestSupport.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment: spawnWithOutput passes all of it to the child, and spawnLogged passes a
// filtered copy.
extern char** environ;

namespace testsupport {

TempDir::TempDir() {
    // temp_directory_path honours TMPDIR, so under the test main this folder lands inside the
    // run's own folder; mkdtemp replaces the six X's in place.
    std::string templ = (std::filesystem::temp_directory_path() / "lantrel-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failing removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    // Streaming rdbuf copies the whole file, so an empty file answers an empty string.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
    // Missing parent folders are made first; create_directories throws if it cannot make them.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // The state is checked only after the write, so a failed open and a failed write end in the
    // same exception.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path fixture(std::string_view relative) {
    // Uses path's operator/, so an absolute argument replaces the fixtures root instead of being
    // joined to it.
    return std::filesystem::path(LANTREL_TEST_FIXTURES) / relative;
}

std::string runCommand(const std::string& command, int* status) {
    // The shell's standard input is /dev/null: a program the command starts
    // never reads the terminal of the person running the tests.
    ChildProcess child = spawnWithOutput({"/bin/sh", "-c", command});
    std::string out;
    std::array<char, 4096> buf{};
    // The pipe is read to end of file before waiting, so a child that writes more than the pipe
    // holds is never left blocked while the parent waits; reads interrupted by a signal are
    // retried.
    for (;;) {
        ssize_t n = read(child.output, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    close(child.output);
    int rc = 0;
    // Retrying on EINTR makes sure the child is reaped, so it leaves no zombie.
    while (waitpid(child.pid, &rc, 0) < 0 && errno == EINTR) {
    }
    // A shell that exits with 3 reports 3; one ended by a signal reports -1.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool waitFor(const std::function<bool()>& done, double seconds) {
    // done is checked before the deadline, so a condition that is already true answers true even
    // when seconds is 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ChildProcess spawnWithOutput(const std::vector<std::string>& argv, const std::filesystem::path& errorFile) {
    int out[2];
    // out[0] is the parent's read end, out[1] the child's write end.
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child closes its copy of the read end, so only the writers can keep the pipe open.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search the PATH, and at(0) throws on an empty argv.
    int rc = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go, or reads of the pipe would never see end of file.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    // The caller owns both: it must close the read end and reap the pid.
    return {pid, out[0]};
}

int spawnLogged(const std::vector<std::string>& argv, const std::filesystem::path& log, const std::string& environment) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // name keeps the '=': "HOME=/x" gives "HOME=". Without '=', find answers npos, npos + 1 wraps
    // to 0, and name is empty, so the environment passes unchanged.
    const std::string name = environment.substr(0, environment.find('=') + 1);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (name.empty() || std::string_view(*e).rfind(name, 0) != 0) env.push_back(*e);
    if (!name.empty()) env.push_back(const_cast<char*>(environment.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps earlier output when one log serves several starts.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error duplicates the already opened standard output, so both streams share one file
    // offset.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp answers an error number rather than setting errno, so the number is copied into
    // errno.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

std::vector<std::pair<int, std::string>> processCommandLines() {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    // With the error_code form, a failure to list /proc ends the loop quietly and answers what was
    // found.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        // Entries that are not numbers give atoi 0 and are skipped.
        int pid = std::atoi(it->path().filename().c_str());
        if (pid <= 0) continue;
        // Plain reads: a process gone between the open and the read fails
        // the read (ESRCH), which a stream would turn into an exception.
        int fd = ::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string cmdline;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) cmdline.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        // A read that failed leaves the process out rather than listing a partial command line.
        if (n < 0) continue;
        found.emplace_back(pid, std::move(cmdline));
    }
    return found;
}

bool hasExited(int& pid) {
    int status = 0;
    if (pid <= 0) return true;
    // With WNOHANG the answer is 0 while the child runs; -1, for a pid already reaped or not a
    // child, also counts as not exited.
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    pid = -1;
    return true;
}

void endProcess(int& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // Any non-zero waitpid answer ends the wait, either the reaped pid or -1 for a pid that is not
    // a child, so an already gone process does not cost five seconds.
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, 5)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    // One byte per read, so nothing after the newline is taken from the descriptor; end of file or
    // an error answers what was read, possibly nothing.
    while (read(fd, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

EnvScope::EnvScope(const char* name, const char* value) : name_(name) {
    // The value is copied at once, since the setenv below may invalidate getenv's pointer.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

EnvScope::~EnvScope() {
    // old_ tells unset from set-but-empty, so an empty variable comes back empty rather than
    // unset.
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace testsupport
