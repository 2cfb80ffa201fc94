/*
 * Runs TLS over two memory BIOs instead of a socket. The caller feeds bytes received from the
 * peer, drives handshake, read, write, peek or close, and then takes whatever output OpenSSL
 * queued and sends it. create builds either a server context from a PEM identity or a client
 * context from the system roots, then ties one SSL object to both BIOs. Each operation clears
 * OpenSSL's error queue first, and failures become an Error in error_ whose TLS code
 * failedFromOpenSSL chooses.
 */
#include "TLSSession.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <climits>

#include <fmt/format.h>

#include "OpenSSLPointers.h"
#include "ServerTrust.h"

namespace platform {

namespace {

// What OpenSSL queued about the last failure, oldest first; the queue is emptied.
std::string tlsOpenSSLReasons() {
    // ERR_get_error returns 0 once the queue is empty, which ends the loop; the messages are
    // joined with "; ".
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

openssl::BIOPtr tlsMemoryOf(const Data& bytes) {
    // The BIO reads bytes in place, so bytes must outlive it.
    return openssl::BIOPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Every certificate of a PEM text, or the one certificate of DER bytes.
std::vector<openssl::X509Ptr> tlsCertificatesOf(const Data& bytes) {
    std::vector<openssl::X509Ptr> out;
    if (auto bio = tlsMemoryOf(bytes)) {
        openssl::InfoStackPtr infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
        for (int i = 0; infos && i < sk_X509_INFO_num(infos.get()); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
            if (info->x509) {
                // The info stack frees its certificates when infos goes out of scope, so each
                // certificate kept takes an extra reference first.
                X509_up_ref(info->x509);
                out.emplace_back(info->x509);
            }
        }
    }
    // When no PEM certificate is found, the bytes are tried as one DER certificate.
    if (out.empty()) {
        const unsigned char* p = bytes.data();
        if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) out.emplace_back(x);
    }
    // A failed PEM or DER parse leaves errors queued; clearing them keeps them out of later
    // failure reasons.
    ERR_clear_error();
    return out;
}

Data tlsBytesOf(const Value& v) {
    // Strings are taken as their raw bytes, so PEM may arrive as either kind. Any other value
    // gives empty bytes, which parse to no certificate.
    if (v.isData()) return v.asData();
    if (v.isString()) return Data(v.asString().begin(), v.asString().end());
    return {};
}

Error tlsSettingsError(std::string description) {
    return Error::withDescription(std::string(kTLSErrorDomain), TLSBadSettingsError, std::move(description));
}

Expected<openssl::ContextPtr> tlsServerContext(const Value& settings) {
    const Value* certificates = settings.get(kTLSCertificatesKey);
    // Element 0 is the identity and must hold the private key and its certificate as PEM. Later
    // elements add intermediate certificates.
    if (!certificates || !certificates->isArray() || certificates->asArray().empty())
        return Unexpected(tlsSettingsError("A TLS server needs its identity (kCFStreamSSLCertificates)."));
    openssl::ContextPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) return Unexpected(tlsSettingsError("TLS: " + tlsOpenSSLReasons()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // No session resumption: tickets would only cost bytes.
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);

    const auto& array = certificates->asArray();
    const Data identity = tlsBytesOf(array.front());
    // The key and the certificates are both read from the same identity bytes, which stay alive in
    // identity while keyBio reads them.
    auto keyBio = tlsMemoryOf(identity);
    openssl::KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    std::vector<openssl::X509Ptr> chain = tlsCertificatesOf(identity);
    if (!key || chain.empty())
        return Unexpected(tlsSettingsError("The TLS identity must be PEM data with a private key and its certificate."));
    for (std::size_t i = 1; i < array.size(); ++i) {
        auto more = tlsCertificatesOf(tlsBytesOf(array[i]));
        if (more.empty()) return Unexpected(tlsSettingsError(fmt::format("Element {} of the certificates is no certificate.", i)));
        for (auto& c : more) chain.push_back(std::move(c));
    }
    // The identity's first certificate is the leaf. The context takes references of its own, so
    // chain and key still free theirs on return. SSL_CTX_check_private_key rejects a key that does
    // not match the leaf.
    if (SSL_CTX_use_certificate(ctx.get(), chain.front().get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
        return Unexpected(tlsSettingsError("The TLS identity's key and certificate do not belong together: " +
                                        tlsOpenSSLReasons()));
    // The rest of the chain follows the leaf in the order given; add1 takes its own reference.
    for (std::size_t i = 1; i < chain.size(); ++i)
        if (SSL_CTX_add1_chain_cert(ctx.get(), chain[i].get()) != 1)
            return Unexpected(tlsSettingsError("TLS: " + tlsOpenSSLReasons()));
    return ctx;
}

Expected<openssl::ContextPtr> tlsClientContext() {
    openssl::ContextPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return Unexpected(tlsSettingsError("TLS: " + tlsOpenSSLReasons()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // SSL_VERIFY_PEER with no callback makes the handshake fail whenever the server's chain does
    // not verify.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    const std::string roots = ServerTrust::systemRoots().rootsPEM();
    // Empty PEM means no additional CA file is set, so OpenSSL's default locations are used
    // instead.
    if (roots.empty()) {
        SSL_CTX_set_default_verify_paths(ctx.get());
    } else {
        // The system's roots and the additional CA file's.
        X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
        for (auto& c : tlsCertificatesOf(Data(roots.begin(), roots.end()))) X509_STORE_add_cert(store, c.get());
    }
    // Clears whatever loading the roots queued, so it cannot show up among the reasons of a later
    // failure.
    ERR_clear_error();
    return ctx;
}

bool tlsIsIPAddress(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

struct TLSSession::State {
    openssl::ContextPtr ctx;
    SSL* ssl = nullptr;
    BIO* input = nullptr;   // from the peer (owned by ssl)
    BIO* output = nullptr;  // to the peer (owned by ssl)
    // Fixed at creation. It picks accept or connect state and decides whether verify results are
    // consulted on failure.
    bool server = false;

    // After SSL_set_bio the SSL object owns both BIOs, so freeing it frees them too.
    ~State() {
        if (ssl) SSL_free(ssl);
    }
};

Expected<std::unique_ptr<TLSSession>> TLSSession::create(const Value& settings, std::string_view defaultPeerName) {
    if (!settings.isDictionary()) return Unexpected(tlsSettingsError("The TLS settings must be a dictionary."));
    auto state = std::make_unique<State>();
    const Value* isServer = settings.get(kTLSIsServerKey);
    // Only a Bool true makes a server; a missing key or any other type gives a client.
    state->server = isServer && isServer->isBool() && isServer->asBool();

    std::string peerName;
    if (state->server) {
        auto ctx = tlsServerContext(settings);
        if (!ctx) return Unexpected(ctx.error());
        state->ctx = std::move(*ctx);
    } else {
        const Value* named = settings.get(kTLSPeerNameKey);
        // A non-empty string in the settings wins over defaultPeerName. When both are empty the
        // client fails, since verification needs a name to check.
        peerName = named && named->isString() && !named->asString().empty() ? named->asString()
                                                                            : std::string(defaultPeerName);
        if (peerName.empty())
            return Unexpected(tlsSettingsError("A TLS client needs the name its server's certificate must carry."));
        auto ctx = tlsClientContext();
        if (!ctx) return Unexpected(ctx.error());
        state->ctx = std::move(*ctx);
    }

    state->ssl = SSL_new(state->ctx.get());
    state->input = BIO_new(BIO_s_mem());
    state->output = BIO_new(BIO_s_mem());
    // Before SSL_set_bio the BIOs are owned separately, so they are freed here; BIO_free accepts
    // null, and ~State frees ssl.
    if (!state->ssl || !state->input || !state->output) {
        BIO_free(state->input);
        BIO_free(state->output);
        return Unexpected(tlsSettingsError("TLS: " + tlsOpenSSLReasons()));
    }
    SSL_set_bio(state->ssl, state->input, state->output);
    if (state->server) {
        SSL_set_accept_state(state->ssl);
    } else {
        SSL_set_connect_state(state->ssl);
        X509_VERIFY_PARAM* param = SSL_get0_param(state->ssl);
        // An IP literal is checked against the certificate's IP addresses and is sent without SNI.
        // A host name is both checked against the certificate and sent as SNI.
        if (tlsIsIPAddress(peerName)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, peerName.c_str());
        } else {
            SSL_set1_host(state->ssl, peerName.c_str());
            SSL_set_tlsext_host_name(state->ssl, peerName.c_str());
        }
    }
    return std::make_unique<TLSSession>(std::move(state));
}

TLSSession::TLSSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

TLSSession::~TLSSession() = default;

bool TLSSession::isServer() const { return state_->server; }

void TLSSession::feed(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // BIO_write takes an int count, so large inputs go in pieces of at most INT_MAX bytes.
        const int piece = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
        BIO_write(state_->input, bytes, piece);
        bytes += piece;
        count -= static_cast<std::size_t>(piece);
    }
}

bool TLSSession::hasOutput() const { return BIO_ctrl_pending(state_->output) > 0; }

Data TLSSession::takeOutput() {
    Data out(BIO_ctrl_pending(state_->output));
    if (!out.empty()) {
        // Reads everything pending in one call; a failed read yields empty data.
        const int n = BIO_read(state_->output, out.data(), static_cast<int>(out.size()));
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return out;
}

TLSSession::Status TLSSession::handshake() {
    ERR_clear_error();
    const int rc = SSL_do_handshake(state_->ssl);
    if (rc == 1) return Status::Done;
    // WANT_READ means the handshake is waiting for the peer's bytes, and any other outcome becomes
    // an error. Output may be pending after any return.
    if (SSL_get_error(state_->ssl, rc) == SSL_ERROR_WANT_READ) return Status::WantInput;
    return failedFromOpenSSL(rc);
}

TLSSession::ReadResult TLSSession::read(std::uint8_t* into, std::size_t count) {
    ERR_clear_error();
    const int rc = SSL_read(state_->ssl, into, static_cast<int>(std::min<std::size_t>(count, INT_MAX)));
    // A positive result is the count of plaintext bytes; a clean close_notify gives Closed.
    if (rc > 0) return {static_cast<std::size_t>(rc), Status::Done};
    switch (SSL_get_error(state_->ssl, rc)) {
        case SSL_ERROR_WANT_READ: return {0, Status::WantInput};
        case SSL_ERROR_ZERO_RETURN: return {0, Status::Closed};
        default: return {0, failedFromOpenSSL(rc)};
    }
}

TLSSession::Status TLSSession::peek() {
    std::uint8_t byte;
    ERR_clear_error();
    // Peeking one byte makes OpenSSL process whole buffered records without consuming any
    // plaintext.
    const int rc = SSL_peek(state_->ssl, &byte, 1);
    if (rc > 0) return Status::Done;
    switch (SSL_get_error(state_->ssl, rc)) {
        case SSL_ERROR_WANT_READ: return Status::WantInput;
        case SSL_ERROR_ZERO_RETURN: return Status::Closed;
        default: return failedFromOpenSSL(rc);
    }
}

bool TLSSession::write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ERR_clear_error();
        // Writes go in pieces of at most 1 MiB, and each successful SSL_write advances by its
        // return value.
        const int piece = static_cast<int>(std::min<std::size_t>(count, 1 << 20));
        const int rc = SSL_write(state_->ssl, bytes, piece);
        if (rc <= 0) {
            failedFromOpenSSL(rc);
            return false;
        }
        bytes += rc;
        count -= static_cast<std::size_t>(rc);
    }
    return true;
}

void TLSSession::close() {
    ERR_clear_error();
    // Shutdown is sent only once the handshake has finished. It queues a close_notify for
    // takeOutput, and any errors it raises are discarded.
    if (SSL_is_init_finished(state_->ssl)) SSL_shutdown(state_->ssl);
    ERR_clear_error();
}

bool TLSSession::holdsInput() const {
    // True while OpenSSL holds unprocessed record bytes or raw bytes remain in the input BIO.
    return SSL_has_pending(state_->ssl) || BIO_ctrl_pending(state_->input) > 0;
}

TLSSession::Status TLSSession::peerEnded() {
    if (!SSL_is_init_finished(state_->ssl))
        return failed(TLSClosedAbortError, "The peer closed the connection during the TLS handshake.");
    // Whole records still waiting are read first; what remains after them
    // is part of a record the peer never finished.
    const Status status = peek();
    // Done means plaintext is still readable; Closed or Failed come from the peek itself and are
    // returned as they are.
    if (status != Status::WantInput) return status;
    if (holdsInput()) return failed(TLSClosedAbortError, "The peer closed the connection inside a TLS record.");
    // Nothing is left over, so the peer ended on a record boundary and the session reports a
    // normal close.
    return Status::Closed;
}

TLSSession::Status TLSSession::failed(std::int64_t code, std::string description) {
    error_ = Error::withDescription(std::string(kTLSErrorDomain), code, std::move(description));
    return Status::Failed;
}

TLSSession::Status TLSSession::failedFromOpenSSL(int result) {
    const int kind = SSL_get_error(state_->ssl, result);
    const long verify = SSL_get_verify_result(state_->ssl);
    std::string reasons = tlsOpenSSLReasons();
    // On a client, a failed certificate check wins over the SSL error kind. A host or IP mismatch
    // gives TLSHostNameMismatchError, an expired certificate gives TLSCertificateExpiredError, and
    // any other verify failure gives TLSCertificateChainError.
    if (!state_->server && verify != X509_V_OK) {
        const std::int64_t code = verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH
                                      ? TLSHostNameMismatchError
                                  : verify == X509_V_ERR_CERT_HAS_EXPIRED ? TLSCertificateExpiredError
                                                                          : TLSCertificateChainError;
        return failed(code, fmt::format("The server's certificate is not trusted: {}",
                                        X509_verify_cert_error_string(verify)));
    }
    // A system-call failure or an "unexpected eof" reason means the transport ended mid-stream.
    if (kind == SSL_ERROR_SYSCALL || reasons.find("unexpected eof") != std::string::npos)
        return failed(TLSClosedAbortError, "The TLS connection ended unexpectedly" +
                                               (reasons.empty() ? std::string(".") : ": " + reasons));
    return failed(TLSProtocolError, "TLS: " + (reasons.empty() ? std::string("protocol error") : reasons));
}

}  // namespace platform
