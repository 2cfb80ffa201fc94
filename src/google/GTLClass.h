#pragma once

// The class of a runtime object: what the API runtime knows of a model or
// query class at run time. A class has a name, a superclass, its declared
// properties in declaration order (name and attribute string), the class
// operations a subclass may override (its key map, array-class map, class
// for additional properties and parameter-name map) and a way to make an
// instance. The runtime walks these to resolve dynamic properties, to merge
// per-class maps and to pick the class of a decoded JSON object.
//
// Attribute strings use the declared-property encoding: "T" and the type,
// then comma-separated flags; "D" marks a dynamic property (no stored field:
// the runtime supplies its accessors). Types: q (signed 64-bit), Q
// (unsigned 64-bit), f (float), d (double), c or B (Boolean), @"Name" (an
// object of the named class), @ alone (any object). For example
// T@"NSString",C,N,D is a dynamic string property.
//
// Classes are usually not built by hand: GTL_DEFINE_CLASS (GTLObject.h,
// GTLQuery.h) builds one from a class's table of declarations. A class is
// made once, on its first use, and lives for the whole process; making it
// registers its name, so that look-up by name finds it from then on.
// registerClass() registers a class ahead of its first use.
//
// The value classes of the runtime (NSObject, the root of every class;
// NSString, NSNumber, NSArray and GTLDateTime) exist as classes here too:
// the accessor table and the array-class maps name them.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class GTLClass;
class GTLRuntimeCommon;

struct GTLPropertyDeclaration {
    std::string name;
    std::string attributes;
    // For a property of a named model class: that class, so that the runtime
    // has it even before anything registered its name. Optional.
    const GTLClass& (*declaredClass)() = nullptr;
    // For an array property whose elements are of a known class: that class
    // (it enters the class's array-class map under the property's JSON key).
    const GTLClass& (*elementClass)() = nullptr;

    // True when the attribute string carries the dynamic flag: ",D" at its
    // end or before another flag.
    bool isDynamic() const;
};

// Property name -> JSON key (or parameter name), where they differ.
using GTLKeyMap = std::map<std::string, std::string, std::less<>>;
// JSON key (or request ID) -> class.
using GTLClassMap = std::map<std::string, const GTLClass*, std::less<>>;
// Replacement classes for decoding: class -> the class to make instead.
using GTLSurrogates = std::shared_ptr<const std::map<const GTLClass*, const GTLClass*>>;

// The class operations a class may override. A class that leaves one out
// adds nothing of its own to the merged map (classForAdditionalProperties is
// inherited). Listed in this order in designated initializers.
struct GTLClassHooks {
    GTLKeyMap (*propertyToJSONKeyMap)() = nullptr;
    GTLClassMap (*arrayPropertyToClassMap)() = nullptr;
    const GTLClass* (*classForAdditionalProperties)() = nullptr;
    GTLKeyMap (*parameterNameMap)() = nullptr;
};

// What the top class of a family (GTLObject for model objects, GTLQuery for
// queries) answers for the classes below it: their merged maps.
struct GTLFamilyRoot {
    std::shared_ptr<const GTLKeyMap> (*propertyToJSONKeyMapForClass)(const GTLClass&) = nullptr;
    std::shared_ptr<const GTLClassMap> (*arrayPropertyToClassMapForClass)(const GTLClass&) = nullptr;
};

class GTLClass {
public:
    using Factory = std::shared_ptr<GTLRuntimeCommon> (*)();

    // A class; registers its name (the first class of a name stays). root is
    // given only for the top class of a family.
    GTLClass(std::string name, const GTLClass* superclass, std::vector<GTLPropertyDeclaration> properties = {},
             GTLClassHooks hooks = {}, Factory factory = nullptr, const GTLFamilyRoot* root = nullptr);
    GTLClass(const GTLClass&) = delete;
    GTLClass& operator=(const GTLClass&) = delete;

    const std::string& name() const { return name_; }
    const GTLClass* superclass() const { return superclass_; }
    // This class's own declared properties, in declaration order.
    const std::vector<GTLPropertyDeclaration>& properties() const { return properties_; }
    const GTLClassHooks& hooks() const { return hooks_; }
    const GTLFamilyRoot* familyRoot() const { return root_; }

    // True for this class and each class below it.
    bool isSubclassOf(const GTLClass& other) const;
    // The top class of the family this class belongs to (GTLObject or
    // GTLQuery); nullptr for the value classes.
    const GTLClass* ancestorClass() const;

    // The class's own maps, as its hooks answer them; the array-class map
    // also holds the element classes of its declared array properties.
    GTLKeyMap ownPropertyToJSONKeyMap() const;
    GTLClassMap ownArrayPropertyToClassMap() const;
    GTLKeyMap ownParameterNameMap() const;
    // The class's classForAdditionalProperties, else its superclass's.
    const GTLClass* classForAdditionalProperties() const;

    // A new instance of this class (made by the nearest class up the chain
    // that can make one, then given this class); nullptr for classes without
    // instances of their own (the value classes).
    std::shared_ptr<GTLRuntimeCommon> newInstance() const;

    // Look-up by name, as the platform's class look-up answers it: the
    // runtime's own classes always, any other class once it was made or
    // registered.
    static const GTLClass* classNamed(std::string_view name);
    static void registerClass(const GTLClass& cls);

    // The value classes.
    static const GTLClass& NSObject();
    static const GTLClass& NSString();
    static const GTLClass& NSNumber();
    static const GTLClass& NSArray();

private:
    std::string name_;
    const GTLClass* superclass_;
    std::vector<GTLPropertyDeclaration> properties_;
    GTLClassHooks hooks_;
    Factory factory_;
    const GTLFamilyRoot* root_;
};

// Classes by a text key (a class name, a JSON kind), in a table that any
// thread may read and write.
class GTLClassTable {
public:
    const GTLClass* find(std::string_view key) const;
    // Adds cls under key; an entry already there stays unless replace.
    void insert(std::string_view key, const GTLClass& cls, bool replace);

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, const GTLClass*> classes_;
};
