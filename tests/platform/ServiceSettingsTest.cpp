/*
 * Tests the per-service settings, which come from shipped values, then an optional file named by
 * an environment variable, then scoped in-process overrides. Later layers win key by key, and when
 * a scope ends the earlier value returns. EnvironmentFile sets the variable and calls reload, so
 * each test sees the file only inside its scope. The tests also check that the shipped set matches
 * the table in the bundled Services.md, and that missing keys, unreadable files and non-text
 * values raise exceptions instead of falling back. The reply-length setting keeps its default for
 * anything that is not a positive whole number.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "TestSupport.h"
#include "platform/Bundle.h"
#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "platform/ServiceSettings.h"

using namespace platform;
using testsupport::EnvScope;
using testsupport::TempDir;

namespace {

// Points LANTREL_SERVICES at a file for the life of the object.
class EnvironmentFile {
public:
    // reload is needed because the settings are not re-read when the variable changes.
    explicit EnvironmentFile(const std::filesystem::path& path) : env_("LANTREL_SERVICES", path.c_str()) {
        ServiceSettings::reload();
    }
    ~EnvironmentFile() { ServiceSettings::reload(); }

private:
    EnvScope env_;
};

}  // namespace

TEST(ServiceSettings, EveryShippedSettingIsDocumentedAndEveryDocumentedOneShipped) {
    // resources/Services.md lists the settings in a table: | service | key | ... | default |;
    // an optional setting's default is "(not set)": documented, never shipped.
    std::set<std::string> documented, optional;
    std::ifstream doc(Bundle::main().bundlePath() / "Services.md");
    ASSERT_TRUE(doc);
    // Captures the first two table cells. The header row, whose first cell is "service", is
    // skipped below.
    const std::regex row(R"(^\| (\w+) \| (\w+) \|)");
    std::string line;
    while (std::getline(doc, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row) || m[1] == "service") continue;
        const bool notSet = line.ends_with("| (not set) |");
        (notSet ? optional : documented).insert(m[1].str() + "." + m[2].str());
    }
    std::set<std::string> shipped;
    const Value all = ServiceSettings::all();
    for (const auto& [service, settings] : all.asDictionary())
        for (const auto& [key, value] : settings.asDictionary()) {
            shipped.insert(service + "." + key);
            // Every shipped value is a non-empty string.
            EXPECT_TRUE(value.isString() && !value.asString().empty()) << service << "." << key;
        }
    // Set equality catches both undocumented shipped keys and documented keys that are not
    // shipped.
    EXPECT_EQ(documented, shipped);
    for (const auto& key : optional) EXPECT_FALSE(shipped.contains(key)) << key << " is optional";
    for (const char* service : {"Google", "Dropbox", "Box", "Live", "Kravlo"})
        EXPECT_TRUE(all.contains(service)) << service;
    // Shipped values are checked verbatim.
    EXPECT_EQ(ServiceSettings::string("Live", "ClientID"), "%CLIENT_ID%");
    EXPECT_EQ(ServiceSettings::string("Dropbox", "AppKey"), "APP_KEY");
}

TEST(ServiceSettings, TheEnvironmentsFileAndInProcessOverridesWinKeyByKey) {
    const std::string shippedContent = ServiceSettings::string("Dropbox", "ContentHost");
    TempDir dir;
    Value file = Value::dictionary({
        {"Dropbox", Value::dictionary({{"APIHost", Value("127.0.0.1:4001")}})},
        {"Mock", Value::dictionary({{"Only", Value("here")}})},
    });
    ASSERT_TRUE(PropertyList::write(dir / "services.plist", file, PropertyList::Format::XML));
    // The file sets one Dropbox key and adds a service absent from the shipped set.
    EnvironmentFile env(dir / "services.plist");

    EXPECT_EQ(ServiceSettings::string("Dropbox", "APIHost"), "127.0.0.1:4001");
    EXPECT_EQ(ServiceSettings::string("Dropbox", "ContentHost"), shippedContent);  // untouched keys stay
    EXPECT_EQ(ServiceSettings::string("Mock", "Only"), "here");
    {
        // An override wins over the file for its scope. A nested list override wins over it in
        // turn and can touch several services.
        ServiceSettings::Override outer("Dropbox", "APIHost", "127.0.0.1:5001");
        EXPECT_EQ(ServiceSettings::string("Dropbox", "APIHost"), "127.0.0.1:5001");
        {
            ServiceSettings::Override inner({{"Dropbox", "APIHost", Value("127.0.0.1:6001")},
                                             {"Box", "APIHost", Value("127.0.0.1:6002")}});
            EXPECT_EQ(ServiceSettings::string("Dropbox", "APIHost"), "127.0.0.1:6001");
            EXPECT_EQ(ServiceSettings::all()["Box"]["APIHost"].toString(), "127.0.0.1:6002");
        }
        EXPECT_EQ(ServiceSettings::string("Dropbox", "APIHost"), "127.0.0.1:5001");
        // When the inner scope ends, its Box value is gone as well.
        EXPECT_NE(ServiceSettings::string("Box", "APIHost"), "127.0.0.1:6002");
    }
    // With both overrides gone, the file's value is back.
    EXPECT_EQ(ServiceSettings::string("Dropbox", "APIHost"), "127.0.0.1:4001");
}

TEST(ServiceSettings, MissingSettingsAndUnreadableOverridesAreErrorsNotTheShippedHosts) {
    // value() signals a missing key without throwing, while string() throws for a missing service.
    EXPECT_FALSE(ServiceSettings::value("Dropbox", "NoSuchKey"));
    EXPECT_THROW(ServiceSettings::string("NoSuchService", "APIHost"), Exception);
    {
        // string() treats a non-text value as an error rather than converting it.
        ServiceSettings::Override notText("Dropbox", "APIHost", Value(42));
        EXPECT_THROW(ServiceSettings::string("Dropbox", "APIHost"), Exception);
    }

    TempDir dir;
    testsupport::writeFile(dir / "broken.plist", "<plist><dict><key>x</key>");
    testsupport::writeFile(dir / "array.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    // A missing file, malformed XML and a root that is not a dictionary each raise the named
    // exception, with the file name in the reason.
    for (const char* name : {"missing.plist", "broken.plist", "array.plist"}) {
        EnvironmentFile env(dir / name);
        try {
            ServiceSettings::string("Dropbox", "APIHost");
            ADD_FAILURE() << name << " fell back to the shipped host";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), "ServiceSettingsException");
            EXPECT_NE(e.reason().find(name), std::string::npos) << e.reason();
        }
    }
}

TEST(ServiceSettings, TheReplyBoundIsASettingWithASoundDefault) {
    // 32 << 20 = 33,554,432 bytes.
    EXPECT_EQ(ServiceSettings::maximumReplyLength(), 32u << 20) << "shipped";
    // Both an integer and a decimal string are accepted.
    for (const Value& small : {Value(std::int64_t{4096}), Value("4096")}) {
        ServiceSettings::Override bound("Replies", "MaximumLength", small);
        EXPECT_EQ(ServiceSettings::maximumReplyLength(), 4096u);
    }
    // What is no positive number leaves the default in force.
    for (const Value& odd : {Value(std::int64_t{0}), Value(std::int64_t{-5}), Value("0"), Value("4 KiB"), Value("-1"),
                             Value(1.5)}) {
        // Zero, negatives, text with a unit and a fraction each leave the default in force.
        ServiceSettings::Override bad("Replies", "MaximumLength", odd);
        EXPECT_EQ(ServiceSettings::maximumReplyLength(), ServiceSettings::kDefaultMaximumReplyLength);
    }
}
