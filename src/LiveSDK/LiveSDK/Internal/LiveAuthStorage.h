#pragma once

// Keeps the refresh token of one client id across launches.
//
// "LiveService_auth.plist" in the Library folder (an XML property list)
// says which client id the stored token belongs to: {"client_id": id}. The
// token itself, a long-lived secret, is kept in the keychain (a
// generic-password item of the service "LiveService_auth" whose account is
// the client id), never in an ordinary file. The plist is written
// atomically with mode 0600. A plist of an earlier version that still holds
// "refresh_token" is read once: the token moves into the keychain and the
// file is written again without it (when the keychain refuses the token,
// the older file stays as it is, so that the token is not lost).
//
// A stored file of another client id is written again with the new client
// id and no token (the other client's token is dropped). Failed writes are
// logged and leave the token in memory.

#include <filesystem>
#include <optional>
#include <string>

class LiveAuthStorage {
public:
    static constexpr const char* kFileName = "LiveService_auth.plist";
    static constexpr const char* kKeychainService = "LiveService_auth";

    explicit LiveAuthStorage(std::string clientId);

    const std::optional<std::string>& refreshToken() const { return refreshToken_; }
    // Replaces the token (nothing: none) and saves at once.
    void setRefreshToken(std::optional<std::string> token);
    void save();

    const std::filesystem::path& filePath() const { return filePath_; }

private:
    std::filesystem::path filePath_;
    std::string clientId_;
    std::optional<std::string> refreshToken_;
};
