/*
 * Tests AsyncSocket, an asynchronous TCP socket driven by a run loop, against a loopback listener
 * and plain clients from the test support header. Each test queues reads and writes, often from
 * delegate callbacks, drives the loop until a condition holds, and compares the recorded events
 * with the expected order of accept, connect, read, write and disconnect notices. The tests cover
 * terminator, length and whatever-is-available reads with their maximums and time-outs, ordered
 * data and file writes, the disconnect modes, errors and misuse exceptions, descriptions, and
 * sockets that live on or move to another run loop. The time-out tests install a manual clock, so
 * Clock::advance decides when the socket's timers fire.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AsyncSocketTestSupport.h"
#include "httpserver/AsyncSocket.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

using platform::Data;
using platform::Error;
using platform::RunLoop;
using platform::toData;
using platform::toString;
using namespace sockettest;

// The client sends one byte per pump, so the first CRLF read must gather its line across many
// partial reads and still stop right after the "\r\n", leaving the next bytes for the following
// read.
TEST(AsyncSocket, ReadToTerminatorCompletesExactlyAtTheTerminatorWhenBytesComeOneByOne) {
    Server server;
    // A time-out of -1 means no time-out; the read time-out test shows such a read never fires.
    server.delegate.onConnect = [](AsyncSocket& s) { s.readDataToData(AsyncSocket::CRLFData(), -1, 15); };
    server.delegate.onRead = [](AsyncSocket& s, const Data&, std::int64_t tag) {
        // Only tag 15 queues a follow-up, so after tag 16 nothing more is read and the count of
        // reads stays at 2.
        if (tag == 15) s.readDataToData(AsyncSocket::CRLFData(), -1, 16);
    };
    Client client(server.port);
    server.connected();
    for (char c : std::string("GET / HTTP/1.1\r\nHost: x\r\n")) {
        client.send(std::string(1, c));
        pump(0.002);
    }
    // Recorded read events escape CR and LF, which is why the expected strings hold "\\r\\n".
    ASSERT_TRUE(spin([&] { return server.delegate.count("read") == 2; }));
    EXPECT_EQ(server.delegate.main(), (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1",
                                                                "read 15 GET / HTTP/1.1\\r\\n", "read 16 Host: x\\r\\n"}));
    EXPECT_GT(server.delegate.count("partial 15"), 0u);  // the line arrived in pieces
}

// Each completed line queues the next read with tag + 1: "A\r\n" gets tag 1, "BB\r\n" tag 2, and
// tag 3 is still pending when the stream ends.
TEST(AsyncSocket, TwoRequestsInOneSegmentAreReadOneAfterTheOther) {
    Server server;
    server.delegate.onConnect = [](AsyncSocket& s) { s.readDataToData(AsyncSocket::CRLFData(), -1, 1); };
    server.delegate.onRead = [](AsyncSocket& s, const Data&, std::int64_t tag) {
        s.readDataToData(AsyncSocket::CRLFData(), -1, tag + 1);
    };
    Client client(server.port);
    server.connected();
    // Both lines in one segment, then the client's end of the stream: the
    // second line must come from what the first read fetched ahead.
    client.send("A\r\nBB\r\n");
    // The end of the stream, reached while read 3 waits, closes the socket with "willDisconnect
    // none", which means no error is attached.
    client.shutdownWrite();
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    EXPECT_EQ(server.delegate.main(),
              (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1", "read 1 A\\r\\n", "read 2 BB\\r\\n",
                                        "willDisconnect none", "didDisconnect"}));
}

// Each case runs against a fresh server with a CRLF read whose maximum length is 8190. 8188 + 2 =
// 8190 fits exactly; 8190 bytes without CRLF fill the maximum; 8189 + 2 = 8191 would put the
// terminator one byte past it. Error code 3 has the text "Read operation reached set maximum
// length".
TEST(AsyncSocket, TerminatorReadsRespectTheirMaximumLength) {
    struct Case {
        std::string sent;
        std::vector<std::string> expected;
    } cases[] = {
        // 8190 bytes with the terminator: fits.
        {std::string(8188, 'x') + "\r\n", {"read 7 " + std::string(8188, 'x') + "\\r\\n"}},
        // 8190 bytes without it: the read fails and the socket closes.
        {std::string(8190, 'x'), {"willDisconnect AsyncSocketErrorDomain 3", "didDisconnect"}},
        // The terminator would end one byte past the maximum.
        {std::string(8189, 'x') + "\r\n", {"willDisconnect AsyncSocketErrorDomain 3", "didDisconnect"}},
    };
    for (const auto& c : cases) {
        Server server;
        // The four-argument overload takes the maximum length (8190) before the tag (7).
        server.delegate.onConnect = [](AsyncSocket& s) { s.readDataToData(AsyncSocket::CRLFData(), -1, 8190, 7); };
        Client client(server.port);
        server.connected();
        client.send(c.sent);
        // Either outcome ends the wait; the extra pump lets any trailing notices arrive before the
        // events are compared.
        ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect") || server.delegate.count("read") > 0; }));
        pump();
        std::vector<std::string> expected{"accept", "willConnect", "connect 127.0.0.1"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(server.delegate.main(), expected) << c.sent.size();
        // lastError is set only in the two failing cases.
        if (server.delegate.lastError) {
            EXPECT_EQ(server.delegate.lastError->localizedDescription(), "Read operation reached set maximum length");
            // What the failed read had received is still available while closing.
            ASSERT_TRUE(server.delegate.unreadAtWillDisconnect);
            // All bytes sent are kept as unread, including, in the third case, the terminator that
            // lay past the maximum.
            EXPECT_EQ(server.delegate.unreadAtWillDisconnect->size(), c.sent.size());
            EXPECT_TRUE(client.waitClosed());
        }
    }
}

// disconnect() closes at once, but the didDisconnect notice is delivered later by the run loop.
TEST(AsyncSocket, DisconnectNoticeComesLaterThanTheClose) {
    Server server;
    Client client(server.port);
    AsyncSocket& s = server.connected();
    s.disconnect();
    EXPECT_FALSE(server.delegate.has("didDisconnect"));  // never from inside the close
    EXPECT_FALSE(s.isConnected());
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    // A local close records no "willDisconnect none" entry.
    EXPECT_FALSE(server.delegate.has("willDisconnect none"));  // a plain close is no error
    EXPECT_TRUE(client.waitClosed());
}

// Three requests are dropped without events: a length of 0, an empty terminator, and a maximum of
// 1 below the 2-byte CRLF. Then a 10-byte read (tag 1) and a read of whatever is available (tag 2)
// are queued.
TEST(AsyncSocket, ReadsOfLengthAndOfWhateverIsAvailable) {
    Server server;
    server.delegate.onConnect = [](AsyncSocket& s) {
        s.readDataToLength(0, -1, 99);            // ignored
        s.readDataToData(Data{}, -1, 98);         // ignored: empty terminator
        s.readDataToData(AsyncSocket::CRLFData(), -1, 1, 97);  // ignored: maximum below the terminator
        s.readDataToLength(10, -1, 1);
        s.readDataWithTimeout(-1, 2);
    };
    std::optional<float> progress;
    std::int64_t progressTag = 0;
    std::uint64_t done = 0, total = 0;
    server.delegate.onPartial = [&](AsyncSocket& s, std::size_t, std::int64_t) {
        // Progress is taken only at the first partial read. After "0123" arrives, 4 of 10 bytes
        // are done, so the result is 0.4 with tag 1.
        if (!progress) progress = s.progressOfReadReturningTag(&progressTag, &done, &total);
    };
    Client client(server.port);
    AsyncSocket& s = server.connected();
    // With no read in progress, progress is NaN, and null out-pointers are accepted.
    EXPECT_TRUE(std::isnan(s.progressOfReadReturningTag(nullptr, nullptr, nullptr)));
    client.send("0123");
    ASSERT_TRUE(spin([&] { return progress.has_value(); }));
    EXPECT_FLOAT_EQ(*progress, 0.4f);
    EXPECT_EQ(progressTag, 1);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(total, 10u);
    // Six of these nine bytes complete the 10-byte read; the last three, "abc", stay buffered and
    // go to the tag-2 read.
    client.send("456789abc");
    ASSERT_TRUE(spin([&] { return server.delegate.count("read") == 2; }));
    EXPECT_EQ(server.delegate.main(), (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1",
                                                                "read 1 0123456789", "read 2 abc"}));
}

// The empty write (tag 9) produces no event. The three others must arrive as one contiguous stream
// in queue order, with a write event for each.
TEST(AsyncSocket, WritesArriveWholeAndInOrder) {
    Server server;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // A position-dependent letter pattern, so any reordered or lost chunk changes the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
    server.delegate.onConnect = [&](AsyncSocket& s) {
        s.writeData(Data{}, -1, 9);  // ignored
        s.writeData(toData("head:"), -1, 1);
        s.writeData(toData(big), -1, 2);
        s.writeData(toData(":tail"), 30, 3);
    };
    Client client(server.port);
    server.connected();
    const std::string got = client.receive(5 + big.size() + 5);
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing both multi-megabyte strings.
    EXPECT_TRUE(got == "head:" + big + ":tail");
    ASSERT_TRUE(spin([&] { return server.delegate.count("write") == 3; }));
    EXPECT_EQ(server.delegate.main(), (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1", "write 1",
                                                                "write 2", "write 3"}));
}

// A file with a known pattern, opened for reading; closed and removed at the end.
struct PatternFile {
    // The bytes written to the file, used to build the expected stream.
    std::string contents;
    std::string path;
    int fd = -1;

    // mkstemp fills in the XXXXXX part and opens the file. The descriptor ends up at the end of
    // the file after the write, but the socket's file writes take explicit offsets.
    explicit PatternFile(std::size_t size) {
        contents.resize(size);
        for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>('A' + (i * 31 + i / 7) % 26);
        char name[] = "/tmp/asyncsocket-file-XXXXXX";
        fd = ::mkstemp(name);
        path = name;
        // A single write call is expected to store the whole pattern.
        EXPECT_EQ(::write(fd, contents.data(), size), static_cast<ssize_t>(size));
    }
    ~PatternFile() {
        // fd is -1 when a test has already closed it, so it is not closed twice.
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
};

// The zero-length file write (tag 9) is dropped. The other file writes send bytes 1000 up to size
// - 1000 and then bytes 7 to 11, placed exactly between the surrounding data writes.
TEST(AsyncSocket, FileWritesSendTheirRangeBetweenOtherWrites) {
    PatternFile file(5 * 1024 * 1024 + 3);
    Server server;
    server.delegate.onConnect = [&](AsyncSocket& s) {
        s.writeData(toData("head:"), -1, 1);
        s.writeFile(file.fd, 0, 0, -1, 9);  // ignored
        s.writeFile(file.fd, 1000, file.contents.size() - 2000, -1, 2);
        s.writeFile(file.fd, 7, 5, 30, 3);
        s.writeData(toData(":tail"), 30, 4);
    };
    Client client(server.port);
    server.connected();
    // The socket keeps the file open itself.
    ::close(file.fd);
    // Keeps the destructor from closing the descriptor again.
    file.fd = -1;
    const std::string expected = "head:" + file.contents.substr(1000, file.contents.size() - 2000) +
                                 file.contents.substr(7, 5) + ":tail";
    const std::string got = client.receive(expected.size());
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    ASSERT_TRUE(spin([&] { return server.delegate.count("write") == 4; }));
    EXPECT_EQ(server.delegate.main(), (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1", "write 1",
                                                                "write 2", "write 3", "write 4"}));
}

// The range asks for 20000 bytes from offset 90000 of a 100000-byte file, so only 10000 exist. The
// socket sends those, then closes with a POSIX EIO error, and neither the file write nor the
// queued "next reply" write reports completion.
TEST(AsyncSocket, AFileThatEndsBeforeItsLengthClosesTheSocket) {
    PatternFile file(100000);
    Server server;
    server.delegate.onConnect = [&](AsyncSocket& s) {
        s.writeFile(file.fd, 90000, 20000, -1, 1);
        s.writeData(toData("next reply"), -1, 2);
    };
    Client client(server.port);
    server.connected();
    // Asks for more than can come; the receive ends with the 10000 bytes when the socket closes.
    const std::string got = client.receive(20000 + 10);
    EXPECT_TRUE(got == file.contents.substr(90000)) << got.size() << " bytes";
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    EXPECT_FALSE(server.delegate.has("write 1"));
    EXPECT_FALSE(server.delegate.has("write 2"));
    ASSERT_TRUE(server.delegate.lastError);
    EXPECT_EQ(server.delegate.lastError->domain, platform::kPOSIXErrorDomain);
    EXPECT_EQ(server.delegate.lastError->code, EIO);
    EXPECT_TRUE(client.waitClosed());
}

// Time-outs of 5 and 0 must fire exactly once within 5 seconds of manual time, and -1 must never
// fire. Error code 4 carries the text "Read operation timed out".
TEST(AsyncSocket, ReadTimeOutFiresOnceAndOnlyWhenNotNegative) {
    platform::ManualTimeScope manual;
    struct Case {
        double timeout;
        bool firesAfterFiveSeconds;
    } cases[] = {{5, true}, {0, true}, {-1, false}};
    for (const auto& c : cases) {
        Server server;
        server.delegate.onConnect = [&](AsyncSocket& s) { s.readDataToData(AsyncSocket::CRLFData(), c.timeout, 1); };
        Client client(server.port);
        server.connected();
        client.send("no end");
        pump();
        // For a positive time-out, advancing to just short of it (4.99 s for 5) must not yet close
        // the socket.
        if (c.timeout > 0) {
            platform::Clock::advance(c.timeout - 0.01);
            pump();
            EXPECT_FALSE(server.delegate.has("didDisconnect")) << c.timeout;
        }
        // Five more seconds passes every non-negative time-out in the table.
        platform::Clock::advance(5);
        if (c.firesAfterFiveSeconds) {
            ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); })) << c.timeout;
            EXPECT_EQ(server.delegate.count("willDisconnect AsyncSocketErrorDomain 4"), 1u);
            EXPECT_EQ(server.delegate.lastError->localizedDescription(), "Read operation timed out");
            // The timed-out read's bytes are gone with it. (A time-out of 0
            // fires before the bytes arrive; they are still unread then.)
            if (c.timeout > 0) {
                // The unread data is an empty Data, not nullopt, because the socket is closing.
                EXPECT_EQ(server.delegate.unreadAtWillDisconnect, Data{});
            }
            EXPECT_TRUE(client.waitClosed());
        } else {
            // A million seconds later a read without a time-out is still waiting and the socket
            // stays connected.
            platform::Clock::advance(1e6);
            pump();
            EXPECT_FALSE(server.delegate.has("didDisconnect"));
            EXPECT_TRUE(server.delegate.accepted[0]->isConnected());
        }
    }
}

// A 16 MiB write into a 4096-byte send buffer, with a client built with 4096, cannot finish. Its
// 30-second time-out closes the socket with error code 5, and no write event is recorded.
TEST(AsyncSocket, WriteTimeOutWhenThePeerDoesNotRead) {
    platform::ManualTimeScope manual;
    Server server;
    const std::size_t size = 16 * 1024 * 1024;
    server.delegate.onConnect = [&](AsyncSocket& s) {
        const int small = 4096;
        ::setsockopt(s.nativeSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        s.writeData(Data(size, 'x'), 30, 5);
    };
    Client client(server.port, 4096);
    AsyncSocket& s = server.connected();
    pump(0.2);
    std::uint64_t done = 0, total = 0;
    // Mid-write, progress is below 1 and the total is the full 16 MiB.
    const float progress = s.progressOfWriteReturningTag(nullptr, &done, &total);
    EXPECT_LT(progress, 1.0f);
    EXPECT_EQ(total, size);
    EXPECT_NE(s.description().find("currently written "), std::string::npos);
    // 29 s stays under the 30 s time-out; two more seconds, 31 s in all, passes it.
    platform::Clock::advance(29);
    pump();
    EXPECT_FALSE(server.delegate.has("didDisconnect"));
    platform::Clock::advance(2);
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    EXPECT_EQ(server.delegate.main(), (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1",
                                                                "willDisconnect AsyncSocketErrorDomain 5",
                                                                "didDisconnect"}));
}

// Reads, writes and both disconnect modes on a socket that never connected produce no delegate
// events at all, even after pumping and after the socket is destroyed.
TEST(AsyncSocket, ASocketThatNeverConnectedSendsNoCallbacks) {
    Recorder delegate;
    {
        auto s = AsyncSocket::create(&delegate);
        s->readDataToData(AsyncSocket::CRLFData(), 1, 1);
        s->writeData(toData("x"), 1, 2);
        s->disconnectAfterReadingAndWriting();
        s->disconnect();
        pump();
    }
    EXPECT_TRUE(delegate.events.empty());

    // A connection the delegate refuses is closed without disconnect notices.
    Server server;
    // With refuse set, the accepted connection is closed after willConnect, and no connect or
    // disconnect events follow.
    server.delegate.refuse = true;
    Client client(server.port);
    EXPECT_TRUE(client.waitClosed());
    pump();
    EXPECT_EQ(server.delegate.events, (std::vector<std::string>{"accept", "willConnect"}));
}

// Once disconnectAfterWriting is set, the later write (tag 2) and read (tag 3) are dropped. The
// client gets only "bye", and the close records no willDisconnect.
TEST(AsyncSocket, RequestsAfterDisconnectAfterWritingAreIgnored) {
    Server server;
    server.delegate.onConnect = [](AsyncSocket& s) {
        s.writeData(toData("bye"), -1, 1);
        s.disconnectAfterWriting();
        s.writeData(toData("more"), -1, 2);
        s.readDataWithTimeout(-1, 3);
    };
    Client client(server.port);
    server.connected();
    EXPECT_EQ(client.receive(100), "bye");  // then the end of the stream
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    EXPECT_EQ(server.delegate.main(),
              (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1", "write 1", "didDisconnect"}));
}

// The socket stays open until the queued 3-byte read completes, and only then disconnects.
TEST(AsyncSocket, DisconnectAfterReadingWaitsForTheQueuedReads) {
    Server server;
    server.delegate.onConnect = [](AsyncSocket& s) {
        s.readDataToLength(3, -1, 1);
        s.disconnectAfterReading();
    };
    Client client(server.port);
    AsyncSocket& s = server.connected();
    // The description ends with a marker for the pending disconnect-after-reads.
    EXPECT_NE(s.description().find(", will disconnect after reads>"), std::string::npos) << s.description();
    pump();
    EXPECT_FALSE(server.delegate.has("didDisconnect"));
    client.send("abc");
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    EXPECT_EQ(server.delegate.main(),
              (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1", "read 1 abc", "didDisconnect"}));
}

// Each read of whatever is available is written back and a new read is queued. The client's
// half-close must not stop the echo of "ping\n" before the server closes without error.
TEST(AsyncSocket, APeerThatStopsSendingStillGetsItsAnswer) {
    Server server;
    // An echo: every chunk read is written back.
    server.delegate.onConnect = [](AsyncSocket& s) { s.readDataWithTimeout(-1, 0); };
    server.delegate.onRead = [](AsyncSocket& s, const Data& d, std::int64_t) {
        s.writeData(d, -1, 0);
        s.readDataWithTimeout(-1, 0);
    };
    Client client(server.port);
    server.connected();
    client.send("ping\n");
    client.shutdownWrite();
    EXPECT_EQ(client.receive(100), "ping\n");
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    EXPECT_EQ(server.delegate.main(), (std::vector<std::string>{"accept", "willConnect", "connect 127.0.0.1",
                                                                "read 0 ping\\n", "write 0", "willDisconnect none",
                                                                "didDisconnect"}));
}

// The peer goes away in two ways: client->reset() with a pump, or destroying the Client. The
// alternating data and file writes that follow must end in a POSIX ECONNRESET or EPIPE error
// through the delegate, without killing the process.
TEST(AsyncSocket, WritingToAPeerThatWentAwayIsAnErrorNotASignal) {
    PatternFile file(65536);
    for (bool resetFirst : {true, false}) {
        Server server;
        auto client = std::make_unique<Client>(server.port);
        AsyncSocket& s = server.connected();
        if (resetFirst) {
            client->reset();
            pump();
        } else {
            client.reset();  // an orderly close; the writes below are answered by a reset
        }
        // Without MSG_NOSIGNAL (and, for files, SIGPIPE ignored) the process
        // would die of SIGPIPE here.
        for (int i = 0; i < 16; ++i) {
            // Odd iterations write the whole file and even ones 64 KiB of data, so both write
            // paths meet the dead peer.
            if (i % 2) s.writeFile(file.fd, 0, file.contents.size(), -1, i);
            else s.writeData(Data(65536, 'x'), -1, i);
        }
        ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
        ASSERT_TRUE(server.delegate.lastError);
        EXPECT_EQ(server.delegate.lastError->domain, platform::kPOSIXErrorDomain);
        EXPECT_TRUE(server.delegate.lastError->code == ECONNRESET || server.delegate.lastError->code == EPIPE)
            << server.delegate.lastError->description();
    }
}

// Accepting or connecting without a delegate, or on a socket that is already listening, throws
// AsyncSocketException. The try blocks check the exact reason texts; EXPECT_THROW checks only the
// type.
TEST(AsyncSocket, MisuseRaisesAsyncSocketException) {
    auto lonely = AsyncSocket::create();
    try {
        (void)lonely->acceptOnPort(0);
        FAIL() << "no exception";
    } catch (const AsyncSocketException& e) {
        EXPECT_EQ(e.name(), "AsyncSocketException");
        EXPECT_EQ(e.reason(), "Attempting to accept without a delegate. Set a delegate first.");
    }
    EXPECT_THROW((void)lonely->connectToHost("127.0.0.1", 1), AsyncSocketException);

    Server server;
    try {
        (void)server.listener->acceptOnPort(0);
        FAIL() << "no exception";
    } catch (const AsyncSocketException& e) {
        EXPECT_EQ(e.reason(), "Attempting to accept while connected or accepting connections. Disconnect first.");
    }
    try {
        (void)server.listener->connectToHost("127.0.0.1", server.port);
        FAIL() << "no exception";
    } catch (const AsyncSocketException& e) {
        EXPECT_EQ(e.reason(), "Attempting to connect while connected or accepting connections. Disconnect first.");
    }
}

// Binding to a port the first server holds fails with AsyncSocketCFSocketError and leaves no
// native socket. "::1" fails with the same code.
TEST(AsyncSocket, ListeningFailuresAreErrors) {
    Server first;
    Recorder delegate;
    auto second = AsyncSocket::create(&delegate);
    auto busy = second->acceptOnAddress("127.0.0.1", first.port);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().domain, AsyncSocketErrorDomain);
    EXPECT_EQ(busy.error().code, AsyncSocketCFSocketError);
    EXPECT_EQ(busy.error().localizedDescription(), "General CFSocket error");
    EXPECT_EQ(second->nativeSocket(), -1);

    // Only IPv4 is listened on.
    auto v6 = second->acceptOnAddress("::1", 0);
    ASSERT_FALSE(v6);
    EXPECT_EQ(v6.error().code, AsyncSocketCFSocketError);

    // The socket is still usable after the failures.
    auto ok = second->acceptOnAddress("loopback", 0);
    ASSERT_TRUE(ok) << ok.error().description();
    EXPECT_EQ(second->localHost(), "127.0.0.1");
    EXPECT_TRUE(second->isIPv4());
    EXPECT_FALSE(second->isIPv6());
}

// Closing a listener records only didDisconnect, and afterwards the same socket can listen on the
// same port again.
TEST(AsyncSocket, ClosingAListenerReportsItsDisconnect) {
    Server server;
    server.listener->disconnect();
    ASSERT_TRUE(spin([&] { return server.delegate.has("didDisconnect"); }));
    EXPECT_EQ(server.delegate.events, (std::vector<std::string>{"didDisconnect"}));
    // The port is free again.
    EXPECT_TRUE(server.listener->acceptOnAddress("127.0.0.1", server.port));
}

TEST(AsyncSocket, DescriptionShowsEndpointsQueuesAndStreams) {
    // Addresses other than null become "0xP".
    auto masked = [](std::string s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s.compare(i, 2, "0x") == 0) {
                std::size_t j = i + 2;
                while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
                out += s.substr(i, j - i) == "0x0" ? "0x0" : "0xP";
                // Skips past the hex run; j - 1 because the loop adds one.
                i = j - 1;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    };
    Server server;
    const std::string port = std::to_string(server.port);
    // A listener shows its local endpoint, "remote nowhere", empty queues and unopened streams.
    EXPECT_EQ(masked(server.listener->description()),
              "<AsyncSocket 0xP local 127.0.0.1 " + port +
                  " remote nowhere has queued 0 reads 0 writes, no current read, no current write, "
                  "read stream 0x0 not open, write stream 0x0 not open, not connected>");

    server.delegate.onConnect = [](AsyncSocket& s) { s.readDataToLength(10, -1, 1); };
    Client client(server.port);
    AsyncSocket& s = server.connected();
    client.send("abcd");
    ASSERT_TRUE(spin([&] { return server.delegate.count("partial") > 0; }));
    // Taken right after 4 of 10 bytes arrive and without pumping: one more read and one write are
    // queued but not started, so the current read shows 4 bytes (40% done) and there is no current
    // write.
    s.readDataToLength(5, -1, 2);
    s.writeData(toData("x"), -1, 3);
    const std::string remote = std::to_string(s.connectedPort());
    EXPECT_EQ(masked(s.description()),
              "<AsyncSocket 0xP local 127.0.0.1 " + port + " remote 127.0.0.1 " + remote +
                  " has queued 1 reads 1 writes, currently read 4 bytes (40% done), no current write, "
                  "read stream 0xP open, write stream 0xP open>");
    s.disconnectAfterReadingAndWriting();
    EXPECT_NE(s.description().find(", will disconnect after reads & writes>"), std::string::npos);
    // After disconnect both endpoints read "nowhere" and the queues are emptied.
    s.disconnect();
    EXPECT_EQ(masked(s.description()),
              "<AsyncSocket 0xP local nowhere remote nowhere has queued 0 reads 0 writes, no current read, "
              "no current write, read stream 0x0 not open, write stream 0x0 not open, not connected>");
}

TEST(AsyncSocket, EndpointsAndUnreadDataOutsideClosing) {
    Server server;
    Client client(server.port);
    AsyncSocket& s = server.connected();
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(client.fd, reinterpret_cast<sockaddr*>(&mine), &len);
    EXPECT_TRUE(s.isConnected());
    EXPECT_EQ(s.connectedHost(), "127.0.0.1");
    EXPECT_EQ(s.connectedPort(), ntohs(mine.sin_port));
    EXPECT_EQ(s.localPort(), server.port);
    // Outside closing there is no unread data to report, so the result is nullopt.
    EXPECT_EQ(s.unreadData(), std::nullopt);
    EXPECT_TRUE(s.canSafelySetDelegate());
    s.readDataWithTimeout(-1, 1);
    // Once a read is queued, changing the delegate is reported as not safe.
    EXPECT_FALSE(s.canSafelySetDelegate());
}

// The server echoes one LF-terminated line. The client socket writes "hello\n" and reads the echo
// back, and its events start at willConnect because it did not accept.
TEST(AsyncSocket, ConnectingToAListenerAndToNobody) {
    Server server;
    server.delegate.onConnect = [](AsyncSocket& s) { s.readDataToData(AsyncSocket::LFData(), -1, 1); };
    server.delegate.onRead = [](AsyncSocket& s, const Data& d, std::int64_t) { s.writeData(d, -1, 2); };

    Recorder client;
    client.onConnect = [](AsyncSocket& s) {
        s.writeData(toData("hello\n"), -1, 1);
        s.readDataToData(AsyncSocket::LFData(), -1, 3);
    };
    auto socket = AsyncSocket::create(&client);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port, 10));
    ASSERT_TRUE(spin([&] { return client.count("read") == 1; }));
    EXPECT_EQ(client.main(),
              (std::vector<std::string>{"willConnect", "connect 127.0.0.1", "write 1", "read 3 hello\\n"}));
    EXPECT_EQ(socket->connectedPort(), server.port);
    socket->disconnect();

    // Nobody listens on a port that was just closed.
    std::uint16_t deadPort;
    {
        Server gone;
        deadPort = gone.port;
    }
    Recorder refused;
    auto lost = AsyncSocket::create(&refused);
    ASSERT_TRUE(lost->connectToHost("127.0.0.1", deadPort));
    ASSERT_TRUE(spin([&] { return refused.has("didDisconnect"); }));
    // The refused connect is reported through the delegate with the POSIX error domain, written
    // here as NSPOSIXErrorDomain, and ECONNREFUSED.
    EXPECT_EQ(refused.main(), (std::vector<std::string>{"willConnect", "willDisconnect NSPOSIXErrorDomain " +
                                                                           std::to_string(ECONNREFUSED),
                                                        "didDisconnect"}));

    // The delegate may cancel.
    Recorder cancelling;
    // A delegate that refuses in willConnect makes connectToHost itself return
    // AsyncSocketCanceledError, and nothing is recorded after willConnect.
    cancelling.refuse = true;
    auto cancelled = AsyncSocket::create(&cancelling);
    auto result = cancelled->connectToHost("127.0.0.1", server.port);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, AsyncSocketCanceledError);
    pump();
    EXPECT_EQ(cancelling.events, (std::vector<std::string>{"willConnect"}));
}

TEST(AsyncSocket, ConnectToAddressTakesASocketAddress) {
    Server server;
    Recorder client;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The raw bytes of a sockaddr_in for the listener's loopback port.
    Data address(reinterpret_cast<const std::uint8_t*>(&a), reinterpret_cast<const std::uint8_t*>(&a) + sizeof a);
    auto socket = AsyncSocket::create(&client);
    ASSERT_TRUE(socket->connectToAddress(address));
    ASSERT_TRUE(spin([&] { return client.count("connect") == 1; }));
    EXPECT_TRUE(socket->isConnected());
    // Two bytes are not a usable socket address, so the connect fails at once.
    EXPECT_FALSE(AsyncSocket::create(&client)->connectToAddress(Data{1, 2}));
}

// The accepted socket runs on a worker loop: the read callback checks that it runs there, and the
// echoed write marks the test done.
TEST(AsyncSocket, AcceptedSocketsCanLiveOnAnotherRunLoop) {
    auto worker = RunLoop::spawn("socket-worker");
    Server server;
    server.delegate.loopForNewSockets = worker.get();
    std::atomic<bool> readOnWorker{false};
    std::atomic<bool> done{false};
    struct WorkerDelegate : AsyncSocketDelegate {
        std::atomic<bool>* readOnWorker;
        std::atomic<bool>* done;
        RunLoop* worker;
        void onSocketDidConnectToHost(AsyncSocket& s, const std::string&, std::uint16_t) override {
            s.readDataToLength(3, -1, 1);
        }
        void onSocketDidReadData(AsyncSocket& s, Data d, std::int64_t) override {
            *readOnWorker = worker->isCurrent();
            s.writeData(std::move(d), -1, 2);
        }
        void onSocketDidWriteDataWithTag(AsyncSocket&, std::int64_t) override { *done = true; }
    } workerDelegate;
    workerDelegate.readOnWorker = &readOnWorker;
    workerDelegate.done = &done;
    workerDelegate.worker = worker.get();
    // The new socket takes the worker's delegate while being accepted.
    server.delegate.onConnect = nullptr;
    struct Handoff : Recorder {
        AsyncSocketDelegate* next = nullptr;
        void onSocketDidAcceptNewSocket(AsyncSocket& l, const std::shared_ptr<AsyncSocket>& s) override {
            Recorder::onSocketDidAcceptNewSocket(l, s);
            // The delegate is replaced while accepting, before any read or write has been queued
            // on the new socket.
            s->setDelegate(next);
        }
    };
    Handoff handoff;
    handoff.next = &workerDelegate;
    handoff.loopForNewSockets = worker.get();
    // The listener reports to handoff, which records the accept and also sets the worker loop for
    // new sockets.
    server.listener->setDelegate(&handoff);

    Client client(server.port);
    client.send("abc");
    EXPECT_EQ(client.receive(3), "abc");
    EXPECT_TRUE(spin([&] { return done.load(); }));
    EXPECT_TRUE(readOnWorker);
    ASSERT_EQ(handoff.accepted.size(), 1u);
    // Close and drop it on its own loop.
    worker->postAndWait([&] { handoff.accepted.clear(); });
    worker->stop();
    // Locals are destroyed in reverse order, so handoff goes before server; pointing the listener
    // back at server.delegate means it never holds a destroyed delegate.
    server.listener->setDelegate(&server.delegate);
}

TEST(AsyncSocket, AConnectedSocketMovesToAnotherRunLoop) {
    auto worker = RunLoop::spawn("socket-move");
    Server server;
    Client client(server.port);
    // A shared reference keeps the socket alive until it is dropped on the worker loop.
    auto s = server.connected().shared_from_this();
    struct Moved : AsyncSocketDelegate {
        RunLoop* worker = nullptr;
        std::atomic<int> readsOnWorker{0};
        void onSocketDidReadData(AsyncSocket& sock, Data d, std::int64_t tag) override {
            if (worker->isCurrent() && d == toData("xyz") && tag == 7) ++readsOnWorker;
            sock.writeData(std::move(d), -1, 8);
        }
    } moved;
    moved.worker = worker.get();
    s->setDelegate(&moved);
    s->readDataToLength(3, -1, 7);  // queued before the move, read after it
    EXPECT_TRUE(s->moveToRunLoop(*worker));
    // Moving to the loop the socket already uses still succeeds.
    EXPECT_TRUE(s->moveToRunLoop(*worker));  // already there
    EXPECT_EQ(s->runLoop(), worker.get());
    client.send("xyz");
    EXPECT_EQ(client.receive(3), "xyz");
    EXPECT_TRUE(spin([&] { return moved.readsOnWorker.load() == 1; }));
    // Disconnecting and releasing every reference on the worker keeps the socket's last use on the
    // loop it now belongs to, before that loop stops.
    worker->postAndWait([&] {
        s->disconnect();
        server.delegate.accepted.clear();
        s.reset();
    });
    worker->stop();
}

// Each error code builds an error in AsyncSocketErrorDomain with its fixed text. The terminator
// constants are the bytes CR LF, CR, LF and a single zero.
TEST(AsyncSocket, ErrorsHaveTheirStandardTexts) {
    struct Case {
        AsyncSocketError code;
        const char* text;
    } cases[] = {
        {AsyncSocketCFSocketError, "General CFSocket error"},
        {AsyncSocketCanceledError, "Connection canceled"},
        {AsyncSocketConnectTimeoutError, "Attempt to connect to host timed out"},
        {AsyncSocketReadMaxedOutError, "Read operation reached set maximum length"},
        {AsyncSocketReadTimeoutError, "Read operation timed out"},
        {AsyncSocketWriteTimeoutError, "Write operation timed out"},
    };
    for (const auto& c : cases) {
        const Error e = AsyncSocket::errorWithCode(c.code);
        EXPECT_EQ(e.domain, "AsyncSocketErrorDomain");
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.localizedDescription(), c.text);
    }
    EXPECT_EQ(AsyncSocket::CRLFData(), (Data{'\r', '\n'}));
    EXPECT_EQ(AsyncSocket::CRData(), (Data{'\r'}));
    EXPECT_EQ(AsyncSocket::LFData(), (Data{'\n'}));
    EXPECT_EQ(AsyncSocket::ZeroData(), (Data{0}));
}
