/*
 * Implements runtime class records and the one process-wide table from names to classes. Subclass
 * tests, family roots, inherited hooks and instance factories all work by walking the superclass
 * chain. Each class registers its name as it is constructed. The first name look-up also
 * constructs and registers the runtime's own classes, so classNamed finds them even before
 * anything else used them. The table sits behind a reader-writer lock, and registration keeps the
 * first class of a name.
 */
#include "google/GTLClass.h"

#include <mutex>

#include "google/GTLBatchResult.h"
#include "google/GTLCollectionObject.h"
#include "google/GTLDateTime.h"
#include "google/GTLErrorObject.h"
#include "google/GTLErrorObjectData.h"
#include "google/GTLObject.h"
#include "google/GTLQuery.h"
#include "google/GTLResultArray.h"
#include "google/GTLRuntimeCommon.h"

namespace {

GTLClassTable& registry() {
    // A function-local static is made on first use, so classes built as statics in other files can
    // register without depending on the order of static initialisation.
    static GTLClassTable classes;
    return classes;
}

// The runtime's own classes are known by name from the first look-up on.
void registerRuntimeClasses() {
    static std::once_flag once;
    // call_once runs this list a single time even when several threads look up names at once. Each
    // staticClass() call constructs its class, and that construction already registers it.
    std::call_once(once, [] {
        for (const GTLClass* cls :
             {&GTLClass::NSObject(), &GTLClass::NSString(), &GTLClass::NSNumber(), &GTLClass::NSArray(),
              &GTLDateTime::staticClass(), &GTLObject::staticClass(), &GTLCollectionObject::staticClass(),
              &GTLResultArray::staticClass(), &GTLErrorObject::staticClass(), &GTLErrorObjectData::staticClass(),
              &GTLBatchResult::staticClass(), &GTLQuery::staticClass()})
            GTLClass::registerClass(*cls);
    });
}

}  // namespace

bool GTLPropertyDeclaration::isDynamic() const {
    std::string_view flags = attributes;
    // For "T@,C,D", ",D" sits at 4 and is followed by the end, so the property is dynamic. For
    // ",DX", the search moves on past that match.
    for (std::size_t at = flags.find(",D"); at != std::string_view::npos; at = flags.find(",D", at + 1)) {
        std::size_t after = at + 2;
        if (after == flags.size() || flags[after] == ',') return true;
    }
    return false;
}

GTLClass::GTLClass(std::string name, const GTLClass* superclass, std::vector<GTLPropertyDeclaration> properties,
                   GTLClassHooks hooks, Factory factory, const GTLFamilyRoot* root)
    : name_(std::move(name)),
      superclass_(superclass),
      properties_(std::move(properties)),
      hooks_(hooks),
      factory_(factory),
      root_(root) {
    // Because it registers here, a class can be found once it exists. A later class of the same
    // name leaves the first one in the table.
    registerClass(*this);
}

bool GTLClass::isSubclassOf(const GTLClass& other) const {
    for (const GTLClass* c = this; c; c = c->superclass_)
        if (c == &other) return true;
    return false;
}

const GTLClass* GTLClass::ancestorClass() const {
    // The first class up the chain that carries a family root answers; value classes reach
    // NSObject without one and get nullptr.
    for (const GTLClass* c = this; c; c = c->superclass_)
        if (c->root_) return c;
    return nullptr;
}

GTLKeyMap GTLClass::ownPropertyToJSONKeyMap() const {
    return hooks_.propertyToJSONKeyMap ? hooks_.propertyToJSONKeyMap() : GTLKeyMap{};
}

GTLKeyMap GTLClass::ownParameterNameMap() const {
    return hooks_.parameterNameMap ? hooks_.parameterNameMap() : GTLKeyMap{};
}

GTLClassMap GTLClass::ownArrayPropertyToClassMap() const {
    GTLClassMap map = hooks_.arrayPropertyToClassMap ? hooks_.arrayPropertyToClassMap() : GTLClassMap{};
    bool declaresElements = false;
    for (auto& property : properties_) declaresElements = declaresElements || property.elementClass;
    if (!declaresElements) return map;
    GTLKeyMap keys = ownPropertyToJSONKeyMap();
    // merge only moves names the JSON key map lacks, so for a property in both maps the JSON key
    // is used.
    keys.merge(ownParameterNameMap());
    for (auto& property : properties_) {
        if (!property.elementClass) continue;
        auto key = keys.find(property.name);
        // An entry the class gives itself wins over the declared one.
        map.emplace(key == keys.end() ? property.name : key->second, &property.elementClass());
    }
    return map;
}

const GTLClass* GTLClass::classForAdditionalProperties() const {
    for (const GTLClass* c = this; c; c = c->superclass_)
        if (c->hooks_.classForAdditionalProperties) return c->hooks_.classForAdditionalProperties();
    return nullptr;
}

std::shared_ptr<GTLRuntimeCommon> GTLClass::newInstance() const {
    for (const GTLClass* c = this; c; c = c->superclass_) {
        if (!c->factory_) continue;
        std::shared_ptr<GTLRuntimeCommon> instance = c->factory_();
        // isa_ is set to the requested class, so an instance made by an ancestor's factory still
        // reports the subclass.
        if (instance) instance->isa_ = this;
        // The nearest factory decides: if it returns null, no class further up is tried.
        return instance;
    }
    return nullptr;
}

const GTLClass* GTLClass::classNamed(std::string_view name) {
    registerRuntimeClasses();
    // The runtime classes must be registered before the table is searched, or their names would
    // not be found until first used.
    return registry().find(name);
}

void GTLClass::registerClass(const GTLClass& cls) { registry().insert(cls.name_, cls, false); }

const GTLClass* GTLClassTable::find(std::string_view key) const {
    std::shared_lock lock(mutex_);
    // The unordered_map has no transparent hash, so the key is copied into a std::string for the
    // look-up.
    auto found = classes_.find(std::string(key));
    return found == classes_.end() ? nullptr : found->second;
}

void GTLClassTable::insert(std::string_view key, const GTLClass& cls, bool replace) {
    std::unique_lock lock(mutex_);
    // With replace, a new class overwrites the entry; without it, emplace leaves an existing entry
    // in place.
    if (replace) classes_.insert_or_assign(std::string(key), &cls);
    else classes_.emplace(std::string(key), &cls);
}

const GTLClass& GTLClass::NSObject() {
    // NSObject has no superclass, so every chain walk ends here. The other value classes call
    // NSObject() first, which constructs it before them.
    static const GTLClass cls("NSObject", nullptr);
    return cls;
}

const GTLClass& GTLClass::NSString() {
    static const GTLClass cls("NSString", &NSObject());
    return cls;
}

const GTLClass& GTLClass::NSNumber() {
    static const GTLClass cls("NSNumber", &NSObject());
    return cls;
}

const GTLClass& GTLClass::NSArray() {
    static const GTLClass cls("NSArray", &NSObject());
    return cls;
}
