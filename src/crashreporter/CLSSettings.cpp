/*
 * Wraps one settings dictionary and reads typed, range-limited values from its sections, falling
 * back to defaults when a key is absent or of the wrong type. The disk cache path runs through
 * withCachePath, which reads the file within cacheLimits(), parses it as a property list and keeps
 * it only when settings_version matches. writeSettings stamps the "settings" section with a
 * valid_until date of now plus cacheDuration and replaces the file atomically with mode 0600;
 * isOutdated later checks that stamp. The user's always-send and should-collect choices live in
 * the standard user defaults rather than in the dictionary.
 */
#include "CLSSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "CLSWebClient/CLSWebClient.h"
#include "Kravlo.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace {

// Prefix of the debug-log lines in writeSettings, chosen by Kravlo::weftalPresent().
std::string label() { return Kravlo::weftalPresent() ? "Weftal" : "Kravlo"; }

// The 32-bit value of a number, sign-extended to 64 bits.
std::uint64_t signExtended32(const platform::Value& v) {
    // Only the low 32 bits survive and are then sign-extended, so a number whose 32-bit value is
    // -1 comes out as 2^64 - 1, and 0x80000000 becomes 0xFFFFFFFF80000000.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v.toInt())));
}

}  // namespace

CLSSettings::CLSSettings(std::filesystem::path cachePath, platform::Value dictionary)
    : cachePath_(std::move(cachePath)), dictionary_(dictionary.deepCopy()) {}

// A cache holds the web answer plus the added valid_until date, so only its byte limit is raised
// by kCacheAdditionBytes; every other limit stays as answerLimits() gives it.
platform::PropertyList::Limits CLSSettings::cacheLimits() {
    platform::PropertyList::Limits limits = CLSWebClient::answerLimits();
    limits.maxBytes += kCacheAdditionBytes;
    return limits;
}

platform::Expected<platform::Value> CLSSettings::parseCache(std::span<const std::uint8_t> bytes) {
    return platform::PropertyList::parse(bytes, cacheLimits());
}

std::shared_ptr<CLSSettings> CLSSettings::withCacheValue(const std::filesystem::path& path,
                                                         const platform::Value& value) {
    if (!value.isDictionary()) return nullptr;
    const platform::Value* version = value.get("settings_version");
    // The version must be a number equal to kSettingsVersion when compared as a real; a string
    // version, or any other value, rejects the whole cache.
    if (!version || !version->isNumber() || version->toReal() != kSettingsVersion) return nullptr;
    return std::make_shared<CLSSettings>(path, value);
}

std::shared_ptr<CLSSettings> CLSSettings::withCachePath(const std::filesystem::path& path) {
    // The read is capped at the parse limit, so an oversized file fails here before parsing; read,
    // parse and validation failures all give the same nullptr.
    auto bytes = platform::files::readFile(path, cacheLimits().maxBytes);
    if (!bytes) return nullptr;
    auto value = parseCache(*bytes);
    if (!value) return nullptr;
    return withCacheValue(path, *value);
}

platform::Expected<platform::Data> CLSSettings::cacheData(const platform::Value& dictionary) {
    platform::Value copy = dictionary.deepCopy();
    // Changes go to the copy, never to the caller's dictionary; a missing or non-dictionary
    // "settings" becomes an empty one, so the written cache always carries valid_until.
    platform::Value section = copy["settings"];
    if (!section.isDictionary()) section = platform::Value::dictionary();
    // With cache_duration 3600 at now = T, valid_until is T + 3600.
    section.set("valid_until", platform::Value(platform::Date{platform::Date::now().secondsSince1970 +
                                                              cacheDuration(section.get("cache_duration"))}));
    copy.set("settings", section);
    return platform::PropertyList::serialize(copy, platform::PropertyList::Format::XML);
}

double CLSSettings::cacheDuration(const platform::Value* duration) {
    const double seconds = duration && duration->isNumber() ? duration->toReal() : 0;
    // Written as !(seconds >= 1) so NaN is caught too; 0.5 gets the default, 7200.9 floors to
    // 7200, and anything above kMaximumCacheDuration is capped to it.
    if (!(seconds >= 1)) return kDefaultCacheDuration;  // 0, negative, absent or not a number
    return std::min(std::floor(seconds), kMaximumCacheDuration);
}

bool CLSSettings::writeSettings(const platform::Value& dictionary, const std::filesystem::path& path) {
    if (!dictionary.isDictionary() || path.empty()) {
        Kravlo::debugLog(fmt::format("[{}] Unable to construct settings", label()));
        return false;
    }
    // Replaced in one step: a failed write leaves the last good cache.
    auto bytes = cacheData(dictionary);
    // A failed serialization and a failed write both log the whole dictionary and return false.
    if (!bytes || !platform::files::writeAtomically(path, *bytes, 0600)) {
        Kravlo::debugLog(fmt::format("[{}] Could not write settings out to {}: {}", label(), path.string(),
                                     dictionary.description()));
        return false;
    }
    return true;
}

bool CLSSettings::userDesiresReportsAlwaysBeSent() {
    return platform::UserDefaults::standardUserDefaults().boolForKey(kAlwaysSendKey);
}

void CLSSettings::setUserDesiresReportsAlwaysBeSent(bool always) {
    Kravlo::debugLog(fmt::format("[Kravlo] [Settings] User has requested that reports {} be sent. Recording.",
                                 always ? "always" : "not always"));
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setBool(always, kAlwaysSendKey);
    // Synchronized at once so the choice is stored before any later read, such as the one in
    // shouldRequestPermissionToSubmit.
    defaults.synchronize();
}

platform::Value CLSSettings::section(std::string_view key) const {
    const platform::Value* v = dictionary_.get(key);
    // A value that is not a dictionary is treated like an absent one: an empty Value is returned.
    return v && v->isDictionary() ? *v : platform::Value();
}

platform::Value CLSSettings::iconDictionary() const {
    const platform::Value* v = appDictionary().get("icon");
    return v && v->isDictionary() ? *v : platform::Value();
}

bool CLSSettings::flag(const platform::Value& section, std::string_view key) {
    const platform::Value* v = section.get(key);
    return v && v->toBool();
}

std::uint32_t CLSSettings::u32(const platform::Value& section, std::string_view key, std::uint32_t absent) {
    const platform::Value* v = section.get(key);
    if (!v) return absent;
    // Any present value goes through toInt and is cut to 32 bits, so a value of 4294967296 reads
    // as 0.
    return static_cast<std::uint32_t>(v->toInt());
}

std::optional<platform::URL> CLSSettings::url(const platform::Value& section, std::string_view key) {
    const platform::Value* v = section.get(key);
    if (!v || !v->isString()) return std::nullopt;
    // Only strings are parsed; the result is whatever URL::parse yields.
    return platform::URL::parse(v->asString());
}

bool CLSSettings::isOutdated() const {
    const platform::Value* until = settingsDictionary().get("valid_until");
    // Outdated when valid_until is missing, not a date, further ahead than the longest allowed
    // cache, or not strictly later than now.
    if (!until || !until->isDate()) return true;
    const double now = platform::Date::now().secondsSince1970;
    // A date further ahead than any cache may be valid was not written here.
    if (until->asDate().secondsSince1970 > now + kMaximumCacheDuration) return true;
    return !(until->asDate() > platform::Date::now());
}

std::uint32_t CLSSettings::flushIntervalSecs() const {
    const std::uint32_t interval = u32(analyticsDictionary(), "flush_interval_secs", 0);
    // Absent or 0 means no interval (0); any other value is raised to kMinimumFlushInterval or
    // lowered to kMaximumInterval.
    return interval == 0 ? 0 : std::clamp(interval, kMinimumFlushInterval, kMaximumInterval);
}

std::uint32_t CLSSettings::betaUpdateSuspendDurationSecs() const {
    // An absent value takes kDefaultBetaSuspendDuration; every result is capped at
    // kMaximumInterval.
    return std::min(u32(betaDictionary(), "update_suspend_duration", kDefaultBetaSuspendDuration), kMaximumInterval);
}

std::uint64_t CLSSettings::logBufferSize() const {
    const platform::Value* v = sessionDictionary().get("log_buffer_size");
    // Absent gives 0; a present value is sign-extended, so -1 yields 2^64 - 1.
    return v ? signExtended32(*v) : 0;
}

std::uint32_t CLSSettings::maxCustomKeyValuePairs() const {
    return u32(sessionDictionary(), "max_custom_key_value_pairs", 0);
}

std::uint64_t CLSSettings::maxByteSizePerFile() const {
    const platform::Value* v = analyticsDictionary().get("max_byte_size_per_file");
    return v ? signExtended32(*v) : 0;
}

bool CLSSettings::shouldCollectCrashReports() const {
    const platform::Value choice = platform::UserDefaults::standardUserDefaults().objectForKey(kShouldCollectKey);
    // Only a stored false in user defaults overrides; an unset key (null) leaves the decision to
    // the platform check and then to collect_reports, which counts as true when absent.
    if (!choice.isNull() && !choice.toBool()) return false;
    if (!shouldCollectOnPlatform()) return false;
    const platform::Value* collect = settingsDictionary().get("collect_reports");
    return collect ? collect->toBool() : true;
}

bool CLSSettings::appNeedsOnboarding() const {
    const platform::Value* status = appDictionary().get("status");
    // Only the exact string "new" asks for onboarding.
    return status && status->isString() && status->asString() == "new";
}

bool CLSSettings::shouldRequestPermissionToSubmit() const {
    // The prompt is shown only when the service enables it and the user has not chosen "Always
    // Send".
    return flag(featuresDictionary(), "prompt_enabled") && !userDesiresReportsAlwaysBeSent();
}

std::string CLSSettings::promptText(std::string_view tableKey, std::string_view sectionKey,
                                    std::string_view english) const {
    const platform::Value* given = promptDictionary().get(sectionKey);
    // Text given by the service wins over the built-in English; either one is then the fallback of
    // the lookup in the main bundle's "Kravlo" table, or is returned as is when there is no main
    // bundle.
    const std::string fallback = given && given->isString() ? given->asString() : std::string(english);
    if (!platform::Bundle::locateMainBundle()) return fallback;
    return platform::Bundle::main().localizedString(tableKey, fallback, "Kravlo");
}

std::string CLSSettings::interactivePromptTitle() const {
    return promptText("KravloCrashSubmissionPromptTitle", "title", "Send Crash Report?");
}
std::string CLSSettings::interactivePromptMessage() const {
    return promptText("KravloCrashSubmissionPromptMessage", "message",
                      "Looks like we crashed! Please help us fix the problem by sending a crash report.");
}
std::string CLSSettings::interactivePromptSendTitle() const {
    return promptText("KravloCrashSubmissionSendTitle", "send_button_title", "Send");
}
std::string CLSSettings::interactivePromptAlwaysSendTitle() const {
    return promptText("KravloCrashSubmissionAlwaysSendTitle", "always_send_button_title", "Always Send");
}
std::string CLSSettings::interactivePromptCancelTitle() const {
    return promptText("KravloCrashSubmissionCancelTitle", "cancel_button_title", "Don't Send");
}

std::optional<std::string> CLSSettings::iconHash() const {
    const platform::Value* v = iconDictionary().get("hash");
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
}

std::pair<double, double> CLSSettings::iconSize() const {
    const platform::Value icon = iconDictionary();
    const platform::Value* width = icon.get("width");
    const platform::Value* height = icon.get("height");
    // Both width and height must be present, else {0, 0}; each goes through float, so a value like
    // 1.1 loses precision.
    if (!width || !height) return {0, 0};
    return {static_cast<float>(width->toReal()), static_cast<float>(height->toReal())};
}
