/*
 * A TCP socket driven by a run loop. It listens, accepts, connects, and serves queued reads and
 * writes, and it can be upgraded to TLS in place. Requests wait in readQueue_ and writeQueue_.
 * maybeDequeueRead and maybeDequeueWrite make the front packet current, and the FdSource's
 * readiness callbacks (onReadable, onWritable) move bytes through doBytesAvailable and doSendBytes
 * until a packet completes and the delegate is told. A TLS packet sits in both queues, so the
 * upgrade starts only after the requests queued before it. Deferred work goes through named
 * schedule() calls, so it can be cancelled, and close() resets every piece of state.
 */
#include "AsyncSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <netdb.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/FdSource.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/net/TLSSession.h"

using platform::Data;
using platform::Error;
using platform::Expected;
using platform::RunLoop;
using platform::Unexpected;

namespace {

// Reads to a terminator read ahead this much when pre-buffering; reads of
// whatever is available take this much at a time.
constexpr std::size_t kReadChunk = 256;
// The largest piece handed to the system in one send.
constexpr std::size_t kWriteChunk = 4096;
// The largest piece of a file handed to the system in one sendfile(): the
// bytes go from the page cache to the socket without passing through this
// process, so the piece costs no memory here; the socket's buffer limits
// what one call takes.
constexpr std::size_t kFileWriteChunk = 1 << 30;
// A read of a known length grows its buffer by at most this much at a time,
// so that a large length does not allocate memory before data arrives; a
// read of up to this length gets its whole buffer at once (no copies while
// it fills) and takes what the socket holds in one call.
constexpr std::size_t kLengthChunk = 256 * 1024;
// A secured connection reads this much ciphertext at a time, and encrypts
// this much of a write at a time (one TLS record).
constexpr std::size_t kTLSChunk = 16384;

// Address resolution is serialised process-wide.
std::mutex& resolverMutex() {
    // acceptOnAddress and connectToHost hold this lock only around getaddrinfo.
    static std::mutex mutex;
    return mutex;
}

Error resolverError(int code) {
    // The getaddrinfo code becomes the error's code, and gai_strerror's text becomes its
    // description.
    return Error::withDescription("kCFStreamErrorDomainNetDB", code, gai_strerror(code));
}

// The socket's general error, with the system's reason attached.
Error socketError(int err) {
    Error e = AsyncSocket::errorWithCode(AsyncSocketCFSocketError);
    // The errno does not become the code: the code stays AsyncSocketCFSocketError, and strerror's
    // text goes in as the failure reason.
    e.userInfo.set(platform::kLocalizedFailureReasonKey, std::string(std::strerror(err)));
    return e;
}

// The values index statusWord's table, so the two lists must stay in the same order.
enum class StreamStatus { NotOpen, Opening, Open, Reading, Writing, AtEnd, Closed, Error };

const char* statusWord(StreamStatus s) {
    static constexpr const char* kWords[] = {"not open", "opening", "open",   "reading",
                                             "writing",  "at end",  "closed", "has error"};
    return kWords[static_cast<int>(s)];
}

bool endsWith(const Data& buffer, std::size_t length, const Data& suffix) {
    // length, not buffer.size(), marks where the bytes end, because a read packet's buffer is
    // resized ahead of the bytes that fill it.
    return length >= suffix.size() && std::equal(suffix.begin(), suffix.end(), buffer.begin() + (length - suffix.size()));
}

// The length of the longest proper prefix of term that the first `length`
// bytes of buffer end with.
std::size_t prefixAtEnd(const Data& buffer, std::size_t length, const Data& term) {
    // Tries the longest prefix first. Example: for a 4-byte CR LF CR LF terminator and filled
    // bytes ending in CR LF CR, k starts at 3 and matches, so the answer is 3 and the reader asks
    // for just 1 more byte. term must hold at least one byte; readDataToData refuses an empty
    // terminator.
    for (std::size_t k = std::min(term.size() - 1, length); k > 0; --k)
        if (std::equal(term.begin(), term.begin() + k, buffer.begin() + (length - k))) return k;
    return 0;
}

std::string addressToString(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address.ss_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    else if (address.ss_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    // Only IPv4 and IPv6 addresses convert. Any other family, or an inet_ntop failure, throws
    // instead of answering.
    if (!raw || !inet_ntop(address.ss_family, raw, text, sizeof text))
        throw platform::Exception("NSInternalInconsistencyException", "Cannot convert address to string.");
    return text;
}

std::uint16_t portOfAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    // Any other family answers port 0.
    return 0;
}

}  // namespace

struct AsyncSocket::Private {};

struct AsyncSocket::Packet {
    virtual ~Packet() = default;
};

struct AsyncSocket::AsyncReadPacket : Packet {
    Data buffer;                 // bytes [0, bytesDone) are filled
    std::int64_t bytesDone = 0;
    // A negative timeout means no timer, since maybeDequeueRead starts one only for 0 or more.
    double timeout = -1;
    std::int64_t tag = 0;
    std::optional<Data> term;    // read to this terminator
    bool readAllAvailableData = false;
    std::int64_t maxLength = -1;  // terminator reads: upper bound, -1 none
    std::uint64_t readLength = 0;  // reads of a known length: the length
};

struct AsyncSocket::AsyncWritePacket : Packet {
    Data buffer;
    std::int64_t bytesDone = 0;
    std::int64_t tag = 0;
    double timeout = -1;
    // A write of a file's bytes (writeFile): the socket's own duplicate of
    // the descriptor, where the bytes start and how many there are.
    int fileFd = -1;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;

    ~AsyncWritePacket() override {
        // The packet owns the duplicate, so the descriptor is closed whenever the packet is
        // dropped: on completion, or when close() empties the queues.
        if (fileFd >= 0) ::close(fileFd);
    }
    // A file write counts fileLength and leaves buffer unused.
    std::uint64_t total() const { return fileFd >= 0 ? fileLength : buffer.size(); }
};

// Marks the place of a TLS upgrade in both queues.
struct AsyncSocket::AsyncSpecialPacket : Packet {
    // Kept with the packet until it is current in both queues.
    platform::Value tlsSettings;
};

// One direction of a connected socket.
struct AsyncSocket::Stream {
    // Opening until doStreamOpened runs, then Open. AtEnd and Error are set by the reading,
    // writing and TLS paths when they meet the end or a failure.
    StreamStatus status = StreamStatus::NotOpen;
    int error = 0;  // errno of a failure
};

// sendfile() cannot be told not to raise SIGPIPE (send() takes
// MSG_NOSIGNAL), and the signal goes to the whole process, so blocking it on
// one thread is not enough. Unless the program handles SIGPIPE itself, it is
// ignored from the first file write on: a peer that went away is then an
// EPIPE error of that socket, not the end of the process.
void AsyncSocket::ignoreBrokenPipeSignal() {
    static std::once_flag once;
    // call_once makes the check and the change happen once per process, even with sockets on
    // several threads.
    std::call_once(once, [] {
        struct sigaction current {};
        // Only the default disposition without SA_SIGINFO counts as unhandled; a handler, or an
        // ignore that the program set itself, is left alone.
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            ::signal(SIGPIPE, SIG_IGN);
    });
}

// ---------------------------------------------------------------------------
// Creation and accessors

std::shared_ptr<AsyncSocket> AsyncSocket::create(AsyncSocketDelegate* delegate, std::int64_t userData) {
    // The socket has to live in a shared_ptr: schedule(), the timers and the FdSource callbacks
    // all capture weak_from_this(), which is empty otherwise, so none of their work would run.
    return std::make_shared<AsyncSocket>(Private{}, delegate, userData);
}

AsyncSocket::AsyncSocket(Private, AsyncSocketDelegate* delegate, std::int64_t userData)
    : delegate_(delegate), userData_(userData), homeLoop_(RunLoop::current().shared_from_this()) {
    partialReadBuffer_.reserve(kReadChunk);
}

AsyncSocket::~AsyncSocket() {
    close();
    // Nothing may run for this socket any more, the disconnect notice included.
    homeLoop_->cancelPerforms(this);
    // close() has just posted the disconnect notice to scheduleLoop() and recorded that loop in
    // lastLoop_. After a move it can differ from homeLoop_, so it is cancelled there as well.
    if (auto last = lastLoop_.lock()) last->cancelPerforms(this);
}

bool AsyncSocket::canSafelySetDelegate() const {
    // True only when both queues are empty and nothing is current, so no pending completion could
    // reach a different delegate.
    return readQueue_.empty() && writeQueue_.empty() && !currentRead_ && !currentWrite_;
}

// With pre-buffering, a terminator read takes kReadChunk bytes at a time and hands the surplus
// back to partialReadBuffer_. Without it, a terminator read asks only for the bytes that could
// complete the terminator.
void AsyncSocket::enablePreBuffering() { flags_ |= kEnablePreBuffering; }

const Data& AsyncSocket::CRLFData() {
    static const Data d{'\r', '\n'};
    return d;
}
const Data& AsyncSocket::CRData() {
    static const Data d{'\r'};
    return d;
}
const Data& AsyncSocket::LFData() {
    static const Data d{'\n'};
    return d;
}
const Data& AsyncSocket::ZeroData() {
    static const Data d{0};
    return d;
}

// Maps each code to a key and an English text, and looks the key up in the main bundle's
// AsyncSocket table. AsyncSocketNoError keeps an empty key, so it skips the lookup and gets an
// empty description.
Error AsyncSocket::errorWithCode(AsyncSocketError code) {
    const char* key = "";
    const char* text = "";
    switch (code) {
        case AsyncSocketCFSocketError: key = "AsyncSocketCFSocketError"; text = "General CFSocket error"; break;
        case AsyncSocketCanceledError: key = "AsyncSocketCanceledError"; text = "Connection canceled"; break;
        case AsyncSocketConnectTimeoutError:
            key = "AsyncSocketConnectTimeoutError";
            text = "Attempt to connect to host timed out";
            break;
        case AsyncSocketReadMaxedOutError:
            key = "AsyncSocketReadMaxedOutError";
            text = "Read operation reached set maximum length";
            break;
        case AsyncSocketReadTimeoutError: key = "AsyncSocketReadTimeoutError"; text = "Read operation timed out"; break;
        case AsyncSocketWriteTimeoutError:
            key = "AsyncSocketWriteTimeoutError";
            text = "Write operation timed out";
            break;
        case AsyncSocketNoError: break;
    }
    std::string description = text;
    if (*key) {
        try {
            description = platform::Bundle::main().localizedString(key, text, "AsyncSocket");
        } catch (const platform::Exception&) {
            // No bundle: the English text.
        }
    }
    return Error::withDescription(std::string(AsyncSocketErrorDomain), code, std::move(description));
}

// ---------------------------------------------------------------------------
// Deferred work

RunLoop& AsyncSocket::scheduleLoop() const { return loop_ ? *loop_ : *homeLoop_; }

// Runs method on scheduleLoop() after zero delay, under name, so that cancelRequests(name) can
// withdraw it. Through the weak pointer, work for a destroyed socket does nothing. A call that
// lands on the old loop after moveToRunLoop schedules itself again on loop_.
void AsyncSocket::schedule(const char* name, Method method) {
    scheduleLoop().performAfter(0, this, name, [weak = weak_from_this(), name, method] {
        auto self = weak.lock();  // keeps the socket alive while it works
        if (!self) return;
        if (self->loop_ && !self->loop_->isCurrent()) {
            // Scheduled before the socket moved to another loop.
            self->schedule(name, method);
            return;
        }
        (self.get()->*method)();
    });
}

void AsyncSocket::cancelRequests(const char* name) {
    // Cancels on the home loop and on the attached loop, since the work may have been scheduled on
    // either before the socket attached or moved.
    homeLoop_->cancelPerforms(this, name);
    if (loop_ && loop_ != homeLoop_) loop_->cancelPerforms(this, name);
}

void AsyncSocket::cancelStreamRequests() {
    // Every deferred name except didDisconnect, so close() does not withdraw the disconnect notice
    // it posts after calling this.
    for (const char* name : {"maybeDequeueRead", "maybeDequeueWrite", "disconnect", "readStreamOpened",
                             "writeStreamOpened", "streamEnd", "resumeAccepting", "reattach", "sendBytes",
                             "bytesAvailable"})
        cancelRequests(name);
}

// Replaces any timer the slot already had. The deadline is kept on the monotonic clock so that
// reattach can restart the timer with the time it had left.
void AsyncSocket::startTimer(PendingTimer& slot, double timeout, Method method) {
    stopTimer(slot);
    slot.deadline = platform::Clock::monotonic() + timeout;
    slot.method = method;
    slot.timer = platform::Timer::schedule(
        timeout, false,
        [weak = weak_from_this(), method](platform::Timer&) {
            if (auto self = weak.lock()) (self.get()->*method)();
        },
        scheduleLoop());
}

void AsyncSocket::stopTimer(PendingTimer& slot) {
    if (slot.timer) slot.timer->invalidate();
    slot.timer.reset();
    // Clearing method marks the slot idle, so reattach does not restart it.
    slot.method = nullptr;
}

// ---------------------------------------------------------------------------
// Listening and accepting

void AsyncSocket::checkCanStart(const char* verb) const {
    // Misuse throws AsyncSocketException; failures of the network come back as errors instead.
    if (!delegate_)
        throw AsyncSocketException(fmt::format("Attempting to {} without a delegate. Set a delegate first.", verb));
    if (fd_ >= 0 || readStream_ || writeStream_)
        throw AsyncSocketException(
            fmt::format("Attempting to {} while connected or accepting connections. Disconnect first.", verb));
}

// An empty address means every interface.
Expected<void> AsyncSocket::acceptOnPort(std::uint16_t port) { return acceptOnAddress({}, port); }

Expected<void> AsyncSocket::acceptOnAddress(std::string_view address, std::uint16_t port) {
    checkCanStart("accept");

    // Only an IPv4 socket is ever made. have6 only records that the address resolved, so a name
    // with only an IPv6 form reaches the no-IPv4 error below rather than the general one.
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_port = htons(port);
    bool have4 = false;
    bool have6 = false;
    std::optional<Error> resolveError;
    // The empty address and the names "localhost" and "loopback" skip the resolver and bind
    // INADDR_ANY or the IPv4 loopback address directly.
    if (address.empty()) {
        address4.sin_addr.s_addr = htonl(INADDR_ANY);
        have4 = have6 = true;
    } else if (address == "localhost" || address == "loopback") {
        address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        have4 = have6 = true;
    } else {
        std::lock_guard lock(resolverMutex());
        addrinfo hints{};
        hints.ai_flags = AI_PASSIVE;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* results = nullptr;
        // AI_PASSIVE with the port as the service: the first IPv4 result, its port included,
        // becomes the bind address.
        const int gai = getaddrinfo(std::string(address).c_str(), std::to_string(port).c_str(), &hints, &results);
        if (gai != 0) {
            resolveError = resolverError(gai);
        } else {
            for (addrinfo* r = results; r; r = r->ai_next) {
                if (r->ai_family == AF_INET && !have4) {
                    std::memcpy(&address4, r->ai_addr, sizeof address4);
                    have4 = true;
                } else if (r->ai_family == AF_INET6) {
                    have6 = true;
                }
            }
            freeaddrinfo(results);
        }
    }
    // Nothing usable: the resolver's error if it failed, the general error otherwise.
    if (!have4 && !have6) return Unexpected(resolveError.value_or(errorWithCode(AsyncSocketCFSocketError)));
    if (!have4) {
        // Only IPv4 is listened on; an address without an IPv4 form cannot be.
        Error e = errorWithCode(AsyncSocketCFSocketError);
        e.userInfo.set(platform::kLocalizedFailureReasonKey, "The address has no IPv4 form to listen on.");
        return Unexpected(e);
    }

    // The socket is non-blocking from the start, so accept4 in doAcceptReady never stalls the
    // loop.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return Unexpected(socketError(errno));
    fd_ = fd;
    family_ = AF_INET;
    listening_ = true;
    // A listening socket is tied to the calling thread's loop; doAcceptReady runs there.
    loop_ = RunLoop::current().shared_from_this();
    // The source is attached before bind, so a failed bind goes through the same close() that
    // invalidates it.
    if (!attachSource()) {
        close();
        return Unexpected(errorWithCode(AsyncSocketCFSocketError));
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address4), sizeof address4) != 0 || ::listen(fd, 256) != 0) {
        const Error e = socketError(errno);
        close();
        return Unexpected(e);
    }
    // kDidPassConnectMethod is set only after every step has succeeded, so a failure above posts
    // no onSocketDidDisconnect.
    source_->setReadInterest(true);
    flags_ |= kDidPassConnectMethod;
    return {};
}

void AsyncSocket::doAcceptReady() {
    // The peer's address is not asked for here; connectedHost() reads it later with getpeername.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // Nothing to accept now, an interrupted call, or a peer that left before it was accepted:
        // the next readiness event tries again.
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) return;
        // Out of descriptors or memory: the pending connection stays queued
        // and the descriptor stays readable. Pause instead of spinning.
        platform::log("AsyncSocket {} couldn't accept a connection: {}", fmt::ptr(this), std::strerror(err));
        source_->setReadInterest(false);
        // After 0.1 s, resumeAccepting turns read interest back on if the socket still listens;
        // close() cancels it through cancelStreamRequests.
        scheduleLoop().performAfter(0.1, this, "resumeAccepting", [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->resumeAccepting();
        });
        return;
    }
    doAcceptWithSocket(fd);
}

void AsyncSocket::resumeAccepting() {
    if (listening_ && source_) source_->setReadInterest(true);
}

void AsyncSocket::doAcceptWithSocket(int fd) {
    // The new socket gets the listener's delegate and default userData, and the delegate hears of
    // it before it has a descriptor.
    auto newSocket = create(delegate_);
    if (delegate_) delegate_->onSocketDidAcceptNewSocket(*this, newSocket);
    // The delegate may name another run loop for the new socket; without one, the socket runs on
    // the listener's thread.
    RunLoop* wanted = delegate_ ? delegate_->onSocketWantsRunLoopForNewSocket(*this, *newSocket) : nullptr;
    // Nothing sets family_ for an accepted socket here; doStreamOpened fills it in from
    // getpeername.
    newSocket->useStreams(fd, wanted ? *wanted : RunLoop::current());
    if (!newSocket->attachSource()) {
        newSocket->close();
        return;
    }
    // A refused connection closes without onSocketDidDisconnect, because kDidPassConnectMethod is
    // not yet set on the new socket.
    if (newSocket->delegate_ && !newSocket->delegate_->onSocketWillConnect(*newSocket)) {
        newSocket->close();
        return;
    }
    // Set before the streams open: the new socket may run on another thread.
    newSocket->flags_ |= kDidPassConnectMethod;
    newSocket->openStreams();
}

// Takes over a connected (or connecting) descriptor as the socket's two streams.
void AsyncSocket::useStreams(int fd, RunLoop& loop) {
    // The streams start NotOpen and callers set Opening. fd_ is overwritten, so checkCanStart must
    // have passed first.
    fd_ = fd;
    loop_ = loop.shared_from_this();
    readStream_ = std::make_unique<Stream>();
    writeStream_ = std::make_unique<Stream>();
}

bool AsyncSocket::attachSource() {
    try {
        auto weak = weak_from_this();
        // Read and write readiness come through one FdSource on loop_. The weak captures make late
        // events for a destroyed socket do nothing.
        source_ = platform::FdSource::create(
            fd_,
            [weak] {
                if (auto self = weak.lock()) self->onReadable();
            },
            [weak] {
                if (auto self = weak.lock()) self->onWritable();
            },
            *loop_);
        return true;
    } catch (const platform::Exception& e) {
        if (listening_) {
            platform::log("AsyncSocket {} couldn't attach listening socket to run-loop: {}", fmt::ptr(this), e.reason());
        } else {
            platform::log("AsyncSocket {} couldn't attach read stream to run-loop,", fmt::ptr(this));
            platform::log("Error: {}", e.reason());
        }
        return false;
    }
}

// Both streams of an accepted socket open at once; the open events arrive
// later from the run loop.
void AsyncSocket::openStreams() {
    readStream_->status = StreamStatus::Opening;
    writeStream_->status = StreamStatus::Opening;
    schedule("readStreamOpened", &AsyncSocket::doReadStreamOpened);
    schedule("writeStreamOpened", &AsyncSocket::doWriteStreamOpened);
}

void AsyncSocket::doReadStreamOpened() { doStreamOpened(true); }
void AsyncSocket::doWriteStreamOpened() { doStreamOpened(false); }

// Each open event marks its own side, and only the later of the two goes on, so the delegate hears
// of the connection once, when both sides are open.
void AsyncSocket::doStreamOpened(bool readSide) {
    Stream* stream = readSide ? readStream_.get() : writeStream_.get();
    if (!stream || stream->status != StreamStatus::Opening) return;
    stream->status = StreamStatus::Open;
    flags_ |= readSide ? kDidCompleteOpenForRead : kDidCompleteOpenForWrite;
    if ((flags_ & (kDidCompleteOpenForRead | kDidCompleteOpenForWrite)) !=
        (kDidCompleteOpenForRead | kDidCompleteOpenForWrite))
        return;

    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // getpeername fails once the connection is already gone; the socket then closes with that
    // errno.
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        const Error e = Error::posix(errno);
        platform::log("AsyncSocket couldn't determine IP version of socket");
        platform::log("AsyncSocket {} couldn't get socket from streams, {}. Disconnecting.", fmt::ptr(this),
                      e.description());
        closeWithError(e);
        return;
    }
    // An accepted socket learns its family only here.
    family_ = peer.ss_family;
    // writable_ starts true, so the first write tries send at once instead of waiting for a
    // readiness event.
    writable_ = true;
    updateReadInterest();
    if (delegate_) delegate_->onSocketDidConnectToHost(*this, connectedHost().value_or(""), connectedPort());
    if (!readStream_) return;  // the delegate disconnected
    // The connection is open, so the connect timeout no longer applies.
    stopTimer(connectTimer_);
    // Reads and writes queued before the connection opened start from the run loop rather than
    // inside this call.
    schedule("maybeDequeueRead", &AsyncSocket::maybeDequeueRead);
    schedule("maybeDequeueWrite", &AsyncSocket::maybeDequeueWrite);
    // A write that became current before the connection opened.
    if (currentWrite_) schedule("sendBytes", &AsyncSocket::doSendBytes);
    // A TLS upgrade that waited for the connection.
    maybeStartTLS();
}

// ---------------------------------------------------------------------------
// Connecting

Expected<void> AsyncSocket::connectToHost(std::string_view host, std::uint16_t port, double timeout) {
    // Resolution blocks the calling thread while holding the process-wide resolver lock.
    checkCanStart("connect");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    int gai;
    {
        std::lock_guard lock(resolverMutex());
        gai = getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &results);
    }
    if (gai != 0) return Unexpected(resolverError(gai));
    // peerName_ keeps the name that was asked for; a later TLS upgrade uses it as the server name
    // instead of the numeric peer address.
    peerName_ = host;
    sockaddr_storage address{};
    // Only the first result is tried, and the copy is clamped to the size of sockaddr_storage.
    const unsigned length = results->ai_addrlen;
    std::memcpy(&address, results->ai_addr, std::min<std::size_t>(length, sizeof address));
    freeaddrinfo(results);
    return startConnect(&address, length, timeout, true);
}

Expected<void> AsyncSocket::connectToAddress(const Data& address, double timeout) {
    checkCanStart("connect");
    sockaddr_storage storage{};
    // The bytes must hold a whole sockaddr_in or sockaddr_in6. For any other family needed becomes
    // SIZE_MAX, so the size check below rejects it with the general error.
    if (address.size() < sizeof(sa_family_t) || address.size() > sizeof storage)
        return Unexpected(errorWithCode(AsyncSocketCFSocketError));
    std::memcpy(&storage, address.data(), address.size());
    const std::size_t needed = storage.ss_family == AF_INET    ? sizeof(sockaddr_in)
                               : storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                               : std::numeric_limits<std::size_t>::max();
    if (address.size() < needed) return Unexpected(errorWithCode(AsyncSocketCFSocketError));
    // No name was given, so a later TLS upgrade uses the connected numeric host.
    peerName_.clear();
    return startConnect(&storage, static_cast<unsigned>(needed), timeout, false);
}

Expected<void> AsyncSocket::startConnect(const void* address, unsigned length, double timeout, bool fromHost) {
    const auto* sa = static_cast<const sockaddr*>(address);
    // A failure of a host connection is reported as a plain POSIX error; a failure of an address
    // connection as AsyncSocketCFSocketError with the reason attached.
    auto fail = [&](int err) {
        close();
        return Unexpected(fromHost ? Error::posix(err) : socketError(err));
    };
    const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return fail(errno);
    connectFromHost_ = fromHost;
    // The connecting socket is tied to the calling thread's loop.
    useStreams(fd, RunLoop::current());
    family_ = sa->sa_family;
    if (!attachSource()) {
        close();
        return Unexpected(errorWithCode(AsyncSocketCFSocketError));
    }
    // A refusing delegate cancels with AsyncSocketCanceledError; no disconnect notice follows,
    // since kDidPassConnectMethod is not set.
    if (delegate_ && !delegate_->onSocketWillConnect(*this)) {
        close();
        return Unexpected(errorWithCode(AsyncSocketCanceledError));
    }
    readStream_->status = StreamStatus::Opening;
    writeStream_->status = StreamStatus::Opening;
    // A non-blocking connect usually answers EINPROGRESS, and then write readiness marks its end
    // (onWritable calls doConnectFinished). An immediate success opens both streams from the run
    // loop.
    if (::connect(fd, sa, length) == 0) {
        openStreams();
    } else if (errno == EINPROGRESS) {
        connecting_ = true;
        source_->setWriteInterest(true);
    } else {
        return fail(errno);
    }
    // A negative timeout means none; otherwise doConnectTimeout closes with
    // AsyncSocketConnectTimeoutError when the timer fires.
    if (timeout >= 0) startTimer(connectTimer_, timeout, &AsyncSocket::doConnectTimeout);
    flags_ |= kDidPassConnectMethod;
    return {};
}

void AsyncSocket::doConnectFinished() {
    connecting_ = false;
    int err = 0;
    socklen_t length = sizeof err;
    // SO_ERROR holds the outcome of the non-blocking connect; 0 means connected.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    if (err != 0) {
        closeWithError(connectFromHost_ ? Error::posix(err) : socketError(err));
        return;
    }
    // With connecting_ cleared and both streams still Opening, this turns write interest off.
    updateWriteInterest();
    // Opened directly, not scheduled: both streams have been Opening since startConnect.
    doStreamOpened(true);
    doStreamOpened(false);
}

void AsyncSocket::doConnectTimeout() { closeWithError(errorWithCode(AsyncSocketConnectTimeoutError)); }

// ---------------------------------------------------------------------------
// Queueing requests

void AsyncSocket::readDataToLength(std::uint64_t length, double timeout, std::int64_t tag) {
    // Zero-length reads are dropped, as is any read after a disconnectAfter call has set
    // kForbidReadsWrites.
    if (length == 0 || (flags_ & kForbidReadsWrites)) return;
    auto packet = std::make_shared<AsyncReadPacket>();
    packet->readLength = length;
    // maxLength takes the length, clamped into int64.
    packet->maxLength = static_cast<std::int64_t>(std::min<std::uint64_t>(length, std::numeric_limits<std::int64_t>::max()));
    packet->timeout = timeout;
    packet->tag = tag;
    readQueue_.push_back(std::move(packet));
    schedule("maybeDequeueRead", &AsyncSocket::maybeDequeueRead);
}

void AsyncSocket::readDataToData(const Data& terminator, double timeout, std::int64_t maxLength, std::int64_t tag) {
    if (terminator.empty() || (flags_ & kForbidReadsWrites)) return;
    // A maximum shorter than the terminator could never be met, so such a request is dropped; -1
    // means no maximum.
    if (maxLength >= 0 && static_cast<std::uint64_t>(maxLength) < terminator.size()) return;
    auto packet = std::make_shared<AsyncReadPacket>();
    packet->term = terminator;
    packet->maxLength = maxLength;
    packet->timeout = timeout;
    packet->tag = tag;
    readQueue_.push_back(std::move(packet));
    schedule("maybeDequeueRead", &AsyncSocket::maybeDequeueRead);
}

void AsyncSocket::readDataWithTimeout(double timeout, std::int64_t tag) { readDataWithTimeout(timeout, -1, tag); }

void AsyncSocket::readDataWithTimeout(double timeout, std::int64_t maxLength, std::int64_t tag) {
    // A maximum of 0 could never take a byte, so such a request is dropped; -1 means no limit.
    if (maxLength == 0 || (flags_ & kForbidReadsWrites)) return;
    auto packet = std::make_shared<AsyncReadPacket>();
    packet->readAllAvailableData = true;
    packet->maxLength = maxLength;
    packet->timeout = timeout;
    packet->tag = tag;
    readQueue_.push_back(std::move(packet));
    schedule("maybeDequeueRead", &AsyncSocket::maybeDequeueRead);
}

void AsyncSocket::putBackData(const Data& data) {
    if (data.empty() || !readStream_) return;
    // Put-back bytes go ahead of anything already buffered, so the next read sees them first.
    partialReadBuffer_.insert(partialReadBuffer_.begin(), data.begin(), data.end());
    // A read already waiting for bytes takes them from the run loop.
    schedule("bytesAvailable", &AsyncSocket::doBytesAvailable);
}

void AsyncSocket::writeData(Data data, double timeout, std::int64_t tag) {
    if (data.empty() || (flags_ & kForbidReadsWrites)) return;
    auto packet = std::make_shared<AsyncWritePacket>();
    packet->buffer = std::move(data);
    packet->timeout = timeout;
    packet->tag = tag;
    writeQueue_.push_back(std::move(packet));
    schedule("maybeDequeueWrite", &AsyncSocket::maybeDequeueWrite);
}

void AsyncSocket::writeFile(int fd, std::uint64_t offset, std::uint64_t length, double timeout, std::int64_t tag) {
    if (length == 0 || fd < 0 || (flags_ & kForbidReadsWrites)) return;
    // From here on SIGPIPE may be ignored for the whole process.
    ignoreBrokenPipeSignal();
    auto packet = std::make_shared<AsyncWritePacket>();
    // The caller may close its own descriptor once this returns: the packet keeps an independent
    // duplicate.
    packet->fileFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (packet->fileFd < 0) {
        // Out of descriptors: the write cannot happen, and a connection that
        // skipped it would send the wrong bytes.
        platform::log("AsyncSocket {} cannot keep the file to send: {}", fmt::ptr(this), std::strerror(errno));
        schedule("disconnect", &AsyncSocket::disconnect);
        return;
    }
    packet->fileOffset = offset;
    packet->fileLength = length;
    packet->timeout = timeout;
    packet->tag = tag;
    writeQueue_.push_back(std::move(packet));
    schedule("maybeDequeueWrite", &AsyncSocket::maybeDequeueWrite);
}

void AsyncSocket::startTLS(const platform::Value& settings) {
    // Settings that are empty or not a dictionary are ignored, and no handshake is started.
    if (!settings.isDictionary() || settings.size() == 0) return;
    auto packet = std::make_shared<AsyncSpecialPacket>();
    packet->tlsSettings = settings.deepCopy();
    // The same packet goes to the back of both queues; maybeStartTLS waits until it is current in
    // both.
    readQueue_.push_back(packet);
    writeQueue_.push_back(packet);
    schedule("maybeDequeueRead", &AsyncSocket::maybeDequeueRead);
    schedule("maybeDequeueWrite", &AsyncSocket::maybeDequeueWrite);
}

// ---------------------------------------------------------------------------
// Reading

bool AsyncSocket::isReadPacketCurrent() const {
    // A TLS packet can be current too, so a non-null currentRead_ alone does not mean that a read
    // is waiting.
    return dynamic_cast<AsyncReadPacket*>(currentRead_.get()) != nullptr;
}

void AsyncSocket::maybeDequeueRead() {
    // One current read at a time. Without a read stream (not yet connected) requests stay in the
    // queue.
    if (currentRead_ || !readStream_) return;
    if (!readQueue_.empty()) {
        currentRead_ = std::move(readQueue_.front());
        readQueue_.pop_front();
        if (dynamic_cast<AsyncSpecialPacket*>(currentRead_.get())) {
            maybeStartTLS();
        } else {
            const auto& packet = static_cast<AsyncReadPacket&>(*currentRead_);
            // The timer covers the whole read, starting when the read becomes current rather than
            // when it was queued.
            if (packet.timeout >= 0) startTimer(readTimer_, packet.timeout, &AsyncSocket::doReadTimeout);
            // Bytes already buffered, put back or read ahead, can serve the read at once.
            doBytesAvailable();
        }
    } else if (flags_ & kDisconnectAfterReads) {
        if (!(flags_ & kDisconnectAfterWrites) || (writeQueue_.empty() && !currentWrite_)) {
            disconnect();
            return;
        }
    }
    // The dequeued read may have closed the socket through its delegate.
    if (!readStream_) return;
    updateReadInterest();
    maybeCloseAfterPeerEnd();
}

bool AsyncSocket::hasBytesAvailable() const {
    if (!partialReadBuffer_.empty()) return true;
    // TLS input already given to the session counts even when the descriptor is drained.
    if (secure_ && tls_->holdsInput()) return true;
    // readable_ is set by read readiness and cleared when a recv comes up short.
    return readable_ && readStream_ && readStream_->status == StreamStatus::Open;
}

// Reads from the descriptor. Answers the count read, 0 when nothing is
// there now (or the end was reached), -1 on a failure (kept in the stream).
long AsyncSocket::readFromStream(std::uint8_t* into, std::size_t count) {
    if (secure_) return readSecure(into, count);
    ssize_t n;
    do {
        n = ::recv(fd_, into, count, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        // A short read drained the socket; readiness tells when there is more.
        if (static_cast<std::size_t>(n) < count) readable_ = false;
        return n;
    }
    readable_ = false;
    if (n == 0) {
        readStream_->status = StreamStatus::AtEnd;
        // 0 is the peer's orderly end; doStreamEnd handles it from the run loop, after this read
        // has returned its 0.
        schedule("streamEnd", &AsyncSocket::doStreamEnd);
        return 0;
    }
    // Drained: 0, as at the end, but the status stays Open.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    readStream_->status = StreamStatus::Error;
    readStream_->error = errno;
    return -1;
}

void AsyncSocket::doBytesAvailable() {
    // The local shared_ptr keeps the packet alive if the delegate resets currentRead_ during a
    // callback.
    auto packetHolder = std::dynamic_pointer_cast<AsyncReadPacket>(currentRead_);
    if (!packetHolder || !readStream_) return;
    AsyncReadPacket& packet = *packetHolder;

    std::size_t totalBytesRead = 0;
    bool done = false;
    bool error = false;
    bool maxedOut = false;
    // Each pass reads one piece into the packet's buffer. The loop stops when the read completes,
    // fails or hits its maximum, or when no bytes wait.
    while (!done && !error && !maxedOut && hasBytesAvailable()) {
        const std::size_t bytesDone = static_cast<std::size_t>(packet.bytesDone);
        bool didPreBuffer = false;
        std::size_t want;
        if (packet.readAllAvailableData) {
            // With a maximum, what is left of it in one go.
            want = packet.maxLength >= 0 ? static_cast<std::size_t>(packet.maxLength) - bytesDone : kReadChunk;
        } else if (packet.term) {
            const Data& term = *packet.term;
            // Pre-buffering reads a whole chunk only when nothing is buffered; the bytes past the
            // terminator go back to partialReadBuffer_.
            if (partialReadBuffer_.empty() && (flags_ & kEnablePreBuffering)) {
                want = kReadChunk;
                didPreBuffer = true;
            } else {
                // Asks only for the bytes that could complete the terminator, so it can end only
                // at the last byte read. For CR LF with the bytes ending in CR the request is 1
                // byte; otherwise 2.
                want = term.size() - prefixAtEnd(packet.buffer, bytesDone, term);
            }
            // A maximum trims the request: with maxLength 10 and 8 bytes done, at most 2 more.
            if (packet.maxLength >= 0)
                want = std::min<std::size_t>(want, static_cast<std::size_t>(packet.maxLength) - bytesDone);
        } else {
            // A read of known length asks for what is left, at most kLengthChunk: a read of 1 MiB
            // fills 256 KiB at a time.
            want = static_cast<std::size_t>(std::min<std::uint64_t>(packet.readLength - bytesDone, kLengthChunk));
        }
        // Nothing left to ask for, as when a readAll read has reached its maximum.
        if (want == 0) break;
        // The buffer only grows; bytes past bytesDone are scratch, and completeCurrentRead cuts
        // them off.
        if (packet.buffer.size() < bytesDone + want) packet.buffer.resize(bytesDone + want);
        std::uint8_t* into = packet.buffer.data() + bytesDone;

        long got;
        // Buffered bytes are taken before the descriptor's, so put-back and read-ahead bytes keep
        // their order.
        if (!partialReadBuffer_.empty()) {
            const std::size_t n = std::min(want, partialReadBuffer_.size());
            std::copy_n(partialReadBuffer_.begin(), n, into);
            partialReadBuffer_.erase(partialReadBuffer_.begin(), partialReadBuffer_.begin() + static_cast<long>(n));
            got = static_cast<long>(n);
        } else {
            got = readFromStream(into, want);
        }
        // readFromStream answered -1; the stream holds the errno.
        if (got < 0) {
            error = true;
            break;
        }
        packet.bytesDone += got;
        totalBytesRead += static_cast<std::size_t>(got);

        if (packet.readAllAvailableData) {
            // Done after the loop, with whatever it gathered.
        } else if (!packet.term) {
            done = static_cast<std::uint64_t>(packet.bytesDone) == packet.readLength;
        } else if (didPreBuffer) {
            // Look for the terminator where it could first end in the new bytes.
            const Data& term = *packet.term;
            const std::size_t end = static_cast<std::size_t>(packet.bytesDone);
            // The terminator may have begun in the bytes of an earlier pass, so the search starts
            // term.size()-1 bytes back. Example: CR LF with 10 bytes done searches from offset 9.
            const std::size_t from = bytesDone >= term.size() - 1 ? bytesDone - (term.size() - 1) : 0;
            auto hit = std::search(packet.buffer.begin() + static_cast<long>(from),
                                   packet.buffer.begin() + static_cast<long>(end), term.begin(), term.end());
            if (hit != packet.buffer.begin() + static_cast<long>(end)) {
                const std::size_t termEnd = static_cast<std::size_t>(hit - packet.buffer.begin()) + term.size();
                // Bytes after the terminator belong to later reads and go back to the buffer;
                // bytesDone drops to the terminator's end.
                partialReadBuffer_.assign(packet.buffer.begin() + static_cast<long>(termEnd),
                                          packet.buffer.begin() + static_cast<long>(end));
                packet.bytesDone = static_cast<std::int64_t>(termEnd);
                done = true;
            }
        } else {
            // Without pre-buffering a read stops exactly where a terminator could end, so checking
            // the suffix is enough.
            done = endsWith(packet.buffer, static_cast<std::size_t>(packet.bytesDone), *packet.term);
        }
        // Reaching maxLength without the terminator fails with AsyncSocketReadMaxedOutError.
        // Example: maximum 8, CR LF, 8 bytes without it.
        if (!done && packet.term && packet.maxLength >= 0 && packet.bytesDone >= packet.maxLength) maxedOut = true;
        // 0 means drained, or at the end.
        if (got == 0) break;
    }

    // A readAll read completes with whatever it gathered, even a single byte; with nothing it
    // keeps waiting.
    if (packet.readAllAvailableData && packet.bytesDone > 0) done = true;

    if (done) {
        completeCurrentRead();
        // The next read starts from the run loop, not inside the delegate's callback.
        if (!error && readStream_) schedule("maybeDequeueRead", &AsyncSocket::maybeDequeueRead);
    } else if (totalBytesRead > 0 && delegate_) {
        delegate_->onSocketDidReadPartialDataOfLength(*this, totalBytesRead, packet.tag);
    }

    if (!readStream_) return;  // the delegate closed the socket
    if (error) {
        closeWithError(streamError());
    } else if (maxedOut) {
        closeWithError(errorWithCode(AsyncSocketReadMaxedOutError));
    } else {
        updateReadInterest();
        maybeCloseAfterPeerEnd();
    }
}

void AsyncSocket::completeCurrentRead() {
    auto packet = std::static_pointer_cast<AsyncReadPacket>(currentRead_);
    // Cut to bytesDone before delivery, which drops the scratch space.
    packet->buffer.resize(static_cast<std::size_t>(packet->bytesDone));
    Data data = std::move(packet->buffer);
    packet->buffer.clear();
    if (delegate_) delegate_->onSocketDidReadData(*this, std::move(data), packet->tag);
    // Only if the delegate left this packet current; a close() inside the callback has already
    // ended it.
    if (currentRead_ == packet) endCurrentRead();
}

void AsyncSocket::endCurrentRead() {
    stopTimer(readTimer_);
    currentRead_.reset();
}

void AsyncSocket::doReadTimeout() {
    // Ended before closing, so closeWithError finds no current read and its bytes are not kept for
    // unreadData().
    endCurrentRead();
    closeWithError(errorWithCode(AsyncSocketReadTimeoutError));
}

void AsyncSocket::onReadable() {
    // On a listening descriptor, readiness means a pending connection.
    if (listening_) {
        doAcceptReady();
        return;
    }
    // Readiness before the read side has opened waits; doStreamOpened turns read interest on.
    if (!readStream_ || !(flags_ & kDidCompleteOpenForRead)) return;
    readable_ = true;
    // During a handshake every incoming byte is ciphertext for the session. With no read current,
    // the bytes are only peeked at, to notice the end.
    if (flags_ & kStartingTLS) continueHandshake();
    else if (isReadPacketCurrent()) doBytesAvailable();
    else peekForEnd();
    if (readStream_) updateReadInterest();
}

// With no read waiting, tells apart bytes that wait for the next read from
// the end of the stream or a failure.
void AsyncSocket::peekForEnd() {
    if (secure_) {
        peekForEndSecure();
        return;
    }
    std::uint8_t byte;
    ssize_t n;
    do {
        n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return;  // readable_ stays set: bytes wait
    readable_ = false;
    if (n == 0) {
        readStream_->status = StreamStatus::AtEnd;
        schedule("streamEnd", &AsyncSocket::doStreamEnd);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        readStream_->status = StreamStatus::Error;
        readStream_->error = errno;
        schedule("streamEnd", &AsyncSocket::doStreamEnd);
    }
}

void AsyncSocket::updateReadInterest() {
    // A listening socket manages its own read interest.
    if (!source_ || listening_ || !readStream_) return;
    const bool open = (flags_ & kDidCompleteOpenForRead) && readStream_->status == StreamStatus::Open;
    // Level-triggered: with bytes waiting and no read to take them, stop
    // watching until a read comes.
    source_->setReadInterest(open && (isReadPacketCurrent() || !readable_));
}

// ---------------------------------------------------------------------------
// Writing

void AsyncSocket::maybeDequeueWrite() {
    // One current write at a time. Without a write stream the requests wait in the queue.
    if (currentWrite_ || !writeStream_) return;
    if (!writeQueue_.empty()) {
        currentWrite_ = std::move(writeQueue_.front());
        writeQueue_.pop_front();
        if (dynamic_cast<AsyncSpecialPacket*>(currentWrite_.get())) {
            maybeStartTLS();
        } else {
            const auto& packet = static_cast<AsyncWritePacket&>(*currentWrite_);
            if (packet.timeout >= 0) startTimer(writeTimer_, packet.timeout, &AsyncSocket::doWriteTimeout);
            // Sends at once while the descriptor is writable; otherwise write interest waits for
            // readiness.
            doSendBytes();
        }
    } else if (flags_ & kDisconnectAfterWrites) {
        // Mirrors the read side: after disconnectAfterWriting a drained write queue disconnects,
        // unless reads are awaited as well and some remain.
        if (!(flags_ & kDisconnectAfterReads) || (readQueue_.empty() && !currentRead_)) disconnect();
    } else {
        // Nothing to write: a peer that has already ended may now let the socket close.
        maybeCloseAfterPeerEnd();
    }
}

void AsyncSocket::doSendBytes() {
    if (secure_) {
        doSendBytesSecure();
        return;
    }
    auto packetHolder = std::dynamic_pointer_cast<AsyncWritePacket>(currentWrite_);
    // Before both streams are open the current write just waits; doStreamOpened schedules
    // doSendBytes.
    if (!packetHolder || !writeStream_ || writeStream_->status != StreamStatus::Open) return;
    AsyncWritePacket& packet = *packetHolder;
    const std::uint64_t total = packet.total();
    // Sends until the system would block or the packet is done; once writable_ is false,
    // onWritable resumes.
    while (writable_) {
        const auto done = static_cast<std::uint64_t>(packet.bytesDone);
        long sent;
        if (packet.fileFd >= 0) {
            // The offset given to sendfile is the start plus the bytes done, so the descriptor's
            // own file offset is neither used nor moved.
            sent = sendFilePiece(packet.fileFd, packet.fileOffset + done,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(kFileWriteChunk, total - done)));
            if (sent == 0) {
                // The file ended before the bytes the write was given: what
                // follows on the connection would be read as those bytes.
                writeStream_->status = StreamStatus::Error;
                writeStream_->error = EIO;
                platform::log("AsyncSocket {}: the file to send ended early", fmt::ptr(this));
                closeWithError(streamError());
                return;
            }
        } else {
            // At most 4096 bytes a send; a partial send just advances bytesDone.
            const std::size_t count = std::min<std::size_t>(kWriteChunk, static_cast<std::size_t>(total - done));
            // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
            sent = ::send(fd_, packet.buffer.data() + done, count, MSG_NOSIGNAL);
        }
        if (sent < 0) {
            // An interrupted send retries the same piece.
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writable_ = false;
                break;
            }
            writeStream_->status = StreamStatus::Error;
            writeStream_->error = errno;
            closeWithError(streamError());
            return;
        }
        packet.bytesDone += sent;
        // total is never 0, since writeData and writeFile drop empty writes, so a write completes
        // only after real bytes.
        if (static_cast<std::uint64_t>(packet.bytesDone) == total) {
            completeCurrentWrite();
            // The next write starts from the run loop, after the delegate has heard of this one.
            if (writeStream_) schedule("maybeDequeueWrite", &AsyncSocket::maybeDequeueWrite);
            break;
        }
    }
    updateWriteInterest();
}

long AsyncSocket::sendFilePiece(int fileFd, std::uint64_t offset, std::size_t count) {
    auto position = static_cast<off_t>(offset);
    // position is a local copy that sendfile advances. The call answers -1 with errno on failure
    // and 0 at the file's end.
    return ::sendfile(fd_, fileFd, &position, count);
}

void AsyncSocket::completeCurrentWrite() {
    // Copied so that the comparison below can tell whether the delegate ended the current write
    // during the callback.
    auto packet = currentWrite_;
    const std::int64_t tag = static_cast<AsyncWritePacket&>(*packet).tag;
    if (delegate_) delegate_->onSocketDidWriteDataWithTag(*this, tag);
    if (currentWrite_ == packet) endCurrentWrite();
}

void AsyncSocket::endCurrentWrite() {
    stopTimer(writeTimer_);
    currentWrite_.reset();
}

void AsyncSocket::doWriteTimeout() {
    // Ended first, so the timed-out packet is gone before the delegate hears of the error.
    endCurrentWrite();
    closeWithError(errorWithCode(AsyncSocketWriteTimeoutError));
}

void AsyncSocket::onWritable() {
    // While connecting, write readiness means the non-blocking connect has ended.
    if (connecting_) {
        doConnectFinished();
        return;
    }
    writable_ = true;
    // Handshake bytes the system could not take before.
    if (tls_ && !secure_ && !flushTLSOutput()) {
        closeWithError(streamError());
        return;
    }
    doSendBytes();
    updateWriteInterest();
}

void AsyncSocket::updateWriteInterest() {
    if (!source_ || listening_) return;
    bool want = connecting_;
    if (!want && writeStream_ && writeStream_->status == StreamStatus::Open)
        want = !writable_ && (dynamic_cast<AsyncWritePacket*>(currentWrite_.get()) != nullptr || !tlsOutput_.empty());
    source_->setWriteInterest(want);
}

// ---------------------------------------------------------------------------
// TLS

bool AsyncSocket::isSecure() const { return secure_; }

void AsyncSocket::maybeStartTLS() {
    // Both sides must have reached the marker, and the connection be open.
    if (tls_ || !currentRead_ || currentRead_ != currentWrite_ ||
        !dynamic_cast<AsyncSpecialPacket*>(currentRead_.get()))
        return;
    if ((flags_ & (kDidCompleteOpenForRead | kDidCompleteOpenForWrite)) !=
        (kDidCompleteOpenForRead | kDidCompleteOpenForWrite))
        return;
    flags_ |= kStartingTLS;
    const platform::Value& settings = static_cast<AsyncSpecialPacket&>(*currentRead_).tlsSettings;
    auto session =
        platform::TLSSession::create(settings, peerName_.empty() ? connectedHost().value_or("") : peerName_);
    if (!session) {
        platform::log("AsyncSocket {} cannot secure its connection: {}", fmt::ptr(this),
                      session.error().localizedDescription());
        // A session that cannot be made fails like a handshake would, and the connection closes.
        onTLSHandshakeEnded(false, session.error());
        return;
    }
    tls_ = std::move(*session);
    // Bytes read ahead of the last plain-text read are the handshake's.
    if (!partialReadBuffer_.empty()) {
        tls_->feed(partialReadBuffer_.data(), partialReadBuffer_.size());
        partialReadBuffer_.clear();
    }
    // The handshake timeout comes from the settings under kTLSHandshakeTimeoutKey; a missing,
    // non-numeric or negative value means none.
    if (const platform::Value* timeout = settings.get(kTLSHandshakeTimeoutKey);
        timeout && timeout->isNumber() && timeout->toReal() >= 0)
        startTimer(tlsTimer_, timeout->toReal(), &AsyncSocket::doTLSTimeout);
    continueHandshake();
}

// Runs the handshake as far as the bytes that came allow.
void AsyncSocket::continueHandshake() {
    if (!tls_ || secure_ || !(flags_ & kStartingTLS)) return;
    for (;;) {
        // Each step may produce bytes to send. They are flushed before the outcome is looked at,
        // so the last handshake message leaves even when the handshake is done.
        const auto status = tls_->handshake();
        if (!flushTLSOutput()) {
            onTLSHandshakeEnded(false, streamError());
            return;
        }
        if (status == platform::TLSSession::Status::Done) {
            onTLSHandshakeEnded(true, std::nullopt);
            return;
        }
        if (status == platform::TLSSession::Status::Failed) {
            platform::log("AsyncSocket {} TLS handshake failed: {}", fmt::ptr(this), tls_->error().localizedDescription());
            onTLSHandshakeEnded(false, tls_->error());
            return;
        }
        // The session wants input: one more chunk is fed and the handshake tried again. A drained
        // socket waits for readiness.
        const long n = receiveCiphertext();
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The peer ended in the middle of the handshake; the session reports this as its own
        // error.
        if (n == 0) {
            tls_->peerEnded();
            onTLSHandshakeEnded(false, tls_->error());
        } else {
            onTLSHandshakeEnded(false, Error::posix(errno));
        }
        return;
    }
    // Still waiting: interest is refreshed so that the next bytes, or writability, resume the
    // handshake.
    updateReadInterest();
    updateWriteInterest();
}

void AsyncSocket::doTLSTimeout() {
    platform::log("AsyncSocket {} TLS handshake timed out", fmt::ptr(this));
    // Reported with the read timeout code.
    onTLSHandshakeEnded(false, errorWithCode(AsyncSocketReadTimeoutError));
}

void AsyncSocket::onTLSHandshakeEnded(bool success, std::optional<Error> error) {
    // kStartingTLS is cleared first, so readiness events go back to the normal read path.
    flags_ &= static_cast<std::uint16_t>(~kStartingTLS);
    stopTimer(tlsTimer_);
    secure_ = success;
    if (!success) {
        // Nothing more goes through this session, not even its goodbye.
        tls_.reset();
        tlsOutput_.clear();
    }
    // The delegate hears the outcome, success or failure, before anything else happens.
    if (delegate_) delegate_->onSocketDidSecure(*this, success);
    if (!readStream_) return;  // the delegate closed the socket
    if (!success) {
        // Never on in plain text where a secured connection was asked for.
        closeWithError(std::move(error));
        return;
    }
    // The marker leaves both current slots; the reads and writes queued after it go on over the
    // secured session.
    if (dynamic_cast<AsyncSpecialPacket*>(currentRead_.get())) currentRead_.reset();
    if (dynamic_cast<AsyncSpecialPacket*>(currentWrite_.get())) currentWrite_.reset();
    schedule("maybeDequeueRead", &AsyncSocket::maybeDequeueRead);
    schedule("maybeDequeueWrite", &AsyncSocket::maybeDequeueWrite);
}

void AsyncSocket::failStream(Stream& stream, int err) {
    stream.status = StreamStatus::Error;
    stream.error = err;
}

// Moves one chunk of the peer's ciphertext from the system into the
// session: the count, 0 at the peer's end, -1 with errno set (EAGAIN when
// nothing waits). Anything short of a whole chunk drained the socket:
// readiness tells when there is more.
long AsyncSocket::receiveCiphertext() {
    std::uint8_t raw[kTLSChunk];
    ssize_t n;
    do {
        n = ::recv(fd_, raw, sizeof raw, 0);
    } while (n < 0 && errno == EINTR);
    // errno is saved across tls_->feed so that the caller sees recv's errno.
    const int err = errno;
    if (n > 0) tls_->feed(raw, static_cast<std::size_t>(n));
    if (n < static_cast<ssize_t>(sizeof raw)) readable_ = false;
    errno = err;
    return n;
}

// Plain text of a secured connection: decrypts what came, reading more
// ciphertext from the descriptor as the records need it. The same answers
// as readFromStream().
long AsyncSocket::readSecure(std::uint8_t* into, std::size_t count) {
    for (;;) {
        // Records already in the session answer first; only WantInput reads more from the socket.
        const auto result = tls_->read(into, count);
        if (!flushTLSOutput()) return -1;  // the session's own answer could not be sent
        switch (result.status) {
            case platform::TLSSession::Status::Done: return static_cast<long>(result.count);
            case platform::TLSSession::Status::Closed:
                readable_ = false;
                readStream_->status = StreamStatus::AtEnd;
                schedule("streamEnd", &AsyncSocket::doStreamEnd);
                return 0;
            case platform::TLSSession::Status::Failed:
                tlsError_ = tls_->error();
                failStream(*readStream_, EPROTO);
                return -1;
            case platform::TLSSession::Status::WantInput: break;
        }
        const long n = receiveCiphertext();
        if (n > 0) continue;
        // Drained: 0, as in the plain path.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n < 0) {
            failStream(*readStream_, errno);
            return -1;
        }
        // The peer's end: whole records first; a cut one is an error.
        const auto end = tls_->peerEnded();
        if (end == platform::TLSSession::Status::Done) continue;
        if (end == platform::TLSSession::Status::Failed) {
            tlsError_ = tls_->error();
            failStream(*readStream_, EPROTO);
            return -1;
        }
        readStream_->status = StreamStatus::AtEnd;
        schedule("streamEnd", &AsyncSocket::doStreamEnd);
        return 0;
    }
}

// With no read waiting on a secured connection: the records that came are
// looked into, one at a time, so that the peer's goodbye (close_notify) ends
// the stream while data waits for the next read.
void AsyncSocket::peekForEndSecure() {
    for (;;) {
        const auto status = tls_->peek();
        if (!flushTLSOutput()) {
            // Sending the session's own reply failed; doStreamEnd closes with the write stream's
            // error.
            schedule("streamEnd", &AsyncSocket::doStreamEnd);
            return;
        }
        switch (status) {
            case platform::TLSSession::Status::Done: return;  // readable_ stays set: plain text waits
            case platform::TLSSession::Status::Closed:
                readable_ = false;
                readStream_->status = StreamStatus::AtEnd;
                schedule("streamEnd", &AsyncSocket::doStreamEnd);
                return;
            case platform::TLSSession::Status::Failed:
                readable_ = false;
                tlsError_ = tls_->error();
                failStream(*readStream_, EPROTO);
                schedule("streamEnd", &AsyncSocket::doStreamEnd);
                return;
            case platform::TLSSession::Status::WantInput: break;
        }
        const long n = receiveCiphertext();
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0) failStream(*readStream_, errno);
        else readStream_->status = StreamStatus::AtEnd;  // doStreamEnd tells a cut record
        schedule("streamEnd", &AsyncSocket::doStreamEnd);
        return;
    }
}

// Encrypts the current write a record at a time, never further ahead than
// the system takes the ciphertext; the write is complete once all of it has
// left.
void AsyncSocket::doSendBytesSecure() {
    if (!writeStream_ || writeStream_->status != StreamStatus::Open) return;
    for (;;) {
        if (!flushTLSOutput()) {
            closeWithError(streamError());
            return;
        }
        // New plain text is encrypted only after all earlier ciphertext has left, so at most one
        // piece's ciphertext waits at a time.
        if (!tlsOutput_.empty()) break;  // the system takes no more now
        auto packetHolder = std::dynamic_pointer_cast<AsyncWritePacket>(currentWrite_);
        if (!packetHolder) break;
        AsyncWritePacket& packet = *packetHolder;
        const std::uint64_t total = packet.total();
        const auto done = static_cast<std::uint64_t>(packet.bytesDone);
        // Complete once every byte has been encrypted and the ciphertext is gone from tlsOutput_
        // (checked just above).
        if (done == total) {
            completeCurrentWrite();
            if (writeStream_) schedule("maybeDequeueWrite", &AsyncSocket::maybeDequeueWrite);
            break;
        }
        // At most one TLS record's worth of plain text: 16384 bytes.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kTLSChunk, total - done));
        std::uint8_t piece[kTLSChunk];
        const std::uint8_t* from = nullptr;
        std::size_t got = count;
        if (packet.fileFd < 0) {
            from = packet.buffer.data() + done;
        } else {
            ssize_t n;
            do {
                // A piece of the file is read with pread at the start plus the bytes done. A short
                // read encrypts what came, and the next pass goes on from there.
                n = ::pread(packet.fileFd, piece, count, static_cast<off_t>(packet.fileOffset + done));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // As with an unsecured file write: a file that ended early
                // must not be followed by bytes taken for its missing ones.
                if (n == 0) platform::log("AsyncSocket {}: the file to send ended early", fmt::ptr(this));
                failStream(*writeStream_, n == 0 ? EIO : errno);
                closeWithError(streamError());
                return;
            }
            from = piece;
            got = static_cast<std::size_t>(n);
        }
        // A session that refuses the plain text ends the connection with EPROTO, and its own error
        // is kept in tlsError_.
        if (!tls_->write(from, got)) {
            tlsError_ = tls_->error();
            failStream(*writeStream_, EPROTO);
            closeWithError(streamError());
            return;
        }
        packet.bytesDone += static_cast<std::int64_t>(got);
    }
    updateWriteInterest();
}

// Hands the session's ciphertext to the system, as much as it takes now.
// False when sending failed (the write stream holds the error).
bool AsyncSocket::flushTLSOutput() {
    // Without a session, a descriptor or a write stream there is nothing to flush, and that counts
    // as success.
    if (!tls_ || fd_ < 0 || !writeStream_) return true;
    if (tls_->hasOutput()) {
        const Data more = tls_->takeOutput();
        tlsOutput_.insert(tlsOutput_.end(), more.begin(), more.end());
    }
    std::size_t sent = 0;
    bool ok = true;
    // A send may take only part; the loop goes on until everything is sent or the system would
    // block (writable_ false).
    while (sent < tlsOutput_.size() && writable_) {
        const ssize_t n = ::send(fd_, tlsOutput_.data() + sent, tlsOutput_.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            writable_ = false;
        } else if (errno != EINTR) {
            failStream(*writeStream_, errno);
            ok = false;
            break;
        }
    }
    // Only the sent bytes are dropped; the rest waits for onWritable.
    tlsOutput_.erase(tlsOutput_.begin(), tlsOutput_.begin() + static_cast<long>(sent));
    return ok;
}

// ---------------------------------------------------------------------------
// Closing

void AsyncSocket::disconnect() { close(); }

void AsyncSocket::disconnectAfterReading() {
    // From now on kForbidReadsWrites drops new reads and writes. The disconnect comes when the
    // queue drains (maybeDequeueRead), or now if it already has.
    flags_ |= kForbidReadsWrites | kDisconnectAfterReads;
    maybeScheduleDisconnect();
}

void AsyncSocket::disconnectAfterWriting() {
    flags_ |= kForbidReadsWrites | kDisconnectAfterWrites;
    maybeScheduleDisconnect();
}

void AsyncSocket::disconnectAfterReadingAndWriting() {
    flags_ |= kForbidReadsWrites | kDisconnectAfterReads | kDisconnectAfterWrites;
    maybeScheduleDisconnect();
}

void AsyncSocket::maybeScheduleDisconnect() {
    const bool readsDone = readQueue_.empty() && !currentRead_;
    const bool writesDone = writeQueue_.empty() && !currentWrite_;
    bool now = false;
    // Example: after disconnectAfterReadingAndWriting with a write still queued, now stays false,
    // and maybeDequeueWrite disconnects once that write is done.
    if (flags_ & kDisconnectAfterReads) now = readsDone && (!(flags_ & kDisconnectAfterWrites) || writesDone);
    else if (flags_ & kDisconnectAfterWrites) now = writesDone;
    if (now) schedule("disconnect", &AsyncSocket::disconnect);
}

// The read side reached its end or failed.
void AsyncSocket::doStreamEnd() {
    if (!readStream_) return;
    if (secure_ && readStream_->status == StreamStatus::AtEnd &&
        tls_->peerEnded() == platform::TLSSession::Status::Failed) {
        // The peer stopped inside a record: what it sent last is lost.
        tlsError_ = tls_->error();
        failStream(*readStream_, EPROTO);
    }
    if (readStream_->status == StreamStatus::AtEnd && writeStream_ && writeStream_->status == StreamStatus::Open) {
        // An orderly close of the peer's sending side: what is queued for
        // sending and the bytes already received are still delivered, then
        // the socket closes.
        peerClosed_ = true;
        maybeCloseAfterPeerEnd();
        return;
    }
    // Otherwise the read side failed or the write side is not open: close with the stored error,
    // which is none for a plain end.
    closeWithError(streamError());
}

// After the peer's end of stream: close once nothing is left to send and
// no received byte is left for a read.
void AsyncSocket::maybeCloseAfterPeerEnd() {
    // Bytes buffered for reads keep the socket open until a read takes them.
    if (!peerClosed_ || !readStream_ || currentWrite_ || !writeQueue_.empty() || !partialReadBuffer_.empty()) return;
    if (secure_ && tls_->holdsInput()) return;  // records that a read is still to take
    // With no stream error this closes with no error, so the delegate sees an orderly disconnect.
    closeWithError(streamError());
}

std::optional<Error> AsyncSocket::streamError() const {
    // A TLS error first, then the read side's errno, then the write side's.
    if (tlsError_) return tlsError_;
    if (readStream_ && readStream_->error != 0) return Error::posix(readStream_->error);
    if (writeStream_ && writeStream_->error != 0) return Error::posix(writeStream_->error);
    return std::nullopt;
}

void AsyncSocket::closeWithError(std::optional<Error> error) {
    // kClosingWithError keeps close() from sending the TLS goodbye and lets unreadData() answer.
    flags_ |= kClosingWithError;
    // Before a connect method has succeeded, the delegate is not told; close() just cleans up.
    if (flags_ & kDidPassConnectMethod) {
        // Keep what the current read received for unreadData().
        if (auto* packet = dynamic_cast<AsyncReadPacket*>(currentRead_.get()); packet && packet->bytesDone > 0) {
            const std::size_t n = std::min(static_cast<std::size_t>(packet->bytesDone), packet->buffer.size());
            partialReadBuffer_.insert(partialReadBuffer_.begin(), packet->buffer.begin(),
                                      packet->buffer.begin() + static_cast<long>(n));
        }
        emptyQueues();
        // The delegate can still call unreadData() here: the descriptor is open, and the current
        // read's bytes are back in partialReadBuffer_.
        if (delegate_) delegate_->onSocketWillDisconnectWithError(*this, error);
    }
    close();
}

void AsyncSocket::emptyQueues() {
    endCurrentRead();
    endCurrentWrite();
    readQueue_.clear();
    writeQueue_.clear();
    // Pending dequeue calls are cancelled, so nothing makes a request current after the queues are
    // cleared.
    cancelRequests("maybeDequeueRead");
    cancelRequests("maybeDequeueWrite");
}

void AsyncSocket::close() {
    emptyQueues();
    partialReadBuffer_.clear();
    cancelStreamRequests();
    stopTimer(connectTimer_);
    stopTimer(tlsTimer_);
    // The goodbye is sent only on the socket's own thread, and only when no error caused the
    // close.
    if (secure_ && fd_ >= 0 && !(flags_ & kClosingWithError) && (!loop_ || loop_->isCurrent())) {
        // A secured connection says goodbye (close_notify), if the system
        // takes it now.
        tls_->close();
        flushTLSOutput();
    }
    tls_.reset();
    secure_ = false;
    tlsOutput_.clear();
    tlsError_.reset();
    if (fd_ >= 0) {
        if (source_ && loop_ && !loop_->isCurrent()) {
            // The source lets go of the descriptor on its own thread; close it
            // there after that, so that a new descriptor with the same number
            // is never mistaken for it. The peer learns of the close now.
            source_->invalidate();
            ::shutdown(fd_, SHUT_RDWR);
            loop_->post([fd = fd_] { ::close(fd); });
        } else {
            if (source_) source_->invalidate();
            ::close(fd_);
        }
    }
    source_.reset();
    fd_ = -1;
    family_ = 0;
    listening_ = false;
    connecting_ = false;
    readStream_.reset();
    writeStream_.reset();
    readable_ = writable_ = peerClosed_ = false;

    // The disconnect notice goes to the loop the socket ran on; lastLoop_ remembers it so that the
    // destructor can cancel the notice there.
    RunLoop& loop = scheduleLoop();
    lastLoop_ = loop.weak_from_this();
    // Only a socket whose listen, connect or accept succeeded gets onSocketDidDisconnect. It is
    // posted, so it arrives after the current call has returned.
    if (flags_ & kDidPassConnectMethod) {
        loop.performAfter(0, this, "didDisconnect", [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && self->delegate_) self->delegate_->onSocketDidDisconnect(*self);
        });
    }
    loop_.reset();
    // Only the pre-buffering choice survives, and the socket can listen or connect again.
    flags_ &= kEnablePreBuffering;
}

std::optional<Data> AsyncSocket::unreadData() {
    // Answers only while closeWithError runs, that is, inside onSocketWillDisconnectWithError:
    // close() clears the flag at its end.
    if (!(flags_ & kClosingWithError)) return std::nullopt;
    if (fd_ >= 0 && readStream_) {
        std::uint8_t chunk[kReadChunk];
        for (;;) {
            // Drains, without blocking, whatever the system already holds; on a secured connection
            // the ciphertext goes to the session.
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) break;
            if (secure_) tls_->feed(chunk, static_cast<std::size_t>(n));
            else partialReadBuffer_.insert(partialReadBuffer_.end(), chunk, chunk + n);
        }
        // Of a secured connection, the plain text of the whole records.
        while (secure_) {
            const auto result = tls_->read(chunk, sizeof chunk);
            // Stops at the first read that yields nothing, so a partial record stays undecrypted.
            if (result.count == 0) break;
            partialReadBuffer_.insert(partialReadBuffer_.end(), chunk, chunk + result.count);
        }
    }
    return partialReadBuffer_;
}

// ---------------------------------------------------------------------------
// Moving to another run loop

bool AsyncSocket::moveToRunLoop(RunLoop& loop) {
    if (loop_ && loop_.get() == &loop) return true;
    if (!loop_) {
        // Not attached: requests made from now on go to the new loop.
        homeLoop_ = loop.shared_from_this();
        return true;
    }
    // Pending work, the FdSource and the timers are dropped here; reattach rebuilds them on the
    // new loop. The timer slots keep their deadline and method.
    cancelStreamRequests();
    if (source_) source_->invalidate();
    source_.reset();
    for (PendingTimer* slot : {&connectTimer_, &readTimer_, &writeTimer_, &tlsTimer_})
        if (slot->timer) slot->timer->invalidate();
    loop_ = loop.shared_from_this();
    homeLoop_ = loop_;
    // Scheduled on the new loop_, so reattach runs there.
    schedule("reattach", &AsyncSocket::reattach);
    return true;
}

// On the new loop: watch the descriptor there, restart the timers with the
// time they had left, and pick up the work where it stood.
void AsyncSocket::reattach() {
    if (fd_ < 0) return;
    if (!attachSource()) {
        closeWithError(errorWithCode(AsyncSocketCFSocketError));
        return;
    }
    const double now = platform::Clock::monotonic();
    for (PendingTimer* slot : {&connectTimer_, &readTimer_, &writeTimer_, &tlsTimer_})
        if (slot->timer && slot->method) startTimer(*slot, std::max(0.0, slot->deadline - now), slot->method);
    if (listening_) {
        source_->setReadInterest(true);
        return;
    }
    // The move cancelled any open events that had not run yet. They are scheduled again, unless a
    // non-blocking connect is still pending, whose end comes as write readiness instead.
    if (readStream_ && readStream_->status == StreamStatus::Opening && !connecting_) {
        schedule("readStreamOpened", &AsyncSocket::doReadStreamOpened);
        schedule("writeStreamOpened", &AsyncSocket::doWriteStreamOpened);
    }
    updateReadInterest();
    updateWriteInterest();
    if (currentWrite_) schedule("sendBytes", &AsyncSocket::doSendBytes);
    // Work in progress resumes at once, in case readiness arrived before the move.
    if (flags_ & kStartingTLS) continueHandshake();
    else if (isReadPacketCurrent()) doBytesAvailable();
    schedule("maybeDequeueRead", &AsyncSocket::maybeDequeueRead);
    schedule("maybeDequeueWrite", &AsyncSocket::maybeDequeueWrite);
    maybeScheduleDisconnect();
}

// ---------------------------------------------------------------------------
// State

bool AsyncSocket::isConnected() const {
    // A listening socket is never connected.
    if (fd_ < 0 || listening_ || !readStream_ || !writeStream_) return false;
    if ((flags_ & (kDidCompleteOpenForRead | kDidCompleteOpenForWrite)) !=
        (kDidCompleteOpenForRead | kDidCompleteOpenForWrite))
        return false;
    const StreamStatus r = readStream_->status, w = writeStream_->status;
    // AtEnd still counts: after the peer's end the socket stays up until the queued work has been
    // delivered.
    return (r == StreamStatus::Open || r == StreamStatus::Reading || r == StreamStatus::AtEnd) &&
           (w == StreamStatus::Open || w == StreamStatus::Writing || w == StreamStatus::AtEnd);
}

std::optional<std::string> AsyncSocket::hostOf(bool local) const {
    // Answers nothing without a descriptor, or when the system gives no address, as before a
    // connect completes.
    if (fd_ < 0) return std::nullopt;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0) return std::nullopt;
    return addressToString(address);
}

std::uint16_t AsyncSocket::portOf(bool local) const {
    if (fd_ < 0) return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return rc == 0 ? portOfAddress(address) : 0;
}

std::optional<std::string> AsyncSocket::connectedHost() const { return hostOf(false); }
std::uint16_t AsyncSocket::connectedPort() const { return portOf(false); }
std::optional<std::string> AsyncSocket::localHost() const { return hostOf(true); }
std::uint16_t AsyncSocket::localPort() const { return portOf(true); }
bool AsyncSocket::isIPv4() const { return fd_ >= 0 && family_ == AF_INET; }
bool AsyncSocket::isIPv6() const { return fd_ >= 0 && family_ == AF_INET6; }

float AsyncSocket::progressOfReadReturningTag(std::int64_t* tag, std::uint64_t* bytesDone,
                                              std::uint64_t* total) const {
    const auto* packet = dynamic_cast<const AsyncReadPacket*>(currentRead_.get());
    // NaN when no read packet is current, which includes a TLS upgrade in progress.
    if (!packet) return std::numeric_limits<float>::quiet_NaN();
    const std::uint64_t done = static_cast<std::uint64_t>(packet->bytesDone);
    // Terminator and readAll reads have no known total; they answer total 0 and progress 1.0.
    const std::uint64_t whole = packet->term || packet->readAllAvailableData ? 0 : packet->readLength;
    if (tag) *tag = packet->tag;
    if (bytesDone) *bytesDone = done;
    if (total) *total = whole;
    // Example: 300 of 1200 bytes answers 0.25.
    return whole == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(whole));
}

float AsyncSocket::progressOfWriteReturningTag(std::int64_t* tag, std::uint64_t* bytesDone,
                                               std::uint64_t* total) const {
    const auto* packet = dynamic_cast<const AsyncWritePacket*>(currentWrite_.get());
    if (!packet) return std::numeric_limits<float>::quiet_NaN();
    const std::uint64_t done = static_cast<std::uint64_t>(packet->bytesDone);
    const std::uint64_t whole = packet->total();
    if (tag) *tag = packet->tag;
    if (bytesDone) *bytesDone = done;
    if (total) *total = whole;
    return whole == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(whole));
}

std::string AsyncSocket::description() const {
    auto endpoint = [this](bool local) -> std::string {
        const auto host = hostOf(local);
        if (!host) return "nowhere";
        return fmt::format("{} {}", *host, portOf(local));
    };
    std::string out = fmt::format("<AsyncSocket {}", fmt::ptr(this));
    out += fmt::format(" local {} remote {} ", endpoint(true), endpoint(false));
    out += fmt::format("has queued {} reads {} writes, ", readQueue_.size(), writeQueue_.size());

    std::uint64_t done = 0, total = 0;
    if (!isReadPacketCurrent()) {
        out += "no current read, ";
    } else {
        const float progress = progressOfReadReturningTag(nullptr, &done, &total);
        // The progress of an open-ended read prints as 100%.
        out += fmt::format("currently read {} bytes ({}% done), ", done, static_cast<int>(progress * 100));
    }
    if (!dynamic_cast<const AsyncWritePacket*>(currentWrite_.get())) {
        out += "no current write, ";
    } else {
        const float progress = progressOfWriteReturningTag(nullptr, &done, &total);
        out += fmt::format("currently written {} ({}%), ", done, static_cast<int>(progress * 100));
    }
    auto status = [](const std::unique_ptr<Stream>& s) { return statusWord(s ? s->status : StreamStatus::NotOpen); };
    out += fmt::format("read stream {} {}, ", fmt::ptr(readStream_.get()), status(readStream_));
    out += fmt::format("write stream {} {}", fmt::ptr(writeStream_.get()), status(writeStream_));
    if ((flags_ & kDisconnectAfterReads) && (flags_ & kDisconnectAfterWrites))
        out += ", will disconnect after reads & writes";
    else if (flags_ & kDisconnectAfterWrites)
        out += ", will disconnect after writes";
    else if (flags_ & kDisconnectAfterReads)
        out += ", will disconnect after reads";
    if (!isConnected()) out += ", not connected";
    out += ">";
    return out;
}
