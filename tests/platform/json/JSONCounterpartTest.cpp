#include <gtest/gtest.h>

#include <unistd.h>

#include "TestSupport.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONSerialization.h"
#include "platform/json/JSONWriter.h"

using namespace platform;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::TempDir;
using testsupport::writeFile;

// python3's json module writes a seeded corpus (deep nesting, every escape,
// surrogate pairs, 64-bit edges, numbers beyond 64 bits, long strings); our
// parsers read each text and our writers write it back; python3 reads what
// we wrote and must find the very values it started from.
TEST(JSONCounterpart, Python3JsonModuleBothWays) {
    ASSERT_EQ(::access("/usr/bin/python3", X_OK), 0) << "python3 is needed";
    TempDir dir;
    int status = -1;
    const std::string script = std::string("/usr/bin/python3 ") + LANTREL_JSON_CORPUS;
    runCommand(script + " make '" + dir.path().string() + "' 20240519", &status);
    ASSERT_EQ(status, 0);

    JSONParseOptions coreOptions;
    coreOptions.allowFragments = true;
    JSONWriteOptions tabs;
    tabs.indent = "\t";
    tabs.keySeparator = ": ";
    tabs.escapes = JSONWriteOptions::Escapes::ASCII;
    tabs.keyOrder = JSONWriteOptions::KeyOrder::CaseInsensitive;
    int cases = 0;
    for (int n = 0;; ++n) {
        const auto input = dir / ("case-" + std::to_string(n) + ".json");
        if (!std::filesystem::exists(input)) break;
        ++cases;
        const std::string text = readFile(input);
        auto core = JSONParser(coreOptions).parse(text);
        ASSERT_TRUE(core) << input;
        writeFile(dir / ("case-" + std::to_string(n) + ".core.out"), JSONWriter().write(*core).value());
        writeFile(dir / ("case-" + std::to_string(n) + ".ascii.out"), JSONWriter(tabs).write(*core).value());
        auto platform = JSONSerialization::JSONObjectWithData(text);
        ASSERT_TRUE(platform) << input << ": " << platform.error().description();
        writeFile(dir / ("case-" + std::to_string(n) + ".platform.out"),
                  toString(JSONSerialization::dataWithJSONObject(*platform).value()));
    }
    EXPECT_GT(cases, 60);
    const std::string report = runCommand(script + " check '" + dir.path().string() + "'", &status);
    EXPECT_EQ(status, 0) << report;
}
