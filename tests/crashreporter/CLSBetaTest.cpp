// The test-build check against the service's stand-in over TLS: the update
// endpoint comes from the settings, the request carries the build and the
// enciphered identification, the answer becomes an update record with the
// alert's texts.

#include <gtest/gtest.h>

#include "MockServer.h"
#include "RunLoopWait.h"
#include "TestSupport.h"
#include "crashreporter/CLSBetaClient.h"
#include "crashreporter/CLSBetaUpdate.h"
#include "crashreporter/CLSSettingsClient.h"
#include "platform/Bundle.h"
#include "platform/RunLoop.h"
#include "platform/net/ServerTrust.h"

using platform::Value;

namespace {

// The service is told to register this key and bundle before any request is made.
constexpr const char* kAPIKey = "89abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kBetaBundle = "com.zentak.quarlo";

// build can be changed during a test to act as a tester who is already running the offered build.
class BetaDelegate : public CLSSettingsClientDelegate {
public:
    std::string APIKey() const override { return kAPIKey; }
    std::string bundleId() const override { return kBetaBundle; }
    std::string bundleVersion() const override { return build; }
    std::optional<std::string> shortBundleVersion() const override { return "1.2"; }
    std::map<std::string, std::string> executableSlices() const override { return {{"x86_64", "cafe"}}; }
    // This is the identification the service deciphers, so it is checked in what the service
    // received.
    std::map<std::string, std::string> identificationDictionary() const override { return {{"model", "Linux"}}; }
    std::string build = "40";
};

template <typename Result, typename Start>
Result wait(Start start) {
    // Lets calls name only the result type; waitForCompletion supplies the completion callback
    // that start receives.
    return waitForCompletion<Result>(start);
}

class CLSBetaTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        service.command({{"cmd", "crash_register"}, {"api_key", kAPIKey}, {"bundle_id", kBetaBundle}});
        settingsClient.setDelegate(&delegate);
        betaClient.setDelegate(&delegate);
    }
    void TearDown() override { platform::ServerTrust::setAdditionalCAFile(""); }

    // Loads the settings from the service and reads beta.update_endpoint; if loading fails, the
    // EXPECT records it and the lookup runs on an empty Value.
    std::optional<platform::URL> endpoint() {
        auto settings = wait<platform::Expected<Value>>([&](auto done) { settingsClient.loadSettingsWithCompletion(done); });
        EXPECT_TRUE(settings.has_value());
        return platform::URL::parse(settings.value_or(Value())["beta"]["update_endpoint"].toString());
    }
    // The optional URL is passed through unchanged, so a missing endpoint can be tested too.
    platform::Expected<Value> check(const std::optional<platform::URL>& url) {
        return wait<platform::Expected<Value>>([&](auto done) { betaClient.getUpdateWithURL(url, done); });
    }

    mocks::MockServer service{{.tls = true, .modules = {"crash_service.py"}}};
    BetaDelegate delegate;
    CLSSettingsClient settingsClient{*platform::URL::parse(service.baseURL())};
    CLSBetaClient betaClient{*platform::URL::parse("https://127.0.0.1/")};
};

}  // namespace

TEST_F(CLSBetaTest, ANewerBuildIsOfferedOnlyToOtherBuilds) {
    const auto url = endpoint();
    ASSERT_TRUE(url);
    // The query order is build_version, then display_version from shortBundleVersion, then
    // instance, which equals the client's instanceIdentifier.
    EXPECT_EQ(betaClient.appendUpdateQueryParamsToURL(url)->query(),
              "build_version=40&display_version=1.2&instance=" + betaClient.instanceIdentifier());

    auto none = check(url);
    ASSERT_TRUE(none.has_value()) << none.error().description();
    // Before anything is published, the answer has no url.
    EXPECT_FALSE(none->get("url"));

    service.command({{"cmd", "crash_beta"}, {"bundle_id", kBetaBundle}, {"build_version", "41"},
                     {"version_string", "1.3 (41)"}, {"url", "https://127.0.0.1/install/41"}});
    auto offered = check(url);
    ASSERT_TRUE(offered.has_value()) << offered.error().description();
    // A null bundle makes the update use its default texts.
    const CLSBetaUpdate update(*offered, nullptr);
    EXPECT_EQ(update.url()->absoluteString(), "https://127.0.0.1/install/41");
    EXPECT_EQ(update.version(), "1.3 (41)");

    delegate.build = "41";  // the tester runs the new build: nothing more to offer
    auto current = check(url);
    ASSERT_TRUE(current.has_value());
    EXPECT_FALSE(current->get("url"));

    auto received = service.command({{"cmd", "crash_received"}});
    // Three checks were recorded, and the last one carries the changed build 41.
    ASSERT_EQ(received["beta_checks"].size(), 3u);
    EXPECT_EQ(received["beta_checks"][2]["build_version"], "41");
    // The settings request and the three checks each sent an identification
    // the service deciphered.
    ASSERT_EQ(received["identifications"].size(), 4u);
    EXPECT_EQ(received["identifications"][3], nlohmann::json({{"model", "Linux"}}));
}

TEST_F(CLSBetaTest, RefusalsAndUnusableEndpointsAreErrors) {
    const auto url = endpoint();
    ASSERT_TRUE(url);
    // The service answers 503 on the endpoint's path.
    service.command({{"cmd", "crash_fail"}, {"path", url->path()}, {"status", 503}});
    auto busy = check(url);
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().domain, "CLSBetaErrorDomain");
    EXPECT_EQ(busy.error().code, -1);

    // The key never goes in the clear, and nothing goes without an endpoint.
    for (const auto& unusable : {platform::URL::parse("http://127.0.0.1/beta"), std::optional<platform::URL>()}) {
        auto refused = check(unusable);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, -1);
    }
    // The count is zero after all three failed checks, so none of them was recorded as a check.
    EXPECT_EQ(service.command({{"cmd", "crash_received"}})["beta_checks"].size(), 0u);

    // Another application's key is refused by the service.
    struct Other : BetaDelegate {
        std::string APIKey() const override { return "0000000000000000000000000000000000000000"; }
    } other;
    betaClient.setDelegate(&other);
    auto unknown = check(url);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, -1);
}

TEST(CLSBetaUpdate, TextsFromTheTableOrTheDefaults) {
    const Value answer = Value::dictionary({{"url", "https://127.0.0.1/i"}, {"version_string", "2.0"}});
    // Without a bundle, the title and both button labels use the defaults.
    const CLSBetaUpdate plain(answer, nullptr);
    EXPECT_EQ(plain.promptTitle(), "New Build Available");
    EXPECT_EQ(plain.cancelLabel(), "Cancel");
    EXPECT_EQ(plain.installLabel(), "Install");

    testsupport::TempDir folder;
    // CFBundleName supplies the application name in the prompt message.
    testsupport::writeFile(folder / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleName</key><string>Quarlo</string>
<key>CFBundleVersion</key><string>40</string></dict></plist>)");
    std::filesystem::create_directories(folder / "en.lproj");
    // The strings table overrides only the install title, so Cancel keeps its default.
    testsupport::writeFile(folder / "en.lproj" / "Kravlo.strings",
                           "\"KravloDistributionPromptInstallTitle\" = \"Get it\";\n");
    const platform::Bundle bundle(folder.path());
    const CLSBetaUpdate update(answer, &bundle);
    EXPECT_EQ(update.promptMessage(), "A new version of Quarlo is available for testing.");
    EXPECT_EQ(update.installLabel(), "Get it");
    EXPECT_EQ(update.cancelLabel(), "Cancel");
}
