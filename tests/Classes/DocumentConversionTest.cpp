// Opening OpenDocument packages from the Documents browser: the row's
// spinner while the background conversion runs, the hand-back that shows the
// page under the document's name on both devices, failures that show
// nothing, and several conversions from one level.

#include "ShellTestSupport.h"
#include "Classes/DocumentConversion.h"
#include "Classes/OdfConverter.h"
#include "platform/BackgroundActivity.h"
#include "platform/Log.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UITableViewCell.h"

using namespace platform;
using namespace shelltest;

namespace {

// The iPad pane, also counting its load indicator's starts and stops.
class IndicatingPane : public RecordingPane {
public:
    // Each override only bumps its counter and does not call the RecordingPane version, so tests
    // read how often the shell asked for the indicator, not what it looks like.
    void showActivityIndicator() override { ++indicatorStarts; }
    void hideActivityIndicator() override { ++indicatorStops; }
    int indicatorStarts = 0;
    int indicatorStops = 0;
};

// Helpers for the conversion tests: put fixture packages into the documents folder, find a
// document's row on a browser level, tap it, look at the row's accessory, and drain the background
// work that hands conversions back.
class DocumentConversionTest : public ShellFixture {
protected:
    // Creates parent folders first so nested names such as "Sub/lab-notes.odt" can be placed. It
    // overwrites, so placing a name twice replaces the file instead of throwing, and the stored
    // name need not match the fixture's.
    void place(const std::string& fixture, const std::string& name) {
        fs::create_directories((documents() / name).parent_path());
        fs::copy_file(testsupport::fixture("odf/" + fixture), documents() / name, fs::copy_options::overwrite_existing);
    }
    // The row index is the name's position in getAllDocuments() and the section is always 0, so
    // {"a.odt", "b.odt"} puts "b.odt" at {0, 1}. This relies on the table listing rows in that
    // same order. A name that is not listed gives nullopt.
    std::optional<NSIndexPath> rowOf(FileBrowserViewController& level, const std::string& name) {
        auto entries = level.getAllDocuments();
        auto it = std::find(entries.begin(), entries.end(), name);
        if (it == entries.end()) return std::nullopt;
        return NSIndexPath{0, it - entries.begin()};
    }
    // Gives nullptr when the name is not listed, so callers must check before dereferencing.
    std::shared_ptr<UITableViewCell> cellOf(FileBrowserViewController& level, const std::string& name) {
        auto row = rowOf(level, name);
        return row ? level.tableView()->cellForRowAtIndexPath(*row) : nullptr;
    }
    // The ASSERTs in this void helper only leave the helper on failure. The test itself runs on,
    // and the streamed name tells which tap failed.
    void tap(FileBrowserViewController& level, const std::string& name) {
        auto row = rowOf(level, name);
        ASSERT_TRUE(row) << name;
        ASSERT_TRUE(level.tableView()->tapRow(*row)) << name;
    }
    // The spinner standing in a cell's accessory place, or nothing.
    static std::shared_ptr<UIActivityIndicatorView> spinnerOf(const UITableViewCell& cell) {
        // Null when the cell has no accessory view, when that view has no subviews, or when its
        // last subview is not a spinner. Only the last subview is looked at.
        auto view = cell.accessoryView();
        if (!view || view->subviews().empty()) return nullptr;
        return std::dynamic_pointer_cast<UIActivityIndicatorView>(view->subviews().back());
    }
    // Fails the calling test, not just this helper, only as a non-fatal mark. It runs the main run
    // loop until no background work is left, with 60 as the limit, so conversions and their
    // hand-backs finish here.
    static void finishConversions() { ASSERT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60)); }
    // Where the page of a document is made.
    static fs::path pageOf(const std::string& name) {
        // Built from the converter's own folder and file-name rules, so the tests follow those
        // rules instead of hard-coding a path.
        return OdfConverter::getTemporaryFolderPath(name) / OdfConverter::getOutputFilename(name);
    }
};

TEST_F(DocumentConversionTest, PhoneTapShowsASpinnerThenThePageUnderTheDocumentsName) {
    place("lab-notes.odt", "lab-notes.odt");
    write("notes.txt", "plain");
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    auto cell = cellOf(*root, "lab-notes.odt");
    ASSERT_TRUE(cell);
    // The accessory and its type are kept before the tap so the test can check that the very same
    // view object comes back afterwards.
    auto accessory = cell->accessoryView();
    auto accessoryType = cell->accessoryType();

    // Capture starts before the tap so the converter's "[toFilename=...]" line is recorded.
    LogCapture log;
    tap(*root, "lab-notes.odt");
    // Converting: the row spins, nothing is shown yet.
    auto spinner = spinnerOf(*cell);
    // Checked straight after the tap, before the run loop turns, so the spinner has to be put in
    // place synchronously while the conversion itself waits in the background.
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->activityIndicatorViewStyle(), UIActivityIndicatorViewStyle::Gray);
    EXPECT_EQ(cell->accessoryView()->frame().size.width, 31);
    EXPECT_EQ(cell->accessoryView()->frame().size.height, 35);
    EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryType::None);
    // One conversion is counted as running and no viewer exists yet: the hand-back has not
    // happened.
    EXPECT_EQ(DocumentConversion::running(), 1u);
    EXPECT_TRUE(root->viewers->empty());

    finishConversions();
    EXPECT_FALSE(spinner->isAnimating());
    // Compared by pointer: the cell gets back its original accessory view, and the spinner is
    // stopped rather than left turning in a detached view.
    EXPECT_EQ(cell->accessoryView(), accessory);
    EXPECT_EQ(cell->accessoryType(), accessoryType);
    EXPECT_EQ(DocumentConversion::running(), 0u);
    ASSERT_EQ(root->viewers->size(), 1u);
    const auto& shown = root->viewers->front()->shown;
    ASSERT_EQ(shown.size(), 1u);
    // fileURL points at the generated page, while docURL keeps the package in the documents
    // folder, which the viewer uses for the title and for mail.
    EXPECT_EQ(shown[0].fileURL, URL::fileURL(pageOf("lab-notes.odt")));
    EXPECT_EQ(shown[0].docURL, URL::fileURL(documents() / "lab-notes.odt"));
    std::string page = testsupport::readFile(pageOf("lab-notes.odt"));
    EXPECT_NE(page.find("Bench overview"), std::string::npos);
    EXPECT_TRUE(log.contains("[toFilename=" + OdfConverter::getOutputFilename("lab-notes.odt") + "]"));

    // Other files go to the viewer as they are.
    tap(*root, "notes.txt");
    // No finishConversions() was needed: a non-OpenDocument file reaches a second viewer
    // synchronously, unchanged, as its own file URL.
    ASSERT_EQ(root->viewers->size(), 2u);
    EXPECT_EQ(root->viewers->back()->shown.at(0).fileURL, URL::fileURL(documents() / "notes.txt"));
}

// Each fixture is tapped from the root in turn. The viewer is popped after each pass so that the
// next tap hits the root level again. An ASSERT that fails inside the loop ends the whole test at
// that fixture, and SCOPED_TRACE names it.
TEST_F(DocumentConversionTest, EveryFixtureReachesTheViewerAsHTMLUnderItsName) {
    const char* fixtures[] = {"agenda.odt",    "beehive-deck.odp", "candy-deck.odp",     "debian-deck.odp",
                              "expenses.ods",  "inventory.ods",    "kickoff-slides.odp", "lab-notes.odt",
                              "long-manual.odt", "onboarding.odt"};
    for (const char* fixture : fixtures) place(fixture, fixture);
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        std::size_t before = root->viewers->size();
        tap(*root, fixture);
        finishConversions();
        ASSERT_EQ(root->viewers->size(), before + 1);
        const auto& shown = root->viewers->back()->shown.at(0);
        EXPECT_EQ(shown.docURL, URL::fileURL(documents() / fixture));
        EXPECT_EQ(shown.fileURL, URL::fileURL(pageOf(fixture)));
        // Every output, whether text, spreadsheet or presentation, must begin with the HTML5
        // doctype.
        EXPECT_TRUE(testsupport::readFile(pageOf(fixture)).starts_with("<!DOCTYPE html>"));
        root->navigationController()->popViewControllerAnimated(false);
    }
}

TEST_F(DocumentConversionTest, AFailedConversionShowsWhyAndGivesTheRowBack) {
    write("broken.odt", "this is no zip package");
    // The upper-case ".ODS" suffix is still treated as an OpenDocument name, and a text package
    // converts fine even though its suffix says spreadsheet.
    place("lab-notes.odt", "renamed.ODS");  // a text document under a spreadsheet's name still converts
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    auto cell = cellOf(*root, "broken.odt");
    auto accessory = cell->accessoryView();
    LogCapture log;
    tap(*root, "broken.odt");
    EXPECT_TRUE(spinnerOf(*cell));
    finishConversions();
    // Nothing is pushed on failure, so the spinner row is the only trace in the browser.
    EXPECT_TRUE(root->viewers->empty()) << "the raw package or XML is never shown";
    EXPECT_EQ(cell->accessoryView(), accessory);
    // The failure is logged with the exception type before anything is said to the user.
    EXPECT_TRUE(log.contains("Exception: ZipException"));
    // A failed conversion leaves no page at the path where a successful one would write it.
    EXPECT_FALSE(fs::exists(pageOf("broken.odt")));
    EXPECT_EQ(DocumentConversion::running(), 0u);
    // The user hears which document did not open, and why.
    auto alert = lastShown<UIAlertView>();
    // The alert names the file in quotes and gives the reason in plain words. It is dismissed with
    // OK before the next tap.
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->message(), "\"broken.odt\" cannot be shown. The file is no readable OpenDocument package.");
    tapTitled(*alert, "OK");

    tap(*root, "renamed.ODS");
    finishConversions();
    ASSERT_EQ(root->viewers->size(), 1u);
    EXPECT_EQ(root->viewers->front()->shown.at(0).fileURL, URL::fileURL(pageOf("renamed.ODS")));
}

TEST_F(DocumentConversionTest, TwoConversionsFromOneLevelKeepTheirOwnRows) {
    place("lab-notes.odt", "lab-notes.odt");
    place("expenses.ods", "expenses.ods");
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    // first and second are named by the tap order below, not by their place in the table.
    auto first = cellOf(*root, "expenses.ods");
    auto second = cellOf(*root, "lab-notes.odt");
    auto firstAccessory = first->accessoryView();
    auto secondAccessory = second->accessoryView();

    tap(*root, "expenses.ods");
    tap(*root, "lab-notes.odt");
    // A second tap on a document being converted starts nothing more.
    tap(*root, "lab-notes.odt");
    // The third tap, on a document already converting, adds no third conversion.
    EXPECT_EQ(DocumentConversion::running(), 2u);
    auto firstSpinner = spinnerOf(*first);
    auto secondSpinner = spinnerOf(*second);
    ASSERT_TRUE(firstSpinner && secondSpinner);
    // Each row gets its own spinner object, so stopping one cannot stop the other.
    EXPECT_NE(firstSpinner, secondSpinner);

    finishConversions();
    EXPECT_EQ(first->accessoryView(), firstAccessory);
    EXPECT_EQ(second->accessoryView(), secondAccessory);
    EXPECT_FALSE(firstSpinner->isAnimating());
    EXPECT_FALSE(secondSpinner->isAnimating());
    ASSERT_EQ(root->viewers->size(), 2u);
    std::vector<std::string> names;
    // The names are sorted before comparing because the two hand-backs may arrive in either order.
    for (const auto& viewer : *root->viewers) names.push_back(fs::path(viewer->shown.at(0).docURL.path()).filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"expenses.ods", "lab-notes.odt"}));
}

TEST_F(DocumentConversionTest, NamesThatAreNoURLTextConvertAndShowFromTheirOwnFolders) {
    // Names with a space, a percent sign, non-ASCII letters, an apostrophe and a hash, plus an
    // upper-case suffix: each needs escaping or careful handling when it is turned into a URL or a
    // folder.
    const std::vector<std::string> names{"my report.odt", "100%.odt", "Über café.odt", "名前.ods", "it's #1.ODP"};
    place("lab-notes.odt", names[0]);
    place("onboarding.odt", names[1]);
    place("agenda.odt", names[2]);
    place("expenses.ods", names[3]);
    place("kickoff-slides.odp", names[4]);
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    std::set<fs::path> folders;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        tap(*root, name);
        finishConversions();
        ASSERT_FALSE(root->viewers->empty());
        const auto& shown = root->viewers->back()->shown.at(0);
        EXPECT_EQ(shown.docURL, URL::fileURL(documents() / name));
        EXPECT_EQ(shown.fileURL, URL::fileURL(pageOf(name)));
        EXPECT_TRUE(testsupport::readFile(pageOf(name)).starts_with("<!DOCTYPE html>"));
        // The folder of each page is collected so the test can show that no two names share an
        // output folder.
        folders.insert(pageOf(name).parent_path());
        root->navigationController()->popViewControllerAnimated(false);
    }
    // Five names must give five folders. Two names that map to the same folder would let one page
    // overwrite another.
    EXPECT_EQ(folders.size(), names.size());
    // The presentation, by its upper-case suffix, has its style file.
    EXPECT_TRUE(fs::exists(pageOf(names[4]).parent_path() / "ooo-default.css"));
}

// On the iPad the pane, not a pushed screen, takes the page, and it is told to start and stop its
// load indicator around the conversion.
TEST_F(DocumentConversionTest, PadShowsThePageInTheDetailPaneAndStopsItsIndicatorOnFailure) {
    place("lab-notes.odt", "lab-notes.odt");
    write("broken.odp", "no zip");
    auto pane = std::make_shared<IndicatingPane>();
    auto delegate = launchPad(pane, UIInterfaceOrientation::LandscapeLeft);
    auto root = delegate->rootViewController();

    tap(*root, "lab-notes.odt");
    // The tap starts the pane's indicator once, synchronously, before anything is shown.
    EXPECT_EQ(pane->indicatorStarts, 1);
    EXPECT_TRUE(pane->shown.empty());
    finishConversions();
    ASSERT_EQ(pane->shown.size(), 1u);
    EXPECT_EQ(pane->shown[0].fileURL, URL::fileURL(pageOf("lab-notes.odt")));
    EXPECT_EQ(pane->shown[0].docURL, URL::fileURL(documents() / "lab-notes.odt"));
    // After a success the shell never calls hideActivityIndicator. The indicator stays on until
    // the pane's own page load stops it.
    EXPECT_EQ(pane->indicatorStops, 0) << "the page's load stops it";

    tap(*root, "broken.odp");
    finishConversions();
    // A failed conversion starts the indicator again and then stops it explicitly, because no page
    // load will follow. The pane keeps showing the earlier page.
    EXPECT_EQ(pane->indicatorStarts, 2);
    EXPECT_EQ(pane->indicatorStops, 1);
    EXPECT_EQ(pane->shown.size(), 1u);
}

TEST_F(DocumentConversionTest, TheLevelThatStartedAConversionLivesUntilTheHandBack) {
    place("lab-notes.odt", "Sub/lab-notes.odt");
    auto root = std::make_shared<ViewingRoot>();
    auto delegate = launch(root);
    tap(*root, "Sub");
    // After tapping the folder row, the level pushed for "Sub" is found as the navigation
    // controller's top view controller.
    auto sub = std::dynamic_pointer_cast<FileBrowserViewController>(delegate->navigationController()->topViewController());
    ASSERT_TRUE(sub);
    tap(*sub, "lab-notes.odt");
    // Only a weak reference is kept and the local strong one is dropped, so anything still holding
    // the level must be the conversion.
    std::weak_ptr<FileBrowserViewController> level = sub;
    sub.reset();
    // The user goes back before the conversion ends.
    delegate->navigationController()->popViewControllerAnimated(false);
    // Popped off the screen, the level is still kept alive by its running conversion.
    EXPECT_FALSE(level.expired());
    finishConversions();
    // The level is released once the hand-back is done: the conversion holds it only for that
    // long.
    EXPECT_TRUE(level.expired());
    // The level had left the screen: nothing was pushed for it.
    EXPECT_EQ(delegate->navigationController()->topViewController(), root);
    // The page is still written even though nothing is shown for it.
    EXPECT_TRUE(fs::exists(pageOf("lab-notes.odt")));
}

}  // namespace
