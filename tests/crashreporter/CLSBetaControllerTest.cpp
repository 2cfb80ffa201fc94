// The test-build offer against the service's stand-in over TLS, on the
// manual clock: one retry 900 s after a failure, suspension after an
// answer, the alert and its two buttons.

#include <gtest/gtest.h>

#include <chrono>

#include "MockServer.h"
#include "TestSupport.h"
#include "crashreporter/CLSBetaController.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "platform/net/ServerTrust.h"
#include "platform/ui/UIApplication.h"

using platform::Value;

namespace {

// kBetaPath is the request path that checks() counts and that the failure command targets.
constexpr const char* kKey = "89abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kBundle = "com.zentak.quarlo";
constexpr const char* kBetaPath = "/spi/v1/platforms/ios/apps/com.zentak.quarlo/beta/latest";

class Delegate : public CLSClientDelegate {
public:
    std::string APIKey() const override { return kKey; }
    std::string bundleId() const override { return kBundle; }
    std::string bundleVersion() const override { return "40"; }
};

class CLSBetaControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The extra CA file lets the TLS connection to the local service be trusted; TearDown
        // clears it again.
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        service.command({{"cmd", "crash_register"}, {"api_key", kKey}, {"bundle_id", kBundle}});
        client->setDelegate(&delegate);
        controller->setBetaClient(client);
        // The update endpoint points at the local service, and the suspension after an answer
        // lasts 3600 s, which the suspension test advances past.
        controller->setSettings(std::make_shared<CLSSettings>(
            "", Value::dictionary({{"beta", Value::dictionary({{"update_endpoint", service.baseURL() + kBetaPath},
                                                               {"update_suspend_duration", 3600}})}})));
    }
    void TearDown() override {
        settle();
        platform::ServerTrust::setAdditionalCAFile("");
    }

    // Runs the main run loop until done() holds or a real-time deadline passes; steady_clock is
    // used because the manual clock does not move by itself, and the final done() turns a timeout
    // into a failed assertion.
    static bool spin(const std::function<bool()>& done, double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        platform::RunLoop::main().runUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
        return done();
    }
    void settle() {
        // Three rounds of draining the controller's queue with an empty sync block and running the
        // main loop for 0.2 s let work that passes between the two run to completion.
        for (int i = 0; i < 3; ++i) {
            controller->queue()->sync([] {});
            spin([] { return false; }, 0.2);
        }
    }
    // Counts only update requests, ignoring any other request the service logged.
    std::size_t checks() {
        std::size_t n = 0;
        for (const auto& r : service.requests()) n += r.path == kBetaPath;
        return n;
    }
    // Makes the service offer build 41 with the given install URL.
    void publish(const std::string& url) {
        service.command({{"cmd", "crash_beta"}, {"bundle_id", kBundle}, {"build_version", "41"},
                         {"version_string", "1.3 (41)"}, {"url", url}});
    }

    // Declared first, so it is destroyed after the server, client and controller; the platform
    // clock moves only through Clock::advance.
    platform::ManualTimeScope time;
    mocks::MockServer service{{.tls = true, .modules = {"crash_service.py"}}};
    Delegate delegate;
    // The base URL is not where checks go; each check uses the update endpoint taken from the
    // settings.
    std::shared_ptr<CLSBetaClient> client = std::make_shared<CLSBetaClient>(*platform::URL::parse("about:blank"));
    std::shared_ptr<CLSBetaController> controller = std::make_shared<CLSBetaController>();
};

}  // namespace

TEST_F(CLSBetaControllerTest, AFailureSchedulesExactlyOneRetry) {
    // Every update request is answered with status 500.
    service.command({{"cmd", "crash_fail"}, {"path", kBetaPath}, {"status", 500}});
    controller->checkForUpdate();
    ASSERT_TRUE(spin([&] { return controller->isRetrying(); }));
    // While a retry is pending, another check or a return to the foreground must not send a
    // request, as the count of 1 below confirms.
    controller->checkForUpdate();
    controller->applicationWillEnterForeground();
    // One second short of the 900 s retry delay, so no retry has gone out yet.
    platform::Clock::advance(899);
    settle();
    EXPECT_EQ(checks(), 1u);
    // At 900 s the retry is sent as the second request; afterwards checks are suspended and no
    // retry is pending.
    platform::Clock::advance(1);
    ASSERT_TRUE(spin([&] { return controller->checksSuspended(); }));
    EXPECT_EQ(checks(), 2u);
    EXPECT_FALSE(controller->isRetrying());
}

TEST_F(CLSBetaControllerTest, AnAnswerWithoutURLShowsNothingButSuspends) {
    controller->checkForUpdate();
    // An answer without a URL still suspends checks.
    ASSERT_TRUE(spin([&] { return controller->checksSuspended(); }));
    settle();
    EXPECT_EQ(controller->updateAlert(), nullptr);
    EXPECT_EQ(controller->currentUpdate(), nullptr);
    // Suspended: a return to the foreground asks nothing until the
    // suspension (an hour here) ends.
    publish("https://127.0.0.1/install/41");
    // While suspended, returning to the foreground sends nothing, so the count stays at 1.
    controller->applicationWillEnterForeground();
    settle();
    EXPECT_EQ(checks(), 1u);
    // Moving the clock forward by the full 3600 s suspension ends it.
    platform::Clock::advance(3600);
    ASSERT_TRUE(spin([&] { return !controller->checksSuspended(); }));
    controller->applicationWillEnterForeground();
    ASSERT_TRUE(spin([&] { return controller->updateAlert() != nullptr; }));
    EXPECT_EQ(checks(), 2u);
}

TEST_F(CLSBetaControllerTest, CancelForgetsAndInstallOpensOnlyHttps) {
    struct Case {
        const char* url;
        bool install;
        bool opened;
    };
    for (const Case& c : {Case{"https://127.0.0.1/install/41", false, false},
                          Case{"https://127.0.0.1/install/41", true, true},
                          Case{"http://127.0.0.1/install/41", true, false}}) {
        SCOPED_TRACE(std::string(c.url) + (c.install ? " install" : " cancel"));
        publish(c.url);
        // Lifts the suspension left by the previous case, so that every case sends a fresh
        // request.
        controller->allowChecks();
        // The shared application's list of opened URLs grows across cases, so only the change is
        // compared.
        const auto openedBefore = platform::UIApplication::sharedApplication().openedURLs().size();
        controller->checkForUpdate();
        std::shared_ptr<platform::UIAlertView> alert;
        ASSERT_TRUE(spin([&] { return (alert = controller->updateAlert()) != nullptr; }));
        EXPECT_EQ(alert->title(), "New Build Available");
        // The version string appears in the message after a line break.
        EXPECT_NE(alert->message().find("\n1.3 (41)"), std::string::npos) << alert->message();
        // Install is the first other button; cancel is the cancel button.
        ASSERT_TRUE(alert->tapButtonAtIndex(c.install ? alert->firstOtherButtonIndex() : alert->cancelButtonIndex()));
        EXPECT_EQ(controller->updateAlert(), nullptr);
        const auto& opened = platform::UIApplication::sharedApplication().openedURLs();
        EXPECT_EQ(opened.size(), openedBefore + (c.opened ? 1 : 0));
        if (c.opened) {
            EXPECT_EQ(opened.back().absoluteString(), c.url);
        }
        // The update record is kept after install and cleared after cancel.
        EXPECT_EQ(controller->currentUpdate() == nullptr, !c.install);
        if (!c.install) {
            // Forgotten: the next return shows nothing (checks are suspended).
            controller->applicationWillEnterForeground();
            settle();
            EXPECT_EQ(controller->updateAlert(), nullptr);
        }
    }
}
