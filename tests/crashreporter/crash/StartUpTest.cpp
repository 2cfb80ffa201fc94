// The whole road with real crashes: kravlo_crasher dies (SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE, an uncaught C++ exception); its next start through the
// reporter's facade loads the settings from the service's stand-in over
// TLS, turns the record into a report and sends it. The report the service
// received is read with Debian's protoc, and the crash folders are empty.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "CrashTestSupport.h"
#include "MockServer.h"
#include "SessionDecode.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

}  // namespace

TEST(StartUp, TheNextStartSendsTheCrashOfTheRunBefore) {
    mocks::MockServer service({.tls = true, .modules = {"crash_service.py"}});
    service.command({{"cmd", "crash_register"}, {"api_key", "5d2e8f1a9c4b7e0d3a6f9c2e5b8d1a4f7c0e3b6d"},
                     {"bundle_id", "com.zentak.quarlo"}});
    testsupport::EnvScope endpoint("KravloAPIEndpoint", service.baseURL().c_str());
    testsupport::EnvScope ca("LANTREL_ADDITIONAL_CA_FILE", mocks::TestCertificates::get().caFile.c_str());
    testsupport::EnvScope reporting("CrashReporting", nullptr);
    testsupport::EnvScope submission("CrashSubmission", nullptr);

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
        const fs::path file = home / "received.cls";
        std::ofstream(file, std::ios::binary) << bytesOfHex(report["parts"][1]["data_hex"]);
        auto decoded = sessiontest::decode(file);
        ASSERT_EQ(decoded.status, 0) << decoded.errors;
        EXPECT_EQ(decoded.errors, "");
        EXPECT_TRUE(has(decoded.text, "crashed: true"));
        EXPECT_TRUE(has(decoded.text, std::string("name: \"") + c.name + "\"")) << decoded.text;
        EXPECT_TRUE(has(decoded.text, std::string("symbol: \"") + c.function + "\"")) << decoded.text;
        EXPECT_TRUE(has(decoded.text, "key: \"plain\"\n      value: \"plain value\"")) << decoded.text;

        // Nothing left to send: only the settings cache and this run's log.
        for (const auto& left : filesBelow(crashtest::crashDirectory(home.path()))) {
            EXPECT_TRUE(left.ends_with("/settings.plist") || left == "session.clslog") << left;
        }
    }
}
