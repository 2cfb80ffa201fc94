#pragma once

// A CUPS scheduler of the test's own: cupsd (Debian's cups-daemon) in the
// foreground with a folder of its own for its configuration, socket,
// spool, state and logs, and printers that write each job into a file of
// that folder (a file: device; a small PPD makes the queue take PDF, PNG,
// JPEG and plain text, each passed to the file as it came). CUPS_SERVER points at its
// socket while the object lives; the daemon is ended with it.
//
// A printer may refuse jobs (Accepting No), or have a device that cannot
// be written (its jobs are aborted with the scheduler's reason).
//
// In CI (daemonsRequired()) a test that cannot start its daemon fails;
// elsewhere it is skipped: LANTREL_NEED_DAEMON(daemon) does one or the
// other.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// True in CI (CI=true, or LANTREL_REQUIRE_BROWSER set): the daemons the
// tests need are installed there, so a daemon that does not start is a
// failure, not a reason to skip.
bool daemonsRequired();

class CupsDaemon {
public:
    struct Printer {
        std::string name;
        bool isDefault = false;
        bool accepting = true;
        bool brokenDevice = false;  // its jobs are aborted
        std::string info = "Writes each job to a file";
    };
    struct Job {
        int id = 0;
        std::string printer;
        std::string title;
        int state = 0;  // IPP job state: 9 completed, 8 aborted, 7 cancelled, 6 stopped
    };

    // One printer, "Files", the default.
    CupsDaemon();
    explicit CupsDaemon(std::vector<Printer> printers);
    ~CupsDaemon();
    CupsDaemon(const CupsDaemon&) = delete;
    CupsDaemon& operator=(const CupsDaemon&) = delete;

    bool running() const { return pid_ > 0; }
    // Why it is not running.
    const std::string& failure() const { return failure_; }
    std::filesystem::path socket() const { return folder_ / "cups.sock"; }
    // The file the printer's last job was written to.
    std::filesystem::path output(std::string_view printer) const { return folder_ / "out" / printer; }
    // The scheduler's log.
    std::string log() const;
    // Every job the scheduler knows, oldest first.
    std::vector<Job> jobs() const;

private:
    TempDir dir_;
    std::filesystem::path folder_;
    int pid_ = -1;
    std::string failure_;
    std::optional<EnvScope> server_;
};

}  // namespace testsupport

#define LANTREL_NEED_DAEMON(daemon, what)                                                      \
    do {                                                                                       \
        if (!(daemon).running()) {                                                             \
            if (::testsupport::daemonsRequired()) FAIL() << what << ": " << (daemon).failure(); \
            GTEST_SKIP() << what << " cannot be started here: " << (daemon).failure();         \
        }                                                                                      \
    } while (0)
