#pragma once

// An event-driven TCP socket on a run loop that never blocks.
//
// The owner queues reads and writes, each with a time-out (negative: none)
// and an integer tag of its choosing, and learns of their completion through
// the delegate, on the socket's run loop. Every continuation (the next
// queued request, a disconnect after reads or writes, the disconnect
// notification) runs later from the run loop, never from inside the call
// that caused it.
//
// Sockets live in std::shared_ptr (create()); while a callback of the socket
// runs, the socket keeps itself alive, so a delegate may drop its last
// reference from inside a callback. A listening socket hands every accepted
// connection to its delegate as a new socket with the same delegate; the
// delegate must keep that socket, or it is closed when the accept callback
// returns.
//
// Use a socket only on the thread of its run loop.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {
class RunLoop;
class FdSource;
class Timer;
class TLSSession;
}  // namespace platform

class AsyncSocket;

// The socket's own errors, in the domain AsyncSocketErrorDomain. Failures of
// the connection itself carry the system's error (POSIX domain, errno code).
inline constexpr std::string_view AsyncSocketErrorDomain = "AsyncSocketErrorDomain";
enum AsyncSocketError : std::int64_t {
    AsyncSocketCFSocketError = -1,  // "General CFSocket error": listening or connecting failed
    AsyncSocketNoError = 0,
    AsyncSocketCanceledError = 1,        // the delegate refused the connection
    AsyncSocketConnectTimeoutError = 2,  // connecting took longer than its time-out
    AsyncSocketReadMaxedOutError = 3,    // a read to a terminator reached its maximum length
    AsyncSocketReadTimeoutError = 4,
    AsyncSocketWriteTimeoutError = 5,
};

// Raised when the socket is misused (no delegate, already connected).
class AsyncSocketException : public platform::Exception {
public:
    explicit AsyncSocketException(std::string reason)
        : platform::Exception("AsyncSocketException", std::move(reason)) {}
};

// The delegate's methods are all optional; the defaults do nothing.
class AsyncSocketDelegate {
public:
    virtual ~AsyncSocketDelegate() = default;

    // A listening socket accepted a connection. Keep newSocket.
    virtual void onSocketDidAcceptNewSocket(AsyncSocket& sock, const std::shared_ptr<AsyncSocket>& newSocket) {}
    // The run loop the accepted socket is to live on; nullptr (the default)
    // means the listening socket's current run loop.
    virtual platform::RunLoop* onSocketWantsRunLoopForNewSocket(AsyncSocket& sock, AsyncSocket& newSocket) {
        return nullptr;
    }
    // About to open the connection; false cancels it (a connect call then
    // fails with AsyncSocketCanceledError, an accepted socket is closed).
    virtual bool onSocketWillConnect(AsyncSocket& sock) { return true; }
    virtual void onSocketDidConnectToHost(AsyncSocket& sock, const std::string& host, std::uint16_t port) {}
    virtual void onSocketDidReadData(AsyncSocket& sock, platform::Data data, std::int64_t tag) {}
    // Some bytes of the current read arrived, the read is not complete yet.
    virtual void onSocketDidReadPartialDataOfLength(AsyncSocket& sock, std::size_t partialLength, std::int64_t tag) {}
    virtual void onSocketDidWriteDataWithTag(AsyncSocket& sock, std::int64_t tag) {}
    virtual void onSocketDidSecure(AsyncSocket& sock, bool success) {}
    // The socket is about to close because of an error (none: the peer
    // closed the connection). unreadData() works only inside this call.
    virtual void onSocketWillDisconnectWithError(AsyncSocket& sock, const std::optional<platform::Error>& error) {}
    // The socket closed. Always delivered later from the run loop, never from
    // inside the call that closed it; only for sockets that had accepted or
    // connected.
    virtual void onSocketDidDisconnect(AsyncSocket& sock) {}
};

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
public:
    // The delegate is not owned: whoever sets it clears it before it dies.
    static std::shared_ptr<AsyncSocket> create(AsyncSocketDelegate* delegate = nullptr, std::int64_t userData = 0);
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    AsyncSocketDelegate* delegate() const { return delegate_; }
    void setDelegate(AsyncSocketDelegate* delegate) { delegate_ = delegate; }
    // True when no read or write is queued or in progress.
    bool canSafelySetDelegate() const;
    std::int64_t userData() const { return userData_; }
    void setUserData(std::int64_t userData) { userData_ = userData; }

    // The native descriptor (listening or connected), or -1.
    int nativeSocket() const { return fd_; }
    // The run loop the socket is attached to, or nullptr.
    platform::RunLoop* runLoop() const { return loop_.get(); }

    // Listening on IPv4 with address reuse, on the calling thread's run loop.
    // Address empty: any address; "localhost" or "loopback": 127.0.0.1;
    // otherwise a name or numeric address that is resolved. Port 0: a free
    // port (see localPort()). Throws AsyncSocketException without a delegate
    // or when the socket is already in use.
    platform::Expected<void> acceptOnPort(std::uint16_t port);
    platform::Expected<void> acceptOnAddress(std::string_view address, std::uint16_t port);

    // Connecting, on the calling thread's run loop. The connection opens
    // later (onSocketDidConnectToHost) or fails (onSocketWillDisconnectWithError).
    // The host name is resolved before the call returns.
    platform::Expected<void> connectToHost(std::string_view host, std::uint16_t port, double timeout = -1);
    // address: the bytes of a sockaddr_in or sockaddr_in6.
    platform::Expected<void> connectToAddress(const platform::Data& address, double timeout = -1);

    // Reads. A refused request is dropped silently: length 0, an empty
    // terminator, maxLength (when not negative) below the terminator's
    // length, or any request after a disconnect-after call.
    void readDataToLength(std::uint64_t length, double timeout, std::int64_t tag);
    // Up to and including the terminator; maxLength -1: no maximum.
    void readDataToData(const platform::Data& terminator, double timeout, std::int64_t tag) {
        readDataToData(terminator, timeout, -1, tag);
    }
    void readDataToData(const platform::Data& terminator, double timeout, std::int64_t maxLength, std::int64_t tag);
    // Whatever is available (at least one byte).
    void readDataWithTimeout(double timeout, std::int64_t tag);
    // Whatever is available, at most maxLength bytes (at least one).
    void readDataWithTimeout(double timeout, std::int64_t maxLength, std::int64_t tag);
    // Puts bytes a reader took but does not need back in front of those the
    // next read gets (a reader that read ahead returns the rest).
    void putBackData(const platform::Data& data);
    // Sent in pieces of at most 4096 bytes. Empty data is dropped.
    void writeData(platform::Data data, double timeout, std::int64_t tag);
    // Sends `length` bytes of the open file `fd` from `offset` on, straight
    // from the file to the socket (sendfile), never through this process's
    // memory; completes like writeData with the tag. The socket keeps a
    // duplicate of the descriptor until the write ends, so the caller may
    // close its own. A file that ends before `length` bytes closes the
    // socket with an error (EIO): the bytes after the write would be taken
    // for the missing ones. A length of 0 is dropped. sendfile cannot be
    // kept from raising SIGPIPE, so the first file write makes the process
    // ignore SIGPIPE, unless it has a handler of its own.
    void writeFile(int fd, std::uint64_t offset, std::uint64_t length, double timeout, std::int64_t tag);

    // Queues a TLS upgrade (OpenSSL, platform::TLSSession) after the reads
    // and writes queued so far: one marker goes into both queues, and once
    // it is the current request on both sides the handshake runs (flag 16),
    // on the run loop like any read. It ends with onSocketDidSecure(true),
    // after which every read and write travels encrypted, or with
    // onSocketDidSecure(false) and a disconnect with the error (settings that
    // cannot be used, an untrusted or wrongly named server, a peer that
    // speaks no TLS or closes during the handshake, the handshake's
    // time-out). The settings are those of platform::TLSSession: server side
    // with the identity and certificates, client side verifying the server
    // against the system's roots (and LANTREL_ADDITIONAL_CA_FILE) for
    // kTLSPeerNameKey or the host given to connectToHost(). With
    // kTLSHandshakeTimeoutKey (seconds) the handshake has that long. An
    // empty settings dictionary is ignored.
    //
    // A secured connection whose peer ends it inside a record closes with
    // an error (kCFStreamErrorDomainSSL); files given to writeFile() are
    // read and encrypted here instead of being sent by the system.
    void startTLS(const platform::Value& settings);
    static constexpr std::string_view kTLSHandshakeTimeoutKey = "AsyncSocketTLSHandshakeTimeout";
    // True once the handshake has succeeded, until the socket closes.
    bool isSecure() const;

    // Closes at once.
    void disconnect();
    // Accept no further requests and close once the queued reads (writes,
    // both) are done.
    void disconnectAfterReading();
    void disconnectAfterWriting();
    void disconnectAfterReadingAndWriting();
    // Bytes received but not consumed by a read; only inside
    // onSocketWillDisconnectWithError, otherwise nothing.
    std::optional<platform::Data> unreadData();

    // Reads to a terminator read ahead up to 256 bytes at a time and keep
    // the surplus for the next read. On by default; once on, stays on.
    void enablePreBuffering();

    bool isConnected() const;
    std::optional<std::string> connectedHost() const;
    std::uint16_t connectedPort() const;
    std::optional<std::string> localHost() const;
    std::uint16_t localPort() const;
    bool isIPv4() const;
    bool isIPv6() const;

    // Fraction done of the current read (write); tag, bytes done and total
    // are filled when given. Total is 0 for reads of unknown length, which
    // report 1.0. NaN when nothing is being read (written).
    float progressOfReadReturningTag(std::int64_t* tag, std::uint64_t* bytesDone, std::uint64_t* total) const;
    float progressOfWriteReturningTag(std::int64_t* tag, std::uint64_t* bytesDone, std::uint64_t* total) const;

    // "<AsyncSocket 0x... local 127.0.0.1 8080 remote 127.0.0.1 51234 has
    // queued 0 reads 0 writes, no current read, ...>"
    std::string description() const;

    // Moves the socket to another run loop; call it on the current loop's
    // thread, and use the socket on the new loop's thread afterwards.
    bool moveToRunLoop(platform::RunLoop& loop);

    // Common terminators.
    static const platform::Data& CRLFData();
    static const platform::Data& CRData();
    static const platform::Data& LFData();
    static const platform::Data& ZeroData();

    // An error of the socket's own domain with its standard description.
    static platform::Error errorWithCode(AsyncSocketError code);

    struct Packet;
    struct AsyncReadPacket;
    struct AsyncWritePacket;
    struct AsyncSpecialPacket;
    struct Stream;

    // Use create().
    struct Private;
    AsyncSocket(Private, AsyncSocketDelegate* delegate, std::int64_t userData);

private:
    enum Flags : std::uint16_t {
        kEnablePreBuffering = 1,
        kDidPassConnectMethod = 2,  // accepting or connecting succeeded: disconnects are reported
        kDidCompleteOpenForRead = 4,
        kDidCompleteOpenForWrite = 8,
        kStartingTLS = 16,
        kForbidReadsWrites = 32,
        kDisconnectAfterReads = 64,
        kDisconnectAfterWrites = 128,
        kClosingWithError = 256,
    };
    using Method = void (AsyncSocket::*)();

    struct PendingTimer {
        std::shared_ptr<platform::Timer> timer;
        double deadline = 0;  // on Clock::monotonic()
        Method method = nullptr;
    };

    void checkCanStart(const char* verb) const;

    // Setting up.
    void useStreams(int fd, platform::RunLoop& loop);
    bool attachSource();
    void openStreams();
    void doAcceptReady();
    void doAcceptWithSocket(int fd);
    void doReadStreamOpened();
    void doWriteStreamOpened();
    void doStreamOpened(bool readSide);
    void doConnectFinished();
    void doConnectTimeout();
    void resumeAccepting();
    void reattach();
    platform::Expected<void> startConnect(const void* address, unsigned length, double timeout, bool fromHost);

    // Deferred work: runs on the socket's run loop, later, unless cancelled.
    platform::RunLoop& scheduleLoop() const;
    void schedule(const char* name, Method method);
    void cancelRequests(const char* name);
    void cancelStreamRequests();
    void startTimer(PendingTimer& slot, double timeout, Method method);
    static void stopTimer(PendingTimer& slot);

    // Reading.
    void maybeDequeueRead();
    void doBytesAvailable();
    long readFromStream(std::uint8_t* into, std::size_t count);
    void peekForEnd();
    bool hasBytesAvailable() const;
    void completeCurrentRead();
    void endCurrentRead();
    void doReadTimeout();
    void onReadable();
    void updateReadInterest();
    bool isReadPacketCurrent() const;

    // Writing.
    void maybeDequeueWrite();
    void doSendBytes();
    long sendFilePiece(int fileFd, std::uint64_t offset, std::size_t count);
    static void ignoreBrokenPipeSignal();
    void completeCurrentWrite();
    void endCurrentWrite();
    void doWriteTimeout();
    void onWritable();
    void updateWriteInterest();

    // TLS.
    void maybeStartTLS();
    void continueHandshake();
    void doTLSTimeout();
    void onTLSHandshakeEnded(bool success, std::optional<platform::Error> error);
    long receiveCiphertext();
    long readSecure(std::uint8_t* into, std::size_t count);
    void peekForEndSecure();
    void doSendBytesSecure();
    bool flushTLSOutput();
    void failStream(Stream& stream, int err);

    // Closing.
    void maybeScheduleDisconnect();
    void doStreamEnd();
    void maybeCloseAfterPeerEnd();
    void closeWithError(std::optional<platform::Error> error);
    void close();
    void emptyQueues();
    std::optional<platform::Error> streamError() const;

    std::optional<std::string> hostOf(bool local) const;
    std::uint16_t portOf(bool local) const;

    AsyncSocketDelegate* delegate_ = nullptr;
    std::int64_t userData_ = 0;
    std::uint16_t flags_ = kEnablePreBuffering;

    int fd_ = -1;     // listening or connected descriptor
    int family_ = 0;  // AF_INET or AF_INET6 while fd_ is open
    bool listening_ = false;
    bool connecting_ = false;       // a non-blocking connect is under way
    bool connectFromHost_ = false;  // ... started by connectToHost
    std::shared_ptr<platform::FdSource> source_;
    std::shared_ptr<platform::RunLoop> loop_;      // the loop the socket is attached to
    std::shared_ptr<platform::RunLoop> homeLoop_;  // the loop of the thread that made the socket
    std::weak_ptr<platform::RunLoop> lastLoop_;    // the loop a disconnect notice went to
    std::unique_ptr<Stream> readStream_;
    std::unique_ptr<Stream> writeStream_;
    bool readable_ = false;    // bytes (or the end) wait on the read side
    bool writable_ = false;    // the write side can take bytes
    bool peerClosed_ = false;  // the peer closed its side: close once what is left is written

    PendingTimer connectTimer_, readTimer_, writeTimer_, tlsTimer_;
    std::deque<std::shared_ptr<Packet>> readQueue_, writeQueue_;
    std::shared_ptr<Packet> currentRead_, currentWrite_;
    platform::Data partialReadBuffer_;

    std::string peerName_;  // the host given to connectToHost()
    std::unique_ptr<platform::TLSSession> tls_;
    bool secure_ = false;                   // the handshake succeeded
    platform::Data tlsOutput_;              // encrypted bytes the system has not taken yet
    std::optional<platform::Error> tlsError_;  // why the secured connection failed
};
