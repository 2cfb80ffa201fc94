// Printing and mail as a user does them through the lantrel binary: a
// converted document printed on a CUPS scheduler of the test's own (its
// printer writes each job to a file: the PDF is read back with pdftotext),
// a printer that refuses the job, no scheduler at all (and where it was
// looked for), a page the renderer does not finish (ended at its time
// limit, and with lantrel whether it quits or is killed), a page with a
// picture too large to print and one that needs too much memory, Chinese
// text on the printed page; a document mailed through an SMTP server of the
// test's own (aiosmtpd), which checks the sign-in and keeps what it
// receives, and a server that refuses; a mail account set up, changed and
// removed while lantrel runs; a send cancelled from the composer; a send
// under way when lantrel ends, and what a killed run left unfinished.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "CupsDaemon.h"
#include "MailServer.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

class PrintMailBinary : public ::testing::Test {
protected:
    std::string run(const std::vector<std::string>& commands, std::string* log = nullptr, const std::string& flags = "") {
        return binarytest::runScript(home.path(), flags, commands, log);
    }
    static std::string after(const std::string& out, const std::string& command) { return binarytest::screenAfter(out, command); }
    void copyFixture(const std::string& name) {
        fs::create_directories(home / "Documents");
        fs::copy_file(testsupport::fixture("odf/" + name), home / "Documents" / name);
    }

    TempDir home;
};

TEST_F(PrintMailBinary, AConvertedDocumentIsPrintedAsAPDFWithItsWordsTablesAndPicture) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    copyFixture("lab-notes.odt");
    std::string log;
    std::string out = run({"tap lab-notes.odt", "tap Action", "tap Print"}, &log);
    std::string panel = after(out, "tap Action");
    EXPECT_NE(panel.find("|   printer: [Files] (chosen)\n"), std::string::npos) << panel;
    // The job is named after the page the viewer shows.
    auto jobs = cups.jobs();
    ASSERT_EQ(jobs.size(), 1u) << log;
    EXPECT_TRUE(jobs[0].title.starts_with("ztqo") && jobs[0].title.ends_with(".htm")) << jobs[0].title;
    EXPECT_EQ(jobs[0].state, 9) << "completed\n" << log;
    EXPECT_NE(log.find("(job 1 on Files) completed"), std::string::npos) << log;
    EXPECT_EQ(log.find("FAILED!"), std::string::npos) << log;

    fs::path pdf = cups.output("Files");
    ASSERT_TRUE(testsupport::readFile(pdf).starts_with("%PDF-"));
    std::string text = testsupport::runCommand("pdftotext -layout '" + pdf.string() + "' -");
    // Headings, the nested list, the table's cells and the numbered list.
    for (const char* words : {"Lab notebook, week 14", "Bench overview", "Bench A: soil samples", "morning transect",
                              "Readings", "Samples", "6.8", "7.1", "8.0", "1. Calibrate the probe.", "Signed, the survey office."})
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    // The document's picture is on paper too.
    std::string images = testsupport::runCommand("pdfimages -list '" + pdf.string() + "'");
    EXPECT_NE(images.find("image"), std::string::npos) << images;
}

TEST_F(PrintMailBinary, AJobThePrinterRefusesReachesTheCompletionHandlerAsAnError) {
    testsupport::CupsDaemon cups({{"Closed", true, false}});
    LANTREL_NEED_DAEMON(cups, "cupsd");
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    std::string log;
    run({"tap notes.txt", "tap Action", "tap Print"}, &log);
    EXPECT_NE(log.find("Print job \"notes.txt\" failed: Closed refused the job: "), std::string::npos) << log;
    EXPECT_NE(log.find("FAILED! due to error in domain UIPrintErrorDomain with error code 4"), std::string::npos) << log;
    EXPECT_TRUE(cups.jobs().empty());
}

TEST_F(PrintMailBinary, WithoutCupsThePrintButtonOnlyLogs) {
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    testsupport::writeFile(home / "user/.cups/client.conf", "# this machine's scheduler\nServerName " + (home / "conf.sock").string() + "\n");
    struct Case {
        std::string what;
        const char* cupsServer;
        const char* userHome;
        std::string said;  // where no scheduler answers
    };
    std::string named = (home / "no-cupsd.sock").string(), conf = (home / "user").string();
    const Case cases[] = {
        {"named by CUPS_SERVER", named.c_str(), nullptr, "at the socket " + named + " (named by CUPS_SERVER)"},
        {"named in the user's client.conf", nullptr, conf.c_str(),
         "at the socket " + (home / "conf.sock").string() + " (named by ServerName in " + conf + "/.cups/client.conf)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::EnvScope server("CUPS_SERVER", c.cupsServer);
        std::optional<testsupport::EnvScope> userHome;
        if (c.userHome) userHome.emplace("HOME", c.userHome);
        std::string log;
        std::string out = run({"tap notes.txt", "tap Action"}, &log);
        EXPECT_NE(log.find("Printing is not available: The print system cannot be asked for its printers: no CUPS scheduler answers " +
                           c.said + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Couldn't get shared UIPrintInteractionController!"), std::string::npos) << log;
        EXPECT_EQ(after(out, "tap Action").find("+-- print"), std::string::npos) << out;
    }
}

TEST_F(PrintMailBinary, APageWhosePictureIsAFIFOIsPrintedWithoutThePicture) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    testsupport::writeFile(home / "Documents/poster.html", "<html><body><h1>Spring fair</h1><img src=\"stand.png\"></body></html>");
    ASSERT_EQ(::mkfifo((home / "Documents/stand.png").c_str(), 0600), 0);
    std::string log;
    run({"tap poster.html", "tap Action", "tap Print", "quit"}, &log);
    EXPECT_NE(log.find("Print job \"poster.html\" (job 1 on Files) completed"), std::string::npos) << log;
    EXPECT_EQ(log.find("FAILED!"), std::string::npos) << log;
    std::string text = testsupport::runCommand("pdftotext '" + cups.output("Files").string() + "' -");
    EXPECT_NE(text.find("Spring fair"), std::string::npos) << text;
}

// A page too large to be laid out soon: WeasyPrint takes minutes over a
// table of twenty thousand rows.
void writeLargePage(const fs::path& file) {
    std::string page = "<!DOCTYPE html><html><body><h1>Inventory</h1><table>";
    for (int row = 0; row < 20000; ++row) page += "<tr><td>Crate " + std::to_string(row) + "</td><td>" + std::to_string(row * 7) + "</td></tr>";
    testsupport::writeFile(file, page + "</table></body></html>");
}

// The renderers (python3 running WeasyPrint) at work on a page of the home.
std::vector<int> renderersFor(const fs::path& home) {
    std::vector<int> found;
    for (const auto& [pid, cmdline] : testsupport::processCommandLines()) {
        if (cmdline.find("weasyprint") != std::string::npos && cmdline.find(home.string() + "/") != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

TEST_F(PrintMailBinary, ARendererThatDoesNotFinishIsEndedAndNeverOutlivesLantrel) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    writeLargePage(home / "Documents/inventory.html");
    auto noRendererLeft = [&] { return testsupport::waitFor([&] { return renderersFor(home.path()).empty(); }, 10); };

    // Past its time limit the renderer is ended and the print fails.
    {
        testsupport::EnvScope limit("LANTREL_PRINT_RENDER_SECONDS", "2");
        std::string log;
        run({"tap inventory.html", "tap Action", "tap Print"}, &log);
        EXPECT_NE(log.find("Print job \"inventory.html\" failed: The page was not rendered for printing within 2 seconds"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("FAILED! due to error in domain UIPrintErrorDomain with error code 4"), std::string::npos) << log;
        EXPECT_TRUE(cups.jobs().empty());
        EXPECT_TRUE(noRendererLeft());
    }

    // With the default limit, lantrel ended while the renderer works
    // takes the renderer with it, whether it quits or is killed.
    for (int signal : {0, SIGKILL}) {
        SCOPED_TRACE(signal ? "killed" : "quit");
        binarytest::LantrelProcess lantrel(home.path(), binarytest::Terminal::No, {"--live", "--log", (home / "live.log").string()});
        lantrel.setNudging(false);
        lantrel.send("tap inventory.html");
        ASSERT_TRUE(lantrel.lineWith("right: [Action]")) << lantrel.transcript();
        lantrel.send("tap Action");
        ASSERT_TRUE(lantrel.lineWith("+-- print")) << lantrel.transcript();
        lantrel.send("tap Print");
        ASSERT_TRUE(testsupport::waitFor([&] { return !renderersFor(home.path()).empty(); }, 30)) << lantrel.transcript();
        if (signal) {
            EXPECT_TRUE(WIFSIGNALED(lantrel.signalAndWait(signal)));
        } else {
            lantrel.send("quit");
            // It ends at once, not when the render would have.
            siginfo_t info{};
            EXPECT_TRUE(testsupport::waitFor(
                [&] {
                    info.si_pid = 0;
                    return ::waitid(P_PID, static_cast<id_t>(lantrel.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid == lantrel.pid();
                },
                30));
            int status = lantrel.signalAndWait(info.si_pid ? 0 : SIGKILL);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_TRUE(noRendererLeft()) << "no renderer outlives lantrel";
    }
    for (int left : renderersFor(home.path())) ::kill(left, SIGKILL);
}

// Runs a python3 program with the arguments; the test fails when it does.
void runPython(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command = testsupport::python3() + " -c '" + program + "'";
    for (const auto& argument : arguments) command += " '" + argument + "'";
    int status = -1;
    std::string out = testsupport::runCommand(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
}

// A PNG picture of 12000 by 12000 pixels in colour with transparency: half
// a megabyte on disk, 576 MB once unpacked.
void writeWallPicture(const fs::path& file) {
    runPython(R"(
import struct, sys, zlib
side = 12000
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
packer, row = zlib.compressobj(1), bytes(1 + 4 * side)
rows = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
                              chunk(b"IDAT", rows) + chunk(b"IEND", b""))
)",
              {file.string()});
}

TEST_F(PrintMailBinary, APictureTooLargeIsLeftOutAndAPageNeedingTooMuchMemoryFailsCleanly) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    struct Case {
        std::string what;
        std::string page;
        std::string picture;
        std::function<void(const fs::path&)> write;
        std::vector<std::string> logged;
        bool printed;
    };
    const Case cases[] = {
        // A sparse file: nothing of it is on the disk, nor read.
        {"a picture larger than 256 MiB", "fair.html", "stand.png",
         [](const fs::path& file) {
             testsupport::writeFile(file, "\x89PNG\r\n\x1a\n");
             fs::resize_file(file, std::uintmax_t{300} << 20);
         },
         {"Printing fair.html: stand.png is left out of the printed page (larger than 256 MiB)\n",
          "Print job \"fair.html\" (job 1 on Files) completed\n"},
         true},
        {"a small picture that unpacks to more memory than the renderer may take", "wall.html", "wall.png", writeWallPicture,
         {"Print job \"wall.html\" failed: The page needs more than 448 MiB of memory to be rendered for printing "
          "(the renderer's limit)\n",
          "FAILED! due to error in domain UIPrintErrorDomain with error code 4\n"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(home / "Documents" / c.page,
                               "<html><body><h1>Spring fair</h1><img src=\"" + c.picture + "\"><p>Stands open at nine.</p></body></html>");
        c.write(home / "Documents" / c.picture);
        std::size_t jobsBefore = cups.jobs().size();
        std::string log;
        run({"tap " + c.page, "tap Action", "tap Print", "quit"}, &log);
        for (const auto& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(cups.jobs().size(), jobsBefore + (c.printed ? 1 : 0)) << log;
        if (c.printed) {
            EXPECT_EQ(log.find("FAILED!"), std::string::npos) << log;
            std::string text = testsupport::runCommand("pdftotext '" + cups.output("Files").string() + "' -");
            EXPECT_NE(text.find("Spring fair"), std::string::npos) << text;
            EXPECT_NE(text.find("Stands open at nine."), std::string::npos) << text;
        }
        fs::remove(home / "Documents" / c.picture);
    }
}

// Chinese text prints as the console shows it, whether in an HTML page or
// in a converted document: the renderer finds a font that has its
// characters.
TEST_F(PrintMailBinary, ChineseTextIsPrintedWithItsCharacters) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    const std::string chinese = "\xE7\xAD\xBE\xE5\x90\x8D\xEF\xBC\x9A\xE6\xB5\x8B\xE9\x87\x8F\xE5\x8A\x9E\xE5\x85\xAC\xE5\xAE\xA4"
                                "\xE4\xBA\x8E\xE5\x9B\x9B\xE6\x9C\x88\xE5\x8D\x81\xE5\x9B\x9B\xE6\x97\xA5";  // 签名：测量办公室于四月十四日
    testsupport::writeFile(home / "Documents/greeting.html",
                           "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><h1>Survey</h1><p>" + chinese +
                               "</p></body></html>");
    // lab-notes.odt with its closing line in Chinese.
    runPython(R"(
import sys, zipfile
source, target, old, new = sys.argv[1:]
with zipfile.ZipFile(source) as package, zipfile.ZipFile(target, "w") as copy:
    for entry in package.infolist():
        data = package.read(entry)
        if entry.filename == "content.xml":
            assert old.encode() in data
            data = data.replace(old.encode(), new.encode())
        copy.writestr(entry, data)
)",
              {testsupport::fixture("odf/lab-notes.odt").string(), (home / "Documents/lab-notes-zh.odt").string(),
               "Signed, the survey office.", chinese});
    int job = 0;
    for (const std::string document : {"greeting.html", "lab-notes-zh.odt"}) {
        SCOPED_TRACE(document);
        std::string log;
        std::string out = run({"tap " + document, "tap Action", "tap Print", "quit"}, &log);
        EXPECT_NE(after(out, "tap " + document).find(chinese), std::string::npos) << "the console shows it\n" << out;
        EXPECT_NE(log.find("(job " + std::to_string(++job) + " on Files) completed"), std::string::npos) << log;
        std::string text = testsupport::runCommand("pdftotext '" + cups.output("Files").string() + "' -");
        EXPECT_NE(text.find(chinese), std::string::npos) << text;
    }
}

// A sender's name with a comma and an address in it, typed recipients
// with a quoted name holding a comma and a name beyond ASCII, a document
// name beyond ASCII with a comma: what the server received reads in Python's
// mail reader without a defect, everything as typed, the attachment byte
// for byte.
TEST_F(PrintMailBinary, ADocumentMailedFromTheBrowserReachesTheServerByteForByte) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    binarytest::setUpMailAccount(home.path(), server.url(), server.options().user, server.options().password,
                                 "Ann, eve@evil.test <ann@example.org>");
    const std::string name = "Pr\xC3\xBC" "fbericht, Entwurf f\xC3\xBCr Zo\xC3\xAB.odt";
    fs::create_directories(home / "Documents");
    fs::copy_file(testsupport::fixture("odf/lab-notes.odt"), home / "Documents" / name);
    std::string out = run({"detail " + name, "tap Email",
                           "type \"Lee, Bob\" <bob@example.org>, Zo\xC3\xAB \xC3\x87" "a <zoe@example.net>, carl@example.net",
                           "tap Send"});
    EXPECT_NE(after(out, "tap Send").find("|   Result: sent to Mail app. Please open Mail app to check if it is sent out.\n"),
              std::string::npos)
        << out;
    auto received = server.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].user, server.options().user);
    EXPECT_EQ(received[0].from, "ann@example.org");
    EXPECT_EQ(received[0].to, (std::vector<std::string>{"bob@example.org", "zoe@example.net", "carl@example.net"}));
    std::string read = testsupport::readAsMailReader(received[0].data, {home / "Documents" / name});
    EXPECT_TRUE(read.starts_with("defects: none\nlines: ")) << read;
    EXPECT_NE(read.find("\nfrom: [Ann, eve@evil.test] <ann@example.org>\n"
                        "to: [Lee, Bob] <bob@example.org> , [Zo\xC3\xAB \xC3\x87" "a] <zoe@example.net> , [] <carl@example.net>\n"
                        "cc: (none)\nsubject: [Document from Quarlo]\n"
                        "attachment: application/octet-stream [" + name + "] same\n"),
              std::string::npos)
        << read;
    // What was sent is what is kept in the sent folder.
    std::vector<fs::path> copies(fs::directory_iterator(home / "Library/Mail/Sent"), {});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testsupport::readFile(copies[0]), received[0].data);
}

TEST_F(PrintMailBinary, AServerThatRefusesTheRecipientGivesResultFailed) {
    testsupport::MailServer server({"ann", "pw", {"nobody@example.org"}, ""});
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    binarytest::setUpMailAccount(home.path(), server.url(), "ann", "pw");
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    std::string log;
    std::string out = run({"detail notes.txt", "tap Email", "type nobody@example.org", "tap Send"}, &log);
    EXPECT_NE(after(out, "tap Send").find("|   Result: failed\n"), std::string::npos) << out;
    EXPECT_NE(log.find("Mail not sent: 127.0.0.1 refused the recipient <nobody@example.org>: 550 5.1.1 "
                       "<nobody@example.org>: Recipient address rejected: User unknown\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(server.messages().empty());
    EXPECT_TRUE(!fs::exists(home / "Library/Mail/Sent") || fs::is_empty(home / "Library/Mail/Sent")) << "nothing was sent";
}

TEST_F(PrintMailBinary, WithoutAnAccountTheEmailRowSaysSoAndTheLogHowToSetOneUp) {
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    std::string log;
    std::string out = run({"detail notes.txt", "tap Email"}, &log);
    EXPECT_NE(after(out, "tap Email")
                  .find("|   No email account available. Please add at least one email account, then try again\n"),
              std::string::npos)
        << out;
    EXPECT_NE(log.find("No mail account can be used: No mail account is set up. Set one up with: lantrel --home '" +
                       home.path().string() + "' mail-account set smtps://HOST 'Name <address>' USER"),
              std::string::npos)
        << log;
}

// A lantrel a person runs at a terminal, one command at a time: each is
// typed once the screen of the one before has come (the screen follows a
// send by itself; the log goes to its file).
class TerminalSession {
public:
    explicit TerminalSession(const fs::path& home) : lantrel(home, binarytest::Terminal::Yes) {}
    // Types the command and waits for a line of its screen holding the text.
    bool step(const std::string& command, const std::string& shown) {
        lantrel.send(command);
        return lantrel.lineWith(shown).has_value();
    }
    binarytest::LantrelProcess lantrel;
};

TEST_F(PrintMailBinary, AnAccountSetUpChangedOrRemovedWhileLantrelRunsCountsFromTheNextTap) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    TerminalSession session(home.path());
    auto& lantrel = session.lantrel;
    const std::string noAccount = "|   No email account available. Please add at least one email account, then try again";
    // Mails the document to a friend; answers the result's line.
    auto mail = [&]() -> std::string {
        if (!session.step("detail notes.txt", "[Email]") || !session.step("tap Email", "== Document from Quarlo ==") ||
            !session.step("type friend@example.org", "field: \"friend@example.org\""))
            return "no composer";
        lantrel.send("tap Send");
        auto result = lantrel.lineWith("|   Result: ");
        session.step("tap OK", "== Documents ==");
        return result.value_or("no result");
    };
    ASSERT_TRUE(lantrel.lineWith("{File.png} notes.txt")) << lantrel.transcript();
    ASSERT_TRUE(session.step("detail notes.txt", "[Email]")) << lantrel.transcript();
    ASSERT_TRUE(session.step("tap Email", noAccount)) << lantrel.transcript();
    ASSERT_TRUE(session.step("tap OK", "== Documents ==")) << lantrel.transcript();

    // Set up in another shell while lantrel runs, first with a wrong
    // password, then with the right one: each counts from the next tap.
    binarytest::setUpMailAccount(home.path(), server.url(), server.options().user, "not the password");
    EXPECT_EQ(mail(), "|   Result: failed\n") << lantrel.transcript();
    EXPECT_TRUE(server.messages().empty());
    binarytest::setUpMailAccount(home.path(), server.url(), server.options().user, server.options().password);
    EXPECT_EQ(mail(), "|   Result: sent to Mail app. Please open Mail app to check if it is sent out.\n") << lantrel.transcript();
    auto received = server.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].to, (std::vector<std::string>{"friend@example.org"}));

    // Removed in another shell: the next tap finds no account.
    int status = -1;
    std::string removed = testsupport::runCommand(
        std::string(LANTREL_BINARY) + " --home '" + home.path().string() + "' mail-account remove 2>&1", &status);
    EXPECT_EQ(status, 0) << removed;
    EXPECT_TRUE(session.step("detail notes.txt", "[Email]")) << lantrel.transcript();
    EXPECT_TRUE(session.step("tap Email", noAccount)) << lantrel.transcript();
    EXPECT_EQ(lantrel.quit(), 0);

    std::string log = testsupport::readFile(home / "Library/Logs/lantrel.log");
    EXPECT_NE(log.find("Mail not sent: 127.0.0.1 refused: 535 "), std::string::npos) << log;
    EXPECT_EQ(log.find("not the password"), std::string::npos) << "the password is never logged";
    EXPECT_NE(log.find("Mail sent through 127.0.0.1 to 1 recipient(s)"), std::string::npos) << log;
}

TEST_F(PrintMailBinary, CancelWhileSendingStopsTheSendAndTheComposerStaysForSendOrCancel) {
    testsupport::StallingMailServer server(testsupport::StallingMailServer::Stage::RecipientReply);
    LANTREL_NEED_DAEMON(server, "python3");
    binarytest::setUpMailAccount(home.path(), server.url(), "ann", "pw");
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    TerminalSession session(home.path());
    auto& lantrel = session.lantrel;
    ASSERT_TRUE(lantrel.lineWith("{File.png} notes.txt")) << lantrel.transcript();
    ASSERT_TRUE(session.step("detail notes.txt", "[Email]")) << lantrel.transcript();
    ASSERT_TRUE(session.step("tap Email", "== Document from Quarlo ==")) << lantrel.transcript();
    ASSERT_TRUE(session.step("type friend@example.org", "field: \"friend@example.org\"")) << lantrel.transcript();
    ASSERT_TRUE(session.step("tap Send", "== Sending... ==")) << lantrel.transcript();
    auto received = [&](const std::string& line) {
        auto lines = server.received();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    ASSERT_TRUE(testsupport::waitFor([&] { return received("RCPT TO:<friend@example.org>"); }, 30));
    ASSERT_TRUE(session.step("tap Cancel", "== Cancelling... ==")) << lantrel.transcript();
    // The composer as before Send, by itself; then Cancel asks about the draft.
    ASSERT_TRUE(lantrel.lineWith("== Document from Quarlo ==")) << lantrel.transcript();
    ASSERT_TRUE(lantrel.lineWith("right: [Send]")) << lantrel.transcript();
    ASSERT_TRUE(session.step("tap Cancel", "[Delete Draft (destructive)] [Save Draft] [Cancel]")) << lantrel.transcript();
    EXPECT_TRUE(session.step("tap Delete Draft", "|   Result: canceled")) << lantrel.transcript();
    EXPECT_EQ(lantrel.quit(), 0);

    EXPECT_NE(testsupport::readFile(home / "Library/Logs/lantrel.log").find("Mail not sent: The send through 127.0.0.1 was cancelled"),
              std::string::npos);
    EXPECT_TRUE(!fs::exists(home / "Library/Mail/Sent") || fs::is_empty(home / "Library/Mail/Sent")) << "no copy is kept";
    // Nothing went to the server after the cancel: the connection was closed.
    ASSERT_TRUE(testsupport::waitFor([&] { return received("EOF"); }));
    auto lines = server.received();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "RCPT TO:<friend@example.org>");
}

// A send under way when lantrel ends. Quit and SIGTERM end it the same
// orderly way, at a terminal, on pipes and while a script's console waits
// for the send to end: the send is abandoned at once (the server takes no
// more of the message and would keep the send waiting for a minute), the
// log says so, and the copy that was being written for the sent folder is
// removed.
// SIGKILL leaves that copy behind: the next start removes it. Finished
// copies, drafts and the document are never touched.
TEST_F(PrintMailBinary, ASendUnderWayWhenLantrelEndsLeavesNoPartialCopy) {
    // Megabytes: far more than the connection holds while the server reads
    // nothing.
    std::string document;
    for (int i = 0; document.size() < 3 * 1024 * 1024; ++i) document += "survey line " + std::to_string(i * 7919) + "\n";
    testsupport::writeFile(home / "Documents/survey.txt", document);
    const fs::path sent = home / "Library/Mail/Sent", drafts = home / "Library/Mail/Drafts";
    testsupport::writeFile(sent / "20240301-101500-1a2b3c4d.eml", "an earlier copy\r\n");
    testsupport::writeFile(drafts / "20240301-101700-5e6f7a8b.eml", "a draft\r\n");
    auto unfinished = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(sent))
            if (entry.path().filename().string().find(".eml.tmp-") != std::string::npos) found.push_back(entry.path());
        return found;
    };
    auto untouched = [&] {
        EXPECT_EQ(testsupport::readFile(sent / "20240301-101500-1a2b3c4d.eml"), "an earlier copy\r\n");
        EXPECT_EQ(testsupport::readFile(drafts / "20240301-101700-5e6f7a8b.eml"), "a draft\r\n");
        EXPECT_EQ(testsupport::readFile(home / "Documents/survey.txt"), document);
        EXPECT_EQ(std::distance(fs::directory_iterator(sent), fs::directory_iterator()), 1) << "nothing else in Sent";
    };

    struct Case {
        const char* how;
        int signal;  // 0: quit
        binarytest::Terminal terminal;
        bool live;  // else one screen per command, each once the work it started has ended
    };
    using binarytest::Terminal;
    const Case cases[] = {{"quit", 0, Terminal::No, true},
                          {"SIGTERM", SIGTERM, Terminal::No, true},
                          {"SIGTERM-terminal", SIGTERM, Terminal::Yes, true},
                          {"SIGTERM-waiting", SIGTERM, Terminal::No, false},
                          {"SIGKILL", SIGKILL, Terminal::No, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A server of its own: the last one still holds the message it stopped taking.
        testsupport::StallingMailServer server(testsupport::StallingMailServer::Stage::Upload);
        LANTREL_NEED_DAEMON(server, "python3");
        binarytest::setUpMailAccount(home.path(), server.url(), "ann", "pw");
        const fs::path logFile = home / (std::string(c.how) + ".log");
        std::vector<std::string> arguments = {"--log", logFile.string()};
        if (c.live) arguments.push_back("--live");
        binarytest::LantrelProcess lantrel(home.path(), c.terminal, arguments);
        lantrel.setNudging(false);
        lantrel.send("detail survey.txt");
        ASSERT_TRUE(lantrel.lineWith("[Email]")) << lantrel.transcript();
        lantrel.send("tap Email");
        ASSERT_TRUE(lantrel.lineWith("label: Subject: Document from Quarlo")) << lantrel.transcript();
        lantrel.send("type friend@example.org");
        ASSERT_TRUE(lantrel.lineWith("field: \"friend@example.org\"")) << lantrel.transcript();
        lantrel.send("tap Send");
        // The message is going out, its copy half written, when lantrel ends.
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                auto partial = unfinished();
                return partial.size() == 1 && fs::file_size(partial[0]) > 0;
            },
            30))
            << lantrel.transcript();
        if (c.signal == 0) {
            lantrel.send("quit");
        } else {
            ::kill(lantrel.pid(), c.signal);
        }
        // It ends long before the server's silence would have ended the send.
        auto ended = lantrel.endWithin(30);
        ASSERT_TRUE(ended) << lantrel.transcript();
        int status = *ended;
        std::string log = testsupport::readFile(logFile);
        if (c.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
            ASSERT_EQ(unfinished().size(), 1u) << "the killed send's copy stays until the next start";
            // The next start removes it, and only it.
            std::string nextLog;
            run({"show"}, &nextLog);
            EXPECT_TRUE(unfinished().empty()) << nextLog;
            EXPECT_NE(nextLog.find(", an unfinished copy of a mail left by an earlier run"), std::string::npos) << nextLog;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
            EXPECT_TRUE(unfinished().empty()) << log;
            EXPECT_NE(log.find("Mail not sent, as the application ends: The send through 127.0.0.1 was abandoned "),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("Mail sent"), std::string::npos) << log;
            if (c.signal == SIGTERM) {
                EXPECT_NE(log.find("SIGTERM: lantrel ends as on quit"), std::string::npos) << log;
            }
        }
        untouched();
    }
}

// A leftover of a killed run in either mail folder is removed at the next
// start; files of other shapes stay.
TEST_F(PrintMailBinary, UnfinishedMailCopiesOfAnEarlierRunAreRemovedAtStart) {
    const fs::path sent = home / "Library/Mail/Sent", drafts = home / "Library/Mail/Drafts";
    const std::vector<fs::path> leftovers = {sent / ".20240301-101500-1a2b3c4d.eml.tmp-Ab12Cd",
                                             drafts / ".20240301-101700-5e6f7a8b.eml.tmp-zZ9yY8"};
    const std::vector<fs::path> kept = {sent / "20240301-101500-1a2b3c4d.eml", drafts / "20240301-101700-5e6f7a8b.eml",
                                        sent / ".notes.eml",  // hidden, but no unfinished copy
                                        sent / ".eml.tmp-Ab12Cd", sent / "20240301-101500-1a2b3c4d.eml.tmp-Ab12Cd"};
    for (const auto& file : leftovers) testsupport::writeFile(file, "From: ann@example.org\r\n");
    for (const auto& file : kept) testsupport::writeFile(file, "kept\r\n");
    // A folder of that name is no copy either.
    fs::create_directories(sent / ".20240301-101900-9c0d1e2f.eml.tmp-Qw3Er4");
    std::string log;
    run({"show"}, &log);
    for (const auto& file : leftovers) {
        EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_NE(log.find("Removed " + file.string() + ", an unfinished copy of a mail left by an earlier run"), std::string::npos)
            << log;
    }
    for (const auto& file : kept) EXPECT_EQ(testsupport::readFile(file), "kept\r\n") << file;
    EXPECT_TRUE(fs::is_directory(sent / ".20240301-101900-9c0d1e2f.eml.tmp-Qw3Er4"));
}

}  // namespace
