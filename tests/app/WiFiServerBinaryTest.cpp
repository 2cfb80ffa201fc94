// The Wi-Fi server through the real lantrel binary: the console opens the
// screen from the Actions sheet, and curl works with the address and the
// credentials the screen shows, as a person at another computer would. The
// server is bound to loopback, so that is the address the screen must show.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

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

Screen readScreen(int fd) {
    Screen s;
    for (int i = 0; i < 2000 && (s.url.empty() || s.password.empty()); ++i) {
        const std::string line = testsupport::readLine(fd);
        if (line.empty()) break;
        s.transcript += line;
        if (auto at = line.find("http://"); at != std::string::npos && line.find("#3 ") != std::string::npos) {
            s.url = line.substr(at, line.find(' ', at) - at);
        }
        if (auto at = line.find("Password: "); at != std::string::npos)
            s.password = line.substr(at + 10, line.find(' ', at + 10) - at - 10);
    }
    return s;
}

}  // namespace

TEST(WiFiServerBinary, TheScreenShowsTheAddressAndCredentialsThatCurlThenUses) {
    TempDir home;
    testsupport::writeFile(home / "Documents/Reports/q1.txt", "first quarter");
    testsupport::writeFile(home / "upload.txt", "from another computer");
    // The address arrives from a background lookup: the screen is printed
    // again after each second until it shows.
    std::string commands = "tap Actions\ntap WiFi Server\n";
    for (int i = 0; i < 30; ++i) commands += "wait 1\n";
    testsupport::writeFile(home / "commands", commands + "wait 300\n");
    auto child = testsupport::spawnWithOutput({LANTREL_BINARY, "--home", home.path().string(), "--wifi-port",
                                               "127.0.0.1:0", "--script", (home / "commands").string()});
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

    ::kill(child.pid, SIGTERM);
    int childStatus = 0;
    ::waitpid(child.pid, &childStatus, 0);
    ::close(child.output);
}
