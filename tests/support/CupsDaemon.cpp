/*
 * Sets up a private CUPS scheduler for a test. The constructor writes cupsd.conf, cups-files.conf,
 * printers.conf and one PPD per printer into a temporary folder. It then starts cupsd and polls
 * its socket until the scheduler reports as many destinations as printers were asked for. Only
 * then does it set CUPS_SERVER, which lasts until the destructor resets it just before ending
 * cupsd. jobs() and log() read from the running scheduler and its error log.
 */
#include "CupsDaemon.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <cups/cups.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

// The constructor checks this path for execute permission before spawning, so a missing cupsd
// becomes failure_ rather than an error from the spawn.
constexpr const char* kCupsd = "/usr/sbin/cupsd";

// A printer that takes PDF, PNG, JPEG and plain text as they are: each
// document reaches the device byte for byte, through CUPS's copying filter
// gziptoany (a queue with no filter at all writes nothing to a file device).
constexpr const char* kPdfPrinterPPD = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "FILES.PPD"
*Manufacturer: "Test"
*Product: "(File printer)"
*ModelName: "File printer"
*ShortNickName: "File printer"
*NickName: "File printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsManualCopies: True
*cupsFilter2: "application/pdf application/pdf 0 gziptoany"
*cupsFilter2: "image/png image/png 0 gziptoany"
*cupsFilter2: "image/jpeg image/jpeg 0 gziptoany"
*cupsFilter2: "text/plain text/plain 0 gziptoany"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
)PPD";

// The three names are written as User, Group and SystemGroup into cups-files.conf.
struct DaemonUsers {
    std::string user, group;  // whom filters run as: never root (cupsd refuses it)
    std::string systemGroup;  // administrators: must differ from group
};

// As root, filters run as lp:lp with root as administrators. Otherwise the current effective user
// and group names are used, falling back to "nobody" and "nogroup" when a lookup returns null,
// with lp as the administrators.
DaemonUsers daemonUsers() {
    if (::geteuid() == 0) return {"lp", "lp", "root"};
    const passwd* pw = ::getpwuid(::geteuid());
    const group* gr = ::getgrgid(::getegid());
    // Running as a user, the scheduler cannot change users at all.
    return {pw ? pw->pw_name : "nobody", gr ? gr->gr_name : "nogroup", "lp"};
}

// A connection to the scheduler's socket that answers a request.
http_t* connectTo(const std::filesystem::path& socket) {
    // AF_LOCAL makes the path a Unix socket, so the port is ignored. The call blocks, with a 5000
    // ms timeout, and returns null when it cannot connect; every caller checks for that.
    return httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
}

}  // namespace

// A non-empty LANTREL_REQUIRE_BROWSER is enough. CI must be exactly "true", so CI=1 alone returns
// false.
bool daemonsRequired() {
    const char* ci = std::getenv("CI");
    const char* require = std::getenv("LANTREL_REQUIRE_BROWSER");
    return (ci && std::string_view(ci) == "true") || (require && *require);
}

CupsDaemon::CupsDaemon() : CupsDaemon(std::vector<Printer>{Printer{"Files", true}}) {}

// folder_ is initialised from dir_, so dir_ must stay declared before folder_ in the class.
CupsDaemon::CupsDaemon(std::vector<Printer> printers) : folder_(dir_.path()) {
    namespace fs = std::filesystem;
    // The filters run as another user: they must reach the spool.
    ::chmod(folder_.c_str(), 0755);
    // These are the folders cups-files.conf and the device URIs name. create_directories also
    // makes parents, so the order of the list does not matter.
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "out", "ppd"}) fs::create_directories(folder_ / sub);
    ::chmod((folder_ / "out").c_str(), 0777);
    auto users = daemonUsers();
    const std::string f = folder_.string();
    // Listen on a path inside the folder keeps the scheduler off the network. The policy lets
    // anyone submit and manage jobs without authentication.
    writeFile(folder_ / "cupsd.conf", fmt::format(R"(Listen {0}/cups.sock
LogLevel debug
MaxLogSize 0
Browsing No
WebInterface No
DefaultAuthType None
JobRetryLimit 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)",
                                                  f));
    // Every root, spool and log points inside the folder, while filters and data come from the
    // system install. FileDevice Yes is what allows the file: device URIs below.
    writeFile(folder_ / "cups-files.conf", fmt::format(R"(ServerRoot {0}
RequestRoot {0}/spool
TempDir {0}/spool/tmp
CacheDir {0}/cache
StateDir {0}/state
ErrorLog {0}/log/error_log
AccessLog {0}/log/access_log
PageLog {0}/log/page_log
FileDevice Yes
ServerBin /usr/lib/cups
DataDir /usr/share/cups
User {1}
Group {2}
SystemGroup {3}
)",
                                                       f, users.user, users.group, users.systemGroup));
    std::string conf;
    for (const auto& p : printers) {
        std::string device = p.brokenDevice ? "file://" + f + "/no-such-folder/" + p.name : "file://" + output(p.name).string();
        // The same keyword opens and closes the section; DefaultPrinter marks the default queue.
        conf += fmt::format("<{} {}>\nInfo {}\nDeviceURI {}\nState Idle\nAccepting {}\nShared No\nErrorPolicy abort-job\n</{}>\n",
                            p.isDefault ? "DefaultPrinter" : "Printer", p.name, p.info, device, p.accepting ? "Yes" : "No",
                            p.isDefault ? "DefaultPrinter" : "Printer");
        // Every queue gets the same PPD, named after its printer.
        writeFile(folder_ / "ppd" / (p.name + ".ppd"), kPdfPrinterPPD);
    }
    writeFile(folder_ / "printers.conf", conf);

    // The configuration is already written at this point, so the folder and its files exist even
    // when cupsd is absent.
    if (::access(kCupsd, X_OK) != 0) {
        failure_ = std::string(kCupsd) + " is not installed (Debian package cups-daemon)";
        return;
    }
    const std::string out = (folder_ / "log/cupsd.out").string();
    // -f keeps cupsd in the foreground, so pid_ is the scheduler itself. Its stdout and stderr go
    // to cupsd.out for the failure messages.
    pid_ = spawnLogged({kCupsd, "-f", "-c", (folder_ / "cupsd.conf").string(), "-s", (folder_ / "cups-files.conf").string()}, out);
    if (pid_ < 0) {
        failure_ = fmt::format("cannot start {}: {}", kCupsd, std::strerror(errno));
        return;
    }
    // Ready once it answers on its socket.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // An early exit is reported with both cupsd.out and the error log.
        if (hasExited(pid_)) {
            failure_ = "cupsd ended at once: " + readFile(out) + readFile(folder_ / "log/error_log");
            return;
        }
        // The socket file can appear before the scheduler answers. A failed connection or a short
        // count just waits 50 ms and tries again.
        if (fs::exists(socket())) {
            if (http_t* http = connectTo(socket())) {
                cups_dest_t* dests = nullptr;
                int n = cupsGetDests2(http, &dests);
                cupsFreeDests(n, dests);
                httpClose(http);
                // Readiness means every printer was loaded: with two printers asked for, a reply
                // of one destination keeps polling.
                if (n == static_cast<int>(printers.size())) {
                    // CUPS_SERVER is set only on success and is left untouched on every failure
                    // path.
                    server_.emplace("CUPS_SERVER", socket().c_str());
                    return;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "cupsd did not answer on its socket: " + log();
    endProcess(pid_);
}

// The environment is restored before the process is ended.
CupsDaemon::~CupsDaemon() {
    server_.reset();
    endProcess(pid_);
}

std::string CupsDaemon::log() const { return readFile(folder_ / "log/error_log"); }

std::vector<CupsDaemon::Job> CupsDaemon::jobs() const {
    std::vector<Job> out;
    http_t* http = connectTo(socket());
    if (!http) return out;
    cups_job_t* jobs = nullptr;
    // A null destination with 0 for "my jobs" asks for every queue's jobs, and CUPS_WHICHJOBS_ALL
    // includes finished ones. A negative or zero count adds nothing.
    int n = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < n; ++i) out.push_back({jobs[i].id, jobs[i].dest, jobs[i].title, static_cast<int>(jobs[i].state)});
    cupsFreeJobs(n, jobs);
    httpClose(http);
    // Sorted by job id, which gives the oldest-first order the header promises.
    std::sort(out.begin(), out.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
    return out;
}

}  // namespace testsupport
