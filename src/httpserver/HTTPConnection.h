#pragma once

// One accepted connection of the HTTP server: reads requests (the header as
// its bytes arrive, then any body in bounded chunks), asks its hooks what to
// answer and streams the response (whole, one byte range, or several as
// multipart/byteranges) in bounded pieces, then waits for the next request
// on the same connection.
//
// Subclasses specialise it by overriding the hooks (supportsMethod,
// httpResponseForMethod, prepareForBodyWithSize, processDataChunk, the
// authentication hooks). The server makes one connection per accepted
// socket (HTTPServer::setConnectionClass<T>()); a subclass takes the same
// constructor arguments and passes them on.
//
// Limits that keep a connection's memory bounded: header lines of at most
// 8190 bytes with their line end, at most 101 lines per header, bodies read
// in chunks of at most kBodyChunkSize (256 KB) bytes, responses sent in
// pieces of at most 131072 bytes. A response that has a file descriptor
// (HTTPFileResponse) is not read here at all: the system sends each range
// of 16 KB or more straight from the file (AsyncSocket::writeFile). Lines
// may end in CR LF or in a bare LF. The server's time-outs
// (HTTPServer::Limits) apply through checkTimeouts().
//
// The hooks see the request target in origin form ("/a/b?c"): a target in
// absolute form ("http://host/a/b?c") is taken as its path, and its host
// stands for the Host field.
//
// Replies:
// - 400 (connection closed): header bytes that are no request (a bare CR
//   or a NUL as soon as it arrives), a Content-Length that is not plain
//   digits, a POST or PUT without one, any other method with one, any
//   Transfer-Encoding;
// - 414 (connection closed): a request line longer than the line limit;
// - 431 (connection closed): another header line longer than it, or more
//   header lines than allowed;
// - 408 (connection closed): a request whose header or body stopped coming
//   in before its time-out;
// - 405 (connection closed, with "Allow"): supportsMethod() refused the method;
// - 505: a version other than HTTP/1.1;
// - 401: isPasswordProtected() and the credentials do not match;
// - 404: httpResponseForMethod() answered nothing;
// - 416 (with "Content-Range: bytes */length"): a Range header of byte
//   ranges none of which the content can satisfy;
// - 206 for a satisfiable Range header, else 200 (or the response's own
//   statusCode()).
// The 505 and 401 are decided before a body is read; such a body is read
// and dropped, never given to processDataChunk(). A body that will be taken
// is preceded by "100 Continue" when the request expects one. Every response carries
// Date, Accept-Ranges and Content-Length. After a reply that closes the
// connection it sends its end and drops what the client still sends (for at
// most 5 s), so the client reads the reply instead of a reset.
//
// All work runs on the run loop of the connection's socket.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AsyncSocket.h"
#include "DDRange.h"
#include "HTTPResponse.h"
#include "platform/HTTPMessage.h"
#include "platform/Value.h"

class HTTPServer;

// Posted by a connection whose socket closed, with the connection as object.
inline constexpr std::string_view HTTPConnectionDidDieNotification = "HTTPConnectionDidDie";

class HTTPConnection : public AsyncSocketDelegate, public std::enable_shared_from_this<HTTPConnection> {
public:
    // Becomes the socket's delegate. The server is not owned; it outlives
    // its connections.
    HTTPConnection(std::shared_ptr<AsyncSocket> socket, HTTPServer* server);
    ~HTTPConnection() override;
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    // ---- Hooks (base behaviour in brackets)

    // [true for GET and HEAD only]
    virtual bool supportsMethod(std::string_view method, std::string_view path);
    // [false] With true and certificates, every connection starts with TLS
    // (server side; the first element is the identity: PEM data with the
    // private key and its certificate, then more chain certificates, see
    // platform::TLSSession). A handshake that fails or does not end within
    // the header time-out closes the connection; nothing is served in
    // plain text.
    virtual bool isSecureServer();
    virtual platform::Array sslIdentityAndCertificates();
    // [false for every path]
    virtual bool isPasswordProtected(std::string_view path);
    // [true: Digest; false: Basic]
    virtual bool useDigestAccessAuthentication();
    // [kDefaultRealm]
    virtual std::string realm();
    // [none: no user is known]
    virtual std::optional<std::string> passwordForUser(std::string_view username);
    // [the file that filePathForURI() names, when a regular file is there]
    virtual std::shared_ptr<HTTPResponse> httpResponseForMethod(std::string_view method, std::string_view path);
    // Called before the first chunk of a body [nothing].
    virtual void prepareForBodyWithSize(std::uint64_t contentLength);
    // Each chunk of a body, in order [nothing]. The reply follows the last.
    virtual void processDataChunk(const platform::Data& chunk);

    static constexpr std::string_view kDefaultRealm = "defaultRealm@host.com";
    // The largest chunk of a request body given to processDataChunk(). Large
    // enough that a fast upload costs few system calls and passes through
    // the run loop rarely, small enough to bound a connection's memory.
    static constexpr std::size_t kBodyChunkSize = 262144;

    // ---- Helpers for subclasses

    // The file-system path a request target names below the server's
    // document root (percent escapes decoded, query left out, "." and ".."
    // resolved); a target ending in "/" names its "index.html". None when the
    // server has no document root or the path would leave it.
    std::optional<std::filesystem::path> filePathForURI(std::string_view uri) const;
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT", English names always.
    static std::string dateAsString(platform::Date date);

    // The byte ranges of a Range header value for content of that length, in
    // request order; none when the header is not a satisfiable set of
    // non-overlapping byte ranges wholly inside the content (the whole
    // content is sent then, or 416, see below). Forms: "bytes=A-B", "A-",
    // "-N", and a lone index "A" for one byte.
    static std::optional<std::vector<DDRange>> parseRanges(std::string_view rangeHeader, std::uint64_t contentLength);
    // True for a well-formed Range header of byte ranges none of which the
    // content can satisfy: each starts at or after its end ("-0" too; any
    // range of an empty content but a suffix).
    static bool isUnsatisfiableRange(std::string_view rangeHeader, std::uint64_t contentLength);

    // The request target in origin form, for hooks that need it ("/a%20b?x=1").
    const std::string& requestTarget() const { return target_; }
    // The host the request is for: the authority of an absolute-form
    // target, else the Host field.
    std::optional<std::string> requestHost() const;

    // Applies the server's time-outs at `now` (Clock::monotonic()): closes a
    // connection that waited too long for a request's header (408 once
    // some of it came), for more of its body (408), for the next request,
    // or for the client to take more of a response. The server calls it
    // while the connection lives.
    void checkTimeouts(double now);

    // True for digest nonces this process issued in the last 300 seconds
    // (DigestNonces).
    static bool isRecentNonce(std::string_view nonce);

    HTTPServer* server() const { return server_; }
    const std::shared_ptr<AsyncSocket>& asyncSocket() const { return asyncSocket_; }

protected:
    // The request being read or answered.
    const platform::HTTPMessage& request() const { return request_; }
    // The body length the request declared (0: none).
    std::uint64_t requestContentLength() const { return requestContentLength_; }
    void setRequestContentLength(std::uint64_t length) { requestContentLength_ = length; }
    std::uint64_t requestContentLengthReceived() const { return requestContentLengthReceived_; }
    // The request's header as text for the log, credentials (Authorization,
    // Cookie, ...) replaced by "<redacted>". Log requests only through this.
    std::string loggableRequest() const { return request_.redactedHeader(); }

    // Issues a new digest nonce, valid for 300 seconds.
    static std::string generateNonce();
    // Checks the request's Authorization header against passwordForUser().
    // Digest: the realm must be realm(), the quality of protection "auth",
    // the algorithm MD5 (or none), the uri the request's target, and the
    // nonce one of ours; a fresh nonce's count may serve one request only,
    // across all connections (DigestNonces). Right credentials on an expired
    // nonce fail too, and the challenge then says stale=true.
    bool isAuthenticated();

    // Adds Date and Accept-Ranges, then the response's own fields (those
    // that frame the message, Content-Length and Transfer-Encoding, are not
    // taken from it).
    virtual void preprocessResponse(platform::HTTPMessage& response);
    virtual void preprocessErrorResponse(platform::HTTPMessage& response);

    // Ends the connection's life: posts HTTPConnectionDidDie.
    void die();

    // ---- Socket delegate
    bool onSocketWillConnect(AsyncSocket& sock) override;
    void onSocketDidConnectToHost(AsyncSocket& sock, const std::string& host, std::uint16_t port) override;
    void onSocketDidReadData(AsyncSocket& sock, platform::Data data, std::int64_t tag) override;
    void onSocketDidReadPartialDataOfLength(AsyncSocket& sock, std::size_t partialLength, std::int64_t tag) override;
    void onSocketDidWriteDataWithTag(AsyncSocket& sock, std::int64_t tag) override;
    void onSocketDidSecure(AsyncSocket& sock, bool success) override;
    void onSocketDidDisconnect(AsyncSocket& sock) override;

private:
    // What the connection waits for; each has its time-out.
    enum class Phase { Idle, Header, Body, Response, Closing };
    void enterPhase(Phase phase);
    void readRequestHeader();
    void onHeaderBytes(const platform::Data& bytes);
    void onHeaderComplete();
    void readNextBodyChunk();
    void onBodyChunk(const platform::Data& chunk);
    void replyToHTTPRequest();
    void sendResponseHeader(platform::HTTPMessage& response);
    void prepareUniRangeResponse(platform::HTTPMessage& response);
    void prepareMultiRangeResponse(platform::HTTPMessage& response);
    void continueWholeBody();
    void continueUniRange();
    void continueMultiRange();
    void startRangePart();
    bool writePiece(std::uint64_t remaining, std::int64_t tag);
    void responseDidFinish();
    void setCorked(bool on);
    void abortResponse(const char* why);

    void addDigestAuthChallenge(platform::HTTPMessage& response);
    void addBasicAuthChallenge(platform::HTTPMessage& response);
    void handleVersionNotSupported(std::string_view version);
    void handleAuthenticationFailed();
    void handleInvalidRequest();
    void handleUnknownMethod(std::string_view method);
    void handleResourceNotFound();
    void handleRequestTooLarge(int status);
    void handleRequestTimeout();
    void handleRangeNotSatisfiable(std::uint64_t contentLength);
    void sendErrorReply(platform::HTTPMessage& response, std::int64_t tag);
    void lingerAndClose();

    std::shared_ptr<AsyncSocket> asyncSocket_;
    HTTPServer* server_;
    platform::HTTPMessage request_;
    std::string target_;                    // origin form
    std::optional<std::string> authority_;  // of an absolute-form target

    Phase phase_ = Phase::Header;
    double deadline_ = 0;                   // of the phase, on Clock::monotonic()
    bool requestBytesSeen_ = false;         // some of the request being read came
    std::uint64_t sendProgress_ = 0;        // bytes of the current write sent at the last look

    bool staleNonce_ = false;  // the last check failed on an expired nonce only

    std::shared_ptr<HTTPResponse> httpResponse_;
    std::uint64_t responseLength_ = 0;  // the content length the reply announced
    std::uint64_t bodyBytesSent_ = 0;   // of a whole (not ranged) body
    std::vector<DDRange> ranges_;
    std::vector<platform::Data> rangesHeaders_;
    std::string rangesBoundry_;
    std::size_t rangeIndex_ = 0;

    std::uint64_t requestContentLength_ = 0;
    std::uint64_t requestContentLengthReceived_ = 0;
    int pendingRejection_ = 0;  // 401 or 505 decided before the body was read
    bool dead_ = false;
    bool corked_ = false;
    std::uint64_t lingerBytes_ = 0;
};
