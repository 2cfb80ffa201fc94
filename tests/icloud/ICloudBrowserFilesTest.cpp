// Files and the iCloud browser in the launched application: cut in the
// Documents browser and paste here, delete, and the conversion of an
// OpenDocument file that lies in the container.

#include <gtest/gtest.h>

#include "ICloudBrowserTestSupport.h"

using namespace icloudbrowsertest;
using testsupport::readFile;

namespace {

// ---- Moving files in ------------------------------------------------------------

TEST_F(ICloudBrowserTest, ACutFileLandsInTheContainerRootFromAnyLevelAndACopyInTheLevelShown) {
    returningUser();
    write("report.txt", "quarterly");
    write("copy.txt", "copied");
    fs::create_directories(cloudDocuments_ / "Sub");
    auto root = start();
    // Cutting in the Documents browser marks the delegate as moving a file, which is what enables
    // the paste button on the iCloud level opened next.
    choose(*root, "report.txt", "Cut");
    EXPECT_TRUE(delegate_->movingFile());

    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    tapRow(*browser, "Sub");
    auto sub = top<ICloudViewController>();
    ASSERT_TRUE(sub->pasteButton()->isEnabled());
    // Captured from here so the log lines checked below come from the paste only.
    LogCapture log;
    ASSERT_TRUE(sub->pasteButton()->tap());
    settle();
    // A cut file goes to the container root even though the paste was made from Sub, so it is
    // absent from Sub, and the clipboard is emptied.
    EXPECT_FALSE(fs::exists(documents() / "report.txt"));
    EXPECT_EQ(readFile(cloudDocuments_ / "report.txt"), "quarterly");
    EXPECT_FALSE(fs::exists(cloudDocuments_ / "Sub/report.txt"));
    EXPECT_FALSE(FileClipboard::hasItem());
    EXPECT_TRUE(log.contains("moved file to cloud: <FileRepresentation fileName=report.txt url=file://" +
                             (cloudDocuments_ / "report.txt").string() + ">"))
        << "logged with the destination";
    // Sub stays empty because the file went to the root, not to the level where the paste was
    // made.
    EXPECT_TRUE(rows(*sub).empty());

    // The root level lists it once the manager reported it.
    ASSERT_TRUE(nav()->tapBackButton());
    // Settling lets the manager report the new file before the root level's rows are read.
    settle();
    EXPECT_EQ(rows(*browser), (Strings{"Sub", "report.txt"}));

    // A copy lands where the browser stands.
    ASSERT_TRUE(nav()->tapBackButton());
    // The root browser is on top again after the second back tap, so the copy starts from the
    // Documents listing.
    choose(*root, "copy.txt", "Copy");
    tapICloudButton();
    tapRow(*top<ICloudViewController>(), "Sub");
    sub = top<ICloudViewController>();
    ASSERT_TRUE(sub->pasteButton()->tap());
    settle();
    EXPECT_EQ(readFile(cloudDocuments_ / "Sub/copy.txt"), "copied");
    // Unlike a cut, a copy leaves the source in Documents and lands in the level shown.
    EXPECT_EQ(readFile(documents() / "copy.txt"), "copied");
    EXPECT_EQ(rows(*sub), Strings{"copy.txt"});
}

TEST_F(ICloudBrowserTest, PastingACutFileOverANameInTheContainerAsksFirst) {
    returningUser();
    write("report.txt", "new");
    cloudWrite("report.txt", "old");
    auto root = start();
    choose(*root, "report.txt", "Cut");
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser->pasteButton()->tap());
    // The pasted name already exists in the container, so an alert asks before anything is moved.
    auto question = lastShown<UIAlertView>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), "Overwrite report.txt?");
    // Answering No leaves both files untouched, so each still holds its own text.
    tapTitled(*question, "No");
    settle();
    EXPECT_EQ(readFile(cloudDocuments_ / "report.txt"), "old");
    EXPECT_EQ(readFile(documents() / "report.txt"), "new");

    // The clipboard still holds the cut after No, so the paste button works a second time.
    ASSERT_TRUE(browser->pasteButton()->tap());
    tapTitled(*lastShown<UIAlertView>(), "Yes");
    settle();
    EXPECT_EQ(readFile(cloudDocuments_ / "report.txt"), "new");
    EXPECT_FALSE(fs::exists(documents() / "report.txt"));
    std::vector<std::string> left;
    // The whole container is listed, not just the rows, so a file left over from the move would
    // show up here.
    for (auto& e : fs::directory_iterator(cloudDocuments_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, Strings{"report.txt"}) << "nothing staged is left behind";
    EXPECT_EQ(rows(*browser), Strings{"report.txt"});
}

TEST_F(ICloudBrowserTest, AMoveIntoICloudThatFailsIsOnlyLogged) {
    returningUser();
    write("report.txt", "quarterly");
    auto root = start();
    choose(*root, "report.txt", "Cut");
    auto browser = tapICloudButton();
    // Signed out between the cut and the paste.
    ASSERT_TRUE(Ubiquity::signOut());
    LogCapture log;
    // Called directly with the file, so the failure log can be matched against the source path
    // given here.
    browser->moveFileToiCloud(FileRepresentation{"report.txt", documents() / "report.txt"});
    settle();
    EXPECT_TRUE(log.contains("Couldn't move file to iCloud: <FileRepresentation fileName=report.txt url=file://" +
                             (documents() / "report.txt").string() + ">"))
        << "logged with the file it was given";
    EXPECT_EQ(readFile(documents() / "report.txt"), "quarterly") << "the file stays where it was";
    EXPECT_FALSE(fs::exists(cloudDocuments_ / "report.txt"));
}

// ---- Delete and open ------------------------------------------------------------

TEST_F(ICloudBrowserTest, DeletingARowRemovesTheFileAndAsksForTheList) {
    returningUser();
    cloudWrite("a.txt", "a");
    cloudWrite("b.txt", "b");
    start();
    auto browser = tapICloudButton();
    ASSERT_EQ(rows(*browser), (Strings{"a.txt", "b.txt"}));
    // Index path section 0, row 0 is a.txt, the first of the two sorted rows.
    ASSERT_TRUE(browser->tableView()->commitDelete({0, 0}));
    EXPECT_FALSE(fs::exists(cloudDocuments_ / "a.txt"));
    // The row goes from the table at once, before the manager has reported any change.
    EXPECT_EQ(rows(*browser), Strings{"b.txt"}) << "gone at once";
    settle();
    EXPECT_EQ(browser->fileNameList(), Strings{"b.txt"}) << "the manager's list follows";
}

TEST_F(ICloudBrowserTest, AnOpenDocumentFileInTheContainerConvertsAndShows) {
    returningUser();
    // A real OpenDocument fixture, so the converter has actual content to turn into a page.
    fs::copy_file(testsupport::fixture("odf/agenda.odt"), cloudDocuments_ / "agenda.odt");
    cloudWrite("plain.txt", "plain");
    start();
    auto browser = openViewingBrowser();
    ASSERT_EQ(rows(*browser), (Strings{"agenda.odt", "plain.txt"}));
    tapRow(*browser, "agenda.odt");
    settle();
    ASSERT_EQ(browser->viewers->size(), 1u);
    const auto& shown = browser->viewers->front()->shown;
    ASSERT_EQ(shown.size(), 1u);
    // The expected page path is built from the converter's own folder and file-name helpers for
    // the same file name.
    fs::path page = OdfConverter::getTemporaryFolderPath("agenda.odt") / OdfConverter::getOutputFilename("agenda.odt");
    EXPECT_EQ(shown[0].fileURL, URL::fileURL(page));
    // The viewer gets the converted page to show, while the document URL still points at the
    // original file in the container.
    EXPECT_EQ(shown[0].docURL, URL::fileURL(cloudDocuments_ / "agenda.odt"));
    std::string html = readFile(page);
    EXPECT_NE(html.find("<html"), std::string::npos);
    EXPECT_EQ(html.find("office:document-content"), std::string::npos) << "the page, not the raw XML";

    // A plain text file opens unconverted, from its own container URL, in a second viewer appended
    // after the first.
    tapRow(*browser, "plain.txt");
    ASSERT_EQ(browser->viewers->size(), 2u);
    EXPECT_EQ(browser->viewers->back()->shown.at(0).fileURL, URL::fileURL(cloudDocuments_ / "plain.txt"));
}

TEST_F(ICloudBrowserTest, OnAPadTheDetailPaneShowsWhatTheICloudBrowserOpens) {
    returningUser();
    cloudWrite("plain.txt", "plain");
    auto pane = std::make_shared<RecordingPane>();
    // Landscape on a pad, so the detail pane is on screen and receives what the browser opens.
    delegate_ = launchPad(pane, UIInterfaceOrientation::LandscapeLeft);
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->firstDetailViewController(), pane) << "handed down by the Documents browser";
    tapRow(*browser, "plain.txt");
    ASSERT_EQ(pane->shown.size(), 1u);
    EXPECT_EQ(pane->shown[0].fileURL, URL::fileURL(cloudDocuments_ / "plain.txt"));
    // After a file was shown in the handed-down pane, the browser reports that pane as picked.
    EXPECT_TRUE(browser->firstDetailViewPicked());
}

}  // namespace
