// TLS on the run-loop socket: both sides on the socket, the client side
// against openssl s_server (trusted, untrusted and wrongly named
// certificates), the server side against openssl s_client stopped half way
// through the handshake, and peers that speak no TLS or stop inside a record
// (driven byte by byte through platform::TLSSession).

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "AsyncSocketTestSupport.h"
#include "MockServer.h"
#include "TestSupport.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/TLSSession.h"

using namespace sockettest;
using platform::TLSSession;
using platform::toData;
using platform::Value;

namespace {

// The shared set of test certificate and key paths: a test CA, a server certificate it signed, one
// from another CA and one for another host.
const mocks::TestCertificates& certs() { return mocks::TestCertificates::get(); }

// The server side's settings: the identity is the key and certificate in
// one PEM text.
Value serverSettings(const std::filesystem::path& cert, const std::filesystem::path& key, double timeout = -1) {
    const std::string identity = testsupport::readFile(key) + testsupport::readFile(cert);
    Value settings = Value::dictionary();
    settings.set(platform::kTLSIsServerKey, true);
    settings.set(platform::kTLSCertificatesKey, platform::Array{Value(toData(identity))});
    // With the default of -1 the timeout key is left out of the settings. Otherwise its value in
    // seconds is passed on, as 0.5 is in the half-way handshake test.
    if (timeout >= 0) settings.set(AsyncSocket::kTLSHandshakeTimeoutKey, timeout);
    return settings;
}

// Each connection of the server starts TLS with the test CA's certificate,
// then reads a line (tag 1).
void securesThenReadsALine(Server& server, double handshakeTimeout = -1) {
    // The timeout is captured by value because this handler runs later, once for each accepted
    // connection, after this function has returned.
    server.delegate.onConnect = [handshakeTimeout](AsyncSocket& s) {
        s.startTLS(serverSettings(certs().serverCert, certs().serverKey, handshakeTimeout));
        // The read is queued right after startTLS, so the line it returns (tag 1) comes out of the
        // decrypted stream, never the raw bytes.
        s.readDataToData(AsyncSocket::LFData(), -1, 1);
    };
}

// An empty name leaves kTLSPeerNameKey unset, which the tests rely on to have the peer checked
// under the host that was connected to.
Value clientSettings(std::string_view peerName = {}) {
    Value settings = Value::dictionary();
    settings.set(platform::kTLSIsServerKey, false);
    if (!peerName.empty()) settings.set(platform::kTLSPeerNameKey, std::string(peerName));
    return settings;
}

// The test CA is trusted while the object lives.
struct TrustTestCA {
    // before is read when the member is initialized, which happens before the constructor body
    // installs the test CA, so the destructor puts back whatever file was in place.
    std::filesystem::path before = platform::ServerTrust::additionalCAFile();
    TrustTestCA() { platform::ServerTrust::setAdditionalCAFile(certs().caFile); }
    ~TrustTestCA() { platform::ServerTrust::setAdditionalCAFile(before); }
};

// This is the Recorder's event text for a disconnect with a TLS-domain error, for example
// sslError(platform::TLSProtocolError) for the plain-text peer.
std::string sslError(std::int64_t code) {
    return "willDisconnect " + std::string(platform::kTLSErrorDomain) + " " + std::to_string(code);
}

// A TLS client driven by hand over a plain non-blocking connection, for
// peers that misbehave on purpose.
struct HandDrivenClient {
    Client connection;
    std::unique_ptr<TLSSession> tls;

    explicit HandDrivenClient(std::uint16_t port) : connection(port) {
        auto session = TLSSession::create(clientSettings("localhost"), "localhost");
        EXPECT_TRUE(session) << session.error().description();
        tls = std::move(*session);
    }
    // Takes the bytes the session has produced so far, to be sent by hand on the plain connection.
    std::string output() {
        const Data bytes = tls->takeOutput();
        return std::string(bytes.begin(), bytes.end());
    }
    std::string clientHello() {
        // A client's first handshake step only produces its hello and then waits for the server,
        // hence WantInput.
        EXPECT_EQ(tls->handshake(), TLSSession::Status::WantInput);
        return output();
    }
    // Runs the handshake to its end, turning this thread's run loop (the
    // server's) meanwhile.
    bool finishHandshake() {
        TLSSession::Status status = TLSSession::Status::WantInput;
        // Each turn advances the handshake, sends whatever it produced, and while it still wants
        // input reads one chunk from the socket. The loop stops when the status leaves WantInput
        // or recv returns 0 because the peer closed.
        spin([&] {
            status = tls->handshake();
            connection.send(output());
            if (status != TLSSession::Status::WantInput) return true;
            char buffer[16384];
            const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (n > 0) tls->feed(reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n));
            return n == 0;
        });
        // True only for Done. A closed peer or any other status gives false.
        return status == TLSSession::Status::Done;
    }
    std::string encrypt(std::string_view text) {
        // The record is returned and not sent, so a test can send just part of it.
        EXPECT_TRUE(tls->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return output();
    }
};

// openssl s_server on a free port of 127.0.0.1, for one connection.
struct OpenSSLServer {
    testsupport::ChildProcess child;
    std::uint16_t port = 0;

    OpenSSLServer(const std::filesystem::path& cert, const std::filesystem::path& key) {
        // Port 0 lets s_server pick a free port, "-naccept 1" makes it exit after one connection,
        // and "-www" answers a GET with a status page.
        child = testsupport::spawnWithOutput({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                              cert.string(), "-key", key.string(), "-www", "-naccept", "1"});
        for (int i = 0; i < 20 && port == 0; ++i) {
            const std::string line = testsupport::readLine(child.output);
            if (line.empty()) break;
            if (auto at = line.find("ACCEPT 127.0.0.1:"); at != std::string::npos)
                port = static_cast<std::uint16_t>(std::stoi(line.substr(at + 17)));
        }
    }
    // SIGTERM followed by waitpid ends the server even if no client ever connected, and leaves no
    // zombie behind.
    ~OpenSSLServer() {
        ::kill(child.pid, SIGTERM);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.output);
    }
};

// Passes what a client sends on to a server, and drops every byte of the
// server's answer: a handshake through it stops half way.
struct OneWayRelay {
    int listener = -1;
    std::uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> done{false};

    // The zeroed address has port 0, so bind picks a free loopback port, which getsockname then
    // reads back. The thread is started only after port is known.
    explicit OneWayRelay(std::uint16_t serverPort) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t length = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        thread = std::thread([this, serverPort] { run(serverPort); });
    }
    // Shutting down the listener makes an accept4 that is still waiting return with an error, so
    // the join cannot hang when no client ever came.
    ~OneWayRelay() {
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }
    void run(std::uint16_t serverPort) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(serverPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // Both sockets are polled: bytes from the client (index 0) are passed on to the
            // server, while the server's bytes are read and dropped. The relay ends when either
            // side closes or fails, or after 30 s without activity, and then closes both.
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buffer[16384];
            for (bool open = true; open;) {
                if (::poll(fds, 2, 30000) <= 0) break;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                    if (n <= 0) open = false;
                    else if (i == 0) ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
        }
        ::close(server);
        ::close(client);
        done = true;
    }
};

}  // namespace

TEST(AsyncSocketTLS, BothSidesOnTheSocketTalkEncryptedAfterTheHandshake) {
    TrustTestCA trust;
    // A file and a buffer larger than many records, sent one after the other.
    testsupport::TempDir dir;
    // The pattern is 3 << 20 = 3145728 bytes of a..z repeated, so any shift in offset shows up in
    // the comparisons below.
    std::string pattern(3 << 20, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
    testsupport::writeFile(dir / "pattern", pattern);
    const int file = ::open((dir / "pattern").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);

    Server server;
    securesThenReadsALine(server);
    // The server echoes the line (tag 2), then sends the file from offset 100 (tag 3), then the
    // whole pattern from memory (tag 4), for 2 * 3145728 - 100 = 6291356 bytes after the line.
    server.delegate.onRead = [&](AsyncSocket& s, const Data& d, std::int64_t) {
        s.writeData(d, -1, 2);
        s.writeFile(file, 100, pattern.size() - 100, -1, 3);
        s.writeData(toData(pattern), -1, 4);
    };

    Recorder client;
    Data received;
    client.onConnect = [](AsyncSocket& s) {
        // Verified for the address connected to (the certificate names
        // 127.0.0.1 too).
        s.startTLS(clientSettings());
        s.writeData(toData("hello\n"), -1, 1);
        s.readDataToData(AsyncSocket::LFData(), -1, 3);
    };
    client.onRead = [&](AsyncSocket& s, const Data& d, std::int64_t tag) {
        // Once the echoed line has arrived (tag 3), the rest is read as exactly those 6291356
        // bytes under tag 4.
        if (tag == 3) s.readDataToLength(2 * pattern.size() - 100, -1, 4);
        else received = d;
    };
    auto socket = AsyncSocket::create(&client);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port, 10));
    // Waiting also for didDisconnect means a refused handshake fails at once, without waiting out
    // the 60 seconds.
    ASSERT_TRUE(spin([&] { return client.count("read 4") == 1 || client.has("didDisconnect"); }, 60))
        << ::testing::PrintToString(client.events);
    ::close(file);

    const auto events = client.main();
    ASSERT_GE(events.size(), 4u);
    // "secure yes" comes before "write 1" even though the write was queued right after startTLS,
    // so queued writes wait for the handshake.
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
              (std::vector<std::string>{"willConnect", "connect 127.0.0.1", "secure yes", "write 1"}));
    EXPECT_TRUE(client.has("read 3 hello\\n"));
    EXPECT_TRUE(socket->isSecure());
    ASSERT_EQ(received.size(), 2 * pattern.size() - 100);
    EXPECT_TRUE(std::equal(received.begin(), received.begin() + static_cast<long>(pattern.size() - 100),
                           pattern.begin() + 100));
    EXPECT_TRUE(std::equal(received.begin() + static_cast<long>(pattern.size() - 100), received.end(),
                           pattern.begin()));
    // One secured connection and three finished writes on the server: the echo, the file and the
    // buffer.
    EXPECT_EQ(server.delegate.count("secure yes"), 1u);
    EXPECT_EQ(server.delegate.count("write"), 3u);

    // A proper end: the server sees the client leave without an error.
    socket->disconnect();
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    // "none" marks a disconnect that carried no error.
    EXPECT_TRUE(server.delegate.has("willDisconnect none")) << ::testing::PrintToString(server.delegate.events);
}

TEST(AsyncSocketTLS, TheClientSideTrustsOnlyAVerifiedServerOfTheRightName) {
    TrustTestCA trust;
    struct Case {
        std::string what;
        std::filesystem::path cert, key;
        std::string peerName;  // empty: the name connected to
        // A nonzero refusal is the TLS-domain code the client must disconnect with.
        std::int64_t refusal;  // 0: secured
    };
    const Case cases[] = {
        {"the test CA's certificate for localhost", certs().serverCert, certs().serverKey, "", 0},
        {"a certificate of an untrusted CA", certs().otherCert, certs().otherKey, "", platform::TLSCertificateChainError},
        {"a certificate for another host", certs().wrongHostCert, certs().wrongHostKey, "",
         platform::TLSHostNameMismatchError},
        {"a name the certificate does not carry", certs().serverCert, certs().serverKey, "files.example.org",
         platform::TLSHostNameMismatchError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenSSLServer opensslServer(c.cert, c.key);
        ASSERT_NE(opensslServer.port, 0);
        Recorder client;
        client.onConnect = [&](AsyncSocket& s) {
            s.startTLS(clientSettings(c.peerName));
            s.writeData(toData("GET / HTTP/1.0\r\n\r\n"), -1, 1);
            s.readDataToData(AsyncSocket::CRLFData(), -1, 2);
        };
        auto socket = AsyncSocket::create(&client);
        ASSERT_TRUE(socket->connectToHost("127.0.0.1", opensslServer.port, 10));
        // Waiting also for didDisconnect means a refused case ends as soon as the client gives up.
        ASSERT_TRUE(spin([&] { return client.count("read 2") == 1 || client.has("didDisconnect"); }))
            << ::testing::PrintToString(client.events);
        if (c.refusal == 0) {
            EXPECT_EQ(client.main(), (std::vector<std::string>{"willConnect", "connect 127.0.0.1", "secure yes",
                                                               "write 1", "read 2 HTTP/1.0 200 ok\\r\\n"}));
        } else {
            // A refused peer gives "secure no", then the TLS error, then the disconnect, and none
            // of the queued I/O.
            EXPECT_EQ(client.main(), (std::vector<std::string>{"willConnect", "connect 127.0.0.1", "secure no",
                                                               sslError(c.refusal), "didDisconnect"}));
            // Nothing queued after the marker went out in plain text.
            EXPECT_FALSE(client.has("write 1"));
        }
    }
}

TEST(AsyncSocketTLS, AHandshakeThatStopsHalfWayEndsWithTheTimeOut) {
    Server server;
    // A 0.5 s limit, so the stalled handshake ends long before the 20 s wait below.
    securesThenReadsALine(server, 0.5);
    OneWayRelay relay(server.port);
    // s_client sends its hello through the relay and never hears back.
    auto client = std::async(std::launch::async, [&] {
        int status = -1;
        testsupport::runCommand(fmt::format("timeout 30 openssl s_client -connect 127.0.0.1:{} -servername localhost "
                                            "</dev/null >/dev/null 2>&1",
                                            relay.port),
                                &status);
        return status;
    });
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }, 20))
        << ::testing::PrintToString(server.delegate.events);
    // The timeout shows up as an error in the AsyncSocket domain, not the TLS domain.
    EXPECT_EQ(server.delegate.main(), (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1",
                                                                "secure no", "willDisconnect AsyncSocketErrorDomain 4",
                                                                "didDisconnect"}));
    // spin keeps this thread's run loop turning while waiting, which a blocking get() would not
    // do.
    ASSERT_TRUE(spin([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30));
    EXPECT_NE(client.get(), 124) << "s_client was still waiting";
}

TEST(AsyncSocketTLS, PeersThatSpeakNoTLSOrStopInTheHandshakeAreRefused) {
    struct Case {
        std::string what;
        std::function<void(Client&)> send;
        std::int64_t code;
    };
    const Case cases[] = {
        {"a plain-text request", [](Client& c) { c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"); },
         platform::TLSProtocolError},
        {"half a client hello, then the end",
         [](Client& c) {
             // This session is used only to produce a real hello, and just its first half is sent.
             auto session = TLSSession::create(clientSettings("localhost"), "localhost");
             (*session)->handshake();
             const Data hello = (*session)->takeOutput();
             c.send(std::string(hello.begin(), hello.begin() + static_cast<long>(hello.size() / 2)));
             c.shutdownWrite();
         },
         platform::TLSClosedAbortError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server;
        securesThenReadsALine(server);
        Client client(server.port);
        server.connected();
        c.send(client);
        ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }))
            << ::testing::PrintToString(server.delegate.events);
        EXPECT_EQ(server.delegate.main(),
                  (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1", "secure no",
                                            sslError(c.code), "didDisconnect"}));
        // The client must see the server close the connection after the refusal.
        EXPECT_TRUE(client.waitClosed());
    }
}

TEST(AsyncSocketTLS, APeerThatStopsInsideARecordIsADisconnectWithAnError) {
    TrustTestCA trust;
    Server server;
    securesThenReadsALine(server);
    HandDrivenClient client(server.port);
    server.connected();
    client.connection.send(client.clientHello());
    ASSERT_TRUE(client.finishHandshake());
    ASSERT_TRUE(spin([&] { return server.delegate.has("secure yes"); }));

    // Half a record followed by end of input is never delivered as a read, and it ends the
    // connection with the closed-abort error.
    const std::string record = client.encrypt("hello\n");
    client.connection.send(record.substr(0, record.size() / 2));
    client.connection.shutdownWrite();
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }))
        << ::testing::PrintToString(server.delegate.events);
    EXPECT_EQ(server.delegate.count("read"), 0u);
    EXPECT_TRUE(server.delegate.has(sslError(platform::TLSClosedAbortError)))
        << ::testing::PrintToString(server.delegate.events);
}

TEST(AsyncSocketTLS, BytesReadAheadOfTheUpgradeBelongToTheHandshake) {
    TrustTestCA trust;
    Server server;
    // The server reads its first line in plain text and starts TLS only from the read handler, the
    // way a STARTTLS command would.
    server.delegate.onConnect = [](AsyncSocket& s) { s.readDataToData(AsyncSocket::LFData(), -1, 1); };
    server.delegate.onRead = [](AsyncSocket& s, const Data&, std::int64_t tag) {
        if (tag != 1) return;
        s.startTLS(serverSettings(certs().serverCert, certs().serverKey));
        s.readDataToData(AsyncSocket::LFData(), -1, 2);
    };
    HandDrivenClient client(server.port);
    server.connected();
    // The command and the hello in one segment: the line read takes both.
    client.connection.send("STARTTLS\n" + client.clientHello());
    ASSERT_TRUE(client.finishHandshake());
    client.connection.send(client.encrypt("secret\n"));
    ASSERT_TRUE(spin([&] { return server.delegate.count("read") == 2; }))
        << ::testing::PrintToString(server.delegate.events);
    // The hello arrived together with "STARTTLS\n" but still completed the handshake, so the bytes
    // read past the line were handed to TLS, not dropped or delivered as data.
    EXPECT_EQ(server.delegate.main(),
              (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1", "read 1 STARTTLS\\n",
                                        "secure yes", "read 2 secret\\n"}));
}

TEST(AsyncSocketTLS, SettingsThatCannotBeUsedEndWithNoAndADisconnect) {
    Server server;
    server.delegate.onConnect = [](AsyncSocket& s) {
        s.startTLS(Value::dictionary());  // ignored
        Value noIdentity = Value::dictionary();
        noIdentity.set(platform::kTLSIsServerKey, true);
        // A server request without certificates fails with TLSBadSettingsError. The read and write
        // queued after it never run, and the connection closes.
        s.startTLS(noIdentity);
        s.readDataToLength(2, -1, 1);
        s.writeData(toData("plain"), -1, 2);
    };
    Client client(server.port);
    server.connected();
    client.send("hi");
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    // The first, ignored startTLS leaves no event, so "secure no" appears only once, for the
    // failed request.
    EXPECT_EQ(server.delegate.main(),
              (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1", "secure no",
                                        sslError(platform::TLSBadSettingsError), "didDisconnect"}));
    // Nothing behind the marker was read or written.
    EXPECT_TRUE(client.waitClosed());
}
