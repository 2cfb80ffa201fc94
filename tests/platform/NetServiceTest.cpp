#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NetService.h"
#include "platform/RunLoop.h"

using namespace platform;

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
    void netServiceDidStop(NetService& s) override { events.push_back("stopped"); }
};

void settleServices() { RunLoop::current().runFor(0); }

}  // namespace

TEST(NetService, PublishingEntersTheRegistryAndTellsTheDelegateLater) {
    Recorder recorder;
    auto service = NetService::create("", "_http._tcp.", "", 8080);
    service->setDelegate(&recorder);
    service->publish();
    // An empty name stands for the device's name; the delegate first hears
    // of the publication under the name asked for.
    EXPECT_EQ(service->name(), NetService::defaultName());
    EXPECT_EQ(recorder.events, std::vector<std::string>{"will "});
    EXPECT_FALSE(service->isPublished());
    settleServices();
    EXPECT_TRUE(service->isPublished());
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[1], "did " + NetService::defaultName());

    const auto record = NetService::findPublished("_http._tcp.", NetService::defaultName());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->domain, "local.");
    EXPECT_EQ(record->port, 8080);

    service->stop();
    EXPECT_EQ(recorder.events.back(), "stopped");
    EXPECT_FALSE(NetService::findPublished("_http._tcp.", NetService::defaultName()));
}

TEST(NetService, ATakenNameIsMadeUnique) {
    auto a = NetService::create("local.", "_http._tcp.", "Files", 80);
    auto b = NetService::create("local.", "_http._tcp", "files", 81);  // names compare ignoring case
    auto c = NetService::create("local.", "_http._tcp.", "Files", 82);
    auto other = NetService::create("local.", "_ftp._tcp.", "Files", 21);  // another type: no clash
    for (auto& s : {a, b, c, other}) s->publish();
    EXPECT_EQ(a->name(), "Files");
    EXPECT_EQ(b->name(), "files (2)");
    EXPECT_EQ(c->name(), "Files (3)");
    EXPECT_EQ(other->name(), "Files");
    b.reset();  // destruction unpublishes
    const auto all = NetService::publishedServices();
    std::vector<std::string> names;
    for (const auto& r : all) names.push_back(r.type + r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"_http._tcp.Files", "_http._tcp.Files (3)", "_ftp._tcp.Files"}));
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
        settleServices();
        EXPECT_EQ(recorder.events, std::vector<std::string>{"failed"}) << type;
        EXPECT_EQ(recorder.lastError[kNetServicesErrorCode].toInt(), NetServicesBadArgumentError) << type;
        EXPECT_FALSE(service->isPublished());
    }
    EXPECT_TRUE(NetService::publishedServices().empty());
}

TEST(NetService, StoppedBeforeTheNewsArrivesIsNeverPublished) {
    Recorder recorder;
    auto service = NetService::create("", "_http._tcp.", "Early", 80);
    service->setDelegate(&recorder);
    service->publish();
    service->stop();
    settleServices();
    EXPECT_FALSE(service->isPublished());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will Early", "stopped"}));
}

TEST(NetService, TXTRecordsRoundTripAndUpdateTheRegistry) {
    Value dict = Value::dictionary({{"path", "/docs"}, {"flag", Value()}, {"raw", toData("a=b")},
                                    {"", "dropped"}, {"bad=key", "dropped"}, {"big", std::string(300, 'x')}});
    const Data txt = NetService::dataFromTXTRecordDictionary(dict);
    const Value back = NetService::dictionaryFromTXTRecordData(txt);
    EXPECT_EQ(back.size(), 3u);
    EXPECT_EQ(back["path"], Value(toData("/docs")));
    EXPECT_EQ(back["flag"], Value(Data{}));
    EXPECT_EQ(back["raw"], Value(toData("a=b")));

    auto service = NetService::create("", "_http._tcp.", "Txt", 80);
    service->publish();
    service->setTXTRecordData(txt);
    EXPECT_EQ(NetService::findPublished("_http._tcp.", "Txt")->txtRecord, txt);

    // Malformed data: a length running past the end stops the reading.
    const Data broken = {3, 'a', '=', 'b', 9, 'x'};
    EXPECT_EQ(NetService::dictionaryFromTXTRecordData(broken).size(), 1u);
}
