/*
 * Persists one client's refresh token. The secret goes into a keychain generic-password item keyed
 * by service and client id, while the Library plist records only which client id that item belongs
 * to. The constructor reconciles what it finds: with no plist the token starts empty, a plist that
 * is unreadable or names another client is rewritten for this client with no token, and a matching
 * plist loads the token from the keychain, first migrating any clear-text copy. save writes the
 * keychain first and the file second.
 */
#include "LiveAuthStorage.h"

#include "platform/ApplicationHome.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/Files.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecItem.h"

using namespace platform;

namespace {

// These three attributes identify the item; every read, write and delete here starts from this
// query.
Value itemQuery(const std::string& clientId) {
    return Value::dictionary({{std::string(kSecClass), Value(kSecClassGenericPassword)},
                              {std::string(kSecAttrService), Value(LiveAuthStorage::kKeychainService)},
                              {std::string(kSecAttrAccount), Value(clientId)}});
}

std::optional<std::string> readToken(const std::string& clientId) {
    Value query = itemQuery(clientId);
    query.set(kSecMatchLimit, Value(kSecMatchLimitOne));
    query.set(kSecReturnData, true);
    Value result;
    const OSStatus status = SecItemCopyMatching(query, &result);
    if (status == errSecItemNotFound) return std::nullopt;
    if (status != errSecSuccess) {
        log("LiveSDK: cannot read the stored refresh token ({})", status);
        return std::nullopt;
    }
    // The copied result may be the bytes themselves or a dictionary holding them under
    // kSecValueData; anything else counts as no token.
    const Value* data = result.isData() ? &result : result.get(kSecValueData);
    if (data == nullptr || !data->isData()) return std::nullopt;
    return toString(data->asData());
}

// True when the keychain holds the token (or, for none, holds no token).
bool writeToken(const std::string& clientId, const std::optional<std::string>& token) {
    OSStatus status;
    if (token) {
        Value attributes = itemQuery(clientId);
        // kSecClass is kept out of the attributes written and stays only in the query handed to
        // Keychain::save alongside them.
        attributes.remove(kSecClass);
        attributes.set(kSecValueData, Value(toData(*token)));
        attributes.set(kSecAttrAccessible, Value(kSecAttrAccessibleAfterFirstUnlock));
        status = Keychain::save(itemQuery(clientId), attributes);
    } else {
        status = SecItemDelete(itemQuery(clientId));
        // Deleting a token that was never stored counts as success.
        if (status == errSecItemNotFound) status = errSecSuccess;
    }
    if (status != errSecSuccess) log("LiveSDK: cannot store the refresh token ({})", status);
    return status == errSecSuccess;
}

// The plist naming the client id, without any token.
void writeFile(const std::filesystem::path& path, const std::string& clientId) {
    auto bytes = PropertyList::serialize(Value::dictionary({{"client_id", Value(clientId)}}), PropertyList::Format::XML);
    if (!bytes) {
        log("LiveSDK: cannot write {}: {}", LiveAuthStorage::kFileName, bytes.error().description());
        return;
    }
    std::error_code ec;
    // A failure to create the folder is not checked; only a failure of the write itself is logged.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto written = files::writeAtomically(path, *bytes, 0600); !written)
        log("LiveSDK: cannot write {}: {}", LiveAuthStorage::kFileName, written.error().description());
}

}  // namespace

LiveAuthStorage::LiveAuthStorage(std::string clientId)
    : filePath_(ApplicationHome::library() / kFileName), clientId_(std::move(clientId)) {
    std::error_code ec;
    // Without the plist the keychain is not read at all, so the token starts empty even if an item
    // exists.
    if (!std::filesystem::exists(filePath_, ec)) return;
    auto stored = PropertyList::read(filePath_);
    if (!stored || !stored->isDictionary()) {
        log("LiveSDK: {} cannot be read; it is written anew", kFileName);
        // save runs with no token, so it also deletes this client's keychain item.
        save();
        return;
    }
    const std::string storedClient = (*stored)["client_id"].toString();
    const Value* clearToken = stored->get("refresh_token");
    if (storedClient != clientId_) {
        // Another client's token is dropped.
        if (!storedClient.empty()) writeToken(storedClient, std::nullopt);
        // No token has been read at this point, so save deletes this client's keychain item as
        // well.
        save();
        return;
    }
    refreshToken_ = readToken(clientId_);
    // Example: the keychain is empty and the plist holds "abc". "abc" is written to the keychain
    // and the plist is rewritten without it; if the keychain write fails, the plist keeps "abc"
    // for the next launch.
    if (clearToken != nullptr) {
        // An older file kept the token in the clear: it moves into the
        // keychain, and the file loses its copy only once the keychain holds
        // it (until then the older file stays as it is).
        if (!refreshToken_ && clearToken->isString() && !clearToken->asString().empty())
            refreshToken_ = clearToken->asString();
        if (writeToken(clientId_, refreshToken_)) writeFile(filePath_, clientId_);
    }
}

void LiveAuthStorage::setRefreshToken(std::optional<std::string> token) {
    refreshToken_ = std::move(token);
    // Failures are only logged, and the new value stays in memory either way.
    save();
}

void LiveAuthStorage::save() {
    writeToken(clientId_, refreshToken_);
    writeFile(filePath_, clientId_);
}
