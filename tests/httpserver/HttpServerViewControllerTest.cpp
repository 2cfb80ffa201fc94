// The Wi-Fi screen: its rows, the server it runs while shown (reached with
// curl at the address and with the credentials the screen shows), the
// address shown (the interface's, or the one address listened on), failure
// to start, the end of the server when the screen leaves, and the address
// lookup with its optional echo service.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "HTTPTestSupport.h"
#include "AvahiTestDaemon.h"
#include "MockServer.h"
#include "TestSupport.h"
#include "httpserver/HttpServerViewController.h"
#include "httpserver/MyHTTPConnection.h"
#include "httpserver/localhostAddresses.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundThreads.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIWindow.h"

namespace fs = std::filesystem;
using namespace platform;
using httptest::shellQuote;

namespace {

// Each test gets a fresh UIApplication, an application home in a temporary folder, and a window
// whose navigation controller has a placeholder root. Screens are pushed onto it and popped off
// it. Class-wide settings are put in place before each test and restored after it.
class WiFiScreen : public ::testing::Test {
protected:
    void SetUp() override {
        UIApplication::resetForTesting();
        home_.emplace(dir_.path() / "home");
        // Port 0 lets the screen's server take any free port; TearDown restores the default port.
        HttpServerViewController::setPort(0);
        HttpServerViewController::setListenAddress("localhost");
        // With no echo URL, the address lookup asks no outside service.
        localhostAddresses::setAddressEchoURL(std::nullopt);
        window_ = std::make_shared<UIWindow>();
        // The placeholder root lets a pushed screen be popped again, which is how a test makes the
        // screen leave.
        nav_ = UINavigationController::withRootViewController(std::make_shared<UIViewController>());
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
    }
    // The navigation controller and window are released first so that any shown screen leaves and
    // its server stops before the application is reset.
    void TearDown() override {
        nav_.reset();
        window_.reset();
        UIApplication::resetForTesting();
        // Let late lookups arrive while nothing listens any more.
        RunLoop::main().runFor(0.05);
        // These settings are class-wide and outlive a test, so they go back to their defaults for
        // later tests.
        HttpServerViewController::setPort(HttpServerViewController::kDefaultPort);
        HttpServerViewController::setListenAddress("");
        home_.reset();
    }

    // Pushes a new screen and waits until its address row is settled.
    std::shared_ptr<HttpServerViewController> show() {
        auto screen = std::make_shared<HttpServerViewController>(UITableViewStyle::Plain);
        nav_->pushViewController(screen, false);
        // "Initializing..." is the address text before it is settled; the wait is bounded by 10.
        RunLoop::main().runUntil([&] { return screen->addressText() != "Initializing..."; }, 10);
        return screen;
    }

    std::string rowText(HttpServerViewController& screen, std::int64_t row) {
        auto cell = screen.tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
        // A missing cell yields a marker string instead of a null dereference, so the comparison
        // fails with a readable value.
        return cell ? cell->textLabel()->text() : "<no cell>";
    }

    // Runs a command on another thread while the main run loop (the
    // server's) turns.
    std::string runWhileServing(const std::string& command, int* status = nullptr) {
        // The server runs on the main run loop, which only this thread turns. A blocking command
        // here would starve it, so the command runs on another thread while runUntil turns the
        // loop, for at most 60.
        auto result = std::async(std::launch::async, [command] {
            int s = -1;
            std::string out = testsupport::runCommand(command, &s);
            return std::make_pair(s, out);
        });
        RunLoop::main().runUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60);
        auto [s, out] = result.get();
        if (status) *status = s;
        return out;
    }
    httptest::CurlResult curl(const std::string& args) {
        httptest::CurlResult r;
        // The same curl invocation as httptest::curl, but run through runWhileServing so the main
        // loop keeps serving.
        r.output = runWhileServing("curl -sS -i --max-time 20 " + args + " 2>/dev/null", &r.exitCode);
        r.replies = httptest::parseCurlOutput(r.output);
        return r;
    }
    std::string credentials(const HttpServerViewController& screen) {
        // Digest authentication with the user and password the screen shows, quoted as one shell
        // word.
        return "--digest -u " + shellQuote(screen.userName() + ":" + screen.password());
    }
    // The address the screen shows, with a path.
    std::string url(const HttpServerViewController& screen, const std::string& path) {
        return shellQuote(screen.addressText() + path);
    }

    testsupport::TempDir dir_;
    std::optional<ApplicationHomeScope> home_;
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UINavigationController> nav_;
};

}  // namespace

TEST_F(WiFiScreen, RowsShowInstructionsAddressAndCredentials) {
    // Avahi is needed because this test also waits for the Bonjour publication.
    testsupport::AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    auto screen = show();
    EXPECT_EQ(screen->title(), "WiFi Server");
    EXPECT_EQ(screen->numberOfSectionsInTableView(*screen->tableView()), 1);
    // Two instruction rows, then the address, the user and the password.
    ASSERT_EQ(screen->tableView()->numberOfRowsInSection(0), 5);

    // The server listens on loopback only: that is the address to use.
    const std::string address = fmt::format("http://127.0.0.1:{}", screen->httpServer()->port());
    struct Row {
        std::string text;
        double size;
        NSTextAlignment alignment;
        UIColor color;
    };
    // Instruction rows are small, dark gray and left-aligned; the rows to type in are larger, blue
    // and centered.
    const Row rows[] = {
        {"Point your web browser to following address", 13, NSTextAlignment::Left, UIColor::darkGrayColor()},
        {"to import/export files from Quarlo:", 13, NSTextAlignment::Left, UIColor::darkGrayColor()},
        {address, 15, NSTextAlignment::Center, UIColor::blueColor()},
        {"User: lantrel", 15, NSTextAlignment::Center, UIColor::blueColor()},
        {"Password: " + screen->password(), 15, NSTextAlignment::Center, UIColor::blueColor()},
    };
    for (std::int64_t i = 0; i < 5; ++i) {
        auto cell = screen->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(i, 0));
        ASSERT_TRUE(cell) << i;
        EXPECT_EQ(cell->textLabel()->text(), rows[i].text) << i;
        EXPECT_EQ(cell->textLabel()->font().pointSize, rows[i].size) << i;
        EXPECT_EQ(cell->textLabel()->textAlignment(), rows[i].alignment) << i;
        EXPECT_EQ(cell->textLabel()->textColor(), rows[i].color) << i;
        EXPECT_TRUE(cell->textLabel()->adjustsFontSizeToFitWidth()) << i;
        EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyle::None) << i;
        EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    }
    // The generated password is 12 characters long.
    EXPECT_EQ(screen->password().size(), 12u);
    EXPECT_EQ(*screen->httpServer()->type(), "_http._tcp.");
    // Announced by Bonjour under the host's name, at the port shown.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return screen->httpServer()->publishedName().has_value(); }, 20))
        << avahi.daemonLog();
    EXPECT_EQ(screen->httpServer()->publishedName(), testsupport::AvahiTestDaemon::kHostName);
    const auto seen = avahi.waitForService("_http._tcp", testsupport::AvahiTestDaemon::kHostName);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, screen->httpServer()->port());
}

TEST_F(WiFiScreen, TheServerServesDocumentsOnlyWithTheShownCredentials) {
    testsupport::writeFile(ApplicationHome::documents() / "notes.txt", "my notes");
    auto screen = show();
    ASSERT_TRUE(screen->httpServer()->isRunning());

    // Both a request without credentials and one with a wrong password are refused with 401.
    EXPECT_EQ(curl(url(*screen, "/notes.txt")).last().status, 401);
    EXPECT_EQ(curl("--digest -u lantrel:guess " + url(*screen, "/notes.txt")).last().status, 401);
    const auto file = curl(credentials(*screen) + " " + url(*screen, "/notes.txt"));
    EXPECT_EQ(file.last().status, 200) << file.output;
    EXPECT_EQ(file.last().body, "my notes");
    const auto listing = curl(credentials(*screen) + " " + url(*screen, "/"));
    // The directory listing's title names the server.
    EXPECT_NE(listing.last().body.find("<title>Files from " + screen->httpServer()->name() + "</title>"),
              std::string::npos)
        << listing.last().body;

    // An upload reaches the Documents folder and is announced on the main
    // thread.
    std::atomic<int> announced{0};
    // Only announcements made on the main thread are counted, so a count of 1 shows one
    // announcement and that it came on the main thread.
    auto token = NotificationCenter::defaultCenter().addObserver(std::string(NewFileUploadedNotification), nullptr,
                                                                 [&](const Notification&) {
                                                                     if (RunLoop::isMainThread()) ++announced;
                                                                 });
    testsupport::writeFile(dir_.path() / "up.txt", "uploaded");
    // curl's -F sends a multipart form upload of the file to the root path.
    const auto up = curl(credentials(*screen) + " -F " + shellQuote("file=@" + (dir_.path() / "up.txt").string()) +
                         " " + url(*screen, "/"));
    // Removed before the checks because the observer captures the local counter by reference.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(up.last().status, 200);
    EXPECT_EQ(testsupport::readFile(ApplicationHome::documents() / "up.txt"), "uploaded");
    EXPECT_EQ(announced, 1);
}

TEST_F(WiFiScreen, EachStartHasANewPasswordAndLeavingStopsTheServer) {
    auto first = show();
    const std::string firstPassword = first->password();
    const std::string firstURL = url(*first, "/");
    const std::string firstCredentials = credentials(*first);
    EXPECT_EQ(curl(firstCredentials + " " + firstURL).last().status, 200);

    nav_->popViewControllerAnimated(false);
    // Popping the screen stops its server right away, with no run loop turn in between.
    EXPECT_FALSE(first->httpServer()->isRunning());
    int status = 0;
    // The 5-second limit bounds the attempt; a nonzero exit status shows the old address no longer
    // answers.
    runWhileServing("curl -sS --max-time 5 " + firstURL + " >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0) << "nothing listens after the screen left";

    auto second = show();
    EXPECT_NE(second->password(), firstPassword);
    EXPECT_EQ(curl(credentials(*second) + " " + url(*second, "/")).last().status, 200);
    // The new server refuses the first screen's password.
    EXPECT_EQ(curl("--digest -u " + shellQuote("lantrel:" + firstPassword) + " " + url(*second, "/")).last().status, 401);
}

TEST_F(WiFiScreen, APortInUseShowsTheErrorAndNoAddressReplacesIt) {
    // A server started on the main thread holds the port, so the screen's own server fails to
    // start on it.
    HTTPServer occupant;
    occupant.setInterface("localhost");
    ASSERT_TRUE(occupant.start());
    HttpServerViewController::setPort(occupant.port());

    auto screen = std::make_shared<HttpServerViewController>();
    nav_->pushViewController(screen, false);
    EXPECT_EQ(rowText(*screen, 2), "Error starting web server");
    // The password row stays empty when the server did not start.
    EXPECT_EQ(rowText(*screen, 4), "");
    Value addresses = Value::dictionary();
    addresses.set("en0", "10.0.0.7");
    // A lookup result naming an interface does not replace the error text.
    screen->displayInfoUpdate(&addresses);
    RunLoop::main().runFor(0.2);  // the screen's own lookup arrives too
    EXPECT_EQ(rowText(*screen, 2), "Error starting web server");
    EXPECT_EQ(screen->password(), "");
}

TEST_F(WiFiScreen, TheAddressOfEn0ThenEn1ThenTheFirstInterfaceThatIsNotLoopback) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> addresses;
        std::optional<std::string> shown;
    };
    // The order is en0, then en1, then the first other interface by name, skipping "lo". In the
    // third case, eth0, eth1 and wlan0 remain after "lo" is dropped, and eth0 comes first, giving
    // 10.0.0.3. "www" is treated as no interface, so the fifth case shows nothing.
    const Case cases[] = {
        {"en0 wins", {{"en1", "10.0.0.1"}, {"en0", "10.0.0.2"}, {"eth0", "10.0.0.3"}}, "10.0.0.2"},
        {"en1 next", {{"en1", "10.0.0.1"}, {"eth0", "10.0.0.3"}}, "10.0.0.1"},
        {"first by name", {{"wlan0", "192.168.1.5"}, {"lo", "127.0.0.1"}, {"eth1", "10.0.0.9"}, {"eth0", "10.0.0.3"}}, "10.0.0.3"},
        {"loopback only", {{"lo", "127.0.0.1"}}, std::nullopt},
        {"the echo is no interface", {{"www", "203.0.113.1"}, {"lo", "127.0.0.1"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Value addresses = Value::dictionary();
        for (const auto& [name, address] : c.addresses) addresses.set(name, address);
        EXPECT_EQ(HttpServerViewController::addressToShow(addresses), c.shown) << c.name;
    }
}

TEST_F(WiFiScreen, OnEveryInterfaceTheInterfaceIsShownBoundToOneAddressThatAddress) {
    Value en0 = Value::dictionary();
    en0.set("en0", "10.20.30.40");
    en0.set("lo", "127.0.0.1");
    Value loopback = Value::dictionary();
    loopback.set("lo", "127.0.0.1");
    struct Case {
        const Value& addresses;
        std::string_view listening;
        std::optional<std::string> shown;
    };
    // A wildcard or empty listening address shows an interface's address, or nothing when only
    // loopback exists. Any other listening address is shown as is, whatever the interfaces.
    const Case cases[] = {
        {en0, "0.0.0.0", "http://10.20.30.40:8080"},
        {en0, "", "http://10.20.30.40:8080"},
        {loopback, "0.0.0.0", std::nullopt},
        {en0, "127.0.0.1", "http://127.0.0.1:8080"},
        {loopback, "10.1.2.3", "http://10.1.2.3:8080"},
        {Value::dictionary(), "192.168.7.7", "http://192.168.7.7:8080"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpServerViewController::urlToShow(c.addresses, c.listening, 8080), c.shown) << c.listening;

    // The screen's server listens on loopback only: its address is there
    // before any lookup ends, and no interface replaces it.
    auto screen = std::make_shared<HttpServerViewController>();
    nav_->pushViewController(screen, false);
    const std::string bound = fmt::format("http://127.0.0.1:{}", screen->httpServer()->port());
    EXPECT_EQ(rowText(*screen, 2), bound);
    // A null lookup result, carrying no dictionary, is tried too.
    const Value* lookups[] = {&en0, &loopback, nullptr};
    for (const Value* addresses : lookups) {
        screen->displayInfoUpdate(addresses);
        EXPECT_EQ(rowText(*screen, 2), bound);
    }
    RunLoop::main().runFor(0.2);  // the screen's own lookup arrives too
    EXPECT_EQ(rowText(*screen, 2), bound);
}

TEST_F(WiFiScreen, ALookupThatEndsAfterTheScreenLeftChangesNothing) {
    auto screen = show();
    const std::string shown = rowText(*screen, 2);
    nav_->popViewControllerAnimated(false);
    Value addresses = Value::dictionary();
    addresses.set("en0", "10.9.9.9");
    // Posted from another thread, as a real lookup is; the runFor lets any delivery to the main
    // loop happen before the check.
    std::thread([addresses] {
        NotificationCenter::defaultCenter().post(std::string(LocalhostAdressesResolvedNotification), nullptr, addresses);
    }).join();
    RunLoop::main().runFor(0.1);
    EXPECT_EQ(screen->addressText(), shown);

    // A screen already gone is not reached either.
    std::weak_ptr<HttpServerViewController> weak = screen;
    screen.reset();
    EXPECT_TRUE(weak.expired());
    // The screen is destroyed, so this post checks that a late lookup reaches nothing and does not
    // fail.
    std::thread([addresses] {
        NotificationCenter::defaultCenter().post(std::string(LocalhostAdressesResolvedNotification), nullptr, addresses);
    }).join();
    RunLoop::main().runFor(0.1);
}

// ---------------------------------------------------------------------------
// The lookup

namespace {

// The dictionary of the next "LocalhostAdressesResolved", and the thread it
// came on.
struct Resolved {
    // Holds the dictionary and whether the notification was delivered on the main thread.
    std::promise<std::pair<Value, bool>> promise;
    NotificationCenter::Token token;
    Resolved() {
        token = NotificationCenter::defaultCenter().addObserver(
            std::string(LocalhostAdressesResolvedNotification), nullptr, [this](const Notification& n) {
                // The exchange lets only the first notification set the promise, since a promise
                // can be fulfilled once. The deep copy keeps the test's dictionary apart from the
                // poster's.
                if (!done.exchange(true)) promise.set_value({n.userInfo.deepCopy(), RunLoop::isMainThread()});
            });
    }
    // The observer captures this, so it must be removed before the object goes.
    ~Resolved() { NotificationCenter::defaultCenter().removeObserver(token); }
    std::atomic<bool> done{false};
};

}  // namespace

TEST(LocalhostAddresses, InterfacesAreListedOnABackgroundThread) {
    localhostAddresses::setAddressEchoURL(std::nullopt);
    Resolved resolved;
    auto future = resolved.promise.get_future();
    localhostAddresses::listInBackground();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [addresses, onMain] = future.get();
    // listInBackground delivers its result off the main thread.
    EXPECT_FALSE(onMain);
    EXPECT_EQ(addresses["lo"].toString(), "127.0.0.1") << addresses.description();
    EXPECT_FALSE(addresses.contains("www")) << "no echo service configured, none asked";
    // The background result matches a direct listing of the interfaces.
    EXPECT_EQ(addresses, localhostAddresses::interfaceAddresses());
    // The thread is joined as the application's end joins it.
    BackgroundThreads::stopAll();
    // After stopAll no background thread is left.
    EXPECT_EQ(BackgroundThreads::count(), 0u);
}

TEST(LocalhostAddresses, TheEchoServiceIsAskedOnlyWhenConfigured) {
    mocks::MockServer echo;
    // The mock echo service answers with a fixed public address.
    echo.route("GET", "/ip", {.body = "203.0.113.9"});
    localhostAddresses::setAddressEchoURL(echo.url("/ip"));
    {
        Resolved resolved;
        localhostAddresses::list();
        auto [addresses, onMain] = resolved.promise.get_future().get();
        EXPECT_EQ(addresses["www"].toString(), "203.0.113.9");
        // A configured echo service is asked once per lookup.
        EXPECT_EQ(echo.requests().size(), 1u);
    }
    // A service that does not answer leaves "www" out; the result still comes.
    echo.route("GET", "/ip", {.status = 500, .body = "no"});
    {
        Resolved resolved;
        localhostAddresses::list();
        auto [addresses, onMain] = resolved.promise.get_future().get();
        // With the service failing, the lookup still delivers the interfaces, just without "www".
        EXPECT_FALSE(addresses.contains("www"));
        EXPECT_TRUE(addresses.contains("lo"));
    }
    localhostAddresses::setAddressEchoURL(std::nullopt);
    {
        Resolved resolved;
        localhostAddresses::list();
        EXPECT_FALSE(resolved.promise.get_future().get().first.contains("www"));
        // Only the first two rounds asked the service; with no URL configured, the count stays at
        // 2.
        EXPECT_EQ(echo.requests().size(), 2u);
    }
}
