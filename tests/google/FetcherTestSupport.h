#pragma once

// What the fetcher tests share: a TLS stand-in trusted through the test CA,
// a private application home (its tmp/ receives the downloads' temporary
// files), a recorder of the one report a fetch makes, and an authorizer
// whose token refresh the test holds and releases.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MockServer.h"
#include "TestSupport.h"
#include "google/GTMHTTPFetcher.h"
#include "platform/ApplicationHome.h"
#include "platform/InputStream.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace fetchtest {

using platform::Data;
using platform::Error;
using platform::URLRequest;

inline URLRequest request(const std::string& url) { return *URLRequest::withString(url); }

inline Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

inline std::string text(const std::optional<Data>& data) { return data ? std::string(data->begin(), data->end()) : "(nil)"; }

// Runs the calling thread's loop until the condition holds; the cap only
// keeps a broken build from hanging, nothing is timed.
inline bool runUntil(const std::function<bool()>& condition, double cap = 300) {
    return platform::RunLoop::current().runUntil(condition, cap);
}

// Runs the loop for that much real time, also while the clock seam stands
// still (a run of the loop measures its time-out on the clock seam).
inline void runRealFor(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    platform::RunLoop::current().runUntil([&] { return std::chrono::steady_clock::now() >= end; });
}

// Every report of a fetch, from the finished selector and the block.
struct Reports {
    int selectorCalls = 0;
    int blockCalls = 0;
    std::optional<Data> data;
    std::optional<Error> error;
    std::vector<std::string> order;

    int calls() const { return selectorCalls + blockCalls; }
    bool done() const { return calls() > 0; }

    GTMHTTPFetcher::CompletionBlock block() {
        return [this](const std::optional<Data>& d, const std::optional<Error>& e) {
            ++blockCalls;
            order.push_back("block");
            data = d;
            error = e;
        };
    }
    GTMHTTPFetcher::FinishedSelector selector() {
        return [this](GTMHTTPFetcher&, const std::optional<Data>& d, const std::optional<Error>& e) {
            ++selectorCalls;
            order.push_back("selector");
            data = d;
            error = e;
        };
    }
};

// Counts the fetcher notifications posted about one fetcher.
class NotificationLog {
public:
    explicit NotificationLog(const void* object) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            "", object, [this](const platform::Notification& n) {
                if (n.name.rfind("kGTMHTTPFetcher", 0) == 0) names.push_back(n.name);
            });
    }
    ~NotificationLog() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<std::string> names;

private:
    platform::NotificationCenter::Token token_;
};

// Signs with "Authorization: Bearer <token>". While `holdRefresh` is set,
// requests wait for refreshNow(); primeForRefresh() switches to the next
// token.
class TestAuthorizer : public GTMFetcherAuthorizationProtocol {
public:
    std::string token = "t1";
    bool refreshable = true;
    bool holdRefresh = false;
    int primeCalls = 0;
    int stopAllCalls = 0;
    int authorizeCalls = 0;
    std::optional<Error> failWith;
    std::vector<std::pair<std::shared_ptr<URLRequest>, Completion>> waiting;

    bool isAuthorizedRequest(const URLRequest& r) override { return r.valueForHTTPHeaderField("Authorization").has_value(); }
    bool authorizeRequest(const std::shared_ptr<URLRequest>& r, Completion finished) override {
        ++authorizeCalls;
        if (holdRefresh) {
            waiting.emplace_back(r, std::move(finished));
            return true;
        }
        sign(*r);
        finished(*this, r, failWith);
        return true;
    }
    bool isAuthorizingRequest(const std::shared_ptr<URLRequest>& r) override {
        return std::any_of(waiting.begin(), waiting.end(), [&](const auto& w) { return w.first == r; });
    }
    void stopAuthorization() override {
        ++stopAllCalls;
        waiting.clear();
    }
    void stopAuthorizationForRequest(const std::shared_ptr<URLRequest>& r) override {
        std::erase_if(waiting, [&](const auto& w) { return w.first == r; });
    }
    std::optional<bool> primeForRefresh() override {
        ++primeCalls;
        token = "t" + std::to_string(primeCalls + 1);
        return refreshable;
    }
    // The refresh ends: every waiting request is signed and told, in order.
    void refreshNow() {
        holdRefresh = false;
        auto pending = std::move(waiting);
        waiting.clear();
        for (auto& [r, done] : pending) {
            sign(*r);
            done(*this, r, failWith);
        }
    }

private:
    void sign(URLRequest& r) { r.setValue("Bearer " + token, "Authorization"); }
};

// A TLS stand-in trusted through the test CA, and a private application home.
class FetcherTest : public ::testing::Test {
protected:
    FetcherTest() : homeScope_(home_.path()) {
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    }
    ~FetcherTest() override {
        GTMHTTPFetcher::setConnectionClass(nullptr);
        platform::ServerTrust::setAdditionalCAFile("");
    }

    // Files left in the application's temporary folder.
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(platform::ApplicationHome::temporaryDirectory()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Fetches the request with the stream as its body; runs until it reported.
    std::shared_ptr<GTMHTTPFetcher> fetchStreamed(const URLRequest& r, std::shared_ptr<platform::BodyStream> body,
                                                  Reports& reports) {
        auto fetcher = GTMHTTPFetcher::fetcherWithRequest(r);
        fetcher->setPostStream(std::move(body));
        fetcher->beginFetchWithCompletionHandler(reports.block());
        EXPECT_TRUE(runUntil([&] { return reports.done(); }));
        return fetcher;
    }

    testsupport::TempDir home_;
    platform::ApplicationHomeScope homeScope_;
    mocks::MockServer server_{{.tls = true}};
};

}  // namespace fetchtest
