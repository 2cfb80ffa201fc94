#pragma once

// GTMOAuth2Keychain keeps one text secret per (service, account) as a
// generic-password item of the keychain (platform/security): the sign-in
// screen keeps an authentication's persistence string there under the item
// name. Errors are in the domain "com.google.GTMOAuthKeychain": -1301 for a
// missing service or account, else the keychain's status.
//
// A password is replaced in one atomic write (Keychain::save): a failed write
// leaves the old item in place, never no item at all.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

inline constexpr std::string_view kGTMOAuth2KeychainErrorDomain = "com.google.GTMOAuthKeychain";
inline constexpr std::int64_t kGTMOAuth2KeychainErrorBadArguments = -1301;
inline constexpr std::int64_t kGTMOAuth2KeychainErrorNoPassword = -1302;

// The one place that says how the sign-in's item is named: service = the
// item name, account = "OAuth" (generic attribute "OAuth").
inline constexpr std::string_view kGTMOAuth2KeychainAccountName = "OAuth";

class GTMOAuth2Keychain {
public:
    using Error = platform::Error;

    static std::shared_ptr<GTMOAuth2Keychain> defaultKeychain();
    static void setDefaultKeychain(std::shared_ptr<GTMOAuth2Keychain> keychain);
    virtual ~GTMOAuth2Keychain() = default;

    // The stored text; none with no error when the item has no data.
    virtual std::optional<std::string> passwordForService(std::string_view service, std::string_view account,
                                                          Error* error = nullptr);
    virtual bool removePasswordForService(std::string_view service, std::string_view account, Error* error = nullptr);
    // Stores the text (accessibility: a kSecAttrAccessible... value, none for
    // the item's default). An empty password removes the item and answers
    // -1301.
    virtual bool setPassword(std::string_view password, std::string_view service,
                             std::optional<std::string_view> accessibility, std::string_view account,
                             Error* error = nullptr);

    static platform::Value keychainQueryForService(std::string_view service, std::string_view account);
    static std::string keyForService(std::string_view service, std::string_view account);
};
