/*
 * Runs one HTTP or HTTPS load through libcurl on the run loop of the calling thread's curl multi
 * handle, following redirects, answering 401 and 407 challenges and failing after a stretch of
 * inactivity. libcurl's callbacks only record into State (status line, header fields, body chunks,
 * upload progress) and queue Events. deliver(), scheduled on the same loop, drains that queue and
 * calls the delegate. Each redirect or credential retry starts a new hop: the old transfer is
 * aborted, the hop number goes up and queued events are dropped, so anything stamped with an older
 * hop is ignored. sendAsynchronousRequest and sendSynchronousRequest wrap this in a delegate that
 * collects one response and its body.
 */
#include "URLConnection.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <future>
#include <map>

#include "CurlMulti.h"
#include "CurlTrust.h"
#include "HTTPAuthentication.h"
#include "HTTPCookieStorage.h"
#include "platform/Clock.h"
#include "platform/Digest.h"
#include "platform/Random.h"
#include "platform/Timer.h"

namespace platform {

namespace {

// Checked before a redirect is counted, so at most 16 are followed and the seventeenth Location
// fails the load with kURLErrorHTTPTooManyRedirects.
constexpr int kMaxRedirects = 16;
// How much refill asks a body stream for at a time; it is also the most the stream buffer holds.
constexpr std::size_t kStreamChunk = 64 * 1024;
// Data events of one transfer are merged up to this size before delivery.
constexpr std::size_t kMaxDataEvent = 256 * 1024;
// Sent only when the request carries no User-Agent field of its own.
constexpr const char* kUserAgent = "Lantrel/1.0 (Linux)";

bool schemeIs(const URL& url, std::string_view scheme) { return equalsIgnoringASCIICase(url.scheme(), scheme); }

// Only these two schemes are loaded; any other fails in startHop, or in redirect, with
// kURLErrorUnsupportedURL.
bool isLoadable(const URL& url) { return schemeIs(url, "http") || schemeIs(url, "https"); }

int effectivePort(const URL& url) {
    if (auto port = url.port()) return *port;
    return schemeIs(url, "https") ? 443 : 80;
}

bool sameOrigin(const URL& a, const URL& b) {
    return equalsIgnoringASCIICase(a.scheme(), b.scheme()) && equalsIgnoringASCIICase(a.host(), b.host()) &&
           effectivePort(a) == effectivePort(b);
}

// A field that can go on the wire as it is: a token name, and a value
// without line breaks or NUL (no header injection).
bool isSendableField(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return false;
    // The view is built with length 3 so that the NUL is part of the set; a plain literal would
    // end at the NUL and only CR and LF would be searched for.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The whole text must be digits: "42" gives 42, while "", "42x" and "-1" give nullopt, as does a
// number too large for 64 bits.
std::optional<std::uint64_t> parseLength(std::string_view text) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// Strips blanks at both ends and, at the end only, CR and LF too, so a raw header line loses its
// line break as well.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Proxies from the environment apply, but never to loopback addresses.
std::string noProxyList() {
    // The loopback entries always come first. Of the two environment variables, only the first one
    // that is set and not empty is added.
    std::string list = "localhost,127.0.0.0/8,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* env = std::getenv(name); env && *env) {
            list += ",";
            list += env;
            break;
        }
    }
    return list;
}

// Maps a libcurl result to a URL error code; any result not listed becomes kURLErrorUnknown. A
// failed connect becomes "not connected to the internet" only when the OS error says the network
// is unreachable or down. libcurl's own code and message go into the underlying-error entry of the
// user info.
Error errorForCurl(CURLcode rc, long osErrno, std::string_view message, std::string_view url) {
    std::int64_t code = kURLErrorUnknown;
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL: code = kURLErrorUnsupportedURL; break;
    case CURLE_URL_MALFORMAT: code = kURLErrorBadURL; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: code = kURLErrorCannotFindHost; break;
    case CURLE_COULDNT_CONNECT:
        code = (osErrno == ENETUNREACH || osErrno == ENETDOWN) ? kURLErrorNotConnectedToInternet
                                                               : kURLErrorCannotConnectToHost;
        break;
    case CURLE_OPERATION_TIMEDOUT: code = kURLErrorTimedOut; break;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: code = kURLErrorNetworkConnectionLost; break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: code = kURLErrorBadServerResponse; break;
    case CURLE_TOO_MANY_REDIRECTS: code = kURLErrorHTTPTooManyRedirects; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ISSUER_ERROR: code = kURLErrorServerCertificateUntrusted; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED: code = kURLErrorSecureConnectionFailed; break;
    case CURLE_READ_ERROR:
    case CURLE_SEND_FAIL_REWIND: code = kURLErrorRequestBodyStreamExhausted; break;
    default: break;
    }
    // When the error buffer is empty, the message falls back to libcurl's generic text for the
    // code.
    Error error = makeURLError(code, url);
    error.userInfo.set(std::string(kUnderlyingErrorKey),
                       Value::dictionary({{"domain", "libcurl"},
                                          {"code", static_cast<int>(rc)},
                                          {"message", message.empty() ? std::string(curl_easy_strerror(rc))
                                                                      : std::string(message)}}));
    return error;
}

// One thing to tell the delegate, stamped with the hop it belongs to. Only the fields for its kind
// are filled in.
struct Event {
    enum class Kind { Response, Redirect, Challenge, Data, Sent, Finish, Fail };
    Event(Kind k, std::uint64_t h) : kind(k), hop(h) {}
    Kind kind;
    std::uint64_t hop;
    std::optional<HTTPURLResponse> response;
    std::string location;
    Data data;
    // Used only by Sent events: bytes in this event, bytes sent so far in the hop, and the body
    // length expected.
    std::int64_t bytes = 0, total = 0, expected = 0;
    std::optional<Error> error;
    // A challenge: the one to answer and where it comes from.
    std::optional<HTTPAuthentication::Challenge> challenge;
    std::optional<URLProtectionSpace> space;
};

// Holds a flag for the life of a scope (exceptions included).
struct FlagScope {
    bool& flag;
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
};

}  // namespace

// The whole mutable state of one load. The multi handle calls back into it through the Client
// interface when a transfer ends, and every field is read and written on the multi's run loop
// except `cancelled`.
struct URLConnection::State : detail::CurlMulti::Client {
    enum class Phase { Idle, Running, Ended };

    URLConnection& owner;
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::shared_ptr<detail::CurlMulti> multi;
    // Keeps the connection alive from start() to end() even when the caller drops its own pointer;
    // end() releases it.
    std::shared_ptr<URLConnection> selfWhileRunning;
    Phase phase = Phase::Idle;
    // Atomic because cancel() may be called from any thread before it posts the real work to the
    // loop.
    std::atomic<bool> cancelled{false};
    // Raised by every redirect, credential retry and failNow; stream and challenge callbacks carry
    // the hop they were made for and do nothing once it has moved on.
    std::uint64_t hop = 0;  // events of other hops are stale
    // Redirects followed so far in this load, checked against kMaxRedirects.
    int redirects = 0;

    // The transfer of the current hop.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // libcurl writes its error text here; it has to live as long as the handle, so it is a member
    // and not a local.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int status = 0;
    std::string version;
    HTTPHeaderFields headers;
    // Set when the final header block has ended; header lines after that are chunked-body trailers
    // and are skipped.
    bool responseComplete = false;
    // Body bytes of this hop so far, against the request's bound.
    std::uint64_t bodyReceived = 0;

    // Its body.
    HTTPBody::Kind bodyKind = HTTPBody::Kind::None;
    std::shared_ptr<const Data> bodyBytes;  // shared with the request, never copied
    std::size_t bodyOffset = 0;
    // Open only while a file body is being sent; releaseTransfer closes it.
    int bodyFd = -1;
    // A negative length makes buildHeaderList send the body chunked.
    std::int64_t bodyLength = HTTPURLResponse::kUnknownLength;
    std::int64_t bodySent = 0;
    // A failure found in a callback. When set, it replaces libcurl's own error in transferDone,
    // which would only say that a callback refused to go on.
    std::optional<Error> bodyError;
    std::shared_ptr<BodyStream> stream;
    // Every stream a hop has read from. A stream is read only once, so a second hop with the same
    // stream needs a new one from the delegate.
    std::vector<std::shared_ptr<BodyStream>> usedStreams;
    // Bytes read from the stream but not yet handed to libcurl; streamPos marks how far
    // readCallback has got.
    Data streamBuffer;
    std::size_t streamPos = 0;
    bool streamEnded = false;
    // True while the stream said it would block; the stream's ready handler clears it and refills.
    bool streamWaiting = false;
    // True while libcurl is paused waiting for stream bytes; refill unpauses it.
    bool curlPaused = false;
    // Keeps at most one refill queued on the loop.
    bool refillScheduled = false;

    std::deque<Event> events;
    // The buffer of the last delivered data event, reused by the next one: a large body then
    // runs through the same pages instead of fresh ones (and their page faults) every 256 kB.
    Data spareData;
    // Set for the length of deliver(), so a nested call, or a delivery scheduled during it, does
    // nothing; the running loop picks up new events itself.
    bool delivering = false;
    bool deliveryScheduled = false;

    // Monotonic time of the last callback, or of the start; checkInactivity measures idleness from
    // it.
    double lastActivity = 0;
    std::shared_ptr<Timer> timer;

    // Authentication: the field a hop sends because of a challenge, the
    // credentials sent per protection space (the failure counts), the
    // nonce counts of Digest, and the challenge waiting for its answer.
    struct HopAuthorization {
        std::string field;
        std::string value;
    };
    using Disposition = URLAuthenticationChallenge::Disposition;
    // Present only for a hop started by applyAnswer; a redirect clears it, so a credential never
    // follows a redirect.
    std::optional<HopAuthorization> hopAuthorization;
    // Keyed by spaceKey; its count becomes previousFailureCount of the next challenge for that
    // space.
    std::map<std::string, int> credentialsSent;
    // Digest nonce counts per server nonce, so each reuse of a nonce sends the next count: 1, then
    // 2, and so on.
    std::map<std::string, unsigned> nonceCounts;
    // While set, deliver() stops, so nothing of the hop reaches the delegate before the challenge
    // is answered.
    std::optional<Event> pendingChallenge;
    bool inChallengeCallback = false;
    // An answer given while the delegate's challenge call is still on the stack, held until that
    // call returns.
    std::optional<std::pair<Disposition, std::optional<URLCredential>>> answerInCallback;

    explicit State(URLConnection& o, std::shared_ptr<URLConnectionDelegate> d) : owner(o), delegate(std::move(d)) {}

    // The fragment is dropped because it is never sent to the server.
    std::string urlText() const { return owner.current_.url().withoutFragment().absoluteString(); }
    void touch() { lastActivity = Clock::monotonic(); }

    // ---- starting a hop

    void startHop() {
        const URLRequest& request = owner.current_;
        const URL& url = request.url();
        if (!isLoadable(url)) return failNow(makeURLError(kURLErrorUnsupportedURL, urlText()));
        if (url.host().empty()) return failNow(makeURLError(kURLErrorBadURL, urlText()));
        // Any field that is not sendable fails the whole load before anything goes on the wire.
        for (const auto& [name, value] : request.allHTTPHeaderFields().fields())
            if (!isSendableField(name, value)) return failNow(makeURLError(kURLErrorBadURL, urlText()));
        if (auto error = prepareBody(request)) return failNow(std::move(*error));

        easy = curl_easy_init();
        if (!easy) return failNow(makeURLError(kURLErrorUnknown, urlText()));
        // The per-hop response state is reset here, so a hop never sees the status or fields of
        // the one before it.
        errorBuffer[0] = 0;
        status = 0;
        version.clear();
        headers = {};
        responseComplete = false;
        bodyReceived = 0;

        std::string target = urlText();
        // libcurl copies string options, so passing the buffers of locals such as `target` and the
        // no-proxy list is enough.
        curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are handled by redirect() instead, so the delegate can see, change or refuse
        // each one.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // The body is delivered as the server sent it; any Content-Encoding is left for the
        // caller.
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 64L * 1024);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxyList().c_str());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::headerCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::writeCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        detail::applyServerTrust(easy, owner.trust_);

        const std::string& method = request.httpMethod();
        // With a body, UPLOAD makes libcurl read it through readCallback, and CUSTOMREQUEST keeps
        // the request's method, which UPLOAD alone would turn into PUT.
        if (bodyKind != HTTPBody::Kind::None) {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &State::readCallback);
            curl_easy_setopt(easy, CURLOPT_READDATA, this);
            // Lets libcurl rewind the body if it has to send it again; seekCallback sets what can
            // and cannot be rewound.
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &State::seekCallback);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
            // An unknown length goes in as it is; the chunked field that buildHeaderList adds then
            // frames the body.
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodyLength));
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        buildHeaderList(request);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

        touch();
        // If the multi refuses the handle, the handle is freed here, since nothing else would
        // remove it.
        if (!multi->add(easy, this)) {
            releaseTransfer();
            return failNow(makeURLError(kURLErrorUnknown, urlText()));
        }
    }

    // Resets all upload state for the new hop and sets the body's kind and length; an error it
    // returns fails the load before any handle is made.
    std::optional<Error> prepareBody(const URLRequest& request) {
        const HTTPBody& body = request.httpBody();
        bodyKind = body.kind();
        bodyOffset = 0;
        bodySent = 0;
        bodyError.reset();
        bodyLength = HTTPURLResponse::kUnknownLength;
        stream.reset();
        streamBuffer.clear();
        streamPos = 0;
        streamEnded = streamWaiting = curlPaused = false;
        switch (bodyKind) {
        case HTTPBody::Kind::None: {
            // POST, PUT and PATCH say "Content-Length: 0" when they carry nothing.
            const std::string& m = request.httpMethod();
            if (m == "POST" || m == "PUT" || m == "PATCH") {
                // A null byte buffer with length 0 makes readCallback end the body at once, so the
                // request goes out with "Content-Length: 0".
                bodyKind = HTTPBody::Kind::Bytes;
                bodyBytes.reset();
                bodyLength = 0;
            }
            break;
        }
        case HTTPBody::Kind::Bytes:
            bodyBytes = body.sharedData();
            bodyLength = bodyBytes ? static_cast<std::int64_t>(bodyBytes->size()) : 0;
            break;
        case HTTPBody::Kind::File: {
            bodyFd = ::open(body.filePath().c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            // If open succeeded but fstat failed, bodyFd stays set, and failNow's abortTransfer
            // closes it.
            if (bodyFd < 0 || fstat(bodyFd, &st) != 0) return Error::posix(errno, body.filePath().string());
            bodyLength = st.st_size;
            break;
        }
        case HTTPBody::Kind::Stream: {
            stream = body.bodyStream();
            // A stream already read by an earlier hop of this load cannot be read again, so the
            // load fails rather than sending a partial body.
            if (std::find(usedStreams.begin(), usedStreams.end(), stream) != usedStreams.end())
                return makeURLError(kURLErrorRequestBodyStreamExhausted, urlText());
            usedStreams.push_back(stream);
            // The length comes from the body, else from a parsable Content-Length field; otherwise
            // it stays unknown and the body is sent chunked.
            if (body.streamLength()) {
                bodyLength = static_cast<std::int64_t>(*body.streamLength());
            } else if (auto declared = request.valueForHTTPHeaderField("Content-Length")) {
                if (auto n = parseLength(trimmed(*declared))) bodyLength = static_cast<std::int64_t>(*n);
            }
            std::weak_ptr<URLConnection> weak = owner.weak_from_this();
            std::shared_ptr<RunLoop> loop = multi->loop().shared_from_this();
            std::uint64_t forHop = hop;
            // The stream may call this from any thread; the work is posted to the loop and holds
            // the connection only weakly, and streamReady ignores it once the hop has changed.
            stream->setReadyHandler([weak, loop, forHop] {
                loop->post([weak, forHop] {
                    if (auto c = weak.lock()) c->state_->streamReady(forHop);
                });
            });
            break;
        }
        }
        return std::nullopt;
    }

    // Builds the hop's field list from the request, then adds the authorization, body framing,
    // User-Agent and cookies that the connection controls.
    void buildHeaderList(const URLRequest& request) {
        bool hasBody = bodyKind != HTTPBody::Kind::None;
        for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
            // The framing of a body is ours to write.
            if (hasBody && (equalsIgnoringASCIICase(name, "Content-Length") ||
                            equalsIgnoringASCIICase(name, "Transfer-Encoding") ||
                            equalsIgnoringASCIICase(name, "Expect")))
                continue;
            // The hop's authorization replaces a field of the same name that the request carries.
            if (hopAuthorization && equalsIgnoringASCIICase(name, hopAuthorization->field)) continue;
            // "Name;" is libcurl's way to send a field with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            headerList = curl_slist_append(headerList, line.c_str());
        }
        if (hopAuthorization)
            headerList = curl_slist_append(headerList,
                                           (hopAuthorization->field + ": " + hopAuthorization->value).c_str());
        if (hasBody) {
            // A field with nothing after the colon makes libcurl leave out its own Expect header,
            // so the body goes out without waiting for a 100 Continue.
            headerList = curl_slist_append(headerList, "Expect:");
            if (bodyLength < 0) headerList = curl_slist_append(headerList, "Transfer-Encoding: chunked");
        }
        if (!request.allHTTPHeaderFields().contains("User-Agent"))
            curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
        // Stored cookies are added only when the request allows cookie handling and sets no Cookie
        // field of its own.
        if (request.httpShouldHandleCookies() && !request.allHTTPHeaderFields().contains("Cookie")) {
            if (auto cookie = HTTPCookieStorage::shared().cookieHeaderForURL(request.url()))
                headerList = curl_slist_append(headerList, ("Cookie: " + *cookie).c_str());
        }
    }

    // ---- the end of a transfer

    void releaseTransfer() {
        if (easy) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (headerList) {
            curl_slist_free_all(headerList);
            headerList = nullptr;
        }
        if (bodyFd >= 0) {
            ::close(bodyFd);
            bodyFd = -1;
        }
        curlPaused = false;
    }

    // Stops the transfer of the current hop, finished or not.
    void abortTransfer() {
        if (easy) multi->remove(easy);
        releaseTransfer();
    }

    // Called by the multi when a transfer ends. A handle other than the current one belongs to an
    // aborted hop and is ignored.
    void transferDone(CURL* done, CURLcode result) override {
        if (done != easy) return;
        // The OS error and the message are read before releaseTransfer frees the handle they come
        // from.
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        std::string message = errorBuffer;
        releaseTransfer();
        Event ev(result == CURLE_OK ? Event::Kind::Finish : Event::Kind::Fail, hop);
        if (result != CURLE_OK)
            ev.error = bodyError ? *bodyError : errorForCurl(result, osErrno, message, urlText());
        push(std::move(ev));
    }

    // Fails the load with `error` at the next delivery; whatever the
    // current hop still had to say is dropped.
    void failNow(Error error) {
        abortTransfer();
        ++hop;
        events.clear();
        pendingChallenge.reset();
        Event ev(Event::Kind::Fail, hop);
        ev.error = std::move(error);
        push(std::move(ev));
    }

    // ---- libcurl callbacks: they only record, never call out

    static size_t headerCallback(char* buffer, size_t size, size_t count, void* userp) {
        auto* s = static_cast<State*>(userp);
        const size_t length = size * count;
        std::string_view line(buffer, length);
        s->touch();
        if (s->responseComplete) return length;  // trailers of a chunked body
        if (line.starts_with("HTTP/")) {
            s->headers = {};
            // "HTTP/1.1 200 OK" gives version "HTTP/1.1" and status 200; a line without a space
            // keeps the whole line as the version and status 0.
            std::size_t space = line.find(' ');
            s->version = std::string(line.substr(0, space));
            s->status = 0;
            if (space != std::string_view::npos) {
                std::string_view code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), s->status);
            }
            return length;
        }
        std::string_view content = line;
        while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
        if (content.empty()) {
            // A 1xx block is thrown away, and the next status line starts the real one.
            if (s->status >= 100 && s->status < 200) {  // interim answer: the real one follows
                s->headers = {};
                s->status = 0;
                return length;
            }
            // A body announced beyond the bound is never read.
            if (!s->headerBlockComplete()) return 0;
            return length;
        }
        // A folded line before any field has nothing to continue, so it falls through to the colon
        // check below.
        if ((content.front() == ' ' || content.front() == '\t') && !s->headers.empty()) {
            // An obsolete folded line continues the field before it.
            auto fields = s->headers.fields();
            fields.back().second += " " + std::string(trimmed(content));
            HTTPHeaderFields rebuilt;
            for (auto& [k, v] : fields) rebuilt.append(k, v);
            s->headers = std::move(rebuilt);
            return length;
        }
        // Lines without a colon are dropped.
        std::size_t colon = content.find(':');
        if (colon != std::string_view::npos)
            s->headers.append(trimmed(content.substr(0, colon)), trimmed(content.substr(colon + 1)));
        return length;
    }

    // Answers false when the response announces a body beyond the
    // request's bound: the transfer then ends with that failure.
    bool headerBlockComplete() {
        responseComplete = true;
        const URLRequest& request = owner.current_;
        HTTPURLResponse response(request.url(), status, headers, version);
        if (request.httpShouldHandleCookies())
            HTTPCookieStorage::shared().setCookiesFromResponse(headers, request.url(), request.mainDocumentURL());
        auto location = headers.value("Location");
        // Only these four codes with a non-blank Location become redirects; any other status, 3xx
        // included, is a plain response.
        bool redirect = (status == 301 || status == 302 || status == 303 || status == 307) && location &&
                        !trimmed(*location).empty();
        // A HEAD answer, a 204 and a 304 announce a length they do not send.
        const bool bodiless = request.httpMethod() == "HEAD" || status == 204 || status == 304;
        // Only an announced length is checked here. For example, with a bound of 1000,
        // "Content-Length: 5000" fails at once, while a body of unknown length is checked byte by
        // byte in writeCallback.
        if (const auto& bound = request.maximumResponseLength(); bound && !redirect && !bodiless) {
            std::int64_t announced = response.expectedContentLength();
            if (announced > 0 && static_cast<std::uint64_t>(announced) > *bound) {
                bodyError = makeURLError(kURLErrorDataLengthExceedsMaximum, urlText());
                return false;
            }
        }
        Event ev(redirect ? Event::Kind::Redirect : Event::Kind::Response, hop);
        // noteChallenge may turn the event into a Challenge, but only for a 401 or 407.
        if (status == 401 || status == 407) noteChallenge(ev);
        ev.response = std::move(response);
        if (redirect) ev.location = std::string(trimmed(*location));
        push(std::move(ev));
        return true;
    }

    // A 401 or 407 offering a challenge this side answers makes the
    // response event a challenge. Inside libcurl: records only.
    void noteChallenge(Event& ev) {
        bool proxy = status == 407;
        std::vector<std::string> fields = headers.values(proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
        if (fields.empty()) return;
        const URL& url = owner.current_.url();
        // Tells preferredChallenge whether the origin is reached over https; it is always false
        // for a proxy.
        bool secure = !proxy && schemeIs(url, "https");
        auto chosen = HTTPAuthentication::preferredChallenge(HTTPAuthentication::parseChallenges(fields), secure);
        if (!chosen) return;
        std::string host = asciiLowercase(url.host());
        int port = effectivePort(url);
        // A proxy's protection space is the address and port libcurl connected to, with protocol
        // "http".
        if (proxy) {
            char* ip = nullptr;
            long proxyPort = 0;
            curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
            curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &proxyPort);
            host = ip ? ip : "";
            port = static_cast<int>(proxyPort);
        }
        std::string method(chosen->isScheme("Digest") ? kURLAuthenticationMethodHTTPDigest
                                                      : kURLAuthenticationMethodHTTPBasic);
        ev.kind = Event::Kind::Challenge;
        ev.space.emplace(host, port, proxy ? "http" : asciiLowercase(url.scheme()), chosen->param("realm"), method,
                         proxy);
        ev.challenge = std::move(chosen);
    }

    // Counts each body chunk against the bound, then appends it to the last Data event of this hop
    // while that stays within 256 kB, or starts a new one. For example, four 64 kB chunks make a
    // single event. Returning 0 makes libcurl abort the transfer.
    static size_t writeCallback(char* buffer, size_t size, size_t count, void* userp) {
        auto* s = static_cast<State*>(userp);
        const size_t length = size * count;
        s->touch();
        s->bodyReceived += length;
        // For example, with a bound of 100, chunks of 60 and then 50 bytes reach 110, and the
        // second chunk fails the load.
        if (const auto& bound = s->owner.current_.maximumResponseLength(); bound && s->bodyReceived > *bound) {
            // Past the bound: the transfer stops here, nothing more is kept.
            s->bodyError = makeURLError(kURLErrorDataLengthExceedsMaximum, s->urlText());
            return 0;
        }
        auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
        if (!s->events.empty() && s->events.back().kind == Event::Kind::Data && s->events.back().hop == s->hop &&
            s->events.back().data.size() + length <= kMaxDataEvent) {
            Data& tail = s->events.back().data;
            tail.insert(tail.end(), bytes, bytes + length);
            return length;
        }
        Event ev(Event::Kind::Data, s->hop);
        // Later chunks of this transfer are appended to this event until it is
        // delivered: room for a whole event up front spares a copy and page
        // faults at every growth step on large bodies.
        if (s->spareData.capacity() >= std::max(length, kMaxDataEvent)) ev.data = std::move(s->spareData);
        // The source is reset either way, so a recycled buffer is never handed out twice and one
        // too small is let go.
        s->spareData = Data();
        ev.data.reserve(std::max(length, kMaxDataEvent));
        ev.data.assign(bytes, bytes + length);
        s->push(std::move(ev));
        return length;
    }

    // Fills libcurl's upload buffer from the hop's body. Returning 0 ends the body; a stream with
    // nothing buffered pauses libcurl instead.
    static size_t readCallback(char* buffer, size_t size, size_t count, void* userp) {
        auto* s = static_cast<State*>(userp);
        const size_t capacity = size * count;
        s->touch();
        size_t n = 0;
        switch (s->bodyKind) {
        case HTTPBody::Kind::None: return 0;
        case HTTPBody::Kind::Bytes:
            if (!s->bodyBytes) return 0;
            // At the end of the bytes, n is 0, which tells libcurl the body is complete.
            n = std::min(capacity, s->bodyBytes->size() - s->bodyOffset);
            std::memcpy(buffer, s->bodyBytes->data() + s->bodyOffset, n);
            s->bodyOffset += n;
            break;
        case HTTPBody::Kind::File: {
            ssize_t got;
            // A read interrupted by a signal is tried again; any other error aborts the upload
            // with the file's posix error.
            do got = ::read(s->bodyFd, buffer, capacity);
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                s->bodyError = Error::posix(errno, s->owner.current_.httpBody().filePath().string());
                return CURL_READFUNC_ABORT;
            }
            n = static_cast<size_t>(got);
            break;
        }
        case HTTPBody::Kind::Stream:
            if (s->streamPos < s->streamBuffer.size()) {
                n = std::min(capacity, s->streamBuffer.size() - s->streamPos);
                std::memcpy(buffer, s->streamBuffer.data() + s->streamPos, n);
                s->streamPos += n;
            } else if (!s->streamEnded) {
                // The stream is read outside libcurl; the transfer waits.
                s->curlPaused = true;
                s->scheduleRefill();
                return CURL_READFUNC_PAUSE;
            }
            break;
        }
        if (n > 0) s->noteSent(static_cast<std::int64_t>(n));
        return n;
    }

    // Only absolute, non-negative seeks are supported. A stream can only go back to its start, and
    // only before anything has been sent.
    static int seekCallback(void* userp, curl_off_t offset, int origin) {
        auto* s = static_cast<State*>(userp);
        if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
        switch (s->bodyKind) {
        case HTTPBody::Kind::None: return CURL_SEEKFUNC_OK;
        case HTTPBody::Kind::Bytes:
            if (static_cast<std::uint64_t>(offset) > (s->bodyBytes ? s->bodyBytes->size() : 0)) return CURL_SEEKFUNC_FAIL;
            s->bodyOffset = static_cast<std::size_t>(offset);
            break;
        case HTTPBody::Kind::File:
            if (::lseek(s->bodyFd, offset, SEEK_SET) < 0) return CURL_SEEKFUNC_FAIL;
            break;
        case HTTPBody::Kind::Stream:
            if (offset != 0 || s->bodySent != 0) return CURL_SEEKFUNC_CANTSEEK;
            break;
        }
        // Progress restarts from the seek point, so the next Sent total counts from there.
        s->bodySent = offset;
        return CURL_SEEKFUNC_OK;
    }

    // Merges progress into the last Sent event of this hop while it is still queued, so the
    // delegate gets one call per delivery, not one per libcurl read.
    void noteSent(std::int64_t n) {
        bodySent += n;
        if (!events.empty() && events.back().kind == Event::Kind::Sent && events.back().hop == hop) {
            events.back().bytes += n;
            events.back().total = bodySent;
            return;
        }
        Event ev(Event::Kind::Sent, hop);
        ev.bytes = n;
        ev.total = bodySent;
        ev.expected = bodyLength;
        push(std::move(ev));
    }

    // ---- body streams, read outside libcurl

    void scheduleRefill() {
        if (refillScheduled) return;
        refillScheduled = true;
        multi->schedule([weak = owner.weak_from_this(), forHop = hop] {
            if (auto c = weak.lock()) c->state_->refill(forHop);
        });
    }

    // Runs on the loop when a stream that said it would block becomes readable; it does nothing
    // unless this hop is still the one waiting.
    void streamReady(std::uint64_t forHop) {
        if (forHop != hop || !streamWaiting) return;
        streamWaiting = false;
        refill(forHop);
    }

    // Reads the next chunk only when the buffer is used up. A read error fails the load,
    // kWouldBlock waits for the ready handler, and 0 marks the end of the stream. Then it unpauses
    // libcurl if readCallback paused it.
    void refill(std::uint64_t forHop) {
        refillScheduled = false;
        if (forHop != hop || phase != Phase::Running || cancelled || !stream || !easy) return;
        if (streamPos >= streamBuffer.size() && !streamEnded) {
            streamBuffer.resize(kStreamChunk);
            auto got = stream->read(streamBuffer);
            if (!got) {
                streamBuffer.clear();
                return failNow(got.error());
            }
            if (*got == BodyStream::kWouldBlock) {
                streamBuffer.clear();
                streamWaiting = true;
                return;
            }
            // The min keeps the buffer within the chunk even if the stream reports more than it
            // was given room for.
            streamBuffer.resize(std::min(*got, kStreamChunk));
            streamPos = 0;
            if (*got == 0) streamEnded = true;
        }
        if (curlPaused) {
            curlPaused = false;
            multi->unpause(easy);
        }
    }

    // ---- delivery

    void push(Event ev) {
        events.push_back(std::move(ev));
        scheduleDelivery();
    }

    // No delivery is scheduled before start() has set the multi, or while deliver() is running,
    // because its loop sees the new event anyway.
    void scheduleDelivery() {
        if (deliveryScheduled || delivering || !multi) return;
        deliveryScheduled = true;
        multi->schedule([weak = owner.weak_from_this()] {
            if (auto c = weak.lock()) {
                c->state_->deliveryScheduled = false;
                c->state_->deliver();
            }
        });
    }

    // Hands queued events to the delegate in order. It stops on cancel, on the end of the load, or
    // at a challenge still waiting for its answer.
    void deliver() {
        if (delivering || cancelled || phase != Phase::Running) return;
        // Holds the connection for the whole loop, since end() drops selfWhileRunning and the
        // delegate may drop the last outside reference.
        auto keep = owner.shared_from_this();
        try {
            FlagScope scope(delivering);
            while (!cancelled && phase == Phase::Running && !events.empty() && !pendingChallenge) {
                Event ev = std::move(events.front());
                events.pop_front();
                // Events of an older hop are dropped here, for example data still queued when a
                // redirect was followed.
                if (ev.hop != hop) continue;
                handle(ev);
                // The delegate only borrowed the buffer, so a full-sized one is cleared and kept
                // for writeCallback's next event.
                if (ev.kind == Event::Kind::Data && ev.data.capacity() >= kMaxDataEvent) {
                    ev.data.clear();
                    spareData = std::move(ev.data);
                }
            }
        } catch (...) {
            // A delegate threw: the exception leaves the run loop's call, and
            // the events still waiting go out on a later turn.
            if (!events.empty() && !cancelled && phase == Phase::Running) scheduleDelivery();
            throw;
        }
    }

    // The delegate is copied first because end() resets the member while the delegate may still be
    // called.
    void handle(Event& ev) {
        std::shared_ptr<URLConnectionDelegate> d = delegate;
        switch (ev.kind) {
        case Event::Kind::Response:
            if (d) d->didReceiveResponse(owner, *ev.response);
            break;
        case Event::Kind::Redirect: redirect(ev, d); break;
        case Event::Kind::Challenge: challenge(std::move(ev), d); break;
        case Event::Kind::Data:
            if (d) d->didReceiveData(owner, ev.data);
            break;
        case Event::Kind::Sent:
            if (d) d->didSendBodyData(owner, ev.bytes, ev.total, ev.expected);
            break;
        case Event::Kind::Finish:
            // end() runs before the delegate hears of the finish, so a delegate that calls
            // cancel() or start() then finds the load already ended.
            end();
            if (d) d->didFinishLoading(owner);
            break;
        case Event::Kind::Fail:
            end();
            if (d) d->didFailWithError(owner, *ev.error);
            break;
        }
    }

    // Builds the request a redirect proposes. For example, a POST answered with 302 becomes a GET
    // without body or content fields, a 303 turns anything but HEAD into such a GET, and a 307
    // keeps the method and body.
    URLRequest proposalFor(int code, URL target) const {
        const URLRequest& current = owner.current_;
        URLRequest proposal = current;
        proposal.setURL(std::move(target));
        const std::string& method = current.httpMethod();
        if ((code == 303 && method != "HEAD") || ((code == 301 || code == 302) && method == "POST")) {
            proposal.setHTTPMethod("GET");
            proposal.setHTTPBody(HTTPBody());
            for (const char* field : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                                      "Content-Location", "Transfer-Encoding"})
                proposal.allHTTPHeaderFields().remove(field);
        }
        // A different scheme, host or port drops the request's own Authorization and Cookie
        // fields.
        if (!sameOrigin(current.url(), proposal.url())) {
            proposal.allHTTPHeaderFields().remove("Authorization");
            proposal.allHTTPHeaderFields().remove("Cookie");
        }
        return proposal;
    }

    // Follows a Redirect event: it resolves Location, asks the delegate with willSendRequest,
    // checks the chosen request, then starts a new hop.
    void redirect(Event& ev, const std::shared_ptr<URLConnectionDelegate>& d) {
        auto target = owner.current_.url().resolve(ev.location);
        // Servers send blanks and raw UTF-8 in Location: escape what can
        // never stand in a URL and try again.
        if (!target) target = owner.current_.url().resolve(percentEncode(ev.location, kURLTextSet.with("%")));
        if (!target) {  // a Location that is no URL: the answer stands as it is
            if (d) d->didReceiveResponse(owner, *ev.response);
            return;
        }
        // The check comes before the delegate is asked, so the seventeenth redirect fails even if
        // the delegate would refuse it.
        if (redirects >= kMaxRedirects)
            return failNow(makeURLError(kURLErrorHTTPTooManyRedirects, target->absoluteString()));
        URLRequest proposal = proposalFor(ev.response->statusCode(), *target);
        std::optional<URLRequest> chosen = d ? d->willSendRequest(owner, proposal, *ev.response) : proposal;
        // The delegate may have cancelled, or started a new hop, while it was deciding.
        if (cancelled || phase != Phase::Running || ev.hop != hop) return;
        // A refused redirect delivers the 3xx answer as the final response.
        if (!chosen) {
            if (d) d->didReceiveResponse(owner, *ev.response);
            return;
        }
        if (!isLoadable(chosen->url()))
            return failNow(makeURLError(kURLErrorUnsupportedURL, chosen->url().absoluteString()));
        // A redirect from https down to http fails the load.
        if (schemeIs(owner.current_.url(), "https") && schemeIs(chosen->url(), "http"))
            return failNow(makeURLError(kURLErrorAppTransportSecurityRequiresSecureConnection,
                                        chosen->url().absoluteString()));
        ++redirects;
        abortTransfer();
        ++hop;
        events.clear();
        hopAuthorization.reset();
        owner.current_ = std::move(*chosen);
        const HTTPBody& body = owner.current_.httpBody();
        // A stream a previous hop already read cannot be sent again; the delegate must supply a
        // new one, and the load fails if it does not.
        if (body.kind() == HTTPBody::Kind::Stream &&
            std::find(usedStreams.begin(), usedStreams.end(), body.bodyStream()) != usedStreams.end()) {
            std::shared_ptr<BodyStream> fresh = d ? d->needNewBodyStream(owner, owner.current_) : nullptr;
            if (cancelled || phase != Phase::Running) return;
            if (!fresh) return failNow(makeURLError(kURLErrorRequestBodyStreamExhausted, urlText()));
            owner.current_.setHTTPBodyStream(std::move(fresh), body.streamLength());
        }
        startHop();
    }

    // ---- authentication challenges

    static std::string spaceKey(const URLProtectionSpace& space) {
        return fmt::format("{}|{}|{}|{}|{}|{}", space.isProxy(), space.protocol(), space.host(), space.port(),
                           space.realm().value_or(""), space.authenticationMethod());
    }

    // Hands a challenge to the delegate and holds the hop's events until it is answered. The
    // answer comes through the handler made here, which may be called from any thread and reaches
    // answerChallenge on the loop.
    void challenge(Event ev, const std::shared_ptr<URLConnectionDelegate>& d) {
        const URLProtectionSpace& space = *ev.space;
        // operator[] starts a space never seen before at 0 failures.
        int& sent = credentialsSent[spaceKey(space)];
        // A stale nonce says the last credential was right: no failure.
        if (sent > 0 && equalsIgnoringASCIICase(ev.challenge->param("stale").value_or(""), "true")) --sent;
        std::weak_ptr<URLConnection> weak = owner.weak_from_this();
        std::shared_ptr<RunLoop> loop = multi->loop().shared_from_this();
        std::uint64_t forHop = hop;
        URLAuthenticationChallenge c(space, sent, *ev.response,
                                     [weak, loop, forHop](Disposition disposition, std::optional<URLCredential> credential) {
                                         auto apply = [weak, forHop, disposition, credential = std::move(credential)]() mutable {
                                             if (auto connection = weak.lock())
                                                 connection->state_->answerChallenge(forHop, disposition, std::move(credential));
                                         };
                                         // Off the loop the answer is posted; on it, the answer
                                         // applies at once, or is deferred by answerChallenge if
                                         // the delegate's call is still running.
                                         if (loop->isCurrent())
                                             apply();
                                         else
                                             loop->post(std::move(apply));
                                     });
        // Set before the delegate is called, so deliver() stops even if the delegate answers later
        // from another thread.
        pendingChallenge = std::move(ev);
        bool handled = false;
        if (d) {
            FlagScope scope(inChallengeCallback);
            handled = d->didReceiveAuthenticationChallenge(owner, c);
        }
        // A delegate that neither handles nor answers the challenge gets the 401 or 407 delivered
        // as the response.
        if (!handled && !c.isAnswered()) c.continueWithoutCredential();
        if (answerInCallback) {
            auto [disposition, credential] = std::move(*answerInCallback);
            answerInCallback.reset();
            // The delegate may have cancelled the whole load meanwhile.
            if (pendingChallenge && phase == Phase::Running && !cancelled)
                applyAnswer(disposition, std::move(credential));
        }
    }

    // Applies an answer on the loop; an answer for another hop, or given after the load ended or
    // the challenge went away, is ignored.
    void answerChallenge(std::uint64_t forHop, Disposition disposition, std::optional<URLCredential> credential) {
        if (forHop != hop || phase != Phase::Running || cancelled || !pendingChallenge) return;
        if (inChallengeCallback) {  // applied once the delegate's call returns
            answerInCallback.emplace(disposition, std::move(credential));
            return;
        }
        applyAnswer(disposition, std::move(credential));
        // applyAnswer queues the response without scheduling a delivery, so this restarts delivery
        // when the answer came from outside deliver().
        if (!events.empty()) scheduleDelivery();
    }

    // Builds the header value for a credential. Basic is sent only where the space receives
    // credentials securely; otherwise the answer counts as none. Digest signs the path and query,
    // "/" for an empty path, with a fresh random 16-byte client nonce and the next count for the
    // server's nonce.
    std::optional<std::string> authorizationFor(const Event& ev, const URLCredential& credential) {
        const HTTPAuthentication::Challenge& c = *ev.challenge;
        if (c.isScheme("Basic")) {
            if (!ev.space->receivesCredentialSecurely()) return std::nullopt;
            return HTTPAuthentication::basicAuthorization(credential.user(), credential.password());
        }
        const URL& url = owner.current_.url();
        std::string target = url.path().empty() ? "/" : url.path();
        if (url.query()) target += "?" + *url.query();
        unsigned& count = nonceCounts[c.param("nonce").value_or("")];
        return HTTPAuthentication::digestAuthorization(c, credential.user(), credential.password(),
                                                       owner.current_.httpMethod(), target,
                                                       hexString(Random::bytes(16)), ++count);
    }

    void applyAnswer(Disposition disposition, std::optional<URLCredential> credential) {
        Event ev = std::move(*pendingChallenge);
        pendingChallenge.reset();
        // A usable credential is counted for its space and retried on a new hop that carries the
        // header.
        if (disposition == Disposition::UseCredential && credential) {
            if (auto value = authorizationFor(ev, *credential)) {
                ++credentialsSent[spaceKey(*ev.space)];
                abortTransfer();
                ++hop;
                events.clear();
                hopAuthorization = HopAuthorization{ev.space->isProxy() ? "Proxy-Authorization" : "Authorization",
                                                    std::move(*value)};
                startHop();
                return;
            }
        }
        if (disposition == Disposition::Cancel) {
            failNow(makeURLError(kURLErrorUserCancelledAuthentication, urlText()));
            return;
        }
        // Without a credential the challenge's answer is the response.
        ev.kind = Event::Kind::Response;
        events.push_front(std::move(ev));
    }

    // ---- inactivity

    void armTimer(double seconds) {
        // One-shot; checkInactivity arms the next one. The weak capture keeps the timer from
        // holding the connection alive.
        timer = Timer::schedule(
            seconds, false,
            [weak = owner.weak_from_this()](Timer&) {
                if (auto c = weak.lock()) c->state_->checkInactivity();
            },
            multi->loop());
    }

    // Fails the load once nothing has happened for timeoutInterval seconds; otherwise it re-arms
    // for the time left. For example, with a limit of 60 and 45 seconds idle, the timer comes back
    // in 15 seconds.
    void checkInactivity() {
        if (phase != Phase::Running || cancelled) return;
        double limit = owner.current_.timeoutInterval();
        double idle = Clock::monotonic() - lastActivity;
        // The small margin lets a timer that fires a hair early still count as expired.
        if (idle >= limit - 1e-6) {
            failNow(makeURLError(kURLErrorTimedOut, urlText()));
            return;
        }
        armTimer(std::max(limit - idle, 1e-3));
    }

    // ---- ending

    void end() {
        phase = Phase::Ended;
        if (timer) timer->invalidate();
        timer.reset();
        abortTransfer();
        events.clear();
        pendingChallenge.reset();
        delegate.reset();
        selfWhileRunning.reset();
    }

    void cancelNow() {
        if (phase == Phase::Ended) return;
        end();
    }
};

// original_ keeps the request as given; current_ changes with every redirect followed.
URLConnection::URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate, ServerTrust trust)
    : original_(request), current_(std::move(request)), trust_(std::move(trust)),
      state_(std::make_unique<State>(*this, std::move(delegate))) {}

URLConnection::~URLConnection() {
    if (state_->timer) state_->timer->invalidate();
    if (state_->easy) state_->abortTransfer();
}

// The connection is owned by a shared pointer from the start, which start() needs for
// shared_from_this.
std::shared_ptr<URLConnection> URLConnection::create(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
                                                     ServerTrust trust, bool startImmediately) {
    std::shared_ptr<URLConnection> connection(new URLConnection(std::move(request), std::move(delegate), std::move(trust)));
    if (startImmediately) connection->start();
    return connection;
}

// Only the first start() of an idle, uncancelled connection does anything. It binds the load to
// the calling thread's curl multi and run loop.
void URLConnection::start() {
    State& s = *state_;
    if (s.phase != State::Phase::Idle || s.cancelled) return;
    s.multi = detail::CurlMulti::forCurrentThread();
    s.phase = State::Phase::Running;
    s.selfWhileRunning = shared_from_this();
    s.touch();
    s.armTimer(current_.timeoutInterval());
    s.startHop();
}

// Can be called from any thread, and only the first call counts. It gives the delegate no failure
// message, and deliver() starts no further delegate call once the flag is set.
void URLConnection::cancel() {
    State& s = *state_;
    if (s.cancelled.exchange(true)) return;
    // A connection that never started has no loop to post to; it is ended right here.
    if (!s.multi) {  // never started
        s.phase = State::Phase::Ended;
        s.delegate.reset();
        return;
    }
    if (s.multi->loop().isCurrent()) {
        s.cancelNow();
    } else {
        // Posted with a strong reference, so the connection lives until the cancel has run on its
        // loop.
        s.multi->loop().post([self = shared_from_this()] { self->state_->cancelNow(); });
    }
}

std::size_t URLConnection::queuedEventCountForTesting() const { return state_->events.size(); }

namespace {

// Collects the last response and the body that follows it. Each response clears the data gathered
// before it, so only the body of the final response is kept.
class CollectingDelegate : public URLConnectionDelegate {
public:
    explicit CollectingDelegate(URLConnection::Completion completion) : completion_(std::move(completion)) {}

    void didReceiveResponse(URLConnection&, const HTTPURLResponse& response) override {
        response_ = response;
        data_.clear();
    }
    void didReceiveData(URLConnection&, const Data& data) override { data_.insert(data_.end(), data.begin(), data.end()); }
    void didFinishLoading(URLConnection& connection) override {
        // Moved out so the completion runs at most once, whichever end comes.
        auto completion = std::move(completion_);
        if (!completion) return;
        // A load that finishes without any response completes with kURLErrorBadServerResponse.
        if (response_)
            completion(URLConnection::Result{std::move(*response_), std::move(data_)});
        else
            completion(Unexpected(makeURLError(kURLErrorBadServerResponse, connection.currentRequest().url().absoluteString())));
    }
    void didFailWithError(URLConnection&, const Error& error) override {
        auto completion = std::move(completion_);
        if (completion) completion(Unexpected(error));
    }

private:
    URLConnection::Completion completion_;
    std::optional<HTTPURLResponse> response_;
    Data data_;
};

}  // namespace

std::shared_ptr<URLConnection> URLConnection::sendAsynchronousRequest(URLRequest request, Completion completion,
                                                                      ServerTrust trust) {
    return create(std::move(request), std::make_shared<CollectingDelegate>(std::move(completion)), std::move(trust));
}

// Runs the load on one shared network loop and blocks until it ends. Called from that loop itself,
// it spins the loop nested until the result arrives; called from elsewhere, it posts the load
// there and waits on a future.
Expected<URLConnection::Result> URLConnection::sendSynchronousRequest(const URLRequest& request, ServerTrust trust) {
    // One network thread serves every synchronous load of the process.
    static std::shared_ptr<RunLoop> networkLoop = RunLoop::spawn("lantrel.net");
    if (networkLoop->isCurrent()) {
        std::optional<Expected<Result>> result;
        sendAsynchronousRequest(request, [&](Expected<Result> r) { result = std::move(r); }, std::move(trust));
        networkLoop->runUntil([&] { return result.has_value(); });
        return std::move(*result);
    }
    auto promise = std::make_shared<std::promise<Expected<Result>>>();
    auto future = promise->get_future();
    // The request is captured as a copy because the caller's reference may not outlive the posted
    // work.
    networkLoop->post([request, trust = std::move(trust), promise]() mutable {
        sendAsynchronousRequest(
            std::move(request), [promise](Expected<Result> r) { promise->set_value(std::move(r)); }, std::move(trust));
    });
    return future.get();
}

}  // namespace platform
