#pragma once

// Helpers shared by the tests.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh private folder under the system temporary directory, removed with
// everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view contents);
// Path of a file under tests/fixtures/.
std::filesystem::path fixture(std::string_view relative);
// Runs a shell command with /dev/null as its standard input and answers its
// standard output; the exit status goes to *status.
std::string runCommand(const std::string& command, int* status = nullptr);
// The python3 to run: the distribution's interpreter, which starts at once,
// rather than a shell shim found first on the PATH.
std::string python3();

// Polls `done` every few milliseconds until it answers true (true) or
// `seconds` pass (false), for work that another thread finishes.
bool waitFor(const std::function<bool()>& done, double seconds = 10);

// A program started with its standard output on a pipe (and /dev/null as
// its standard input), for tests that wait for a child to reach a point and
// then kill it.
struct ChildProcess {
    int pid = -1;
    int output = -1;  // the read end of the child's standard output
};
// Starts argv[0] (a path) with the arguments; throws when it cannot start.
// Its standard error goes to errorFile when one is given.
ChildProcess spawnWithOutput(const std::vector<std::string>& argv, const std::filesystem::path& errorFile = {});
// Reads from a descriptor up to and with the first newline, or to the end.
std::string readLine(int fd);

// A daemon a test starts and ends: argv[0] (found on the PATH) with
// /dev/null as its standard input, its standard output and error appended to
// `log`, and the environment of this process, where `environment`
// ("NAME=value", when given) replaces that variable. Answers the pid, or -1
// (errno saying why) when it cannot start.
int spawnLogged(const std::vector<std::string>& argv, const std::filesystem::path& log, const std::string& environment = {});
// True (and the pid set to -1) once the child has ended.
bool hasExited(int& pid);
// The processes running now, each pid with its command line (the arguments
// joined by NUL bytes, as /proc gives them). A process that ends while the
// list is made is simply not in it.
std::vector<std::pair<int, std::string>> processCommandLines();
// SIGTERM, then SIGKILL when it has not ended within five seconds; the pid
// becomes -1.
void endProcess(int& pid);

// Sets an environment variable (nullptr: unsets it) for the life of the
// object, then restores the old state.
class EnvScope {
public:
    EnvScope(const char* name, const char* value);
    ~EnvScope();
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace testsupport
