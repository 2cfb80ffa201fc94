#pragma once

// What the Dropbox library knows of the application and its linked
// accounts: the app key and secret (OAuth consumer key and secret), the root
// paths are addressed under, and one credential store per linked user id,
// kept in the keychain (DBKeychain) across runs. One session is shared by
// the process (sharedSession). REST clients ask it for their user's store.
//
// Creation moves older stored forms into the current one (version 3):
// the two user-defaults forms (removed from the defaults whatever they
// held) and keychain versions 1 and 2; each migration writes the stored
// form once, after all its users are in. An item made for another app key
// is deleted, never used. The user id "unknown" stands for a token of an
// older form whose user was never known; a real user replaces it.
//
// The link (the Dropbox application or the login screen, and the callback
// URL) is the second half of this class (DBSession+iOS.cpp): it ends in
// updateAccessToken().
//
// Main thread only. The delegate is held weakly.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MPOAuthCredentialConcreteStore.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {
class UIViewController;
}

class DBSession;

class DBSessionDelegate {
public:
    virtual ~DBSessionDelegate() = default;
    // A REST client was answered 401 for this user.
    virtual void sessionDidReceiveAuthorizationFailure(DBSession& session, const std::string& userId) = 0;
};

// Keys of the stored form and of the older forms.
inline constexpr std::string_view kDBCredentialVersionKey = "DBCredentialVersion";
inline constexpr std::string_view kDBDropboxUserCredentialsKey = "kDBDropboxUserCredentials";
inline constexpr std::string_view kDBDropboxUserIdKey = "kDBDropboxUserId";
inline constexpr std::string_view kDBDropboxSavedCredentialsOldKey = "kDBDropboxSavedCredentialsKey";
inline constexpr std::string_view kDBDropboxSavedCredentialsKey = "kDBDropboxSavedCredentials";
inline constexpr std::string_view kDBDropboxUnknownUserId = "unknown";
inline constexpr int kDBCredentialVersion = 3;

class DBSession : public std::enable_shared_from_this<DBSession> {
public:
    // initWithAppKey:appSecret:root: loads the stored credentials.
    static std::shared_ptr<DBSession> create(std::string appKey, std::string appSecret, std::string root);

    static std::shared_ptr<DBSession> sharedSession();
    static void setSharedSession(std::shared_ptr<DBSession> session);

    const std::string& appKey() const { return appKey_; }
    const std::string& root() const { return root_; }
    std::vector<std::string> userIds() const;
    std::shared_ptr<DBSessionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DBSessionDelegate> delegate) { delegate_ = std::move(delegate); }

    // Puts the token into the user's store (made when missing; a real user
    // id drops the "unknown" store). Does not save.
    void setAccessToken(const std::string& token, const std::string& secret, const std::string& userId);
    // The same, then saveCredentials().
    void updateAccessToken(const std::string& token, const std::string& secret, const std::string& userId);
    bool isLinked() const { return !credentialStores_.empty(); }
    // Every user goes and the keychain item is deleted.
    void unlinkAll();
    void unlinkUserId(const std::string& userId);
    // The user's store; none for a user without one; the anonymous store
    // (app key only, the same object every time) for no user id.
    std::shared_ptr<MPOAuthCredentialConcreteStore> credentialStoreForUserId(
        const std::optional<std::string>& userId);
    // Writes the stored form of all users to the keychain.
    void saveCredentials();

    // Sign-in (DBSession+iOS.cpp).
    // "db-" and the app key.
    std::string appScheme() const;
    // Whether the application's Info dictionary registers appScheme() among
    // its URL schemes.
    bool appConformsToScheme() const;
    void linkFromController(const std::shared_ptr<platform::UIViewController>& rootController) {
        linkUserId(std::nullopt, rootController);
    }
    // Starts a link: a new nonce in the defaults, then the Dropbox
    // application when it can be opened, else the login screen presented
    // modally by rootController.
    void linkUserId(const std::optional<std::string>& userId,
                    const std::shared_ptr<platform::UIViewController>& rootController);
    // A callback URL: true when it is this app's and, for "connect", its
    // state equals the nonce of the link under way and it carries token,
    // secret and user id (then the user is linked and saved). The nonce is
    // used up by any "connect" callback.
    bool handleOpenURL(const platform::URL& url);
    // "a=1&b=2" as a dictionary of unescaped texts (later keys win; pieces
    // without "=" or with a malformed escape are left out).
    static platform::Value parseURLParams(std::optional<std::string_view> query);

    // The proof of the app secret the link sends ("s"): the last four bytes
    // of the secret's SHA-1 as a lower-case hexadecimal number.
    static std::string appSecretProof(std::string_view appSecret);

private:
    DBSession(std::string appKey, std::string appSecret, std::string root);
    void loadStoredCredentials();
    platform::Value baseCredentials() const;

    std::string appKey_;
    std::string appSecret_;
    std::string root_;
    std::map<std::string, std::shared_ptr<MPOAuthCredentialConcreteStore>> credentialStores_;
    std::shared_ptr<MPOAuthCredentialConcreteStore> anonymousStore_;
    std::weak_ptr<DBSessionDelegate> delegate_;
};
