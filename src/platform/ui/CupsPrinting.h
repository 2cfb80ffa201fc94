#pragma once

// The print system under the print panel: the CUPS scheduler that libcups
// finds (the environment variable CUPS_SERVER, ~/.cups/client.conf,
// /etc/cups/client.conf, else the local scheduler's socket).
//
// destinations() asks the scheduler for its printers (and the instances a
// user defined in lpoptions), the default one first. submit() hands a file
// of a known format to one of them as a new job and answers the job's
// number only once the scheduler accepted the whole document; follow()
// asks after the job until the scheduler says it ended (completed,
// cancelled, aborted) or stopped, and answers that state with the
// scheduler's own words for it.
//
// When no scheduler answers, a call's error says so, where it was looked
// for (the socket, or host and port) and what named that place
// (CUPS_SERVER, the ServerName line of a client.conf, or CUPS's default).
//
// Every call blocks on the scheduler: the print panel makes them on a
// thread of its own, except the destination list, which is a question to
// the local socket. libcups keeps a connection per thread, so the calls may
// come from any thread.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace platform {

struct PrintDestination {
    std::string name;      // the queue's name
    std::string instance;  // empty, or the lpoptions instance
    std::string info;      // the printer's description ("printer-info"), may be empty
    bool isDefault = false;

    // "name" or "name/instance", as lp -d takes it.
    std::string displayName() const { return instance.empty() ? name : name + "/" + instance; }
};

// How a job ended, as the scheduler reports it.
struct PrintJobOutcome {
    enum class State { Completed, Stopped, Cancelled, Aborted };
    State state = State::Completed;
    // The scheduler's words: the printer's state message for the job, else
    // its job-state-reasons; empty when it gave none.
    std::string reason;
};

class CupsPrinting {
public:
    // The destinations, the default first, then the others by name. An
    // error when the scheduler cannot be reached or refuses to answer.
    static Expected<std::vector<PrintDestination>> destinations();

    // Sends the file as a new job named `title` (job-name), with the
    // document format (a MIME type the scheduler knows) and the number of
    // copies. Answers the job number once the scheduler has accepted the
    // document; its refusal (or a broken connection) is the error, with the
    // scheduler's message.
    static Expected<int> submit(const PrintDestination& destination, const std::string& title,
                                const std::filesystem::path& file, std::string_view format, int copies);

    // Asks after the job every `interval` seconds until it ended or stopped.
    // An error when the scheduler cannot be asked any more, or when `stop`
    // became true (the program is ending).
    static Expected<PrintJobOutcome> follow(int jobId, double interval, const std::atomic<bool>& stop);

    // The text of a job's end state ("completed", "stopped", ...).
    static std::string stateName(PrintJobOutcome::State state);
};

}  // namespace platform
