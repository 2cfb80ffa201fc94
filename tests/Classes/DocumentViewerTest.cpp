// The document viewers: the iPad pane (FirstDetailViewController) and the
// iPhone screen (DocumentViewController): what they show after
// setFileURL:docURL:, the help page while empty, the load indicator, print
// and mail, and the file operations they carry.

#include <sys/stat.h>

#include "ViewerTestSupport.h"
#include "Classes/DocumentViewController.h"
#include "Classes/FirstDetailViewController.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "CupsDaemon.h"
#include "MailServer.h"
#include "platform/BackgroundActivity.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIPrintInteractionController.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;
using namespace shelltest;
using namespace viewertest;

namespace {

// Common set-up for the viewer tests: a text document, a package file named report.odt, an iPhone
// stage, and an HTML page already written where a converted page would go, so viewers can be given
// a page URL and a different document URL without running any conversion.
class ViewerTest : public ShellFixture {
protected:
    // The base set-up runs first, before anything is written into the documents folder or the
    // temporary directory.
    void SetUp() override {
        ShellFixture::SetUp();
        write("notes.txt", "Remember the milk.\nAnd the bread.");
        write("report.odt", "the package");
        phone.emplace();
        // The page is written outside the documents folder, under the test's temporary directory.
        // Print and mail tests expect its file name as the print job name and expect it not to be
        // the mail attachment.
        converted = dir_.path() / "tmp-odf" / "ztqo7.htm";
        testsupport::writeFile(converted, "<html><head><title>Quarterly</title></head><body><p>Sales went up.</p></body></html>");
    }

    // The iPhone viewer, given the document before it is pushed, as the
    // browser does.
    std::shared_ptr<DocumentViewController> phoneViewer(const URL& fileURL, const URL& docURL) {
        // The URLs are set before the push, as the browser does, so the view loads with the
        // document already known. finishLoads waits until the web view has finished before the
        // viewer is returned.
        auto viewer = std::make_shared<DocumentViewController>();
        viewer->setFileURL(fileURL, docURL);
        phone->push(viewer);
        finishLoads(*viewer->webView());
        return viewer;
    }
    // The iPad pane, on screen in a split view, then given the document.
    std::shared_ptr<FirstDetailViewController> padViewer(const URL& fileURL, const URL& docURL) {
        // The device idiom becomes Pad before the pane is built, and the split-view stage holds
        // the pane before setFileURL is called, so the pane is on screen when its document
        // arrives.
        setDevice(UIUserInterfaceIdiom::Pad);
        auto pane = std::make_shared<FirstDetailViewController>();
        pad.emplace(pane);
        pane->setFileURL(fileURL, docURL);
        finishLoads(*pane->webView());
        return pane;
    }
    // Returns the shared base type, so the same checks can run once per device.
    std::shared_ptr<DocumentViewerController> viewerFor(bool onPad, const URL& fileURL, const URL& docURL) {
        if (onPad) return padViewer(fileURL, docURL);
        return phoneViewer(fileURL, docURL);
    }
    // The pad pane shows its title in a toolbar caption item, while the phone screen uses its
    // navigation item.
    static std::string title(DocumentViewerController& viewer) {
        if (auto pane = dynamic_cast<FirstDetailViewController*>(&viewer)) return pane->captionItem()->title();
        return viewer.navigationItem()->title();
    }
    // The composer presented on the key window, if any.
    static std::shared_ptr<MFMailComposeViewController> presentedComposer() {
        // Without a key window there is nothing presented, so the result is null. Otherwise the
        // first presented mail composer is returned.
        auto window = UIApplication::sharedApplication().keyWindow();
        if (!window) return nullptr;
        for (auto& presented : window->presentedControllers())
            if (auto c = std::dynamic_pointer_cast<MFMailComposeViewController>(presented)) return c;
        return nullptr;
    }
    static std::shared_ptr<UIAlertView> shownAlert() {
        // Takes the front of the shown alerts, not the newest one.
        const auto& alerts = UIApplication::sharedApplication().shownAlerts();
        return alerts.empty() ? nullptr : std::dynamic_pointer_cast<UIAlertView>(alerts.front());
    }

    URL notesURL() const { return URL::fileURL(documents() / "notes.txt"); }
    URL reportURL() const { return URL::fileURL(documents() / "report.odt"); }

    // Both stages are optional, so a test builds only the device it uses. pad is filled only by
    // padViewer.
    std::optional<PhoneStage> phone;
    std::optional<PadStage> pad;
    fs::path converted;
};

// ---- What a viewer shows ------------------------------------------------------

TEST_F(ViewerTest, TitleAndPageFollowTheTwoURLsOnBothDevices) {
    // Each pass builds a fresh viewer for its device, and the log capture is also fresh for each
    // pass.
    for (bool onPad : {false, true}) {
        SCOPED_TRACE(onPad ? "iPad" : "iPhone");
        LogCapture log;
        auto viewer = viewerFor(onPad, notesURL(), notesURL());
        EXPECT_EQ(title(*viewer), "notes.txt");
        EXPECT_EQ(shownURL(*viewer->webView()), notesURL().absoluteString());
        EXPECT_EQ(viewer->webView()->page().text(), "Remember the milk.\nAnd the bread.");
        // The viewer logs both URLs when it is given them.
        EXPECT_TRUE(log.contains("fileUrl=" + notesURL().absoluteString()));
        EXPECT_TRUE(log.contains("docUrl=" + notesURL().absoluteString()));

        // A converted package: the page is the HTML file, the title the package's name.
        viewer->setFileURL(URL::fileURL(converted), reportURL());
        // The title comes from docURL ("report.odt") while the web view shows fileURL, and both
        // URLs can be read back unchanged.
        finishLoads(*viewer->webView());
        EXPECT_EQ(title(*viewer), "report.odt");
        EXPECT_EQ(viewer->fileURL(), URL::fileURL(converted));
        EXPECT_EQ(viewer->docURL(), reportURL());
        EXPECT_EQ(shownURL(*viewer->webView()), URL::fileURL(converted).absoluteString());
        EXPECT_EQ(viewer->webView()->page().text(), "Sales went up.");
        EXPECT_FALSE(viewer->actView()->isAnimating()) << "the load has finished";
    }
}

// The title is set from docURL straight away, before the view is loaded. The page itself loads
// only once the screen is pushed.
TEST_F(ViewerTest, AnIPhoneViewerGivenItsDocumentBeforeItsViewExistsShowsItWhenPushed) {
    auto viewer = std::make_shared<DocumentViewController>();
    viewer->setFileURL(notesURL(), notesURL());
    EXPECT_FALSE(viewer->isViewLoaded());
    EXPECT_EQ(viewer->navigationItem()->title(), "notes.txt");
    phone->push(viewer);
    finishLoads(*viewer->webView());
    ASSERT_FALSE(viewer->webView()->page().lines().empty());
    EXPECT_EQ(viewer->webView()->page().lines().front(), "Remember the milk.");
    // On the phone the print action sits as the right navigation button, and it is the same item
    // the viewer exposes as actionButtonItem.
    EXPECT_EQ(viewer->navigationItem()->rightBarButtonItem(), viewer->actionButtonItem());
    EXPECT_EQ(viewer->actionButtonItem()->systemItem(), UIBarButtonSystemItem::Action);
    EXPECT_EQ(viewer->webView()->backgroundColor(), UIColor::whiteColor());
    EXPECT_TRUE(viewer->webView()->scalesPageToFit());
}

// Another screen is pushed over the viewer, the file is rewritten, and the viewer is popped back:
// the new text shows that appearing again reloads the file instead of keeping the old page.
TEST_F(ViewerTest, TheDocumentIsLoadedAgainEachTimeTheScreenComesOnView) {
    auto viewer = phoneViewer(notesURL(), notesURL());
    phone->push(std::make_shared<UIViewController>());
    write("notes.txt", "Changed meanwhile.");
    phone->nav->popViewControllerAnimated(false);
    finishLoads(*viewer->webView());
    EXPECT_EQ(viewer->webView()->page().text(), "Changed meanwhile.");
}

// Six items in a fixed order: flexible space, caption, flexible space, print action, fixed space,
// mail compose. The flexible spaces on both sides centre the caption.
TEST_F(ViewerTest, ThePadToolbarHoldsCaptionPrintAndMailInOrder) {
    auto pane = padViewer(notesURL(), notesURL());
    const auto& items = pane->toolbar()->items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0]->systemItem(), UIBarButtonSystemItem::FlexibleSpace);
    EXPECT_EQ(items[1], pane->captionItem());
    EXPECT_EQ(items[2]->systemItem(), UIBarButtonSystemItem::FlexibleSpace);
    EXPECT_EQ(items[3], pane->actionButtonItem());
    EXPECT_EQ(items[4]->systemItem(), UIBarButtonSystemItem::FixedSpace);
    EXPECT_EQ(items[5], pane->emailButtonItem());
    EXPECT_EQ(pane->emailButtonItem()->systemItem(), UIBarButtonSystemItem::Compose);
    EXPECT_EQ(pane->captionItem()->style(), UIBarButtonItemStyle::Plain);
    // The caption has a plain style and no action, so it serves only as the title.
    EXPECT_FALSE(pane->captionItem()->action());
}

// A second show with the same button adds nothing: seven items, with the button first.
// Invalidating it removes it and puts the caption back at index 1.
TEST_F(ViewerTest, ThePopoverButtonGoesFirstOnceAndLeavesAgain) {
    auto pane = padViewer(notesURL(), notesURL());
    auto button = UIBarButtonItem::itemWithTitle("Documents", UIBarButtonItemStyle::Bordered);
    pane->showRootPopoverButtonItem(button);
    pane->showRootPopoverButtonItem(button);
    ASSERT_EQ(pane->toolbar()->items().size(), 7u);
    EXPECT_EQ(pane->toolbar()->items()[0], button);
    pane->invalidateRootPopoverButtonItem(button);
    EXPECT_EQ(pane->toolbar()->items().size(), 6u);
    EXPECT_EQ(pane->toolbar()->items()[1], pane->captionItem());

    // A pane whose view is not loaded yet keeps the button through its set-up.
    auto fresh = std::make_shared<FirstDetailViewController>();
    // Shown before the pane's view is loaded, the button is still first in the toolbar once the
    // toolbar exists.
    fresh->showRootPopoverButtonItem(button);
    ASSERT_EQ(fresh->toolbar()->items().size(), 7u);
    EXPECT_EQ(fresh->toolbar()->items()[0], button);
}

// The indicator is started by hand, as the shell does when a conversion starts, and the next
// finished page load stops and hides it.
TEST_F(ViewerTest, TheIndicatorRunsFromAConversionsStartUntilALoadFinishes) {
    auto pane = padViewer(notesURL(), notesURL());
    pane->showActivityIndicator();
    EXPECT_TRUE(pane->actView()->isAnimating());
    EXPECT_FALSE(pane->actView()->isHidden());
    pane->setFileURL(URL::fileURL(converted), reportURL());
    finishLoads(*pane->webView());
    EXPECT_FALSE(pane->actView()->isAnimating());
    EXPECT_TRUE(pane->actView()->isHidden()) << "hidden when stopped";
    EXPECT_EQ(pane->actView()->activityIndicatorViewStyle(), UIActivityIndicatorViewStyle::Gray);

    // A document that is gone by the time it loads leaves a page with
    // nothing on it, and no indicator turning for ever.
    pane->setFileURL(URL::fileURL(documents() / "gone.txt"), URL::fileURL(documents() / "gone.txt"));
    // A file that is missing when it loads ends the load without an alert, and the indicator does
    // not keep turning.
    finishLoads(*pane->webView());
    EXPECT_FALSE(pane->actView()->isAnimating());
    EXPECT_TRUE(UIApplication::sharedApplication().shownAlerts().empty());

    // A conversion that made nothing stops it too.
    pane->showActivityIndicator();
    // An explicit hide is the path for a conversion that produced no page. It stops and hides the
    // indicator without any load.
    pane->hideActivityIndicator();
    EXPECT_FALSE(pane->actView()->isAnimating());
    EXPECT_TRUE(pane->actView()->isHidden());
}

// The preferred language is forced to English, so the help resource is looked up for "en" and the
// log names that language.
TEST_F(ViewerTest, AnEmptyViewerShowsTheHelpPageOnWhite) {
    UserDefaults::standardUserDefaults().setObject(Value::array({"en"}), "AppleLanguages");
    LogCapture log;
    auto viewer = std::make_shared<DocumentViewController>();
    phone->push(viewer);
    finishLoads(*viewer->webView());
    auto help = Bundle::main().pathForResource("help", "html", {}, "en");
    ASSERT_TRUE(help);
    EXPECT_EQ(shownURL(*viewer->webView()), URL::fileURL(*help).absoluteString());
    EXPECT_EQ(viewer->webView()->page().title(), "Lantrel Help");
    // The help page is shown on a white, non-opaque web view, and the title stays empty because
    // there is no document.
    EXPECT_FALSE(viewer->webView()->isOpaque());
    EXPECT_EQ(viewer->webView()->backgroundColor(), UIColor::whiteColor());
    EXPECT_TRUE(log.contains("preferredLang=en"));
    EXPECT_EQ(viewer->navigationItem()->title(), "");
}

// ---- Print --------------------------------------------------------------------------

TEST_F(ViewerTest, PrintNamesTheJobAfterTheShownFileAndAnchorsOnThePad) {
    // Needs a real CUPS daemon. The macro is given the daemon and the program name it needs.
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    for (bool onPad : {false, true}) {
        SCOPED_TRACE(onPad ? "iPad" : "iPhone");
        // The shared print controller is reset on each pass, so the iPad pass does not reuse the
        // one shown on the iPhone.
        UIPrintInteractionController::resetForTesting();
        auto viewer = viewerFor(onPad, URL::fileURL(converted), reportURL());
        ASSERT_TRUE(viewer->actionButtonItem()->tap());
        auto printer = UIPrintInteractionController::sharedPrintController();
        ASSERT_TRUE(printer && printer->isVisible());
        // The job name is the last component of fileURL, the shown page, not the name from docURL.
        EXPECT_EQ(printer->printInfo()->jobName(), "ztqo7.htm");
        EXPECT_EQ(printer->printInfo()->outputType(), UIPrintInfoOutputType::General);
        ASSERT_TRUE(printer->printingItem());
        EXPECT_EQ(std::get<URL>(*printer->printingItem()), URL::fileURL(converted));
        // On the iPad the print sheet is anchored to the action button. On the iPhone it is
        // presented plainly.
        if (onPad) {
            EXPECT_EQ(printer->presentationKind(), UIPrintInteractionController::PresentationKind::FromBarButtonItem);
            EXPECT_EQ(printer->presentingBarButtonItem(), viewer->actionButtonItem());
        } else {
            EXPECT_EQ(printer->presentationKind(), UIPrintInteractionController::PresentationKind::Plain);
        }
        LogCapture log;
        ASSERT_TRUE(printer->print());
        ASSERT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
        auto jobs = cups.jobs();
        ASSERT_FALSE(jobs.empty());
        EXPECT_EQ(jobs.back().title, "ztqo7.htm");
        // 9 is the IPP job state for a completed job.
        EXPECT_EQ(jobs.back().state, 9) << "completed";
        // The shown page went to paper.
        std::string text = testsupport::runCommand("pdftotext '" + cups.output("Files").string() + "' -");
        // The printed file is turned back into text to check that the shown page's content was
        // what reached the printer.
        EXPECT_NE(text.find("Sales went up."), std::string::npos) << text;
        EXPECT_FALSE(log.contains("FAILED!"));
    }
}

TEST_F(ViewerTest, WithoutAPrintControllerPrintOnlyLogs) {
    // CUPS_SERVER points at a socket that does not exist, so no shared print controller can be
    // had.
    testsupport::EnvScope nowhere("CUPS_SERVER", (dir_.path() / "no-cupsd.sock").c_str());
    auto viewer = phoneViewer(notesURL(), notesURL());
    LogCapture log;
    viewer->printImage();
    ASSERT_FALSE(log.lines().empty());
    // The only reaction is a log line: no print sheet and no alert.
    EXPECT_EQ(log.lines().back(), "Couldn't get shared UIPrintInteractionController!");
    EXPECT_FALSE(UIPrintInteractionController::visiblePrintController());
    EXPECT_TRUE(UIApplication::sharedApplication().shownAlerts().empty());
}

// The document is removed after it has been loaded, so the print sheet still opens but the job
// fails when the file is read.
TEST_F(ViewerTest, APrintJobThatFailsLogsItsDomainAndCode) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    auto viewer = phoneViewer(notesURL(), notesURL());
    fs::remove(documents() / "notes.txt");
    viewer->printImage();
    // Capture starts after printImage, so only the lines written while printing are checked.
    LogCapture log;
    ASSERT_TRUE(UIPrintInteractionController::sharedPrintController()->print());
    ASSERT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
    EXPECT_TRUE(log.contains("FAILED! due to error in domain UIPrintErrorDomain with error code 2")) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    // A failed job never reaches the daemon's queue.
    EXPECT_TRUE(cups.jobs().empty());
}

// A viewer that was never given a document shows no print sheet at all.
TEST_F(ViewerTest, AViewerWithoutADocumentHasNothingToPrint) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    auto viewer = std::make_shared<DocumentViewController>();
    phone->push(viewer);
    viewer->printImage();
    EXPECT_FALSE(UIPrintInteractionController::visiblePrintController());
}

// ---- Mail -----------------------------------------------------------------------------

TEST_F(ViewerTest, MailAttachesTheChosenDocumentUnderItsNameWithTheTypeOfItsExtension) {
    // Each case pairs a document name with the MIME type expected for its attachment.
    struct Case {
        std::string name;
        std::string type;
    };
    // The type comes from the extension and is case-sensitive: "scan.pdf" gets application/pdf
    // while "Scan.PDF" falls back to application/octet-stream, as an unknown extension such as
    // .odt does.
    const Case cases[] = {
        {"report.odt", "application/octet-stream"},
        {"Scan.PDF", "application/octet-stream"},
        {"scan.pdf", "application/pdf"},
        {"letter.docx", "application/msword"},
        {"song.mp4", "audio/mp4"},
        {"two words.png", "image/png"},
    };
    setUpMailAccount();
    auto pane = padViewer(notesURL(), notesURL());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, "bytes of " + c.name);
        LogCapture log;
        // What is shown (a converted page) is not what goes out.
        pane->setFileURL(URL::fileURL(converted), URL::fileURL(documents() / c.name));
        // fileURL is the HTML page while docURL is the raw file, and the attachment must come from
        // docURL under that file's name.
        ASSERT_TRUE(pane->emailButtonItem()->tap());
        auto composer = presentedComposer();
        ASSERT_TRUE(composer);
        // The pane is the composer's delegate, so it is told how the composer finished.
        EXPECT_EQ(composer->mailComposeDelegate(), pane);
        EXPECT_EQ(composer->subject(), "Document from Quarlo");
        EXPECT_EQ(composer->messageBody(), "Quarlo Document");
        EXPECT_FALSE(composer->isHTML());
        ASSERT_EQ(composer->attachments().size(), 1u);
        EXPECT_EQ(composer->attachments()[0].fileName, c.name);
        EXPECT_EQ(composer->attachments()[0].mimeType, c.type);
        EXPECT_EQ(attachmentBytes(composer->attachments()[0]), "bytes of " + c.name);
        EXPECT_TRUE(log.contains("path=" + (documents() / c.name).string()));
        EXPECT_TRUE(log.contains("fileName=" + c.name));
        // Each composer is dismissed so that the next pass finds only its own.
        composer->dismissViewControllerAnimated(false);
    }
}

// A real SMTP server receives the message, which shows that the composer's send goes through and
// that the attachment keeps its name and type.
TEST_F(ViewerTest, MailTellsTheOutcomeAfterTheComposerGoes) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    setUpMailAccount(server.url());
    auto viewer = phoneViewer(notesURL(), notesURL());

    viewer->displayComposerSheet();
    auto composer = presentedComposer();
    ASSERT_TRUE(composer);
    composer->setToRecipients({"friend@example.org"});
    ASSERT_TRUE(composer->send());
    ASSERT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
    // The composer is gone before the outcome alert shows.
    EXPECT_FALSE(presentedComposer()) << "dismissed";
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Alert");
    EXPECT_EQ(alert->message(), "Result: sent");
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "OK");
    EXPECT_EQ(alert->numberOfButtons(), 1);
    ASSERT_EQ(server.messages().size(), 1u);
    std::string message = server.messages()[0].data;
    EXPECT_NE(message.find("filename=\"notes.txt\""), std::string::npos) << message;
    EXPECT_NE(message.find("Content-Type: application/octet-stream"), std::string::npos) << message;
    // The alert is dismissed so the loop below starts with none shown.
    alert->tapButtonAtIndex(0);

    // Each named result has its own text. Any other value, 7 here, reads "not sent".
    const std::pair<MFMailComposeResult, std::string> results[] = {
        {MFMailComposeResult::Cancelled, "Result: canceled"},
        {MFMailComposeResult::Saved, "Result: saved"},
        {MFMailComposeResult::Failed, "Result: failed"},
        {static_cast<MFMailComposeResult>(7), "Result: not sent"},
    };
    for (const auto& [result, text] : results) {
        viewer->displayComposerSheet();
        auto shown = presentedComposer();
        ASSERT_TRUE(shown);
        // The delegate method is called directly, with no error, to check that each result
        // dismisses the composer and shows its text.
        viewer->didFinishWithResult(*shown, result, std::nullopt);
        EXPECT_FALSE(presentedComposer());
        ASSERT_TRUE(shownAlert());
        EXPECT_EQ(shownAlert()->message(), text);
        shownAlert()->tapButtonAtIndex(0);
    }
}

TEST_F(ViewerTest, WithoutAMailAccountTheViewerSaysSo) {
    // A fresh home has no mail account.
    auto viewer = phoneViewer(notesURL(), notesURL());
    // Without a mail account no composer is shown, only an alert that asks for one.
    viewer->displayComposerSheet();
    EXPECT_FALSE(presentedComposer());
    ASSERT_TRUE(shownAlert());
    EXPECT_EQ(shownAlert()->message(),
              "No email account available. Please add at least one email account, then try again");
}

TEST_F(ViewerTest, MailDoesNothingWithoutADocumentAndRefusesOneItCannotRead) {
    setUpMailAccount();
    auto empty = std::make_shared<DocumentViewController>();
    phone->push(empty);
    // A viewer without a document neither composes nor alerts.
    empty->displayComposerSheet();
    EXPECT_FALSE(presentedComposer());
    EXPECT_TRUE(UIApplication::sharedApplication().shownAlerts().empty());

    auto viewer = std::make_shared<DocumentViewController>();
    viewer->setFileURL(notesURL(), notesURL());
    phone->push(viewer);
    // Removing the file after it was given makes reading the attachment fail. An alert names the
    // file, and no message with an empty attachment is offered.
    fs::remove(documents() / "notes.txt");
    viewer->displayComposerSheet();
    EXPECT_FALSE(presentedComposer()) << "no message with an empty attachment";
    ASSERT_TRUE(shownAlert());
    EXPECT_EQ(shownAlert()->message(), "Cannot read the document notes.txt.");
}

TEST_F(ViewerTest, TheMailApplicationGetsAMailtoURL) {
    auto viewer = phoneViewer(notesURL(), notesURL());
    // The mail application is opened through a mailto URL with cc, subject and body fields, and
    // the spaces in them are percent-encoded.
    viewer->launchMailAppOnDevice();
    const auto& opened = UIApplication::sharedApplication().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), "mailto");
    const std::string& text = opened[0].absoluteString();
    EXPECT_NE(text.find("?cc="), std::string::npos) << text;
    EXPECT_NE(text.find("&subject=Quarlo%20Document&body=Quarlo%20Document!"), std::string::npos) << text;
}

TEST_F(ViewerTest, DocumentInteractionIsSetUpOnceAndPreviewsInThePane) {
    auto pane = padViewer(notesURL(), notesURL());
    // The document interaction controller does not exist until it is first set up.
    EXPECT_FALSE(pane->docInteractionController());
    pane->setupDocumentControllerWithURL(notesURL());
    auto controller = pane->docInteractionController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->delegate(), pane);
    // A second set-up reuses the same controller and only changes its URL. Its previews are shown
    // in the pane itself.
    pane->setupDocumentControllerWithURL(reportURL());
    EXPECT_EQ(pane->docInteractionController(), controller);
    EXPECT_EQ(controller->url(), reportURL());
    EXPECT_EQ(pane->documentInteractionControllerViewControllerForPreview(*controller), pane);
}

// ---- File operations --------------------------------------------------------------------

TEST_F(ViewerTest, TheDocumentsListingLeavesOutTheInbox) {
    // The two files from SetUp are removed so the listing holds only what this test makes.
    fs::remove(documents() / "notes.txt");
    fs::remove(documents() / "report.odt");
    makeFolder("Inbox");
    makeFolder("b");
    write("a.pdf", "%PDF");
    write("Inbox.txt", "not the inbox");
    DocumentViewController viewer;
    auto names = viewer.getAllDocuments();
    std::sort(names.begin(), names.end());
    // The folder named exactly "Inbox" is left out, but a file called "Inbox.txt" and other
    // folders are listed.
    EXPECT_EQ(names, (std::vector<std::string>{"Inbox.txt", "a.pdf", "b"}));
    EXPECT_EQ(viewer.getAbsolutePath("a.pdf"), documents() / "a.pdf");
    // Size and modification date come back as empty optionals for a name that does not exist, and
    // never as zero.
    EXPECT_EQ(viewer.getFileSize("a.pdf"), 4u);
    EXPECT_FALSE(viewer.getFileSize("missing"));
    EXPECT_TRUE(viewer.getLastestModificationDate("a.pdf"));
    EXPECT_FALSE(viewer.getLastestModificationDate("missing"));
}

TEST_F(ViewerTest, SizesInMegabytesAreCutToFourCharacters) {
    // Bytes are divided by 1048576 and printed to four characters with the point: 1572864 gives
    // "1.50", 104857600 gives "100.". An integer part wider than four digits, 10240, is kept
    // whole, and a missing size reads "0.00MB".
    const std::pair<std::optional<double>, std::string> cases[] = {
        {1572864, "1.50MB"}, {10485760, "10.0MB"}, {512, "0.00MB"}, {std::nullopt, "0.00MB"},
        {104857600, "100.MB"}, {10737418240.0, "10240MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(DocumentViewerController::getFileSizeInMB(bytes), text);
}

TEST_F(ViewerTest, DeleteRemovesEntriesOfTheDocumentsFolderOnly) {
    DocumentViewController viewer;
    {
        LogCapture log;
        // Deleting a name that does not exist counts as success and logs only the path, without
        // the other two lines.
        EXPECT_TRUE(viewer.deleteFile("never-there.txt"));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"deleting path=" + (documents() / "never-there.txt").string()});
    }
    {
        LogCapture log;
        EXPECT_TRUE(viewer.deleteFile("notes.txt"));
        EXPECT_FALSE(fs::exists(documents() / "notes.txt"));
        // A real deletion logs three lines in order: the path, whether it may be deleted, and the
        // success.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"deleting path=" + (documents() / "notes.txt").string(),
                                                         "deletable=YES",
                                                         "Succeeded delete file " + (documents() / "notes.txt").string()}));
    }
    testsupport::writeFile(outside() / "precious.txt", "keep");
    // A name that climbs out of the documents folder is refused, and the file outside stays.
    EXPECT_FALSE(viewer.deleteFile("../precious.txt"));
    EXPECT_TRUE(fs::exists(outside() / "precious.txt"));

    // Skipped as root, because root ignores the permission bits this check depends on.
    if (::geteuid() != 0) {
        // A folder the user may not change: the removal fails and says so.
        ::chmod(documents().c_str(), 0500);
        LogCapture log;
        // The documents folder is made read-only, so the file cannot be removed. The mode is put
        // back before any checks, so the fixture can still clean up the folder.
        EXPECT_FALSE(viewer.deleteFile("report.odt"));
        ::chmod(documents().c_str(), 0700);
        EXPECT_TRUE(log.contains("deletable=NO"));
        EXPECT_FALSE(log.contains("Succeeded"));
        EXPECT_TRUE(fs::exists(documents() / "report.odt"));
    }
}

// The iPhone screen and the iPad pane agree on every rotation answer: they turn to all
// orientations and prefer portrait when presented.
TEST_F(ViewerTest, BothViewersTurnEveryWay) {
    DocumentViewController phoneScreen;
    FirstDetailViewController padPane;
    for (DocumentViewerController* viewer : {static_cast<DocumentViewerController*>(&phoneScreen),
                                             static_cast<DocumentViewerController*>(&padPane)}) {
        EXPECT_TRUE(viewer->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation::PortraitUpsideDown));
        EXPECT_TRUE(viewer->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation::LandscapeLeft));
        EXPECT_TRUE(viewer->shouldAutorotate());
        EXPECT_EQ(viewer->supportedInterfaceOrientations(), UIInterfaceOrientationMaskAll);
        EXPECT_EQ(viewer->preferredInterfaceOrientationForPresentation(), UIInterfaceOrientation::Portrait);
    }
}

}  // namespace
