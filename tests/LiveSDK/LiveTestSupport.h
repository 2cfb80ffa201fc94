#pragma once

// What the OneDrive library's tests share: the stand-in of the service
// (tests/mocks/live.py) over TLS with the test CA, both hosts and the client
// id pointed at it, an application home of the test's own, a window to
// present the sign-in dialog from, recording delegates, and a run of the
// main loop that never hangs a test for ever.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LiveSDK/LiveConnectClient.h"
#include "LiveSDK/LiveSDK/Internal/LiveAuthStorage.h"
#include "MockServer.h"
#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/RunLoop.h"
#include "platform/PropertyList.h"
#include "platform/ServiceSettings.h"
#include "platform/security/SecItem.h"
#include "platform/net/ServerTrust.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace livetest {

// Runs the main run loop until the condition holds or 60 s of real time
// have passed (also in manual time, where the clock stands still).
inline bool spin(const std::function<bool()>& condition, double realSeconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    while (!condition()) {
        if (late()) return false;
        platform::RunLoop::main().runUntil([&] { return condition() || late(); });
    }
    return true;
}

// Runs what is ready on the main loop for a moment of real time.
inline void settle(double realSeconds = 0.3) {
    spin([] { return false; }, realSeconds);
}

class AuthRecorder : public LiveAuthDelegate {
public:
    struct Completed {
        LiveConnectSessionStatus status;
        std::shared_ptr<LiveConnectSession> session;
        platform::Value userState;
    };
    std::vector<Completed> completed;
    std::vector<std::pair<platform::Error, platform::Value>> failed;

    void authCompleted(LiveConnectSessionStatus status, const std::shared_ptr<LiveConnectSession>& session,
                       const platform::Value& userState) override {
        completed.push_back({status, session, userState});
    }
    void authFailed(const platform::Error& error, const platform::Value& userState) override {
        failed.emplace_back(error, userState);
    }
    std::size_t calls() const { return completed.size() + failed.size(); }
};

class OperationRecorder : public LiveDownloadOperationDelegate, public LiveUploadOperationDelegate {
public:
    std::vector<std::shared_ptr<LiveOperation>> succeeded;
    std::vector<std::pair<platform::Error, std::shared_ptr<LiveOperation>>> failed;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> downloadProgress;
    std::vector<std::size_t> pieceSizes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> uploadProgress;
    std::function<void()> onProgress;

    void liveOperationSucceeded(LiveOperation& operation) override { succeeded.push_back(operation.shared_from_this()); }
    void liveOperationFailed(const platform::Error& error, LiveOperation& operation) override {
        failed.emplace_back(error, operation.shared_from_this());
    }
    void liveDownloadOperationProgressed(const LiveOperationProgress& progress, const platform::Data& data,
                                         LiveOperation&) override {
        downloadProgress.emplace_back(progress.bytesTransferred(), progress.totalBytes());
        pieceSizes.push_back(data.size());
        if (onProgress) onProgress();
    }
    void liveUploadOperationProgressed(const LiveOperationProgress& progress, LiveOperation&) override {
        uploadProgress.emplace_back(progress.bytesTransferred(), progress.totalBytes());
    }
    std::size_t calls() const { return succeeded.size() + failed.size(); }
};

class LiveTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    platform::ApplicationHomeScope home{dir.path()};
    mocks::MockServer server{{.tls = true, .modules = {"live.py"}}};
    std::unique_ptr<platform::ServiceSettings::Override> settings;
    std::string clientId;
    std::shared_ptr<platform::UIViewController> root = std::make_shared<platform::UIViewController>();
    std::shared_ptr<platform::UIWindow> window;
    std::shared_ptr<AuthRecorder> auth = std::make_shared<AuthRecorder>();

    void SetUp() override {
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        const auto& live = server.settings()["Live"];
        clientId = live["ClientID"].get<std::string>();
        settings = std::make_unique<platform::ServiceSettings::Override>(
            std::initializer_list<platform::ServiceSettings::Override::Entry>{
                {"Live", "LoginHost", platform::Value(live["LoginHost"].get<std::string>())},
                {"Live", "APIHost", platform::Value(live["APIHost"].get<std::string>())},
                {"Live", "ClientID", platform::Value(clientId)}});
        platform::UIApplication::resetForTesting();
        window = std::make_shared<platform::UIWindow>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window.reset();
        platform::UIApplication::resetForTesting();
        settings.reset();
        platform::ServerTrust::setAdditionalCAFile("");
    }

    std::string host() const { return server.settings()["Live"]["APIHost"].get<std::string>(); }
    std::string base() const { return "https://" + host(); }

    // A token pair as the token endpoint gives it, its refresh token stored
    // for the client id (what an earlier sign-in leaves).
    nlohmann::json storedTokens() {
        auto tokens = server.command({{"cmd", "issue_tokens"}});
        LiveAuthStorage(clientId).setRefreshToken(tokens["refresh_token"].get<std::string>());
        return tokens;
    }
    nlohmann::json tokenRequests() { return server.command({{"cmd", "token_requests"}})["requests"]; }
    // A client started with the stored token, once its refresh has ended.
    std::unique_ptr<LiveConnectClient> signedInClient(std::vector<std::string> scopes = {"wl.signin", "wl.skydrive",
                                                                                          "wl.skydrive_update"}) {
        storedTokens();
        auto client = std::make_unique<LiveConnectClient>(clientId, scopes, auth);
        EXPECT_TRUE(spin([&] { return auth->calls() > 0; }));
        EXPECT_NE(client->session(), nullptr);
        auth->completed.clear();
        return client;
    }
    std::vector<mocks::RecordedRequest> requestsTo(std::string_view pathPrefix) {
        std::vector<mocks::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.path.starts_with(pathPrefix)) out.push_back(std::move(r));
        return out;
    }
    // The stored file (null when there is none) and the keychain item.
    platform::Value storedFile() const {
        auto value = platform::PropertyList::read(platform::ApplicationHome::library() / LiveAuthStorage::kFileName);
        return value ? *value : platform::Value();
    }
    static std::optional<std::string> keychainToken(const std::string& id) {
        platform::Value query = platform::Value::dictionary(
            {{std::string(platform::kSecClass), platform::Value(platform::kSecClassGenericPassword)},
             {std::string(platform::kSecAttrService), platform::Value(LiveAuthStorage::kKeychainService)},
             {std::string(platform::kSecAttrAccount), platform::Value(id)}});
        query.set(platform::kSecReturnData, true);
        platform::Value result;
        if (platform::SecItemCopyMatching(query, &result) != platform::errSecSuccess || !result.isData())
            return std::nullopt;
        return platform::toString(result.asData());
    }
};

}  // namespace livetest
