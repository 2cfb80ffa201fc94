// The whole road with real crashes: kravlo_crasher dies (SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE, an uncaught C++ exception); its next start through the
// reporter's facade loads the settings from the service's stand-in over
// TLS, turns the record into a report and sends it. The report the service
// received is read with Debian's protoc, and the crash folders are empty.
// The application itself, lantrel, does the same as the next start.
// A run started through the facade that crashes has its crash logged by the
// next start as app_crashed in a fragment of the crashed run, sent to the
// analytics endpoint.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "BinarySupport.h"
#include "CrashTestSupport.h"
#include "MockServer.h"
#include "SessionDecode.h"
#include "TestSupport.h"
#include "crashreporter/CLSEventLog/CLSEventLogEvent.h"
#include "platform/PropertyList.h"

namespace fs = std::filesystem;

namespace {

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Every file below a folder (folders themselves left out).
std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) found.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// What the service received.
nlohmann::json receivedReports(mocks::MockServer& service) { return service.command({{"cmd", "crash_received"}})["reports"]; }

// Runs lantrel on the home while `more` says so: it runs while it has
// commands, so one second at a time (at most `seconds`; the bound only
// stops a hang), then quits it, which must succeed. Under the address
// sanitizer its leak check at exit stays off, as for the crasher: the crash
// context's blocks are reachable only through the guarded arena, which the
// leak checker does not scan.
void runLantrelWhile(const fs::path& home, const std::function<bool()>& more, int seconds) {
    testsupport::EnvScope asan("ASAN_OPTIONS", "detect_leaks=0");
    binarytest::LantrelProcess app(home, binarytest::Terminal::No);
    for (int i = 0; i < seconds && more(); ++i) {
        app.send("wait 1");
        app.readFor(1.0);
    }
    EXPECT_EQ(app.quit(), 0) << app.transcript();
}

// The reports the service has once lantrel ran on the home until one came.
nlohmann::json runLantrelUntilReported(mocks::MockServer& service, const fs::path& home) {
    nlohmann::json reports;
    runLantrelWhile(home, [&] { return (reports = receivedReports(service)).empty(); }, 120);
    return reports;
}

// The decoded report[file] of a received report.
sessiontest::Decoded decodeReport(const nlohmann::json& report, const fs::path& file) {
    std::ofstream(file, std::ios::binary) << bytesOfHex(report["parts"][1]["data_hex"]);
    return sessiontest::decode(file);
}

// The service's stand-in over TLS knowing the application, and every
// program the test starts sending to it with capture and submission on.
class StartUp : public ::testing::Test {
protected:
    StartUp() {
        service.command({{"cmd", "crash_register"}, {"api_key", "5d2e8f1a9c4b7e0d3a6f9c2e5b8d1a4f7c0e3b6d"},
                         {"bundle_id", "com.zentak.quarlo"}});
    }

    mocks::MockServer service{{.tls = true, .modules = {"crash_service.py"}}};
    testsupport::EnvScope endpoint{"KravloAPIEndpoint", service.baseURL().c_str()};
    testsupport::EnvScope ca{"LANTREL_ADDITIONAL_CA_FILE", mocks::TestCertificates::get().caFile.c_str()};
    testsupport::EnvScope reporting{"CrashReporting", nullptr};
    testsupport::EnvScope submission{"CrashSubmission", nullptr};
};

}  // namespace

TEST_F(StartUp, TheApplicationIsTheNextStart) {
    testsupport::TempDir home;
    auto crash = crashtest::runCrasher(home.path(), {"segv"});
    ASSERT_TRUE(crash.diedBy(SIGSEGV)) << crash.output;

    const nlohmann::json reports = runLantrelUntilReported(service, home.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0]["invalid"].is_null());
    auto decoded = decodeReport(reports[0], home / "received.cls");
    ASSERT_EQ(decoded.status, 0) << decoded.errors;
    EXPECT_TRUE(mentions(decoded.text, "name: \"SIGSEGV\"")) << decoded.text;
    // lantrel does not load the crasher: the crasher's frames are named
    // from its file's symbol table.
    EXPECT_TRUE(mentions(decoded.text, "symbol: \"crasher_segv\"")) << decoded.text;
    EXPECT_TRUE(mentions(decoded.text, "key: \"plain\"\n      value: \"plain value\"")) << decoded.text;
    for (const auto& left : filesBelow(crashtest::crashDirectory(home.path()))) {
        EXPECT_TRUE(left.ends_with("/settings.plist") || left == "session.clslog") << left;
    }
}

// A service that answers the settings request with a list nested 300,000
// levels deep used to kill lantrel by SIGSEGV within a second of the start
// (the list was freed recursively on a queue's thread), and the same list
// kept as the settings cache killed every later start. Now the answer is
// refused and the start goes on; the cache is removed, the settings are
// fetched again, and the report of the crash goes out.
TEST_F(StartUp, HostileSettingsKillNeitherTheStartNorTheNextOne) {
    testsupport::TempDir home;
    auto crash = crashtest::runCrasher(home.path(), {"segv"});
    ASSERT_TRUE(crash.diedBy(SIGSEGV)) << crash.output;
    const std::string bundle = "com.zentak.quarlo";
    auto settingsRequests = [&] { return service.command({{"cmd", "crash_received"}})["settings_requests"].size(); };

    // The hostile answer: lantrel runs on for three seconds after the
    // request (long enough for the answer to arrive and be decoded).
    service.command({{"cmd", "crash_settings_reply"}, {"bundle_id", bundle}, {"reply", {{"nested_arrays", 300000}}}});
    int after = 0;
    runLantrelWhile(home.path(), [&] { return settingsRequests() == 0 || after++ < 3; }, 60);
    ASSERT_EQ(settingsRequests(), 1u);
    EXPECT_TRUE(receivedReports(service).empty());

    // The same list as the settings cache, with the service behaving again.
    service.command({{"cmd", "crash_settings_reply"}, {"bundle_id", bundle}, {"reply", nullptr}});
    fs::path cache;
    for (const auto& entry : fs::directory_iterator(crashtest::crashDirectory(home.path()))) {
        if (entry.is_directory() && entry.path().filename().string().size() == 40) cache = entry.path() / "settings.plist";
    }
    ASSERT_FALSE(cache.empty());
    std::string deep = "<plist>";
    for (int i = 0; i < 300000; ++i) deep += "<array>";
    testsupport::writeFile(cache, deep);
    const nlohmann::json reports = runLantrelUntilReported(service, home.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(settingsRequests(), 2u);
    auto cached = platform::PropertyList::read(cache);
    ASSERT_TRUE(cached) << cached.error().description();
    EXPECT_EQ((*cached)["settings_version"], platform::Value(2));
}

// Tokens the application holds (in its user defaults, in its environment)
// stay out of what a crash leaves and of the report the next start sends:
// a crash record holds what the reporter collects, never the process's
// memory or settings.
TEST_F(StartUp, TokensOfTheCrashedRunStayOutOfItsRecordAndReport) {
    testsupport::TempDir home;
    const std::string stored = "stored-token-4c1d0e6b8a2f", inherited = "inherited-token-9e7a13f05b62";
    fs::create_directories(home / "Library" / "Preferences");
    ASSERT_TRUE(platform::PropertyList::write(
        home / "Library" / "Preferences" / "com.zentak.quarlo.plist",
        platform::Value::dictionary({{"access_token", stored}, {"refresh_token", stored}}),
        platform::PropertyList::Format::Binary));
    testsupport::EnvScope environment("LANTREL_ACCESS_TOKEN", inherited.c_str());
    const fs::path crashes = crashtest::crashDirectory(home.path());
    {
        // The sanitizers leave the crash signal to the program.
        testsupport::EnvScope asan("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1");
        binarytest::LantrelProcess app(home.path(), binarytest::Terminal::No);
        for (int i = 0; i < 60 && !fs::exists(crashes / "session.clslog"); ++i) {
            app.send("wait 1");
            app.readFor(1.0);
        }
        ASSERT_TRUE(fs::exists(crashes / "session.clslog"));
        app.send("wait 1");
        app.readFor(1.0);
        const int status = app.signalAndWait(SIGSEGV);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    }
    std::size_t records = 0;
    for (const auto& entry : fs::directory_iterator(crashes)) {
        if (!entry.is_regular_file()) continue;
        records += entry.path().extension() == ".clsrecord";
        const std::string contents = testsupport::readFile(entry.path());
        EXPECT_EQ(contents.find(stored), std::string::npos) << entry.path();
        EXPECT_EQ(contents.find(inherited), std::string::npos) << entry.path();
    }
    ASSERT_EQ(records, 1u);

    const nlohmann::json reports = runLantrelUntilReported(service, home.path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string sent = bytesOfHex(reports[0]["parts"][1]["data_hex"]);
    auto decoded = decodeReport(reports[0], home / "received.cls");
    ASSERT_EQ(decoded.status, 0) << decoded.errors;
    EXPECT_TRUE(mentions(decoded.text, "name: \"SIGSEGV\"")) << decoded.text;
    for (const std::string& token : {stored, inherited}) {
        EXPECT_FALSE(mentions(sent, token));
        EXPECT_FALSE(mentions(decoded.text, token));
    }
}

TEST_F(StartUp, ConversionEventsGoWithTheSettingsRequests) {
    testsupport::TempDir work;
    // The text the service mixes into the keys reaches the child as a
    // service setting.
    const std::string salt = service.settings()["Kravlo"]["ConversionKeySalt"];
    ASSERT_TRUE(platform::PropertyList::write(
        work / "services.plist",
        platform::Value::dictionary({{"Kravlo", platform::Value::dictionary({{"ConversionKeySalt", salt}})}}),
        platform::PropertyList::Format::XML));
    // A store build: conversion tracking on in its Info.plist, its store
    // item identifier in iTunesMetadata.plist beside the bundle.
    const fs::path bundle = work / "store" / "Lantrel.app";
    fs::create_directories(bundle);
    auto info = platform::PropertyList::read(fs::path(LANTREL_SOURCE_DIR) / "resources" / "Info.plist");
    ASSERT_TRUE(info);
    info->set("KravloConversionTracking", true);
    ASSERT_TRUE(platform::PropertyList::write(bundle / "Info.plist", *info, platform::PropertyList::Format::XML));
    fs::copy_file(fs::path(LANTREL_SOURCE_DIR) / "resources" / "Services.plist", bundle / "Services.plist");
    ASSERT_TRUE(platform::PropertyList::write(work / "store" / "iTunesMetadata.plist",
                                              platform::Value::dictionary({{"itemId", 284882215}}),
                                              platform::PropertyList::Format::XML));
    testsupport::EnvScope services("LANTREL_SERVICES", (work / "services.plist").c_str());
    testsupport::EnvScope store("LANTREL_BUNDLE", bundle.c_str());

    testsupport::TempDir home;
    const std::string advertising = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
    // One start that asks for settings; the cache is dropped first so that
    // each start asks.
    auto start = [&](bool withAdvertising) {
        const fs::path crashes = crashtest::crashDirectory(home.path());
        for (const auto& left : fs::exists(crashes) ? filesBelow(crashes) : std::vector<std::string>{}) {
            if (left.ends_with("/settings.plist")) fs::remove(crashes / left);
        }
        std::vector<std::string> args{"--bare", "--until-settings"};
        if (withAdvertising) args.insert(args.end(), {"--advertising-id", advertising});
        args.push_back("start");
        auto run = crashtest::runCrasher(home.path(), args);
        EXPECT_EQ(run.exitCode(), 0) << run.output;
    };
    auto types = [](const nlohmann::json& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e["event_type"]);
        return out;
    };

    // The first run of an installation: Install and Activation (the service
    // checked both keys against its own SHA-1).
    start(true);
    auto conversions = service.command({{"cmd", "crash_received"}})["conversions"];
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(types(conversions[0]), (std::vector<std::string>{"Install", "Activation"}));
    EXPECT_EQ(conversions[0][0]["app_id"], "284882215");
    EXPECT_EQ(conversions[0][0]["bundle_identifier"], "com.zentak.quarlo");

    // The service has the installation: later runs send the activation only.
    start(true);
    // Without advertising support there is no key, so no event.
    start(false);
    conversions = service.command({{"cmd", "crash_received"}})["conversions"];
    ASSERT_EQ(conversions.size(), 3u);
    EXPECT_EQ(types(conversions[1]), std::vector<std::string>{"Activation"});
    EXPECT_TRUE(conversions[2].empty());
}

TEST_F(StartUp, TheNextStartSendsTheCrashOfTheRunBefore) {

    struct Case {
        const char* scenario;
        int signal;
        const char* name;      // the signal's name in the report
        const char* function;  // the crashed thread's first named frame
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV", "crasher_segv"},
        {"abort", SIGABRT, "SIGABRT", "crasher_abort"},
        {"bus", SIGBUS, "SIGBUS", "crasher_bus"},
        {"fpe", SIGFPE, "SIGFPE", "crasher_fpe"},
        {"throw", SIGABRT, "SIGABRT", "crasher_throw"},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        testsupport::TempDir home;
        auto crash = crashtest::runCrasher(home.path(), {c.scenario});
        ASSERT_TRUE(crash.diedBy(c.signal)) << crash.output;
        ASSERT_TRUE(fs::exists(crash.value("record")));

        auto next = crashtest::runCrasher(home.path(), {"--bare", "start"});
        ASSERT_EQ(next.exitCode(), 0) << next.output;
        EXPECT_EQ(next.value("did-detect-crash"), "1");
        EXPECT_FALSE(next.value("did-detect-report").empty()) << next.output;

        auto received = service.command({{"cmd", "crash_received"}});
        ASSERT_EQ(received["reports"].size(), ++sent);
        const auto& report = received["reports"][sent - 1];
        EXPECT_TRUE(report["invalid"].is_null());
        ASSERT_EQ(report["parts"][1]["name"], "report[file]");
        auto decoded = decodeReport(report, home / "received.cls");
        ASSERT_EQ(decoded.status, 0) << decoded.errors;
        EXPECT_EQ(decoded.errors, "");
        EXPECT_TRUE(mentions(decoded.text, "crashed: true"));
        EXPECT_TRUE(mentions(decoded.text, std::string("name: \"") + c.name + "\"")) << decoded.text;
        EXPECT_TRUE(mentions(decoded.text, std::string("symbol: \"") + c.function + "\"")) << decoded.text;
        EXPECT_TRUE(mentions(decoded.text, "key: \"plain\"\n      value: \"plain value\"")) << decoded.text;

        // Nothing left to send: only the settings cache and this run's log.
        for (const auto& left : filesBelow(crashtest::crashDirectory(home.path()))) {
            EXPECT_TRUE(left.ends_with("/settings.plist") || left == "session.clslog") << left;
        }
    }
}

TEST_F(StartUp, TheNextStartLogsTheCrashInAnAnalyticsFragmentOfTheCrashedRun) {
    service.command({{"cmd", "crash_settings"}, {"bundle_id", "com.zentak.quarlo"},
                     {"settings", {{"features", {{"collect_analytics", true}}}}}});
    testsupport::TempDir home;

    const auto before = std::chrono::system_clock::now();
    auto crash = crashtest::runCrasher(home.path(), {"--bare", "--debug", "start-segv"});
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(crash.diedBy(SIGSEGV)) << crash.output;
    const std::string crashedSession = crash.value("session");
    ASSERT_FALSE(crashedSession.empty());
    auto next = crashtest::runCrasher(home.path(), {"--bare", "--debug", "start"});
    ASSERT_EQ(next.exitCode(), 0) << next.output;
    EXPECT_EQ(next.value("analytics-maintained"), "1") << next.output;
    SCOPED_TRACE("the crashed run:\n" + crash.output + "\nthe next start:\n" + next.output);

    // Every line the service received, by key, with the session of its file's metadata.
    std::vector<std::pair<std::string, std::string>> lines;  // key, session
    std::uint64_t crashedAt = 0;
    const auto uploads = service.command({{"cmd", "crash_received"}})["events"];
    for (const auto& upload : uploads) {
        for (const auto& part : upload["parts"]) {
            const std::string text = bytesOfHex(part["text_hex"].get<std::string>());
            auto events = CLSEventLogEvent::eventsFromData(platform::toData(text), 0);
            ASSERT_TRUE(events) << text;
            ASSERT_FALSE(events->empty());
            ASSERT_EQ(events->front().key(), "metadata");
            const auto metadata = nlohmann::json::parse(platform::toString(*events->front().payload()));
            for (std::size_t i = 1; i < events->size(); ++i) {
                lines.emplace_back((*events)[i].key(), metadata["session_id"].get<std::string>());
                if ((*events)[i].key() == "app_crashed") crashedAt = (*events)[i].timestamp();
            }
        }
    }
    // The crashed run's installation and launch went with the next start's
    // maintenance too; the crash is the crashed run's.
    const auto has = [&](const std::string& key, const std::string& session) {
        return std::count(lines.begin(), lines.end(), std::pair(key, session)) == 1;
    };
    EXPECT_TRUE(has("app_installed", crashedSession));
    EXPECT_TRUE(has("app_launched", crashedSession));
    EXPECT_TRUE(has("app_crashed", crashedSession));
    // Its time: the crash's, in whole seconds.
    const auto ms = [](auto t) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    };
    EXPECT_EQ(crashedAt % 1000, 0u);
    EXPECT_GE(crashedAt, ms(before) / 1000 * 1000);
    EXPECT_LE(crashedAt, ms(after));
}
