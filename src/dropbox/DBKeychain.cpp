/*
 * Reads, writes and deletes the single credentials item. Every operation starts from `baseQuery`,
 * built fresh from the bundle identifier, so all three address the same item. Reads ask for one
 * match with its data and unarchive it. Writes archive the dictionary first and save it in one
 * step. Failures are logged with their status and answered with nothing or no change.
 */
#include "DBKeychain.h"

#include "DBLog.h"
#include "platform/Bundle.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecItem.h"

using namespace platform;

Value DBKeychain::baseQuery() {
    // The item is identified by class, service "<bundle id>.dropbox.auth" and an empty account.
    return Value::dictionary({{std::string(kSecClass), Value(kSecClassGenericPassword)},
                              {std::string(kSecAttrService), Value(Bundle::main().bundleIdentifier() + ".dropbox.auth")},
                              {std::string(kSecAttrAccount), Value("")}});
}

Value DBKeychain::credentials() {
    Value query = baseQuery();
    // The result is a dictionary of one item's attributes, with its archived data under
    // `kSecValueData`.
    query.set(kSecMatchLimit, Value(kSecMatchLimitOne));
    query.set(kSecReturnAttributes, true);
    query.set(kSecReturnData, true);
    Value result;
    const OSStatus status = SecItemCopyMatching(query, &result);
    // A missing item is the normal unlinked state and is not logged.
    if (status == errSecItemNotFound) return Value();
    if (status != errSecSuccess) {
        DBLogEmitWarning("DropboxSDK: error reading stored credentials ({})", status);
        return Value();
    }
    const Value* data = result.get(kSecValueData);
    if (data == nullptr || !data->isData()) return Value();
    auto unarchived = KeyedUnarchiver::unarchiveObjectWithData(data->asData());
    // Unreadable data, or an archive that is not a dictionary, is reported with the unarchiver's
    // corrupt-read code and reads as nothing.
    if (!unarchived || !unarchived->isDictionary()) {
        DBLogEmitWarning("DropboxSDK: error reading stored credentials ({})", KeyedUnarchiver::kReadCorruptError);
        return Value();
    }
    return *unarchived;
}

void DBKeychain::setCredentials(const Value& credentials) {
    auto archived = KeyedArchiver::archivedDataWithRootObject(credentials);
    // An archive failure returns before the keychain is touched, so the old item stays.
    if (!archived) {
        DBLogEmitWarning("DropboxSDK: error saving credentials ({})", KeyedArchiver::kInvalidValueError);
        return;
    }
    Value attributes = baseQuery();
    // The attributes carry what is written; the class stays only in the query passed beside them.
    attributes.remove(kSecClass);
    attributes.set(kSecValueData, Value(std::move(*archived)));
    attributes.set(kSecAttrAccessible, Value(kSecAttrAccessibleAfterFirstUnlock));
    // One write that adds the item or replaces the one there: the stored
    // accounts are never missing in between.
    const OSStatus status = Keychain::save(baseQuery(), attributes);
    if (status != errSecSuccess) DBLogEmitWarning("DropboxSDK: error saving credentials ({})", status);
}

void DBKeychain::deleteCredentials() {
    const OSStatus status = SecItemDelete(baseQuery());
    // Any status other than success is logged, including a delete with no item present.
    if (status != errSecSuccess) DBLogEmitWarning("DropboxSDK: error deleting credentials ({})", status);
}
