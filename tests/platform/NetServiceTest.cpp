// Bonjour publication through a private avahi-daemon (AvahiTestDaemon):
// what avahi-browse sees of a published service (name, type, port, TXT
// record), unique names, withdrawal, a daemon or a bus that is missing,
// goes away, comes back or never answers, and the failures that need no
// daemon.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AvahiTestDaemon.h"
#include "TestSupport.h"
#include "platform/Error.h"
#include "platform/NetService.h"
#include "platform/PercentEncoding.h"
#include "platform/RunLoop.h"

using namespace platform;
using testsupport::AvahiTestDaemon;

namespace {

struct Recorder : NetServiceDelegate {
    std::vector<std::string> events;
    Value lastError;
    void netServiceWillPublish(NetService& s) override { events.push_back("will " + s.name()); }
    void netServiceDidPublish(NetService& s) override { events.push_back("did " + s.name()); }
    void netServiceDidNotPublish(NetService&, const Value& error) override {
        events.push_back("failed");
        lastError = error;
    }
    void netServiceDidStop(NetService&) override { events.push_back("stopped"); }

    std::size_t count(std::string_view event) const { return std::count(events.begin(), events.end(), event); }
    // Turns this thread's run loop (the services') until the event came.
    bool waitFor(const std::string& event, std::size_t times = 1, double seconds = 20) {
        return RunLoop::current().runUntil([&] { return count(event) >= times; }, seconds);
    }
    std::string reason() const { return lastError[kLocalizedFailureReasonKey].toString(); }
};

// txt: a TXT dictionary, or none.
std::shared_ptr<NetService> publish(Recorder& recorder, std::string_view name, std::uint16_t port,
                                    const Value& txt = Value()) {
    auto service = NetService::create("local.", "_http._tcp.", name, port);
    service->setDelegate(&recorder);
    if (txt.isDictionary()) service->setTXTRecordData(NetService::dataFromTXTRecordDictionary(txt));
    service->publish();
    return service;
}

// avahi-publish announcing a service of its own while the object lives.
struct OtherPublisher {
    testsupport::ChildProcess child;
    explicit OtherPublisher(const std::vector<std::string>& argv) : child(testsupport::spawnWithOutput(argv)) {}
    ~OtherPublisher() {
        int status = 0;
        ::kill(child.pid, SIGTERM);
        ::waitpid(child.pid, &status, 0);
        ::close(child.output);
    }
};

}  // namespace

TEST(NetService, APublishedServiceIsSeenByAvahiBrowseAndStopWithdrawsIt) {
    AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    Recorder recorder;
    auto service = publish(recorder, "", 8080, Value::dictionary({{"path", "/docs"}}));
    // The empty name stands for the host's name; the news comes once Avahi
    // has established the service.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"will "});
    EXPECT_FALSE(service->isPublished());
    ASSERT_TRUE(recorder.waitFor("did " + std::string(AvahiTestDaemon::kHostName))) << avahi.daemonLog();
    EXPECT_TRUE(service->isPublished());
    EXPECT_EQ(service->name(), AvahiTestDaemon::kHostName);

    const auto seen = avahi.waitForService("_http._tcp", AvahiTestDaemon::kHostName);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->type, "_http._tcp");
    EXPECT_EQ(seen->domain, "local");
    EXPECT_EQ(seen->port, 8080);
    EXPECT_EQ(seen->txt, std::vector<std::string>{"path=/docs"});

    // A new TXT record is announced in place.
    EXPECT_TRUE(service->setTXTRecordData(
        NetService::dataFromTXTRecordDictionary(Value::dictionary({{"path", "/other"}}))));
    EXPECT_TRUE(testsupport::waitFor([&] {
        const auto again = avahi.waitForService("_http._tcp", AvahiTestDaemon::kHostName, 2);
        return again && again->txt == std::vector<std::string>{"path=/other"};
    }, 20));

    service->stop();
    EXPECT_EQ(recorder.events.back(), "stopped");
    EXPECT_FALSE(service->isPublished());
    EXPECT_TRUE(avahi.waitUntilGone("_http._tcp", AvahiTestDaemon::kHostName));
}

TEST(NetService, ATakenNameIsMadeUniqueAsBonjourDoes) {
    AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    // Another program of this machine holds "Files" already.
    const OtherPublisher other({"/usr/bin/avahi-publish", "-s", "Files", "_http._tcp", "9000", "owner=other"});
    ASSERT_TRUE(avahi.waitForService("_http._tcp", "Files"));

    Recorder recorder;
    auto second = publish(recorder, "Files", 8081);
    auto third = publish(recorder, "Files", 8082);
    ASSERT_TRUE(recorder.waitFor("did Files (2)")) << ::testing::PrintToString(recorder.events);
    ASSERT_TRUE(recorder.waitFor("did Files (3)")) << ::testing::PrintToString(recorder.events);
    EXPECT_EQ(second->name(), "Files (2)");
    EXPECT_EQ(third->name(), "Files (3)");
    EXPECT_EQ(avahi.waitForService("_http._tcp", "Files (2)")->port, 8081);
    EXPECT_EQ(avahi.waitForService("_http._tcp", "Files (3)")->port, 8082);
    EXPECT_EQ(avahi.waitForService("_http._tcp", "Files")->port, 9000);
}

TEST(NetService, ANameAnotherHostHoldsIsMadeUniqueAsBonjourDoes) {
    AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    if (!avahi.startNeighbour()) {
        if (std::getenv("LANTREL_REQUIRE_BROWSER")) FAIL() << avahi.failure();
        GTEST_SKIP() << avahi.failure();
    }
    // The neighbour announces "Shared" on the link; this host sees it.
    const OtherPublisher other(avahi.onNeighbour({"/usr/bin/avahi-publish", "-s", "Shared", "_http._tcp", "9000"}));
    const auto theirs = avahi.waitForService("_http._tcp", "Shared");
    ASSERT_TRUE(theirs) << avahi.daemonLog();
    EXPECT_EQ(theirs->host, std::string(AvahiTestDaemon::kNeighbourName) + ".local");

    // Avahi finds the name taken while probing: the next one is published.
    Recorder recorder;
    auto service = publish(recorder, "Shared", 8086);
    ASSERT_TRUE(recorder.waitFor("did Shared (2)")) << ::testing::PrintToString(recorder.events);
    EXPECT_EQ(recorder.count("failed"), 0u);
    const auto ours = avahi.waitForService("_http._tcp", "Shared (2)");
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->port, 8086);
    EXPECT_EQ(ours->host, std::string(AvahiTestDaemon::kHostName) + ".local");
}

TEST(NetService, WithoutADaemonItFailsAndPublishesOnceTheDaemonRuns) {
    AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    avahi.stopDaemon();  // the bus stays, avahi-daemon is gone

    Recorder recorder;
    auto service = publish(recorder, "Late", 8083);
    ASSERT_TRUE(recorder.waitFor("failed"));
    EXPECT_EQ(recorder.lastError[kNetServicesErrorCode].toInt(), NetServicesUnknownError);
    EXPECT_NE(recorder.reason().find("avahi-daemon is not running"), std::string::npos) << recorder.reason();
    EXPECT_FALSE(service->isPublished());

    ASSERT_TRUE(avahi.startDaemon()) << avahi.failure();
    ASSERT_TRUE(recorder.waitFor("did Late")) << ::testing::PrintToString(recorder.events);
    EXPECT_TRUE(service->isPublished());
    EXPECT_EQ(avahi.waitForService("_http._tcp", "Late")->port, 8083);
}

TEST(NetService, ADaemonThatGoesAwayIsAFailureAndItsReturnPublishesAgain) {
    AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    Recorder recorder;
    auto service = publish(recorder, "Follows", 8084, Value::dictionary({{"path", "/"}}));
    ASSERT_TRUE(recorder.waitFor("did Follows"));

    avahi.stopDaemon();
    ASSERT_TRUE(recorder.waitFor("failed"));
    EXPECT_NE(recorder.reason().find("avahi-daemon went away"), std::string::npos) << recorder.reason();
    EXPECT_FALSE(service->isPublished());

    ASSERT_TRUE(avahi.startDaemon()) << avahi.failure();
    ASSERT_TRUE(recorder.waitFor("did Follows", 2)) << ::testing::PrintToString(recorder.events);
    EXPECT_TRUE(service->isPublished());
    const auto seen = avahi.waitForService("_http._tcp", "Follows");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, 8084);
    EXPECT_EQ(seen->txt, std::vector<std::string>{"path=/"});
    EXPECT_EQ(recorder.count("failed"), 1u);
}

TEST(NetService, ABusThatComesUpLaterIsUsedAndItsAbsenceIsToldOnce) {
    // Nothing listens at this process's system bus address yet.
    Recorder recorder;
    auto service = publish(recorder, "Nobody", 8085);
    ASSERT_TRUE(recorder.waitFor("failed"));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will Nobody", "failed"}));
    EXPECT_NE(recorder.reason().find("D-Bus system bus at " + AvahiTestDaemon::busAddress()), std::string::npos)
        << recorder.reason();
    EXPECT_FALSE(service->isPublished());
    // It is tried again meanwhile, without a word each time.
    RunLoop::current().runFor(4);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will Nobody", "failed"}));

    // The bus and avahi-daemon start now.
    AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    ASSERT_TRUE(recorder.waitFor("did Nobody", 1, 90)) << ::testing::PrintToString(recorder.events);
    EXPECT_TRUE(service->isPublished());
    const auto seen = avahi.waitForService("_http._tcp", "Nobody");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, 8085);
    EXPECT_EQ(recorder.count("failed"), 1u);
    service->stop();
    EXPECT_EQ(recorder.events.back(), "stopped");
    EXPECT_TRUE(avahi.waitUntilGone("_http._tcp", "Nobody"));
}

TEST(NetService, ABusThatNeverAnswersIsAFailureAndHoldsNoRunLoop) {
    auto silent = std::make_unique<testsupport::SilentBus>();
    ASSERT_TRUE(silent->listening()) << silent->failure();
    Recorder recorder, other;
    // publish() returns while the bus keeps silent, and this thread's run
    // loop goes on serving its own work.
    auto service = publish(recorder, "Mute", 8087);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"will Mute"});
    bool served = false;
    RunLoop::current().performAfter(0.1, nullptr, "served", [&] { served = true; });
    ASSERT_TRUE(recorder.waitFor("failed", 1, 60));
    EXPECT_TRUE(served);
    EXPECT_EQ(recorder.lastError[kNetServicesErrorCode].toInt(), NetServicesUnknownError);
    EXPECT_NE(recorder.reason().find("the D-Bus system bus at " + AvahiTestDaemon::busAddress() + " does not answer"),
              std::string::npos)
        << recorder.reason();
    EXPECT_FALSE(service->isPublished());

    // A second service hears the same, and neither a TXT change nor a stop
    // waits for the bus.
    auto second = publish(other, "Mute too", 8088);
    ASSERT_TRUE(other.waitFor("failed", 1, 60));
    EXPECT_NE(other.reason().find("does not answer"), std::string::npos) << other.reason();
    EXPECT_TRUE(second->setTXTRecordData(NetService::dataFromTXTRecordDictionary(Value::dictionary({{"a", "b"}}))));
    service->stop();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will Mute", "failed", "stopped"}));

    // The hung bus gives way to one that answers: the service still
    // publishing is published, with its failure told once.
    silent.reset();
    AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    ASSERT_TRUE(other.waitFor("did Mute too", 1, 90)) << ::testing::PrintToString(other.events);
    EXPECT_EQ(other.count("failed"), 1u);
    const auto seen = avahi.waitForService("_http._tcp", "Mute too");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->txt, std::vector<std::string>{"a=b"});
    // The stopped one stays stopped.
    EXPECT_TRUE(avahi.waitUntilGone("_http._tcp", "Mute"));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will Mute", "failed", "stopped"}));
}

TEST(NetService, TheHostsNameIsPublishedAsUTF8TextShortenedBetweenCharacters) {
    // 63 bytes, the most a DNS label holds, of two-byte characters among
    // one-byte ones.
    std::string host;
    for (int i = 0; i < 21; ++i) host += "h\xc3\xa9";  // "hé"
    AvahiTestDaemon avahi(host);
    LANTREL_REQUIRE_AVAHI(avahi);
    Recorder recorder;
    auto first = publish(recorder, "", 8090);
    ASSERT_TRUE(recorder.waitFor("did " + host)) << ::testing::PrintToString(recorder.events) << avahi.daemonLog();
    EXPECT_EQ(first->name(), host);
    ASSERT_TRUE(avahi.waitForService("_http._tcp", host));

    // A second service of the host's name needs " (2)": the name gives up
    // the bytes it takes, and the "é" its last byte would have cut in two.
    const std::string shortened = host.substr(0, 58) + " (2)";
    auto second = publish(recorder, "", 8091);
    ASSERT_TRUE(recorder.waitFor("did " + shortened)) << ::testing::PrintToString(recorder.events);
    EXPECT_EQ(second->name(), shortened);
    EXPECT_TRUE(isValidUTF8(second->name()));
    const auto seen = avahi.waitForService("_http._tcp", shortened);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, 8091);
}

TEST(NetService, BadArgumentsFailWithTheBonjourError) {
    const std::vector<std::pair<std::string, std::uint16_t>> cases = {
        {"http._tcp.", 80}, {"_http._sctp.", 80}, {"_http", 80}, {"_a_b._tcp.", 80},
        {"_waytoolongservicename._tcp.", 80}, {"_http._tcp.", 0}};
    for (const auto& [type, port] : cases) {
        Recorder recorder;
        auto service = NetService::create("", type, "x", port);
        service->setDelegate(&recorder);
        service->publish();
        ASSERT_TRUE(recorder.waitFor("failed", 1, 5)) << type;
        EXPECT_EQ(recorder.events, std::vector<std::string>{"failed"}) << type;
        EXPECT_EQ(recorder.lastError[kNetServicesErrorCode].toInt(), NetServicesBadArgumentError) << type;
        EXPECT_FALSE(service->isPublished());
    }
    Recorder recorder;
    auto longName = NetService::create("", "_http._tcp.", std::string(64, 'n'), 80);
    longName->setDelegate(&recorder);
    longName->publish();
    ASSERT_TRUE(recorder.waitFor("failed", 1, 5));
    EXPECT_EQ(recorder.lastError[kNetServicesErrorCode].toInt(), NetServicesBadArgumentError);
}

TEST(NetService, StoppedBeforeTheNewsArrivesHearsNothingMore) {
    AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    for (const bool withBus : {true, false}) {
        if (!withBus) avahi.stopDaemon();
        Recorder recorder;
        auto service = publish(recorder, "Early", 80);
        service->stop();
        RunLoop::current().runFor(withBus ? 2 : 0.2);
        EXPECT_FALSE(service->isPublished());
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"will Early", "stopped"})) << withBus;
    }
    EXPECT_TRUE(avahi.browse("_http._tcp").empty());
}

TEST(NetService, TXTRecordsRoundTrip) {
    Value dict = Value::dictionary({{"path", "/docs"}, {"flag", Value()}, {"raw", toData("a=b")},
                                    {"", "dropped"}, {"bad=key", "dropped"}, {"big", std::string(300, 'x')}});
    const Data txt = NetService::dataFromTXTRecordDictionary(dict);
    const Value back = NetService::dictionaryFromTXTRecordData(txt);
    EXPECT_EQ(back.size(), 3u);
    EXPECT_EQ(back["path"], Value(toData("/docs")));
    EXPECT_EQ(back["flag"], Value(Data{}));
    EXPECT_EQ(back["raw"], Value(toData("a=b")));

    // Malformed data: a length running past the end stops the reading, and
    // Avahi is not given it.
    const Data broken = {3, 'a', '=', 'b', 9, 'x'};
    EXPECT_EQ(NetService::dictionaryFromTXTRecordData(broken).size(), 1u);
    auto service = NetService::create("", "_http._tcp.", "Txt", 80);
    EXPECT_FALSE(service->setTXTRecordData(broken));
    EXPECT_TRUE(service->setTXTRecordData(txt));
}
