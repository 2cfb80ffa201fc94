// The pasteboard, the print panel (on a CUPS scheduler of the test's own),
// the mail composer and the document interaction controller.

#include <gtest/gtest.h>

#include <fstream>

#include "CupsDaemon.h"
#include "TestSupport.h"
#include "UITestSupport.h"
#include "platform/BackgroundActivity.h"
#include "platform/Log.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIDocumentInteractionController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIPrintInteractionController.h"
#include "platform/ui/UITextField.h"

using namespace platform;
using namespace uitest;
using testsupport::TempDir;

namespace {

class Services : public UIFixture {};

TEST_F(Services, PasteboardReplacesRemovesAndCounts) {
    auto& pb = UIPasteboard::generalPasteboard();
    const std::string type = "com.zentak.quarlo.filename";
    EXPECT_FALSE(pb.containsPasteboardTypes({type}));
    pb.setData(toData("path-a"), type);
    EXPECT_TRUE(pb.containsPasteboardTypes({"other", type}));
    pb.setString("text");
    EXPECT_FALSE(pb.dataForPasteboardType(type)) << "new data replaces the item";
    pb.setData(toData("path-b"), type);
    pb.setData(std::nullopt, type);
    EXPECT_FALSE(pb.containsPasteboardTypes({type}));
    EXPECT_EQ(pb.changeCount(), 4);
}

TEST_F(Services, PasteboardOutlivesTheProcessInItsFolder) {
    TempDir dir;
    const std::string type = "com.zentak.quarlo.filename";
    UIPasteboard::setStorageFolder(dir.path());
    UIPasteboard::generalPasteboard().setData(toData("/home/u/Documents/a b.txt"), type);
    // Another run reads the folder again.
    UIPasteboard::resetForTesting();
    EXPECT_FALSE(UIPasteboard::generalPasteboard().dataForPasteboardType(type));
    UIPasteboard::setStorageFolder(dir.path());
    auto back = UIPasteboard::generalPasteboard().dataForPasteboardType(type);
    ASSERT_TRUE(back);
    EXPECT_EQ(toString(*back), "/home/u/Documents/a b.txt");
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    UIPasteboard::generalPasteboard().setData(std::nullopt, type);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---- Printing on a CUPS scheduler of the test's own ------------------------------

// A one-page PDF whose page shows the text.
std::string onePagePDF(const std::string& text) {
    std::string content = "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) pdf += fmt::format("{:010d} 00000 n \n", o);
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

std::string pdfText(const std::filesystem::path& pdf) {
    return testsupport::runCommand("pdftotext -layout '" + pdf.string() + "' - 2>&1");
}

class Printing : public Services {
protected:
    // Presents the panel for the item, taps Print and waits for the handler.
    std::string printAndWait(const UIPrintInteractionController::PrintingItem& item, const std::string& jobName,
                             const std::string& destination = "") {
        auto printer = UIPrintInteractionController::sharedPrintController();
        if (!printer) return "no controller";
        auto info = UIPrintInfo::printInfo();
        info->setJobName(jobName);
        printer->setPrintInfo(info);
        printer->setPrintingItem(item);
        std::string outcome = "not reported";
        printer->presentAnimated(true, [&](UIPrintInteractionController&, bool completed, const std::optional<Error>& error) {
            outcome = completed ? "completed" : error ? fmt::format("{} {}: {}", error->domain, error->code, error->localizedDescription()) : "cancelled";
        });
        if (!destination.empty()) {
            EXPECT_TRUE(printer->selectDestination(destination));
        }
        EXPECT_TRUE(printer->print());
        EXPECT_FALSE(printer->isVisible()) << "the panel goes at once";
        EXPECT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
        return outcome;
    }
    TempDir dir;
};

TEST_F(Printing, DocumentsOfTheKnownFormatsReachThePrinterAsTheyAre) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, '\x01');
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
        LogCapture log;
        EXPECT_EQ(printAndWait(URL::fileURL(dir / c.file), c.file), "completed");
        EXPECT_EQ(testsupport::readFile(cups.output("Files")), c.bytes);
        auto jobs = cups.jobs();
        ASSERT_FALSE(jobs.empty());
        EXPECT_EQ(jobs.back().title, c.file);
        EXPECT_EQ(jobs.back().state, 9) << "completed";
        EXPECT_TRUE(log.contains(fmt::format("Print job \"{}\" accepted by Files as job {}", c.file, jobs.back().id)));
    }
    // Data in memory goes the same way.
    EXPECT_EQ(printAndWait(toData(png), "picture"), "completed");
    EXPECT_EQ(testsupport::readFile(cups.output("Files")), png);
}

TEST_F(Printing, AnHTMLPageIsRenderedToPDFWithItsPicturesButNothingFromOutsideItsFolder) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    testsupport::writeFile(dir / "secret.txt", "not for paper");
    std::filesystem::create_directories(dir / "page");
    testsupport::writeFile(dir / "page/report.html",
                           "<!DOCTYPE html><html><head><title>Report</title></head><body><h1>Harvest report</h1>"
                           "<ul><li>Apples</li><li>Pears</li></ul><table><tr><th>Crop</th><th>Tons</th></tr>"
                           "<tr><td>Plums</td><td>12</td></tr></table>"
                           "<object data=\"file://" + (dir / "secret.txt").string() + "\">x</object>"
                           "<link rel=\"attachment\" href=\"../secret.txt\"></body></html>");
    EXPECT_EQ(printAndWait(URL::fileURL(dir / "page/report.html"), "report.html"), "completed");
    std::string pdf = testsupport::readFile(cups.output("Files"));
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 100);
    std::string text = pdfText(cups.output("Files"));
    for (const char* word : {"Harvest report", "Apples", "Pears", "Crop", "Plums", "12"}) EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    EXPECT_EQ(pdf.find("not for paper"), std::string::npos) << "a file outside the page's folder is never read";
    EXPECT_EQ(text.find("not for paper"), std::string::npos);
}

TEST_F(Printing, FailuresReachTheHandlerAsPrintErrors) {
    testsupport::CupsDaemon cups({{"Files", true}, {"Closed", false, false}, {"Jammed", false, true, true}});
    LANTREL_NEED_DAEMON(cups, "cupsd");
    testsupport::writeFile(dir / "a.pdf", onePagePDF("A page"));
    testsupport::writeFile(dir / "anim.gif", "GIF89a......");
    testsupport::writeFile(dir / "empty.pdf", "");
    struct Case {
        std::string what;
        UIPrintInteractionController::PrintingItem item;
        std::string destination;
        std::string outcomeStart;  // domain and code
        std::string reasonPart;    // in the description
    };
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
        EXPECT_TRUE(log.contains("Print job \"job\" failed: "));
    }
    EXPECT_FALSE(std::filesystem::exists(cups.output("Jammed")));
}

TEST_F(Printing, ThePanelListsTheDefaultFirstAndPrintsOnTheChosenOne) {
    testsupport::CupsDaemon cups({{"Alpha", false}, {"Zeta", true}});
    LANTREL_NEED_DAEMON(cups, "cupsd");
    auto printer = UIPrintInteractionController::sharedPrintController();
    ASSERT_TRUE(printer);
    std::vector<std::string> names;
    for (auto& d : printer->destinations()) names.push_back(d.displayName());
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha"}));
    EXPECT_TRUE(printer->destinations()[0].isDefault);
    EXPECT_EQ(printer->destinations()[0].info, "Writes each job to a file");
    EXPECT_FALSE(printer->selectDestination("Gamma"));
    printer->setCopies(0);
    EXPECT_EQ(printer->copies(), 1);

    testsupport::writeFile(dir / "a.txt", "for Alpha\n");
    EXPECT_EQ(printAndWait(URL::fileURL(dir / "a.txt"), "a.txt", "Alpha"), "completed");
    EXPECT_EQ(testsupport::readFile(cups.output("Alpha")), "for Alpha\n");
    EXPECT_FALSE(std::filesystem::exists(cups.output("Zeta")));

    // Cancel ends the panel with neither an error nor completion.
    std::vector<std::string> outcomes;
    printer = UIPrintInteractionController::sharedPrintController();
    auto item = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Action);
    EXPECT_TRUE(printer->presentFromBarButtonItem(item, true, [&](UIPrintInteractionController&, bool completed, const std::optional<Error>& e) {
        outcomes.push_back(completed ? "completed" : e ? "error" : "cancelled");
    }));
    EXPECT_EQ(printer->presentingBarButtonItem(), item);
    EXPECT_FALSE(printer->presentAnimated(true, nullptr)) << "already up";
    EXPECT_EQ(UIPrintInteractionController::visiblePrintController(), printer);
    EXPECT_TRUE(printer->cancel());
    EXPECT_EQ(outcomes, std::vector<std::string>{"cancelled"});
    EXPECT_FALSE(UIPrintInteractionController::visiblePrintController());
}

TEST_F(Printing, WithoutAScheduler_ThereIsNoController) {
    testsupport::EnvScope nowhere("CUPS_SERVER", (dir / "no-cupsd.sock").c_str());
    EXPECT_FALSE(UIPrintInteractionController::isPrintingAvailable());
    EXPECT_FALSE(UIPrintInteractionController::sharedPrintController());
    // A scheduler without printers is no better.
    testsupport::CupsDaemon empty(std::vector<testsupport::CupsDaemon::Printer>{});
    LANTREL_NEED_DAEMON(empty, "cupsd");
    EXPECT_FALSE(UIPrintInteractionController::sharedPrintController());
}

class MailRecorder : public MFMailComposeViewControllerDelegate {
public:
    std::vector<MFMailComposeResult> results;
    std::optional<Error> lastError;
    void didFinishWithResult(MFMailComposeViewController& c, MFMailComposeResult r, const std::optional<Error>& e) override {
        results.push_back(r);
        lastError = e;
        c.dismissViewControllerAnimated(true);
    }
};

TEST_F(Services, NoAccountMeansNoComposer) {
    MFMailComposeViewController::setCanSendMail(false);
    EXPECT_FALSE(MFMailComposeViewController::create());
}

TEST_F(Services, SentMailLandsInTheOutboxAsMIME) {
    TempDir dir;
    MFMailComposeViewController::setOutboxFolder(dir / "Outbox");
    auto root = std::make_shared<UIViewController>();
    auto w = show(root);
    auto recorder = std::make_shared<MailRecorder>();
    auto mail = MFMailComposeViewController::create();
    ASSERT_TRUE(mail);
    mail->setMailComposeDelegate(recorder);
    mail->setSubject("Document from Quarlo\r\nBcc: victim@example.org");
    mail->setMessageBody("Quarlo Document", false);
    Data pdf;
    for (int i = 0; i < 300; ++i) pdf.push_back(static_cast<std::uint8_t>(i * 7));
    mail->addAttachmentData(pdf, "application/pdf", "r\xC3\xA9sum\xC3\xA9 \"1\".pdf");
    root->presentViewController(mail, true);
    EXPECT_FALSE(mail->send()) << "no recipient yet";
    // A person types the address into the To field.
    auto to = std::dynamic_pointer_cast<UITextField>(mail->topViewController()->view()->subviews().at(0));
    ASSERT_TRUE(to);
    to->typeText("someone@example.org");
    EXPECT_TRUE(mail->topViewController()->navigationItem()->rightBarButtonItem()->isEnabled());
    EXPECT_TRUE(mail->send());
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Sent}));
    EXPECT_EQ(root->presentedViewController(), nullptr) << "the delegate dismissed it";
    ASSERT_TRUE(mail->lastWrittenFile());
    auto eml = *mail->lastWrittenFile();
    EXPECT_EQ(eml.parent_path(), dir / "Outbox");

    // Python's mail parser reads what went out.
    std::string script = R"(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
print(m['To']); print(repr(str(m['Subject']))); print('Bcc' in m)
for part in m.iter_attachments():
    print(part.get_content_type(), part.get_filename(), len(part.get_payload(decode=True)), sum(part.get_payload(decode=True)) % 1000)
print(m.get_body(('plain',)).get_content().strip())
)";
    testsupport::writeFile(dir / "read.py", script);
    int status = 0;
    std::string out = testsupport::runCommand(testsupport::python3() + " " + (dir / "read.py").string() + " '" + eml.string() + "'", &status);
    ASSERT_EQ(status, 0) << out;
    int sum = 0;
    for (auto b : pdf) sum += b;
    EXPECT_EQ(out, "someone@example.org\n'Document from Quarlo  Bcc: victim@example.org'\nFalse\n"
                   "application/pdf r\xC3\xA9sum\xC3\xA9 \"1\".pdf 300 " + std::to_string(sum % 1000) + "\nQuarlo Document\n");
}

TEST_F(Services, CancelAsksAndDraftsGoToTheirFolder) {
    TempDir dir;
    MFMailComposeViewController::setDraftsFolder(dir / "Drafts");
    auto root = std::make_shared<UIViewController>();
    auto w = show(root);
    auto recorder = std::make_shared<MailRecorder>();
    for (const char* choice : {"Save Draft", "Delete Draft"}) {
        auto mail = MFMailComposeViewController::create();
        mail->setMailComposeDelegate(recorder);
        root->presentViewController(mail, false);
        EXPECT_TRUE(mail->cancel());
        auto& alerts = UIApplication::sharedApplication().shownAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        auto sheet = std::dynamic_pointer_cast<UIActionSheet>(alerts.front());
        ASSERT_TRUE(sheet);
        for (std::int64_t i = 0; i < sheet->numberOfButtons(); ++i)
            if (sheet->buttonTitleAtIndex(i) == choice) sheet->tapButtonAtIndex(i);
    }
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Saved, MFMailComposeResult::Cancelled}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "Drafts"), {}), 1);
}

TEST_F(Services, SendingWithoutAnOutboxFails) {
    auto root = std::make_shared<UIViewController>();
    auto w = show(root);
    auto recorder = std::make_shared<MailRecorder>();
    auto mail = MFMailComposeViewController::create();
    mail->setMailComposeDelegate(recorder);
    mail->setToRecipients({"a@example.org"});
    root->presentViewController(mail, false);
    mail->send();
    EXPECT_EQ(recorder->results, (std::vector<MFMailComposeResult>{MFMailComposeResult::Failed}));
    ASSERT_TRUE(recorder->lastError);
    EXPECT_EQ(recorder->lastError->domain, MFMailComposeErrorDomain);
}

class PreviewHost : public UIDocumentInteractionControllerDelegate {
public:
    std::shared_ptr<UIViewController> host;
    int ended = 0;
    std::shared_ptr<UIViewController> documentInteractionControllerViewControllerForPreview(UIDocumentInteractionController&) override {
        return host;
    }
    void documentInteractionControllerDidEndPreview(UIDocumentInteractionController&) override { ++ended; }
};

TEST_F(Services, DocumentPreviewComesFromTheDelegatesController) {
    auto root = std::make_shared<UIViewController>();
    auto w = show(root);
    auto doc = UIDocumentInteractionController::interactionControllerWithURL(*URL::parse("file:///tmp/a%20b.pdf"));
    EXPECT_EQ(doc->name(), "a b.pdf");
    EXPECT_FALSE(doc->presentPreviewAnimated(true)) << "no delegate";
    auto host = std::make_shared<PreviewHost>();
    doc->setDelegate(host);
    EXPECT_FALSE(doc->presentPreviewAnimated(true)) << "the delegate gives no controller";
    host->host = root;
    EXPECT_TRUE(doc->presentPreviewAnimated(true));
    EXPECT_EQ(root->presentedViewController(), doc->previewController());
    EXPECT_FALSE(doc->presentOpenInMenuFromRect(CGRectZero, root->view(), true));
    EXPECT_TRUE(doc->dismissPreviewAnimated(true));
    EXPECT_EQ(host->ended, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

}  // namespace
