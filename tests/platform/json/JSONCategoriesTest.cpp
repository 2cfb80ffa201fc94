// The one-word JSON calls the Google and the Dropbox libraries share: the
// Google library's grammar and the trace's log line on failure.

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/json/JSONCategories.h"

using namespace platform;

TEST(JSONCategories, OneWordCallsLogTheirFailures) {
    EXPECT_EQ(JSONValue("[1 2]"), Value::array({1, 2}));
    EXPECT_EQ(JSONValue(" \v{\"a\" : [1, 2.5]}\f"), Value::dictionary({{"a", Value::array({1, Decimal{"2.5"}})}}));
    EXPECT_EQ(JSONRepresentation(Value::dictionary({{"a", Value::array({1})}})), R"({"a":[1]})");
    LogCapture capture;
    EXPECT_FALSE(JSONValue("1"));
    EXPECT_FALSE(JSONRepresentation(Value(1)));
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_TRUE(capture.lines()[0].starts_with("-JSONValue failed. Error trace is: ")) << capture.lines()[0];
    EXPECT_NE(capture.lines()[0].find("Valid fragment, but not JSON"), std::string::npos);
    EXPECT_TRUE(capture.lines()[1].starts_with("-JSONRepresentation failed. Error trace is: "));
}
