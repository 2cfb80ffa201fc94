#pragma once

// One generic-password keychain item seen as a dictionary of attributes
// (keys of platform/security/SecItem.h) with its secret under kSecValueData
// as UTF-8 text. The item is found by its generic attribute (the
// identifier given at creation) and, when one is given, its access group.
//
// setObject() writes the whole item through as soon as a value changes.
// A write that the keychain refuses (a locked device, an unreadable store)
// is logged without the secret and remembered: the next setObject(), even
// with an unchanged value, writes again, so a token refreshed later is not
// lost for good.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

class KeychainItemWrapper {
public:
    // Builds the query and reads the item; with no item stored the data is
    // reset (empty account, label, description and secret).
    KeychainItemWrapper(std::string identifier, std::optional<std::string> accessGroup);

    const platform::Value& genericPasswordQuery() const { return genericPasswordQuery_; }
    const platform::Value& keychainItemData() const { return keychainItemData_; }

    // The stored value of a key, or nothing.
    std::optional<platform::Value> objectForKey(std::string_view key) const;
    // A null value does nothing; an unchanged value does nothing unless an
    // earlier write failed; otherwise the value is kept and written.
    void setObject(const platform::Value& value, std::string_view key);
    // Removes the stored item (when there is data) and empties account,
    // label, description and secret.
    void resetKeychainItem();

    // The keychain form of a dictionary: the generic-password class added,
    // the secret as UTF-8 bytes.
    static platform::Value dictionaryToSecItemFormat(const platform::Value& dictionary);
    // The dictionary form of found attributes: their item's secret read
    // and added as text.
    static platform::Value secItemFormatToDictionary(const platform::Value& attributes);

    // True after a write that the keychain refused, until one succeeds.
    bool writePending() const { return writePending_; }

private:
    void writeToKeychain();

    platform::Value genericPasswordQuery_;
    platform::Value keychainItemData_;
    bool writePending_ = false;
};
