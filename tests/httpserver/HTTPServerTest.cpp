/*
 * Tests the HTTP server against real clients on loopback: starting on a free port or failing on a
 * taken one, publication over Avahi with and without a service type, name clashes and failed
 * publication, counting and closing connections, and connection subclasses. Most tests build a
 * ServerHarness, which runs the server on a run loop of its own thread. Every call into the server
 * therefore goes through onLoop, while curl and ServerClient act from the test thread. A
 * LogCapture is made before the server whose log lines a test checks.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AvahiTestDaemon.h"
#include "HTTPTestSupport.h"
#include "httpserver/HTTPDataResponse.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

using httptest::curl;
using httptest::ServerHarness;
using httptest::shellQuote;
using testsupport::waitFor;

namespace {

// A plain blocking client socket to 127.0.0.1.
struct ServerClient {
    // Stays -1 when connect fails, so the destructor closes nothing and a caller can tell that
    // nobody listens.
    int fd = -1;
    explicit ServerClient(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
        // The five-second receive timeout bounds seesClose: if the server never closes, recv fails
        // after the timeout and seesClose reports false instead of hanging.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~ServerClient() {
        if (fd >= 0) ::close(fd);
    }
    // True when the server closed the connection (read end of stream).
    bool seesClose() const {
        char c;
        // recv returns 0 only at an orderly end of stream; a byte of data, an error or the timeout
        // all give false.
        return ::recv(fd, &c, 1, 0) == 0;
    }
};

}  // namespace

TEST(HTTPServer, StartsOnAFreePortAndSaysWhichOne) {
    platform::LogCapture log;
    ServerHarness h;
    // The harness sets no port, so a nonzero port shows the server chose one itself.
    EXPECT_NE(h.port(), 0);
    EXPECT_TRUE(log.contains(fmt::format("Started HTTP server on port {}", h.port())));
    h.onLoop([&] {
        EXPECT_TRUE(h.server().isRunning());
        EXPECT_EQ(h.server().port(), h.port());
        EXPECT_EQ(h.server().listeningAddress(), "127.0.0.1");
        h.server().stop();
        // Once stopped, the server reports no listening address.
        EXPECT_EQ(h.server().listeningAddress(), std::nullopt);
    });
}

TEST(HTTPServer, AFailedStartIsAnErrorAndALogLine) {
    ServerHarness first;
    platform::LogCapture log;
    // The first harness still listens on this port and interface, so the second start must fail to
    // bind.
    const std::uint16_t taken = first.port();
    auto loop = platform::RunLoop::spawn("second");
    loop->postAndWait([&] {
        HTTPServer second;
        second.setInterface("localhost");
        second.setPort(taken);
        const auto started = second.start();
        // An ASSERT inside the lambda returns only from the lambda, so the checks below are
        // skipped but the test goes on.
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().domain, "AsyncSocketErrorDomain");
        EXPECT_FALSE(second.isRunning());
    });
    // The loop was spawned without a thread handle here, so stopping it is the only cleanup.
    loop->stop();
    EXPECT_TRUE(log.contains("Failed to start HTTP Server:"));
}

namespace {

// The name the server's loop says it is published under, once it is.
std::optional<std::string> waitForPublishedName(ServerHarness& h) {
    std::optional<std::string> name;
    // Each poll reads publishedName on the server's own loop; if no name comes within the bound of
    // 20, the result stays nullopt.
    waitFor([&] {
        h.onLoop([&] { name = h.server().publishedName(); });
        return name.has_value();
    }, 20);
    return name;
}

}  // namespace

TEST(HTTPServer, WithoutATypeNothingIsPublished) {
    testsupport::AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    platform::LogCapture log;
    ServerHarness h;
    h.onLoop([&] { EXPECT_EQ(h.server().publishedName(), std::nullopt); });
    // With no type set, no _http._tcp service is browsable and nothing is logged about publishing.
    EXPECT_TRUE(avahi.browse("_http._tcp").empty());
    EXPECT_FALSE(log.contains("Bonjour"));
    EXPECT_FALSE(log.contains("Publish"));
}

TEST(HTTPServer, WithATypeAvahiAnnouncesItUnderTheHostsName) {
    testsupport::AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    platform::LogCapture log;
    ServerHarness h([](HTTPServer& s) {
        s.setType("_http._tcp.");
        s.setTXTRecordDictionary(platform::Value::dictionary({{"path", "/"}}));
    });
    // No name is set, so the published name is the test daemon's host name.
    const std::string host(testsupport::AvahiTestDaemon::kHostName);
    // The publication is announced on the server's loop, after start().
    ASSERT_EQ(waitForPublishedName(h), host) << avahi.daemonLog();
    h.onLoop([&] { EXPECT_EQ(h.server().name(), host); });
    EXPECT_TRUE(log.contains(fmt::format("Bonjour Service Published: domain(local.) type(_http._tcp.) name({})", host)));

    const auto seen = avahi.waitForService("_http._tcp", host);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->port, h.port());
    EXPECT_EQ(seen->txt, std::vector<std::string>{"path=/"});

    // A new TXT dictionary is announced in place.
    h.onLoop([&] { h.server().setTXTRecordDictionary(platform::Value::dictionary({{"path", "/docs"}})); });
    // Each check waits up to 2 for the updated record, repeated within the outer bound of 20,
    // because the new TXT record reaches browsers later.
    EXPECT_TRUE(waitFor([&] {
        const auto again = avahi.waitForService("_http._tcp", host, 2);
        return again && again->txt == std::vector<std::string>{"path=/docs"};
    }, 20));

    h.onLoop([&] { h.server().stop(); });
    // Stopping the server withdraws the service.
    EXPECT_TRUE(avahi.waitUntilGone("_http._tcp", host));
}

TEST(HTTPServer, ASecondServerOfTheSameNameIsPublishedUnderTheNextName) {
    testsupport::AvahiTestDaemon avahi;
    LANTREL_REQUIRE_AVAHI(avahi);
    const auto named = [](HTTPServer& s) {
        s.setType("_http._tcp.");
        s.setName("Lantrel Files");
    };
    ServerHarness first(named);
    ASSERT_EQ(waitForPublishedName(first), "Lantrel Files");
    ServerHarness second(named);
    // The second server asks for the same name and gets the " (2)" suffix, while each name keeps
    // its own server's port.
    ASSERT_EQ(waitForPublishedName(second), "Lantrel Files (2)");
    EXPECT_EQ(avahi.waitForService("_http._tcp", "Lantrel Files")->port, first.port());
    EXPECT_EQ(avahi.waitForService("_http._tcp", "Lantrel Files (2)")->port, second.port());
}

// No AvahiTestDaemon is created here, so the first case has no daemon, and the second case has a
// daemon but a type it rejects. The name in the log is empty because none was set.
TEST(HTTPServer, AFailedPublicationIsLoggedAndTheServerRuns) {
    struct Case {
        std::string what, type, reason;
    };
    // Nothing listens on this process's system bus: there is no daemon.
    const Case cases[] = {
        {"no daemon", "_http._tcp.", "avahi-daemon cannot be reached over the D-Bus system bus"},
        {"a type Bonjour does not take", "no-type", "_http._tcp."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::LogCapture log;
        ServerHarness h([&](HTTPServer& s) { s.setType(c.type); });
        h.write("a.txt", "served");
        // Publication fails after start() returns, so the test waits for the error dictionary line
        // before checking the rest of the log.
        ASSERT_TRUE(waitFor([&] { return log.contains("Error Dict:"); }));
        EXPECT_TRUE(log.contains(fmt::format("Failed to Publish Service: domain(local.) type({}) name()", c.type)));
        EXPECT_TRUE(log.contains(c.reason)) << c.reason;
        // A served file shows the server keeps running although publication failed.
        EXPECT_EQ(curl(shellQuote(h.url("/a.txt"))).last().body, "served");
        h.onLoop([&] { EXPECT_EQ(h.server().publishedName(), std::nullopt); });
        EXPECT_FALSE(log.contains("Bonjour Service Published"));
    }
}

TEST(HTTPServer, ConnectionsAreCountedAndDieWhenTheirClientLeaves) {
    ServerHarness h;
    std::atomic<int> deaths{0};
    // The count is atomic because the observer may be called on the server's thread.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(HTTPConnectionDidDieNotification), nullptr, [&](const platform::Notification&) { ++deaths; });
    {
        // Leaving this scope closes both client sockets, which ends both connections.
        ServerClient a(h.port()), b(h.port());
        ASSERT_TRUE(waitFor([&] { return h.connections() == 2; }));
    }
    EXPECT_TRUE(waitFor([&] { return h.connections() == 0; }));
    // Exactly one death notification per connection.
    EXPECT_EQ(deaths.load(), 2);
    // Removed because the observer captures the local counter by reference.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(HTTPServer, StopClosesEveryConnection) {
    ServerHarness h;
    ServerClient a(h.port()), b(h.port()), c(h.port());
    ASSERT_TRUE(waitFor([&] { return h.connections() == 3; }));
    h.onLoop([&] { EXPECT_TRUE(h.server().stop()); });
    // Right after stop() returns, the count is already zero.
    EXPECT_EQ(h.connections(), 0u);
    EXPECT_TRUE(a.seesClose());
    EXPECT_TRUE(b.seesClose());
    EXPECT_TRUE(c.seesClose());
    h.onLoop([&] { EXPECT_FALSE(h.server().isRunning()); });
    // The temporary client's connect is refused, leaving its descriptor at -1.
    EXPECT_EQ(ServerClient(h.port()).fd, -1) << "nobody listens any more";
}

TEST(HTTPServer, ItsConnectionsUseTheChosenClass) {
    struct Hello : HTTPConnection {
        using HTTPConnection::HTTPConnection;
        // Echoes the path as the connection receives it; the expected body shows that percent
        // escapes and the query reach it unchanged.
        std::shared_ptr<HTTPResponse> httpResponseForMethod(std::string_view, std::string_view path) override {
            return std::make_shared<HTTPDataResponse>(platform::toData(fmt::format("hello {}", path)));
        }
    };
    ServerHarness h([](HTTPServer& s) { s.setConnectionClass<Hello>(); });
    const auto r = curl(shellQuote(h.url("/x%20y?z")));
    EXPECT_EQ(r.last().status, 200);
    EXPECT_EQ(r.last().body, "hello /x%20y?z");
}

TEST(HTTPServer, AConnectionThatCannotBeSecuredIsClosedNotServedInPlainText) {
    // Claims to be a secure server but offers only a few plain bytes as its identity, so securing
    // fails and curl, speaking plain HTTP, gets no response at all.
    struct Secure : HTTPConnection {
        using HTTPConnection::HTTPConnection;
        bool isSecureServer() override { return true; }
        platform::Array sslIdentityAndCertificates() override { return {platform::Value(platform::toData("cert"))}; }
    };
    platform::LogCapture log;
    ServerHarness h([](HTTPServer& s) { s.setConnectionClass<Secure>(); });
    h.write("a.txt", "secret");
    const auto r = curl(shellQuote(h.url("/a.txt")));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.replies.empty()) << r.output;
    EXPECT_TRUE(log.contains("Securing connection..."));
    // The failed connection is also dropped from the server's count.
    EXPECT_TRUE(waitFor([&] { return h.connections() == 0; }));
}
