/*
 * Wraps libcups so the print panel can list printers, submit a file as a job and poll that job
 * until it ends. destinations() and submit() talk over CUPS_HTTP_DEFAULT, the connection libcups
 * keeps per thread. follow() then asks the scheduler about the number that submit() returned.
 * Every failure goes through lastCupsError, which reads the thread's last IPP status, so it must
 * run right after the failing call and before any other libcups request. For a service-unavailable
 * status, a separate connection probe decides whether the message is replaced by where the
 * scheduler was looked for and what named that place.
 */
#include "CupsPrinting.h"

#include <algorithm>
#include <chrono>
#include <cups/cups.h>
#include <fmt/format.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <strings.h>
#include <thread>

namespace platform {
namespace {

// The domain of every error built in this file, so callers can tell scheduler errors from others.
constexpr std::string_view kCupsErrorDomain = "CUPS";

// The client.conf (of the user, then of the system) whose ServerName line
// names the scheduler, if one does.
std::optional<std::string> clientConfNamingServer() {
    // An empty HOME or CUPS_SERVERROOT counts as unset; the user's file is searched before the
    // system's.
    const char* home = std::getenv("HOME");
    const char* serverRoot = std::getenv("CUPS_SERVERROOT");
    std::vector<std::string> confs;
    if (home && *home) confs.push_back(std::string(home) + "/.cups/client.conf");
    confs.push_back(std::string(serverRoot && *serverRoot ? serverRoot : "/etc/cups") + "/client.conf");
    for (const auto& conf : confs) {
        std::ifstream in(conf);
        // A file that cannot be opened yields no lines and is skipped. Only each line's first word
        // is compared, case-insensitively, so a line commented out as "#ServerName" does not
        // count.
        for (std::string line; std::getline(in, line);) {
            std::string word;
            std::istringstream(line) >> word;
            if (strcasecmp(word.c_str(), "ServerName") == 0) return conf;
        }
    }
    return std::nullopt;
}

// Where libcups looks for the scheduler, and what chose that place.
std::string schedulerPlace() {
    std::string server = cupsServer();
    // A server starting with '/' is a local socket path, which has no port; otherwise, e.g. server
    // localhost and port 631 give "at localhost:631".
    std::string where = server.starts_with('/') ? "at the socket " + server : fmt::format("at {}:{}", server, ippPort());
    std::string chosenBy;
    if (const char* variable = std::getenv("CUPS_SERVER"); variable && *variable)
        chosenBy = "named by CUPS_SERVER";
    else if (auto conf = clientConfNamingServer())
        chosenBy = "named by ServerName in " + *conf;
    else
        chosenBy = "CUPS's default; CUPS_SERVER or ServerName in ~/.cups/client.conf or /etc/cups/client.conf name another";
    return fmt::format("{} ({})", where, chosenBy);
}

// True when nothing takes a connection where libcups looks for the
// scheduler.
bool schedulerUnreachable() {
    // Opens its own connection (blocking, 2000 ms timeout) instead of using the thread's default
    // one, so the probe leaves CUPS_HTTP_DEFAULT untouched.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 2000, nullptr);
    if (!http) return true;
    httpClose(http);
    return false;
}

// The scheduler's last word on this thread, as an error. libcups reports a
// scheduler it could not reach as "service unavailable" with whatever
// errno was left ("Bad file descriptor"): that is said as it is, with the
// place it was looked for.
Error lastCupsError(std::string_view what) {
    const char* text = cupsLastErrorString();
    // Falls back to the status code's name when libcups left no message text.
    std::string reason = text && *text ? text : ippErrorString(cupsLastError());
    // The probe only runs for service-unavailable, so other errors keep the scheduler's own
    // message and cost no extra connection.
    if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE && schedulerUnreachable())
        reason = "no CUPS scheduler answers " + schedulerPlace();
    return Error::withDescription(std::string(kCupsErrorDomain), static_cast<std::int64_t>(cupsLastError()),
                                  fmt::format("{}: {}", what, reason));
}

// Carries the count that cupsFreeDests needs, since unique_ptr itself holds only the pointer.
struct DestinationsDeleter {
    int count = 0;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};

// Owns the array that cupsAddOption grows; add stores the returned count and the possibly moved
// pointer, and the destructor frees both together.
struct OptionsList {
    int count = 0;
    cups_option_t* options = nullptr;
    ~OptionsList() { cupsFreeOptions(count, options); }
    void add(const char* name, const char* value) { count = cupsAddOption(name, value, count, &options); }
};

// Maps IPP end states; anything else reads as Completed, so callers pass only a state already
// known to have ended.
PrintJobOutcome::State jobEndState(int state) {
    switch (state) {
        case IPP_JSTATE_STOPPED: return PrintJobOutcome::State::Stopped;
        case IPP_JSTATE_CANCELED: return PrintJobOutcome::State::Cancelled;
        case IPP_JSTATE_ABORTED: return PrintJobOutcome::State::Aborted;
        default: return PrintJobOutcome::State::Completed;
    }
}

// The scheduler's words on a job: the printer's message, else the job's,
// else its reasons (without the ones that say all is well).
std::string jobReason(ipp_t* response) {
    // The printer's message is tried first, then the job's; the first non-empty one wins.
    for (const char* name : {"job-printer-state-message", "job-state-message"}) {
        if (ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_TEXT)) {
            if (const char* text = ippGetString(a, 0, nullptr); text && *text) return text;
        }
    }
    std::string reasons;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            std::string_view r = ippGetString(a, i, nullptr);
            // e.g. reasons [none, printer-stopped, job-hold] give "printer-stopped, job-hold".
            if (r == "none" || r == "job-completed-successfully") continue;
            reasons += (reasons.empty() ? "" : ", ") + std::string(r);
        }
    }
    return reasons;
}

bool hasReason(ipp_t* response, std::string_view reason) {
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            if (reason == ippGetString(a, i, nullptr)) return true;
        }
    }
    return false;
}

}  // namespace

Expected<std::vector<PrintDestination>> CupsPrinting::destinations() {
    // libcups remembers the scheduler a thread found first; the question
    // goes to the one the environment and client.conf name now.
    cupsSetServer(nullptr);
    cups_dest_t* raw = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &raw);
    // Wrapped at once so the list is freed on every return path, including the error one.
    std::unique_ptr<cups_dest_t, DestinationsDeleter> dests(raw, DestinationsDeleter{count});
    // A scheduler without printers answers "not found": no destinations, no error.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        return Unexpected(lastCupsError("The print system cannot be asked for its printers"));
    std::vector<PrintDestination> out;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& d = raw[i];
        PrintDestination p;
        // The strings are copied because dests frees the libcups list when this function returns.
        p.name = d.name;
        if (d.instance) p.instance = d.instance;
        if (const char* info = cupsGetOption("printer-info", d.num_options, d.options)) p.info = info;
        p.isDefault = d.is_default != 0;
        out.push_back(std::move(p));
    }
    // libcups lists them by name; the default goes first.
    std::stable_partition(out.begin(), out.end(), [](const PrintDestination& p) { return p.isDefault; });
    return out;
}

Expected<int> CupsPrinting::submit(const PrintDestination& destination, const std::string& title,
                                   const std::filesystem::path& file, std::string_view format, int copies) {
    // The file is opened before any job exists, so an unreadable file creates nothing on the
    // scheduler.
    std::ifstream in(file, std::ios::binary);
    if (!in) return Unexpected(Error::posix(errno, file.string()));
    // The instance's own options (from lpoptions) go with the job.
    OptionsList options;
    // A destination that cannot be looked up just sends no saved options.
    if (cups_dest_t* named = cupsGetNamedDest(CUPS_HTTP_DEFAULT, destination.name.c_str(),
                                              destination.instance.empty() ? nullptr : destination.instance.c_str())) {
        for (int i = 0; i < named->num_options; ++i) {
            std::string_view n = named->options[i].name;
            // The printer's own description attributes are no job options.
            if (n.starts_with("printer-") || n.starts_with("marker-") || n == "device-uri") continue;
            options.add(named->options[i].name, named->options[i].value);
        }
        cupsFreeDests(1, named);
    }
    // Added after the saved options so that cupsAddOption replaces any lpoptions copies value;
    // zero or a negative count becomes 1.
    options.add("copies", std::to_string(std::max(1, copies)).c_str());

    const char* name = destination.name.c_str();
    int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name, title.c_str(), options.count, options.options);
    // Job 0 means the scheduler created nothing, so there is nothing to cancel.
    if (job == 0) return Unexpected(lastCupsError(fmt::format("{} refused the job", destination.displayName())));
    // A NUL-terminated copy, since a string_view need not end in one.
    std::string format_(format);
    // The error is read before cancelling, because cupsCancelJob2 overwrites the thread's last
    // status.
    auto abandon = [&](std::string_view what) {
        Error e = lastCupsError(what);
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name, job, 0);
        return Unexpected(std::move(e));
    };
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name, job, title.c_str(), format_.c_str(), 1) != HTTP_STATUS_CONTINUE)
        return abandon(fmt::format("{} did not take the document", destination.displayName()));
    char buffer[65536];
    // e.g. a 150000-byte file goes as 65536, 65536 and 18928 bytes; the last short read sets eof
    // and ends the loop, while gcount still reports its bytes.
    while (in) {
        in.read(buffer, sizeof buffer);
        std::streamsize n = in.gcount();
        if (n > 0 && cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, static_cast<std::size_t>(n)) != HTTP_STATUS_CONTINUE)
            return abandon(fmt::format("Sending the document to {} failed", destination.displayName()));
    }
    // bad() marks a real read failure, unlike the eof and fail of a normal end. The document is
    // finished before the job is cancelled so the connection leaves its streaming state.
    if (in.bad()) {
        cupsFinishDocument(CUPS_HTTP_DEFAULT, name);
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name, job, 0);
        return Unexpected(Error::posix(EIO, file.string()));
    }
    // Statuses above IPP_STATUS_OK_EVENTS_COMPLETE are errors; the successful ones lie at or below
    // it.
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return abandon(fmt::format("{} refused the document", destination.displayName()));
    return job;
}

Expected<PrintJobOutcome> CupsPrinting::follow(int jobId, double interval, const std::atomic<bool>& stop) {
    // Only these attributes are requested, which is all that jobReason, hasReason and the state
    // check read.
    static const char* const kAttributes[] = {"job-state", "job-state-reasons", "job-printer-state-message",
                                              "job-state-message"};
    char uri[HTTP_MAX_URI];
    // The URI's host is fixed to localhost; the request itself goes over CUPS_HTTP_DEFAULT.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", jobId);
    for (;;) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
        // cupsDoRequest takes ownership of request, so only the response is deleted here.
        ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/");
        if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
            Error e = lastCupsError(fmt::format("The print system lost job {}", jobId));
            ippDelete(response);
            return Unexpected(std::move(e));
        }
        int state = ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0);
        // A job whose printer stopped waits for a person to start the
        // printer again: it ends here, with the printer's words.
        bool printerStopped = state == IPP_JSTATE_PENDING && hasReason(response, "printer-stopped");
        // IPP_JSTATE_STOPPED is the lowest of the end states (stopped, canceled, aborted,
        // completed), so >= catches each of them.
        if (state >= IPP_JSTATE_STOPPED || printerStopped) {
            PrintJobOutcome outcome{printerStopped ? PrintJobOutcome::State::Stopped : jobEndState(state), jobReason(response)};
            ippDelete(response);
            return outcome;
        }
        ippDelete(response);
        // The wait is cut into 20 ms sleeps so that a stop is noticed within about 20 ms instead
        // of after a whole interval; e.g. an interval of 2.0 gives about 100 checks.
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(interval);
        while (std::chrono::steady_clock::now() < until) {
            // Stop is checked only between requests, so a blocking request in flight still runs
            // its course first.
            if (stop.load()) return Unexpected(Error::withDescription(std::string(kCupsErrorDomain), 0,
                                                                      fmt::format("Stopped following job {}", jobId)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

std::string CupsPrinting::stateName(PrintJobOutcome::State state) {
    switch (state) {
        case PrintJobOutcome::State::Completed: return "completed";
        case PrintJobOutcome::State::Stopped: return "stopped";
        case PrintJobOutcome::State::Cancelled: return "cancelled";
        case PrintJobOutcome::State::Aborted: return "aborted";
    }
    // Reached only for a value outside the four enumerators.
    return "ended";
}

}  // namespace platform
