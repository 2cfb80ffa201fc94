// The system log of the real lantrel binary when names come from outside: a
// document whose name holds a terminal's escape sequence and a line feed is
// printed on a CUPS scheduler of the test's own (which logs its name), and
// another is uploaded over the Wi-Fi server with curl. Whether the log goes
// to the home's lantrel.log or to the terminal (--log -), it holds the names
// escaped: no escape byte, and no line of its own forged by a name.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "CupsDaemon.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using binarytest::LantrelProcess;
using binarytest::Terminal;
using testsupport::TempDir;

namespace {

const std::string kForged = "FAKE LOG LINE accepted by Files as job 1";
// Names that set a red colour, then start a line that would read as
// lantrel's own.
const std::string kPrinted = "\x1b[31mred\n" + kForged + ".txt";
const std::string kUploaded = "\x1b[31mred\n" + kForged + " (upload).txt";

// The text after "label" on the line, up to the next blank.
std::string wordAfter(const std::string& line, const std::string& label) {
    const auto at = line.find(label) + label.size();
    return line.substr(at, line.find(' ', at) - at);
}

TEST(LogBinary, NamesFromOutsideAreWrittenEscapedToTheLogFileAndToTheTerminal) {
    for (const bool toTerminal : {false, true}) {
        SCOPED_TRACE(toTerminal ? "--log -" : "lantrel.log");
        testsupport::CupsDaemon cups;
        LANTREL_NEED_DAEMON(cups, "cupsd");
        TempDir home;
        testsupport::writeFile(home / "Documents" / kPrinted, "Buy milk.\n");
        testsupport::writeFile(home / "upload.txt", "from another computer");
        std::vector<std::string> flags = {"--wifi-port", "127.0.0.1:0"};
        if (toTerminal) flags.insert(flags.end(), {"--log", "-"});
        LantrelProcess lantrel(home.path(), Terminal::Yes, flags);
        const fs::path logFile = home / "Library/Logs/lantrel.log";
        // The log so far: the terminal's transcript, or the file.
        auto logSoFar = [&] {
            if (toTerminal) {
                lantrel.readFor(0.1);
                return lantrel.transcript();
            }
            return fs::exists(logFile) ? testsupport::readFile(logFile) : std::string();
        };
        auto logged = [&](const std::string& text) {
            return testsupport::waitFor([&] { return logSoFar().find(text) != std::string::npos; }, 60);
        };

        // The Wi-Fi server takes an upload whose name carries an escape
        // sequence (curl writes the line feed as %0A).
        lantrel.send("tap Actions");
        lantrel.send("tap WiFi Server");
        const auto address = lantrel.lineWith("http://127.0.0.1:");
        ASSERT_TRUE(address) << lantrel.transcript();
        const auto password = lantrel.lineWith("Password: ");
        ASSERT_TRUE(password) << lantrel.transcript();
        int status = -1;
        const std::string answer = testsupport::runCommand(
            "curl -sS --max-time 20 --digest -u 'lantrel:" + wordAfter(*password, "Password: ") + "' -F 'file=@" +
                (home / "upload.txt").string() + ";filename=" + kUploaded + "' '" + wordAfter(*address, "#3 ") + "/'",
            &status);
        EXPECT_EQ(status, 0) << answer;
        EXPECT_EQ(testsupport::readFile(home / "Documents" / ("\x1b[31mred%0A" + kForged + " (upload).txt")),
                  "from another computer");
        EXPECT_TRUE(logged("Documents/\\x1B[31mred%0A" + kForged + " (upload).txt")) << lantrel.transcript();

        // The document is opened by its name as the console prints it, and
        // printed: the print system's log lines carry its name.
        lantrel.send("back");
        lantrel.send("tap \\x1B[31mred\\n" + kForged + ".txt");
        lantrel.send("tap Action");
        lantrel.send("tap Print");
        EXPECT_TRUE(logged("Print job \"\\x1B[31mred\\n" + kForged + ".txt\" accepted by Files as job 1"))
            << lantrel.transcript();
        ASSERT_EQ(cups.jobs().size(), 1u) << lantrel.transcript();
        EXPECT_EQ(lantrel.quit(), 0) << lantrel.transcript();

        const std::string log = logSoFar();
        EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
        EXPECT_EQ(lantrel.transcript().find('\x1b'), std::string::npos) << lantrel.transcript();
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with("FAKE LOG LINE")) << log;
    }
}

}  // namespace
