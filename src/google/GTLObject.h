#pragma once

// The base of every resource the Google API client exchanges with the
// server: a thin object around one parsed JSON dictionary. The JSON is the
// single source of truth; a subclass declares typed properties in a table
// (GTL_PROPERTIES), whose accessors read and write that dictionary through
// the dynamic-properties runtime (GTLRuntimeCommon). Decoded children are
// kept in a per-object cache so that repeated reads return the same
// instance, and a child object shares its dictionary with its parent's JSON,
// so a change to the child is a change to the parent.
//
// Objects are made from JSON by the factory objectForJSON(), which picks the
// class from the JSON's "kind" (registerObjectClassForKind) and from the
// caller's surrogates (replacement classes), or with object() /
// objectWithJSON() of the class wanted.
//
// A model class is written as
//
//   class GTLMyFile : public GTLObject {
//       GTL_OBJECT_CLASS(GTLMyFile)
//       GTL_PROPERTIES(GTL_MYFILE_PROPERTIES)
//   };
//
// in its header, and GTL_DEFINE_CLASS(GTLMyFile, GTLObject,
// GTL_MYFILE_PROPERTIES, .propertyToJSONKeyMap = ...) in its source.
//
// Kinds are registered by an explicit call made once (a static registrar in
// a static library would be dropped by the linker); the registry may be
// read and written from any thread. Objects themselves are used by one
// thread at a time.

#include <any>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google/GTLClass.h"
#include "google/GTLRuntimeCommon.h"
#include "google/GTLValue.h"
#include "platform/Value.h"

class GTLObject : public GTLRuntimeCommon {
public:
    static constexpr std::string_view kClassName = "GTLObject";
    static const GTLClass& staticClass();

    GTLObject();
    ~GTLObject() override;

    // A new, empty instance (no JSON yet), and one over json (the same
    // dictionary, not a copy).
    static std::shared_ptr<GTLObject> object() { return objectOfClass(staticClass()); }
    static std::shared_ptr<GTLObject> objectWithJSON(platform::Value json) {
        return objectOfClassWithJSON(staticClass(), std::move(json));
    }
    // The same, for a class given at run time.
    static std::shared_ptr<GTLObject> objectOfClass(const GTLClass& cls);
    static std::shared_ptr<GTLObject> objectOfClassWithJSON(const GTLClass& cls, platform::Value json);

    // The merged maps of a class: its own entries over those of its
    // superclasses up to GTLObject, computed once per class.
    static std::shared_ptr<const GTLKeyMap> propertyToJSONKeyMapForClass(const GTLClass& cls);
    static std::shared_ptr<const GTLClassMap> arrayPropertyToClassMapForClass(const GTLClass& cls);
    static const GTLClass& ancestorClass() { return staticClass(); }

    // The class for a JSON "kind"; a later registration of a kind replaces
    // an earlier one.
    static void registerObjectClassForKind(std::string_view kind, const GTLClass& cls);
    static const GTLClass* registeredObjectClassForKind(std::string_view kind);

    // The factory of every decoded object. Nothing (nullptr) for a null or
    // empty JSON dictionary; otherwise an object of the registered class of
    // the JSON's "kind", else of defaultClass, else of receivingClass, each
    // replaced by its surrogate when there is one, over the same JSON. A
    // batch result also splits itself by batchClassMap.
    static std::shared_ptr<GTLObject> objectForJSON(const platform::Value& json, const GTLClass* defaultClass,
                                                    const GTLSurrogates& surrogates,
                                                    const GTLClassMap* batchClassMap = nullptr,
                                                    const GTLClass& receivingClass = staticClass());

    // The JSON null.
    static platform::Value nullValue() { return platform::Value(); }

    // Names of the dynamic properties of a class (its own first, in
    // declaration order, then each superclass's up to GTLObject), and the
    // JSON keys they use.
    static std::vector<std::string> allDeclaredProperties(const GTLClass& cls);
    static std::vector<std::string> allKnownKeys(const GTLClass& cls);

    // Partial-response field lists: "A/x,A/y(z),b" for
    // {"b": 1, "A": {"x": 1, "y": [{"z": 1}]}, "c": []}.
    static std::vector<std::string> fieldsElementsForJSON(const platform::Value& json);
    static std::string fieldsDescriptionForJSON(const platform::Value& json);

    // What changed from original to new: removed keys as JSON null, changed
    // nested dictionaries as their own patch, other changes as the new value.
    static platform::Value patchDictionaryForJSON(const platform::Value& newJSON,
                                                  const platform::Value& originalJSON);

    static bool resolveInstanceMethod(std::string_view selector, const GTLClass& cls) {
        return GTLRuntimeCommon::resolveInstanceMethod(selector, cls);
    }

    // The JSON (null when there is none yet).
    const platform::Value& JSON() const { return json_; }
    void setJSON(platform::Value json) { json_ = std::move(json); }
    GTLSurrogates surrogates() const override { return surrogates_; }
    void setSurrogates(GTLSurrogates surrogates) { surrogates_ = std::move(surrogates); }
    const GTLPropertyMap& userProperties() const { return userProperties_; }
    void setUserProperties(GTLPropertyMap properties) { userProperties_ = std::move(properties); }

    void setJSONValue(std::string_view key, std::optional<platform::Value> value) override;
    std::optional<platform::Value> JSONValueForKey(std::string_view key) const override;
    void setCacheChild(std::string_view key, GTLValue child) const override;
    GTLValue cacheChildForKey(std::string_view key) const override;

    // The JSON written in readable form; the writing error's description
    // when it cannot be written.
    std::string JSONString() const;

    // Keys of the JSON that no declared property uses, in the JSON's order.
    std::vector<std::string> additionalJSONKeys() const;
    // Undeclared JSON values, decoded into classForAdditionalProperties.
    GTLValue additionalPropertyForName(std::string_view name) const;
    void setAdditionalProperty(const GTLValue& value, std::string_view name);
    std::vector<std::pair<std::string, GTLValue>> additionalProperties() const;

    std::string fieldsDescription() const { return fieldsDescriptionForJSON(json_); }

    // An object of this object's class holding only what changed against
    // original; nullptr when nothing changed.
    std::shared_ptr<GTLObject> patchObjectFromOriginal(const GTLObject& original) const;

    // User properties (never sent); an empty value removes the key.
    void setProperty(std::any value, std::string_view key);
    std::any propertyForKey(std::string_view key) const;
    void setUserData(std::any value) { setProperty(std::move(value), "_userData"); }
    std::any userData() const { return propertyForKey("_userData"); }

    // Equal when either object is of the other's class (or a class below
    // it) and both JSON dictionaries are absent or equal. Every object has
    // the same hash, so equal objects hash alike.
    bool isEqual(const GTLObject* other) const;
    std::size_t hash() const;

    // A new object of the same class over a deep copy of the JSON, with the
    // same surrogates (no cached children, no user properties).
    virtual std::shared_ptr<GTLObject> copy() const;

    // "GTLDriveFile 0x...: {id:"abc" parents:[1] x?:{a,b}}"
    virtual std::string description() const;
    std::string descriptionWithLocale(std::string_view locale) const { return description(); }

protected:
    GTLObject(const GTLObject&) = delete;

private:
    platform::Value json_;
    GTLSurrogates surrogates_;
    mutable GTLChildCache childCache_;
    GTLPropertyMap userProperties_;
};

// Typed copies and constructors of a model class.
template <class T>
std::shared_ptr<T> GTLCopy(const T& object) {
    return std::dynamic_pointer_cast<T>(object.copy());
}

// The first lines of a model class: its name and class, its constructors.
#define GTL_OBJECT_CLASS(Name)                                                                       \
public:                                                                                              \
    static constexpr std::string_view kClassName = #Name;                                            \
    static const GTLClass& staticClass();                                                            \
    Name() { setIsa(staticClass()); }                                                                \
    static std::shared_ptr<Name> object() {                                                          \
        return std::dynamic_pointer_cast<Name>(GTLObject::objectOfClass(staticClass()));             \
    }                                                                                                \
    static std::shared_ptr<Name> objectWithJSON(platform::Value json) {                              \
        return std::dynamic_pointer_cast<Name>(GTLObject::objectOfClassWithJSON(staticClass(), std::move(json))); \
    }                                                                                                \
                                                                                                     \
public:

// The class of a model or query class, in its source file: its name,
// superclass, table of declarations and class operations, e.g.
//
//   GTL_DEFINE_CLASS(GTLMyFile, GTLObject, GTL_MYFILE_PROPERTIES,
//                    .propertyToJSONKeyMap = [] { return GTLKeyMap{{"identifier", "id"}}; })
//
// (hooks in the order of GTLClassHooks).
#define GTL_DEFINE_CLASS(Name, Super, LIST, ...)                                                       \
    static_assert(std::is_base_of_v<Super, Name>, #Name " must derive from " #Super);                  \
    const GTLClass& Name::staticClass() {                                                              \
        static const GTLClass cls(#Name, &Super::staticClass(), GTL_PROPERTY_DECLARATIONS(LIST),       \
                                  GTLClassHooks{__VA_ARGS__},                                          \
                                  []() -> std::shared_ptr<GTLRuntimeCommon> { return std::make_shared<Name>(); }); \
        return cls;                                                                                    \
    }
