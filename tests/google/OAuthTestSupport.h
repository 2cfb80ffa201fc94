#pragma once

// What the sign-in tests share: the Google stand-in (tests/mocks/google.py)
// over TLS with every Google setting pointed at it, a private application
// home (the keychain lives there), and helpers to get tokens from it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FetcherTestSupport.h"
#include "google/GTMOAuth2Authentication.h"
#include "platform/ServiceSettings.h"
#include "platform/json/JSONSerialization.h"
#include "platform/net/ServerTrust.h"

namespace oauthtest {

using platform::Value;

inline std::shared_ptr<platform::URLRequest> req(const std::string& url) {
    return std::make_shared<platform::URLRequest>(*platform::URLRequest::withString(url));
}

// Counts the notifications of one name posted about one object.
struct Heard {
    Heard(const char* name, const void* object) {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            name, object, [this](const platform::Notification& n) {
                ++count;
                last = n.userInfo;
            });
    }
    ~Heard() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;
    int count = 0;
    Value last;
    platform::NotificationCenter::Token token;
};

inline Value toValue(const nlohmann::json& json) {
    return *platform::JSONSerialization::JSONObjectWithData(json.dump());
}

class GoogleStandInTest : public ::testing::Test {
protected:
    GoogleStandInTest() : homeScope_(home_.path()), settings_(toValue(server_.settings())) {
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    }
    ~GoogleStandInTest() override { platform::ServerTrust::setAdditionalCAFile(""); }

    std::string setting(const char* key) { return platform::ServiceSettings::string("Google", key); }
    std::string accountsURL(std::string_view path) { return "https://" + setting("AccountsHost") + std::string(path); }
    std::string apisURL(std::string_view path) { return "https://" + setting("APIsHost") + std::string(path); }
    std::string scopeURL(std::string_view name) { return apisURL("/auth/") + std::string(name); }

    // An authentication of the registered client for the stand-in's token endpoint.
    std::shared_ptr<GTMOAuth2Authentication> clientAuth() {
        return GTMOAuth2Authentication::authenticationWithServiceProvider(
            "Google", platform::URL::parse(accountsURL("/o/oauth2/token")), "urn:ietf:wg:oauth:2.0:oob",
            setting("ClientID"), setting("ClientSecret"));
    }
    // A token pair as a finished sign-in has it.
    nlohmann::json issueTokens(const std::string& scope) {
        return server_.command({{"cmd", "google_issue_tokens"}, {"scope", scope}});
    }
    nlohmann::json tokenRequests() { return server_.command({{"cmd", "google_token_requests"}})["requests"]; }

    testsupport::TempDir home_;
    platform::ApplicationHomeScope homeScope_;
    mocks::MockServer server_{{.tls = true, .modules = {"google.py"}}};
    platform::ServiceSettings::Override settings_;
};

}  // namespace oauthtest
