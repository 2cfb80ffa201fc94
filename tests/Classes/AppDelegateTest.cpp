// The application delegate: launch on both devices, the hand-over of files
// and of the Dropbox sign-in return, URL completion and the small services.

#include <unistd.h>

#include "ShellTestSupport.h"
#include "Classes/FirstDetailViewController.h"
#include "Classes/LantrelAppDelegate_iPad.h"
#include "Classes/LantrelAppDelegate_iPhone.h"
#include "cloud/CloudViewController.h"
#include "cloud/DropboxSignInReceiver.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/ServiceSettings.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UUID.h"
#include "platform/ui/UIAlertView.h"

using namespace platform;
using namespace shelltest;

namespace {

// The defaults key under which launch keeps the archived identity token.
constexpr std::string_view kTokenKey = "com.zentak.quarlo.UbiquityIdentityToken";

// Builds launch options the way app.launch takes them: the URL's absolute string under
// UIApplicationLaunchOptionsURLKey.
Value launchOptionsWithURL(const URL& url) {
    Value options = Value::dictionary();
    options.set(UIApplicationLaunchOptionsURLKey, url.absoluteString());
    return options;
}

// ---- Launch -------------------------------------------------------------------

class LaunchTest : public ShellFixture {};

TEST_F(LaunchTest, IPhoneShowsTheBrowserInANavigationStackAndRunsTheLaunchSteps) {
    // Signing in first gives launch a token to archive.
    ASSERT_TRUE(Ubiquity::signIn("account-1"));
    auto delegate = launch();
    ASSERT_TRUE(std::dynamic_pointer_cast<LantrelAppDelegate_iPhone>(delegate));
    EXPECT_EQ(LantrelAppDelegate::sharedAppDelegate(), delegate);
    auto& app = UIApplication::sharedApplication();
    EXPECT_EQ(app.keyWindow(), delegate->window());
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->navigationController());
    EXPECT_EQ(delegate->navigationController()->viewControllers().front(), delegate->rootViewController());
    EXPECT_EQ(delegate->rootViewController()->title(), "Documents");
    EXPECT_EQ(app.applicationState(), UIApplicationState::Active);

    // The crash reporter runs with the key of the service settings.
    auto reporter = Kravlo::sharedInstance();
    // The reporter is started with the key from the service settings. The key is also pinned to
    // the literal the bundled settings hold, and it starts after a one-second delay.
    EXPECT_TRUE(reporter->isStarted());
    EXPECT_EQ(reporter->apiKey(), ServiceSettings::string("Kravlo", "APIKey"));
    EXPECT_EQ(reporter->apiKey(), "5d4263c6617ff5cac8e75cf91b696a5249c9ef49");
    EXPECT_EQ(reporter->startDelay(), 1.0);

    // The identity token is kept archived.
    auto data = UserDefaults::standardUserDefaults().dataForKey(kTokenKey);
    ASSERT_TRUE(data);
    // The token is stored as archived data; unarchiving it gives back the identity passed to
    // signIn.
    auto token = KeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, Value("account-1"));
}

// Signed out, launch removes the key even when it holds unrelated data.
TEST_F(LaunchTest, IPhoneSignedOutRemovesTheToken) {
    UserDefaults::standardUserDefaults().setObject(Value(toData("stale")), kTokenKey);
    launch();
    EXPECT_TRUE(UserDefaults::standardUserDefaults().objectForKey(kTokenKey).isNull());
}

// On a pad the window's root is the split view, its delegate is the root browser and the reporter
// stays off. The token key is left alone, both signed in and, after the relaunch below, signed
// out.
TEST_F(LaunchTest, IPadShowsTheSplitViewAndRunsNoLaunchSteps) {
    setDevice(UIUserInterfaceIdiom::Pad);
    ASSERT_TRUE(Ubiquity::signIn("account-1"));
    UserDefaults::standardUserDefaults().setObject(Value(toData("earlier")), kTokenKey);
    auto delegate = std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(launch());
    ASSERT_TRUE(delegate);
    auto split = delegate->splitViewController();
    EXPECT_EQ(delegate->window()->rootViewController(), split);
    EXPECT_EQ(split->masterViewController(), delegate->navigationController());
    EXPECT_TRUE(std::dynamic_pointer_cast<FirstDetailViewController>(split->detailViewController()));
    EXPECT_EQ(split->delegate(), delegate->rootViewController());
    EXPECT_EQ(delegate->rootViewController()->splitViewController(), split);
    EXPECT_EQ(delegate->rootViewController()->firstDetailViewController(), split->detailViewController());
    EXPECT_FALSE(Kravlo::sharedInstance()->isStarted());
    EXPECT_EQ(UserDefaults::standardUserDefaults().dataForKey(kTokenKey), toData("earlier"));

    // The application is reset and the device set again before the second launch.
    Ubiquity::signOut();
    UIApplication::resetForTesting();
    setDevice(UIUserInterfaceIdiom::Pad);
    launch();
    EXPECT_EQ(UserDefaults::standardUserDefaults().dataForKey(kTokenKey), toData("earlier")) << "not removed either";
}

// No launch is needed: the fixture's setup already left every key of the bundled
// InitialDefaults.plist readable with the same value. The non-empty check keeps the loop from
// passing vacuously.
TEST_F(LaunchTest, InitialDefaultsAreRegistered) {
    auto& defaults = UserDefaults::standardUserDefaults();
    auto file = PropertyList::read(*Bundle::main().pathForResource("InitialDefaults", "plist"));
    ASSERT_TRUE(file && file->isDictionary());
    ASSERT_FALSE(file->asDictionary().empty());
    for (auto& [key, value] : file->asDictionary()) EXPECT_EQ(defaults.objectForKey(key), value) << key;
}

// For 3.1, 4.0 and 7.1 the launch URL's file is copied exactly once, leaving one entry in the
// documents. It is opened at the first activation, which also clears fileToOpen. Reset and removal
// make each run start afresh.
TEST_F(LaunchTest, ALaunchURLIsTakenOnceOnEverySystem) {
    testsupport::writeFile(outside() / "Paper.pdf", "paper");
    for (const char* version : {"3.1", "4.0", "7.1"}) {
        SCOPED_TRACE(version);
        UIApplication::resetForTesting();
        fs::remove(documents() / "Paper.pdf");
        setDevice(UIUserInterfaceIdiom::Phone, version);
        // ViewingRoot records the viewers it opens. loadMainInterface builds the delegate without
        // launching, so app.launch is called by hand with the options.
        auto root = std::make_shared<ViewingRoot>();
        auto delegate = loadMainInterface(root);
        auto& app = UIApplication::sharedApplication();
        app.setDelegate(delegate);
        EXPECT_TRUE(app.launch(launchOptionsWithURL(URL::fileURL(outside() / "Paper.pdf"))));
        EXPECT_EQ(files::contentsOfDirectory(documents()).value(), std::vector<std::string>{"Paper.pdf"});
        // Opened at the first activation.
        ASSERT_EQ(root->viewers->size(), 1u);
        EXPECT_EQ(root->viewers->front()->shown.at(0).docURL, URL::fileURL(documents() / "Paper.pdf"));
        EXPECT_FALSE(root->fileToOpen());
    }
}

// The qualified call runs the base class's steps, not the subclass's. On 3.2 they answer false,
// take the file and record fileToOpen. On 4.3 they answer true and take nothing.
TEST_F(LaunchTest, BaseStepsOpenALaunchURLThemselvesOnlyBefore4) {
    testsupport::writeFile(outside() / "a.txt", "a");
    auto options = launchOptionsWithURL(URL::fileURL(outside() / "a.txt"));
    for (auto [version, answer] : {std::pair{"3.2", false}, std::pair{"4.3", true}}) {
        SCOPED_TRACE(version);
        fs::remove(documents() / "a.txt");
        setDevice(UIUserInterfaceIdiom::Phone, version);
        auto delegate = loadMainInterface();
        EXPECT_EQ(delegate->LantrelAppDelegate::didFinishLaunchingWithOptions(UIApplication::sharedApplication(), options),
                  answer);
        EXPECT_EQ(fs::exists(documents() / "a.txt"), !answer);
        EXPECT_EQ(delegate->rootViewController()->fileToOpen().has_value(), !answer);
    }
}

// The bundle's Info.plist lacks the key, but InitialDefaults.plist is copied so that registering
// the defaults does not stop the program. The main bundle path is restored right after launch.
TEST_F(LaunchTest, WithoutAnAPIKeyTheCrashReporterIsNotStarted) {
    testsupport::TempDir bundle;
    testsupport::writeFile(bundle / "Info.plist",
                           R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                           R"(<key>CFBundleIdentifier</key><string>com.zentak.quarlo</string></dict></plist>)");
    fs::copy_file(*Bundle::main().pathForResource("InitialDefaults", "plist"), bundle / "InitialDefaults.plist");
    Bundle::setMainBundlePath(bundle.path());
    LogCapture capture;
    launch();
    Bundle::setMainBundlePath(std::nullopt);
    EXPECT_FALSE(Kravlo::sharedInstance()->isStarted());
    EXPECT_TRUE(capture.contains("The crash reporter is not started"));
    EXPECT_TRUE(UIApplication::sharedApplication().keyWindow()) << "the application runs all the same";
}

// ---- Assertions ---------------------------------------------------------------

class DelegateDeathTest : public ShellFixture {
protected:
    // The threadsafe style re-runs the test binary for each death statement; it is set before the
    // base setup runs.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ShellFixture::SetUp();
    }
};

// In the first case the bundle has no InitialDefaults.plist, so constructing the first delegate,
// which registers the defaults, stops on the missing path. In the second case the file exists but
// does not parse. The bundle path is set inside the statements, so only the dying process sees it.
TEST_F(DelegateDeathTest, MissingInitialDefaultsStopsTheProgram) {
    testsupport::TempDir bundle;
    testsupport::writeFile(bundle / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)");
    EXPECT_DEATH(
        {
            Bundle::setMainBundlePath(bundle.path());
            // The class's first use registers the defaults.
            auto delegate = std::make_shared<LantrelAppDelegate_iPhone>();
        },
        "Assertion failure in .*: initialDefaultsPath != nil");
    testsupport::writeFile(bundle / "InitialDefaults.plist", "this is no property list");
    EXPECT_DEATH(
        {
            Bundle::setMainBundlePath(bundle.path());
            LantrelAppDelegate::registerInitialDefaults();
        },
        "initialDefaults != nil");
}

// Starts and stops must balance; one stop beyond the count stops the program on the assertion.
TEST_F(DelegateDeathTest, StoppingTheNetworkMoreOftenThanStartingStopsTheProgram) {
    auto delegate = std::make_shared<LantrelAppDelegate_iPhone>();
    delegate->didStartNetworking();
    delegate->didStopNetworking();
    EXPECT_DEATH(delegate->didStopNetworking(), "self.networkingCount > 0");
}

// ---- Services -----------------------------------------------------------------

TEST(SmartURL, Table) {
    struct Case {
        std::string_view text;
        std::optional<std::string> url;
    } cases[] = {
        {"  example.com\t", "http://example.com"},
        {"example.com/path?q=1#top", "http://example.com/path?q=1#top"},
        {"http://example.com", "http://example.com"},
        {"HTTPS://Example.org/A", "HTTPS://Example.org/A"},
        {"hTTp://x.org", "hTTp://x.org"},
        {"ftp://files.example.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"://nothing", std::nullopt},
        {"", std::nullopt},
        {" \t \t", std::nullopt},
        {"two words", std::nullopt},
        {"http://a b", std::nullopt},
        {"\nexample.com", std::nullopt},  // line ends are not trimmed
        {"\xC2\xA0" "example.com\xE2\x80\x83", "http://example.com"},
        {"localhost:8080/x", "http://localhost:8080/x"},
    };
    for (auto& c : cases) {
        auto url = LantrelAppDelegate::smartURLForString(c.text);
        // Comparing optionals makes a URL-versus-nil mismatch print both sides.
        EXPECT_EQ(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt, c.url) << "\"" << c.text << "\"";
    }
}

class ServicesTest : public ShellFixture {};

// Two calls give different paths in the temporary directory, named prefix, "-" and a UUID.
// substr(7) skips "upload-", which is 6 letters and the hyphen. The file itself is not made.
TEST_F(ServicesTest, TemporaryFilePathsAreFreshAndInTheTemporaryDirectory) {
    auto delegate = std::make_shared<LantrelAppDelegate_iPhone>();
    auto a = delegate->pathForTemporaryFileWithPrefix("upload");
    auto b = delegate->pathForTemporaryFileWithPrefix("upload");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), ApplicationHome::temporaryDirectory());
    std::string name = a.filename().string();
    ASSERT_TRUE(name.starts_with("upload-"));
    EXPECT_TRUE(UUID::parse(name.substr(7)));
    EXPECT_FALSE(fs::exists(a));
}

// The indicator follows the count. After two starts it is visible, after one stop still visible,
// and after the second stop it is hidden at zero.
TEST_F(ServicesTest, NetworkingCountDrivesTheIndicator) {
    auto delegate = std::make_shared<LantrelAppDelegate_iPhone>();
    auto& app = UIApplication::sharedApplication();
    delegate->didStartNetworking();
    delegate->didStartNetworking();
    EXPECT_EQ(delegate->networkingCount(), 2);
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    delegate->didStopNetworking();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    delegate->didStopNetworking();
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
    EXPECT_EQ(delegate->networkingCount(), 0);
}

// The flag is read back through the shared delegate. showAlert puts up one UIAlertView titled
// "Alert" with a single "OK" button and the delegate as its delegate. The browser's showAlert also
// gives an "Alert" titled view.
TEST_F(ServicesTest, AlertsAndTheMovingFlag) {
    auto delegate = launch();
    EXPECT_FALSE(delegate->movingFile());
    delegate->setMovingFile(true);
    EXPECT_TRUE(LantrelAppDelegate::sharedAppDelegate()->movingFile());
    delegate->showAlert("Something happened");
    auto& alerts = UIApplication::sharedApplication().shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    auto alert = std::dynamic_pointer_cast<UIAlertView>(alerts.front());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Alert");
    EXPECT_EQ(alert->message(), "Something happened");
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    EXPECT_EQ(alert->delegate(), std::dynamic_pointer_cast<UIAlertViewDelegate>(delegate));
    delegate->rootViewController()->showAlert("From the browser");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<UIAlertView>(alerts.back())->title(), "Alert");
}

// ---- Open URL: the Dropbox sign-in return ----------------------------------------

class DropboxBrowser : public UIViewController, public DropboxSignInReceiver {
public:
    // Records each URL it is given and answers accept, so a test chooses the browser's reply.
    bool configAuthURL(const URL& url) override {
        received.push_back(url.absoluteString());
        return accept;
    }
    std::vector<std::string> received;
    bool accept = true;
};

class DropboxReturnTest : public ShellFixture {
protected:
    // The Dropbox browser maker is installed before launch, and each browser it makes is kept in
    // browsers. TearDown installs an empty maker in its place.
    void SetUp() override {
        ShellFixture::SetUp();
        CloudViewController::setBrowserMaker(CloudViewController::Service::Dropbox, [this] {
            auto b = std::make_shared<DropboxBrowser>();
            browsers.push_back(b);
            return b;
        });
        delegate = launch();
    }
    void TearDown() override {
        CloudViewController::setBrowserMaker(CloudViewController::Service::Dropbox, {});
        ShellFixture::TearDown();
    }
    // The text must parse; the answer is deliverOpenURL's.
    bool open(std::string_view text) {
        auto url = URL::parse(text);
        EXPECT_TRUE(url) << text;
        return url && UIApplication::sharedApplication().deliverOpenURL(*url);
    }
    // The user opens the chooser from the root's Actions sheet and taps Dropbox.
    void chooseDropbox() {
        auto root = delegate->rootViewController();
        root->showStorageManager();
        root->cloudViewController()->cloudTableView()->tapRow({0, 2});
    }

    std::shared_ptr<LantrelAppDelegate> delegate;
    std::vector<std::shared_ptr<DropboxBrowser>> browsers;
};

// Without a chooser, and with a chooser that has no Dropbox browser yet, the return is declined
// and nothing lands in the documents.
TEST_F(DropboxReturnTest, WithoutChooserOrBrowserTheReturnIsDeclined) {
    EXPECT_FALSE(open("db-appkey://1/connect?oauth_token=t"));
    delegate->rootViewController()->showStorageManager();
    EXPECT_FALSE(open("db-appkey://1/connect?oauth_token=t")) << "chooser without a Dropbox browser";
    EXPECT_TRUE(files::contentsOfDirectory(documents()).value().empty()) << "nothing imported";
}

// The browser's own answer is passed back. A "db-" URL whose path names an existing file still
// goes to the browser (its third URL) and is not copied. After a fresh chooser and browser, only
// the newer browser gets the next return.
TEST_F(DropboxReturnTest, TheReturnGoesToTheNewestDropboxBrowser) {
    chooseDropbox();
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_TRUE(open("db-appkey://1/connect?oauth_token=t"));
    browsers[0]->accept = false;
    EXPECT_FALSE(open("db-appkey://1/cancel")) << "the browser's answer is the answer";
    EXPECT_EQ(browsers[0]->received, (std::vector<std::string>{"db-appkey://1/connect?oauth_token=t", "db-appkey://1/cancel"}));

    // A path naming a file does not make it a hand-over.
    browsers[0]->accept = true;
    testsupport::writeFile(outside() / "x.txt", "x");
    EXPECT_TRUE(open("db-x:" + URL::fileURL(outside() / "x.txt").path()));
    EXPECT_FALSE(fs::exists(documents() / "x.txt"));

    delegate->navigationController()->popToRootViewControllerAnimated(false);
    chooseDropbox();
    ASSERT_EQ(browsers.size(), 2u);
    EXPECT_TRUE(open("db-appkey://1/again"));
    EXPECT_EQ(browsers[1]->received, std::vector<std::string>{"db-appkey://1/again"});
    EXPECT_EQ(browsers[0]->received.size(), 3u);
}

// A first Dropbox screen (one that set up the session) that registers as such.
class FirstDropboxScreen : public DropboxBrowser {
public:
    // Makes the inherited addFirstScreen callable from the test.
    static void join(const std::shared_ptr<FirstDropboxScreen>& screen) { addFirstScreen(screen); }
};

// Of the registered first screens, the newest takes the return. Once newer is released the older
// one takes it. A kept chooser's browser comes before both, so older stays at one URL.
TEST_F(DropboxReturnTest, WithoutAKeptBrowserTheNewestLiveFirstScreenTakesTheReturn) {
    auto older = std::make_shared<FirstDropboxScreen>();
    auto newer = std::make_shared<FirstDropboxScreen>();
    FirstDropboxScreen::join(older);
    FirstDropboxScreen::join(newer);
    EXPECT_TRUE(open("db-appkey://1/one"));
    EXPECT_EQ(newer->received, std::vector<std::string>{"db-appkey://1/one"});
    newer.reset();
    EXPECT_TRUE(open("db-appkey://1/two"));
    EXPECT_EQ(older->received, std::vector<std::string>{"db-appkey://1/two"});

    // The browser of the kept chooser comes first.
    chooseDropbox();
    EXPECT_TRUE(open("db-appkey://1/three"));
    EXPECT_EQ(browsers[0]->received, std::vector<std::string>{"db-appkey://1/three"});
    EXPECT_EQ(older->received.size(), 1u);
    older.reset();
}

// The prefix must be exactly lower-case "db-". "DB-" is neither a return nor a file hand-over, and
// "dbx-" is declined; the browser receives nothing.
TEST_F(DropboxReturnTest, OnlyALowerCaseDbPrefixIsTheReturn) {
    chooseDropbox();
    EXPECT_FALSE(open("DB-appkey://1/connect")) << "not a file either";
    EXPECT_FALSE(open("dbx-appkey://1/connect"));
    EXPECT_TRUE(browsers[0]->received.empty());
}

// ---- Open URL: files handed over by other applications ----------------------------

class HandOverTest : public ShellFixture {
protected:
    // Delivers a file URL as another application would hand it over.
    bool handOver(const fs::path& path) {
        return UIApplication::sharedApplication().deliverOpenURL(URL::fileURL(path));
    }
};

// Even in the background the copy is made at once and its name recorded. The viewer opens only at
// becomeActive, which also clears the name and reloads the one-row table. The original stays where
// it was.
TEST_F(HandOverTest, TheFileIsCopiedAndOpenedWhenTheApplicationBecomesActive) {
    testsupport::writeFile(outside() / "Budget 2024.xlsx", "numbers");
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    auto& app = UIApplication::sharedApplication();
    app.enterBackground();
    EXPECT_TRUE(handOver(outside() / "Budget 2024.xlsx"));
    EXPECT_EQ(testsupport::readFile(documents() / "Budget 2024.xlsx"), "numbers");
    EXPECT_TRUE(fs::exists(outside() / "Budget 2024.xlsx")) << "a copy";
    EXPECT_EQ(root->fileToOpen(), "Budget 2024.xlsx");
    EXPECT_TRUE(root->viewers->empty()) << "opened only when active";
    app.becomeActive();
    ASSERT_EQ(root->viewers->size(), 1u);
    EXPECT_EQ(root->viewers->front()->shown.at(0).docURL, URL::fileURL(documents() / "Budget 2024.xlsx"));
    EXPECT_FALSE(root->fileToOpen());
    EXPECT_EQ(root->tableView()->numberOfRowsInSection(0), 1) << "the table was reloaded";
}

// notes.txt and notes-2.txt are taken, so the copy becomes notes-3.txt. The sorted listing is
// notes-2, notes-3, notes, giving row 1. The second hand-over makes notes-4.txt, now at row 2,
// although row 0 was set as current just before.
TEST_F(HandOverTest, ANameClashKeepsTheOldFileAndOpensTheNewCopy) {
    write("notes.txt", "old");
    write("notes-2.txt", "older");
    testsupport::writeFile(outside() / "notes.txt", "new");
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    auto& app = UIApplication::sharedApplication();
    app.enterBackground();
    EXPECT_TRUE(handOver(outside() / "notes.txt"));
    app.becomeActive();
    EXPECT_EQ(testsupport::readFile(documents() / "notes.txt"), "old");
    EXPECT_EQ(testsupport::readFile(documents() / "notes-2.txt"), "older");
    EXPECT_EQ(testsupport::readFile(documents() / "notes-3.txt"), "new");
    ASSERT_EQ(root->viewers->size(), 1u);
    EXPECT_EQ(root->viewers->front()->shown.at(0).docURL, URL::fileURL(documents() / "notes-3.txt"));
    // Its own row (the listing: notes-2.txt, notes-3.txt, notes.txt).
    EXPECT_EQ(root->currentIndexPath(), (NSIndexPath{0, 1}));

    // Again: the next number, and the last tapped row does not stand in.
    root->setCurrentIndexPath(NSIndexPath{0, 0});
    app.enterBackground();
    EXPECT_TRUE(handOver(outside() / "notes.txt"));
    app.becomeActive();
    EXPECT_EQ(testsupport::readFile(documents() / "notes-4.txt"), "new");
    EXPECT_EQ(root->viewers->back()->shown.at(0).docURL, URL::fileURL(documents() / "notes-4.txt"));
    EXPECT_EQ(root->currentIndexPath(), (NSIndexPath{0, 2}));
}

// A file already in the documents is not copied; only its name is recorded.
TEST_F(HandOverTest, AFileAlreadyInTheDocumentsFolderIsOpenedWhereItIs) {
    write("here.pdf", "here");
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    EXPECT_TRUE(handOver(documents() / "here.pdf"));
    EXPECT_EQ(files::contentsOfDirectory(documents()).value(), std::vector<std::string>{"here.pdf"});
    EXPECT_EQ(root->fileToOpen(), "here.pdf");
}

// The link is followed: the copy is a regular file with the target's contents.
TEST_F(HandOverTest, ALinkHandsOverTheFileItLeadsTo) {
    testsupport::writeFile(outside() / "real.txt", "real");
    fs::create_symlink(outside() / "real.txt", outside() / "alias.txt");
    launch();
    EXPECT_TRUE(handOver(outside() / "alias.txt"));
    EXPECT_EQ(files::typeOf(documents() / "alias.txt"), files::FileType::Regular);
    EXPECT_EQ(testsupport::readFile(documents() / "alias.txt"), "real");
}

// Each URL is declined and no file name is recorded. Nothing is copied into the documents or
// beside them, and the refusal is logged with "Cannot take".
TEST_F(HandOverTest, WhatCannotBeCopiedIsDeclinedAndNotRecorded) {
    auto delegate = launch();
    auto root = delegate->rootViewController();
    testsupport::writeFile(outside() / "evil", "evil");
    LogCapture capture;
    const std::string cases[] = {
        URL::fileURL(outside() / "missing.pdf").absoluteString(),  // no such file
        "file://" + outside().string() + "/a/..%2F..%2Fevil",       // a name with "/"
        "file://" + outside().string() + "/..",                     // ".."
        "https://example.org/file.pdf",                             // no file
        "file://otherhost/tmp/x.pdf",                               // a file elsewhere
    };
    for (auto& text : cases) {
        auto url = URL::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_FALSE(UIApplication::sharedApplication().deliverOpenURL(*url)) << text;
        EXPECT_FALSE(root->fileToOpen()) << text;
    }
    EXPECT_TRUE(files::contentsOfDirectory(documents()).value().empty());
    EXPECT_FALSE(fs::exists(documents().parent_path() / "evil"));
    EXPECT_TRUE(capture.contains("Cannot take"));
}

// On a pad the launch URL's file is copied and shown once in the detail pane.
TEST_F(HandOverTest, IPadTakesTheFileToo) {
    testsupport::writeFile(outside() / "pad.txt", "pad");
    auto pane = std::make_shared<RecordingPane>();
    launchPad(pane, UIInterfaceOrientation::Portrait, launchOptionsWithURL(URL::fileURL(outside() / "pad.txt")));
    EXPECT_EQ(testsupport::readFile(documents() / "pad.txt"), "pad");
    ASSERT_EQ(pane->shown.size(), 1u);
    EXPECT_EQ(pane->shown[0].docURL, URL::fileURL(documents() / "pad.txt"));
}

}  // namespace
