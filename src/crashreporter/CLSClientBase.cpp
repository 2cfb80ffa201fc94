/*
 * Builds the shared web client with fixed identity headers and supplies the pieces that requests
 * combine: the instance digest, JSON-like identification text, and its AES encipherment under a
 * key derived afresh from the delegate's API key and bundle identifier. Access to the delegate
 * goes through holds counted in holds_ under delegateMutex_. setDelegate waits on
 * delegateReleased_ until the replaced delegate's count is gone, and release notifies it when the
 * last hold ends.
 */
#include "CLSClientBase.h"

#include <fmt/format.h>

#include "Kravlo.h"
#include "platform/Cipher.h"
#include "platform/Digest.h"
#include "platform/ServiceSettings.h"
#include "platform/json/JSONWriter.h"

#include <utility>

CLSClientBase::CLSClientBase(platform::URL baseURL) : webClient_(CLSWebClient::create(std::move(baseURL))) {
    // A token that is absent, not a string or empty adds no header.
    if (auto token = platform::ServiceSettings::value("Kravlo", "DeveloperToken"); token && token->isString() &&
                                                                                    !token->asString().empty()) {
        webClient_->addValue(token->asString(), "X-KRAVLO-DEVELOPER-TOKEN");
    }
    const std::string version = Kravlo::version();
    webClient_->addValue("Kravlo iOS SDK/" + version, "User-Agent");
    webClient_->addValue("Kravlo iOS SDK", "X-KRAVLO-API-CLIENT-TYPE");
    webClient_->addValue(version, "X-KRAVLO-API-CLIENT-VERSION");
    webClient_->addValue(version, "X-KRAVLO-API-CLIENT-DISPLAY-VERSION");
    webClient_->addValue("40", "X-KRAVLO-API-CLIENT-BUILD-VERSION");
    webClient_->addValue("application/x-plist", "Accept");
}

void CLSClientBase::setDelegate(CLSClientDelegate* delegate) {
    std::unique_lock lock(delegateMutex_);
    // The swap happens first, so no new hold can take the old delegate while this call waits
    // below.
    CLSClientDelegate* replaced = std::exchange(delegate_, delegate);
    // Replacing no delegate, or setting the same one again, returns at once.
    if (!replaced || replaced == delegate) return;
    // Waits until every hold on the replaced delegate has been released. The predicate also covers
    // spurious wakeups and a delegate that had no holds.
    delegateReleased_.wait(lock, [&] { return !holds_.contains(replaced); });
}

void CLSClientBase::release(CLSClientDelegate* held) const {
    std::lock_guard lock(delegateMutex_);
    // The entry is erased with its last hold, so setDelegate's contains() test sees it gone. Empty
    // holds carry no client and never reach here.
    if (auto it = holds_.find(held); it != holds_.end() && --it->second == 0) {
        holds_.erase(it);
        delegateReleased_.notify_all();
    }
}

std::string CLSClientBase::instanceIdentifier() const {
    const auto d = delegate();
    const auto slices = d ? d->executableSlices() : std::map<std::string, std::string>{};
    if (slices.empty()) return "(unknown)";
    std::string joined;
    // Only the build-ids are joined, with no separator, in architecture-name order; for example
    // {arm64: "b", armv7: "a"} hashes "ba".
    for (const auto& [architecture, uuid] : slices) joined += uuid;  // the map is in name order
    return platform::hexString(platform::Digest::sha1(joined));
}

std::string CLSClientBase::jsonString(std::string_view text) {
    static const platform::JSONWriter writer;
    // The writer is made once and shared by every call; text it cannot write becomes an empty JSON
    // string.
    return writer.write(platform::Value(text)).value_or("\"\"");
}

std::string CLSClientBase::headerStringForDictionary(const std::map<std::string, std::string>& dictionary) {
    std::string text = "{";
    for (const auto& [key, value] : dictionary) text += jsonString(key) + ":" + jsonString(value) + ",";
    // Drops the trailing comma, so {a:1, b:2} gives {"a":"1","b":"2"} and an empty map gives "{}".
    if (text.size() > 1) text.pop_back();
    return text + "}";
}

std::optional<platform::Data> CLSClientBase::headerDataForDictionary(
    const std::map<std::string, std::string>& dictionary) const {
    // An empty dictionary yields no data, so identificationData leaves the header out;
    // headerDataForArray has no such test and enciphers "[]".
    if (dictionary.empty()) return std::nullopt;
    return headerDataForData(platform::toData(headerStringForDictionary(dictionary)));
}

std::optional<platform::Data> CLSClientBase::headerDataForArray(
    const std::vector<std::map<std::string, std::string>>& array) const {
    std::string text = "[";
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i) text += ",";
        text += headerStringForDictionary(array[i]);
    }
    return headerDataForData(platform::toData(text + "]"));
}

std::optional<platform::Data> CLSClientBase::identificationData() const {
    const auto d = delegate();
    if (!d) return std::nullopt;
    return headerDataForDictionary(d->identificationDictionary());
}

std::string CLSClientBase::newHashedKeyWithSeed(std::string_view seed, std::string_view salt) {
    std::string rewritten;
    for (char c : salt) {
        // Each '.' becomes "%2E", so a salt of com.example.app is hashed as com%2Eexample%2Eapp.
        if (c == kSaltSeparator) rewritten += kSaltReplacement;
        else rewritten += c;
    }
    // SHA-1 gives 40 hex digits; the first 32 characters become the 32-byte AES-256 key.
    return platform::hexString(platform::Digest::sha1(std::string(seed) + rewritten)).substr(0, 32);
}

std::string CLSClientBase::delegateAPIKey() const {
    const auto d = delegate();
    return d ? d->APIKey() : std::string();
}

std::string CLSClientBase::newHashedKey() const {
    const auto d = delegate();
    // Without a delegate a key is still derived, from an empty seed and salt.
    if (!d) return newHashedKeyWithSeed("", "");
    return newHashedKeyWithSeed(d->APIKey(), d->bundleId());
}

platform::Data CLSClientBase::headerDataForData(const platform::Data& data) const {
    std::string key = newHashedKey();
    // The key text's own bytes serve directly as the cipher key.
    auto sealed = platform::Cipher::aes256ECBEncrypt(platform::Cipher::Bytes(
                                                         reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                                                     data);
    // The key is made for this use only.
    std::fill(key.begin(), key.end(), '\0');
    // A failed encipherment gives empty data rather than nothing, so callers still send the
    // header, with an empty hex value.
    return sealed ? std::move(*sealed) : platform::Data{};
}

std::string CLSClientBase::headerValue(const platform::Data& data) { return platform::hexString(data); }

platform::Error CLSClientBase::error(std::int64_t code, std::string description) {
    return platform::Error::withDescription(std::string(kErrorDomain), code, std::move(description));
}
