// The OneDrive browser against the Live stand-in (tests/mocks/live.py over
// TLS): sign-in through the dialog, the folder tree walk and its request
// count, item types and ids a listing may not use, drill-down, folder
// creation, upload with a new name, download into Documents/SkyDrive (and a
// write that fails), deletion from the swipe and the menu, sign-out, a
// cancelled sign-in, a failing reload and the placeholder client id.

#include <gtest/gtest.h>

#include <algorithm>

#include "CloudBrowserTestSupport.h"
#include "CloudStandInSupport.h"
#include "LiveSDK/LiveSDK/Internal/LiveAuthDialog.h"
#include "cloud/LiveDriveViewController.h"
#include "platform/Digest.h"
#include "platform/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIWebView.h"

using namespace platform;
using namespace cloudtest;
namespace fs = std::filesystem;

namespace {

class LiveDriveBrowserTest : public StandInTest {
protected:
    LiveDriveBrowserTest() : StandInTest("live.py") {}

    // Sends the server a "seed" command that puts the given items under parent, which defaults to
    // the root id "me/skydrive". It returns the reply's "ids" array in seeding order, which later
    // tests index to build content paths.
    nlohmann::json seed(nlohmann::json items, const std::string& parent = "me/skydrive") {
        return server_.command({{"cmd", "seed"}, {"parent", parent}, {"items", std::move(items)}})["ids"];
    }
    // Fetches the server's whole state and returns the first item whose name matches, or JSON null
    // when none does. Tests use is_null to prove a delete reached the server, so with duplicate
    // names only the first one found is checked.
    nlohmann::json itemNamed(const std::string& name) {
        auto state = server_.command({{"cmd", "state"}});
        for (const auto& item : state["items"])
            if (item["name"] == name) return item;
        return nullptr;
    }
    // Counts recorded GETs whose path ends in "/files", which are folder listings. For a root
    // holding A and B, each with one child, a full walk gives 5: root, A, A1, B, B1.
    std::size_t listingRequests() {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            if (r.method == "GET" && r.path.ends_with("/files")) ++n;
        return n;
    }
    // The sign-in dialog is presented inside a navigation controller. Its top controller is
    // returned as a LiveAuthDialog, or null when nothing is presented or the presented screen is
    // something else.
    std::shared_ptr<LiveAuthDialog> dialog() {
        auto shown = std::dynamic_pointer_cast<UINavigationController>(nav_->presentedViewController());
        return shown ? std::dynamic_pointer_cast<LiveAuthDialog>(shown->topViewController()) : nullptr;
    }
    // The chooser's "Sky Drive", then "Sign in" and "Allow" on the dialog.
    std::shared_ptr<LiveDriveViewController> openSignedIn() {
        // EXPECT is used instead of ASSERT because gtest's ASSERT macros return void and cannot
        // return from this function. The browser comes back even when the dialog never appeared,
        // so a caller's ASSERT_TRUE(browser) passes while the recorded failures still fail the
        // test.
        auto browser = open<LiveDriveViewController>(1);
        EXPECT_TRUE(browser);
        if (!browser) return nullptr;
        EXPECT_TRUE(settle());
        Console console;
        EXPECT_TRUE(console.execute("tap Sign in").ok);
        auto shown = dialog();
        EXPECT_TRUE(shown);
        if (!shown) return browser;
        // The dialog's page has links only once the sign-in page has loaded. Tapping "Allow"
        // before that would find no such button.
        EXPECT_TRUE(runUntil([&] { return !shown->webView()->page().links().empty(); }));
        auto allowed = console.execute("tap Allow");
        EXPECT_TRUE(allowed.ok) << allowed.output;
        EXPECT_TRUE(settle());
        return browser;
    }
    // Section 0 holds folders and section 1 holds files, as the tests below show: A and B land in
    // 0, while x.txt lands in 1.
    std::vector<std::string> section(LiveDriveViewController& browser, std::int64_t index) {
        return rowTexts(*browser.itemTableView(), index);
    }
    // The local folder where downloads are written, under the test's Documents directory.
    fs::path skyDrive() const { return documents() / "SkyDrive"; }
};

TEST_F(LiveDriveBrowserTest, SignInWalksTheWholeTreeAndSignOutKeepsTheRows) {
    // Two folders, each holding one child folder, so the walk at sign-in has to go two levels
    // deep.
    seed({{{"name", "A"}, {"items", {{{"name", "A1"}}}}}, {{"name", "B"}, {"items", {{{"name", "B1"}}}}}});
    auto browser = open<LiveDriveViewController>(1);
    ASSERT_TRUE(browser);
    EXPECT_TRUE(settle());
    EXPECT_EQ(browser->title(), "Sky Drive");
    EXPECT_EQ(browser->authButton()->title(), "Sign in");
    // Before sign-in, refresh, add and edit all stay disabled, and only the auth button acts.
    EXPECT_FALSE(browser->refreshButton()->isEnabled());
    EXPECT_FALSE(browser->addButton()->isEnabled());
    EXPECT_FALSE(browser->editButton()->isEnabled());
    EXPECT_EQ(browser->scopes(), (std::vector<std::string>{"wl.signin", "wl.basic", "wl.skydrive",
                                                           "wl.skydrive_update", "wl.offline_access"}));

    Console console;
    ASSERT_TRUE(console.execute("tap Sign in").ok);
    auto shown = dialog();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(runUntil([&] { return !shown->webView()->page().links().empty(); }));
    // Showing the dialog alone lists nothing. Listing starts only after consent produces a token.
    EXPECT_EQ(listingRequests(), 0u);
    // The console waits for the token, the tree and the rows.
    auto allowed = console.execute("tap Allow");
    ASSERT_TRUE(allowed.ok) << allowed.output;
    EXPECT_FALSE(nav_->presentedViewController());
    EXPECT_EQ(browser->authButton()->title(), "Sign out");
    EXPECT_TRUE(browser->refreshButton()->isEnabled());
    EXPECT_TRUE(browser->addButton()->isEnabled());
    // Each subfolder's listing is a separate request. A tree of n folders therefore costs n
    // requests, and here n is 5.
    EXPECT_EQ(listingRequests(), 5u) << "the root, A, A1, B and B1, one after the other";
    EXPECT_TRUE(browser->currentFolder()->hasFullFolderTree());
    EXPECT_FALSE(browser->loadingMessage());
    EXPECT_EQ(section(*browser, 0), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(section(*browser, 1).empty());
    EXPECT_EQ(browser->currentFolder()->objectId(), "me/skydrive");
    EXPECT_EQ(browser->currentFolder()->name(), "SkyDrive");
    auto cell = browser->itemTableView()->cellForRowAtIndexPath({0, 0});
    // Folder rows carry an empty detail line.
    EXPECT_EQ(cell->detailTextLabel()->text(), "");

    // Drill-down: the pushed screen finds its tree listed and asks nothing.
    ASSERT_TRUE(browser->itemTableView()->tapRow({0, 0}));
    auto inner = std::dynamic_pointer_cast<LiveDriveViewController>(nav_->topViewController());
    ASSERT_TRUE(inner);
    EXPECT_TRUE(settle());
    EXPECT_EQ(inner->title(), "A");
    EXPECT_EQ(section(*inner, 0), std::vector<std::string>{"A1"});
    // The count stays at 5 because the pushed screen reuses the tree walked at sign-in instead of
    // listing A again.
    EXPECT_EQ(listingRequests(), 5u);
    EXPECT_EQ(inner->authButton()->title(), "Sign out");
    // The inner screen is popped and its last test reference dropped before settling, so only the
    // root screen is on the stack when signing out.
    nav_->popViewControllerAnimated(false);
    inner.reset();
    EXPECT_TRUE(settle());

    ASSERT_TRUE(console.execute("tap Sign out").ok);
    EXPECT_EQ(browser->authButton()->title(), "Sign in");
    EXPECT_FALSE(browser->refreshButton()->isEnabled());
    EXPECT_FALSE(browser->addButton()->isEnabled());
    EXPECT_FALSE(browser->editButton()->isEnabled());
    // Signing out changes the buttons but does not clear the loaded listing.
    EXPECT_EQ(section(*browser, 0), (std::vector<std::string>{"A", "B"})) << "the rows stay until the screen goes";
}

TEST_F(LiveDriveBrowserTest, AnEmptyFolderCostsOneRequest) {
    auto browser = openSignedIn();
    ASSERT_TRUE(browser);
    // A root with nothing in it needs just the one listing, since there are no subfolders to walk.
    EXPECT_EQ(listingRequests(), 1u);
    EXPECT_FALSE(browser->loadingMessage());
    EXPECT_TRUE(section(*browser, 0).empty());
    EXPECT_TRUE(section(*browser, 1).empty());
}

TEST_F(LiveDriveBrowserTest, AlbumsAreFoldersOtherTypesAndUnusableIdsAreLeftOut) {
    // An album, a notebook, a plain file, and files or folders whose ids carry a URL, "..", a
    // slash, a query, a space or nothing at all.
    seed({{{"name", "Pictures"}, {"type", "album"}},
          {{"name", "Notebook"}, {"type", "notebook"}},
          {{"name", "x.txt"}, {"type", "file"}, {"text", "x"}},
          {{"name", "stolen"}, {"type", "file"}, {"id", "https://evil.example/x"}},
          {{"name", "up"}, {"type", "folder"}, {"id", "../../me"}},
          {{"name", "nested"}, {"type", "file"}, {"id", "folder.1/files"}},
          {{"name", "query"}, {"type", "file"}, {"id", "file.1?x=1"}},
          {{"name", "blank"}, {"type", "file"}, {"id", "file 1"}},
          {{"name", "none"}, {"type", "file"}, {"id", ""}}});
    auto browser = openSignedIn();
    ASSERT_TRUE(browser);
    EXPECT_EQ(section(*browser, 0), std::vector<std::string>{"Pictures"});
    EXPECT_EQ(section(*browser, 1), std::vector<std::string>{"x.txt"});
    // The album is walked like a folder, giving two listings. Every item with an unusable id is
    // dropped before any request is made for it.
    EXPECT_EQ(listingRequests(), 2u) << "the root and the album";
    // No request target may carry the host named by the rejected URL id, so no request follows
    // that id.
    for (const auto& r : server_.requests()) EXPECT_EQ(r.target.find("evil"), std::string::npos) << r.target;
}

TEST(LiveDriveObjectIds, WhatAListingIdMayBe) {
    // Sample ids of the shape the service lists pass. An id fails if it is empty, contains any of
    // "/", "?", "#" or whitespace, or contains two dots in a row.
    const std::pair<const char*, bool> cases[] = {
        {"file.8c8ce076ca27823f.8C8CE076CA27823F!129", true},
        {"folder.8c8ce076ca27823f", true},
        {"", false},
        {"https://evil.example/x", false},
        {"a/b", false},
        {"a?b", false},
        {"a#b", false},
        {"..", false},
        {"file..x", false},
        {"file x", false},
        {"file\tx", false},
        {"file\nx", false},
    };
    for (const auto& [id, usable] : cases) EXPECT_EQ(LiveDriveObject::isUsableObjectId(id), usable) << id;
}

TEST_F(LiveDriveBrowserTest, FoldersAreMadeAndItemsDeletedFromTheSwipeOrTheMenu) {
    seed({{{"name", "a.txt"}, {"type", "file"}, {"text", "a"}}, {{"name", "b.txt"}, {"type", "file"}, {"text", "b"}}});
    auto browser = openSignedIn();
    ASSERT_TRUE(browser);
    Console console;
    // The console drives the same UI path a user would: "+", "New Folder", typing the name, then
    // "Save".
    ASSERT_TRUE(console.execute("tap +").ok);
    ASSERT_TRUE(console.execute("tap New Folder").ok);
    ASSERT_TRUE(console.execute("type Reports").ok);
    auto saved = console.execute("tap Save");
    ASSERT_TRUE(saved.ok) << saved.output;
    EXPECT_FALSE(shownAlert()) << "no alert on success";
    EXPECT_EQ(section(*browser, 0), std::vector<std::string>{"Reports"});
    EXPECT_FALSE(itemNamed("Reports").is_null());

    // A name in use: the service's message.
    browser->createFolderNamed("Reports");
    EXPECT_TRUE(settle());
    EXPECT_FALSE(browser->loadingMessage());
    auto refused = takeAlert();
    EXPECT_EQ(refused.rfind("create folder failed: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("Reports"), std::string::npos) << refused;

    // The swipe shows "Refreshing" while it runs ...
    ASSERT_TRUE(browser->commitEditingStyle(*browser->itemTableView(), UITableViewCellEditingStyle::Delete, {1, 0}));
    ASSERT_TRUE(browser->loadingMessage());
    EXPECT_EQ(browser->loadingMessage()->title(), "Refreshing");
    EXPECT_TRUE(settle());
    EXPECT_FALSE(browser->loadingMessage());
    EXPECT_EQ(section(*browser, 1), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(itemNamed("a.txt").is_null());
    // ... the menu's delete shows none.
    ASSERT_TRUE(browser->itemTableView()->tapRow({1, 0}));
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(buttonsOf(*sheet), (std::vector<std::string>{"Download", "Delete", "Cancel"}));
    ASSERT_TRUE(sheet->tapButtonAtIndex(1));
    EXPECT_FALSE(browser->loadingMessage());
    EXPECT_TRUE(settle());
    EXPECT_TRUE(section(*browser, 1).empty());
    EXPECT_TRUE(itemNamed("b.txt").is_null());
    EXPECT_FALSE(shownAlert());
}

TEST_F(LiveDriveBrowserTest, UploadingATakenNameKeepsBoth) {
    seed({{{"name", "notes.txt"}, {"type", "file"}, {"text", "remote notes"}}});
    // 300000 bytes cycling through a to z, so the size and SHA-1 checks can tell this upload apart
    // from the 12-byte remote file.
    std::string local(300000, 'x');
    for (std::size_t i = 0; i < local.size(); ++i) local[i] = static_cast<char>('a' + i % 26);
    testsupport::writeFile(documents() / "notes.txt", local);
    auto browser = openSignedIn();
    ASSERT_TRUE(browser);
    browser->uploadFileAtPath(documents() / "notes.txt");
    ASSERT_TRUE(browser->loadingMessage());
    EXPECT_EQ(browser->loadingMessage()->title(), "Uploading File");
    EXPECT_TRUE(settle());
    EXPECT_FALSE(browser->loadingMessage());
    EXPECT_FALSE(shownAlert());
    // The server kept both files and named the new one "notes 1.txt"; the original "notes.txt" is
    // untouched.
    EXPECT_EQ(section(*browser, 1), (std::vector<std::string>{"notes 1.txt", "notes.txt"}));
    auto uploaded = itemNamed("notes 1.txt");
    ASSERT_FALSE(uploaded.is_null());
    EXPECT_EQ(uploaded["size"], local.size());
    EXPECT_EQ(uploaded["sha1"], hexString(Digest::sha1(std::string_view(local))));
    EXPECT_EQ(itemNamed("notes.txt")["size"], 12);
    // The same request as ever: PUT to the folder's upload location, the
    // name in the path, "overwrite" "choosenewname", the length announced.
    std::optional<mocks::RecordedRequest> put;
    // The last PUT recorded, which is the upload just made.
    for (const auto& r : server_.requests())
        if (r.method == "PUT") put = r;
    ASSERT_TRUE(put);
    // The request path carries the local name. Choosing "notes 1.txt" is left to the server
    // through the overwrite query.
    EXPECT_TRUE(put->path.ends_with("/files/notes.txt")) << put->path;
    EXPECT_NE(put->query.value_or("").find("overwrite=choosenewname"), std::string::npos);
    EXPECT_EQ(put->header("Content-Length"), std::to_string(local.size()));

    // A file that went away ends in the operation's failure.
    browser->uploadFileAtPath(documents() / "missing.txt");
    EXPECT_TRUE(settle());
    auto failed = takeAlert();
    EXPECT_EQ(failed.rfind("upload file failed: ", 0), 0u) << failed;
    EXPECT_FALSE(browser->loadingMessage());
}

TEST_F(LiveDriveBrowserTest, DownloadsReplaceTheLocalFileOrSayWhyNot) {
    seed({{{"name", "x.txt"}, {"type", "file"}, {"text", "hello"}}});
    auto browser = openSignedIn();
    ASSERT_TRUE(browser);
    // An older local copy is planted so the test can show that a download replaces it rather than
    // skipping or renaming.
    fs::create_directories(skyDrive());
    testsupport::writeFile(skyDrive() / "x.txt", "older");
    Console console;
    ASSERT_TRUE(console.execute("tap x.txt").ok);
    auto downloaded = console.execute("tap Download");
    ASSERT_TRUE(downloaded.ok) << downloaded.output;
    EXPECT_FALSE(browser->loadingMessage());
    EXPECT_EQ(takeAlert(), "File x.txt saved into SkyDrive folder!");
    EXPECT_EQ(testsupport::readFile(skyDrive() / "x.txt"), "hello");

    // A write that cannot land (a folder holds the name) says so and
    // leaves what is there.
    fs::remove(skyDrive() / "x.txt");
    fs::create_directories(skyDrive() / "x.txt" / "inside");
    // Calling downloadFile directly skips the sheet. The test item comes from the folder's loaded
    // file list.
    auto item = browser->currentFolder()->files()->at(0);
    ASSERT_EQ(item->name(), "x.txt");
    browser->downloadFile(item);
    EXPECT_TRUE(settle());
    auto failed = takeAlert();
    EXPECT_EQ(failed.rfind("download-file:x.txt failed: ", 0), 0u) << failed;
    EXPECT_TRUE(fs::is_directory(skyDrive() / "x.txt" / "inside"));
    // A failed download leaves no ".download-" prefixed temporary file behind in the target
    // folder.
    for (const auto& entry : fs::directory_iterator(skyDrive()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".download-")) << entry.path();
    EXPECT_FALSE(browser->loadingMessage());
}

TEST_F(LiveDriveBrowserTest, CancelStopsADownloadThatNeverEndsAndAListingThatDoesNotCome) {
    auto ids = seed({{{"name", "endless.bin"}, {"type", "file"}, {"text", "x"}}});
    auto browser = openSignedIn();
    ASSERT_TRUE(browser);
    const std::string content = "/v5.0/" + ids[0].get<std::string>() + "/content";
    // The content route answers with a 2^40-byte chunked body, far more than the test could ever
    // read, so only cancelling can end the download.
    server_.route("GET", content, {.generatedSize = 1ull << 40, .chunked = true}, 1);
    Console console;
    console.setLive(true);  // commands answer at once, whatever runs
    ASSERT_TRUE(console.execute("tap endless.bin").ok);
    ASSERT_TRUE(console.execute("tap Download").ok);
    cloudtest::cancelWhileTheBodyFlows(console, server_, content, *browser);
    // Cancelling mid-body leaves the SkyDrive folder empty, including any partial file.
    EXPECT_TRUE(fs::is_empty(skyDrive())) << "no piece of the body is left";

    // A listing that does not come.
    server_.command({{"cmd", "hold"}, {"endpoint", "api"}, {"name", "listing"}});
    browser->refreshButtonClicked();
    ASSERT_TRUE(browser->loadingMessage());
    ASSERT_TRUE(console.execute("tap Cancel").ok);
    EXPECT_FALSE(browser->loadingMessage());
    // Cancel removes the overlay at once and leaves no background activity counted.
    EXPECT_EQ(BackgroundActivity::count(), 0u);
    server_.release("listing");
    // The late reply is released and the run loop is given 0.3 seconds. The cancelled listing must
    // neither alert nor replace the rows already shown.
    RunLoop::main().runFor(0.3);
    EXPECT_FALSE(shownAlert());
    EXPECT_EQ(section(*browser, 1), std::vector<std::string>{"endless.bin"});
}

TEST_F(LiveDriveBrowserTest, ACancelledSignInSaysSo) {
    auto browser = open<LiveDriveViewController>(1);
    ASSERT_TRUE(browser);
    EXPECT_TRUE(settle());
    browser->authButtonClicked();
    auto shown = dialog();
    ASSERT_TRUE(shown);
    // The test waits until the dialog reports that it can be dismissed, then dismisses it as a
    // user closing the window would.
    ASSERT_TRUE(runUntil([&] { return shown->canDismiss(); }));
    shown->dismissView();
    EXPECT_TRUE(settle());
    EXPECT_FALSE(nav_->presentedViewController());
    // Dismissing counts as a cancelled authorization and surfaces as a login failure alert, with
    // the button still reading "Sign in".
    EXPECT_EQ(takeAlert(), "Failed to log in: The user has canceled the authorization request.");
    EXPECT_EQ(browser->authButton()->title(), "Sign in");
}

TEST_F(LiveDriveBrowserTest, AFailingReloadClosesLoadingAndSaysWhy) {
    seed({{{"name", "x.txt"}, {"type", "file"}, {"text", "x"}}});
    auto browser = openSignedIn();
    ASSERT_TRUE(browser);
    // The "expire" command makes the server reject the reload that follows.
    server_.command({{"cmd", "expire"}});
    browser->refreshButtonClicked();
    ASSERT_TRUE(browser->loadingMessage());
    EXPECT_EQ(browser->loadingMessage()->title(), "Loading");
    EXPECT_TRUE(settle());
    EXPECT_FALSE(browser->loadingMessage());
    auto failed = takeAlert();
    // The alert names the folder being loaded. The text must never contain "(null)" from a missing
    // error description.
    EXPECT_EQ(failed.rfind("Loading folder 'SkyDrive' failed: ", 0), 0u) << failed;
    EXPECT_EQ(failed.find("(null)"), std::string::npos) << failed;
    // A failed reload keeps the rows from the last good listing.
    EXPECT_EQ(section(*browser, 1), std::vector<std::string>{"x.txt"});
}

TEST_F(LiveDriveBrowserTest, FailuresTheServiceDidNotDescribeSayWhatHappened) {
    auto ids = seed({{{"name", "x.txt"}, {"type", "file"}, {"text", "x"}}});
    auto browser = openSignedIn();
    ASSERT_TRUE(browser);
    // A listing beyond the reply bound, and a download the network drops:
    // neither carries the service's "message".
    ServiceSettings::Override small("Replies", "MaximumLength", Value(std::int64_t{4096}));
    server_.route("GET", "/v5.0/me/skydrive/files", {.generatedSize = 1u << 20}, 1);
    browser->refreshButtonClicked();
    EXPECT_TRUE(settle());
    EXPECT_EQ(takeAlert(), "Loading folder 'SkyDrive' failed: resource exceeds maximum size");
    // The content route closes the connection early, so the download fails with a network error
    // rather than a service reply.
    server_.route("GET", "/v5.0/" + ids[0].get<std::string>() + "/content", {.generatedSize = 100000, .closeAfter = 10}, 1);
    browser->downloadFile(browser->currentFolder()->files()->at(0));
    EXPECT_TRUE(settle());
    auto failed = takeAlert();
    EXPECT_EQ(failed.rfind("download-file:x.txt failed: ", 0), 0u) << failed;
    EXPECT_EQ(failed.find("(null)"), std::string::npos) << failed;
    // Without a service message, the alert falls back to the platform's description of a lost
    // connection.
    EXPECT_EQ(failed, "download-file:x.txt failed: " + makeURLError(kURLErrorNetworkConnectionLost).localizedDescription());
}

TEST_F(LiveDriveBrowserTest, ThePlaceholderClientIdGivesAnAlertNotAnExit) {
    // The client id setting is replaced by an unfilled template value for this test.
    ServiceSettings::Override placeholder("Live", "ClientID", Value("%CLIENT_ID%"));
    try {
        // Building the screen with that id throws. If construction succeeds, the test fails.
        LiveDriveViewController screen;
        FAIL() << "made with the placeholder";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
        EXPECT_EQ(e.reason(), "The CLIENT_ID value must be specified.");
    }
    Console console;
    // Choosing the row in the chooser catches that same exception. The chooser stays on top and
    // shows the exception's reason as an alert instead of exiting.
    auto tapped = console.execute("tap Sky Drive");
    ASSERT_TRUE(tapped.ok) << tapped.output;
    EXPECT_EQ(nav_->topViewController(), chooser_);
    EXPECT_EQ(takeAlert(), "The CLIENT_ID value must be specified.");
}

}  // namespace
