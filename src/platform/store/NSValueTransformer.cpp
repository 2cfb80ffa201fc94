/*
 * Keeps a process-wide map from names to shared transformers, guarded by one mutex and seeded with
 * a keyed-archive transformer under the empty name. setValueTransformer and
 * valueTransformerForName both take that lock. The registry is a function-local static, built on
 * first use.
 */
#include "NSValueTransformer.h"

#include <map>
#include <mutex>

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Log.h"

namespace platform {

namespace {

// Values as keyed archives: what a transformable attribute without a
// transformer name of its own is kept as.
class KeyedArchiveTransformer : public NSValueTransformer {
public:
    // Null stays null. An archiving failure is logged and also gives null, so the attribute is
    // stored unset rather than the save failing.
    Value transformedValue(const Value& value) const override {
        if (value.isNull()) return Value();
        auto data = KeyedArchiver::archivedDataWithRootObject(value);
        if (!data) {
            log("KeyedArchiveTransformer: {}", data.error().description());
            return Value();
        }
        return Value(std::move(*data));
    }
    // Anything but Data, and data that does not unarchive, reads back as null.
    Value reverseTransformedValue(const Value& value) const override {
        if (!value.isData()) return Value();
        auto object = KeyedUnarchiver::unarchiveObjectWithData(value.asData());
        if (!object) {
            log("KeyedArchiveTransformer: {}", object.error().description());
            return Value();
        }
        return *object;
    }
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const NSValueTransformer>, std::less<>> byName{
        {"", std::make_shared<KeyedArchiveTransformer>()}};
};

Registry& registry() {
    // A function-local static is initialized once, on first call, and the language makes that
    // initialization thread-safe.
    static Registry r;
    return r;
}

}  // namespace

Value NSValueTransformer::reverseTransformedValue(const Value&) const { return Value(); }

void NSValueTransformer::setValueTransformer(std::shared_ptr<const NSValueTransformer> transformer,
                                             std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A null transformer removes the name, the empty name of the built-in transformer included;
    // removing a name that is not registered does nothing.
    if (transformer)
        r.byName[std::string(name)] = std::move(transformer);
    else if (auto it = r.byName.find(name); it != r.byName.end())
        r.byName.erase(it);
}

std::shared_ptr<const NSValueTransformer> NSValueTransformer::valueTransformerForName(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

}  // namespace platform
