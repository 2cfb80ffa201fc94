#pragma once

// The real lantrel binary driven from the tests, as a person drives it.
//
// runScript() pipes a list of commands in and answers all that it printed:
// the console echoes each command ("> tap Edit") before the screen it
// prints, so screenAfter() finds the screen that a command brought.
//
// LantrelProcess keeps the program running and writes commands to it one at
// a time while the test reads what it prints. Its input and output are
// pipes, or a pseudo-terminal (Terminal::Yes): then the program takes a
// person at a terminal (a prompt without the echo of the command, the
// screen printed again whenever it changes, the log in a file of the home
// instead of on the terminal).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace binarytest {

// Runs lantrel on the home with the flags and the commands (English, C
// locale). Standard error goes to *log when given, else nowhere. The
// program must end with the status (0: every command worked; 1: some
// command failed).
inline std::string runScript(const std::filesystem::path& home, const std::string& flags,
                             const std::vector<std::string>& commands, std::string* log = nullptr, int expectedStatus = 0) {
    std::string script;
    for (auto& c : commands) script += c + "\n";
    testsupport::writeFile(home / "commands", script);
    std::string errors = (home / "stderr").string();
    int status = -1;
    std::string out = testsupport::runCommand("LANGUAGE=en LC_ALL= LANG=C.UTF-8 " + std::string(LANTREL_BINARY) + " --home '" +
                                                  home.string() + "' " + flags + " < '" + (home / "commands").string() +
                                                  "' 2>'" + errors + "'",
                                              &status);
    EXPECT_EQ(status, expectedStatus) << out;
    if (log) *log = testsupport::readFile(errors);
    return out;
}

// Sets up the home's mail account as a user does: lantrel mail-account set,
// the password on standard input.
inline void setUpMailAccount(const std::filesystem::path& home, const std::string& url, const std::string& user,
                             const std::string& password, const std::string& sender = "Ann Lee <ann@example.org>") {
    testsupport::writeFile(home / "password", password + "\n");
    int status = -1;
    std::string out = testsupport::runCommand(std::string(LANTREL_BINARY) + " --home '" + home.string() + "' mail-account set '" +
                                                  url + "' '" + sender + "' '" + user + "' < '" + (home / "password").string() + "' 2>&1",
                                              &status);
    std::filesystem::remove(home / "password");
    EXPECT_EQ(status, 0) << out;
}

// The screen printed after the first (or, with last, the last) echo of the
// command, up to the next command; empty when the command is not there.
inline std::string screenAfter(const std::string& out, const std::string& command, bool last = false) {
    std::string echo = "> " + command + "\n";
    auto at = last ? out.rfind(echo) : out.find(echo);
    if (at == std::string::npos) return {};
    at += echo.size();
    auto end = out.find("\n> ", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

enum class Terminal { No, Yes };

class LantrelProcess {
public:
    // Starts lantrel --home HOME with the extra arguments. On pipes its
    // standard error goes nowhere; on a terminal it goes to the terminal,
    // as it does for a person.
    LantrelProcess(const std::filesystem::path& home, Terminal terminal, std::vector<std::string> arguments = {})
        : terminal_(terminal == Terminal::Yes) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int childEnd[2] = {-1, -1};
        if (terminal_) {
            int primary = -1, secondary = -1;
            struct winsize size {};
            size.ws_row = 50;
            size.ws_col = 200;
            if (::openpty(&primary, &secondary, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_adddup2(&actions, secondary, fd);
            posix_spawn_file_actions_addclose(&actions, primary);
            input_ = output_ = primary;
            childEnd[0] = secondary;
        } else {
            int in[2], out[2];
            if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, in[1]);
            posix_spawn_file_actions_addclose(&actions, out[0]);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            input_ = in[1];
            output_ = out[0];
            childEnd[0] = in[0];
            childEnd[1] = out[1];
        }
        std::vector<std::string> argv = {LANTREL_BINARY, "--home", home.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : childEnd) {
            if (fd >= 0) ::close(fd);
        }
        if (rc != 0) throw std::runtime_error("cannot start lantrel");
    }
    ~LantrelProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0 && input_ != output_) ::close(input_);
        if (output_ >= 0) ::close(output_);
    }
    LantrelProcess(const LantrelProcess&) = delete;
    LantrelProcess& operator=(const LantrelProcess&) = delete;

    // On a terminal a command goes in once the program has shown the prompt
    // for it, as a person types: a command typed ahead is echoed on a line
    // of its own, and the screen it brings then follows the late prompt on
    // the prompt's line, where it would be taken for a typed command.
    void send(const std::string& command) {
        if (terminal_) awaitPrompt();
        std::string line = command + "\n";
        sentAt_ = transcript_.size();
        ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // While waiting on pipes, "wait 1" goes in whenever the program was
    // quiet for a second and a half (it only runs while it has commands);
    // on a terminal nothing is typed for the test.
    void setNudging(bool on) { nudging_ = on; }

    // Reads until a line after the ones already taken holds the text (or
    // satisfies the test), and answers that line; the lines up to it are
    // taken. Lines of typed commands ("> ...") are skipped. Nothing after
    // the time or at the end of the output.
    std::optional<std::string> lineWhere(const std::function<bool(const std::string&)>& test, double seconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            while (taken_ < transcript_.size()) {
                auto end = transcript_.find('\n', taken_);
                if (end == std::string::npos) break;
                std::string line = transcript_.substr(taken_, end + 1 - taken_);
                taken_ = end + 1;
                if (!line.starts_with("> ") && test(line)) return line;
            }
            if (std::chrono::steady_clock::now() >= deadline || !readSome(1500)) return std::nullopt;
        }
    }
    std::optional<std::string> lineWith(const std::string& text, double seconds = 60) {
        return lineWhere([&](const std::string& line) { return line.find(text) != std::string::npos; }, seconds);
    }
    // Reads what comes for that long.
    void readFor(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!readSome(static_cast<int>(std::max<long>(1, left.count())), false)) return;
        }
    }

    // Ends the program with "quit" and answers its status.
    int quit() {
        send("quit");
        while (readSome(60000, false)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Ends the program with "quit" and answers its status; nothing when it
    // has not ended within the time (the destructor then ends it).
    std::optional<int> quitWithin(double seconds) {
        send("quit");
        auto status = endWithin(seconds);
        if (!status) return std::nullopt;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // Waits for the program to end and answers how it ended (the wait
    // status); nothing when it has not ended within the time (the
    // destructor then ends it).
    std::optional<int> endWithin(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            // What it prints on its way out; a closed output is only waited on.
            if (!readSome(100, false)) ::poll(nullptr, 0, 100);
        }
        pid_ = -1;
        return status;
    }

    pid_t pid() const { return pid_; }
    // Sends the program a signal and answers how it ended (the wait status).
    int signalAndWait(int signal) {
        ::kill(pid_, signal);
        while (readSome(60000, false)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // All that the program printed so far (a terminal's carriage returns
    // left out).
    const std::string& transcript() const { return transcript_; }
    std::size_t taken() const { return taken_; }

private:
    // Reads what is there within the time; false at the end of the output.
    // A quiet pipe is nudged.
    bool readSome(int milliseconds, bool nudge = true) {
        pollfd p{output_, POLLIN, 0};
        int ready = ::poll(&p, 1, milliseconds);
        if (ready < 0) return false;
        if (ready == 0) {
            if (nudge && nudging_ && !terminal_) send("wait 1");
            return true;
        }
        char buffer[4096];
        ssize_t n = ::read(output_, buffer, sizeof buffer);
        // A terminal whose program has ended answers EIO.
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\r') transcript_ += buffer[i];
        }
        return true;
    }

    // Reads until the program waits at its prompt: something came since
    // the last command, and the last thing printed is the prompt ("> ").
    // Without a prompt (a log line printed after it, on a terminal that
    // carries the log) five quiet seconds do, ten seconds at most.
    void awaitPrompt() {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        auto grew = Clock::now();
        std::size_t size = transcript_.size();
        for (;;) {
            bool answered = transcript_.size() > sentAt_;
            if (answered && transcript_.ends_with("> ")) return;
            auto now = Clock::now();
            if (now >= deadline || (answered && now - grew >= std::chrono::seconds(5))) return;
            if (!readSome(100, false)) return;
            if (transcript_.size() != size) {
                size = transcript_.size();
                grew = Clock::now();
            }
        }
    }

    bool terminal_ = false;
    bool nudging_ = true;
    std::size_t sentAt_ = 0;  // the transcript's size when the last command went in
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string transcript_;
    std::size_t taken_ = 0;
};

}  // namespace binarytest
