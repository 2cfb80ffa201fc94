/*
 * Starts a private D-Bus system bus and an avahi-daemon for tests, and reads back what
 * avahi-browse resolves. The constructor takes this process's system bus address, which must name
 * one unix socket path, starts dbus-daemon there and then avahi-daemon in its own network and
 * mount namespaces on one end of a veth pair. startNeighbour adds a second bus and daemon and
 * moves the far end of the pair into that daemon's namespace, so it needs the host daemon running
 * and root. Each failed step records its reason in failure_ and stops. SilentBus takes the same
 * socket path instead and accepts connections without ever answering them.
 */
#include "AvahiTestDaemon.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testsupport {

namespace {

// A D-Bus address naming a unix socket by path; what follows the prefix is the socket's file name.
constexpr std::string_view kPathPrefix = "unix:path=";

// A successful connect means a bus is listening at the path; the value-initialized address keeps
// the last sun_path byte zero even when strncpy cuts a long path.
bool canConnect(const std::filesystem::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// X_OK asks whether this process may run the file.
bool isExecutable(const char* path) { return ::access(path, X_OK) == 0; }

// A missing or unreadable log gives empty text instead of an exception, so callers can poll a log
// before the daemon has written it.
std::string logOf(const std::filesystem::path& path) {
    try {
        return readFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

// Counts matches that do not overlap: the search restarts after each one, so "aa" occurs twice in
// "aaaaa".
std::size_t countOf(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// avahi-browse writes names with "\DDD" (a decimal byte) and "\X" escapes.
std::string unescape(std::string_view text) {
    // "a\032b" becomes "a b", decimal 32 being a blank; "\." becomes "."; a backslash as the last
    // character stays as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 3))));
            i += 3;
        } else {
            out += text[++i];
        }
    }
    return out;
}

// Fields keep their escapes, which unescape removes later; a trailing separator gives a last empty
// field, and an empty line one empty field.
std::vector<std::string> split(std::string_view line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == separator) {
            fields.emplace_back(line.substr(start, i - start));
            start = i + 1;
        } else if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;  // an escaped character never separates
        }
    }
    return fields;
}

// The TXT field: "a=b" "c" ..., each string in double quotes.
std::vector<std::string> txtStrings(std::string_view field) {
    // Text between the strings is skipped; a backslash takes the next character as is, so "a\"b"
    // gives a"b; an unclosed string runs to the end.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '"') continue;
        std::string s;
        for (++i; i < field.size() && field[i] != '"'; ++i) {
            if (field[i] == '\\' && i + 1 < field.size()) ++i;
            s += field[i];
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

std::string AvahiTestDaemon::privateBusAddress() {
    // The process id keeps parallel test processes apart, each with its own socket folder.
    const auto folder = std::filesystem::temp_directory_path() / ("lantrel-bus-" + std::to_string(::getpid()));
    return std::string(kPathPrefix) + (folder / "system_bus_socket").string();
}

std::string AvahiTestDaemon::busAddress() {
    // Empty when the variable is unset, which the constructor then rejects.
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address ? address : "";
}

AvahiTestDaemon::AvahiTestDaemon(std::string_view hostName) {
    const std::string address = busAddress();
    // A ',' would mean a list of addresses, so only a single unix path is taken.
    if (!address.starts_with(kPathPrefix) || address.find(',') != std::string::npos) {
        failure_ = "the system bus address of this process is not a private socket path: " + address;
        return;
    }
    // Missing programs set failure_ and leave nothing started.
    if (!isExecutable("/usr/bin/dbus-daemon") || !isExecutable("/usr/sbin/avahi-daemon")) {
        failure_ = "dbus-daemon or avahi-daemon is not installed";
        return;
    }
    host_.name = hostName;
    // The host bus listens on the very socket this process's system bus address names, so code in
    // this process reaches it without change.
    host_.socket = address.substr(kPathPrefix.size());
    host_.files = dir_ / "host";
    neighbour_.name = kNeighbourName;
    // The neighbour's socket lies under dir_; onNeighbour points commands at it.
    neighbour_.socket = dir_ / "neighbour" / "system_bus_socket";
    neighbour_.files = dir_ / "neighbour";
    // The daemon starts only if its bus came up.
    if (startBus(host_)) startDaemon();
}

AvahiTestDaemon::~AvahiTestDaemon() {
    // The neighbour first, and for each host the daemon before its bus.
    for (Host* h : {&neighbour_, &host_}) {
        endProcess(h->daemonPid);
        endProcess(h->busPid);
        std::error_code ec;
        std::filesystem::remove(h->socket, ec);
    }
    std::error_code ec;
    // Removes the socket's folder, which succeeds only when it is empty; the error code keeps a
    // failure quiet.
    if (!host_.socket.empty()) std::filesystem::remove(host_.socket.parent_path(), ec);
}

std::string AvahiTestDaemon::neighbourBusAddress() const {
    return std::string(kPathPrefix) + neighbour_.socket.string();
}

bool AvahiTestDaemon::startBus(Host& host) {
    std::error_code ec;
    // Folders for the socket and for the configuration and logs; errors here show up later as a
    // bus that does not start.
    std::filesystem::create_directories(host.socket.parent_path(), ec);
    std::filesystem::create_directories(host.files, ec);
    std::filesystem::remove(host.socket, ec);  // left by an earlier bus of this process
    // A bus that lets everything through: only this test's programs use it.
    writeFile(host.files / "bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                       "<busconfig>\n"
                                       "  <type>system</type>\n"
                                       "  <listen>unix:path=" + host.socket.string() + "</listen>\n"
                                       "  <auth>EXTERNAL</auth>\n"
                                       "  <policy context=\"default\">\n"
                                       "    <allow user=\"*\"/>\n"
                                       "    <allow own=\"*\"/>\n"
                                       "    <allow send_type=\"method_call\"/>\n"
                                       "    <allow send_type=\"method_return\"/>\n"
                                       "    <allow send_type=\"signal\"/>\n"
                                       "    <allow send_type=\"error\"/>\n"
                                       "    <allow receive_type=\"method_call\"/>\n"
                                       "    <allow receive_type=\"method_return\"/>\n"
                                       "    <allow receive_type=\"signal\"/>\n"
                                       "    <allow receive_type=\"error\"/>\n"
                                       "  </policy>\n"
                                       "</busconfig>\n");
    // --nofork keeps dbus-daemon in the spawned process, so busPid is the bus itself and can be
    // watched and ended.
    host.busPid = spawnLogged({"/usr/bin/dbus-daemon", "--config-file=" + (host.files / "bus.conf").string(),
                               "--nofork", "--nopidfile", "--nosyslog"},
                              host.files / "bus.log", {});
    // The wait ends early if the bus exits, so a broken configuration does not cost the whole
    // limit of 10.
    waitFor([&] { return canConnect(host.socket) || hasExited(host.busPid); }, 10);
    // A pid of 0 or less means the spawn failed; a bus that never listened is ended and its log
    // becomes the failure.
    if (host.busPid <= 0 || !canConnect(host.socket)) {
        failure_ = "dbus-daemon did not start: " + logOf(host.files / "bus.log");
        endProcess(host.busPid);
        return false;
    }
    return true;
}

// avahi-daemon for `host` on its bus, once `setup` (shell text, run in the
// new namespaces) has made its network.
bool AvahiTestDaemon::startAvahi(Host& host, const std::string& interface, const std::string& setup) {
    // Limits the daemon to one interface and to IPv4, and turns off wide-area lookups and the
    // host-info and workstation records.
    writeFile(host.files / "avahi-daemon.conf", "[server]\n"
                                                "host-name=" + host.name + "\n"
                                                "use-ipv4=yes\n"
                                                "use-ipv6=no\n"
                                                "allow-interfaces=" + interface + "\n"
                                                "enable-dbus=yes\n"
                                                "[wide-area]\n"
                                                "enable-wide-area=no\n"
                                                "[publish]\n"
                                                "publish-hinfo=no\n"
                                                "publish-workstation=no\n"
                                                "[reflector]\n"
                                                "[rlimits]\n");
    // Its own network and its own /run (pid file and runtime folder).
    const std::string script = "export PATH=/usr/sbin:/sbin:$PATH && " + setup +
                               " && mount -t tmpfs tmpfs /run && exec /usr/sbin/avahi-daemon --no-drop-root "
                               "--no-chroot --no-rlimits -f " + (host.files / "avahi-daemon.conf").string();
    // unshare runs without --fork and the shell ends in exec, so the spawned pid becomes
    // avahi-daemon itself; startNeighbour finds the daemon's network namespace through that pid's
    // /proc entry.
    std::vector<std::string> argv = {"unshare"};
    // Without root, a user namespace mapping this user to root gives the rights to make the
    // network and the mount.
    if (::geteuid() != 0) argv.push_back("--map-root-user");
    for (const char* a : {"--net", "--mount", "--propagation", "private", "/bin/sh", "-c"}) argv.emplace_back(a);
    argv.push_back(script);
    host.daemonPid = spawnLogged(argv, host.files / "avahi.log",
                                 "DBUS_SYSTEM_BUS_ADDRESS=" + std::string(kPathPrefix) + host.socket.string());
    // Only the spawn is checked here; awaitAvahi waits for the daemon to be up.
    return host.daemonPid > 0;
}

bool AvahiTestDaemon::awaitAvahi(Host& host) {
    const auto log = host.files / "avahi.log";
    // started counts startup lines in the log; the count kept from the previous start (slot 0 for
    // the host, 1 for the neighbour) must grow, so a line left by an earlier start does not count
    // again.
    const auto started = [&] { return countOf(logOf(log), "Server startup complete"); };
    const std::size_t before = startsSeen_[&host == &host_ ? 0 : 1];
    // Up to 15, or until the daemon exits.
    waitFor([&] { return started() > before || hasExited(host.daemonPid); }, 15);
    if (host.daemonPid <= 0 || started() == before) {
        failure_ = "avahi-daemon did not start: " + logOf(log);
        endProcess(host.daemonPid);
        return false;
    }
    // The new count is kept for the next start of the same host.
    startsSeen_[&host == &host_ ? 0 : 1] = started();
    return true;
}

bool AvahiTestDaemon::startDaemon() {
    // Without a bus, or with a daemon already spawned, nothing is started and the answer is
    // running().
    if (host_.busPid <= 0 || host_.daemonPid > 0) return running();
    // A veth pair (so that multicast works); the far end stays here until a
    // neighbour takes it.
    return startAvahi(host_, "lantrel0",
                      "ip link set lo up && ip link add lantrel0 type veth peer name lantrel1 && "
                      "ip link set lantrel1 up && ip link set lantrel0 up && ip addr add 10.213.0.1/24 dev lantrel0") &&
           awaitAvahi(host_);
}

// Only avahi-daemon ends; the host's bus keeps running.
void AvahiTestDaemon::stopDaemon() { endProcess(host_.daemonPid); }

bool AvahiTestDaemon::startNeighbour() {
    // The neighbour's link is the far end made in the host daemon's namespace, so the host has to
    // be running first.
    if (!running()) return false;
    if (::geteuid() != 0) {
        failure_ = "a neighbour host needs root (its link is moved between network namespaces)";
        return false;
    }
    if (!startBus(neighbour_)) return false;
    // The neighbour waits for the far end of the veth pair, which is moved
    // into its network namespace from the daemon's.
    if (!startAvahi(neighbour_, "lantrel1",
                    "for i in $(seq 100); do ip link show lantrel1 >/dev/null 2>&1 && break; sleep 0.1; done && "
                    "ip link set lo up && ip link set lantrel1 up && ip addr add 10.213.0.2/24 dev lantrel1"))
        return false;
    // Only once the neighbour daemon's process exists does its pid name a namespace to move the
    // link into; its script's polling, up to 100 tries 0.1 seconds apart, covers the time until
    // the move.
    int status = -1;
    const std::string out = runCommand(
        "nsenter --net=/proc/" + std::to_string(host_.daemonPid) + "/ns/net ip link set lantrel1 netns " +
            std::to_string(neighbour_.daemonPid) + " 2>&1",
        &status);
    if (status != 0) {
        failure_ = "the neighbour's link cannot be moved: " + out;
        // The neighbour's bus keeps running; the destructor ends it.
        endProcess(neighbour_.daemonPid);
        return false;
    }
    return awaitAvahi(neighbour_);
}

std::vector<std::string> AvahiTestDaemon::onNeighbour(const std::vector<std::string>& argv) const {
    // env sets the neighbour's bus address for that command alone, so avahi tools run this way
    // talk to the neighbour's daemon.
    std::vector<std::string> out = {"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + neighbourBusAddress()};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::string AvahiTestDaemon::daemonLog() const { return logOf(host_.files / "avahi.log"); }

std::vector<AvahiTestDaemon::Service> AvahiTestDaemon::browse(std::string_view type) const {
    std::vector<Service> services;
    // -r resolves each service, -p prints parseable lines split by ';', -t ends after the current
    // list, -k skips looking up type names; timeout ends a browse that hangs after 20 seconds, and
    // its errors are dropped.
    const std::string output = runCommand("timeout 20 avahi-browse -rpkt " + std::string(type) + " 2>/dev/null");
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string_view line(output.data() + start, end - start);
        start = end + 1;
        // Only lines starting with "=" are resolved entries; the rest are skipped.
        if (!line.starts_with("=;")) continue;
        const auto f = split(line, ';');
        // A resolved line needs ten fields: the marker, then interface, protocol, name, type,
        // domain, host, address, port and TXT.
        if (f.size() < 10) continue;
        Service s;
        s.interface = f[1];
        s.protocol = f[2];
        // Only the name is unescaped; the other fields keep avahi-browse's escapes.
        s.name = unescape(f[3]);
        s.type = f[4];
        s.domain = f[5];
        s.host = f[6];
        s.address = f[7];
        // atoi gives 0 for a port that is no number.
        s.port = std::atoi(f[8].c_str());
        s.txt = txtStrings(f[9]);
        // The same service on several interfaces or protocols gives one entry each.
        services.push_back(std::move(s));
    }
    return services;
}

// Each round runs a whole browse and keeps the last match of that round; once one is found the
// wait ends, and rounds without one pause 100 ms. Empty if none appears within seconds.
std::optional<AvahiTestDaemon::Service> AvahiTestDaemon::waitForService(std::string_view type, std::string_view name,
                                                                        double seconds) const {
    std::optional<Service> found;
    waitFor([&] {
        for (auto& s : browse(type))
            if (s.name == name) found = s;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return found.has_value();
    }, seconds);
    return found;
}

bool AvahiTestDaemon::waitUntilGone(std::string_view type, std::string_view name, double seconds) const {
    // Succeeds once a browse lists no service of that name; each round that still finds it pauses
    // 100 ms first.
    return waitFor([&] {
        for (const auto& s : browse(type))
            if (s.name == name) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return false;
            }
        return true;
    }, seconds);
}

SilentBus::SilentBus() {
    // Takes the socket path the same way the daemon's constructor does, without the ',' test.
    const std::string address = AvahiTestDaemon::busAddress();
    if (!address.starts_with(kPathPrefix)) {
        failure_ = "the system bus address of this process is not a socket path: " + address;
        return;
    }
    socket_ = address.substr(kPathPrefix.size());
    std::error_code ec;
    std::filesystem::create_directories(socket_.parent_path(), ec);
    // A socket file left behind would make bind fail.
    std::filesystem::remove(socket_, ec);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::strncpy(local.sun_path, socket_.c_str(), sizeof local.sun_path - 1);
    // Any failing step closes what was opened and leaves listener_ at -1, which the destructor
    // reads as nothing to undo.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 16) != 0) {
        failure_ = std::string("cannot listen at ") + socket_.string() + ": " + std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return;
    }
    // Taken and kept, never read: a client waits for an answer for ever.
    acceptor_ = std::thread([listener = listener_] {
        std::vector<int> taken;
        for (;;) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                taken.push_back(connection);
            } else if (errno != EINTR && errno != ECONNABORTED) {
                break;  // the listener was shut down
            }
        }
        // The connections close only when the thread ends, so clients stay waiting until the
        // SilentBus is destroyed.
        for (int fd : taken) ::close(fd);
    });
}

SilentBus::~SilentBus() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);  // ends the acceptor's accept()
    // Joined before close, so the descriptor is not closed while accept may still be using it.
    acceptor_.join();
    ::close(listener_);
    std::error_code ec;
    // Removes the socket file so a later bus can bind the same path.
    std::filesystem::remove(socket_, ec);
}

}  // namespace testsupport
