#pragma once

// The keychain calls: add, find, update and delete password items described
// by Value dictionaries, answering the platform's status codes. Items live
// in the store that Keychain.h describes.
//
// An item is a generic password (kSecClassGenericPassword, named by service
// and account) or an Internet password (kSecClassInternetPassword, named by
// server, security domain and account, with protocol, port, path and
// authentication type), with free attributes (label, description, comment,
// generic attribute, accessibility, type: a four-character code as a number
// such as 0x6F617574 for "oaut", or text) and its secret bytes
// (kSecValueData). Two items of a class cannot have the same key fields.
//
// Safety:
// - SecItemUpdate and SecItemDelete must name every key field of the class
//   in their query (service and account; server, security domain and
//   account), or an item's persistent reference; otherwise they answer
//   errSecParam and touch nothing. A query that leaves a field out would
//   reach every item with any value there, another library's items too.
// - To save an item, use Keychain::save (one atomic replacement), never a
//   delete followed by an add: the add may fail and the item is then gone.
//
// Results (SecItemCopyMatching, and SecItemAdd when the attributes ask for
// one): with kSecReturnAttributes a dictionary of the item's attributes
// (with kSecValueData and kSecValuePersistentRef when those are asked for
// too); otherwise the data alone, or the persistent reference alone (Data).
// With kSecMatchLimitAll an array of those; kSecMatchLimitOne (the default)
// gives the first match.

#include <cstdint>
#include <string_view>

#include "platform/Value.h"

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;  // the store cannot be read

// Item classes.
inline constexpr std::string_view kSecClass = "class";
inline constexpr std::string_view kSecClassGenericPassword = "genp";
inline constexpr std::string_view kSecClassInternetPassword = "inet";

// Attributes.
inline constexpr std::string_view kSecAttrAccessible = "pdmn";
inline constexpr std::string_view kSecAttrAccessGroup = "agrp";
inline constexpr std::string_view kSecAttrCreationDate = "cdat";
inline constexpr std::string_view kSecAttrModificationDate = "mdat";
inline constexpr std::string_view kSecAttrDescription = "desc";
inline constexpr std::string_view kSecAttrComment = "icmt";
inline constexpr std::string_view kSecAttrLabel = "labl";
inline constexpr std::string_view kSecAttrType = "type";
inline constexpr std::string_view kSecAttrAccount = "acct";
inline constexpr std::string_view kSecAttrService = "svce";
inline constexpr std::string_view kSecAttrGeneric = "gena";
inline constexpr std::string_view kSecAttrSecurityDomain = "sdmn";
inline constexpr std::string_view kSecAttrServer = "srvr";
inline constexpr std::string_view kSecAttrProtocol = "ptcl";
inline constexpr std::string_view kSecAttrAuthenticationType = "atyp";
inline constexpr std::string_view kSecAttrPort = "port";
inline constexpr std::string_view kSecAttrPath = "path";

// Accessibility values.
inline constexpr std::string_view kSecAttrAccessibleWhenUnlocked = "ak";
inline constexpr std::string_view kSecAttrAccessibleAfterFirstUnlock = "ck";
inline constexpr std::string_view kSecAttrAccessibleAlways = "dk";
inline constexpr std::string_view kSecAttrAccessibleWhenUnlockedThisDeviceOnly = "aku";
inline constexpr std::string_view kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly = "cku";
inline constexpr std::string_view kSecAttrAccessibleAlwaysThisDeviceOnly = "dku";

// Authentication types.
inline constexpr std::string_view kSecAttrAuthenticationTypeDefault = "dflt";

// Values, results and match limits.
inline constexpr std::string_view kSecValueData = "v_Data";
inline constexpr std::string_view kSecValuePersistentRef = "v_PersistentRef";
inline constexpr std::string_view kSecReturnData = "r_Data";
inline constexpr std::string_view kSecReturnAttributes = "r_Attributes";
inline constexpr std::string_view kSecReturnPersistentRef = "r_PersistentRef";
inline constexpr std::string_view kSecMatchLimit = "m_Limit";
inline constexpr std::string_view kSecMatchLimitOne = "m_LimitOne";
inline constexpr std::string_view kSecMatchLimitAll = "m_LimitAll";

OSStatus SecItemAdd(const Value& attributes, Value* result = nullptr);
OSStatus SecItemCopyMatching(const Value& query, Value* result);
OSStatus SecItemUpdate(const Value& query, const Value& attributesToUpdate);
OSStatus SecItemDelete(const Value& query);

}  // namespace platform
