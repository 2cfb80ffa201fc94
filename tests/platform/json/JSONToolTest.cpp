/*
 * Runs the built JSON tool through a shell pipe for each mode and compares its printed output and
 * exit status.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

using testsupport::runCommand;

// The test tool prints the value, or the error trace and status 1.
TEST(JSONTool, PrintsTheValueOrTheErrorTrace) {
    struct Case {
        const char* input;
        const char* arguments;
        const char* output;
        int status;
    };
    const Case cases[] = {
        {"[1 2]", "--sb", "(\n    1,\n    2\n)\n", 0},
        {"[1,]", "--sb", "code 9: Trailing comma disallowed in array\n", 1},
        {"{\"b\":[1,2.5e3],\"a\":\"\\u00e9\"}", "--sb --write", "{\"a\":\"\u00e9\",\"b\":[1,2.5e3]}\n", 0},
        {"[\"x/y\"]", "--platform --write", "[\"x\\/y\"]\n", 0},
        {"[1,", "", "the text ends inside an array (at byte 3)\n", 1},
    };
    for (const Case& c : cases) {
        int status = -1;
        // printf '%s' passes backslashes through unchanged. Any input containing a single quote
        // would break the shell quoting.
        const std::string out =
            runCommand(std::string("printf '%s' '") + c.input + "' | " + LANTREL_JSON_TOOL + " " + c.arguments, &status);
        EXPECT_EQ(out, c.output) << c.input;
        EXPECT_EQ(status, c.status) << c.input;
    }
}
