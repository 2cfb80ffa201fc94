// The pasteboard, the print panel (on a CUPS scheduler of the test's own),
// the mail composer (with an SMTP server of the test's own) and the
// document interaction controller.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <fmt/format.h>

#include "CupsDaemon.h"
#include "MailServer.h"
#include "TestSupport.h"
#include "UITestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecItem.h"
#include "platform/ui/MailAccount.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/HTMLPrintRenderer.h"
#include "platform/ui/SMTPMailSender.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIDocumentInteractionController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIPrintInteractionController.h"
#include "platform/ui/UITextField.h"

using namespace platform;
using namespace uitest;
using testsupport::TempDir;

namespace {

// Both the Printing and the Mail fixtures build on this one; the pasteboard and preview tests use
// it as it is.
class Services : public UIFixture {};

TEST_F(Services, PasteboardReplacesRemovesAndCounts) {
    // The general pasteboard is shared state, so each step below counts toward the change count
    // checked at the end.
    auto& pb = UIPasteboard::generalPasteboard();
    const std::string type = "com.zentak.quarlo.filename";
    // The custom type must be absent before anything is written in this test.
    EXPECT_FALSE(pb.containsPasteboardTypes({type}));
    pb.setData(toData("path-a"), type);
    // The check holds as soon as any one of the listed types is present.
    EXPECT_TRUE(pb.containsPasteboardTypes({"other", type}));
    pb.setString("text");
    // setString replaces the whole item, so the data under the custom type is gone rather than
    // kept beside the string.
    EXPECT_FALSE(pb.dataForPasteboardType(type)) << "new data replaces the item";
    pb.setData(toData("path-b"), type);
    // Setting nullopt removes the type, and it still counts as a change.
    pb.setData(std::nullopt, type);
    EXPECT_FALSE(pb.containsPasteboardTypes({type}));
    // Four writes give four changes: setData, setString, setData and the removal with nullopt.
    EXPECT_EQ(pb.changeCount(), 4);
}

TEST_F(Services, PasteboardOutlivesTheProcessInItsFolder) {
    TempDir dir;
    const std::string type = "com.zentak.quarlo.filename";
    // The folder is set before the pasteboard is first used, so the item written next is stored
    // there.
    UIPasteboard::setStorageFolder(dir.path());
    UIPasteboard::generalPasteboard().setData(toData("/home/u/Documents/a b.txt"), type);
    // Another run reads the folder again.
    UIPasteboard::resetForTesting();
    EXPECT_FALSE(UIPasteboard::generalPasteboard().dataForPasteboardType(type));
    UIPasteboard::setStorageFolder(dir.path());
    auto back = UIPasteboard::generalPasteboard().dataForPasteboardType(type);
    ASSERT_TRUE(back);
    EXPECT_EQ(toString(*back), "/home/u/Documents/a b.txt");
    // Each stored file is readable and writable by its owner alone, whatever the process's umask
    // allows.
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    UIPasteboard::generalPasteboard().setData(std::nullopt, type);
    // Removing the only item deletes its file, leaving nothing behind in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---- Printing on a CUPS scheduler of the test's own ------------------------------

// A one-page PDF whose page shows the text.
std::string onePagePDF(const std::string& text) {
    // The text is placed inside a PDF literal string unescaped, so callers pass text without
    // parentheses or backslashes; it is drawn in 24-point Helvetica at 72, 720.
    std::string content = "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
    // Objects are numbered 1 to 5 in this order, which the "n 0 R" references rely on. The page is
    // 595 by 842 points, and the stream's /Length is the content's byte count.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each object's byte offset is taken before the object is appended, since the xref table
        // must point at its "N 0 obj" line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    // The table covers objects 0 to 5: entry 0 is the head of the free list, and one entry follows
    // per object.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each xref entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a
    // space, "n", a space and the newline.
    for (auto o : offsets) pdf += fmt::format("{:010d} 00000 n \n", o);
    // /Size is objects + 1 (here 6) to count entry 0, and startxref gives the byte where "xref"
    // begins.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

std::string pdfText(const std::filesystem::path& pdf) {
    // The text goes to standard output ("-") with errors merged into it, so a failure shows in
    // what the caller searches. The path is single-quoted for the shell.
    return testsupport::runCommand("pdftotext -layout '" + pdf.string() + "' - 2>&1");
}

// Writes a gray PNG picture of that many pixels.
void writePNG(const std::filesystem::path& file, int width, int height) {
    int status = 0;
    // The script writes the 8-byte PNG signature, an IHDR for 8-bit grayscale, and one IDAT. Each
    // row of the IDAT is a filter byte 0 followed by width bytes of 0x80, and the rows are
    // compressed with zlib. An empty IEND ends it. Every chunk carries its length and a CRC-32
    // over type and data.
    std::string out = testsupport::runCommand(testsupport::python3() + " -c '" + R"(
import struct, sys, zlib
w, h = int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\x00" + b"\x80" * w for _ in range(h))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
                              chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
)" + "' '" + file.string() + "' " + std::to_string(width) + " " + std::to_string(height) + " 2>&1", &status);
    // A nonzero exit fails the test with the script's own output.
    ASSERT_EQ(status, 0) << out;
}

// The pictures in a PDF file, as "WIDTHxHEIGHT" in pixels.
std::vector<std::string> pdfPictureSizes(const std::filesystem::path& pdf) {
    // pdfimages -list prints one row per picture after two header lines.
    std::istringstream list(testsupport::runCommand("pdfimages -list '" + pdf.string() + "' 2>&1"));
    std::vector<std::string> sizes;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string page, number, type, width, height;
        // The header lines fail the parse or lack "image" as third field, so only picture rows are
        // kept, as width by height in pixels.
        if (fields >> page >> number >> type >> width >> height && type == "image") sizes.push_back(width + "x" + height);
    }
    return sizes;
}

class Printing : public Services {
protected:
    // Presents the panel for the item, taps Print and waits for the handler.
    std::string printAndWait(const UIPrintInteractionController::PrintingItem& item, const std::string& jobName,
                             const std::string& destination = "") {
        auto printer = UIPrintInteractionController::sharedPrintController();
        // With no scheduler or no printers there is no controller, and the test reports that
        // instead of a print outcome.
        if (!printer) return "no controller";
        auto info = UIPrintInfo::printInfo();
        info->setJobName(jobName);
        printer->setPrintInfo(info);
        printer->setPrintingItem(item);
        // The outcome stays "not reported" if the completion handler never runs before the run
        // loop goes idle.
        std::string outcome = "not reported";
        printer->presentAnimated(true, [&](UIPrintInteractionController&, bool completed, const std::optional<Error>& error) {
            // The format gives "domain code: description", whose leading part the failure cases
            // compare.
            outcome = completed ? "completed" : error ? fmt::format("{} {}: {}", error->domain, error->code, error->localizedDescription()) : "cancelled";
        });
        // An empty destination keeps whichever printer the panel has chosen.
        if (!destination.empty()) {
            EXPECT_TRUE(printer->selectDestination(destination));
        }
        EXPECT_TRUE(printer->print());
        EXPECT_FALSE(printer->isVisible()) << "the panel goes at once";
        // The job finishes in the background, so the outcome is read only after the main run loop
        // has gone idle, with 60 as the bound.
        EXPECT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
        return outcome;
    }
    // Each test gets its own folder for the documents it prints.
    TempDir dir;
};

TEST_F(Printing, DocumentsOfTheKnownFormatsReachThePrinterAsTheyAre) {
    // The default scheduler has a printer named Files, whose output file holds the bytes of the
    // last job it printed.
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    // Only the PNG signature is real here; the filler shows that the bytes pass through unchanged,
    // not that they form a picture.
    std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, '\x01');
    // The bytes start with a JPEG start-of-image and APP0 marker, which is enough to tell the
    // format.
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(40, '\x02');
    struct Case {
        std::string file;
        std::string bytes;
    };
    const Case cases[] = {
        {"report.pdf", onePagePDF("Quarterly figures")},
        // What the bytes say counts, not the name.
        {"Scan.PDF", onePagePDF("Scanned page")},
        {"photo.png", png},
        {"photo.jpeg", jpeg},
        {"notes.txt", "Buy milk.\nCall Anna.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::writeFile(dir / c.file, c.bytes);
        // A capture per case keeps the log check below to this job's lines.
        LogCapture log;
        EXPECT_EQ(printAndWait(URL::fileURL(dir / c.file), c.file), "completed");
        // Byte equality with what was written shows the job was passed on unconverted.
        EXPECT_EQ(testsupport::readFile(cups.output("Files")), c.bytes);
        auto jobs = cups.jobs();
        ASSERT_FALSE(jobs.empty());
        EXPECT_EQ(jobs.back().title, c.file);
        // Job state 9 is completed in the IPP job states the scheduler reports.
        EXPECT_EQ(jobs.back().state, 9) << "completed";
        // The log names the job id the scheduler gave, taken here from the scheduler's own job
        // list.
        EXPECT_TRUE(log.contains(fmt::format("Print job \"{}\" accepted by Files as job {}", c.file, jobs.back().id)));
    }
    // Data in memory goes the same way.
    EXPECT_EQ(printAndWait(toData(png), "picture"), "completed");
    EXPECT_EQ(testsupport::readFile(cups.output("Files")), png);
}

TEST_F(Printing, AnHTMLPageIsRenderedToPDFWithItsPicturesButNothingFromOutsideItsFolder) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    // The secret file sits outside the page's folder; its text must never reach the PDF.
    testsupport::writeFile(dir / "secret.txt", "not for paper");
    std::filesystem::create_directories(dir / "page");
    // The page's own picture is 3 by 2 pixels; the one outside its folder
    // 5 by 7, named directly, by "..", and through a link in the folder.
    writePNG(dir / "page/crops.png", 3, 2);
    writePNG(dir / "outside.png", 5, 7);
    // The link lies inside the page's folder but resolves to the outside picture, so a check on
    // the name alone would let it through.
    std::filesystem::create_symlink(dir / "outside.png", dir / "page/link.png");
    // A FIFO in the folder is not read: a render that opened it would wait
    // for a writer that never comes.
    ASSERT_EQ(::mkfifo((dir / "page/pipe.png").c_str(), 0600), 0);
    // The page names its own picture, the FIFO, the link, the outside picture by ".." and by
    // absolute file URL, the secret file as an object, and the secret file again as a linked
    // attachment.
    testsupport::writeFile(dir / "page/report.html",
                           "<!DOCTYPE html><html><head><title>Report</title></head><body><h1>Harvest report</h1>"
                           "<ul><li>Apples</li><li>Pears</li></ul><table><tr><th>Crop</th><th>Tons</th></tr>"
                           "<tr><td>Plums</td><td>12</td></tr></table>"
                           "<img src=\"crops.png\"><img src=\"pipe.png\"><img src=\"link.png\"><img src=\"../outside.png\">"
                           "<img src=\"file://" + (dir / "outside.png").string() + "\">"
                           "<object data=\"file://" + (dir / "secret.txt").string() + "\">x</object>"
                           "<link rel=\"attachment\" href=\"../secret.txt\"></body></html>");
    EXPECT_EQ(printAndWait(URL::fileURL(dir / "page/report.html"), "report.html"), "completed");
    std::string pdf = testsupport::readFile(cups.output("Files"));
    // What reaches the printer is the rendered PDF, not the HTML source.
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 100);
    std::string text = pdfText(cups.output("Files"));
    // Every heading, list item and table cell must survive into the PDF's text.
    for (const char* word : {"Harvest report", "Apples", "Pears", "Crop", "Plums", "12"}) EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    // The raw bytes are searched as well as the extracted text, since an embedded file would not
    // show as page text.
    EXPECT_EQ(pdf.find("not for paper"), std::string::npos) << "a file outside the page's folder is never read";
    EXPECT_EQ(text.find("not for paper"), std::string::npos);
    // The pictures differ in size, so 3x2 can only be the page's own picture and 5x7 only the
    // outside one, whichever path named it.
    auto pictures = pdfPictureSizes(cups.output("Files"));
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), "3x2"), pictures.end()) << "the page's own picture is printed";
    EXPECT_EQ(std::find(pictures.begin(), pictures.end(), "5x7"), pictures.end()) << "nor the picture outside its folder";
}

TEST_F(Printing, APageIsRenderedOnlyWhenItIsARegularFileInsideItsFolderAndWithinTheTimeLimitSetting) {
    std::filesystem::create_directories(dir / "page");
    testsupport::writeFile(dir / "elsewhere.html", "<html><body><p>Elsewhere</p></body></html>");
    testsupport::writeFile(dir / "page/fine.html", "<html><body><p>Fine</p></body></html>");
    ASSERT_EQ(::mkfifo((dir / "page/pipe.html").c_str(), 0600), 0);
    // The link in the folder points at a page outside it, for the second case.
    std::filesystem::create_symlink(dir / "elsewhere.html", dir / "page/link.html");
    struct Case {
        std::string what;
        std::string page;
        const char* timeLimit;  // LANTREL_PRINT_RENDER_SECONDS
        std::string reason;
    };
    // The first two cases fail on the page itself and the last two on the time limit; in every
    // case nothing is rendered.
    const Case cases[] = {
        {"a FIFO as the page", "pipe.html", nullptr, "is not a regular file"},
        {"a link to a page outside the folder", "link.html", nullptr, "is outside the page's folder"},
        {"a time limit that is no number", "fine.html", "soon", "LANTREL_PRINT_RENDER_SECONDS must be a number of seconds above 0, not \"soon\""},
        {"a time limit of nothing", "fine.html", "0", "not \"0\""},
    };
    // The stop flag is never raised here; render takes it so a running render can be stopped.
    std::atomic<bool> stop{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The variable is set for this case only and goes back when the scope ends.
        testsupport::EnvScope limit("LANTREL_PRINT_RENDER_SECONDS", c.timeLimit);
        auto rendered = HTMLPrintRenderer::render(dir / "page" / c.page, dir / "out.pdf", stop);
        ASSERT_FALSE(rendered);
        EXPECT_NE(rendered.error().localizedDescription().find(c.reason), std::string::npos) << rendered.error().localizedDescription();
        // A refused render leaves no output file, so no stale PDF from an earlier case could
        // satisfy a later one.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
    }
    testsupport::EnvScope limit("LANTREL_PRINT_RENDER_SECONDS", "120");
    // With a valid limit the same renderer produces a PDF whose text holds the page's paragraph.
    EXPECT_TRUE(HTMLPrintRenderer::render(dir / "page/fine.html", dir / "out.pdf", stop));
    EXPECT_NE(pdfText(dir / "out.pdf").find("Fine"), std::string::npos);
}

TEST_F(Printing, FailuresReachTheHandlerAsPrintErrors) {
    // Closed refuses jobs and Jammed's output cannot be written, as the cases below rely on; Files
    // works normally.
    testsupport::CupsDaemon cups({{"Files", true}, {"Closed", false, false}, {"Jammed", false, true, true}});
    LANTREL_NEED_DAEMON(cups, "cupsd");
    testsupport::writeFile(dir / "a.pdf", onePagePDF("A page"));
    // The GIF signature makes the format known, but it is one that cannot be printed, hence code 3
    // rather than 2.
    testsupport::writeFile(dir / "anim.gif", "GIF89a......");
    // An empty file is refused before anything reaches the scheduler.
    testsupport::writeFile(dir / "empty.pdf", "");
    struct Case {
        std::string what;
        UIPrintInteractionController::PrintingItem item;
        std::string destination;
        std::string outcomeStart;  // domain and code
        std::string reasonPart;    // in the description
    };
    // Code 2 marks an item that cannot be read or is not local, code 3 a format that cannot be
    // printed, and code 4 a scheduler or printer that refused or stopped the job.
    const Case cases[] = {
        {"a printer that refuses jobs", URL::fileURL(dir / "a.pdf"), "Closed", "UIPrintErrorDomain 4", "not accepting jobs"},
        // The scheduler stops a job whose output it cannot open.
        {"a device that cannot be written", URL::fileURL(dir / "a.pdf"), "Jammed", "UIPrintErrorDomain 4", "Job 1 on Jammed stopped"},
        {"a file that is gone", URL::fileURL(dir / "gone.pdf"), "Files", "UIPrintErrorDomain 2", "gone.pdf"},
        {"an empty file", URL::fileURL(dir / "empty.pdf"), "Files", "UIPrintErrorDomain 2", "empty"},
        {"a format that cannot be printed", URL::fileURL(dir / "anim.gif"), "Files", "UIPrintErrorDomain 3", "anim.gif"},
        {"no data", Data(), "Files", "UIPrintErrorDomain 2", "nothing to print"},
        {"a remote page", *URL::parse("https://example.org/a.pdf"), "Files", "UIPrintErrorDomain 2", "Only files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        std::string outcome = printAndWait(c.item, "job", c.destination);
        EXPECT_TRUE(outcome.starts_with(c.outcomeStart + ": ")) << outcome;
        EXPECT_NE(outcome.find(c.reasonPart), std::string::npos) << outcome;
        // Each failure is logged with the job name as well as handed to the completion handler.
        EXPECT_TRUE(log.contains("Print job \"job\" failed: "));
    }
    // The stopped job wrote nothing, so Jammed's output file was never created.
    EXPECT_FALSE(std::filesystem::exists(cups.output("Jammed")));
}

TEST_F(Printing, ThePanelListsTheDefaultFirstAndPrintsOnTheChosenOne) {
    // The second field marks the default printer: Zeta is default and is listed first, ahead of
    // Alpha in name order.
    testsupport::CupsDaemon cups({{"Alpha", false}, {"Zeta", true}});
    LANTREL_NEED_DAEMON(cups, "cupsd");
    auto printer = UIPrintInteractionController::sharedPrintController();
    ASSERT_TRUE(printer);
    std::vector<std::string> names;
    for (auto& d : printer->destinations()) names.push_back(d.displayName());
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha"}));
    EXPECT_TRUE(printer->destinations()[0].isDefault);
    EXPECT_EQ(printer->destinations()[0].info, "Writes each job to a file");
    // An unknown printer name is refused.
    EXPECT_FALSE(printer->selectDestination("Gamma"));
    printer->setCopies(0);
    // A copy count of 0 is raised to 1, the least a job can have.
    EXPECT_EQ(printer->copies(), 1);

    testsupport::writeFile(dir / "a.txt", "for Alpha\n");
    EXPECT_EQ(printAndWait(URL::fileURL(dir / "a.txt"), "a.txt", "Alpha"), "completed");
    EXPECT_EQ(testsupport::readFile(cups.output("Alpha")), "for Alpha\n");
    // The chosen destination took the job; the default one got nothing.
    EXPECT_FALSE(std::filesystem::exists(cups.output("Zeta")));

    // Cancel ends the panel with neither an error nor completion.
    std::vector<std::string> outcomes;
    // The controller is fetched again for the second presentation, after the print above has
    // finished.
    printer = UIPrintInteractionController::sharedPrintController();
    auto item = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Action);
    EXPECT_TRUE(printer->presentFromBarButtonItem(item, true, [&](UIPrintInteractionController&, bool completed, const std::optional<Error>& e) {
        outcomes.push_back(completed ? "completed" : e ? "error" : "cancelled");
    }));
    EXPECT_EQ(printer->presentingBarButtonItem(), item);
    // A second presentation is refused while the panel is up, and no handler is given for it.
    EXPECT_FALSE(printer->presentAnimated(true, nullptr)) << "already up";
    // The controller being presented is the one reported as visible, until it is cancelled.
    EXPECT_EQ(UIPrintInteractionController::visiblePrintController(), printer);
    EXPECT_TRUE(printer->cancel());
    // Cancel reports neither completion nor an error, which the handler maps to "cancelled".
    EXPECT_EQ(outcomes, std::vector<std::string>{"cancelled"});
    EXPECT_FALSE(UIPrintInteractionController::visiblePrintController());
}

TEST_F(Printing, WithoutAScheduler_ThereIsNoController) {
    // CUPS_SERVER names a socket at which nothing listens, so asking for printers fails.
    testsupport::EnvScope nowhere("CUPS_SERVER", (dir / "no-cupsd.sock").c_str());
    // Whether printing is available is asked without logging; the controller request below both
    // fails and logs the reason.
    EXPECT_FALSE(UIPrintInteractionController::isPrintingAvailable());
    {
        LogCapture log;
        EXPECT_FALSE(UIPrintInteractionController::sharedPrintController());
        EXPECT_TRUE(log.contains("Printing is not available: The print system cannot be asked for its printers: "
                                 "no CUPS scheduler answers at the socket " + (dir / "no-cupsd.sock").string() +
                                 " (named by CUPS_SERVER)"));
    }
    // A scheduler without printers is no better.
    testsupport::CupsDaemon empty(std::vector<testsupport::CupsDaemon::Printer>{});
    LANTREL_NEED_DAEMON(empty, "cupsd");
    // A scheduler that answers but lists no printers gives no controller either.
    EXPECT_FALSE(UIPrintInteractionController::sharedPrintController());
}

// ---- Mail through an SMTP server of the test's own -----------------------------------

class MailRecorder : public MFMailComposeViewControllerDelegate {
public:
    // Each finish is appended, so a test can see whether the delegate was called once, more than
    // once or not at all.
    std::vector<MFMailComposeResult> results;
    std::optional<Error> lastError;
    void didFinishWithResult(MFMailComposeViewController& c, MFMailComposeResult r, const std::optional<Error>& e) override {
        results.push_back(r);
        lastError = e;
        // Dismissing here is how the composer goes away; the tests check that the presenting
        // screen has nothing presented afterwards.
        c.dismissViewControllerAnimated(true);
    }
};

class Mail : public Services {
protected:
    void SetUp() override {
        Services::SetUp();
        // The home goes under the test's own folder after the base setup. dir is declared before
        // home_, so it is built first and removed last.
        home_.emplace(dir / "home");
        UserDefaults::resetStandardUserDefaults();
        // Composer state left by an earlier test, such as its folders, is cleared before each
        // test.
        MFMailComposeViewController::resetForTesting();
    }
    void TearDown() override {
        Services::TearDown();
        // The silence bound a test may have shortened goes back to its default before the next
        // test.
        SMTPMailSender::setSilenceBoundForTesting(std::nullopt);
        UserDefaults::resetStandardUserDefaults();
        home_.reset();
    }
    void useServer(const testsupport::MailServer& server, const std::string& password = "") {
        // An empty password means the server's own, so a case can pass a wrong one on purpose.
        ASSERT_TRUE(MailAccount::save({server.url(), "Ann Lee <ann@example.org>", server.options().user},
                                      password.empty() ? server.options().password : password));
    }
    // A composer presented over a screen, with the recorder as delegate.
    std::shared_ptr<MFMailComposeViewController> compose() {
        // The screen and its window are kept in members so they outlive this call while the
        // composer is presented over them.
        root = std::make_shared<UIViewController>();
        window = show(root);
        auto mail = MFMailComposeViewController::create();
        // With no usable account no composer is created, and the caller's ASSERT catches the null.
        if (!mail) return nullptr;
        mail->setMailComposeDelegate(recorder);
        root->presentViewController(mail, false);
        return mail;
    }
    void sendAndWait(MFMailComposeViewController& mail) {
        // send only starts the work: isSending is true at once, and a second send is refused until
        // it ends.
        EXPECT_TRUE(mail.send());
        EXPECT_TRUE(mail.isSending());
        EXPECT_FALSE(mail.send()) << "one send at a time";
        // The result reaches the delegate while the main run loop runs, so it is read only after
        // the loop has gone idle.
        EXPECT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
        EXPECT_FALSE(mail.isSending());
    }
    // Cancel, and the choice in the sheet that asks what becomes of the draft.
    void cancelChoosing(MFMailComposeViewController& mail, const std::string& choice) {
        // Cancel on an editable composer does not end it at once; it shows a sheet, the only alert
        // expected.
        EXPECT_TRUE(mail.cancel());
        auto& alerts = UIApplication::sharedApplication().shownAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        auto sheet = std::dynamic_pointer_cast<UIActionSheet>(alerts.front());
        ASSERT_TRUE(sheet);
        // Only the button whose title matches is tapped; a choice the sheet lacks leaves the
        // composer up with no result.
        for (std::int64_t i = 0; i < sheet->numberOfButtons(); ++i)
            if (sheet->buttonTitleAtIndex(i) == choice) sheet->tapButtonAtIndex(i);
    }
    std::vector<std::filesystem::path> sentCopies() const {
        std::vector<std::filesystem::path> out;
        // No folder, or a folder not made yet, means no copies.
        if (auto folder = MFMailComposeViewController::sentFolder(); folder && std::filesystem::exists(*folder))
            for (auto& e : std::filesystem::directory_iterator(*folder)) out.push_back(e.path());
        return out;
    }

    TempDir dir;
    std::optional<ApplicationHomeScope> home_;
    // One recorder serves all composers of a test, so tests clear its results between cases.
    std::shared_ptr<MailRecorder> recorder = std::make_shared<MailRecorder>();
    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UIWindow> window;
};

TEST_F(Mail, WithoutAnAccountThereIsNoComposer) {
    // With no account saved, no composer can send or be created.
    EXPECT_FALSE(MFMailComposeViewController::canSendMail());
    EXPECT_FALSE(MFMailComposeViewController::create());
    ASSERT_TRUE(MailAccount::save({"smtps://mail.example.org", "ann@example.org", "ann"}, "pw"));
    EXPECT_TRUE(MFMailComposeViewController::canSendMail());
    // The password lives in the keychain only.
    std::string settings = testsupport::readFile(UserDefaults::standardUserDefaults().filePath());
    EXPECT_NE(settings.find("smtps://mail.example.org"), std::string::npos);
    // The password is searched for with the "<" that would follow it as an element's text, so that
    // "pw" inside other words does not match.
    EXPECT_EQ(settings.find("pw<"), std::string::npos);
    EXPECT_EQ(MailAccount::configured()->password(), std::string("pw"));
    // Without its password the account is not usable.
    SecItemDelete(Value::dictionary({{std::string(kSecClass), Value(kSecClassInternetPassword)},
                                     {std::string(kSecAttrServer), Value("mail.example.org")},
                                     {std::string(kSecAttrSecurityDomain), Value("")},
                                     {std::string(kSecAttrAccount), Value("ann")}}));
    EXPECT_FALSE(MFMailComposeViewController::create());
    ASSERT_TRUE(MailAccount::save({"smtps://mail.example.org", "ann@example.org", "ann"}, "pw"));
    // remove takes the whole account away, so sending becomes unavailable again.
    ASSERT_TRUE(MailAccount::remove());
    EXPECT_FALSE(MFMailComposeViewController::canSendMail());
}

TEST_F(Mail, SentMailReachesTheServerWithItsHeadersAndAttachment) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    useServer(server);
    auto mail = compose();
    ASSERT_TRUE(mail);
    // A subject beyond ASCII must come back as typed after the mail reader decodes it.
    mail->setSubject("Document from Quarlo \xE2\x80\x93 r\xC3\xA9sum\xC3\xA9");
    // A line holding only a dot would end the message under SMTP's DATA rules unless it is
    // dot-stuffed, so the body must come back with the dot line intact.
    mail->setMessageBody("Quarlo Document\n.\nA line with a dot alone above.", false);
    Data pdf;
    // 70000 bytes of a pattern give a binary attachment several Base64 lines long.
    for (int i = 0; i < 70000; ++i) pdf.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 8)));
    mail->addAttachmentData(pdf, "application/pdf", "r\xC3\xA9sum\xC3\xA9 \"1\".pdf");
    // Without any recipient there is nothing to send to, so send refuses before starting.
    EXPECT_FALSE(mail->send()) << "no recipient yet";
    mail->setCcRecipients({"Carl <carl@example.net>"});
    // The Bcc recipient gets the mail but must not appear in its headers; the reader below prints
    // False for it.
    mail->setBccRecipients({"bea@example.com"});
    // A person types the address into the To field.
    auto to = std::dynamic_pointer_cast<UITextField>(mail->topViewController()->view()->subviews().at(0));
    ASSERT_TRUE(to);
    to->typeText("someone@example.org");
    sendAndWait(*mail);
    // Exactly one Sent result: the delegate was called once.
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Sent}));
    EXPECT_EQ(root->presentedViewController(), nullptr) << "the delegate dismissed it";

    auto received = server.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].user, "ann");
    EXPECT_EQ(received[0].from, "ann@example.org");
    // The envelope lists To, then Cc, then Bcc recipients.
    EXPECT_EQ(received[0].to, (std::vector<std::string>{"someone@example.org", "carl@example.net", "bea@example.com"}));
    // The copy in the sent folder is what the server received, for the user only.
    auto copies = sentCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testsupport::readFile(copies[0]), received[0].data);
    // The sent copy is readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(copies[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Python's mail parser reads what the server got.
    testsupport::writeFile(dir / "received.eml", received[0].data);
    testsupport::writeFile(dir / "attachment", std::string(pdf.begin(), pdf.end()));
    // The script prints the From, To, Cc and Subject headers, whether a Bcc header exists, each
    // attachment's type, name and byte equality with the file given, and the plain body.
    testsupport::writeFile(dir / "read.py", R"(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
print(m['From']); print(m['To']); print(m['Cc']); print(str(m['Subject'])); print('Bcc' in m)
for part in m.iter_attachments():
    print(part.get_content_type(), part.get_filename(), part.get_payload(decode=True) == open(sys.argv[2], 'rb').read())
print(m.get_body(('plain',)).get_content().strip())
)");
    int status = 0;
    std::string out = testsupport::runCommand(testsupport::python3() + " " + (dir / "read.py").string() + " '" +
                                                  (dir / "received.eml").string() + "' '" + (dir / "attachment").string() + "'",
                                              &status);
    ASSERT_EQ(status, 0) << out;
    // The names come back decoded, the Bcc is absent, and the attachment's bytes match.
    EXPECT_EQ(out, "Ann Lee <ann@example.org>\nsomeone@example.org\nCarl <carl@example.net>\n"
                   "Document from Quarlo \xE2\x80\x93 r\xC3\xA9sum\xC3\xA9\nFalse\n"
                   "application/pdf r\xC3\xA9sum\xC3\xA9 \"1\".pdf True\nQuarlo Document\n.\nA line with a dot alone above.\n");
}

// The numbers of read_mail.py's "lines:" line: the longest line and
// encoded word, the line ends that are not CRLF and the bytes that are
// neither printable ASCII nor a tab.
struct LineLengths {
    // Each field starts at -1, so a missing "lines:" line passes the <= bounds but fails the
    // checks that bare line ends and other bytes are 0.
    int longest = -1, encodedWord = -1, bare = -1, otherBytes = -1;
};
LineLengths lineLengths(const std::string& read) {
    LineLengths l;
    auto at = read.find("lines: ");
    if (at != std::string::npos)
        std::sscanf(read.c_str() + at, "lines: longest %d, encoded word %d, bare line ends %d, other bytes %d", &l.longest,
                    &l.encodedWord, &l.bare, &l.otherBytes);
    return l;
}

// The reader's lines other than "lines:".
std::string withoutLineLengths(const std::string& read) {
    std::string out;
    std::istringstream in(read);
    // getline drops each newline, so one is added back to every kept line.
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("lines: ")) out += line + "\n";
    return out;
}

// Names with specials, quoted names, names and subjects beyond ASCII,
// control bytes and long attachment names, thousands of recipients: what the
// server received reads without a defect in Python's mail reader, its lines
// within bounds, and the sender, the recipients and the attachment's name
// come back exactly as typed.
TEST_F(Mail, EveryHeaderReadsBackAsTypedWithoutDefects) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    struct Case {
        std::string what;
        std::string sender;
        std::string typedTo;               // typed into the To field
        std::vector<std::string> to, cc;   // or set as lists
        std::string subject;
        std::string attachmentName;
        std::string from, toRead, ccRead;  // as the reader gives them
        // A name too long for one encoded word: Python's address parser
        // keeps the space between two encoded words, where RFC 2047 (and
        // the readers that follow it) joins them; only the RFC reading can
        // give it back as typed.
        bool severalEncodedWordsInAName = false;
    };
    // Sixty ASCII letters followed by characters of two, three and four bytes make a name longer
    // than one encoded word may carry.
    const std::string longName = std::string(60, 'A') + "\xC3\x84\xC3\x96\xC3\x9C" + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" +
                                 "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" + std::string(20, 'z') + "\xF0\x9F\x98\x80";
    std::string longSubject, longPlainSubject, accents;
    // Thirty repetitions of an accented word with a four-byte character force the subject to fold
    // over several lines and encoded words.
    for (int i = 0; i < 30; ++i) longSubject += "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84 ";
    for (int i = 0; i < 40; ++i) longPlainSubject += "word" + std::to_string(i) + " ";
    for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";
    std::vector<std::string> many;
    std::string manyRead;
    // Five thousand recipients make a To header far longer than one line. The expected reading
    // joins them with " , ", each with an empty name.
    for (int i = 0; i < 5000; ++i) {
        many.push_back(fmt::format("user{:04}@example.org", i));
        manyRead += (i ? " , " : "") + fmt::format("[] <user{:04}@example.org>", i);
    }
    const Case cases[] = {
        {"a name with a comma and an address in it", "Ann, eve@evil.test <ann@example.org>", "bob@example.org", {}, {},
         "Document from Quarlo", "a.pdf", "[Ann, eve@evil.test] <ann@example.org>", "[] <bob@example.org>", "(none)"},
        {"names typed as quoted strings, with escapes", "\"Lee, Ann \\\"Boss\\\" \\\\ Jr\" <ann@example.org>",
         "\"Lee, Bob\" <bob@example.org>, Carl <carl@example.net>; \"x;y <z>\" <xy@example.org>", {}, {"\"A, B\" <ab@example.org>"},
         "Document from Quarlo", "a.pdf", "[Lee, Ann \"Boss\" \\ Jr] <ann@example.org>",
         "[Lee, Bob] <bob@example.org> , [Carl] <carl@example.net> , [x;y <z>] <xy@example.org>", "[A, B] <ab@example.org>"},
        {"quotes and dots in a name not typed as a quoted string", "Ann \"The Boss\" B. Lee <ann@example.org>", "",
         {"Bob (Sales) <bob@example.org>"}, {}, "Document from Quarlo", "a.pdf", "[Ann \"The Boss\" B. Lee] <ann@example.org>",
         "[Bob (Sales)] <bob@example.org>", "(none)"},
        {"names beyond ASCII", "\xC3\x84nn L\xC3\xA9" "e <ann@example.org>", "Bj\xC3\xB6rn <bjorn@example.org>", {},
         {"Zo\xC3\xAB, \xC3\x87" "a va <zoe@example.net>"}, "Document from Quarlo", "a.pdf",
         "[\xC3\x84nn L\xC3\xA9" "e] <ann@example.org>", "[Bj\xC3\xB6rn] <bjorn@example.org>",
         "[Zo\xC3\xAB, \xC3\x87" "a va] <zoe@example.net>"},
        {"a long name and subject beyond ASCII, in several encoded words", longName + " <ann@example.org>", "", {longName + " <bob@example.org>"},
         {}, longSubject, "a.pdf", "[" + longName + "] <ann@example.org>", "[" + longName + "] <bob@example.org>", "(none)", true},
        {"a long plain subject", "ann@example.org", "bob@example.org", {}, {}, longPlainSubject + "end", "a.pdf",
         "[] <ann@example.org>", "[] <bob@example.org>", "(none)"},
        {"a DEL byte in the attachment name", "ann@example.org", "bob@example.org", {}, {}, "Document from Quarlo",
         "a\x7F" "b.pdf", "[] <ann@example.org>", "[] <bob@example.org>", "(none)"},
        {"other control bytes in the attachment name", "ann@example.org", "bob@example.org", {}, {}, "Document from Quarlo",
         "a\x01" "b\tc.pdf", "[] <ann@example.org>", "[] <bob@example.org>", "(none)"},
        {"a long attachment name beyond ASCII", "ann@example.org", "bob@example.org", {}, {}, "Document from Quarlo",
         accents + "\xF0\x9F\x98\x80.pdf", "[] <ann@example.org>", "[] <bob@example.org>", "(none)"},
        {"a long plain attachment name", "ann@example.org", "bob@example.org", {}, {}, "Document from Quarlo",
         std::string(150, 'r') + " v2.pdf", "[] <ann@example.org>", "[] <bob@example.org>", "(none)"},
        {"five thousand recipients", "ann@example.org", "", many, {}, "Document from Quarlo", "a.pdf", "[] <ann@example.org>",
         manyRead, "(none)"},
    };
    // One file is attached in every case, under the name the case gives it.
    testsupport::writeFile(dir / "attachment", "%PDF-1.4 the document");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->results.clear();
        // The sender is saved with the account, so each case changes the From header through the
        // account.
        ASSERT_TRUE(MailAccount::save({server.url(), c.sender, server.options().user}, server.options().password));
        auto mail = compose();
        ASSERT_TRUE(mail);
        mail->setSubject(c.subject);
        ASSERT_TRUE(mail->addAttachmentFile(dir / "attachment", "application/pdf", c.attachmentName));
        // A case sets recipients either as a list or by typing into the To field, and some do
        // both.
        if (!c.to.empty()) mail->setToRecipients(c.to);
        if (!c.typedTo.empty())
            std::dynamic_pointer_cast<UITextField>(mail->topViewController()->view()->subviews().at(0))->typeText(c.typedTo);
        mail->setCcRecipients(c.cc);
        // The server keeps messages across cases, so the new one is the last after the count grows
        // by one.
        std::size_t before = server.messages().size();
        sendAndWait(*mail);
        ASSERT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Sent}))
            << (recorder->lastError ? recorder->lastError->description() : "");
        auto received = server.messages();
        ASSERT_EQ(received.size(), before + 1);
        const std::string expected = "defects: none\nfrom: " + c.from + "\nto: " + c.toRead + "\ncc: " + c.ccRead +
                                     "\nsubject: [" + c.subject + "]\nattachment: application/pdf [" + c.attachmentName +
                                     "] same\n";
        std::string read = testsupport::readAsMailReader(received.back().data, {dir / "attachment"});
        // A long name split into several encoded words is read differently by the default reader,
        // so only the RFC reading below is compared for it.
        if (!c.severalEncodedWordsInAName) {
            EXPECT_EQ(withoutLineLengths(read), expected);
        }
        EXPECT_TRUE(read.starts_with("defects: none\n")) << read;
        // The last argument selects the RFC 2047 reading, which every case must match exactly.
        EXPECT_EQ(withoutLineLengths(testsupport::readAsMailReader(received.back().data, {dir / "attachment"}, true)), expected);
        auto lines = lineLengths(read);
        // 78 characters is the recommended line bound and 75 the bound on an encoded word. No line
        // may end with a bare CR or LF, and no byte may fall outside printable ASCII and tab.
        EXPECT_LE(lines.longest, 78) << read;
        EXPECT_LE(lines.encodedWord, 75) << read;
        EXPECT_EQ(lines.bare, 0) << read;
        EXPECT_EQ(lines.otherBytes, 0) << read;
    }
}

// The attachment of a file is the file opened when it was attached: read as
// the message goes out, byte for byte, even when its name has been given to
// another file meanwhile. The copy in the sent folder is what the server
// received, and nothing else is left there.
TEST_F(Mail, AFileAttachmentIsSentFromTheFileOpenedWhenAttached) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    useServer(server);
    std::string bytes;
    // 300000 bytes is the size the label below must report.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 31) ^ (i >> 7));
    testsupport::writeFile(dir / "report.bin", bytes);
    auto mail = compose();
    ASSERT_TRUE(mail);
    ASSERT_TRUE(mail->addAttachmentFile(dir / "report.bin", "application/octet-stream", "report.bin"));
    std::vector<std::string> labels;
    for (auto& v : mail->topViewController()->view()->subviews())
        if (auto label = std::dynamic_pointer_cast<UILabel>(v)) labels.push_back(label->text());
    // The composer shows each attachment as a label with its name, type and size.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Attachment: report.bin (application/octet-stream, 300000 bytes)"), labels.end());
    // The attached file is moved away and its old name given to another file before Send, so the
    // message must come from the file opened at attach time.
    std::filesystem::rename(dir / "report.bin", dir / "kept.bin");
    testsupport::writeFile(dir / "report.bin", "another file now has the name");
    mail->setToRecipients({"someone@example.org"});
    sendAndWait(*mail);
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Sent}));
    auto received = server.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(withoutLineLengths(testsupport::readAsMailReader(received[0].data, {dir / "kept.bin"})),
              "defects: none\nfrom: [Ann Lee] <ann@example.org>\nto: [] <someone@example.org>\ncc: (none)\n"
              "subject: []\nattachment: application/octet-stream [report.bin] same\n");
    auto copies = sentCopies();
    ASSERT_EQ(copies.size(), 1u);
    // The composer reports the copy it wrote last, and that copy is the one in the sent folder.
    EXPECT_EQ(copies[0], mail->lastWrittenFile());
    EXPECT_EQ(testsupport::readFile(copies[0]), received[0].data);
}

// A file that is shorter at Send than when it was attached cannot give the
// attachment it announced: the transfer stops before the end of the
// message, the server keeps nothing and neither does the sent folder.
TEST_F(Mail, AnAttachmentThatBecameShorterFailsTheSendAndLeavesNothing) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    useServer(server);
    testsupport::writeFile(dir / "report.bin", std::string(200000, 'x'));
    auto mail = compose();
    ASSERT_TRUE(mail);
    ASSERT_TRUE(mail->addAttachmentFile(dir / "report.bin", "application/octet-stream", "report.bin"));
    // The file is cut to half its attached size after being attached, so the announced length
    // cannot be given at Send.
    std::filesystem::resize_file(dir / "report.bin", 100000);
    mail->setToRecipients({"someone@example.org"});
    sendAndWait(*mail);
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Failed}));
    ASSERT_TRUE(recorder->lastError);
    EXPECT_NE(recorder->lastError->localizedDescription().find("\"report.bin\" became shorter"), std::string::npos)
        << recorder->lastError->description();
    // Nothing is kept, neither by the server nor in the sent folder.
    EXPECT_TRUE(server.messages().empty());
    EXPECT_TRUE(sentCopies().empty());
}

TEST_F(Mail, WhatCannotBeAttachedIsRefusedAndNothingIsAttached) {
    // The account is needed only so a composer can be created; no send is attempted here.
    ASSERT_TRUE(MailAccount::save({"smtp://127.0.0.1:1", "ann@example.org", "ann"}, "pw"));
    auto mail = compose();
    ASSERT_TRUE(mail);
    ::mkfifo((dir / "fifo").c_str(), 0600);
    // Each refusal carries the errno: ENOENT for a missing file, EISDIR for a folder and EINVAL
    // for a FIFO.
    const std::pair<std::filesystem::path, int> cases[] = {{dir / "missing.pdf", ENOENT}, {dir.path(), EISDIR}, {dir / "fifo", EINVAL}};
    for (const auto& [path, err] : cases) {
        SCOPED_TRACE(path.string());
        auto attached = mail->addAttachmentFile(path, "application/pdf", "x.pdf");
        ASSERT_FALSE(attached);
        EXPECT_EQ(attached.error().code, err);
    }
    // A refused attach adds nothing, not even a placeholder.
    EXPECT_TRUE(mail->attachments().empty());
}

TEST_F(Mail, WhatTheServerRefusesIsAFailureWithItsWholeReplyAndNothingIsKeptAsSent) {
    // The error (and the log) name what was refused and give the server's
    // whole reply: the lines of a multi-line one joined, control bytes
    // escaped.
    struct Case {
        std::string what;
        testsupport::MailServer::Options server;
        std::string password;
        std::vector<std::string> to;
        std::string said;
    };
    // In the multi-line case the reply's lines are joined with spaces, with the code shown only
    // once. ESC and BEL are written as \x1B and \x07, and the tab as \t.
    const Case cases[] = {
        {"a refused recipient among good ones",
         {"ann", "right", {"nobody@example.org"}, ""},
         "right",
         {"someone@example.org", "nobody@example.org"},
         "127.0.0.1 refused the recipient <nobody@example.org>: 550 5.1.1 <nobody@example.org>: Recipient address "
         "rejected: User unknown"},
        {"a multi-line refusal with control bytes",
         {"ann", "right", {"nobody@example.org"}, "550-5.1.1 <%s>: no such user\r\n550-5.1.1 \x1b[31mcheck\x07 the\tname\r\n550 5.1.1 Bye"},
         "right",
         {"nobody@example.org"},
         "127.0.0.1 refused the recipient <nobody@example.org>: 550 5.1.1 <nobody@example.org>: no such user "
         "5.1.1 \\x1B[31mcheck\\x07 the\\tname 5.1.1 Bye"},
        {"a wrong password", {"ann", "right", {}, ""}, "wrong", {"someone@example.org"},
         "127.0.0.1 refused: 535 5.7.8 Authentication credentials invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::MailServer server(c.server);
        LANTREL_NEED_DAEMON(server, "aiosmtpd");
        recorder->results.clear();
        // The password passed here overrides the server's own, so the third case logs in with the
        // wrong one.
        useServer(server, c.password);
        auto mail = compose();
        ASSERT_TRUE(mail);
        mail->setToRecipients(c.to);
        LogCapture log;
        sendAndWait(*mail);
        EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Failed}));
        ASSERT_TRUE(recorder->lastError);
        EXPECT_EQ(recorder->lastError->domain, MFMailComposeErrorDomain);
        EXPECT_EQ(recorder->lastError->code, MFMailComposeErrorCodeSendFailed);
        EXPECT_EQ(recorder->lastError->localizedDescription(), c.said);
        EXPECT_TRUE(log.contains("Mail not sent: " + c.said)) << testing::PrintToString(log.lines());
        // The password must not appear in any logged line, whether right or wrong.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(c.password), std::string::npos) << "the password is never logged";
        // The server keeps nothing even where another recipient was accepted, since the send
        // failed as a whole.
        EXPECT_TRUE(server.messages().empty());
    }
    // No case left a copy in the sent folder.
    EXPECT_TRUE(sentCopies().empty());
}

TEST_F(Mail, HeaderValuesWithLineBreaksAndNonAddressesAreRefusedBeforeAnythingIsSent) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    useServer(server);
    struct Case {
        std::string what;
        std::function<void(MFMailComposeViewController&)> set;
        std::string said;
    };
    // CR and LF in a subject, an address or an attachment name could add headers or SMTP commands;
    // each is refused with a reason naming the field.
    const Case cases[] = {
        {"a subject with CR LF", [](auto& m) { m.setSubject("Hello\r\nBcc: victim@example.org"); }, "subject"},
        {"a subject with LF", [](auto& m) { m.setSubject("Hello\nX-Evil: 1"); }, "subject"},
        {"an address with a line break", [](auto& m) { m.setCcRecipients({"a@example.org\r\nRCPT TO:<v@example.org>"}); }, "holds a control character"},
        {"an attachment name with a line break", [](auto& m) { m.addAttachmentData(toData("x"), "text/plain", "a\r\nb.txt"); }, "attachment name"},
        {"not an address", [](auto& m) { m.setCcRecipients({"nobody at all"}); }, "not a mail address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->results.clear();
        auto mail = compose();
        ASSERT_TRUE(mail);
        mail->setToRecipients({"someone@example.org"});
        c.set(*mail);
        // send returns true, but the failure is reported at once, before any run of the run loop
        // and before a connection is made.
        EXPECT_TRUE(mail->send());
        EXPECT_FALSE(mail->isSending()) << "refused at once";
        EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Failed}));
        ASSERT_TRUE(recorder->lastError);
        EXPECT_NE(recorder->lastError->localizedDescription().find(c.said), std::string::npos) << recorder->lastError->description();
    }
    // None of the cases reached the server.
    EXPECT_TRUE(server.messages().empty());
}

TEST_F(Mail, AServerThatIsNotThereIsAFailure) {
    int port = 0;
    {
        // The server lives only inside this block, so its port is closed by the time the mail is
        // sent.
        testsupport::MailServer gone;
        LANTREL_NEED_DAEMON(gone, "aiosmtpd");
        useServer(gone);
        port = gone.port();
    }
    auto mail = compose();
    // The port is printed if no composer can be made, to help tell which server the account named.
    ASSERT_TRUE(mail) << port;
    mail->setToRecipients({"someone@example.org"});
    sendAndWait(*mail);
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Failed}));
    ASSERT_TRUE(recorder->lastError);
    // The failure names the host that could not be reached.
    EXPECT_NE(recorder->lastError->localizedDescription().find("127.0.0.1"), std::string::npos) << recorder->lastError->description();
}

TEST_F(Mail, WithoutAUsableAccountTheLogSaysWhyAndHowToSetOneUp) {
    // The hint to set up an account includes the current home folder quoted for the shell.
    const std::string setUp = "Set one up with: lantrel --home '" + ApplicationHome::root().string() +
                              "' mail-account set smtps://HOST 'Name <address>' USER";
    const MailAccount account{"smtps://mail.example.org", "ann@example.org", "ann"};
    struct Case {
        std::string what;
        std::function<void()> store;
        std::string said;
    };
    const Case cases[] = {
        {"nothing stored", [] {}, "No mail account is set up"},
        {"no dictionary under MailAccount", [] { UserDefaults::standardUserDefaults().setObject(Value("smtps://mail.example.org"), "MailAccount"); },
         "The settings hold no valid mail account under \"MailAccount\""},
        {"a stored server address that is no mail server's",
         [] {
             UserDefaults::standardUserDefaults().setObject(
                 Value::dictionary({{"URL", Value("http://mail.example.org")}, {"Sender", Value("ann@example.org")}, {"UserName", Value("ann")}}),
                 "MailAccount");
         },
         "The stored mail account is not valid: \"http://mail.example.org\" is no smtp:// or smtps:// address"},
        {"a stored sender whose address cannot be sent (an older version took it)",
         [] {
             UserDefaults::standardUserDefaults().setObject(
                 Value::dictionary({{"URL", Value("smtps://mail.example.org")}, {"Sender", Value("J\xC3\xB6rg <j\xC3\xB6rg@example.org>")},
                                    {"UserName", Value("ann")}}),
                 "MailAccount");
         },
         "The stored mail account is not valid: The sender \"J\xC3\xB6rg <j\xC3\xB6rg@example.org>\" has characters beyond ASCII "
         "before the @"},
        {"no password in the keychain",
         [&] {
             ASSERT_TRUE(MailAccount::save(account, "pw"));
             SecItemDelete(Value::dictionary({{std::string(kSecClass), Value(kSecClassInternetPassword)},
                                              {std::string(kSecAttrServer), Value("mail.example.org")},
                                              {std::string(kSecAttrSecurityDomain), Value("")},
                                              {std::string(kSecAttrAccount), Value("ann")}}));
         },
         "No password is kept in the keychain for ann on mail.example.org"},
        {"a keychain that cannot be read",
         [&] {
             ASSERT_TRUE(MailAccount::save(account, "pw"));
             // The keychain file is overwritten with text that is no property list, so the
             // password cannot be looked up.
             testsupport::writeFile(Keychain::storePath(), "not a property list");
         },
         "The keychain cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The keychain file and the stored account are cleared before each case, so each case
        // starts from nothing.
        std::filesystem::remove(Keychain::storePath());
        UserDefaults::standardUserDefaults().removeObjectForKey("MailAccount");
        c.store();
        LogCapture log;
        EXPECT_FALSE(MFMailComposeViewController::create());
        // Exactly one line is logged for the refusal, carrying both the reason and the setup hint.
        ASSERT_EQ(log.lines().size(), 1u) << testing::PrintToString(log.lines());
        EXPECT_NE(log.lines()[0].find("No mail account can be used: " + c.said), std::string::npos) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(setUp), std::string::npos) << log.lines()[0];
    }
}

// A message with an attachment larger than the connection's buffers can
// hold (up to 4 MiB on the client's side), so that its upload lasts while
// the server takes it in pieces, and stalls when the server stops taking it.
void fillMessage(MFMailComposeViewController& mail) {
    mail.setToRecipients({"someone@example.org"});
    mail.setSubject("Document from Quarlo");
    mail.setMessageBody("Quarlo Document", false);
    // 8 << 20 is 8 MiB, twice the 4 MiB the client's buffers may hold, so the upload cannot
    // complete into the buffers alone.
    Data attachment(8 << 20);
    // A byte pattern varying with the index keeps the attachment from being uniform.
    for (std::size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<std::uint8_t>(i * 31 + (i >> 10));
    mail.addAttachmentData(std::move(attachment), "application/octet-stream", "big.bin");
}

bool receivedLine(const testsupport::StallingMailServer& server, const std::string& line) {
    // "EOF" among the lines marks the server's seeing the connection closed.
    auto lines = server.received();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(Mail, AServerSilentForTheBoundEndsTheSendAsFailedWithWhatItWaitedFor) {
    // The bound is shortened to 1500 ms so each stall ends the send in seconds; it shows as "1.5
    // seconds" in the message.
    SMTPMailSender::setSilenceBoundForTesting(std::chrono::milliseconds(1500));
    using Stage = testsupport::StallingMailServer::Stage;
    struct Case {
        Stage stage;
        std::string waited;
        // The lines the server received last (none where it reads no
        // more): the connection was closed at once, with no QUIT before
        // the message was complete, and no wait for the reply to the QUIT
        // after it.
        std::vector<std::string> lastReceived;
    };
    // Each stage stalls the server at a different point, and the message names what the client was
    // waiting for at that point.
    const Case cases[] = {
        {Stage::Greeting, "waiting for the connection and the server's greeting", {"EOF"}},
        {Stage::RecipientReply, "waiting for the reply to RCPT TO:<someone@example.org>", {"RCPT TO:<someone@example.org>", "EOF"}},
        {Stage::Upload, "sending the message (", {}},
        {Stage::EndOfMessageReply, "waiting for the answer to the end of the message", {".", "QUIT", "EOF"}},
        // An upload that lasts longer than the bound is no silence.
        {Stage::SlowUpload, "waiting for the answer to the end of the message", {".", "QUIT", "EOF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waited);
        testsupport::StallingMailServer server(c.stage);
        LANTREL_NEED_DAEMON(server, "python3");
        recorder->results.clear();
        ASSERT_TRUE(MailAccount::save({server.url(), "Ann Lee <ann@example.org>", "ann"}, "pw"));
        auto mail = compose();
        ASSERT_TRUE(mail);
        fillMessage(*mail);
        LogCapture log;
        sendAndWait(*mail);
        EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Failed}));
        ASSERT_TRUE(recorder->lastError);
        std::string said = recorder->lastError->localizedDescription();
        EXPECT_TRUE(said.starts_with("127.0.0.1 stayed silent for 1.5 seconds while " + c.waited)) << said;
        EXPECT_TRUE(log.contains("Mail not sent: 127.0.0.1 stayed silent for 1.5 seconds while " + c.waited));
        if (!c.lastReceived.empty()) {
            // The client closes the connection after reporting the failure, so the server may see
            // EOF only some time later.
            EXPECT_TRUE(testsupport::waitFor([&] { return receivedLine(server, "EOF"); }));
            auto lines = server.received();
            ASSERT_GE(lines.size(), c.lastReceived.size());
            // Only the tail of what the server received is compared: the last lines before the
            // connection closed.
            EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.lastReceived.size()), lines.end()),
                      c.lastReceived);
        }
    }
    // No failed send left a copy.
    EXPECT_TRUE(sentCopies().empty());
}

TEST_F(Mail, CancelWhileSendingStopsTheSendAndTheComposerIsEditableAgain) {
    using Stage = testsupport::StallingMailServer::Stage;
    struct Case {
        Stage stage;
        std::string reached;  // a line the server has received when Cancel is tapped
    };
    const Case cases[] = {
        {Stage::RecipientReply, "RCPT TO:<someone@example.org>"},
        {Stage::SlowUpload, "Subject: Document from Quarlo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reached);
        testsupport::StallingMailServer server(c.stage);
        LANTREL_NEED_DAEMON(server, "python3");
        recorder->results.clear();
        // The application's alerts are cleared, so the one sheet the cancel below shows is the
        // only alert cancelChoosing finds.
        UIApplication::resetForTesting();
        ASSERT_TRUE(MailAccount::save({server.url(), "Ann Lee <ann@example.org>", "ann"}, "pw"));
        auto mail = compose();
        ASSERT_TRUE(mail);
        fillMessage(*mail);
        auto screen = mail->topViewController();
        // The Send and Cancel buttons are kept to check their enabled state across sending and
        // cancelling.
        auto sendButton = screen->navigationItem()->rightBarButtonItem();
        auto cancelButton = screen->navigationItem()->leftBarButtonItem();
        LogCapture log;
        ASSERT_TRUE(mail->send());
        EXPECT_EQ(screen->title(), "Sending...");
        // Cancel is tapped only once the server has received the given line, so the send is truly
        // under way at that point.
        ASSERT_TRUE(testsupport::waitFor([&] { return receivedLine(server, c.reached); }, 30));

        EXPECT_TRUE(mail->cancel());
        EXPECT_EQ(screen->title(), "Cancelling...");
        EXPECT_FALSE(cancelButton->isEnabled());
        // While a cancel is in progress, a second cancel is refused.
        EXPECT_FALSE(mail->cancel()) << "one cancel at a time";
        EXPECT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
        EXPECT_FALSE(mail->isSending());
        EXPECT_TRUE(log.contains("Mail not sent: The send through 127.0.0.1 was cancelled")) << testing::PrintToString(log.lines());
        // A cancelled send leaves the composer up, with no result sent to the delegate.
        EXPECT_TRUE(recorder->results.empty()) << "the composer stays up";
        EXPECT_EQ(root->presentedViewController(), mail);
        EXPECT_TRUE(sentCopies().empty());
        // Nothing more reached the server: no end of the message, no QUIT;
        // the connection was closed.
        ASSERT_TRUE(testsupport::waitFor([&] { return receivedLine(server, "EOF"); }, 30));
        auto lines = server.received();
        EXPECT_EQ(lines.back(), "EOF");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "."), 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "QUIT"), 0);

        // Editable again: Send can go once more, and Cancel asks about the draft.
        EXPECT_EQ(screen->title(), "Document from Quarlo");
        EXPECT_TRUE(sendButton->isEnabled());
        EXPECT_TRUE(cancelButton->isEnabled());
        cancelChoosing(*mail, "Delete Draft");
        // The draft deleted, the composer ends as Cancelled.
        EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Cancelled}));
    }
}

TEST_F(Mail, ACancelAfterTheWholeMessageWentOutComesTooLateAndTheAnswerCounts) {
    SMTPMailSender::setSilenceBoundForTesting(std::chrono::milliseconds(1500));
    testsupport::StallingMailServer server(testsupport::StallingMailServer::Stage::EndOfMessageReply);
    LANTREL_NEED_DAEMON(server, "python3");
    ASSERT_TRUE(MailAccount::save({server.url(), "Ann Lee <ann@example.org>", "ann"}, "pw"));
    auto mail = compose();
    ASSERT_TRUE(mail);
    fillMessage(*mail);
    LogCapture log;
    ASSERT_TRUE(mail->send());
    // A "." line at the server means the whole message went out before the cancel.
    ASSERT_TRUE(testsupport::waitFor([&] { return receivedLine(server, "."); }, 30));
    EXPECT_TRUE(mail->cancel());
    EXPECT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
    // The cancel is accepted but comes too late; the log says so, and the send waits on.
    EXPECT_TRUE(log.contains("The cancel came too late: the whole message had gone to 127.0.0.1"));
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Failed}));
    ASSERT_TRUE(recorder->lastError);
    // The server never answers the end of the message, so the send fails once the silence bound
    // runs out.
    EXPECT_NE(recorder->lastError->localizedDescription().find("waiting for the answer to the end of the message"), std::string::npos)
        << recorder->lastError->localizedDescription();
}

TEST_F(Mail, CancelAsksAndDraftsGoToTheirFolder) {
    // No send is made, so the account's server is never contacted.
    ASSERT_TRUE(MailAccount::save({"smtp://127.0.0.1:1", "ann@example.org", "ann"}, "pw"));
    // Saved drafts go to this folder.
    MFMailComposeViewController::setDraftsFolder(dir / "Drafts");
    testsupport::writeFile(dir / "notes.txt", "Buy milk.\n");
    // Two composers with the same contents: the first is saved as a draft and the second deleted,
    // giving exactly one draft.
    for (const char* choice : {"Save Draft", "Delete Draft"}) {
        auto mail = compose();
        ASSERT_TRUE(mail);
        mail->setToRecipients({"\"Lee, Bob\" <bob@example.org>"});
        ASSERT_TRUE(mail->addAttachmentFile(dir / "notes.txt", "text/plain", "notes.txt"));
        cancelChoosing(*mail, choice);
    }
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Saved, MFMailComposeResult::Cancelled}));
    // The one draft is the whole message, for the user only.
    std::vector<std::filesystem::path> drafts(std::filesystem::directory_iterator(dir / "Drafts"), {});
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(std::filesystem::status(drafts[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The draft is a whole message that a mail reader reads without defects, with its attachment
    // intact.
    EXPECT_EQ(withoutLineLengths(testsupport::readAsMailReader(testsupport::readFile(drafts[0]), {dir / "notes.txt"})),
              "defects: none\nfrom: [] <ann@example.org>\nto: [Lee, Bob] <bob@example.org>\ncc: (none)\nsubject: []\n"
              "attachment: text/plain [notes.txt] same\n");
}

class PreviewHost : public UIDocumentInteractionControllerDelegate {
public:
    // The screen that previews are presented from; null until a test sets it.
    std::shared_ptr<UIViewController> host;
    int ended = 0;
    std::shared_ptr<UIViewController> documentInteractionControllerViewControllerForPreview(UIDocumentInteractionController&) override {
        return host;
    }
    // Counts each end of a preview.
    void documentInteractionControllerDidEndPreview(UIDocumentInteractionController&) override { ++ended; }
};

TEST_F(Services, DocumentPreviewComesFromTheDelegatesController) {
    auto root = std::make_shared<UIViewController>();
    auto w = show(root);
    // The name comes from the URL's last path component, percent-decoded.
    auto doc = UIDocumentInteractionController::interactionControllerWithURL(*URL::parse("file:///tmp/a%20b.pdf"));
    EXPECT_EQ(doc->name(), "a b.pdf");
    EXPECT_FALSE(doc->presentPreviewAnimated(true)) << "no delegate";
    auto host = std::make_shared<PreviewHost>();
    doc->setDelegate(host);
    // A delegate that returns a null screen refuses the preview just as having no delegate does.
    EXPECT_FALSE(doc->presentPreviewAnimated(true)) << "the delegate gives no controller";
    host->host = root;
    EXPECT_TRUE(doc->presentPreviewAnimated(true));
    // The preview controller is presented on the screen the delegate gave.
    EXPECT_EQ(root->presentedViewController(), doc->previewController());
    // The Open In menu is not shown for this document, and the preview stays up.
    EXPECT_FALSE(doc->presentOpenInMenuFromRect(CGRectZero, root->view(), true));
    EXPECT_TRUE(doc->dismissPreviewAnimated(true));
    // Dismissing the preview tells the delegate once and leaves its screen with nothing presented.
    EXPECT_EQ(host->ended, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

}  // namespace
