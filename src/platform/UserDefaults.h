#pragma once

// User defaults: small settings of the application, kept across runs.
//
// A lookup searches, in order:
//   1. the persistent values, kept in one property-list file
//      (Library/Preferences/<bundle identifier>.plist of the application
//      home for the shared instance);
//   2. "AppleLanguages": the user's preferred languages from the environment
//      (Bundle::preferredLanguages), unless a persistent value overrides it;
//   3. the registered defaults (registerDefaults), which live in memory only.
//
// Every change is written to the file at once (atomically, merged with what
// other processes wrote there meanwhile: a change touches only its own
// key); a failed write is logged and retried by the next change or by
// synchronize(). synchronize() also re-reads the file, so values written by
// another process become visible. All methods are safe to call from any
// thread. Values handed in and out are deep copies.
//
// The file is read only when it is at most kMaximumFileBytes (and within
// the property-list reader's nesting and object limits): a larger or
// unreadable one is logged and left unread, the values in memory stay, and
// the next write replaces it.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Error.h"
#include "Value.h"

namespace platform {

class UserDefaults {
public:
    static constexpr std::string_view kAppleLanguagesKey = "AppleLanguages";
    static constexpr std::size_t kMaximumFileBytes = 16u << 20;

    // Defaults persisted at `file` (read now when it exists).
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The shared instance, bound to the open application home and the main
    // bundle's identifier when first used.
    static UserDefaults& standardUserDefaults();
    // Forgets the shared instance (after writing what is pending); the next
    // standardUserDefaults() binds again to the home open then. References
    // to the former instance stay valid. For tests.
    static void resetStandardUserDefaults();

    // Adds the entries of a dictionary to the registered defaults (later
    // registrations replace earlier ones key by key). Not a dictionary: ignored.
    void registerDefaults(const Value& dictionary);
    // Registers the dictionary in a property-list file.
    Expected<void> registerDefaultsFromFile(const std::filesystem::path& plist);

    // Null when no domain has the key.
    Value objectForKey(std::string_view key) const;
    // A string, or a number's text; nothing otherwise.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Booleans, numbers (non-zero) and strings ("YES", "true", "1", ...);
    // false when missing.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;
    // The array or dictionary, or null when the key holds something else.
    Value arrayForKey(std::string_view key) const;
    Value dictionaryForKey(std::string_view key) const;
    // Every key of every domain with the value a lookup would give.
    Value dictionaryRepresentation() const;

    // Stores a persistent value; null removes the key. A value with no
    // property-list form (null inside a container, a container holding
    // itself) is refused and nothing changes. An error from writing the file
    // is logged and also returned; the value stays set in memory and the
    // write is retried later.
    Expected<void> setObject(const Value& value, std::string_view key);
    void setBool(bool value, std::string_view key);
    void setInteger(std::int64_t value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Writes pending changes and re-reads the file. False when the file
    // could not be written.
    bool synchronize();

    const std::filesystem::path& filePath() const { return file_; }

private:
    const Value* findLocked(std::string_view key) const;
    bool flushLocked();
    void reloadLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Value persistent_ = Value::dictionary();
    Value registered_ = Value::dictionary();
    Value languages_;
    // Changes not yet on disk: a value, or nothing for a removal.
    std::map<std::string, std::optional<Value>, std::less<>> pending_;
};

}  // namespace platform
