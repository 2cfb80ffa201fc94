// The Google Drive browser against the Google stand-in (tests/mocks/google.py
// over TLS): the stored and the interactive sign-in with either scope, the
// listing (pages, failures, a refresh under a listing), the row texts,
// folder creation, upload with its progress bar, the download names and the
// PDF export, the refusal of download addresses off the Drive's hosts,
// deletion and sign-out.

#include <gtest/gtest.h>

#include <algorithm>

#include "CloudBrowserTestSupport.h"
#include "CloudStandInSupport.h"
#include "cloud/GoogleDriveViewController.h"
#include "google/GTLDriveConstants.h"
#include "google/GTLServiceDrive.h"
#include "google/GTMOAuth2Authentication.h"
#include "google/GTMOAuth2ViewControllerTouch.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Digest.h"
#include "platform/RunLoop.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/UIWebView.h"

using namespace platform;
using namespace cloudtest;
namespace fs = std::filesystem;

namespace {

// Keychain item under which the sign-in parameters are saved and read. Using the browser's own
// constant makes storeSignIn write exactly where the browser looks.
constexpr const char* kItem = GoogleDriveViewController::kKeychainItemName;
// MIME type of a native document; the download table below expects such a file to arrive as an
// exported PDF.
constexpr const char* kNative = "application/vnd.google-apps.document";

// Runs against the google.py server. The Drive service is reset both before and after each test,
// so a service and its authorizer never carry over from one test to the next.
class GoogleDriveBrowserTest : public StandInTest {
protected:
    GoogleDriveBrowserTest() : StandInTest("google.py") {}

    void SetUp() override {
        StandInTest::SetUp();
        GoogleDriveViewController::resetDriveService();
    }
    void TearDown() override {
        StandInTest::TearDown();
        GoogleDriveViewController::resetDriveService();
    }

    std::string setting(const char* key) { return ServiceSettings::string("Google", key); }
    // Builds a full scope address from the configured APIs host, so it matches the scopes the
    // server grants and the browser reports.
    std::string scope(const char* name) { return "https://" + setting("APIsHost") + "/auth/" + name; }

    // A sign-in kept in the keychain as the sign-in screen keeps it.
    void storeSignIn(const std::string& grantedScope) {
        // The server mints tokens for the granted scope. The auth loaded from the keychain with
        // the configured client ID and secret then gets the refresh token and scope, and is saved
        // back.
        auto tokens = server_.command({{"cmd", "google_issue_tokens"}, {"scope", grantedScope}});
        auto auth = GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItem, setting("ClientID"),
                                                                                   setting("ClientSecret"));
        auth->setRefreshToken(tokens["refresh_token"].get<std::string>());
        auth->setScope(grantedScope);
        ASSERT_TRUE(GTMOAuth2ViewControllerTouch::saveParamsToKeychainForName(kItem, auth));
    }
    // True only while the keychain holds parameters able to authorize; used to see that denial
    // stores nothing and sign-out removes the item.
    bool signInStored() {
        return GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItem, setting("ClientID"),
                                                                              setting("ClientSecret"))
            ->canAuthorize();
    }
    // Seeds items under the root unless a parent is given, and returns the ids the server created.
    // The cancel test uses ids[0] as the id of its one folder.
    nlohmann::json seed(nlohmann::json command) {
        command["cmd"] = "drive_seed";
        if (!command.contains("parent")) command["parent"] = "root";
        return server_.command(command)["ids"];
    }
    // Filters the server's whole RPC log by method name. The log covers the entire test, so counts
    // taken later include earlier calls.
    nlohmann::json calls(const std::string& method) {
        nlohmann::json found = nlohmann::json::array();
        auto answer = server_.command({{"cmd", "drive_requests"}});
        for (const auto& call : answer["calls"])
            if (call["method"] == method) found.push_back(call);
        return found;
    }
    // Stores the sign-in before the screen opens, so the screen starts authorized, then waits for
    // the first listing to settle.
    std::shared_ptr<GoogleDriveViewController> openSignedIn(const std::string& grantedScope) {
        storeSignIn(grantedScope);
        auto browser = open<GoogleDriveViewController>(0);
        EXPECT_TRUE(browser);
        EXPECT_TRUE(settle());
        return browser;
    }
    // Sorted titles, so comparisons ignore listing order; an untitled file counts as "".
    std::vector<std::string> titles(const GoogleDriveViewController& browser) {
        std::vector<std::string> names;
        for (const auto& file : browser.driveFiles()) names.push_back(file->title().value_or(""));
        std::sort(names.begin(), names.end());
        return names;
    }
    // Row index of the title in table order, or -1 when absent; callers assert on it.
    std::int64_t rowOf(GoogleDriveViewController& browser, const std::string& title) {
        auto texts = rowTexts(*browser.itemTableView());
        auto at = std::find(texts.begin(), texts.end(), title);
        return at == texts.end() ? -1 : at - texts.begin();
    }
    // Opens the file's menu and taps the button.
    void fileAction(GoogleDriveViewController& browser, const std::string& title, const std::string& button) {
        auto row = rowOf(browser, title);
        ASSERT_GE(row, 0) << title;
        ASSERT_TRUE(browser.itemTableView()->tapRow({0, row}));
        auto sheet = shownSheet();
        ASSERT_TRUE(sheet);
        for (std::int64_t i = 0; i < sheet->numberOfButtons(); ++i)
            if (sheet->buttonTitleAtIndex(i) == button) {
                ASSERT_TRUE(sheet->tapButtonAtIndex(i));
                return;
            }
        FAIL() << "no " << button;
    }
    // Folder under Documents where downloads are saved.
    fs::path driveFolder() const { return documents() / "GoogleDrive"; }
};

// The seeded text file is 1572864 bytes, so its subtitle starts with "[1.50MB] ", 9 characters.
// The zero-byte file shows only a date.
TEST_F(GoogleDriveBrowserTest, AStoredSignInListsAtOnceWithItsRowTexts) {
    seed({{"folders", {"Reports"}},
          {"files", {{{"title", "notes.txt"}, {"text", std::string(1572864, 'n')}},
                     {{"title", "empty.txt"}, {"text", ""}},
                     {{"title", "Plan"}, {"mimeType", kNative}}}}});
    auto browser = openSignedIn(scope("drive.file"));
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->title(), "Google Drive");
    EXPECT_TRUE(browser->isAuthorized());
    EXPECT_EQ(browser->authButton()->title(), "Sign out");
    EXPECT_EQ(titles(*browser), (std::vector<std::string>{"Plan", "Reports", "empty.txt", "notes.txt"}));
    // Per-file access: everything on.
    EXPECT_TRUE(browser->addButton()->isEnabled());
    EXPECT_TRUE(browser->editButton()->isEnabled());
    EXPECT_TRUE(browser->refreshButton()->isEnabled());
    EXPECT_FALSE(browser->loadingMessage());

    // The root's children in pages of 150, then one file request each.
    auto lists = calls("drive.children.list");
    // One listing of the root with a page size of 150 fits all 4 children, followed by one file
    // request per child: 4.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["params"]["folderId"], "root");
    EXPECT_EQ(lists[0]["params"]["maxResults"], 150);
    EXPECT_EQ(calls("drive.files.get").size(), 4u);

    auto& table = *browser->itemTableView();
    ASSERT_EQ(browser->numberOfSectionsInTableView(table), 1);
    auto cellOf = [&](const std::string& title) { return table.cellForRowAtIndexPath({0, rowOf(*browser, title)}); };
    EXPECT_EQ(cellOf("notes.txt")->detailTextLabel()->text().substr(0, 9), "[1.50MB] ");
    std::string emptyDetail = cellOf("empty.txt")->detailTextLabel()->text();
    EXPECT_FALSE(emptyDetail.empty());
    EXPECT_EQ(emptyDetail.find('['), std::string::npos) << "a zero-byte file shows the date only: " << emptyDetail;
    EXPECT_EQ(cellOf("Reports")->accessoryType(), UITableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(cellOf("notes.txt")->accessoryType(), UITableViewCellAccessoryType::None);

    // A folder row pushes a screen of that folder, which lists it at once.
    ASSERT_TRUE(table.tapRow({0, rowOf(*browser, "Reports")}));
    auto folder = std::dynamic_pointer_cast<GoogleDriveViewController>(nav_->topViewController());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->title(), "Reports");
    EXPECT_TRUE(settle());
    EXPECT_TRUE(folder->driveFiles().empty());
    auto listed = calls("drive.children.list");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_FALSE(listed[1]["params"].contains("maxResults")) << listed[1];
}

TEST_F(GoogleDriveBrowserTest, RowsAreSortedNewestFirstWhenTheScreenAppears) {
    seed({{"files", {{{"title", "old.txt"}, {"text", "o"}, {"modifiedDate", "2011-03-01T10:00:00.000Z"}},
                     {{"title", "new.txt"}, {"text", "n"}, {"modifiedDate", "2014-06-01T10:00:00.000Z"}},
                     {{"title", "mid.txt"}, {"text", "m"}, {"modifiedDate", "2012-01-01T10:00:00.000Z"}}}}});
    auto browser = openSignedIn(scope("drive.file"));
    // Sorting happens on appearance, newest modification first; rowTexts reads table order
    // unsorted.
    browser->viewDidAppear(false);
    EXPECT_EQ(rowTexts(*browser->itemTableView()), (std::vector<std::string>{"new.txt", "mid.txt", "old.txt"}));
}

// With the read-only scope only refresh stays enabled, and a file's menu offers nothing but
// Download and Cancel.
TEST_F(GoogleDriveBrowserTest, ReadOnlyKeepsAddAndEditOffAndOffersOnlyDownload) {
    seed({{"files", {{{"title", "notes.txt"}, {"text", "hello"}}}}});
    auto browser = openSignedIn(scope("drive.readonly"));
    EXPECT_FALSE(browser->addButton()->isEnabled());
    EXPECT_FALSE(browser->editButton()->isEnabled());
    EXPECT_TRUE(browser->refreshButton()->isEnabled());
    ASSERT_TRUE(browser->itemTableView()->tapRow({0, 0}));
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(buttonsOf(*sheet), (std::vector<std::string>{"Download", "Cancel"}));
    // Cancelling closes the sheet so no menu stays open on screen.
    sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
}

TEST_F(GoogleDriveBrowserTest, SigningInThroughTheScopeMenuAndSigningOut) {
    auto browser = open<GoogleDriveViewController>(0);
    ASSERT_TRUE(browser);
    EXPECT_TRUE(settle());
    EXPECT_FALSE(browser->isAuthorized());
    EXPECT_EQ(browser->authButton()->title(), "Sign in");
    EXPECT_FALSE(browser->addButton()->isEnabled());
    EXPECT_FALSE(browser->refreshButton()->isEnabled());

    // The console finds controls by their titles, the way the sign-in button and the sheet's
    // buttons are tapped here.
    Console console;
    auto menu = console.execute("tap Sign in");
    ASSERT_TRUE(menu.ok) << menu.output;
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "Choose Auth Scope");
    EXPECT_EQ(buttonsOf(*sheet), (std::vector<std::string>{"Readonly Access", "Per-file Access", "Cancel"}));
    ASSERT_TRUE(console.execute("tap Per-file Access").ok);
    // The sign-in screen is presented modally. Its web view has to reach the consent page before
    // the requested scope can be read from its address.
    auto screen = std::dynamic_pointer_cast<GTMOAuth2ViewControllerTouch>(nav_->presentedViewController());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(runUntil([&] { return screen->webView()->page().title() == "Request for Permission"; }));
    // The page asked for the per-file scope.
    EXPECT_NE(screen->webView()->request()->url().absoluteString().find("drive.file"), std::string::npos);

    // After "Allow" the console waits for the sign-in's end and the listing.
    auto allowed = console.execute("tap Allow");
    // By now the modal screen is gone, the granted scope includes drive.file, one listing has run
    // and the sign-in is in the keychain.
    ASSERT_TRUE(allowed.ok) << allowed.output;
    EXPECT_FALSE(nav_->presentedViewController());
    EXPECT_TRUE(browser->isAuthorized());
    ASSERT_TRUE(browser->authScope());
    EXPECT_NE(browser->authScope()->find(scope("drive.file")), std::string::npos) << *browser->authScope();
    EXPECT_TRUE(browser->addButton()->isEnabled());
    EXPECT_EQ(calls("drive.children.list").size(), 1u);
    EXPECT_TRUE(signInStored());

    // A new screen (another start) restores the sign-in from the keychain.
    nav_->popViewControllerAnimated(false);
    // A fresh screen restores the sign-in from the keychain and lists again, making 2 listing
    // calls in all.
    auto again = open<GoogleDriveViewController>(0);
    EXPECT_TRUE(settle());
    EXPECT_TRUE(again->isAuthorized());
    EXPECT_EQ(calls("drive.children.list").size(), 2u);

    // Sign-out: nothing is sent; the item goes, the rows too.
    seed({{"files", {{{"title", "a.txt"}, {"text", "a"}}}}});
    again->refreshButtonClicked();
    EXPECT_TRUE(settle());
    ASSERT_FALSE(again->driveFiles().empty());
    // Revocations are recorded before signing out. Equal counts afterwards show that signing out
    // sent no revocation.
    auto revocations = server_.command({{"cmd", "google_oauth_state"}})["revocations"];
    ASSERT_TRUE(console.execute("tap Sign out").ok);
    EXPECT_FALSE(signInStored());
    EXPECT_FALSE(again->isAuthorized());
    EXPECT_FALSE(again->authScope());
    EXPECT_EQ(again->authButton()->title(), "Sign in");
    EXPECT_TRUE(again->driveFiles().empty());
    EXPECT_FALSE(again->refreshButton()->isEnabled());
    EXPECT_EQ(server_.command({{"cmd", "google_oauth_state"}})["revocations"], revocations);
}

// Denying closes the screen quietly: no alert, no authorization, nothing stored.
TEST_F(GoogleDriveBrowserTest, ACancelledSignInShowsNothing) {
    auto browser = open<GoogleDriveViewController>(0);
    EXPECT_TRUE(settle());
    browser->signInWithScope(scope("drive.file"));
    auto screen = std::dynamic_pointer_cast<GTMOAuth2ViewControllerTouch>(nav_->presentedViewController());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(runUntil([&] { return screen->webView()->page().title() == "Request for Permission"; }));
    Console console;
    ASSERT_TRUE(console.execute("tap Deny").ok);
    EXPECT_TRUE(settle());
    EXPECT_FALSE(nav_->presentedViewController());
    EXPECT_FALSE(browser->isAuthorized());
    EXPECT_FALSE(shownAlert());
    EXPECT_FALSE(signInStored());
}

// 200 children take two pages: 150, then 50 requested with the page token of the first answer.
TEST_F(GoogleDriveBrowserTest, TwoHundredChildrenAtTheRootAreAllListed) {
    seed({{"count", 200}, {"prefix", "file"}});
    auto browser = openSignedIn(scope("drive.file"));
    EXPECT_EQ(browser->driveFiles().size(), 200u);
    auto lists = calls("drive.children.list");
    ASSERT_EQ(lists.size(), 2u) << "the second page comes through the service";
    EXPECT_TRUE(lists[1]["params"].contains("pageToken"));
    EXPECT_EQ(browser->itemTableView()->numberOfRowsInSection(0), 200);
}

// A 500 from the listing shows an alert carrying the server's message, keeps the two earlier rows
// and removes the loading message.
TEST_F(GoogleDriveBrowserTest, AListingErrorShowsItsAlertAndKeepsTheRows) {
    seed({{"files", {{{"title", "a.txt"}, {"text", "a"}}, {{"title", "b.txt"}, {"text", "b"}}}}});
    auto browser = openSignedIn(scope("drive.file"));
    ASSERT_EQ(browser->driveFiles().size(), 2u);
    server_.command({{"cmd", "drive_fail"}, {"method", "drive.children.list"}, {"code", 500}});
    browser->refreshButtonClicked();
    EXPECT_TRUE(settle());
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Unable to load files");
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Dismiss");
    EXPECT_NE(alert->message().find("Backend Error"), std::string::npos) << alert->message();
    EXPECT_EQ(browser->driveFiles().size(), 2u);
    EXPECT_FALSE(browser->loadingMessage());

    // A failing file request is skipped without a word.
    alert->dismissWithClickedButtonIndex(0, false);
    // The server fails one of the two file requests with 404, so one row remains and no alert
    // appears.
    server_.command({{"cmd", "drive_fail"}, {"method", "drive.files.get"}, {"code", 404}});
    browser->refreshButtonClicked();
    EXPECT_TRUE(settle());
    EXPECT_EQ(browser->driveFiles().size(), 1u);
    EXPECT_FALSE(shownAlert());
}

TEST_F(GoogleDriveBrowserTest, ARefreshWhileTheFilesOfAListingArriveDoublesNothing) {
    auto browser = openSignedIn(scope("drive.file"));
    seed({{"files", {{{"title", "a.txt"}, {"text", "a"}}, {{"title", "b.txt"}, {"text", "b"}},
                     {{"title", "c.txt"}, {"text", "c"}}}}});
    // The file replies of the first listing wait at the stand-in.
    server_.command({{"cmd", "drive_hold"}, {"endpoint", "drive.files.get"}, {"name", "first"}, {"times", 3}});
    browser->refreshButtonClicked();
    auto fileRequests = [&] {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            if (r.path == "/rpc" && r.body.find("drive.files.get") != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(runUntil([&] { return fileRequests() == 3; }));
    // The second listing completes while they wait ...
    browser->refreshButtonClicked();
    // The second refresh sends its own three file requests, making six, and completes with three
    // files while the first replies still wait.
    ASSERT_TRUE(runUntil([&] { return browser->driveFiles().size() == 3 && fileRequests() == 6; }));
    ASSERT_TRUE(runUntil([&] { return !browser->loadingMessage(); }));
    // ... and the first one's replies count for nothing.
    server_.release("first");
    EXPECT_TRUE(settle());
    EXPECT_EQ(titles(*browser), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(GoogleDriveBrowserTest, FoldersAreMadeAndItemsDeleted) {
    auto browser = openSignedIn(scope("drive.file"));
    // No parent means the root; success is reported by alert, and the server holds exactly one
    // such folder.
    browser->createFolder("Reports", std::nullopt);
    EXPECT_TRUE(settle());
    EXPECT_EQ(takeAlert(), "Created folder \"Reports\"");
    auto made = server_.command({{"cmd", "drive_find"}, {"title", "Reports"}})["ids"];
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(titles(*browser), std::vector<std::string>{"Reports"});

    // Inside a folder: the folder is the new one's parent.
    auto folder = browser->driveFiles()[0];
    // Passing the folder's identifier makes it the parent, as the server's record of Inner
    // confirms.
    browser->createFolder("Inner", folder->identifier());
    EXPECT_TRUE(settle());
    EXPECT_EQ(takeAlert(), "Created folder \"Inner\"");
    auto inner = server_.command({{"cmd", "drive_find"}, {"title", "Inner"}})["ids"];
    ASSERT_EQ(inner.size(), 1u);
    auto described = server_.command({{"cmd", "drive_file"}, {"id", inner[0]}});
    EXPECT_EQ(described["file"]["parents"][0]["id"], made[0]);

    // A folder is deleted like a file, its contents with it.
    ASSERT_TRUE(browser->commitEditingStyle(*browser->itemTableView(), UITableViewCellEditingStyle::Delete, {0, 0}));
    EXPECT_TRUE(settle());
    EXPECT_EQ(takeAlert(), "\"Reports\" deleted");
    EXPECT_TRUE(server_.command({{"cmd", "drive_find"}, {"title", "Inner"}})["ids"].empty());
    EXPECT_TRUE(browser->driveFiles().empty());

    // A refused deletion says why.
    seed({{"files", {{{"title", "x.txt"}, {"text", "x"}}}}});
    browser->refreshButtonClicked();
    EXPECT_TRUE(settle());
    auto file = browser->driveFiles()[0];
    // A 403 on deletion produces an alert that starts with the fixed prefix, followed by the
    // reason; rfind at 0 checks the prefix.
    server_.command({{"cmd", "drive_fail"}, {"method", "drive.files.delete"}, {"code", 403}});
    browser->deleteFile(file);
    EXPECT_TRUE(settle());
    auto refused = takeAlert();
    EXPECT_EQ(refused.rfind("Failed to delete \"x.txt\": ", 0), 0u) << refused;
}

TEST_F(GoogleDriveBrowserTest, AnUploadMovesTheProgressBarAndEndsAtZero) {
    auto browser = openSignedIn(scope("drive.file"));
    std::string bytes(3000000, '\0');
    // 3000000 bytes following (i * 31) % 251, so a truncated or shuffled body changes the server's
    // SHA-256, which is compared in hex below.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) % 251);
    testsupport::writeFile(documents() / "big.bin", bytes);
    float highest = 0;
    browser->uploadFileAtPath(documents() / "big.bin");
    ASSERT_TRUE(browser->loadingMessage());
    EXPECT_EQ(browser->loadingMessage()->title(), "Uploading File");
    // Progress is sampled on each pass until an alert other than the loading message appears,
    // which is the upload's result alert.
    ASSERT_TRUE(runUntil([&] {
        highest = std::max(highest, browser->uploadProgressView()->progress());
        return shownAlert() && shownAlert() != browser->loadingMessage();
    }));
    EXPECT_TRUE(settle());
    EXPECT_GT(highest, 0.0f);
    EXPECT_LE(highest, 1.0f);
    // After finishing, the bar is back at 0, and the file sits at the root because the upload came
    // from the top screen.
    EXPECT_EQ(browser->uploadProgressView()->progress(), 0.0f);
    EXPECT_EQ(takeAlert(), "Uploaded file \"big.bin\"");
    auto ids = server_.command({{"cmd", "drive_find"}, {"title", "big.bin"}})["ids"];
    ASSERT_EQ(ids.size(), 1u);
    auto described = server_.command({{"cmd", "drive_file"}, {"id", ids[0]}});
    EXPECT_EQ(described["sha256"], hexString(Digest::sha256(std::string_view(bytes))));
    EXPECT_EQ(described["file"]["parents"][0]["isRoot"], true);
    EXPECT_EQ(titles(*browser), std::vector<std::string>{"big.bin"});

    // A read-only sign-in is refused by the service, and the bar is back at 0.
    GTMOAuth2ViewControllerTouch::removeAuthFromKeychainForName(kItem);
    nav_->popViewControllerAnimated(false);
    auto reader = openSignedIn(scope("drive.readonly"));
    reader->uploadFileAtPath(documents() / "big.bin");
    EXPECT_TRUE(settle());
    auto refused = takeAlert();
    EXPECT_EQ(refused.rfind("Upload Failed: ", 0), 0u) << refused;
    EXPECT_EQ(reader->uploadProgressView()->progress(), 0.0f);
}

TEST_F(GoogleDriveBrowserTest, CancelStopsADownloadThatNeverEndsAndBackStopsAListing) {
    // The route sends 1ull << 40 bytes chunked, a body that cannot finish within a test, so only
    // cancelling ends the download.
    server_.route("GET", "/endless", {.generatedSize = 1ull << 40, .chunked = true}, 1);
    auto ids = seed({{"folders", {"Slow"}},
                     {"files", {{{"title", "endless.bin"}, {"text", "x"},
                                 {"downloadUrl", "https://" + setting("APIsHost") + "/endless"}}}}});
    // inner.txt goes into the Slow folder, whose id is ids[0].
    seed({{"parent", ids[0]}, {"files", {{{"title", "inner.txt"}, {"text", "i"}}}}});
    auto browser = openSignedIn(scope("drive.file"));
    ASSERT_EQ(browser->driveFiles().size(), 2u);
    Console console;
    console.setLive(true);  // commands answer at once, whatever runs
    fileAction(*browser, "endless.bin", "Download");
    cloudtest::cancelWhileTheBodyFlows(console, server_, "/endless", *browser);
    // After the cancel, neither a saved file nor any partial body remains in the temporary
    // directory.
    EXPECT_FALSE(fs::exists(driveFolder() / "endless.bin"));
    EXPECT_TRUE(fs::is_empty(ApplicationHome::temporaryDirectory())) << "no piece of the body is left";

    // A folder whose files do not come: back stops the listing.
    server_.command({{"cmd", "drive_hold"}, {"endpoint", "drive.files.get"}, {"name", "slow"}, {"times", 1}});
    // One file reply is held under "slow". Counting requests from here lets the wait below see
    // both the children listing and the held file request arrive.
    const std::size_t before = server_.requests().size();
    ASSERT_TRUE(console.execute("tap Slow").ok);
    auto inner = std::dynamic_pointer_cast<GoogleDriveViewController>(nav_->topViewController());
    ASSERT_TRUE(inner && inner != browser);
    // The children came (the loading message is gone); the file is held.
    ASSERT_TRUE(runUntil([&] { return server_.requests().size() >= before + 2 && !inner->loadingMessage(); }));
    // Going back while the file reply waits stops that listing. When the reply is released 0.3
    // seconds of run loop later, it brings no alert and no rows.
    cloudtest::backStopsTheListing(console, *nav_, browser);
    server_.release("slow");
    RunLoop::main().runFor(0.3);
    EXPECT_FALSE(shownAlert());
    EXPECT_TRUE(inner->driveFiles().empty());
}

TEST_F(GoogleDriveBrowserTest, DownloadNamesExportsAndTheDriveHostsOnly) {
    // A second TLS server off the Drive's hosts answers every path; its request log must stay
    // empty.
    mocks::MockServer elsewhere({.tls = true});
    elsewhere.route("GET", "/", {.body = "stolen"}, 0, true);
    std::string driveBase = "https://" + setting("APIsHost");
    seed({{"files",
           {{{"title", "Plan"}, {"mimeType", kNative}},
            {{"title", "notes.txt"}, {"text", "my notes\n"}},
            {{"title", "README"}, {"text", "read me\n"}, {"originalFilename", ""}},
            {{"title", "report"}, {"text", "r"}, {"originalFilename", "report-2014.odt"}},
            {{"title", "away.txt"}, {"text", "a"}, {"downloadUrl", elsewhere.url("/steal")}},
            {{"title", "plain.txt"}, {"text", "p"}, {"downloadUrl", "http://" + setting("APIsHost") + "/x"}}}}});
    auto browser = openSignedIn(scope("drive.file"));
    ASSERT_EQ(browser->driveFiles().size(), 6u);

    struct Case {
        const char* title;
        const char* alert;
        const char* localName;  // nullptr: nothing written
        const char* content;    // nullptr: a PDF
    };
    // An empty original name gives the title plus ".pdf" with the text kept as it is, while a set
    // original name is used as the local name. The off-host address and the plain-http one on the
    // APIs host both fail.
    const Case cases[] = {
        {"Plan", "File Plan.pdf saved into GoogleDrive folder!", "Plan.pdf", nullptr},
        {"notes.txt", "File notes.txt saved into GoogleDrive folder!", "notes.txt", "my notes\n"},
        {"README", "File README.pdf saved into GoogleDrive folder!", "README.pdf", "read me\n"},
        {"report", "File report-2014.odt saved into GoogleDrive folder!", "report-2014.odt", "r"},
        {"away.txt", "Error downloading away.txt", nullptr, nullptr},
        {"plain.txt", "Error downloading plain.txt", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        fileAction(*browser, c.title, "Download");
        EXPECT_TRUE(settle());
        EXPECT_EQ(takeAlert(), c.alert) << c.title;
        if (!c.localName) continue;
        std::string saved = testsupport::readFile(driveFolder() / c.localName);
        if (c.content) {
            EXPECT_EQ(saved, c.content) << c.title;
        } else {
            EXPECT_EQ(saved.rfind("%PDF-", 0), 0u) << saved;
            EXPECT_NE(saved.find("export of Plan"), std::string::npos) << saved;
        }
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "an address off the Drive's hosts is never requested";
    std::vector<std::string> written;
    // Only the four successful downloads wrote files; failed ones leave nothing in the folder.
    for (const auto& entry : fs::directory_iterator(driveFolder())) written.push_back(entry.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"Plan.pdf", "README.pdf", "notes.txt", "report-2014.odt"}));

    // A download replaces the older file; a failed one keeps it.
    testsupport::writeFile(driveFolder() / "notes.txt", "older");
    fileAction(*browser, "notes.txt", "Download");
    EXPECT_TRUE(settle());
    takeAlert();
    EXPECT_EQ(testsupport::readFile(driveFolder() / "notes.txt"), "my notes\n");
    // Unsigned, the stand-in refuses the download (401).
    testsupport::writeFile(driveFolder() / "notes.txt", "older");
    // Without an authorizer the server answers 401, so the download fails and the older local text
    // stays.
    GoogleDriveViewController::driveService()->setAuthorizer(nullptr);
    browser->downloadFile(browser->driveFiles()[static_cast<std::size_t>(rowOf(*browser, "notes.txt"))]);
    EXPECT_TRUE(settle());
    EXPECT_EQ(takeAlert(), "Error downloading notes.txt");
    EXPECT_EQ(testsupport::readFile(driveFolder() / "notes.txt"), "older");
}

TEST(GoogleDriveDownloadHosts, OnlyHttpsAddressesOnTheConfiguredHosts) {
    // The override sets the APIs host and the download hosts for this test only. A leading-dot
    // entry matches subdomains, and an entry with a port matches that port alone.
    ServiceSettings::Override hosts{{"Google", "APIsHost", Value("www.googleapis.com")},
                                    {"Google", "DownloadHosts", Value("docs.google.com .googleusercontent.com 127.0.0.1:4443")}};
    // Only https passes, and host case is ignored. An explicit :443 matches the default port. The
    // bare domain of a dot entry, a host that only begins with an allowed name, another port, a
    // missing required port, a file address, an empty string and a non-address are all refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://www.googleapis.com/drive/v2/files/1?alt=media", true},
        {"https://WWW.GoogleAPIs.com/x", true},
        {"https://www.googleapis.com:443/x", true},
        {"https://docs.google.com/feeds/download/documents/export/Export?id=1&exportFormat=pdf", true},
        {"https://doc-0s-1a-docs.googleusercontent.com/docs/securesc/x", true},
        {"https://127.0.0.1:4443/drive/content/1", true},
        {"http://www.googleapis.com/x", false},
        {"https://googleusercontent.com/x", false},
        {"https://evil.example/x", false},
        {"https://docs.google.com.evil.example/x", false},
        {"https://www.googleapis.com:8443/x", false},
        {"https://127.0.0.1/x", false},
        {"https://127.0.0.1:4444/x", false},
        {"file:///etc/passwd", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(GoogleDriveViewController::isDriveDownloadURL(url), allowed) << url;
}

}  // namespace
