// The Dropbox browser, opened from the storage-service chooser, against the
// Dropbox stand-in over TLS (tests/mocks/dropbox.py, its trust pinned to the
// test CA): the screen before linking, linking through the login page and
// the "db-" return, a wrong return, downloads, uploads, folders, deletion,
// the relink question, the network-activity count and the configuration
// checks of the session set-up.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "MockServer.h"
#include "CloudBrowserTestSupport.h"
#include "TestSupport.h"
#include "cloud/CloudViewController.h"
#include "cloud/DropboxObject.h"
#include "cloud/DropboxViewController.h"
#include "dropbox/DBConnectController.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/UserDefaults.h"
#include "platform/net/ServerTrust.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The application's open-URL entry as far as the Dropbox return goes: the
// newest first Dropbox screen takes it.
class AppDelegate : public UIApplicationDelegate {
public:
    // Each open-URL answer is appended in order, so a test that expects {true} also proves that
    // the return arrived exactly once.
    std::vector<bool> answers;
    std::optional<bool> handleOpenURL(UIApplication&, const URL& url) override {
        // When no first Dropbox screen exists, the answer is false and configAuthURL is never
        // called.
        auto screen = DropboxSignInReceiver::newestFirstScreen();
        answers.push_back(screen && screen->configAuthURL(url));
        return answers.back();
    }
};

class DropboxBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        UIApplication::resetForTesting();
        UserDefaults::resetStandardUserDefaults();
        ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        // Routes the "db-" return from the login page to AppDelegate::handleOpenURL.
        UIApplication::sharedApplication().setDelegate(appDelegate);
        (void)files::createDirectory(ApplicationHome::documents());
        chooser = std::make_shared<CloudViewController>();
        nav = UINavigationController::withRootViewController(chooser);
        window = std::make_shared<UIWindow>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Lets any operations still under way finish before the screens they report to are
        // released.
        settle();
        if (window) window->setRootViewController(nullptr);
        window.reset();
        nav.reset();
        chooser.reset();
        browser.reset();
        // The shared session is global; clearing it makes the next test start with no link and no
        // token.
        DBSession::setSharedSession(nullptr);
        UIApplication::resetForTesting();
        UserDefaults::resetStandardUserDefaults();
        ServerTrust::setAdditionalCAFile("");
    }

    // Waits at most 30 seconds and ignores the result, because each test checks the outcome itself
    // afterwards.
    static void settle() { (void)BackgroundActivity::runMainRunLoopUntilIdle(30); }
    static bool waitFor(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, 30); }

    void openDropbox() {
        // Row 2 is the Dropbox row. The pushed screen must be the one the chooser keeps, and
        // settle lets the set-up work of its first appearance end.
        chooser->cloudTableView()->tapRow({0, 2});
        browser = std::dynamic_pointer_cast<DropboxViewController>(nav->topViewController());
        ASSERT_TRUE(browser) << "the Dropbox row pushes the Dropbox browser";
        EXPECT_EQ(chooser->dropboxViewController(), browser);
        settle();
    }
    // The user as linked by an earlier run, with a token the stand-in knows.
    void linkEarlier(const std::string& token = "tok12345") {
        server.command({{"cmd", "add_token"}, {"token", token}, {"secret", "sec-" + token}, {"uid", "12345"},
                        {"key", appKey()}});
        DBSession::sharedSession()->updateAccessToken(token, "sec-" + token, "12345");
    }
    void openLinked() {
        openDropbox();
        linkEarlier();
        // The screen appears again (back from a level), and lists.
        browser->viewDidAppear(false);
        settle();
    }
    std::string appKey() const { return server.settings()["Dropbox"]["AppKey"].get<std::string>(); }
    fs::path remote() { return server.command({{"cmd", "files_root"}, {"uid", "12345"}})["path"].get<std::string>(); }
    // Counts requests by path prefix, so "/1/metadata" counts the root listing and the listing of
    // any folder below it.
    std::size_t requestsTo(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.path.starts_with(prefix)) ++n;
        return n;
    }
    std::shared_ptr<DBConnectController> loginScreen() const {
        // The login page is presented inside its own navigation controller, so its
        // DBConnectController is that controller's first screen; anything else yields null.
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
        return navigation ? std::dynamic_pointer_cast<DBConnectController>(navigation->viewControllers().front()) : nullptr;
    }
    std::optional<std::size_t> linkIndex(std::string_view text) const {
        auto screen = loginScreen();
        // Empty until the login screen and its web view exist, which lets waitFor poll this until
        // the page has loaded.
        if (!screen || !screen->webView()) return std::nullopt;
        const auto& links = screen->webView()->page().links();
        for (std::size_t i = 0; i < links.size(); ++i)
            if (links[i].text == text) return i;
        return std::nullopt;
    }

    std::vector<std::string> rows(std::int64_t section) const { return cloudtest::rowNames(*browser->itemTableView(), section); }

    testsupport::TempDir dir;
    ApplicationHomeScope home{dir.path()};
    mocks::MockServer server{{.tls = true, .modules = {"dropbox.py"}}};
    // Built from the server's port, so server must stay declared before host and settings: members
    // are initialised in declaration order.
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    ServiceSettings::Override settings{{"Dropbox", "APIHost", host},
                                       {"Dropbox", "ContentHost", host},
                                       {"Dropbox", "WebHost", host},
                                       {"Dropbox", "AnchorsFile", mocks::TestCertificates::get().caFile.string()},
                                       {"Dropbox", "AppKey", server.settings()["Dropbox"]["AppKey"].get<std::string>()},
                                       {"Dropbox", "AppSecret", server.settings()["Dropbox"]["AppSecret"].get<std::string>()},
                                       {"Dropbox", "Root", std::string("dropbox")}};
    LogCapture logs;
    // Created with the fixture and installed in SetUp before any screen can receive a return.
    std::shared_ptr<AppDelegate> appDelegate = std::make_shared<AppDelegate>();
    std::shared_ptr<CloudViewController> chooser;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<DropboxViewController> browser;
};

TEST_F(DropboxBrowserTest, BeforeLinkingTheScreenOffersTheLinkAndNothingElse) {
    openDropbox();
    EXPECT_EQ(browser->title(), "Dropbox");
    EXPECT_EQ(browser->authButton()->title(), "Link Dropbox");
    EXPECT_TRUE(cloudtest::toolbarButtonsAre(*browser, false));
    EXPECT_TRUE(rows(0).empty());
    EXPECT_TRUE(rows(1).empty());
    // Without a link no listing request is made at all.
    EXPECT_EQ(requestsTo("/1/metadata"), 0u);
    // No alert means the configuration check found nothing wrong with these settings.
    EXPECT_TRUE(cloudtest::shownAlertViews().empty()) << "the configuration is sound";
    ASSERT_TRUE(DBSession::sharedSession());
    EXPECT_EQ(DBSession::sharedSession()->appKey(), appKey());
    EXPECT_TRUE(DBSession::sharedSession()->appConformsToScheme()) << "the bundle declares db- and the configured key";
}

TEST_F(DropboxBrowserTest, LinkingThroughTheLoginPageListsTheRootOnce) {
    // The folder exists remotely before the screen opens, so the first listing after linking shows
    // it.
    fs::create_directories(remote() / "Photos");
    openDropbox();
    ASSERT_TRUE(browser->authButton()->tap());
    ASSERT_TRUE(loginScreen()) << "the login screen";
    // Waits up to 30 seconds for the login page to load and offer its "Allow" link.
    ASSERT_TRUE(waitFor([&] { return linkIndex("Allow").has_value(); }));
    ASSERT_TRUE(loginScreen()->webView()->tapLink(*linkIndex("Allow")));
    // Tapping Allow makes the page return through the "db-" URL, which reaches the delegate;
    // waiting for the first answer keeps the checks that follow from running too early.
    ASSERT_TRUE(waitFor([&] { return !appDelegate->answers.empty(); }));
    settle();
    EXPECT_EQ(appDelegate->answers, std::vector<bool>{true});
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(browser->authButton()->title(), "Unlink Dropbox");
    EXPECT_TRUE(browser->authURL());
    ASSERT_TRUE(waitFor([&] { return rows(0) == std::vector<std::string>{"Photos"}; }));
    settle();
    // Linking and the screen's showing together must still produce a single request for the root.
    EXPECT_EQ(requestsTo("/1/metadata/dropbox"), 1u) << "one listing of the root";
    EXPECT_TRUE(cloudtest::toolbarButtonsAre(*browser, true));
    // Every request has ended, so the activity count is back to zero and the indicator is off.
    EXPECT_EQ(DropboxObject::networkActivityCount(), 0u);
    EXPECT_FALSE(UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());

    // Unlinking: the alert, the button; the rows stay until the screen
    // next appears.
    ASSERT_TRUE(browser->authButton()->tap());
    // The auth button now unlinks: exactly one alert confirms it and the button again offers to
    // link.
    auto shown = cloudtest::shownAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title(), "Account Unlinked!");
    EXPECT_EQ(shown[0]->message(), "Your dropbox account has been unlinked");
    EXPECT_EQ(browser->authButton()->title(), "Link Dropbox");
    EXPECT_FALSE(DBSession::sharedSession()->isLinked());
    EXPECT_EQ(rows(0), std::vector<std::string>{"Photos"});
}

TEST_F(DropboxBrowserTest, AReturnWithAnotherStateAnswersNoAndChangesNothing) {
    openDropbox();
    ASSERT_TRUE(browser->authButton()->tap());
    // The URL carries the configured key's scheme, so only its state differs from the one the
    // login sent.
    auto wrong = URL::parse(fmt::format("db-{}://1/connect?oauth_token=t1&oauth_token_secret=s1&uid=7&state=other", appKey()));
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(browser->configAuthURL(*wrong));
    EXPECT_FALSE(DBSession::sharedSession()->isLinked());
    EXPECT_EQ(browser->authButton()->title(), "Link Dropbox");
    EXPECT_FALSE(browser->authURL());
    // A refused return starts no listing.
    EXPECT_EQ(requestsTo("/1/metadata"), 0u);
}

TEST_F(DropboxBrowserTest, ADownloadLandsInTheDropboxFolder) {
    testsupport::writeFile(remote() / "a.pdf", "%PDF-1.4 remote\n");
    openLinked();
    ASSERT_EQ(rows(1), std::vector<std::string>{"a.pdf"});
    Console console;
    // The console acts by visible titles: the file row first, then the Download action it offers.
    console.execute("tap a.pdf");
    console.execute("tap Download");
    settle();
    auto shown = cloudtest::shownAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->message(), "Downloaded to folder Dropbox");
    EXPECT_EQ(browser->loadingMessage(), nullptr);
    // The file is saved under Documents/Dropbox with its remote name and the same bytes.
    EXPECT_EQ(testsupport::readFile(ApplicationHome::documents() / "Dropbox" / "a.pdf"), "%PDF-1.4 remote\n");
}

TEST_F(DropboxBrowserTest, CancelStopsADownloadThatNeverEndsAndBackStopsAListing) {
    testsupport::writeFile(remote() / "endless.bin", "x");
    fs::create_directories(remote() / "Slow");
    openLinked();
    // Serves a chunked body of 1ull << 40 bytes, 1,099,511,627,776, so the download cannot end
    // during the test and Cancel is the only thing that can stop it.
    server.route("GET", "/1/files/dropbox/endless.bin", {.generatedSize = 1ull << 40, .chunked = true}, 1);
    Console console;
    console.setLive(true);  // commands answer at once, whatever runs
    console.execute("tap endless.bin");
    ASSERT_TRUE(console.execute("tap Download").ok);
    cloudtest::cancelWhileTheBodyFlows(console, server, "/1/files/dropbox/endless.bin", *browser);
    // A cancelled download leaves no file in the Dropbox folder.
    EXPECT_FALSE(fs::exists(ApplicationHome::documents() / "Dropbox" / "endless.bin"));
    EXPECT_TRUE(fs::is_empty(ApplicationHome::temporaryDirectory())) << "no piece of the body is left";

    // A folder whose listing does not come: back stops it.
    server.route("GET", "/1/metadata/dropbox/Slow", {.body = "{}", .hold = "slow"}, 1);
    ASSERT_TRUE(console.execute("tap Slow").ok);
    ASSERT_TRUE(waitFor([&] { return requestsTo("/1/metadata/dropbox/Slow") == 1; }));
    // The browser itself is the screen below the held level.
    cloudtest::backStopsTheListing(console, *nav, browser);
    // The held answer is released only after back, so a late reply must not raise any alert.
    server.release("slow");
    RunLoop::main().runFor(0.3);
    EXPECT_TRUE(cloudtest::shownAlertViews().empty());
}

TEST_F(DropboxBrowserTest, AnUploadKeepsBothAndListsAgainAndThePickerIsGone) {
    testsupport::writeFile(remote() / "notes.txt", "older\n");
    fs::create_directories(ApplicationHome::documents() / "Drafts");
    testsupport::writeFile(ApplicationHome::documents() / "Drafts" / "notes.txt", "newer\n");
    openLinked();
    // Listings made so far, so that the one made after the upload can be told apart.
    std::size_t listings = requestsTo("/1/metadata/dropbox");
    Console console;
    // Walks the file picker from "+" down into Documents/Drafts and picks notes.txt.
    for (const char* command : {"tap +", "tap Upload File", "tap Drafts", "tap notes.txt"}) console.execute(command);
    settle();
    EXPECT_EQ(nav->topViewController(), browser) << "back from the picker, however deep it went";
    EXPECT_EQ(browser->loadingMessage(), nullptr);
    auto puts = server.requests();
    auto put = std::find_if(puts.begin(), puts.end(), [](const auto& r) { return r.path.starts_with("/1/files_put/dropbox/"); });
    ASSERT_NE(put, puts.end());
    EXPECT_EQ(put->path, "/1/files_put/dropbox/notes.txt");
    // overwrite=false asks the service to keep the remote file; the new one is stored beside it as
    // "notes (1).txt".
    EXPECT_NE(put->query.value_or("").find("overwrite=false"), std::string::npos) << put->query.value_or("");
    EXPECT_GT(requestsTo("/1/metadata/dropbox"), listings) << "listed again";
    EXPECT_EQ(rows(1), (std::vector<std::string>{"notes (1).txt", "notes.txt"}));
    EXPECT_EQ(testsupport::readFile(remote() / "notes.txt"), "older\n");
    EXPECT_EQ(testsupport::readFile(remote() / "notes (1).txt"), "newer\n");
}

TEST_F(DropboxBrowserTest, FoldersAreMadeUnderThePathAndAnExistingNameShowsTheServicesMessage) {
    // childPath puts exactly one "/" between parent and name, whether the parent is the root, a
    // plain path or a path ending in "/".
    EXPECT_EQ(DropboxViewController::childPath("/", "New"), "/New");
    EXPECT_EQ(DropboxViewController::childPath("/Docs", "New"), "/Docs/New");
    EXPECT_EQ(DropboxViewController::childPath("/Docs/", "New"), "/Docs/New");

    fs::create_directories(remote() / "Docs");
    openLinked();
    Console console;
    // "type" fills the name field of the new-folder prompt before Save.
    for (const char* command : {"tap +", "tap New Folder", "type Reports", "tap Save"}) console.execute(command);
    settle();
    EXPECT_TRUE(fs::is_directory(remote() / "Reports"));
    EXPECT_EQ(rows(0), (std::vector<std::string>{"Docs", "Reports"}));
    EXPECT_EQ(browser->loadingMessage(), nullptr) << "the listing after the folder closed \"Loading\"";
    auto creations = server.requests();
    auto create = std::find_if(creations.begin(), creations.end(),
                               [](const auto& r) { return r.path == "/1/fileops/create_folder"; });
    ASSERT_NE(create, creations.end());
    EXPECT_NE(create->body.find("Reports"), std::string::npos) << create->body;
    // The form body is URL-encoded, so a doubled separator would appear as "%2F%2F"; the next
    // check covers the unencoded form.
    EXPECT_EQ(create->body.find("%2F%2FReports"), std::string::npos) << "one \"/\" between: " << create->body;
    EXPECT_EQ(create->body.find("//Reports"), std::string::npos) << create->body;

    // The same steps with "Docs", which already exists, reach the service's error path.
    for (const char* command : {"tap +", "tap New Folder", "type Docs", "tap Save"}) console.execute(command);
    settle();
    EXPECT_EQ(browser->loadingMessage(), nullptr);
    auto shown = cloudtest::shownAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    // The message is "Failed to create folder in folder /:" followed by the service's own error
    // text.
    EXPECT_EQ(shown[0]->message(), "Failed to create folder in folder /:A file or folder already exists at path '/Docs'.");
}

TEST_F(DropboxBrowserTest, SwipeDeletesFoldersAndFilesAlike) {
    fs::create_directories(remote() / "Old");
    testsupport::writeFile(remote() / "a.txt", "a");
    openLinked();
    ASSERT_EQ(rows(0), std::vector<std::string>{"Old"});
    Console console;
    // Settling between the two deletions lets each one and its listing end before the next starts.
    console.execute("delete Old");
    settle();
    console.execute("delete a.txt");
    settle();
    EXPECT_FALSE(fs::exists(remote() / "Old"));
    EXPECT_FALSE(fs::exists(remote() / "a.txt"));
    EXPECT_TRUE(rows(0).empty());
    EXPECT_TRUE(rows(1).empty());
    EXPECT_TRUE(cloudtest::shownAlertViews().empty());
}

TEST_F(DropboxBrowserTest, ARefusedTokenAsksToRelinkForTheSameUser) {
    openLinked();
    server.command({{"cmd", "revoke"}, {"token", "tok12345"}});
    browser->refreshButtonClicked();
    settle();
    auto shown = cloudtest::shownAlertViews();
    // Two alerts, front one first: the relink question, and behind it the failed listing's
    // message.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->title(), "Dropbox Session Ended");
    EXPECT_EQ(shown[0]->message(), "Do you want to relink?");
    EXPECT_EQ(shown[0]->buttonTitleAtIndex(shown[0]->cancelButtonIndex()), "Cancel");
    // While the question is open, the screen remembers which user to relink.
    EXPECT_EQ(browser->relinkUserId(), "12345");
    EXPECT_EQ(shown[1]->message(), "Failed to list folder /:Invalid or expired token");

    // Another alert's answer leaves the question alone.
    ASSERT_TRUE(shown[1]->tapButtonAtIndex(0));
    EXPECT_EQ(browser->relinkUserId(), "12345");
    // With two buttons, 1 minus the cancel index is the other one: if Cancel is 0 this taps 1, and
    // if it is 1 this taps 0.
    ASSERT_TRUE(shown[0]->tapButtonAtIndex(1 - shown[0]->cancelButtonIndex()));  // "Relink"
    EXPECT_FALSE(browser->relinkUserId());
    auto screen = loginScreen();
    ASSERT_TRUE(screen) << "a link for the same user";
    // The login URL names the remembered user through its u parameter.
    EXPECT_NE(screen->url().absoluteString().find("&u=12345"), std::string::npos);
}

TEST_F(DropboxBrowserTest, TwoOverlappingRequestsKeepTheIndicatorOnUntilBothEnd) {
    openDropbox();
    auto activity = DBRequest::networkRequestDelegate();
    ASSERT_TRUE(activity);
    auto& app = UIApplication::sharedApplication();
    // A stop with nothing started leaves the count at zero instead of going below it.
    activity->networkRequestStopped();  // a login page that failed before it started
    EXPECT_EQ(DropboxObject::networkActivityCount(), 0u);
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
    activity->networkRequestStarted();
    activity->networkRequestStarted();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    // After two starts one stop leaves one request running, so the indicator stays on.
    activity->networkRequestStopped();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible()) << "one still runs";
    activity->networkRequestStopped();
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
    EXPECT_EQ(DropboxObject::networkActivityCount(), 0u);

    // Real requests count in and out.
    linkEarlier();
    browser->refreshButtonClicked();
    browser->refreshButtonClicked();
    // Read right after both refreshes, before the loop runs, while both listings are still
    // counted.
    EXPECT_EQ(DropboxObject::networkActivityCount(), 2u);
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    settle();
    EXPECT_EQ(DropboxObject::networkActivityCount(), 0u);
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
}

TEST_F(DropboxBrowserTest, ABadAppKeyIsReportedAndTheSessionInstalledAnyway) {
    // The override lives for the whole test, so the screen's session set-up sees the bad key.
    ServiceSettings::Override bad("Dropbox", "AppKey", Value("not_a_key"));
    openDropbox();
    auto shown = cloudtest::shownAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title(), "Error Configuring Session");
    EXPECT_EQ(shown[0]->message(), "Make sure you set the app key correctly in LantrelAppDelegate");
    ASSERT_TRUE(DBSession::sharedSession());
    // The problem is reported, yet the session is still installed with the key as given.
    EXPECT_EQ(DBSession::sharedSession()->appKey(), "not_a_key");
}

// A bundle of the test's own whose first URL scheme is the given one.
void useBundleWithScheme(const testsupport::TempDir& dir, const std::string& scheme) {
    // The given scheme is the first URL type and "other" the second, so tests can check that only
    // the first is read or changed.
    testsupport::writeFile(dir / "Info.plist", fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleURLTypes</key><array>
<dict><key>CFBundleURLSchemes</key><array><string>{}</string></array></dict>
<dict><key>CFBundleURLSchemes</key><array><string>other</string></array></dict>
</array></dict></plist>
)", scheme));
    // Points the main bundle at this folder; each test restores the default with std::nullopt.
    Bundle::setMainBundlePath(dir.path());
}

TEST(DropboxConfiguration, TheFirstProblemIsReported) {
    testsupport::TempDir dir;
    useBundleWithScheme(dir, "db-abc123");
    // The rows also fix the order of the checks: "APP_KEY" with an empty root reports the key, and
    // "d/f" with an empty root reports the secret, so the key is checked before the secret and the
    // secret before the root.
    struct Case {
        const char* key;
        const char* secret;
        const char* root;
        const char* problem;
    } cases[] = {
        {"abc123", "def456", "dropbox", nullptr},
        {"", "def456", "dropbox", "Make sure you set the app key correctly in LantrelAppDelegate"},
        {"APP_KEY", "APP_SECRET", "", "Make sure you set the app key correctly in LantrelAppDelegate"},
        {"abc 123", "def456", "dropbox", "Make sure you set the app key correctly in LantrelAppDelegate"},
        {"abc123", "d/f", "", "Make sure you set the app secret correctly in LantrelAppDelegate"},
        {"abc123", "", "dropbox", "Make sure you set the app secret correctly in LantrelAppDelegate"},
        {"abc123", "def456", "", "Set your root to use either App Folder of full Dropbox"},
        {"\xC3\xA9t\xC3\xA9", "def456", "dropbox", "Make sure you set the app key correctly in LantrelAppDelegate"},
    };
    for (const auto& c : cases) {
        auto problem = DropboxObject::configurationProblem(c.key, c.secret, c.root);
        // A failure prints the key and secret of the case that failed.
        if (c.problem) EXPECT_EQ(problem, std::optional<std::string>(c.problem)) << c.key << " " << c.secret;
        else EXPECT_FALSE(problem) << *problem;
    }
    Bundle::setMainBundlePath(std::nullopt);
}

TEST(DropboxConfiguration, TheShippedSchemeIsReportedUntilTheKeyIsDeclared) {
    testsupport::TempDir dir;
    // A private application home under the test folder for the declaration below.
    ApplicationHomeScope home{dir / "home"};
    useBundleWithScheme(dir, "db-APP_KEY");
    // The shipped scheme "db-APP_KEY" does not match the key abc123, so the scheme is the problem
    // reported.
    EXPECT_EQ(DropboxObject::configurationProblem("abc123", "def456", "dropbox"),
              std::optional<std::string>("Set your URL scheme correctly in Lantrel-Info.plist"));
    // After the declaration the main bundle's first scheme reads "db-abc123", the second stays
    // "other", and Info.plist on disk still holds the shipped scheme.
    DropboxObject::declareURLScheme("abc123");
    EXPECT_FALSE(DropboxObject::configurationProblem("abc123", "def456", "dropbox"));
    auto types = Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
    EXPECT_EQ(types.at(0)["CFBundleURLSchemes"].at(0).toString(), "db-abc123");
    EXPECT_EQ(types.at(1)["CFBundleURLSchemes"].at(0).toString(), "other");
    EXPECT_NE(testsupport::readFile(dir / "Info.plist").find("db-APP_KEY"), std::string::npos) << "the file stays";
    // A session created after the declaration finds its scheme among the bundle's.
    auto session = DBSession::create("abc123", "def456", "dropbox");
    EXPECT_TRUE(session->appConformsToScheme());
    Bundle::setMainBundlePath(std::nullopt);
}

}  // namespace
