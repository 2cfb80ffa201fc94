/*
 * Implements Download as typed accessors over the managed object's key-value storage. Each getter
 * reads one attribute by its key and converts it, and each setter wraps its argument in a Value
 * and stores it under the same key. The entity class and the dictionary transformer are registered
 * once per process, and every insert through insertNewObject makes sure that has happened first.
 */
#include "Download.h"

#include <mutex>

#include "NSDictionaryValueTransformer.h"
#include "platform/store/NSEntityDescription.h"

using platform::Value;

namespace {

// A null attribute becomes nullopt and any other value goes through asUInt, so an unset byte count
// stays distinct from zero.
std::optional<std::uint64_t> unsignedValue(const Value& v) {
    if (v.isNull()) return std::nullopt;
    return v.asUInt();
}

}  // namespace

void Download::registerClasses() {
    static std::once_flag once;
    // call_once keeps repeated or concurrent calls from registering twice.
    std::call_once(once, [] {
        platform::NSManagedObject::registerClass(std::string(kEntityName),
                                                 [] { return std::make_shared<Download>(); });
        platform::NSValueTransformer::setValueTransformer(std::make_shared<NSDictionaryValueTransformer>(),
                                                          NSDictionaryValueTransformer::kName);
    });
}

std::shared_ptr<Download> Download::insertNewObject(platform::NSManagedObjectContext& context) {
    registerClasses();
    // The result is null when the inserted object is not a Download.
    return cast(platform::NSEntityDescription::insertNewObjectForEntityForName(kEntityName, context));
}

// The query and header fields and both byte counts stay unset, so they read as null or nullopt
// until a setter runs.
std::shared_ptr<Download> Download::insertNewDownload(platform::NSManagedObjectContext& context, std::string_view url) {
    auto record = insertNewObject(context);
    record->setUrl(url);
    record->setMethod("GET");
    record->setRunning(false);
    record->setDone(false);
    record->setTimeStamp(platform::Date::now());
    return record;
}

std::shared_ptr<Download> Download::cast(const std::shared_ptr<platform::NSManagedObject>& object) {
    // The cast shares ownership with the argument and yields null for a null or non-Download
    // object.
    return std::dynamic_pointer_cast<Download>(object);
}

std::string Download::url() const { return valueForKey("url").toString(); }
void Download::setUrl(std::string_view url) { setValue(Value(url), "url"); }
std::string Download::method() const { return valueForKey("method").toString(); }
void Download::setMethod(std::string_view method) { setValue(Value(method), "method"); }
Value Download::queryParameters() const { return valueForKey("queryParameters"); }
void Download::setQueryParameters(const Value& parameters) { setValue(parameters, "queryParameters"); }
Value Download::HTTPParameters() const { return valueForKey("HTTPParameters"); }
void Download::setHTTPParameters(const Value& parameters) { setValue(parameters, "HTTPParameters"); }
std::optional<std::uint64_t> Download::bytesReceived() const { return unsignedValue(valueForKey("bytesReceived")); }
void Download::setBytesReceived(std::uint64_t bytes) { setValue(Value(bytes), "bytesReceived"); }
std::optional<std::uint64_t> Download::bytesExpected() const { return unsignedValue(valueForKey("bytesExpected")); }
void Download::setBytesExpected(std::uint64_t bytes) { setValue(Value(bytes), "bytesExpected"); }
bool Download::running() const { return valueForKey("running").toBool(); }
void Download::setRunning(bool running) { setValue(Value(running), "running"); }
bool Download::done() const { return valueForKey("done").toBool(); }
void Download::setDone(bool done) { setValue(Value(done), "done"); }
// Any non-date value, null included, reads as nullopt.
std::optional<platform::Date> Download::timeStamp() const {
    Value v = valueForKey("timeStamp");
    if (!v.isDate()) return std::nullopt;
    return v.asDate();
}
void Download::setTimeStamp(platform::Date date) { setValue(Value(date), "timeStamp"); }
