// The credential store's keychain items (Internet passwords).

#include "MPOAuthCredentialConcreteStore.h"
#include "MPOAuthExceptions.h"
#include "platform/security/SecItem.h"

using namespace platform;

namespace {

// The four-character item type "oaut" as a number.
constexpr std::int64_t kOAuthItemType = 0x6F617574;

// A missing URL gives an empty host instead of leaving the attribute out, so every query names
// security domain, server and account.
std::string hostOf(const std::optional<URL>& url) { return url ? url->host() : std::string(); }

}  // namespace

// Find, add, update and delete all start from this dictionary, so they all address the same single
// item for a given name.
Value MPOAuthCredentialConcreteStore::keychainIdentity(std::string_view name) const {
    return Value::dictionary({{std::string(kSecClass), Value(kSecClassInternetPassword)},
                              {std::string(kSecAttrSecurityDomain), Value(hostOf(authenticationURL_))},
                              {std::string(kSecAttrServer), Value(hostOf(baseURL_))},
                              {std::string(kSecAttrAccount), Value(name)}});
}

std::optional<std::string> MPOAuthCredentialConcreteStore::findValueFromKeychainUsingName(std::string_view name,
                                                                                          Value* item) const {
    Value query = keychainIdentity(name);
    // One match is asked for, with its data, attributes and persistent reference, so the result is
    // a dictionary that is read for its value data.
    query.set(kSecMatchLimit, Value(kSecMatchLimitOne));
    query.set(kSecReturnData, true);
    query.set(kSecReturnAttributes, true);
    query.set(kSecReturnPersistentRef, true);
    Value result;
    // Any status other than success, including a missing item, answers none and leaves `item`
    // unchanged.
    if (SecItemCopyMatching(query, &result) != errSecSuccess) return std::nullopt;
    // `item` receives the raw result even when it holds no usable data.
    if (item != nullptr) *item = result;
    const Value* data = result.get(kSecValueData);
    if (data == nullptr || !data->isData()) return std::nullopt;
    return toString(data->asData());
}

void MPOAuthCredentialConcreteStore::addToKeychainUsingName(std::string_view name, const std::string& value) const {
    Value attributes = keychainIdentity(name);
    attributes.set(kSecAttrAuthenticationType, Value(kSecAttrAuthenticationTypeDefault));
    attributes.set(kSecAttrType, Value(kOAuthItemType));
    attributes.set(kSecValueData, Value(toData(value)));
    // Finding answers none for any failure, so a keychain error here also leads to an add attempt,
    // and that add's status decides what is raised.
    if (!findValueFromKeychainUsingName(name)) {
        const OSStatus status = SecItemAdd(attributes);
        if (status == errSecDuplicateItem) throw MPOAuthKeychainException::duplicateItem(attributes.description());
        if (status == errSecNotAvailable) throw MPOAuthKeychainException::notAvailable();
        return;
    }
    // The update query already names the class, so the changes carry the other identity
    // attributes, the type and the new data.
    Value changes = attributes;
    changes.remove(kSecClass);
    SecItemUpdate(keychainIdentity(name), changes);  // its status is not looked at, as the toolkit always did
}

void MPOAuthCredentialConcreteStore::removeValueFromKeychainUsingName(std::string_view name) const {
    const Value query = keychainIdentity(name);
    // Any status other than the three listed, a missing item among them, returns quietly, so
    // removing a name that was never stored does nothing.
    switch (SecItemDelete(query)) {
        case errSecParam: throw MPOAuthKeychainException::parameterError(query.description());
        case errSecAllocate: throw MPOAuthKeychainException::memoryError();
        case errSecNotAvailable: throw MPOAuthKeychainException::notAvailable();
        default: return;
    }
}
