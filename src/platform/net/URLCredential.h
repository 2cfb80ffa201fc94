#pragma once

// A user name and password that answer an authentication challenge
// (URLAuthenticationChallenge.h). Credentials live in memory only: the URL
// layer never writes one to disk or to the keychain, and a credential's
// password is wiped from memory when the credential goes away.

#include <string>
#include <string_view>

namespace platform {

enum class URLCredentialPersistence {
    None,        // for the one challenge it answers
    ForSession,  // for the life of the process (still memory only)
};

class URLCredential {
public:
    URLCredential(std::string user, std::string password,
                  URLCredentialPersistence persistence = URLCredentialPersistence::ForSession);
    static URLCredential credentialWithUser(std::string user, std::string password,
                                            URLCredentialPersistence persistence = URLCredentialPersistence::ForSession) {
        return URLCredential(std::move(user), std::move(password), persistence);
    }
    URLCredential(const URLCredential&) = default;
    URLCredential(URLCredential&& other) noexcept;
    URLCredential& operator=(const URLCredential& other);
    URLCredential& operator=(URLCredential&& other) noexcept;
    ~URLCredential();

    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    bool hasPassword() const { return !password_.empty(); }
    URLCredentialPersistence persistence() const { return persistence_; }

    friend bool operator==(const URLCredential& a, const URLCredential& b) {
        return a.user_ == b.user_ && a.password_ == b.password_ && a.persistence_ == b.persistence_;
    }

private:
    void wipe();

    std::string user_;
    std::string password_;
    URLCredentialPersistence persistence_;
};

}  // namespace platform
