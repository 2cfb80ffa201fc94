/*
 * Pairs each OpenSSL object type with its own free call, so that std::unique_ptr can own the
 * object and release it on every return path.
 */
#pragma once

// OpenSSL's objects in std::unique_ptr, freed with their own functions.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace platform::openssl {

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    // Frees each X509_INFO entry with X509_INFO_free, then the stack itself.
    void operator()(STACK_OF(X509_INFO) * s) const { sk_X509_INFO_pop_free(s, X509_INFO_free); }
};

using X509Ptr = std::unique_ptr<X509, Free>;
using BIOPtr = std::unique_ptr<BIO, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using ContextPtr = std::unique_ptr<SSL_CTX, Free>;
using InfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), Free>;

}  // namespace platform::openssl
