/*
 * Implements the base query: a process-wide request counter behind a mutex, one cache per class
 * for the merged parameter-name map and one for the array-class map, and a JSON parameter
 * dictionary guarded by its own mutex. A query is built by the class factory and then
 * initWithMethodName, which draws a fresh request ID. copy() follows the same path and then
 * overwrites that ID with the source's. Parameters enter through setJSONValue, which creates the
 * dictionary on the first set and removes a key when given nullopt. description() reads them back
 * as key names only.
 */
#include "google/GTLQuery.h"

#include <fmt/format.h>

#include "google/GTLUtilities.h"

using platform::Value;

namespace {

// The counter and the mutex that serializes it. next starts at 1, so the first ID handed out is
// "gtl_1".
struct RequestSequence {
    std::mutex mutex;
    std::uint64_t next = 1;
};

// A function-local static is built on its first call, and the language makes that first
// initialization thread-safe.
RequestSequence& requestSequence() {
    static RequestSequence sequence;
    return sequence;
}

// Passed to mergedClassDictionaryForSelector in propertyToJSONKeyMapForClass. The array-class map
// keeps a separate cache, so the two kinds of map are never mixed.
GTLClassDictionaryCache<GTLKeyMap>& parameterMapCache() {
    static GTLClassDictionaryCache<GTLKeyMap> cache;
    return cache;
}

GTLClassDictionaryCache<GTLClassMap>& queryArrayClassMapCache() {
    static GTLClassDictionaryCache<GTLClassMap> cache;
    return cache;
}

// Pairs the two map functions, and staticClass hands the pair to GTLQuery's class record.
const GTLFamilyRoot kQueryFamily{&GTLQuery::propertyToJSONKeyMapForClass, &GTLQuery::arrayPropertyToClassMapForClass};

// Joins keys with commas in map iteration order, for example {fileId, maxResults} becomes
// "fileId,maxResults". An empty map gives "", and the values are ignored.
std::string joinedKeys(const auto& map) {
    std::string out;
    for (auto& [key, unused] : map) {
        if (!out.empty()) out += ',';
        out += key;
    }
    return out;
}

}  // namespace

const GTLClass& GTLQuery::staticClass() {
    static const GTLClass cls(
        "GTLQuery", &GTLClass::NSObject(), {}, {},
        []() -> std::shared_ptr<GTLRuntimeCommon> { return std::make_shared<GTLQuery>(); }, &kQueryFamily);
    return cls;
}

GTLQuery::GTLQuery() : GTLRuntimeCommon(staticClass()) {}

GTLQuery::~GTLQuery() = default;

std::shared_ptr<GTLQuery> GTLQuery::queryOfClassWithMethodName(const GTLClass& cls, std::string_view methodName) {
    // Rejects an empty name or a class outside the GTLQuery hierarchy before any instance is made,
    // so no request number is consumed. Later, nullptr also comes back if the factory's instance
    // is not a GTLQuery.
    if (methodName.empty() || !cls.isSubclassOf(staticClass())) return nullptr;
    auto query = std::dynamic_pointer_cast<GTLQuery>(cls.newInstance());
    if (!query || !query->initWithMethodName(methodName)) return nullptr;
    return query;
}

bool GTLQuery::initWithMethodName(std::string_view methodName) {
    if (methodName.empty()) return false;
    // Every successful init uses up one number from the shared sequence, even when the ID is later
    // replaced, as copy() does.
    requestID_.set(nextRequestID());
    methodName_ = std::string(methodName);
    return true;
}

std::string GTLQuery::nextRequestID() {
    RequestSequence& sequence = requestSequence();
    std::lock_guard lock(sequence.mutex);
    // The post-increment happens under the lock, so two threads never get the same number. If next
    // is 5, this returns "gtl_5" and leaves 6.
    return fmt::format("gtl_{}", sequence.next++);
}

// Holds the same lock as nextRequestID. The new number applies to every query made afterwards
// anywhere in the process.
void GTLQuery::setNextRequestNumberForTesting(std::uint64_t number) {
    RequestSequence& sequence = requestSequence();
    std::lock_guard lock(sequence.mutex);
    sequence.next = number;
}

std::shared_ptr<const GTLKeyMap> GTLQuery::propertyToJSONKeyMapForClass(const GTLClass& cls) {
    return GTLUtilities::mergedClassDictionaryForSelector(&GTLClass::ownParameterNameMap, cls, staticClass(),
                                                          parameterMapCache());
}

std::shared_ptr<const GTLClassMap> GTLQuery::arrayPropertyToClassMapForClass(const GTLClass& cls) {
    return GTLUtilities::mergedClassDictionaryForSelector(&GTLClass::ownArrayPropertyToClassMap, cls, staticClass(),
                                                          queryArrayClassMapCache());
}

Value GTLQuery::JSON() const {
    std::lock_guard lock(jsonMutex_);
    return json_;
}

void GTLQuery::setJSON(Value json) {
    std::lock_guard lock(jsonMutex_);
    json_ = std::move(json);
}

void GTLQuery::setJSONValue(std::string_view key, std::optional<Value> value) {
    std::lock_guard lock(jsonMutex_);
    // nullopt means removal. When json_ is not yet a dictionary there is nothing to remove, and it
    // stays as it is.
    if (!value) {
        if (json_.isDictionary()) json_.remove(key);
        return;
    }
    // The first set replaces the initial non-dictionary value with an empty dictionary, which is
    // why JSON() is null until a parameter exists.
    if (!json_.isDictionary()) json_ = Value::dictionary();
    json_.set(key, std::move(*value));
}

std::optional<Value> GTLQuery::JSONValueForKey(std::string_view key) const {
    std::lock_guard lock(jsonMutex_);
    const Value* value = json_.get(key);
    if (!value) return std::nullopt;
    // Returns a copy, so the caller never holds a pointer into json_ after the lock is released.
    return *value;
}

void GTLQuery::setCacheChild(std::string_view key, GTLValue child) const { childCache_.set(key, std::move(child)); }

GTLValue GTLQuery::cacheChildForKey(std::string_view key) const { return childCache_.get(key); }

// Drops the completion block once execution stops, so the query no longer holds it.
void GTLQuery::executionDidStop() { setCompletionBlock(nullptr); }

std::shared_ptr<GTLQuery> GTLQuery::copy() const {
    // Goes through gtlClass() rather than staticClass(), so a subclass query is copied as the same
    // subclass.
    auto query = std::dynamic_pointer_cast<GTLQuery>(gtlClass().newInstance());
    if (!query || !query->initWithMethodName(methodName_)) return nullptr;
    Value json = JSON();
    // A deep copy means edits to the copy's parameters do not reach the source. When the source
    // has no parameters, the copy's JSON is left null.
    if (json.isDictionary() && json.size() > 0) query->setJSON(json.deepCopy());
    // The body object pointer is shared, not duplicated, so both queries refer to one object.
    query->bodyObject_ = bodyObject_;
    // Replaces the ID that initWithMethodName just drew, so the copy answers to the source's
    // request ID.
    query->requestID_ = requestID_;
    // Upload parameters are copied, the same as setUploadParameters does.
    query->uploadParameters_.set(uploadParameters() ? uploadParameters()->copy() : nullptr);
    query->urlQueryParameters_ = urlQueryParameters_;
    query->additionalHTTPHeaders_ = additionalHTTPHeaders_;
    query->expectedObjectClass_ = expectedObjectClass_;
    query->skipAuthorization_ = skipAuthorization_;
    query->completionBlock_ = completionBlock_;
    return query;
}

std::string GTLQuery::description() const {
    Value json = JSON();
    GTLStringMap urlParameters = urlQueryParameters();
    auto body = bodyObject();
    auto upload = uploadParameters();
    std::string params, urlParams, bodyText, uploadText;
    // Each property is read once above, so the text reflects a single snapshot per field. Only
    // parameter names appear, never their values.
    if (json.isDictionary() && json.size() > 0) params = fmt::format(" params:({})", joinedKeys(json.asDictionary()));
    if (!urlParameters.empty()) urlParams = fmt::format(" urlQParams:({})", joinedKeys(urlParameters));
    if (body) bodyText = fmt::format(" bodyObject:{}", body->gtlClass().name());
    if (upload) uploadText = " " + upload->description();
    return fmt::format("{} {}: {{method:{}{}{}{}{}}}", gtlClass().name(), static_cast<const void*>(this), methodName_,
                       params, urlParams, bodyText, uploadText);
}
