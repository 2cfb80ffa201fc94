// Printing and mail as a user does them through the lantrel binary: a
// converted document printed on a CUPS scheduler of the test's own (its
// printer writes each job to a file: the PDF is read back with pdftotext),
// a printer that refuses the job, no scheduler at all; a document mailed
// through an SMTP server of the test's own (aiosmtpd), which checks the
// sign-in and keeps what it receives, and a server that refuses.

#include <gtest/gtest.h>

#include <filesystem>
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
    testsupport::EnvScope nowhere("CUPS_SERVER", (home / "no-cupsd.sock").c_str());
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    std::string log;
    std::string out = run({"tap notes.txt", "tap Action"}, &log);
    EXPECT_NE(log.find("Couldn't get shared UIPrintInteractionController!"), std::string::npos) << log;
    EXPECT_EQ(after(out, "tap Action").find("+-- print"), std::string::npos) << out;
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
    testsupport::MailServer server({"ann", "pw", {"nobody@example.org"}});
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    binarytest::setUpMailAccount(home.path(), server.url(), "ann", "pw");
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    std::string log;
    std::string out = run({"detail notes.txt", "tap Email", "type nobody@example.org", "tap Send"}, &log);
    EXPECT_NE(after(out, "tap Send").find("|   Result: failed\n"), std::string::npos) << out;
    EXPECT_NE(log.find("550"), std::string::npos) << log;
    EXPECT_TRUE(server.messages().empty());
    EXPECT_TRUE(!fs::exists(home / "Library/Mail/Sent") || fs::is_empty(home / "Library/Mail/Sent")) << "nothing was sent";
}

TEST_F(PrintMailBinary, WithoutAnAccountTheEmailRowSaysSo) {
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    std::string out = run({"detail notes.txt", "tap Email"});
    EXPECT_NE(after(out, "tap Email")
                  .find("|   No email account available. Please add at least one email account, then try again\n"),
              std::string::npos)
        << out;
}

}  // namespace
