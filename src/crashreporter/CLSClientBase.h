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

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

class CLSClientBase;

// A hold on a client's delegate for the calls made through it: while it
// lives, the client's setDelegate() does not return having replaced that
// delegate (see CLSClientBase::setDelegate). Empty when there is no
// delegate (or not one of the kind asked for).
template <class Delegate>
class CLSDelegateHold {
public:
    CLSDelegateHold(const CLSDelegateHold&) = delete;
    CLSDelegateHold& operator=(const CLSDelegateHold&) = delete;
    ~CLSDelegateHold();

    explicit operator bool() const { return delegate_ != nullptr; }
    Delegate* operator->() const { return delegate_; }
    Delegate* get() const { return delegate_; }

private:
    friend class CLSClientBase;
    CLSDelegateHold(const CLSClientBase* client, CLSClientDelegate* held, Delegate* delegate)
        : client_(client), held_(held), delegate_(delegate) {}

    const CLSClientBase* client_;
    CLSClientDelegate* held_;
    Delegate* delegate_;
};

class CLSClientBase {
public:
    static constexpr std::string_view kErrorDomain = "CLSClientErrorDomain";
    static constexpr char kSaltSeparator = '.';
    static constexpr std::string_view kSaltReplacement = "%2E";

    explicit CLSClientBase(platform::URL baseURL);
    virtual ~CLSClientBase() = default;

    const std::shared_ptr<CLSWebClient>& webClient() const { return webClient_; }
    // The delegate is not owned, and requests and their completions call it
    // on the queues they run on. Each use holds it (delegate()); setDelegate
    // returns once no call through the delegate it replaced is under way,
    // and none starts afterwards, so whoever clears it may free it then. Any
    // thread, though not from inside a call of the delegate it replaces.
    CLSDelegateHold<CLSClientDelegate> delegate() const { return delegateAs<CLSClientDelegate>(); }
    void setDelegate(CLSClientDelegate* delegate);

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
    // The delegate's API key; "" without a delegate.
    std::string delegateAPIKey() const;
    // The 32-byte key for the delegate's API key and bundle identifier.
    std::string newHashedKey() const;
    static std::string newHashedKeyWithSeed(std::string_view seed, std::string_view salt);
    // Lower-case hex of bytes.
    static std::string headerValue(const platform::Data& data);

    static platform::Error error(std::int64_t code, std::string description);

protected:
    // The delegate held as a subclass's kind of delegate (empty when it is
    // not one).
    template <class Delegate>
    CLSDelegateHold<Delegate> delegateAs() const {
        std::lock_guard lock(delegateMutex_);
        if (!delegate_) return {nullptr, nullptr, nullptr};
        ++holds_[delegate_];
        return {this, delegate_, dynamic_cast<Delegate*>(delegate_)};
    }

private:
    template <class Delegate>
    friend class CLSDelegateHold;
    void release(CLSClientDelegate* held) const;

    std::shared_ptr<CLSWebClient> webClient_;
    mutable std::mutex delegateMutex_;
    mutable std::condition_variable delegateReleased_;
    CLSClientDelegate* delegate_ = nullptr;
    // The holds alive, by the delegate they hold.
    mutable std::map<CLSClientDelegate*, std::size_t> holds_;
};

template <class Delegate>
CLSDelegateHold<Delegate>::~CLSDelegateHold() {
    if (client_) client_->release(held_);
}
