/*
 * Keeps one credential store per linked user and mirrors them to the keychain. create() builds the
 * session, then loadStoredCredentials() reads three stored forms in a fixed order: the oldest
 * user-defaults token, the per-user defaults list, and the keychain item. setAccessToken() changes
 * only the in-memory map, and saveCredentials() writes the whole map back as a version 3 item, so
 * loaders call it once after their loop. The process-wide session lives in a single function-local
 * slot that sharedSession() reads and setSharedSession() replaces.
 */
#include "DBSession.h"

#include "DBKeychain.h"
#include "platform/UserDefaults.h"

using platform::Value;

namespace {

// The function-local static is built on first use, which avoids static initialization order
// problems; it starts empty, so sharedSession() returns null until setSharedSession() is called.
std::shared_ptr<DBSession>& sharedSlot() {
    static std::shared_ptr<DBSession> session;
    return session;
}

// Gives empty text for a missing or non-string value, so a missing consumer key never matches a
// non-empty app key.
std::string text(const Value& dictionary, std::string_view key) {
    const Value* value = dictionary.get(key);
    return value != nullptr && value->isString() ? value->asString() : std::string();
}

}  // namespace

DBSession::DBSession(std::string appKey, std::string appSecret, std::string root)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)), root_(std::move(root)) {}

// The constructor is private, so make_shared cannot reach it and plain new is used; stored
// credentials are loaded before the session is handed out.
std::shared_ptr<DBSession> DBSession::create(std::string appKey, std::string appSecret, std::string root) {
    std::shared_ptr<DBSession> session(new DBSession(std::move(appKey), std::move(appSecret), std::move(root)));
    session->loadStoredCredentials();
    return session;
}

std::shared_ptr<DBSession> DBSession::sharedSession() { return sharedSlot(); }

void DBSession::setSharedSession(std::shared_ptr<DBSession> session) { sharedSlot() = std::move(session); }

// Every new store, per user or anonymous, starts from these three fields, with PLAINTEXT as its
// signature method.
Value DBSession::baseCredentials() const {
    return Value::dictionary({{std::string(kMPOAuthCredentialConsumerKey), Value(appKey_)},
                              {std::string(kMPOAuthCredentialConsumerSecret), Value(appSecret_)},
                              {std::string(kMPOAuthSignatureMethod), Value("PLAINTEXT")}});
}

void DBSession::loadStoredCredentials() {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    const std::string consumerKeyName(kMPOAuthCredentialConsumerKey);

    // The oldest form: one token in the defaults.
    const Value oldest = defaults.dictionaryForKey(kDBDropboxSavedCredentialsOldKey);
    // Presence is tested on the raw object, so the key is removed whatever it holds, even when the
    // app key differs or the value is not a dictionary.
    if (!defaults.objectForKey(kDBDropboxSavedCredentialsOldKey).isNull()) {
        if (text(oldest, consumerKeyName) == appKey_) {
            // This form has no user id, so the token goes under "unknown"; updateAccessToken
            // writes the keychain at once.
            updateAccessToken(text(oldest, kMPOAuthCredentialAccessToken), text(oldest, kMPOAuthCredentialAccessTokenSecret),
                              std::string(kDBDropboxUnknownUserId));
        }
        defaults.removeObjectForKey(kDBDropboxSavedCredentialsOldKey);
        defaults.synchronize();
    }

    // Per-user tokens in the defaults.
    const Value saved = defaults.dictionaryForKey(kDBDropboxSavedCredentialsKey);
    if (!defaults.objectForKey(kDBDropboxSavedCredentialsKey).isNull()) {
        // Each user is put in without saving, then one save follows; a matching item with no users
        // array still writes a keychain item, with an empty user list.
        if (text(saved, consumerKeyName) == appKey_) {
            if (const Value* users = saved.get(kDBDropboxUserCredentialsKey); users && users->isArray()) {
                for (const Value& user : users->asArray()) {
                    setAccessToken(text(user, kMPOAuthCredentialAccessToken),
                                   text(user, kMPOAuthCredentialAccessTokenSecret), text(user, kDBDropboxUserIdKey));
                }
            }
            saveCredentials();
        }
        defaults.removeObjectForKey(kDBDropboxSavedCredentialsKey);
        defaults.synchronize();
    }

    // The keychain item.
    const Value stored = DBKeychain::credentials();
    if (!stored.isDictionary()) return;
    if (text(stored, consumerKeyName) != appKey_) {
        DBKeychain::deleteCredentials();  // another app key's accounts are never used
        return;
    }
    // Version 1 held a single token with no user, so it is stored under "unknown" and saved by
    // updateAccessToken.
    const std::int64_t version = stored[kDBCredentialVersionKey].toInt();
    if (version == 1) {
        updateAccessToken(text(stored, kMPOAuthCredentialAccessToken), text(stored, kMPOAuthCredentialAccessTokenSecret),
                          std::string(kDBDropboxUnknownUserId));
        return;
    }
    // Any other version is read as a users list; a version of 2 or less is then rewritten, while
    // version 3 and above are left as stored.
    if (const Value* users = stored.get(kDBDropboxUserCredentialsKey); users && users->isArray()) {
        for (const Value& user : users->asArray()) {
            setAccessToken(text(user, kMPOAuthCredentialAccessToken), text(user, kMPOAuthCredentialAccessTokenSecret),
                           text(user, kDBDropboxUserIdKey));
        }
    }
    // Older versions are rewritten in the current form, once, with all users in.
    if (version <= 2) saveCredentials();
}

// Ids come out in the map's sorted text order and can include "unknown".
std::vector<std::string> DBSession::userIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, store] : credentialStores_) ids.push_back(id);
    return ids;
}

void DBSession::setAccessToken(const std::string& token, const std::string& secret, const std::string& userId) {
    // operator[] inserts an empty pointer for a new id, and that empty pointer is what marks the
    // store as one to create.
    auto& store = credentialStores_[userId];
    if (!store) {
        store = std::make_shared<MPOAuthCredentialConcreteStore>(baseCredentials());
        // Only a newly made real-user store drops "unknown", so an old-form token never sits
        // beside a real account; the erase leaves the new entry in place.
        if (userId != kDBDropboxUnknownUserId) credentialStores_.erase(std::string(kDBDropboxUnknownUserId));
    }
    // Looked up again after the erase, so a reference into the map is not held across the change.
    auto& kept = credentialStores_.at(userId);
    kept->setAccessToken(token);
    kept->setAccessTokenSecret(secret);
}

void DBSession::updateAccessToken(const std::string& token, const std::string& secret, const std::string& userId) {
    setAccessToken(token, secret, userId);
    saveCredentials();
}

// The anonymous store is kept; only the linked users and the keychain item go.
void DBSession::unlinkAll() {
    credentialStores_.clear();
    DBKeychain::deleteCredentials();
}

// The keychain is rewritten even for an id that was not linked; removing the last user writes an
// item with an empty list rather than deleting it.
void DBSession::unlinkUserId(const std::string& userId) {
    credentialStores_.erase(userId);
    saveCredentials();
}

std::shared_ptr<MPOAuthCredentialConcreteStore> DBSession::credentialStoreForUserId(
    const std::optional<std::string>& userId) {
    if (!userId) {
        // Made on first request and then reused, so every caller without a user id shares this
        // object; unlinking does not touch it.
        if (!anonymousStore_) anonymousStore_ = std::make_shared<MPOAuthCredentialConcreteStore>(baseCredentials());
        return anonymousStore_;
    }
    auto it = credentialStores_.find(*userId);
    return it == credentialStores_.end() ? nullptr : it->second;
}

// A store without a token or secret is saved with empty text; users are written in map order, and
// the version written is kDBCredentialVersion.
void DBSession::saveCredentials() {
    Value users = Value::array();
    for (const auto& [id, store] : credentialStores_) {
        users.append(Value::dictionary(
            {{std::string(kDBDropboxUserIdKey), Value(id)},
             {std::string(kMPOAuthCredentialAccessToken), Value(store->accessToken().value_or(""))},
             {std::string(kMPOAuthCredentialAccessTokenSecret), Value(store->accessTokenSecret().value_or(""))}}));
    }
    DBKeychain::setCredentials(Value::dictionary({{std::string(kMPOAuthCredentialConsumerKey), Value(appKey_)},
                                                  {std::string(kDBCredentialVersionKey), Value(kDBCredentialVersion)},
                                                  {std::string(kDBDropboxUserCredentialsKey), users}}));
}
