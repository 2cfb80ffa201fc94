/*
 * Keeps one text secret per service and account pair as a generic-password item in the platform
 * keychain. Read, delete and save all start from the same four-key query built by
 * keychainQueryForService, so they always address the same item. Reads add return-data and
 * match-one keys to that query. A process-wide default instance lives in a static slot guarded by
 * a mutex. It is created on the first defaultKeychain call and can be replaced with
 * setDefaultKeychain. Failures are reported through an optional Error out-parameter by fail, which
 * always returns false.
 */
#include "GTMOAuth2Keychain.h"

#include <mutex>

#include "platform/security/Keychain.h"
#include "platform/security/SecItem.h"

using platform::Value;

namespace {

// Function-local statics are initialized thread-safely on first use, so the mutex and slot exist
// before any caller touches them, whatever the static initialization order.
std::mutex& defaultMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<GTMOAuth2Keychain>& defaultSlot() {
    static std::shared_ptr<GTMOAuth2Keychain> keychain;
    return keychain;
}

// A null error pointer is allowed; the code is still turned into a false result.
bool fail(platform::Error* error, std::int64_t code) {
    if (error) *error = platform::Error(std::string(kGTMOAuth2KeychainErrorDomain), code);
    return false;
}

}  // namespace

// Creation happens under the lock, so concurrent first calls share one instance; after
// setDefaultKeychain(nullptr) the next call makes a fresh one.
std::shared_ptr<GTMOAuth2Keychain> GTMOAuth2Keychain::defaultKeychain() {
    std::lock_guard lock(defaultMutex());
    if (!defaultSlot()) defaultSlot() = std::make_shared<GTMOAuth2Keychain>();
    return defaultSlot();
}

void GTMOAuth2Keychain::setDefaultKeychain(std::shared_ptr<GTMOAuth2Keychain> keychain) {
    std::lock_guard lock(defaultMutex());
    defaultSlot() = std::move(keychain);
}

// The generic attribute is part of the match, so an item with the same service and account but
// another generic value is not found, deleted or replaced.
Value GTMOAuth2Keychain::keychainQueryForService(std::string_view service, std::string_view account) {
    return Value::dictionary({{std::string(platform::kSecClass), std::string(platform::kSecClassGenericPassword)},
                              {std::string(platform::kSecAttrGeneric), std::string(kGTMOAuth2KeychainAccountName)},
                              {std::string(platform::kSecAttrAccount), std::string(account)},
                              {std::string(platform::kSecAttrService), std::string(service)}});
}

// Service and account are joined with no separator, so ("ab", "c") and ("a", "bc") give the same
// key.
std::string GTMOAuth2Keychain::keyForService(std::string_view service, std::string_view account) {
    return "com.google.GTMOAuth." + std::string(service) + std::string(account);
}

std::optional<std::string> GTMOAuth2Keychain::passwordForService(std::string_view service, std::string_view account,
                                                                 Error* error) {
    // Either empty part fails before any keychain access.
    if (service.empty() || account.empty()) {
        fail(error, kGTMOAuth2KeychainErrorBadArguments);
        return std::nullopt;
    }
    Value query = keychainQueryForService(service, account);
    query.set(platform::kSecReturnData, true);
    query.set(platform::kSecMatchLimit, std::string(platform::kSecMatchLimitOne));
    Value result;
    platform::OSStatus status = platform::SecItemCopyMatching(query, &result);
    // Any non-success status, including no matching item, is passed through as the error code.
    if (status != platform::errSecSuccess) {
        fail(error, status);
        return std::nullopt;
    }
    // A found item with non-data or empty data yields none and leaves error untouched.
    if (!result.isData() || result.asData().empty()) return std::nullopt;
    const platform::Data& data = result.asData();
    return std::string(data.begin(), data.end());
}

bool GTMOAuth2Keychain::removePasswordForService(std::string_view service, std::string_view account, Error* error) {
    if (service.empty() || account.empty()) return fail(error, kGTMOAuth2KeychainErrorBadArguments);
    platform::OSStatus status = platform::SecItemDelete(keychainQueryForService(service, account));
    if (status != platform::errSecSuccess) return fail(error, status);
    return true;
}

bool GTMOAuth2Keychain::setPassword(std::string_view password, std::string_view service,
                                    std::optional<std::string_view> accessibility, std::string_view account,
                                    Error* error) {
    // An empty password is checked only after service and account, so missing arguments never
    // delete anything.
    if (service.empty() || account.empty()) return fail(error, kGTMOAuth2KeychainErrorBadArguments);
    if (password.empty()) {
        // The delete's own status is ignored; the call reports bad arguments whether or not an
        // item existed.
        platform::SecItemDelete(keychainQueryForService(service, account));
        return fail(error, kGTMOAuth2KeychainErrorBadArguments);
    }
    Value query = keychainQueryForService(service, account);
    // The generic attribute is repeated in the written attributes so the saved item keeps matching
    // later queries.
    Value attributes = Value::dictionary(
        {{std::string(platform::kSecAttrGeneric), std::string(kGTMOAuth2KeychainAccountName)}});
    attributes.set(platform::kSecValueData, platform::Data(password.begin(), password.end()));
    // Without accessibility no key is written, and the save keeps the platform's default for the
    // item.
    if (accessibility) attributes.set(platform::kSecAttrAccessible, std::string(*accessibility));
    // One write replaces the item: never a moment without it.
    platform::OSStatus status = platform::Keychain::save(query, attributes);
    if (status != platform::errSecSuccess) return fail(error, status);
    return true;
}
