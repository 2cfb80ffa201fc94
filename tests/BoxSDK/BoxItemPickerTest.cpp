// The Box item picker through the UI toolkit against the stand-in: pages of
// a folder and the load-more row, folder-only choice, files chosen, the
// thumbnails (202 retries on the manual clock, a refused token and the
// refresh), the swap to sign-in and back; and the texts and pictures of a
// row.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "BoxSDK/BOXItemPickerTableViewCell.h"
#include "BoxSDK/BoxFile.h"
#include "BoxSDK/BoxFolder.h"
#include "BoxSDK/BoxItemBoxAdditions.h"
#include "BoxSDK/BoxItemPickerHelper.h"
#include "BoxSDK/BoxItemPickerViewController.h"
#include "BoxSDK/NSStringBoxAdditions.h"
#include "BoxSDK/UIImageBoxAdditions.h"
#include "BoxTestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIToolbar.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
using boxtest::BoxStandIn;
namespace fs = std::filesystem;

namespace {

// Records what the picker reports to its delegate so tests can compare it with the ids from
// populate: each chosen file id, each chosen folder id, and how many times it cancelled.
class Chooser : public BOXItemPickerDelegate {
public:
    std::vector<std::string> files;
    std::vector<std::string> folders;
    int cancels = 0;
    void itemPickerControllerDidSelectBoxFile(BoxItemPickerViewController&, const std::shared_ptr<BoxFile>& file) override {
        // A file model without an id is recorded as "?", so a test sees the gap instead of failing
        // here.
        files.push_back(file->modelID().value_or("?"));
    }
    void itemPickerControllerDidSelectBoxFolder(BoxItemPickerViewController&,
                                                const std::shared_ptr<BoxFolder>& folder) override {
        // A null folder is recorded as "none", which no real id equals, so tests can tell the two
        // apart.
        folders.push_back(folder ? folder->modelID().value_or("?") : "none");
    }
    void itemPickerControllerDidCancel(BoxItemPickerViewController&) override { ++cancels; }
};

// A model of the kind the listing gives, for the row texts and pictures.
std::shared_ptr<BoxItem> item(std::string_view type, std::string_view id, std::string_view name) {
    // Only type, id and name are set, which is all the row texts, icons and thumbnail checks below
    // read.
    auto json = Value::dictionary({{"type", std::string(type)}, {"id", std::string(id)}, {"name", std::string(name)}});
    // Only the exact type "folder" gives a BoxFolder; every other type string gives a BoxFile.
    if (type == "folder") return std::make_shared<BoxFolder>(json, true);
    return std::make_shared<BoxFile>(json, true);
}

// Runs the main loop for that much real time, also while the clock seam
// stands still.
void runReal(double seconds) {
    // Uses steady_clock rather than the platform Clock, so under ManualTimeScope the loop still
    // ends and pending network callbacks get to run without the manual clock moving.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= end; });
}

// Maps a null image to "(none)" so comparisons and failure messages work when a cell has no
// picture.
std::string imageName(const std::shared_ptr<UIImage>& image) { return image ? image->name() : "(none)"; }

// Each test builds a picker inside a navigation controller and a key window against a signed-in
// BoxStandIn, and then polls the run loop for the results.
class BoxPicker : public ::testing::Test {
protected:
    void SetUp() override {
        // Application state is reset before signing in, so nothing left by an earlier test is
        // shown or reused.
        UIApplication::resetForTesting();
        box.signIn();
    }
    void TearDown() override {
        // The root controller is detached first, then window, navigation and picker are released.
        // Draining the server and running 10 ms lets late callbacks land before the application is
        // reset and the work folder is removed; the error_code keeps a folder that was never made
        // from throwing.
        if (window) window->setRootViewController(nullptr);
        window.reset();
        navigation.reset();
        picker.reset();
        box.drain();
        runReal(0.01);
        UIApplication::resetForTesting();
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // A folder of the stand-in; answers its id and the ids of what it holds.
    std::pair<std::string, std::vector<std::string>> populate(nlohmann::json cmd) {
        // The command name is set here, so callers pass only the folder's contents, such as a name
        // with a count or lists of files and folders.
        cmd["cmd"] = "populate";
        auto answer = box.server.command(cmd);
        // "id" is the new folder and "ids" its items. In the folder-only test ids[1] is the
        // subfolder even though that subfolder is listed first. get throws if either key is
        // missing.
        return {answer["id"].get<std::string>(), answer["ids"].get<std::vector<std::string>>()};
    }
    // Thumbnails default to off, so most tests make no thumbnail requests. Making the window key
    // loads the view, and that starts the listing; tests then wait for rows.
    void open(const std::string& folderID, unsigned selectable = BoxItemPickerObjectTypeFileAndFolder,
              bool thumbnails = false) {
        // Thumbnails are written under the per-process work folder, which TearDown removes.
        picker = box.sdk.itemPickerWithRootFolderID(folderID, thumbnails, work / "thumbs", selectable);
        picker->setDelegate(chooser);
        navigation = UINavigationController::withRootViewController(picker);
        window = std::make_shared<UIWindow>();
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
    }
    std::shared_ptr<UITableView> table() { return picker->tableViewPicker()->tableView(); }
    std::int64_t rows() { return table()->numberOfRowsInSection(0); }
    // A row the table does not give a cell for reads "(not shown)" rather than failing to
    // dereference.
    std::string rowText(std::int64_t row) {
        auto cell = table()->cellForRowAtIndexPath({0, row});
        return cell ? cell->textLabel()->text() : "(not shown)";
    }
    // Real time, also while the clock seam stands still.
    bool waitFor(const std::function<bool()>& condition, double seconds = 60) {
        // The deadline is real time, so waiting still works while the manual clock is frozen.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() >= end; });
        // The condition is checked once more after the loop, so a timeout gives false and
        // ASSERT_TRUE reports it.
        return condition();
    }
    std::vector<mocks::RecordedRequest> thumbnailRequests() {
        std::vector<mocks::RecordedRequest> out;
        // Keeps only requests whose path ends in /thumbnail.png, in the order the server recorded
        // them.
        for (auto& r : box.requestsTo("/2.0/files/"))
            if (r.path.ends_with("/thumbnail.png")) out.push_back(r);
        return out;
    }
    std::shared_ptr<BOXItemPickerTableViewCell> cell(std::int64_t row) {
        // Null when the row has no cell or the cell is not a BOXItemPickerTableViewCell.
        return std::dynamic_pointer_cast<BOXItemPickerTableViewCell>(table()->cellForRowAtIndexPath({0, row}));
    }

    BoxStandIn box;
    // The pid in the name keeps concurrent test processes from sharing thumbnail folders.
    fs::path work = fs::temp_directory_path() / ("box-picker-" + std::to_string(::getpid()));
    std::shared_ptr<Chooser> chooser = std::make_shared<Chooser>();
    std::shared_ptr<BoxItemPickerViewController> picker;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<UIWindow> window;
};

// 250 files with pages of 100: the first page shows 100 items plus a load-more row (101). Tapping
// that row brings offset 100 (201 rows). The third page brings the last 50, so all 250 are listed
// and no load-more row follows.
TEST_F(BoxPicker, AFolderOf250ListsInPagesOfAHundred) {
    auto [folder, ids] = populate({{"name", "Many"}, {"count", 250}});
    open(folder);
    ASSERT_TRUE(waitFor([&] { return rows() == 101; }));
    EXPECT_EQ(rowText(0), "file-001.txt");
    EXPECT_EQ(rowText(100), "Load more files ...");
    EXPECT_TRUE(waitFor([&] { return picker->title() == "Many"; }));
    // The picker's right bar button closes it and is titled Close.
    EXPECT_EQ(navigation->topViewController()->navigationItem()->rightBarButtonItem()->title(), "Close");

    ASSERT_TRUE(table()->tapRow({0, 100}));
    // Tapping load-more starts a fetch but leaves no selected row.
    EXPECT_FALSE(table()->indexPathForSelectedRow()) << "the load-more row does not stay selected";
    ASSERT_TRUE(waitFor([&] { return rows() == 201; }));
    ASSERT_TRUE(table()->tapRow({0, 200}));
    ASSERT_TRUE(waitFor([&] { return rows() == 250; }));
    EXPECT_EQ(rowText(249), "file-250.txt") << "the last row is an item: no load-more row";
    EXPECT_EQ(picker->items().size(), 250u);

    std::vector<std::string> queries;
    // Each listing request is recorded with its query, in the order the pages were fetched.
    for (auto& r : box.requestsTo("/2.0/folders/" + folder + "/items")) queries.push_back(r.query.value_or(""));
    // %2C is an encoded comma, so every page asks for size, name and modified_at, with limit 100
    // and offsets 0, 100 and 200.
    EXPECT_EQ(queries, (std::vector<std::string>{"fields=size%2Cname%2Cmodified_at&limit=100&offset=0",
                                                 "fields=size%2Cname%2Cmodified_at&limit=100&offset=100",
                                                 "fields=size%2Cname%2Cmodified_at&limit=100&offset=200"}));
}

// With only folders selectable, file rows are shown but inert, and a toolbar Select button reports
// the folder the picker is showing.
TEST_F(BoxPicker, FoldersOnlyGreysTheFilesAndSelectReportsTheFolderShown) {
    auto [folder, ids] = populate({{"name", "Projects"},
                                   {"files", {{{"name", "plan.txt"}, {"size", 1536}}}},
                                   {"folders", {"Archive"}}});
    open(folder, BoxItemPickerObjectTypeFolder);
    // Waits for the folder model as well as the rows, because Select reports that model.
    ASSERT_TRUE(waitFor([&] { return rows() == 2 && picker->folder(); }));
    // Folders come first in the service's order.
    EXPECT_EQ(rowText(0), "Archive");
    EXPECT_EQ(rowText(1), "plan.txt");
    // A file row is grey, has no selection style and its cell is disabled. So tapRow returns false
    // and the delegate hears nothing.
    EXPECT_EQ(table()->cellForRowAtIndexPath({0, 1})->textLabel()->textColor(), UIColor::lightGrayColor());
    EXPECT_EQ(table()->cellForRowAtIndexPath({0, 1})->selectionStyle(), UITableViewCellSelectionStyle::None);
    EXPECT_TRUE(cell(0)->enabled());
    EXPECT_FALSE(cell(1)->enabled());
    EXPECT_FALSE(table()->tapRow({0, 1})) << "a file cannot be chosen";
    EXPECT_TRUE(chooser->files.empty());

    // In folder mode the toolbar is shown with two items; the second is Select.
    EXPECT_FALSE(navigation->isToolbarHidden());
    ASSERT_EQ(picker->toolbarItems().size(), 2u);
    auto select = picker->toolbarItems()[1];
    EXPECT_EQ(select->title(), "Select");
    ASSERT_TRUE(select->tap());
    EXPECT_EQ(chooser->folders, (std::vector<std::string>{folder}));

    // A folder row walks in: a picker of its own with the same choice.
    ASSERT_TRUE(table()->tapRow({0, 0}));
    // Tapping a folder row pushes a second picker onto the navigation stack.
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto inner = std::dynamic_pointer_cast<BoxItemPickerViewController>(navigation->topViewController());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->folderID(), ids[1]);
    // The pushed picker keeps the same folder-only choice as its parent.
    EXPECT_EQ(inner->selectableObjectType(), BoxItemPickerObjectTypeFolder);
    // Select reports the loaded folder model, so the test waits for the inner folder before
    // tapping.
    ASSERT_TRUE(waitFor([&] { return inner->folder() != nullptr; }));
    ASSERT_TRUE(inner->toolbarItems()[1]->tap());
    EXPECT_EQ(chooser->folders, (std::vector<std::string>{folder, ids[1]}));
}

TEST_F(BoxPicker, AFileRowHandsTheFileToTheDelegate) {
    // A size of 0 makes the detail text start with "Empty", and the upper-case .DOCX still maps to
    // the doc icon.
    auto [folder, ids] = populate({{"name", "Docs"}, {"files", {{{"name", "report.DOCX"}, {"size", 0}}}}});
    open(folder);
    ASSERT_TRUE(waitFor([&] { return rows() == 1; }));
    auto row = table()->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(imageName(row->imageView()->image()), "icon-file-doc.png");
    EXPECT_TRUE(row->detailTextLabel()->text().starts_with("Empty - Last update : ")) << row->detailTextLabel()->text();
    // When files can be chosen the toolbar stays hidden, since a file is chosen by tapping its
    // row.
    EXPECT_TRUE(navigation->isToolbarHidden()) << "files may be chosen: no toolbar";
    ASSERT_TRUE(table()->tapRow({0, 0}));
    EXPECT_EQ(chooser->files, (std::vector<std::string>{ids[0]}));
    // The Close button reports a cancel instead of a choice.
    ASSERT_TRUE(navigation->topViewController()->navigationItem()->rightBarButtonItem()->tap());
    EXPECT_EQ(chooser->cancels, 1);
}

TEST_F(BoxPicker, AThumbnailNotReadyIsAskedForAgainAfterItsRetryAfter) {
    // The platform Clock stands still until the test advances it, so a retry delay can be stepped
    // across exactly.
    ManualTimeScope time;
    box.signIn();  // tokens that live on the manual clock
    // Scale 2.0 doubles the 32 asked for at scale 1.0 (see the refresh test), so the query asks
    // for 64 by 64.
    UIScreen::mainScreen().setScale(2.0);
    auto [folder, ids] = populate({{"name", "Photos"}, {"files", {{{"name", "photo.png"}, {"size", 10}}}}});
    // The server answers the first request for this file as not ready, with Retry-After "3".
    box.server.command({{"cmd", "thumbnail_pending"}, {"id", ids[0]}, {"times", 1}, {"retry_after", "3"}});
    open(folder, BoxItemPickerObjectTypeFileAndFolder, true);
    ASSERT_TRUE(waitFor([&] { return rows() == 1; }));
    // Asking for the visible cells draws the rows, and drawing a row is what requests its
    // thumbnail.
    table()->visibleCells();  // the rows are drawn: the thumbnail is asked for
    // The helper's operation count reaching zero shows that the first, refused attempt has
    // finished and only the timed retry is left.
    ASSERT_TRUE(waitFor([&] { return thumbnailRequests().size() == 1 && picker->helper()->currentOperationCount() == 0; }));
    EXPECT_EQ(thumbnailRequests()[0].query, "min_height=64&min_width=64") << "64 on a screen of scale 2.0";
    EXPECT_EQ(imageName(cell(0)->imageView()->image()), "icon-file-png.png") << "the icon until the thumbnail comes";

    // At 2.9 seconds, plus 0.2 s of real run loop for anything scheduled, no second request has
    // gone out yet.
    Clock::advance(2.9);
    runReal(0.2);
    EXPECT_EQ(thumbnailRequests().size(), 1u) << "not before three seconds";
    // This step makes exactly 3.0 seconds, and the retry fires.
    Clock::advance(0.1);
    ASSERT_TRUE(waitFor([&] { return imageName(cell(0)->imageView()->image()) == "thumbnail"; }));
    EXPECT_EQ(thumbnailRequests().size(), 2u);
    // The image keeps the screen scale, so 64 pixels draw at 32 points.
    EXPECT_EQ(cell(0)->imageView()->image()->scale(), 2.0);
    EXPECT_TRUE(fs::is_regular_file(work / "thumbs" / ids[0])) << "kept in the picker's folder under the item's id";
}

TEST_F(BoxPicker, ThumbnailRetriesAreBoundedAndEndWithThePicker) {
    ManualTimeScope time;
    box.signIn();
    // Both files are kept not ready 100 times, far more than the helper retries.
    auto [folder, ids] = populate({{"name", "Photos"},
                                   {"files", {{{"name", "a.jpg"}, {"size", 10}}, {{"name", "b.jpeg"}, {"size", 10}}}}});
    // a.jpg is never ready and asks for no wait at all; b.jpeg is refused
    // until the picker closes.
    box.server.command({{"cmd", "thumbnail_pending"}, {"id", ids[0]}, {"times", 100}, {"retry_after", "0"}});
    // An empty Retry-After falls back to five seconds, as the retryDelay cases below show.
    box.server.command({{"cmd", "thumbnail_pending"}, {"id", ids[1]}, {"times", 100}, {"retry_after", ""}});
    open(folder, BoxItemPickerObjectTypeFileAndFolder, true);
    ASSERT_TRUE(waitFor([&] { return rows() == 2; }));
    table()->visibleCells();
    // Counts thumbnail requests per file by finding "/<id>/" in the path.
    auto requestsOf = [&](const std::string& id) {
        std::size_t n = 0;
        for (auto& r : thumbnailRequests())
            if (r.path.find("/" + id + "/") != std::string::npos) ++n;
        return n;
    };
    // Settled means the helper has no operation running, so the counts cannot still be changing.
    auto settled = [&] { return picker->helper()->currentOperationCount() == 0; };
    ASSERT_TRUE(waitFor([&] { return requestsOf(ids[0]) == 1 && requestsOf(ids[1]) == 1 && settled(); }));
    // a.jpg: a Retry-After of 0 waits one second, five times, then no more;
    // b.jpeg: no Retry-After waits five seconds.
    for (int second = 1; second <= 12; ++second) {
        Clock::advance(1);
        const std::size_t a = 1 + std::min(second, 5);
        const std::size_t b = 1 + second / 5;
        ASSERT_TRUE(waitFor([&] { return requestsOf(ids[0]) == a && requestsOf(ids[1]) == b && settled(); }))
            << "at second " << second << ": " << requestsOf(ids[0]) << " and " << requestsOf(ids[1]) << " requests";
    }
    // Extra real time with the clock still confirms a.jpg stops at six requests.
    runReal(0.3);
    EXPECT_EQ(requestsOf(ids[0]), 6u);

    // Closing through the close item counts as a cancel.
    ASSERT_TRUE(picker->closeItem()->tap());
    EXPECT_EQ(chooser->cancels, 1);
    // 60 seconds would cover many five-second retries of b.jpeg, yet its count stays at 3, so
    // closing the picker ends pending retries.
    Clock::advance(60);
    runReal(0.3);
    EXPECT_EQ(requestsOf(ids[1]), 3u) << "nothing after the picker closed";
    EXPECT_FALSE(fs::exists(work / "thumbs" / ids[0])) << "a refused thumbnail leaves no file";
}

TEST_F(BoxPicker, AThumbnailRefusedForAnExpiredTokenComesAfterTheRefresh) {
    // This test runs on the real clock, so the one-second Retry-After really passes. Screen scale
    // is 1.0 here.
    auto [folder, ids] = populate({{"name", "Photos"}, {"files", {{{"name", "photo.JPG"}, {"size", 10}}}}});
    box.server.command({{"cmd", "thumbnail_pending"}, {"id", ids[0]}, {"times", 1}, {"retry_after", "1"}});
    // Records the session's notifications so the test can wait for the token refresh.
    boxtest::NotificationRecorder notes(box.sdk.OAuth2Session().get());
    open(folder, BoxItemPickerObjectTypeFileAndFolder, true);
    ASSERT_TRUE(waitFor([&] { return rows() == 1; }));
    table()->visibleCells();
    ASSERT_TRUE(waitFor([&] { return thumbnailRequests().size() == 1; }));
    // The first attempt already got its not-ready answer, so the timed retry meets the expired
    // token.
    box.expireTokens();  // the retry a second later meets an expired token
    ASSERT_TRUE(waitFor([&] { return imageName(cell(0)->imageView()->image()) == "thumbnail"; }));
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidRefreshTokensNotification));
    auto requests = thumbnailRequests();
    // Three requests: not ready, refused for the token, then fetched again once the session
    // refreshed.
    ASSERT_EQ(requests.size(), 3u) << "not ready, refused, then fetched with the new token";
    // The last two differ in Authorization, which shows the retry carried the new token.
    EXPECT_NE(requests[1].header("Authorization"), requests[2].header("Authorization"));
    // A refused token followed by a refresh does not count as a failed operation.
    EXPECT_EQ(picker->helper()->failedOperationCount(), 0u);
    EXPECT_EQ(thumbnailRequests()[0].query, "min_height=32&min_width=32") << "32 on a screen of scale 1.0";
}

TEST_F(BoxPicker, ARefreshErrorSwapsInTheSignInAndSigningInSwapsBack) {
    // Three files, so one page with no load-more row.
    auto [folder, ids] = populate({{"name", "Team"}, {"count", 3}});
    open(folder);
    ASSERT_TRUE(waitFor([&] { return rows() == 3 && picker->folder(); }));
    EXPECT_EQ(picker->folderPickerState(), BoxItemPickerStateBrowse);

    box.expireTokens();
    // With an expired access token and an invalid refresh token, refreshing the data fails to
    // authorize.
    box.sdk.OAuth2Session()->setRefreshToken("no-longer-valid");
    picker->refreshData();
    ASSERT_TRUE(waitFor([&] { return picker->folderPickerState() == BoxItemPickerStateAuthenticate; }));
    // The sign-in navigation controller becomes the picker's only child; its bar is hidden and the
    // picker's title is cleared.
    auto signIn = picker->authorizationViewController();
    ASSERT_TRUE(waitFor([&] { return picker->childViewControllers().size() == 1 &&
                                     picker->childViewControllers()[0] == signIn; }));
    EXPECT_TRUE(signIn->isNavigationBarHidden());
    EXPECT_EQ(picker->title(), "");
    auto screen = std::dynamic_pointer_cast<BoxAuthorizationViewController>(signIn->topViewController());
    ASSERT_TRUE(screen);
    // Finds a link on the sign-in page by its text, or nullopt while the page has not loaded it
    // yet.
    auto linkIndex = [&](std::string_view text) -> std::optional<std::size_t> {
        const auto& links = screen->webView()->page().links();
        for (std::size_t i = 0; i < links.size(); ++i)
            if (links[i].text == text) return i;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return linkIndex("Grant access").has_value(); }));
    // Granting access signs in again, and the picker swaps back to its table.
    ASSERT_TRUE(screen->webView()->tapLink(*linkIndex("Grant access")));

    ASSERT_TRUE(waitFor([&] { return picker->folderPickerState() == BoxItemPickerStateBrowse &&
                                     picker->childViewControllers().size() == 1 &&
                                     picker->childViewControllers()[0] == picker->tableViewPicker(); }));
    EXPECT_TRUE(box.sdk.OAuth2Session()->isAuthorized());
    ASSERT_TRUE(waitFor([&] { return picker->title() == "Team"; })) << "the folder is asked for again";
    // Three rows, not six, so the page fetched after sign-in replaces the rows held before.
    EXPECT_EQ(rows(), 3) << "the page listed again replaces the one held";
    EXPECT_TRUE(picker->authorizationViewController() != signIn) << "a later failure makes a new sign-in screen";
    // The test's own references to the sign-in screen are dropped before checking that its cookies
    // were removed with it.
    screen.reset();
    signIn.reset();
    bool visitorCookie = false;
    // Looks through every shared cookie for one named box_visitor.
    for (auto& c : HTTPCookieStorage::shared().cookies()) visitorCookie = visitorCookie || c.name() == "box_visitor";
    EXPECT_FALSE(visitorCookie) << "the sign-in screen's cookies went with it";
}

TEST_F(BoxPicker, TheDelegatesPickerKeepsItsThumbnailsOutOfTheDocuments) {
    const fs::path home = work / "home";
    // The delegate form of the picker depends on the application home for its thumbnail folder.
    ASSERT_TRUE(ApplicationHome::open(home));
    picker = box.sdk.itemPickerWithDelegate(chooser, BoxItemPickerObjectTypeFileAndFolder);
    ASSERT_TRUE(picker);
    // It opens the root folder "0" with thumbnails on, under caches/BoxThumbnails.
    EXPECT_EQ(picker->folderID(), "0");
    EXPECT_TRUE(picker->thumbnailsEnabled());
    EXPECT_EQ(picker->thumbnailPath(), ApplicationHome::caches() / "BoxThumbnails");
    EXPECT_EQ(picker->delegate(), chooser);
    // Loading the view creates the thumbnail folder.
    picker->view();  // makes the folder
    EXPECT_TRUE(fs::is_directory(ApplicationHome::caches() / "BoxThumbnails"));
    // A file under documents/Box is written to check that purgeCache deletes only the thumbnail
    // folder.
    const fs::path download = ApplicationHome::documents() / "Box" / "report.pdf";
    fs::create_directories(download.parent_path());
    std::ofstream(download) << "a download of the Box browser";
    picker->purgeCache();
    EXPECT_FALSE(fs::exists(ApplicationHome::caches() / "BoxThumbnails"));
    EXPECT_TRUE(fs::exists(download));
    picker.reset();
    ApplicationHome::close();
    // Once the home is closed there is no caches folder to use, so no picker is made.
    EXPECT_FALSE(box.sdk.itemPickerWithDelegate(chooser, BoxItemPickerObjectTypeFileAndFolder)) << "no home, no picker";
}

TEST(BoxPickerTexts, ByteSizesForPeople) {
    // Worked: 1536 / 1024 = 1.5 KB. 1023 stays in bytes, and each unit is 1024 times the last, up
    // to TB. Zero and negative sizes read "Empty", and one decimal is always shown.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-1, "Empty"},       {0, "Empty"},         {1, "1.0 B"},
        {1023, "1023.0 B"},  {1024, "1.0 KB"},     {1536, "1.5 KB"},
        {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}, {1099511627776LL * 3 / 2, "1.5 TB"},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(box_humanReadableStringForByteSize(size), text) << size;
}

TEST(BoxPickerTexts, IconsAndThumbnailsByName) {
    // Each case gives the model type and name, the expected icon name, and whether a thumbnail is
    // asked for.
    struct Case {
        const char* type;
        const char* name;
        const char* icon;
        bool thumbnail;
    } cases[] = {
        {"file", "report.DOCX", "icon-file-doc.png", false}, {"file", "deck.pptx", "icon-file-ppt.png", false},
        {"file", "sheet.XLSX", "icon-file-xls.png", false},  {"file", "page.html", "icon-file-htm.png", false},
        {"file", "photo.JPG", "icon-file-jpg.png", true},    {"file", "photo.Jpg", "icon-file-jpg.png", false},
        {"file", "photo.jpeg", "icon-file-jpg.png", true},   {"file", "shot.png", "icon-file-png.png", true},
        {"file", "shot.PNG", "icon-file-png.png", false},    {"file", "notes.xyz", "icon-file-generic.png", false},
        {"file", "README", "icon-file-generic.png", false},  {"folder", "photo.png", "icon-folder.png", true},
    };
    for (const auto& c : cases) {
        auto model = item(c.type, "1", c.name);
        EXPECT_EQ(imageName(icon(*model)), c.icon) << c.name;
        EXPECT_EQ(BoxItemPickerHelper::shouldDiplayThumbnailForItem(*model), c.thumbnail) << c.name;
    }
    // A name that climbs out of the resource folder, or one that does not exist, gives no image.
    EXPECT_FALSE(imageFromBoxSDKResourcesBundleWithName("../images/Folder"));
    EXPECT_FALSE(imageFromBoxSDKResourcesBundleWithName("no-such-picture"));
}

TEST(BoxPickerTexts, RetryAfterIsHeldBetweenOneAndSixtySeconds) {
    // Worked: a missing, empty, date-form or fractional header gives 5. Surrounding spaces are
    // trimmed, so " 3 " gives 3. Zero and negatives rise to 1, while 600 and a number beyond any
    // integer fall to 60.
    const std::pair<std::optional<std::string>, double> cases[] = {
        {std::nullopt, 5}, {"", 5}, {"3", 3}, {" 3 ", 3}, {"0", 1}, {"-4", 1}, {"600", 60},
        {"99999999999999999999999", 60}, {"Wed, 21 Oct 2015 07:28:00 GMT", 5}, {"2.5", 5},
    };
    for (const auto& [header, seconds] : cases)
        EXPECT_EQ(BoxItemPickerHelper::retryDelay(header), seconds) << header.value_or("(none)");
}

// Ids that would climb out of or nest inside the thumbnail folder, and the empty id, are refused
// before any work begins.
TEST(BoxPickerHelper, AnIdThatIsNoPlainFileNameFetchesAndWritesNothing) {
    BoxStandIn box;
    box.signIn();
    const fs::path root = fs::temp_directory_path() / ("box-helper-" + std::to_string(::getpid()));
    const fs::path folder = root / "thumbs";
    // The root starts empty and without the thumbs folder, so the checks below show the helper
    // created nothing.
    fs::remove_all(root);
    fs::create_directories(root);
    auto helper = std::make_shared<BoxItemPickerHelper>(&box.sdk);
    for (const char* id : {"../x", "..", "a/b", ""}) {
        // No completion is passed; the helper's operation count shows whether it started anything.
        helper->thumbnailForItem(item("file", id, "p.png"), folder, nullptr);
        EXPECT_EQ(helper->currentOperationCount(), 0u) << id;
    }
    // Draining first ensures any request that had been queued would be recorded before the checks.
    box.drain();
    EXPECT_FALSE(fs::exists(folder));
    // "../x" would have resolved to root/x, so that path must not exist.
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_TRUE(box.requestsTo("/2.0/files/").empty());
    fs::remove_all(root);
}

}  // namespace
