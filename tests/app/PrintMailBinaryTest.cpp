// Printing as a user does it through the lantrel binary: a converted
// document printed on a CUPS scheduler of the test's own (its printer
// writes each job to a file: the PDF is read back with pdftotext), a
// printer that refuses the job, no scheduler at all.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "CupsDaemon.h"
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

}  // namespace
