#pragma once

// What the Box library's tests share: the stand-in of the service
// (tests/mocks/box.py) with an SDK pointed at it, a recorder of the
// session's notifications, and waits that never hang a test for ever.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BoxSDK/BoxAPIOperation.h"
#include "BoxSDK/BoxSDK.h"
#include "BoxSDK/BoxSDKConstants.h"
#include "MockServer.h"
#include "platform/Digest.h"
#include "platform/NotificationCenter.h"
#include "platform/json/JSONSerialization.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLConnection.h"

namespace boxtest {

// Polls until the condition holds or 120 s have passed (a guard against a
// hang, generous for a loaded machine and the sanitizers); answers the
// condition.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until the operation has finished and its blocks have run.
inline void waitFor(const std::shared_ptr<platform::Operation>& operation) {
    ASSERT_TRUE(eventually([&] { return operation->isFinished(); })) << "the operation did not finish";
    operation->waitUntilFinished();
}

// True when the calling thread is the library's network thread.
inline bool onNetworkThread() { return BoxAPIOperation::globalAPIOperationNetworkThread().isCurrent(); }

// The notifications posted about one object (any name), with the thread
// they came on.
class NotificationRecorder {
public:
    struct Received {
        std::string name;
        platform::Value userInfo;
        bool onNetworkThread = false;
    };

    explicit NotificationRecorder(const void* object) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            "", object, [this](const platform::Notification& n) {
                std::lock_guard lock(mutex_);
                received_.push_back({n.name, n.userInfo, boxtest::onNetworkThread()});
            });
    }
    ~NotificationRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<Received> named(std::string_view name) const {
        std::vector<Received> out;
        for (auto& r : received())
            if (r.name == name) out.push_back(r);
        return out;
    }
    bool waitFor(std::string_view name, std::size_t count = 1) const {
        return eventually([&] { return named(name).size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    platform::NotificationCenter::Token token_;
};

// The stand-in of the service and an SDK of the test's own pointed at it,
// with the client id and secret the stand-in knows.
class BoxStandIn {
public:
    explicit BoxStandIn(bool tls = false) : server({.tls = tls, .modules = {"box.py"}}) {
        if (tls) platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        sdk.setAPIBaseURL(server.baseURL());
        sdk.filesManager()->setUploadBaseURL(server.baseURL() + "/api");
        sdk.OAuth2Session()->setClientID(server.settings()["Box"]["ClientID"].get<std::string>());
        sdk.OAuth2Session()->setClientSecret(server.settings()["Box"]["ClientSecret"].get<std::string>());
    }
    ~BoxStandIn() { drain(); }

    BoxParallelAPIQueueManager& queues() { return static_cast<BoxParallelAPIQueueManager&>(*sdk.queueManager()); }
    // Waits until no operation of the SDK is left.
    void drain() {
        for (const auto& queue : {queues().globalQueue(), queues().downloadsQueue(), queues().uploadsQueue()})
            queue->waitUntilAllOperationsAreFinished();
    }

    // Tokens as the token endpoint would give them, stored in the session.
    nlohmann::json signIn() {
        auto tokens = server.command({{"cmd", "issue_tokens"}});
        auto& session = *sdk.OAuth2Session();
        session.setAccessToken(tokens["access_token"].get<std::string>());
        session.setRefreshToken(tokens["refresh_token"].get<std::string>());
        session.setAccessTokenExpiration(
            platform::Date{platform::Date::now().secondsSince1970 + tokens["expires_in"].get<double>()});
        return tokens;
    }
    nlohmann::json state() { return server.command({{"cmd", "state"}}); }
    nlohmann::json tokenRequests() { return server.command({{"cmd", "token_requests"}})["requests"]; }
    void expireTokens() { server.command({{"cmd", "expire"}}); }
    void hold(std::string_view endpoint, std::string_view name, int times = 1) {
        server.command({{"cmd", "hold"}, {"endpoint", endpoint}, {"name", name}, {"times", times}});
    }
    // The requests the stand-in recorded whose path starts with the text.
    std::vector<mocks::RecordedRequest> requestsTo(std::string_view pathPrefix) {
        std::vector<mocks::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.path.starts_with(pathPrefix)) out.push_back(std::move(r));
        return out;
    }

    mocks::MockServer server;
    BoxSDK sdk;
};

// The address of the link with that text on the page at `page` (the
// stand-in's consent page: "Grant access", "Deny"), resolved against the
// page; throws when the page has no such link.
inline platform::URL linkOnPage(const platform::URL& page, std::string_view text) {
    auto result = platform::URLConnection::sendSynchronousRequest(platform::URLRequest(page));
    if (!result) throw std::runtime_error("the page " + page.absoluteString() + " did not load");
    const std::string html = platform::toString(result->data);
    const std::regex link("<a href=\"([^\"]*)\">" + std::string(text) + "</a>");
    std::smatch match;
    if (!std::regex_search(html, match, link)) throw std::runtime_error("no link " + std::string(text));
    std::string href = match[1].str();
    for (std::size_t at; (at = href.find("&amp;")) != std::string::npos;) href.replace(at, 5, "&");
    auto target = platform::URL::parse(href, page);
    if (!target) throw std::runtime_error("a bad link " + href);
    return *target;
}

// The SHA-1 of bytes in lower-case hex, as the stand-in reports it.
inline std::string sha1Hex(const platform::Data& data) { return platform::hexString(platform::Digest::sha1(data)); }

}  // namespace boxtest
