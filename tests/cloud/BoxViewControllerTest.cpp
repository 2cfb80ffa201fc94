// The Box browser, opened from the storage-service chooser, against the Box
// stand-in over TLS (tests/mocks/box.py) through the shared Box SDK: the
// sign-in sheet that a first start opens by itself, Cancel and Allow, a
// start with a refresh token kept in the keychain, sign-out, the failure
// alerts, and the spinner of the sheet's navigation bar.

#include <gtest/gtest.h>

#include "../BoxSDK/BoxTestSupport.h"
#include "CloudBrowserTestSupport.h"
#include "TestSupport.h"
#include "cloud/BoxAuthorizationNavigationController.h"
#include "cloud/BoxViewController.h"
#include "cloud/CloudViewController.h"
#include "cloud/KeychainItemWrapper.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/security/SecItem.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The exact value the sign-out test expects to find in the keychain item, both right after Logout
// is tapped and after the refused refresh that follows it.
constexpr const char* kSignedOutRefreshToken = "FTLLRLF_ZULZLKF_QBLRC";

// Each test gets a fresh application home, the mock server's Box client credentials, and the
// shared Box SDK pointed at that server. The storage-service chooser sits in a navigation
// controller inside a key window, and the tests reach the Box browser through it.
class BoxBrowserTest : public ::testing::Test {
protected:
    // The order matters: application state and cookies are reset first, then the home directory is
    // swapped so that documents() resolves into the temp dir before that folder is created, and
    // only then is the UI built.
    void SetUp() override {
        UIApplication::resetForTesting();
        HTTPCookieStorage::shared().removeAllCookies();
        // home is optional so that its scope can be ended explicitly in TearDown, while dir,
        // declared before it, is still alive.
        home.emplace(dir.path());
        (void)files::createDirectory(ApplicationHome::documents());
        // The client ID and secret are read from the running server's own settings, so the SDK's
        // token requests carry the values the server was started with.
        settings.emplace(std::initializer_list<ServiceSettings::Override::Entry>{
            {"Box", "ClientID", Value(server.settings()["Box"]["ClientID"].get<std::string>())},
            {"Box", "ClientSecret", Value(server.settings()["Box"]["ClientSecret"].get<std::string>())}});
        // The server speaks TLS; adding its test CA file lets server-trust evaluation accept its
        // certificate.
        ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        auto& sdk = BoxSDK::sharedSDK();
        // Uploads go through a separate base URL, so both it and the API base are redirected; the
        // upload base is the server URL followed by /api.
        sdk.setAPIBaseURL(server.baseURL());
        sdk.filesManager()->setUploadBaseURL(server.baseURL() + "/api");

        // The chooser is the navigation root; openBox taps one of its rows and reads back the
        // controller that gets pushed.
        chooser = std::make_shared<CloudViewController>();
        nav = UINavigationController::withRootViewController(chooser);
        window = std::make_shared<UIWindow>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }
    // Background work is drained before anything is released: settle, then wait on all three SDK
    // queues, then settle again, so completions posted back to the main run loop also run.
    void TearDown() override {
        settle();
        // The cast to the parallel manager assumes the shared SDK was configured with that
        // manager; only that type exposes the global, downloads and uploads queues.
        auto& queues = static_cast<BoxParallelAPIQueueManager&>(*BoxSDK::sharedSDK().queueManager());
        for (const auto& queue : {queues.globalQueue(), queues.downloadsQueue(), queues.uploadsQueue()})
            queue->waitUntilAllOperationsAreFinished();
        settle();
        // Detaching the root view controller drops the window's hold on the navigation stack
        // before the test's own pointers are reset.
        if (window) window->setRootViewController(nullptr);
        window.reset();
        nav.reset();
        chooser.reset();
        browser.reset();
        UIApplication::resetForTesting();
        HTTPCookieStorage::shared().removeAllCookies();
        // Settings and home are reset last, in reverse of SetUp, so they outlive every UI object
        // that might still read them.
        settings.reset();
        home.reset();
    }

    // Runs the main run loop until background activity is idle, capped at 60 seconds; the result
    // is discarded, so hitting the cap does not by itself fail a test.
    static void settle() { (void)BackgroundActivity::runMainRunLoopUntilIdle(60); }
    // Returns false if the condition is still unmet after 60 seconds; callers wrap the result in
    // ASSERT or EXPECT.
    static bool waitFor(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, 60); }

    // The user taps "Box" in the chooser.
    void openBox() {
        // Row 3 of section 0 is the Box entry in the chooser's table.
        chooser->cloudTableView()->tapRow({0, 3});
        // The tap pushes synchronously, so the top controller can be read at once; a null cast
        // means something other than a Box browser was pushed.
        browser = std::dynamic_pointer_cast<BoxViewController>(nav->topViewController());
        ASSERT_TRUE(browser) << "the Box row pushes the Box browser";
        settle();
    }
    // The sign-in sheet is presented modally from the navigation controller, so it is looked up
    // there; the result is null when nothing, or something else, is presented.
    std::shared_ptr<BoxAuthorizationNavigationController> sheet() const {
        return std::dynamic_pointer_cast<BoxAuthorizationNavigationController>(nav->presentedViewController());
    }
    std::shared_ptr<BoxAuthorizationViewController> signInScreen() const {
        auto s = sheet();
        return s ? std::dynamic_pointer_cast<BoxAuthorizationViewController>(s->topViewController()) : nullptr;
    }
    // Matches link text exactly, and returns nothing while the sheet, its screen or its web view
    // does not exist yet.
    std::optional<std::size_t> linkIndex(std::string_view text) const {
        auto screen = signInScreen();
        if (!screen || !screen->webView()) return std::nullopt;
        const auto& links = screen->webView()->page().links();
        for (std::size_t i = 0; i < links.size(); ++i)
            if (links[i].text == text) return i;
        return std::nullopt;
    }
    // Waits for the link to appear, then looks its index up again for the tap; returns false if
    // the link never appears.
    bool tapLink(std::string_view text) {
        if (!waitFor([&] { return linkIndex(text).has_value(); })) return false;
        return signInScreen()->webView()->tapLink(*linkIndex(text));
    }

    // Each entry is one request to the token endpoint, in order, carrying its grant_type and the
    // status the server answered with.
    nlohmann::json tokenRequests() { return server.command({{"cmd", "token_requests"}})["requests"]; }
    std::vector<std::string> issuedTokens() {
        return server.command({{"cmd", "issued_tokens"}})["tokens"].get<std::vector<std::string>>();
    }
    // A missing value, a value that is not a string, and an empty string all count as no kept
    // token.
    static std::optional<std::string> keptRefreshToken() {
        KeychainItemWrapper item(std::string(BoxObject::kKeychainIdentifier), std::nullopt);
        auto value = item.objectForKey(kSecValueData);
        if (!value || !value->isString() || value->asString().empty()) return std::nullopt;
        return value->asString();
    }
    // A refresh token left in the keychain by an earlier run.
    std::string keepRefreshTokenOfAnEarlierRun() {
        // The server issues a token pair directly, so the test holds a refresh token the server
        // will accept without any sign-in.
        auto tokens = server.command({{"cmd", "issue_tokens"}});
        std::string refresh = tokens["refresh_token"].get<std::string>();
        KeychainItemWrapper item(std::string(BoxObject::kKeychainIdentifier), std::nullopt);
        // The service attribute is written alongside the data, under the same identifier that
        // keptRefreshToken reads.
        item.setObject(Value(std::string(BoxObject::kKeychainService)), kSecAttrService);
        item.setObject(Value(refresh), kSecValueData);
        return refresh;
    }
    // Where the stand-in keeps the root folder's files.
    fs::path remoteFolder() { return server.command({{"cmd", "data_dir"}})["path"].get<std::string>(); }
    std::string authTitle() const { return browser->authButton()->title(); }

    // Section 0 lists folder names and section 1 lists file names.
    std::vector<std::string> rows(std::int64_t section) const { return cloudtest::rowNames(*browser->itemTableView(), section); }

    testsupport::TempDir dir;
    std::optional<ApplicationHomeScope> home;
    // As a member, the server is constructed before SetUp runs, and SetUp reads its settings and
    // base URL.
    mocks::MockServer server{{.tls = true, .modules = {"box.py"}}};
    std::optional<ServiceSettings::Override> settings;
    // Captures log lines for the whole test, so assertions can check both messages that must
    // appear and tokens that must not.
    LogCapture logs;
    std::shared_ptr<CloudViewController> chooser;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<BoxViewController> browser;
};

TEST_F(BoxBrowserTest, AFirstStartOpensTheSignInSheetOnceAndCancelKeepsItClosed) {
    openBox();
    // With no kept token, the refused first listing must open the sheet by itself, without showing
    // any alert.
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; })) << "the refused listing opens the sign-in sheet";
    EXPECT_EQ(browser->title(), "Box");
    EXPECT_EQ(authTitle(), "Login");
    EXPECT_TRUE(cloudtest::toolbarButtonsAre(*browser, false));
    EXPECT_TRUE(browser->userCancelled());
    EXPECT_EQ(sheet()->modalPresentationStyle(), UIModalPresentationStyle::FormSheet);
    ASSERT_TRUE(waitFor([&] { return linkIndex("Allow").has_value(); }));
    // The sheet's spinner must be gone once the page holding the Allow link has loaded.
    EXPECT_TRUE(waitFor([&] { return sheet()->activityView() == nullptr; })) << "the spinner goes when the page is there";

    // The listing was refused (20000), then the refresh without a token
    // (400), then the copy sent again (20002): only the log hears of it.
    auto grants = tokenRequests();
    // Exactly one grant is recorded: the refresh attempt without a token, answered with 400. No
    // authorization_code exchange happens before Cancel.
    ASSERT_EQ(grants.size(), 1u) << grants.dump();
    EXPECT_EQ(grants[0]["grant_type"], "refresh_token");
    EXPECT_EQ(grants[0]["status"], 400);
    EXPECT_TRUE(cloudtest::shownAlertViews().empty());
    EXPECT_TRUE(logs.contains("Failed to list folder Box:")) << "the refused listing is logged";
    EXPECT_TRUE(logs.contains("Refresh failed. User is logged out. Initiate login flow"));

    // Cancel dismisses the sheet; settle lets the dismissal finish before the check that follows.
    signInScreen()->cancel();
    settle();
    EXPECT_EQ(nav->presentedViewController(), nullptr);

    // Listing again fails again, and the sheet stays closed.
    browser->refreshButtonClicked();
    settle();
    // The extra 0.3 seconds gives a late presentation time to appear, so the null check means the
    // sheet stayed closed rather than not having opened yet.
    RunLoop::main().runFor(0.3);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(authTitle(), "Login");
    EXPECT_TRUE(cloudtest::shownAlertViews().empty());
    EXPECT_TRUE(rows(0).empty());
    // Without a sign-in, nothing is written to the keychain.
    EXPECT_FALSE(keptRefreshToken());
}

TEST_F(BoxBrowserTest, AllowSignsInListsAndKeepsTheRefreshToken) {
    // Creates a folder named Reports in the server's root, holding one 2048-byte file named
    // q1.txt.
    server.command({{"cmd", "populate"}, {"name", "Reports"}, {"files", {{{"name", "q1.txt"}, {"size", 2048}}}}});
    openBox();
    // Allow completes the authorization-code exchange, after which the browser lists the root
    // folder.
    ASSERT_TRUE(tapLink("Allow"));
    settle();
    // Both conditions are awaited together, because the sheet may close before or after the
    // listing arrives.
    ASSERT_TRUE(waitFor([&] { return nav->presentedViewController() == nullptr && !rows(0).empty(); }));
    EXPECT_EQ(authTitle(), "Logout");
    EXPECT_TRUE(cloudtest::toolbarButtonsAre(*browser, true));
    EXPECT_EQ(rows(0), std::vector<std::string>{"Reports"});
    EXPECT_TRUE(rows(1).empty());
    EXPECT_TRUE(cloudtest::shownAlertViews().empty());

    auto kept = keptRefreshToken();
    ASSERT_TRUE(kept);
    // The kept token must match the session's current refresh token and be one the server actually
    // issued.
    EXPECT_EQ(*kept, BoxSDK::sharedSDK().OAuth2Session()->refreshToken());
    auto issued = issuedTokens();
    EXPECT_NE(std::find(issued.begin(), issued.end(), *kept), issued.end()) << "the token the service gave";
    auto grants = tokenRequests();
    // Two grants in order: the failed refresh at start, then the authorization_code exchange
    // answered with 200.
    ASSERT_EQ(grants.size(), 2u) << grants.dump();
    EXPECT_EQ(grants[1]["grant_type"], "authorization_code");
    EXPECT_EQ(grants[1]["status"], 200);

    // A folder row pushes the next level, which lists it.
    browser->itemTableView()->tapRow({0, 0});
    auto level = std::dynamic_pointer_cast<BoxViewController>(nav->topViewController());
    ASSERT_TRUE(level);
    EXPECT_NE(level, browser);
    EXPECT_EQ(level->title(), "Reports");
    // browser is pointed at the new level so that rows() and authTitle() read from it.
    browser = level;
    ASSERT_TRUE(waitFor([&] { return rows(1) == std::vector<std::string>{"q1.txt"}; }));
    EXPECT_EQ(authTitle(), "Logout");

    EXPECT_TRUE(logs.contains("Received OAuth2 successfully authenticated notification"));
    // No token the server issued may appear anywhere in the captured log lines.
    for (const auto& token : issued)
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(BoxBrowserTest, AKeptRefreshTokenListsAfterOneRefreshWithoutSignIn) {
    // Seeds the keychain before opening, so the first listing runs with a token the server
    // accepts.
    std::string earlier = keepRefreshTokenOfAnEarlierRun();
    server.command({{"cmd", "populate"}, {"name", "Inbox"}});
    openBox();
    ASSERT_TRUE(waitFor([&] { return !rows(0).empty(); }));
    settle();
    EXPECT_EQ(nav->presentedViewController(), nullptr) << "no sign-in";
    EXPECT_EQ(rows(0), std::vector<std::string>{"Inbox"});
    EXPECT_EQ(authTitle(), "Logout");
    EXPECT_TRUE(cloudtest::toolbarButtonsAre(*browser, true));
    auto grants = tokenRequests();
    ASSERT_EQ(grants.size(), 1u) << grants.dump();
    EXPECT_EQ(grants[0]["grant_type"], "refresh_token");
    EXPECT_EQ(grants[0]["status"], 200);
    auto kept = keptRefreshToken();
    ASSERT_TRUE(kept);
    // The refresh returns a new refresh token, and that new token is the one now kept.
    EXPECT_NE(*kept, earlier) << "the service's new refresh token replaced the spent one";
    EXPECT_EQ(*kept, BoxSDK::sharedSDK().OAuth2Session()->refreshToken());
}

TEST_F(BoxBrowserTest, SignOutUnlinksAndTheRefusedRefreshOpensTheSheetOnce) {
    keepRefreshTokenOfAnEarlierRun();
    openBox();
    ASSERT_TRUE(waitFor([&] { return authTitle() == "Logout"; }));
    settle();
    auto signedIn = keptRefreshToken();
    ASSERT_TRUE(signedIn);
    // The request count is taken before sign-out, so the loop below checks only requests made
    // after it.
    std::size_t requestsBefore = server.requests().size();

    // Tapping the auth button while signed in signs out and shows exactly one alert synchronously.
    ASSERT_TRUE(browser->authButton()->tap());
    auto shown = cloudtest::shownAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title(), "Account Unlinked!");
    EXPECT_EQ(shown[0]->message(), "Your Box account has been unlinked");
    EXPECT_EQ(shown[0]->buttonTitleAtIndex(0), "OK");
    EXPECT_EQ(authTitle(), "Login");
    EXPECT_FALSE(BoxSDK::sharedSDK().OAuth2Session()->isAuthorized());
    // After sign-out the keychain holds kSignedOutRefreshToken rather than being empty.
    EXPECT_EQ(keptRefreshToken(), kSignedOutRefreshToken);

    // The listing and the heartbeat are refused, the refresh with the
    // placeholder too; the screen had not opened the sheet yet, so it
    // does now, once.
    settle();
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }));
    EXPECT_EQ(authTitle(), "Login");
    EXPECT_EQ(keptRefreshToken(), kSignedOutRefreshToken);
    auto grants = tokenRequests();
    // The second grant is the refresh attempted with that value, refused with 400.
    ASSERT_EQ(grants.size(), 2u) << grants.dump();
    EXPECT_EQ(grants[1]["status"], 400);
    for (std::size_t i = requestsBefore; i < server.requests().size(); ++i)
        EXPECT_EQ(server.requests()[i].path.find("revoke"), std::string::npos) << "nothing is revoked";
    EXPECT_EQ(cloudtest::shownAlertViews().size(), 1u) << "nothing but the unlink alert";
}

TEST_F(BoxBrowserTest, FailuresShowTheServicesMessageOrTheErrorsDescription) {
    keepRefreshTokenOfAnEarlierRun();
    server.command({{"cmd", "populate"}, {"name", "Docs"}});
    openBox();
    ASSERT_TRUE(waitFor([&] { return rows(0) == std::vector<std::string>{"Docs"}; }));
    settle();

    // A name in use: the "Loading" message closes and the service's words show.
    Console console;
    // The console drives the UI by visible titles: the add button, the New Folder action, typing
    // into the name field, then Save.
    console.execute("tap +");
    console.execute("tap New Folder");
    console.execute("type Docs");
    console.execute("tap Save");
    settle();
    EXPECT_EQ(browser->loadingMessage(), nullptr);
    auto shown = cloudtest::shownAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title(), "Alert");
    // The local prefix "Failed to create folder in folder Box:" is followed by the server's own
    // error message.
    EXPECT_EQ(shown[0]->message(), "Failed to create folder in folder Box:Item with the same name already exists");
    ASSERT_TRUE(shown[0]->tapButtonAtIndex(0));

    // An upload of a file that went away has no service message.
    Error missing(std::string(BoxObject::kMachErrorDomain), BoxObject::kMissingUploadSourceCode);
    browser->fileUploadingFailed(missing, browser->currentFolder());
    shown = cloudtest::shownAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->message(), "Failed to upload file Box:" + missing.localizedDescription());
}

TEST_F(BoxBrowserTest, UploadDownloadAndDeleteThroughTheScreen) {
    keepRefreshTokenOfAnEarlierRun();
    testsupport::writeFile(ApplicationHome::documents() / "notes.txt", "box test\n");
    openBox();
    ASSERT_TRUE(waitFor([&] { return authTitle() == "Logout"; }));
    settle();

    Console console;
    for (const char* command : {"tap +", "tap Upload File", "tap notes.txt"}) console.execute(command);
    settle();
    ASSERT_EQ(rows(1), std::vector<std::string>{"notes.txt"});
    // Reads the uploaded file from the server's data folder to confirm the exact bytes arrived.
    EXPECT_EQ(testsupport::readFile(remoteFolder() / "notes.txt"), "box test\n") << "the file reached the service";

    console.execute("tap notes.txt");
    console.execute("tap Download");
    settle();
    auto shown = cloudtest::shownAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->message(), "Downloaded to folder Box");
    shown[0]->tapButtonAtIndex(0);
    // Downloads land in Documents/Box under the remote file name.
    EXPECT_EQ(testsupport::readFile(ApplicationHome::documents() / "Box" / "notes.txt"), "box test\n");

    console.execute("delete notes.txt");
    settle();
    EXPECT_TRUE(rows(1).empty());
    // Deleting removes both the row and the server's copy of the file.
    EXPECT_FALSE(fs::exists(remoteFolder() / "notes.txt"));
}

TEST_F(BoxBrowserTest, CancelStopsADownloadThatNeverEndsAndBackStopsAListing) {
    keepRefreshTokenOfAnEarlierRun();
    // Creates Data, holding endless.bin and a subfolder named Slow; the returned ids are in that
    // order and are used below.
    auto made = server.command({{"cmd", "populate"}, {"name", "Data"}, {"files", {{{"name", "endless.bin"}, {"size", 1}}}},
                                {"folders", {"Slow"}}});
    const std::string fileId = made["ids"][0].get<std::string>();
    // The content route is replaced with a generated, chunked body of 2^40 bytes, so the download
    // is still flowing when it is cancelled.
    server.route("GET", "/2.0/files/" + fileId + "/content", {.generatedSize = 1ull << 40, .chunked = true}, 1);
    openBox();
    ASSERT_TRUE(waitFor([&] { return authTitle() == "Logout"; }));
    settle();
    Console console;
    console.setLive(true);  // commands answer at once, whatever runs
    ASSERT_TRUE(console.execute("tap Data").ok);
    settle();
    auto level = std::dynamic_pointer_cast<BoxViewController>(nav->topViewController());
    // Tapping Data pushed a new level; the download is started from that level.
    ASSERT_TRUE(level && level != browser);
    ASSERT_TRUE(console.execute("tap endless.bin").ok);
    ASSERT_TRUE(console.execute("tap Download").ok);
    cloudtest::cancelWhileTheBodyFlows(console, server, "/2.0/files/" + fileId + "/content", *level);
    auto& queues = static_cast<BoxParallelAPIQueueManager&>(*BoxSDK::sharedSDK().queueManager());
    // Waits on the downloads queue so that the check below sees the state after the cancelled
    // operation has ended.
    queues.downloadsQueue()->waitUntilAllOperationsAreFinished();
    // std::filesystem::is_empty throws if the path is missing, so this also requires the Box
    // folder to exist at this point.
    EXPECT_TRUE(fs::is_empty(ApplicationHome::documents() / "Box")) << "no piece of the body is left";

    // A folder whose listing does not come: back stops it.
    server.route("GET", "/2.0/folders/" + made["ids"][1].get<std::string>() + "/items",
                 {.headers = {{"Content-Type", "application/json"}}, .body = R"({"entries": []})", .hold = "slow"}, 1);
    ASSERT_TRUE(console.execute("tap Slow").ok);
    auto inner = std::dynamic_pointer_cast<BoxViewController>(nav->topViewController());
    ASSERT_TRUE(inner && inner != level);
    const std::string listing = "/2.0/folders/" + inner->currentFolder()->identity() + "/items";
    // Waits until the listing request has reached the server, so back cancels a request that is
    // actually in flight.
    ASSERT_TRUE(waitFor([&] { return cloudtest::hasRequested(server, listing); }));
    cloudtest::backStopsTheListing(console, *nav, level);
    // Releasing the held reply after going back, then draining the global queue and waiting 0.3
    // seconds, gives a late answer the chance to show an alert; none may appear.
    server.release("slow");
    queues.globalQueue()->waitUntilAllOperationsAreFinished();
    RunLoop::main().runFor(0.3);
    EXPECT_TRUE(cloudtest::shownAlertViews().empty());
}

TEST_F(BoxBrowserTest, AFolderOfWebLinksOnlyShowsTwoEmptySections) {
    mocks::Reply listing;
    listing.headers = {{"Content-Type", "application/json"}};
    listing.body = R"({"total_count": 2, "offset": 0, "limit": 100, "entries": [
        {"type": "web_link", "id": "12", "name": "Home page", "url": "https://example.invalid/"},
        {"type": "web_link", "id": "13", "name": "Wiki", "url": "https://example.invalid/wiki"}]})";
    // Folder id 0 is the root listing that the first level requests.
    server.route("GET", "/2.0/folders/0/items", listing);
    openBox();
    // Waits on loaded() rather than on rows, because both sections stay empty even after the
    // listing succeeds.
    ASSERT_TRUE(waitFor([&] { return browser->currentFolder()->loaded(); }));
    settle();
    auto table = browser->itemTableView();
    // Web links count as neither folders nor files, so both sections exist but hold no rows.
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 0);
    EXPECT_EQ(table->numberOfRowsInSection(1), 0);
    EXPECT_TRUE(cloudtest::shownAlertViews().empty());
}

// Runs without a server: the screen is only constructed, and the test calls the loading delegate
// methods directly.
TEST(BoxAuthorizationSheet, TheSpinnerSitsInTheMiddleOfTheBarWhileAPageLoads) {
    UIApplication::resetForTesting();
    auto screen = BoxAuthorizationViewController::create(*URL::parse("https://127.0.0.1:1/oauth2/authorize"),
                                                         "boxsdk-x://boxsdkoauth2redirect");
    auto sheet = BoxAuthorizationNavigationController::withAuthorizationViewController(screen);
    // withAuthorizationViewController makes the sheet the screen's delegate, which is how loading
    // events reach the spinner logic.
    EXPECT_EQ(screen->delegate(), std::static_pointer_cast<BoxAuthorizationViewControllerDelegate>(sheet));
    auto bar = sheet->navigationBar();
    // The spinner is centred in the bar's frame; for a 20-point-wide spinner, x is (320 - 20) / 2
    // = 150.
    bar->setFrame(CGRectMake(0, 0, 320, 44));
    sheet->authorizationViewControllerDidStartLoading(*screen);
    auto spinner = sheet->activityView();
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->activityIndicatorViewStyle(), UIActivityIndicatorViewStyle::Gray);
    EXPECT_EQ(spinner->superview().get(), static_cast<UIView*>(bar.get()));
    EXPECT_EQ(spinner->frame().origin.x, (320 - spinner->frame().size.width) / 2);
    EXPECT_EQ(spinner->frame().origin.y, (44 - spinner->frame().size.height) / 2);
    // A second start while the page is still loading keeps the existing spinner instead of adding
    // another.
    sheet->authorizationViewControllerDidStartLoading(*screen);
    EXPECT_EQ(sheet->activityView(), spinner) << "one spinner while it turns";
    // Finishing stops the spinner, removes it from the bar and clears activityView.
    sheet->authorizationViewControllerDidFinishLoading(*screen);
    EXPECT_EQ(sheet->activityView(), nullptr);
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_EQ(spinner->superview(), nullptr);
    UIApplication::resetForTesting();
}

}  // namespace
