// The pasteboard, the print panel, the mail composer and the document
// interaction controller.

#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "UITestSupport.h"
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

TEST_F(Services, PrintRecordsTheJobAndReportsUnreadableFiles) {
    TempDir dir;
    testsupport::writeFile(dir / "a.html", "<p>hi</p>");
    auto printer = UIPrintInteractionController::sharedPrintController();
    ASSERT_TRUE(printer);
    auto info = UIPrintInfo::printInfo();
    info->setJobName("a.html");
    printer->setPrintInfo(info);
    printer->setPrintingItem(URL::fileURL(dir / "a.html"));
    std::vector<std::string> outcomes;
    auto done = [&](UIPrintInteractionController&, bool completed, const std::optional<Error>& error) {
        outcomes.push_back(completed ? "completed" : error ? error->domain + " " + std::to_string(error->code) : "cancelled");
    };
    auto item = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Action);
    EXPECT_TRUE(printer->presentFromBarButtonItem(item, true, done));
    EXPECT_EQ(printer->presentingBarButtonItem(), item);
    EXPECT_FALSE(printer->presentAnimated(true, done)) << "already up";
    EXPECT_TRUE(printer->print());
    ASSERT_EQ(UIPrintInteractionController::printedJobs().size(), 1u);
    EXPECT_EQ(UIPrintInteractionController::printedJobs()[0].jobName, "a.html");

    printer->setPrintingItem(URL::fileURL(dir / "gone.html"));
    printer->presentAnimated(true, done);
    printer->print();
    printer->presentAnimated(true, done);
    printer->cancel();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"completed", "UIPrintErrorDomain 2", "cancelled"}));
    EXPECT_EQ(UIPrintInteractionController::printedJobs().size(), 1u);

    UIPrintInteractionController::setPrintingAvailable(false);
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
