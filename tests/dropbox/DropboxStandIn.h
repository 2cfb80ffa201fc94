#pragma once

// What the Dropbox tests that talk to the stand-in share: a private home,
// the stand-in (tests/mocks/dropbox.py) over TLS with the test CA, the
// settings that point the library at it and pin its trust to the test CA,
// and a session with one linked user whose token the stand-in knows.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "MockServer.h"
#include "TestSupport.h"
#include "dropbox/DBRequest.h"
#include "dropbox/DBSession.h"
#include "platform/ApplicationHome.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/UserDefaults.h"

namespace dropboxtest {

// Counts the network-activity calls.
class ActivityCounter : public DBNetworkRequestDelegate {
public:
    int started = 0;
    int stopped = 0;
    void networkRequestStarted() override { ++started; }
    void networkRequestStopped() override { ++stopped; }
};

class StandInTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    platform::ApplicationHomeScope home{dir.path() / "home"};
    mocks::MockServer server{{.tls = true, .modules = {"dropbox.py"}}};
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    platform::ServiceSettings::Override settings{
        {"Dropbox", "APIHost", host},
        {"Dropbox", "ContentHost", host},
        {"Dropbox", "WebHost", host},
        {"Dropbox", "AnchorsFile", mocks::TestCertificates::get().caFile.string()}};
    std::shared_ptr<ActivityCounter> activity = std::make_shared<ActivityCounter>();
    std::shared_ptr<DBSession> session;

    void SetUp() override {
        platform::UserDefaults::resetStandardUserDefaults();
        DBRequest::setNetworkRequestDelegate(activity);
        session = DBSession::create("APP_KEY", "APP_SECRET", "dropbox");
    }
    void TearDown() override {
        DBRequest::setNetworkRequestDelegate({});
        DBSession::setSharedSession(nullptr);
        platform::UserDefaults::resetStandardUserDefaults();
    }
    // Links the user with a token the stand-in knows.
    void link(const std::string& uid = "12345", const std::string& token = "tok" + std::string("12345")) {
        server.command({{"cmd", "add_token"}, {"token", token}, {"secret", "sec-" + token}, {"uid", uid}});
        session->setAccessToken(token, "sec-" + token, uid);
    }
    // The user's remote tree kept by the stand-in.
    std::filesystem::path remote(const std::string& uid = "12345");
    static bool runUntil(const std::function<bool()>& done, double seconds = 20) {
        return platform::RunLoop::main().runUntil(done, seconds);
    }
};

}  // namespace dropboxtest
