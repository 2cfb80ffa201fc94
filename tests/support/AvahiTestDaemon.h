#pragma once

// A private Avahi for one test: a D-Bus system bus of its own (dbus-daemon
// with a configuration made here) and avahi-daemon on that bus, both started
// by the object and ended when it dies.
//
// The bus listens where this process's system bus is (DBUS_SYSTEM_BUS_ADDRESS,
// which the tests' main() points at a private path for every test process:
// libdbus reads the address once per process, and nothing a test starts may
// reach the machine's own bus). avahi-daemon runs in network and mount
// namespaces of its own (unshare; as a user namespace when not root), with
// a veth pair as its only network, so it announces nothing outside, hears no
// other daemon, and its pid file and runtime folder clash with no other
// avahi-daemon on the machine. The test process and avahi-browse reach it
// over the bus, which crosses namespaces.
//
// A neighbour (startNeighbour()) is a second host on the daemon's link: a bus
// and avahi-daemon of its own in another network namespace, which holds the
// far end of the veth pair; programs run there through onNeighbour().
//
// When the daemons cannot start here, running() is false and failure() says
// why; LANTREL_REQUIRE_AVAHI turns that into a skipped test, or a failed one
// in CI (LANTREL_REQUIRE_BROWSER set).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

class AvahiTestDaemon {
public:
    // A service as avahi-browse resolved it (names unescaped).
    struct Service {
        std::string interface, protocol, name, type, domain, host, address;
        int port = 0;
        std::vector<std::string> txt;  // the TXT record's strings
    };

    // The host name the daemon announces: the name an empty service name
    // stands for.
    static constexpr std::string_view kHostName = "lantrel-test";
    static constexpr std::string_view kNeighbourName = "lantrel-neighbour";

    // Starts the bus and the daemon, which announces the host name given.
    explicit AvahiTestDaemon(std::string_view hostName = kHostName);
    ~AvahiTestDaemon();
    AvahiTestDaemon(const AvahiTestDaemon&) = delete;
    AvahiTestDaemon& operator=(const AvahiTestDaemon&) = delete;

    bool running() const { return host_.daemonPid > 0; }
    const std::string& failure() const { return failure_; }

    // Ends avahi-daemon (the bus stays), and starts a new one.
    void stopDaemon();
    bool startDaemon();

    // Starts the neighbour (root only); false, with failure(), when it
    // cannot.
    bool startNeighbour();
    // argv run with the neighbour's bus as its system bus.
    std::vector<std::string> onNeighbour(const std::vector<std::string>& argv) const;
    std::string neighbourBusAddress() const;

    // avahi-browse -rpkt TYPE: every service of the type, resolved.
    std::vector<Service> browse(std::string_view type) const;
    // Waits until the service of that name is seen (or until it is gone).
    std::optional<Service> waitForService(std::string_view type, std::string_view name, double seconds = 20) const;
    bool waitUntilGone(std::string_view type, std::string_view name, double seconds = 20) const;

    // What avahi-daemon logged.
    std::string daemonLog() const;

    // The system bus address of this process (DBUS_SYSTEM_BUS_ADDRESS).
    static std::string busAddress();
    // The value the tests' main() gives DBUS_SYSTEM_BUS_ADDRESS: a socket in
    // a folder of this process that nothing listens on until a test starts
    // a bus there.
    static std::string privateBusAddress();

private:
    struct Host {
        std::string name;
        std::filesystem::path socket;  // of its bus
        std::filesystem::path files;   // configurations and logs
        int busPid = -1;
        int daemonPid = -1;
    };
    bool startBus(Host& host);
    bool startAvahi(Host& host, const std::string& interface, const std::string& setup);
    bool awaitAvahi(Host& host);

    TempDir dir_;
    Host host_, neighbour_;
    std::size_t startsSeen_[2] = {0, 0};  // daemon starts already logged
    std::string failure_;
};

// A hung system bus: while the object lives, a socket at this process's
// system bus address takes every connection and never answers (nor closes
// it); its connections close when it dies.
class SilentBus {
public:
    SilentBus();
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    bool listening() const { return listener_ >= 0; }
    const std::string& failure() const { return failure_; }

private:
    std::filesystem::path socket_;
    int listener_ = -1;
    std::thread acceptor_;
    std::string failure_;
};

// Skips the test (fails it in CI) when the daemons did not start.
#define LANTREL_REQUIRE_AVAHI(avahi)                                                               \
    do {                                                                                           \
        if (!(avahi).running()) {                                                                  \
            if (std::getenv("LANTREL_REQUIRE_BROWSER"))                                           \
                FAIL() << "avahi-daemon cannot be started here: " << (avahi).failure();            \
            GTEST_SKIP() << "avahi-daemon cannot be started here: " << (avahi).failure();          \
        }                                                                                          \
    } while (false)

}  // namespace testsupport
