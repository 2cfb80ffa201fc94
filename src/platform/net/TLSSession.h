#pragma once

// One TLS connection on OpenSSL, over memory buffers instead of a socket: the
// caller feeds it the bytes that came from the peer (feed()), takes the bytes
// to send (takeOutput()), and reads and writes the plain text. It never
// touches a descriptor, so a run-loop socket drives it without ever
// blocking.
//
// Made from a settings dictionary (the keys below):
// - server side (kTLSIsServerKey true): kTLSCertificatesKey holds the
//   server's identity first, PEM data with its private key and certificate
//   (and, after it, the certificates of its chain), then, optionally, more
//   chain certificates as PEM or DER data;
// - client side (the default): the server's chain must end in a root of the
//   system's store or of the additional CA file (ServerTrust::systemRoots(),
//   LANTREL_ADDITIONAL_CA_FILE), and its certificate must name the peer:
//   kTLSPeerNameKey, else the name the caller connected to. There is no
//   setting that turns this off.
// TLS 1.2 is the oldest version either side speaks, whatever kTLSLevelKey
// asks for. Failures are errors of the domain kTLSErrorDomain with the
// security framework's codes (below) and OpenSSL's reason as description.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

inline constexpr std::string_view kTLSIsServerKey = "kCFStreamSSLIsServer";
inline constexpr std::string_view kTLSCertificatesKey = "kCFStreamSSLCertificates";
inline constexpr std::string_view kTLSPeerNameKey = "kCFStreamSSLPeerName";
inline constexpr std::string_view kTLSLevelKey = "kCFStreamSSLLevel";
inline constexpr std::string_view kTLSErrorDomain = "kCFStreamErrorDomainSSL";

enum TLSErrorCode : std::int64_t {
    TLSProtocolError = -9800,           // the peer does not speak TLS (1.2 or later) as it should
    TLSClosedAbortError = -9806,        // the connection ended inside the handshake or a record
    TLSCertificateChainError = -9807,   // the chain does not end in a trusted root
    TLSCertificateExpiredError = -9814,
    TLSHostNameMismatchError = -9843,   // the certificate does not name the peer
    TLSBadSettingsError = -9850,        // the settings (certificate, key) cannot be used
};

class TLSSession {
public:
    enum class Status {
        Done,       // the handshake is complete; bytes were read
        WantInput,  // more bytes from the peer are needed
        Closed,     // the peer ended the connection properly (close_notify)
        Failed,     // see error()
    };
    struct ReadResult {
        std::size_t count = 0;
        Status status = Status::Done;
    };

    // defaultPeerName: the host connected to (client side).
    static Expected<std::unique_ptr<TLSSession>> create(const Value& settings, std::string_view defaultPeerName);
    ~TLSSession();
    TLSSession(const TLSSession&) = delete;
    TLSSession& operator=(const TLSSession&) = delete;

    bool isServer() const;

    // Bytes that came from the peer.
    void feed(const std::uint8_t* bytes, std::size_t count);
    // Bytes to send to the peer, taken out of the session.
    bool hasOutput() const;
    Data takeOutput();

    // Advances the handshake with what was fed: Done, WantInput or Failed.
    Status handshake();
    // Plain text into `into`: a count with Done, or WantInput, Closed, Failed.
    ReadResult read(std::uint8_t* into, std::size_t count);
    // Whether plain text waits (Done), more bytes are needed (WantInput), the
    // peer said goodbye (Closed), or the records are bad (Failed); reads
    // nothing out.
    Status peek();
    // Encrypts all of the bytes into the output; false on a failure.
    bool write(const std::uint8_t* bytes, std::size_t count);
    // Asks the peer to end the connection (close_notify into the output).
    void close();

    // True while bytes fed in wait to be read (whole records or part of one).
    bool holdsInput() const;

    // The peer's end of stream came: whether plain text is left to read
    // (Done), the end is proper (Closed: close_notify, or the end of the last
    // whole record), or it cut a record or the handshake (Failed).
    Status peerEnded();

    const Error& error() const { return error_; }

    struct State;
    explicit TLSSession(std::unique_ptr<State> state);

private:
    Status failed(std::int64_t code, std::string description);
    Status failedFromOpenSSL(int result);

    std::unique_ptr<State> state_;
    Error error_;
};

}  // namespace platform
