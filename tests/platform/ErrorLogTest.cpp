#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/Error.h"
#include "platform/ErrorValue.h"
#include "platform/Log.h"

using namespace platform;

TEST(Error, DescriptionsFallBackToTheGenericSentence) {
    Error plain("com.example", 7);
    EXPECT_EQ(plain.localizedDescription(), "The operation couldn\u2019t be completed. (com.example error 7.)");
    Error described = Error::withDescription("com.example", 3, "Disk full");
    EXPECT_EQ(described.localizedDescription(), "Disk full");
    EXPECT_EQ(Error::posix(ENOENT, "/x").userInfo[kFilePathErrorKey].asString(), "/x");
    EXPECT_EQ(Error::posix(ENOENT).domain, kPOSIXErrorDomain);

    Expected<int> failed = Unexpected(plain);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 7);
}

TEST(Error, TravelsInsideAValueAndComesBack) {
    Error error("com.example", -42, Value::dictionary({{"reason", "why"}}));
    Value info = Value::dictionary({{std::string(kUnderlyingErrorKey), errorAsValue(error)}});
    EXPECT_EQ(errorFromValue(info[kUnderlyingErrorKey]), error);
    EXPECT_EQ(errorFromValue(Value("text")), std::nullopt);
    EXPECT_EQ(errorFromValue(Value::dictionary({{"domain", "d"}, {"code", "7"}})), std::nullopt);
    EXPECT_EQ(errorFromValue(Value::dictionary({{"domain", "d"}, {"code", 7}})), Error("d", 7));
}

TEST(Log, CaptureCollectsLinesFromAllThreadsAndNests) {
    LogCapture outer;
    log("outer {}", 1);
    {
        LogCapture inner;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([i] { log("line {}", i); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(inner.lines().size(), 4u);
        EXPECT_TRUE(inner.contains("line 3"));
    }
    log("outer {}", 2);
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"outer 1", "outer 2"}));
}

TEST(Log, SecretsAreRedacted) {
    EXPECT_EQ(redactHeaderValue("Authorization", "Bearer abc.def"), "Bearer <redacted>");
    EXPECT_EQ(redactHeaderValue("cookie", "sid=1"), "<redacted>");
    EXPECT_EQ(redactHeaderValue("Content-Type", "text/html"), "text/html");

    Value body = Value::dictionary({{"access_token", "a"},
                                    {"refresh_token", "r"},
                                    {"expires_in", 3600},
                                    {"nested", Value::dictionary({{"client_secret", "s"}})}});
    Value red = redactSecrets(body);
    EXPECT_EQ(red["access_token"].asString(), kRedacted);
    EXPECT_EQ(red["nested"]["client_secret"].asString(), kRedacted);
    EXPECT_EQ(red["expires_in"].asInt(), 3600);
    EXPECT_EQ(body["access_token"].asString(), "a");  // the original is untouched

    EXPECT_EQ(redactQuery("grant_type=refresh_token&refresh_token=xyz&client_id=c"),
              "grant_type=refresh_token&refresh_token=<redacted>&client_id=c");
}
