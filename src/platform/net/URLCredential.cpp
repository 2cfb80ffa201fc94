#include "URLCredential.h"

#include <openssl/crypto.h>

namespace platform {

URLCredential::URLCredential(std::string user, std::string password, URLCredentialPersistence persistence)
    : user_(std::move(user)), password_(std::move(password)), persistence_(persistence) {}

URLCredential::URLCredential(URLCredential&& other) noexcept
    : user_(std::move(other.user_)), password_(other.password_), persistence_(other.persistence_) {
    other.wipe();
}

URLCredential& URLCredential::operator=(const URLCredential& other) {
    if (this != &other) {
        wipe();
        user_ = other.user_;
        password_ = other.password_;
        persistence_ = other.persistence_;
    }
    return *this;
}

URLCredential& URLCredential::operator=(URLCredential&& other) noexcept {
    if (this != &other) {
        wipe();
        user_ = std::move(other.user_);
        password_ = other.password_;
        persistence_ = other.persistence_;
        other.wipe();
    }
    return *this;
}

URLCredential::~URLCredential() { wipe(); }

// The password's bytes are overwritten in place (a moved-from string may
// keep its buffer, so the moves copy and wipe rather than steal).
void URLCredential::wipe() {
    if (!password_.empty()) OPENSSL_cleanse(password_.data(), password_.size());
    password_.clear();
}

}  // namespace platform
