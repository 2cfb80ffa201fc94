// The Wi-Fi server through the real lantrel binary: the console opens the
// screen from the Actions sheet, and curl works with the address and the
// credentials the screen shows, as a person at another computer would. The
// server is bound to loopback, so that is the address the screen must show.
// Its Bonjour publication goes to a private Avahi, to none, or to a system
// bus that never answers, which must hold neither the server nor the
// console.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "AvahiTestDaemon.h"
#include "BinarySupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

// What the screen printed, up to where both the first "http://ADDRESS:PORT"
// in its address row and the password row were seen (the address may come
// before the password in the same printing).
struct Screen {
    std::string url;
    std::string password;
    std::string transcript;
};

// Starts lantrel in `home` and opens the Wi-Fi screen (tap Actions, tap
// WiFi Server), the server on a free port of the loopback address.
testsupport::ChildProcess openWiFiScreen(const TempDir& home) {
    // The address arrives from a background lookup: the screen is printed
    // again after each second until it shows.
    std::string commands = "tap Actions\ntap WiFi Server\n";
    for (int i = 0; i < 30; ++i) commands += "wait 1\n";
    testsupport::writeFile(home / "commands", commands + "wait 300\n");
    return testsupport::spawnWithOutput({LANTREL_BINARY, "--home", home.path().string(), "--wifi-port", "127.0.0.1:0",
                                         "--script", (home / "commands").string(), "--log",
                                         (home / "lantrel.log").string()});
}

void end(testsupport::ChildProcess& child, int signal) {
    ::kill(child.pid, signal);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.output);
}

std::string logOf(const TempDir& home) {
    const auto path = home / "lantrel.log";
    return fs::exists(path) ? testsupport::readFile(path) : std::string();
}

// Takes the address and the password from a printed line; true once both
// were seen.
bool takeLine(Screen& s, const std::string& line) {
    s.transcript += line;
    if (auto at = line.find("http://"); at != std::string::npos && line.find("#3 ") != std::string::npos) {
        s.url = line.substr(at, line.find(' ', at) - at);
    }
    if (auto at = line.find("Password: "); at != std::string::npos)
        s.password = line.substr(at + 10, line.find(' ', at + 10) - at - 10);
    return !s.url.empty() && !s.password.empty();
}

Screen readScreen(int fd) {
    Screen s;
    for (int i = 0; i < 2000; ++i) {
        const std::string line = testsupport::readLine(fd);
        if (line.empty() || takeLine(s, line)) break;
    }
    return s;
}

}  // namespace

TEST(WiFiServerBinary, TheScreenShowsTheAddressAndCredentialsThatCurlThenUses) {
    TempDir home;
    testsupport::writeFile(home / "Documents/Reports/q1.txt", "first quarter");
    testsupport::writeFile(home / "upload.txt", "from another computer");
    auto child = openWiFiScreen(home);
    const Screen screen = readScreen(child.output);
    ASSERT_FALSE(screen.password.empty()) << screen.transcript;
    ASSERT_TRUE(screen.url.starts_with("http://127.0.0.1:")) << screen.transcript;
    EXPECT_NE(screen.transcript.find("User: lantrel"), std::string::npos) << screen.transcript;

    const std::string& base = screen.url;
    const std::string auth = "--digest -u " + quote("lantrel:" + screen.password) + " ";
    const std::string curl = "curl -sS --max-time 20 ";
    int status = -1;
    EXPECT_EQ(testsupport::runCommand(curl + "-o /dev/null -w '%{http_code}' " + quote(base + "/"), &status), "401");
    EXPECT_EQ(testsupport::runCommand(curl + auth + quote(base + "/Reports/q1.txt"), &status), "first quarter");
    const std::string listing = testsupport::runCommand(curl + auth + quote(base + "/Reports"), &status);
    EXPECT_NE(listing.find("<a href=\"/Reports/q1.txt\">q1.txt</a>"), std::string::npos) << listing;
    const std::string answer = testsupport::runCommand(
        curl + auth + "-F " + quote("file=@" + (home / "upload.txt").string()) + " " + quote(base + "/Reports/"), &status);
    EXPECT_NE(answer.find(">upload.txt</a>"), std::string::npos) << answer;
    EXPECT_EQ(testsupport::readFile(home / "Documents/Reports/upload.txt"), "from another computer");

    // No Avahi daemon here (nothing listens on the test's system bus): the
    // log says the publication failed and why, and the server served all
    // the same.
    EXPECT_TRUE(testsupport::waitFor([&] { return logOf(home).find("Error Dict:") != std::string::npos; }));
    const std::string log = logOf(home);
    EXPECT_NE(log.find("Failed to Publish Service: domain(local.) type(_http._tcp.) name()"), std::string::npos) << log;
    EXPECT_NE(log.find("avahi-daemon cannot be reached"), std::string::npos) << log;
    EXPECT_EQ(log.find("Bonjour Service Published"), std::string::npos) << log;
    end(child, SIGTERM);
}

TEST(WiFiServerBinary, AvahiAnnouncesTheServerAtThePortTheScreenShows) {
    testsupport::AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    TempDir home;
    auto child = openWiFiScreen(home);
    const Screen screen = readScreen(child.output);
    ASSERT_TRUE(screen.url.starts_with("http://127.0.0.1:")) << screen.transcript;
    const int port = std::stoi(screen.url.substr(screen.url.rfind(':') + 1));

    // avahi-browse -rpt _http._tcp lists it under the host's name.
    const auto seen = avahi.waitForService("_http._tcp", testsupport::AvahiTestDaemon::kHostName);
    ASSERT_TRUE(seen) << logOf(home) << avahi.daemonLog();
    EXPECT_EQ(seen->port, port);
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return logOf(home).find("Bonjour Service Published: domain(local.) type(_http._tcp.) name(" +
                                      std::string(testsupport::AvahiTestDaemon::kHostName) + ")") != std::string::npos; }))
        << logOf(home);

    // A process that ends without a word (SIGKILL) is withdrawn all the same.
    end(child, SIGKILL);
    EXPECT_TRUE(avahi.waitUntilGone("_http._tcp", testsupport::AvahiTestDaemon::kHostName));
}

TEST(WiFiServerBinary, ASystemBusThatNeverAnswersHoldsNeitherTheServerNorTheConsole) {
    testsupport::SilentBus bus;
    ASSERT_TRUE(bus.listening()) << bus.failure();
    TempDir home;
    testsupport::writeFile(home / "Documents/notes.txt", "kept");
    // On a terminal, as a person runs it: the program serves between the
    // commands typed.
    binarytest::LantrelProcess lantrel(home.path(), binarytest::Terminal::Yes,
                                       {"--wifi-port", "127.0.0.1:0", "--log", (home / "lantrel.log").string()});
    lantrel.send("tap Actions");
    lantrel.send("tap WiFi Server");
    Screen screen;
    ASSERT_TRUE(lantrel.lineWhere([&](const std::string& line) { return takeLine(screen, line); }))
        << lantrel.transcript();
    ASSERT_TRUE(screen.url.starts_with("http://127.0.0.1:")) << lantrel.transcript();

    int status = -1;
    const std::string listing = testsupport::runCommand(
        "curl -sS --max-time 20 --digest -u " + quote("lantrel:" + screen.password) + " " + quote(screen.url + "/"),
        &status);
    EXPECT_NE(listing.find("<a href=\"/notes.txt\">notes.txt</a>"), std::string::npos) << listing;

    // The log says that the bus does not answer.
    EXPECT_TRUE(testsupport::waitFor([&] { return logOf(home).find("Error Dict:") != std::string::npos; }, 30))
        << logOf(home);
    const std::string log = logOf(home);
    EXPECT_NE(log.find("Failed to Publish Service: domain(local.) type(_http._tcp.) name()"), std::string::npos) << log;
    EXPECT_NE(log.find("the D-Bus system bus at " + testsupport::AvahiTestDaemon::busAddress() + " does not answer"),
              std::string::npos)
        << log;

    // quit ends the program, though a call to the bus still waits.
    EXPECT_EQ(lantrel.quitWithin(30), 0) << lantrel.transcript();
}
