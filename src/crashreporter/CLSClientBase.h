#pragma once

// What every request of the crash reporter to its service shares: a web
// client for the base URL with the SDK's identifying headers, and the
// enciphered identification header.
//
// Enciphered headers: the text is AES-256-ECB (PKCS#7) enciphered with a
// key made afresh for each use and never kept: the first 32 hex digits of
// SHA-1(API key + the bundle identifier with every kSaltSeparator replaced by
// kSaltReplacement). The header value is the ciphertext in lower-case hex.
// The identification text is JSON-like, {"key":"value",...}, its keys and
// values escaped as JSON strings (a quote in a value can no longer break
// it; ordinary values stay byte-identical).
//
// The developer token header comes from the service settings
// (Kravlo.DeveloperToken); without one it is left out. Keys, identifiers
// and reports are sent to https URLs only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CLSIcon.h"
#include "CLSWebClient/CLSWebClient.h"
#include "platform/Value.h"

// The values the requests read (the facade answers them).
class CLSClientDelegate {
public:
    virtual ~CLSClientDelegate() = default;
    virtual std::string APIKey() const = 0;
    virtual std::string bundleId() const = 0;
    virtual std::string applicationName() const { return {}; }
    virtual std::string bundleVersion() const { return {}; }
    virtual std::optional<std::string> shortBundleVersion() const { return std::nullopt; }
    // Architecture name -> slice build-id.
    virtual std::map<std::string, std::string> executableSlices() const { return {}; }
    virtual std::string minimumSDKVersion() const { return {}; }
    virtual std::string builtSDKVersion() const { return {}; }
    // Key -> text, in the order of the map.
    virtual std::map<std::string, std::string> identificationDictionary() const { return {}; }
    virtual std::uint32_t deviceState() const { return 0; }
};

class CLSClientBase {
public:
    static constexpr std::string_view kErrorDomain = "CLSClientErrorDomain";
    static constexpr char kSaltSeparator = '.';
    static constexpr std::string_view kSaltReplacement = "%2E";

    explicit CLSClientBase(platform::URL baseURL);
    virtual ~CLSClientBase() = default;

    const std::shared_ptr<CLSWebClient>& webClient() const { return webClient_; }
    CLSClientDelegate* delegate() const { return delegate_; }
    void setDelegate(CLSClientDelegate* delegate) { delegate_ = delegate; }

    // SHA-1 (hex) of the slices' build-ids joined in the order of their
    // architecture names; "(unknown)" without slices.
    std::string instanceIdentifier() const;
    std::optional<platform::Data> identificationData() const;
    // The text as a JSON string literal, quotes included (minimal escapes:
    // '"', '\\' and control characters). Text that is not UTF-8 has no JSON
    // form and becomes "".
    static std::string jsonString(std::string_view text);
    static std::string headerStringForDictionary(const std::map<std::string, std::string>& dictionary);
    std::optional<platform::Data> headerDataForDictionary(const std::map<std::string, std::string>& dictionary) const;
    std::optional<platform::Data> headerDataForArray(const std::vector<std::map<std::string, std::string>>& array) const;
    platform::Data headerDataForData(const platform::Data& data) const;
    // The 32-byte key for the delegate's API key and bundle identifier.
    std::string newHashedKey() const;
    static std::string newHashedKeyWithSeed(std::string_view seed, std::string_view salt);
    // Lower-case hex of bytes.
    static std::string headerValue(const platform::Data& data);

    static platform::Error error(std::int64_t code, std::string description);

private:
    std::shared_ptr<CLSWebClient> webClient_;
    CLSClientDelegate* delegate_ = nullptr;
};
