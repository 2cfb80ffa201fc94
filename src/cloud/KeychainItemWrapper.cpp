/*
 * Mirrors one generic-password keychain item in keychainItemData_, found by its generic attribute
 * and optional access group. The constructor reads the item's attributes with one query, and
 * secItemFormatToDictionary fetches its secret with a second; with no item it starts from empty
 * fields. setObject changes the mirror and calls writeToKeychain, which updates the stored item
 * when the query finds one and adds it otherwise. dictionaryToSecItemFormat and
 * secItemFormatToDictionary convert between the mirror, whose secret is text, and the keychain
 * form, whose secret is bytes.
 */
#include "KeychainItemWrapper.h"

#include "platform/Log.h"
#include "platform/security/SecItem.h"

using namespace platform;

namespace {

Value genericPasswordClass() { return Value(std::string(kSecClassGenericPassword)); }

// The keys that ask the keychain for something (return, match) rather than
// describe the item.
void removeControlKeys(Value& dictionary) {
    // kSecClass is stripped as well, so the mirror holds only attributes;
    // dictionaryToSecItemFormat puts the class back before every keychain call.
    for (auto key : {kSecReturnData, kSecReturnAttributes, kSecReturnPersistentRef, kSecMatchLimit, kSecClass})
        dictionary.remove(key);
}

}  // namespace

KeychainItemWrapper::KeychainItemWrapper(std::string identifier, std::optional<std::string> accessGroup) {
    genericPasswordQuery_ = Value::dictionary();
    genericPasswordQuery_.set(kSecClass, genericPasswordClass());
    genericPasswordQuery_.set(kSecAttrGeneric, Value(identifier));
    if (accessGroup) genericPasswordQuery_.set(kSecAttrAccessGroup, Value(*accessGroup));
    // One match, returning attributes only; the secret is not part of this reply and is read
    // separately in secItemFormatToDictionary.
    genericPasswordQuery_.set(kSecMatchLimit, Value(std::string(kSecMatchLimitOne)));
    genericPasswordQuery_.set(kSecReturnAttributes, Value(true));

    Value found;
    // A reply that is not a dictionary counts as no item.
    if (SecItemCopyMatching(genericPasswordQuery_, &found) == errSecSuccess && found.isDictionary()) {
        keychainItemData_ = secItemFormatToDictionary(found);
    } else {
        // Reset does not set the generic attribute or access group, so they are put back right
        // after; without them writeToKeychain would add an item the query can never find.
        resetKeychainItem();
        keychainItemData_.set(kSecAttrGeneric, Value(identifier));
        if (accessGroup) keychainItemData_.set(kSecAttrAccessGroup, Value(*accessGroup));
    }
}

std::optional<Value> KeychainItemWrapper::objectForKey(std::string_view key) const {
    if (const Value* value = keychainItemData_.get(key)) return *value;
    return std::nullopt;
}

void KeychainItemWrapper::setObject(const Value& value, std::string_view key) {
    // A null value is ignored, so no key can be cleared through setObject.
    if (value.isNull()) return;
    const Value* current = keychainItemData_.get(key);
    // writePending_ forces a retry with an unchanged value after a refused write.
    if (current && *current == value && !writePending_) return;
    keychainItemData_.set(key, value.deepCopy());
    writeToKeychain();
}

void KeychainItemWrapper::resetKeychainItem() {
    if (!keychainItemData_.isDictionary()) {
        keychainItemData_ = Value::dictionary();
    } else {
        // The delete matches on the mirrored attributes without the secret; errSecItemNotFound
        // just means nothing was stored.
        Value query = dictionaryToSecItemFormat(keychainItemData_);
        query.remove(kSecValueData);
        OSStatus status = SecItemDelete(query);
        if (status != errSecSuccess && status != errSecItemNotFound)
            log("keychain item not removed (status {})", status);
    }
    // The fields become empty strings rather than being removed.
    keychainItemData_.set(kSecAttrAccount, Value(""));
    keychainItemData_.set(kSecAttrLabel, Value(""));
    keychainItemData_.set(kSecAttrDescription, Value(""));
    keychainItemData_.set(kSecValueData, Value(""));
}

Value KeychainItemWrapper::dictionaryToSecItemFormat(const Value& dictionary) {
    Value out = dictionary.deepCopy();
    out.set(kSecClass, genericPasswordClass());
    // Only a text secret is turned into bytes; any other value is copied as it is.
    if (const Value* secret = dictionary.get(kSecValueData); secret && secret->isString())
        out.set(kSecValueData, Value(toData(secret->asString())));
    return out;
}

Value KeychainItemWrapper::secItemFormatToDictionary(const Value& attributes) {
    Value out = attributes.deepCopy();
    // Same attributes, but asking for the data instead of the attributes.
    Value query = attributes.deepCopy();
    query.remove(kSecReturnAttributes);
    query.set(kSecReturnData, Value(true));
    query.set(kSecClass, genericPasswordClass());
    Value data;
    // When the data cannot be read, the result has no kSecValueData entry.
    if (SecItemCopyMatching(query, &data) == errSecSuccess && data.isData())
        out.set(kSecValueData, Value(toString(data.asData())));
    removeControlKeys(out);
    return out;
}

void KeychainItemWrapper::writeToKeychain() {
    Value found;
    OSStatus status;
    // The search is built from the found item's own attributes, minus the request keys, plus the
    // class.
    if (SecItemCopyMatching(genericPasswordQuery_, &found) == errSecSuccess && found.isDictionary()) {
        Value search = found.deepCopy();
        removeControlKeys(search);
        search.set(kSecClass, genericPasswordClass());
        Value attributes = dictionaryToSecItemFormat(keychainItemData_);
        // The class is already in the search and is not sent as an attribute to change.
        attributes.remove(kSecClass);
        // Dates are the keychain's own bookkeeping, never ours to set.
        attributes.remove(kSecAttrCreationDate);
        attributes.remove(kSecAttrModificationDate);
        status = SecItemUpdate(search, attributes);
    } else {
        Value attributes = dictionaryToSecItemFormat(keychainItemData_);
        attributes.remove(kSecAttrCreationDate);
        attributes.remove(kSecAttrModificationDate);
        status = SecItemAdd(attributes);
    }
    // Any status other than success marks the write pending, so the next setObject writes the
    // whole item again.
    writePending_ = status != errSecSuccess;
    // The item's secret never reaches the log: only which item and why.
    if (writePending_)
        log("keychain item \"{}\" not written (status {}); written again on the next change",
                   keychainItemData_[kSecAttrGeneric].toString(), status);
}
