/*
 * Keeps generic and internet password items in one property-list file under the application's
 * library folder and answers SecItem calls against it. Each call checks its dictionaries, takes a
 * Turn (the process mutex, then a flock on a lock file: shared for reads, exclusive for changes),
 * loads the whole item array and works on it in memory. A change writes the array back,
 * atomically, only when it answered success. Items are told apart by their class's key fields,
 * with missing ones filled in as empty, and each item gets a random persistent reference.
 * setUnavailable makes calls fail with errSecNotAvailable before they touch the file.
 */
#include "Keychain.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "platform/Random.h"

namespace platform {

namespace {

constexpr OSStatus errSecIO = -36;
constexpr std::string_view kFolder = "Keychains";
constexpr std::string_view kStoreName = "keychain.plist";
constexpr std::string_view kLockName = "keychain.lock";
constexpr std::string_view kItemsKey = "items";
// Persistent references are this many random bytes; newReference draws again on a collision.
constexpr std::size_t kReferenceSize = 16;

// Set by setUnavailable and read by every call without taking a Turn.
std::atomic<bool> gUnavailable{false};
std::mutex gProcessMutex;  // threads of this process take turns before the flock

// The fields that name an item of a class (two items cannot share them all).
constexpr std::array<std::string_view, 3> kGenericKeys = {kSecAttrService, kSecAttrAccount, kSecAttrAccessGroup};
// The port is one of these; normalise fills a missing port with 0, not with "".
constexpr std::array<std::string_view, 8> kInternetKeys = {kSecAttrServer, kSecAttrSecurityDomain, kSecAttrAccount,
                                                           kSecAttrProtocol, kSecAttrPort, kSecAttrPath,
                                                           kSecAttrAuthenticationType, kSecAttrAccessGroup};
// The key fields a change must name, so that it reaches no other item.
constexpr std::array<std::string_view, 2> kGenericRequired = {kSecAttrService, kSecAttrAccount};
// Fewer than kInternetKeys, so a change may leave protocol, port or path unnamed and then reaches
// every item that matches the rest.
constexpr std::array<std::string_view, 3> kInternetRequired = {kSecAttrServer, kSecAttrSecurityDomain,
                                                               kSecAttrAccount};
// Attributes an item may carry besides its key fields.
constexpr std::array<std::string_view, 8> kFreeAttributes = {kSecAttrAccessible, kSecAttrDescription, kSecAttrComment,
                                                             kSecAttrLabel,      kSecAttrType,        kSecAttrGeneric,
                                                             kSecAttrCreationDate, kSecAttrModificationDate};

template <std::size_t N>
bool among(std::string_view key, const std::array<std::string_view, N>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool isGeneric(const Value& v) { return v.isString() && v.asString() == kSecClassGenericPassword; }
bool isInternet(const Value& v) { return v.isString() && v.asString() == kSecClassInternetPassword; }
// Keys beginning "r_" or "m_", and the class, steer a call: validAttributes and matches skip them,
// addTo stores only the class, and SecItemUpdate refuses them as new values.
bool isControlKey(std::string_view k) { return k.starts_with("r_") || k.starts_with("m_") || k == kSecClass; }

// Any class other than generic gets the internet fields; callers check the class before they rely
// on this.
std::span<const std::string_view> keyFields(const Value& itemClass) {
    if (isGeneric(itemClass)) return kGenericKeys;
    return kInternetKeys;
}

// Whether a query names what a change needs: the class, and every key
// field, or a persistent reference.
bool namesItem(const Value& query) {
    const Value cls = query[kSecClass];
    if (!isGeneric(cls) && !isInternet(cls)) return false;
    // A Data persistent reference alone is enough, since matches then compares it with each item's
    // stored reference.
    if (query[kSecValuePersistentRef].isData()) return true;
    if (isGeneric(cls)) return std::all_of(kGenericRequired.begin(), kGenericRequired.end(), [&](auto k) { return query.contains(k); });
    return std::all_of(kInternetRequired.begin(), kInternetRequired.end(), [&](auto k) { return query.contains(k); });
}

// Attributes valid for an item of the class, with the right kinds of value.
bool validAttributes(const Value& itemClass, const Value& attributes) {
    if (!attributes.isDictionary()) return false;
    for (const auto& [k, v] : attributes.asDictionary()) {
        if (isControlKey(k)) continue;
        if (k == kSecValueData || k == kSecValuePersistentRef) {
            if (!v.isData()) return false;
        } else if (k == kSecAttrPort) {
            // A port is allowed only on internet items, and only as an integer.
            if (!isInternet(itemClass) || !v.isInteger()) return false;
        } else if (k == kSecAttrType) {
            // A four-character code as a number, as the platform stores it (or as text).
            if (!v.isInteger() && !v.isString()) return false;
        } else if (k == kSecAttrGeneric) {
            if (!v.isString() && !v.isData()) return false;
        } else if (k == kSecAttrCreationDate || k == kSecAttrModificationDate) {
            if (!v.isDate()) return false;
        } else if (among(k, kFreeAttributes) || (isGeneric(itemClass) && among(k, kGenericKeys)) ||
                   (isInternet(itemClass) && among(k, kInternetKeys))) {
            // Free attributes and this class's key fields must be text; a key field of the other
            // class only (a server on a generic item) falls to the else branch.
            if (!v.isString()) return false;
        } else {
            return false;  // an attribute no item of the class has
        }
    }
    return true;
}

// Missing key fields are empty, so that items compare by them.
void normalise(Value& item) {
    // Example: a generic item given only service "mail" gets account "" and access group "", so a
    // later add of service "mail" with account "" is a duplicate.
    for (std::string_view k : keyFields(item[kSecClass]))
        if (!item.contains(k)) item.set(k, k == kSecAttrPort ? Value(0) : Value(""));
}

bool sameIdentity(const Value& a, const Value& b) {
    if (a[kSecClass] != b[kSecClass]) return false;
    for (std::string_view k : keyFields(a[kSecClass]))
        if (a[k] != b[k]) return false;
    return true;
}

bool matches(const Value& item, const Value& query) {
    // Every other query entry except control keys and the data must be present in the item and
    // equal, so {generic, service "mail"} matches every generic item with service "mail", whatever
    // its account.
    if (item[kSecClass] != query[kSecClass]) return false;
    for (const auto& [k, v] : query.asDictionary()) {
        if (isControlKey(k) || k == kSecValueData) continue;
        const Value* have = item.get(k);
        if (!have || *have != v) return false;
    }
    return true;
}

// Attributes plus data gives a full copy without the reference; data alone gives the Data value
// itself; none of the three flags gives an empty Value.
Value resultFor(const Value& item, const Value& query) {
    const bool data = query[kSecReturnData].toBool();
    const bool attributes = query[kSecReturnAttributes].toBool();
    const bool reference = query[kSecReturnPersistentRef].toBool();
    if (attributes) {
        Value out = item.deepCopy();
        if (!data) out.remove(kSecValueData);
        if (!reference) out.remove(kSecValuePersistentRef);
        return out;
    }
    if (data) return item[kSecValueData];
    if (reference) return item[kSecValuePersistentRef];
    return Value();
}

// How many matches a query wants (0: all).
std::size_t limitOf(const Value& query) {
    // A missing, non-integer or non-positive limit means 1; kSecMatchLimitAll means 0; the integer
    // 5 means 5.
    const Value limit = query[kSecMatchLimit];
    if (limit.isString() && limit.asString() == kSecMatchLimitAll) return 0;
    if (limit.isInteger() && limit.asInt() > 0) return static_cast<std::size_t>(limit.asInt());
    return 1;
}

// One turn at the store: the process's mutex, then the flock across
// processes, held for the life of the object.
class Turn {
public:
    // lock_ is built first, so the mutex is held before the folder is touched; the destructor body
    // closes the descriptor, releasing the flock, before lock_ lets the mutex go.
    explicit Turn(bool exclusive) : lock_(gProcessMutex) {
        const auto folder = Keychain::storePath().parent_path();
        if (!files::createDirectory(folder, true, 0700)) return;
        ::chmod(folder.c_str(), 0700);
        fd_ = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // Retries only when a signal interrupted the wait.
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    ~Turn() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    std::lock_guard<std::mutex> lock_;
    int fd_ = -1;
};

OSStatus load(Value& items) {
    const auto path = Keychain::storePath();
    // An absent file is an empty store, so the first add creates it.
    if (!files::exists(path)) {
        items = Value::array();
        return errSecSuccess;
    }
    auto store = PropertyList::read(path);
    // A file that is not a dictionary with an items array gives errSecDecode, and changes then
    // stop in changeStore instead of writing over it.
    if (!store || !store->isDictionary() || !(*store)[kItemsKey].isArray()) return errSecDecode;
    items = (*store)[kItemsKey];
    return errSecSuccess;
}

OSStatus save(const Value& items) {
    auto bytes = PropertyList::serialize(Value::dictionary({{std::string(kItemsKey), items}}), PropertyList::Format::Binary);
    if (!bytes) return errSecParam;
    // Written atomically, so a reader under a shared turn never sees a half-written store.
    if (!files::writeAtomically(Keychain::storePath(), *bytes, 0600)) return errSecIO;
    return errSecSuccess;
}

Data newReference(const Value& items) {
    for (;;) {
        Data ref = Random::bytes(kReferenceSize);
        const bool taken = std::any_of(items.asArray().begin(), items.asArray().end(),
                                       [&](const Value& item) { return item[kSecValuePersistentRef] == Value(ref); });
        if (!taken) return ref;
    }
}

// Runs a change of the store under an exclusive turn: loads, lets `change`
// work on the items, and writes them when it answered success.
template <typename F>
OSStatus changeStore(F&& change) {
    // Checked before the Turn, so an unavailable store never opens the lock file.
    if (gUnavailable) return errSecNotAvailable;
    Turn turn(true);
    if (!turn.ok()) return errSecIO;
    Value items;
    // Any nonzero status returns before save, so a failed change leaves the file exactly as it
    // was.
    if (OSStatus s = load(items)) return s;
    if (OSStatus s = change(items)) return s;
    return save(items);
}

OSStatus addTo(Value& items, const Value& attributes, Value* result) {
    const Value cls = attributes[kSecClass];
    if ((!isGeneric(cls) && !isInternet(cls)) || !validAttributes(cls, attributes)) return errSecParam;
    Value item = Value::dictionary();
    for (const auto& [k, v] : attributes.asDictionary())
        if (!k.starts_with("r_") && !k.starts_with("m_") && k != kSecValuePersistentRef) item.set(k, v.deepCopy());
    normalise(item);
    // Compared after normalise, so missing key fields count as empty on both sides.
    for (const Value& other : items.asArray())
        if (sameIdentity(other, item)) return errSecDuplicateItem;
    // These dates replace any dates the caller passed in.
    const Date now = Date::now();
    item.set(kSecAttrCreationDate, now);
    item.set(kSecAttrModificationDate, now);
    item.set(kSecValuePersistentRef, newReference(items));
    items.append(item);
    // The return flags are read from the attributes themselves.
    if (result) *result = resultFor(item, attributes);
    return errSecSuccess;
}

}  // namespace

std::filesystem::path Keychain::storePath() { return ApplicationHome::library() / kFolder / kStoreName; }

void Keychain::setUnavailable(bool unavailable) { gUnavailable = unavailable; }
bool Keychain::isUnavailable() { return gUnavailable; }

OSStatus SecItemAdd(const Value& attributes, Value* result) {
    if (!attributes.isDictionary()) return errSecParam;
    return changeStore([&](Value& items) { return addTo(items, attributes, result); });
}

OSStatus SecItemCopyMatching(const Value& query, Value* result) {
    // Cleared first, so every failing path leaves an empty result.
    if (result) *result = Value();
    if (!query.isDictionary()) return errSecParam;
    const Value cls = query[kSecClass];
    if ((!isGeneric(cls) && !isInternet(cls)) || !validAttributes(cls, query)) return errSecParam;
    if (gUnavailable) return errSecNotAvailable;
    Value items;
    {
        Turn turn(false);
        if (!turn.ok()) return errSecIO;
        if (OSStatus s = load(items)) return s;
    }
    const std::size_t limit = limitOf(query);
    Value found = Value::array();
    for (const Value& item : items.asArray()) {
        if (!matches(item, query)) continue;
        found.append(resultFor(item, query));
        if (limit && found.size() == limit) break;
    }
    if (found.size() == 0) return errSecItemNotFound;
    // A limit of 1 gives the single value; any other limit gives an array, even with one hit
    // (limit 3 and one match gives an array of one).
    if (result) *result = limit == 1 ? found.at(0) : found;
    return errSecSuccess;
}

OSStatus SecItemUpdate(const Value& query, const Value& attributesToUpdate) {
    if (!query.isDictionary() || !attributesToUpdate.isDictionary()) return errSecParam;
    const Value cls = query[kSecClass];
    if (!namesItem(query) || !validAttributes(cls, query) || attributesToUpdate.contains(kSecClass) ||
        !validAttributes(cls, attributesToUpdate))
        return errSecParam;
    // A change may not touch the reference or any control key.
    for (const auto& [k, v] : attributesToUpdate.asDictionary())
        if (isControlKey(k) || k == kSecValuePersistentRef) return errSecParam;
    return changeStore([&](Value& items) -> OSStatus {
        Array& list = items.asArray();
        std::vector<std::size_t> hits;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (matches(list[i], query)) hits.push_back(i);
        if (hits.empty()) return errSecItemNotFound;
        Array updated = list;  // copies of the handles: the originals stay until all is well
        const Date now = Date::now();
        for (std::size_t i : hits) {
            Value item = list[i].deepCopy();
            for (const auto& [k, v] : attributesToUpdate.asDictionary()) item.set(k, v.deepCopy());
            item.set(kSecAttrModificationDate, now);
            updated[i] = item;
        }
        // Each changed item is checked against every other entry, other hits included: moving one
        // item's account onto another's gives errSecDuplicateItem, and nothing is written.
        for (std::size_t i : hits)
            for (std::size_t j = 0; j < updated.size(); ++j)
                if (j != i && sameIdentity(updated[i], updated[j])) return errSecDuplicateItem;
        list = std::move(updated);
        return errSecSuccess;
    });
}

OSStatus SecItemDelete(const Value& query) {
    if (!query.isDictionary()) return errSecParam;
    if (!namesItem(query) || !validAttributes(query[kSecClass], query)) return errSecParam;
    return changeStore([&](Value& items) -> OSStatus {
        Array& list = items.asArray();
        const auto before = list.size();
        // Removes every match, not only the first.
        std::erase_if(list, [&](const Value& item) { return matches(item, query); });
        return list.size() == before ? errSecItemNotFound : errSecSuccess;
    });
}

OSStatus Keychain::save(const Value& query, const Value& attributes) {
    if (!query.isDictionary() || !attributes.isDictionary() || !namesItem(query)) return errSecParam;
    const Value cls = query[kSecClass];
    if (!validAttributes(cls, query) || !validAttributes(cls, attributes) || attributes.contains(kSecClass))
        return errSecParam;
    // A key field that both the query and the attributes give must agree, or the call is refused.
    for (std::string_view k : keyFields(cls))
        if (const Value* v = attributes.get(k); v && query.contains(k) && *v != query[k]) return errSecParam;
    return changeStore([&](Value& items) -> OSStatus {
        Array& list = items.asArray();
        // Only the first matching item is replaced; later matches stay as they were.
        for (Value& item : list) {
            if (!matches(item, query)) continue;
            // Every other old attribute, the data included, is dropped unless the new attributes
            // bring it again.
            Value replaced = Value::dictionary();
            for (const auto& [k, v] : item.asDictionary())  // the item's name, its birth and its reference stay
                if (k == kSecClass || std::ranges::find(keyFields(cls), k) != keyFields(cls).end() ||
                    k == kSecAttrCreationDate || k == kSecValuePersistentRef)
                    replaced.set(k, v);
            for (const auto& [k, v] : attributes.asDictionary())
                if (!isControlKey(k)) replaced.set(k, v.deepCopy());
            replaced.set(kSecAttrModificationDate, Date::now());
            item = replaced;
            return errSecSuccess;
        }
        // With no match, the query plus the attributes become a new item; addTo drops any
        // reference in the query and draws a new one.
        Value merged = query.deepCopy();
        for (const auto& [k, v] : attributes.asDictionary()) merged.set(k, v.deepCopy());
        return addTo(items, merged, nullptr);
    });
}

}  // namespace platform
