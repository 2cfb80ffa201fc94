#pragma once

// The dynamic-properties runtime shared by model objects (GTLObject) and
// queries (GTLQuery): their JSON fields are declared as dynamic properties
// (a name and a type, no stored field), and the accessors are supplied here
// on first use.
//
// The first call of a getter or setter selector on a class resolves it: the
// declared property behind the selector is found on the class or a
// superclass (the first letter compared without case, so "Title" reads
// title), its attribute string must carry the dynamic flag, and the first
// row of the accessor table whose prefix starts the attribute string picks
// the accessor pair (64-bit integer, unsigned, float, double, Boolean,
// string, number, date-time, array, any object, object of a named class).
// The accessor is installed on the declaring class, and a stored dispatch
// (JSON key, class returned, class of array elements) is recorded for the
// (class, selector) pair. Every later call finds the installed accessor and
// its stored dispatch; both tables only grow, under one lock, so any thread
// may resolve and call.
//
// Two ways in: the typed accessors that a class's table of declarations
// generates (file->title(), file->setTitle("x"), see GTL_PROPERTIES), and
// the by-name path getter(object, "title") / setter(object, "setTitle:", v).
// Both send the selector through the same resolution and accessors.
//
// Accessors store into and read from the object's JSON dictionary; decoded
// children (objects, arrays, date-times) are kept in the object's child
// cache so that repeated reads hand out the same instance. Numbers that the
// server sends as JSON strings (64-bit integers) read as the number they
// spell, exactly (never through a double).
//
// Reading is sound for any JSON: a value of the wrong type reads as absent
// in the typed accessors (a number read as a string gives its decimal
// text), a decoded object of another class than the declared one (a "kind"
// or a surrogate picked it) is read again from the same JSON as the declared
// class, and numbers out of a field's range read as 0.
//
// An object is used by one thread at a time (reads included: a getter fills
// the child cache).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google/GTLClass.h"
#include "google/GTLDateTime.h"
#include "google/GTLValue.h"
#include "platform/Value.h"

class GTLRuntimeCommon {
public:
    virtual ~GTLRuntimeCommon();

    const GTLClass& gtlClass() const { return *isa_; }

    // What an accessor needs of its target.
    // Stores a raw JSON value under key; nullopt removes the key.
    virtual void setJSONValue(std::string_view key, std::optional<platform::Value> value) = 0;
    // The raw JSON value under key; nullopt when there is none.
    virtual std::optional<platform::Value> JSONValueForKey(std::string_view key) const = 0;
    // The decoded-child cache; a nil child removes the entry. The cache is
    // not part of the object's value: getters fill it on const objects.
    virtual void setCacheChild(std::string_view key, GTLValue child) const = 0;
    virtual GTLValue cacheChildForKey(std::string_view key) const = 0;
    virtual GTLSurrogates surrogates() const = 0;

    // Resolution of a selector sent to an instance of cls; true when an
    // accessor was installed.
    static bool resolveInstanceMethod(std::string_view selector, const GTLClass& cls);

    struct StoredDispatch {
        std::string jsonKey;
        const GTLClass* returnClass = nullptr;
        const GTLClass* containedClass = nullptr;
    };
    // Records the dispatch of (cls, selector) unless one exists already.
    static void setStoredDispatch(const GTLClass& cls, std::string_view selector, const GTLClass* returnClass,
                                  const GTLClass* containedClass, std::string jsonKey);
    // The dispatch recorded for the selector on cls or the nearest class
    // above it, up to and including cls's ancestor class.
    static std::optional<StoredDispatch> getStoredDispatch(const GTLClass& cls, std::string_view selector);

    // JSON value to API object: a dictionary becomes a model object of the
    // default class (GTLObject when there is none, or the root class), its
    // "kind" and the surrogates permitting; an array becomes an array of
    // decoded elements; a string becomes a date-time when the default class
    // is GTLDateTime, else stays a string; numbers and null stay as they are.
    // *isCacheable tells whether the result is worth keeping in the cache.
    static GTLValue objectFromJSON(const std::optional<platform::Value>& json, const GTLClass* defaultClass,
                                   const GTLSurrogates& surrogates, bool* isCacheable = nullptr);
    // API object to JSON: strings, numbers and null as they are; a model
    // object as its JSON dictionary (given an empty one first when it has
    // none, so that later changes to the object show in the parent's JSON);
    // arrays element by element; a date-time as its RFC 3339 text; a JSON
    // container as it is. nullopt for nil.
    static std::optional<platform::Value> jsonFromAPIObject(const GTLValue& object, const GTLClass* expectedClass,
                                                            bool* isCacheable = nullptr);

    // Sending a selector: true when the object has, or can resolve, an
    // accessor for it.
    static bool respondsToSelector(const GTLRuntimeCommon& object, std::string_view selector);
    // Calls the getter (or setter) selector, resolving it on first use.
    // Throws platform::Exception "NSInvalidArgumentException" when the
    // object has no such accessor.
    static GTLValue getter(const GTLRuntimeCommon& object, std::string_view selector);
    static void setter(GTLRuntimeCommon& object, std::string_view selector, const GTLValue& value);

    // For typed getters of a named class: an object decoded as another class
    // than cls is made again, as cls, over the same JSON (and replaces the
    // cached child of the selector's key); an object of cls is returned as
    // it is.
    static std::shared_ptr<GTLObject> objectAsClass(const GTLRuntimeCommon& owner, std::string_view selector,
                                                    const std::shared_ptr<GTLObject>& object, const GTLClass& cls);

    // Test seam: how many stored dispatches were recorded so far.
    static std::uint64_t storedDispatchCountForTesting();

protected:
    explicit GTLRuntimeCommon(const GTLClass& cls) : isa_(&cls) {}
    GTLRuntimeCommon(const GTLRuntimeCommon&) = default;
    GTLRuntimeCommon& operator=(const GTLRuntimeCommon&) = default;
    // Subclass constructors name their own class.
    void setIsa(const GTLClass& cls) { isa_ = &cls; }

private:
    friend class GTLClass;
    const GTLClass* isa_;
};

// The C++ side of each declarable property kind: the types of the typed
// getter and setter, the attribute string, and the conversion between the
// runtime's value and the typed one.
namespace gtl_property {

using Object_ = GTLRuntimeCommon;
using ClassFunction = const GTLClass& (*)();

// A property that names no class of its own.
struct NoClasses {
    static ClassFunction declaredClass() { return nullptr; }
    static ClassFunction elementClass() { return nullptr; }
};

struct Int64 : NoClasses {
    using Get = std::int64_t;
    using Set = std::int64_t;
    static std::string attributes() { return "Tq,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
struct UInt64 : NoClasses {
    using Get = std::uint64_t;
    using Set = std::uint64_t;
    static std::string attributes() { return "TQ,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
struct Float : NoClasses {
    using Get = float;
    using Set = float;
    static std::string attributes() { return "Tf,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
struct Double : NoClasses {
    using Get = double;
    using Set = double;
    static std::string attributes() { return "Td,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
// A Boolean in the one-byte encoding ("Tc").
struct Bool : NoClasses {
    using Get = bool;
    using Set = bool;
    static std::string attributes() { return "Tc,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
// A Boolean in the bool encoding ("TB"); the same accessors.
struct StdBool : Bool {
    static std::string attributes() { return "TB,N,D"; }
};
// A string; a JSON number reads as its decimal text, other types as absent.
struct String : NoClasses {
    using Get = std::optional<std::string>;
    using Set = std::optional<std::string>;
    static std::string attributes() { return "T@\"NSString\",C,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
// A number (integer, real, decimal text or Boolean); absent for any other type.
struct Number : NoClasses {
    using Get = std::optional<platform::Value>;
    using Set = std::optional<platform::Value>;
    static std::string attributes() { return "T@\"NSNumber\",&,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
// A date-time; a JSON null reads as nullptr here (getter() tells it apart).
struct DateTime : NoClasses {
    using Get = std::shared_ptr<GTLDateTime>;
    using Set = std::shared_ptr<GTLDateTime>;
    static std::string attributes() { return "T@\"GTLDateTime\",&,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
// An array of runtime values.
struct Array : NoClasses {
    using Get = std::shared_ptr<GTLArray>;
    using Set = std::shared_ptr<GTLArray>;
    static std::string attributes() { return "T@\"NSArray\",&,N,D"; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
// An array of strings (elements of other types are left out when read).
struct StringArray : NoClasses {
    using Get = std::optional<std::vector<std::string>>;
    using Set = std::optional<std::vector<std::string>>;
    static std::string attributes() { return Array::attributes(); }
    static ClassFunction elementClass() { return &GTLClass::NSString; }
    static Get get(const Object_& o, std::string_view selector);
    static void set(Object_& o, std::string_view selector, Set value);
};
// Any object.
struct Any : NoClasses {
    using Get = GTLValue;
    using Set = GTLValue;
    static std::string attributes() { return "T@,&,N,D"; }
    static Get get(const Object_& o, std::string_view selector) { return GTLRuntimeCommon::getter(o, selector); }
    static void set(Object_& o, std::string_view selector, Set value) { GTLRuntimeCommon::setter(o, selector, value); }
};

// An object of the model class C.
template <class C>
struct Object : NoClasses {
    using Get = std::shared_ptr<C>;
    using Set = std::shared_ptr<C>;
    static std::string attributes() { return "T@\"" + std::string(C::kClassName) + "\",&,N,D"; }
    static ClassFunction declaredClass() { return &C::staticClass; }
    static Get get(const Object_& o, std::string_view selector) {
        GTLValue value = GTLRuntimeCommon::getter(o, selector);
        auto object = value.object();
        if (!object) return nullptr;
        return std::dynamic_pointer_cast<C>(GTLRuntimeCommon::objectAsClass(o, selector, object, C::staticClass()));
    }
    static void set(Object_& o, std::string_view selector, Set value) {
        GTLRuntimeCommon::setter(o, selector, GTLValue(std::move(value)));
    }
};

// An array of objects of the model class C (elements of other types are
// left out when read; objects of another class are read again as C).
template <class C>
struct ArrayOf : NoClasses {
    using Get = std::optional<std::vector<std::shared_ptr<C>>>;
    using Set = std::optional<std::vector<std::shared_ptr<C>>>;
    static std::string attributes() { return Array::attributes(); }
    static ClassFunction elementClass() { return &C::staticClass; }
    static Get get(const Object_& o, std::string_view selector) {
        auto array = GTLRuntimeCommon::getter(o, selector).array();
        if (!array) return std::nullopt;
        std::vector<std::shared_ptr<C>> out;
        out.reserve(array->size());
        for (GTLValue& element : *array) {
            auto object = element.object();
            if (!object) continue;
            auto typed = std::dynamic_pointer_cast<C>(object);
            if (!typed) {
                // Read again as C, and keep that in the cached array.
                typed = std::dynamic_pointer_cast<C>(GTLRuntimeCommon::objectAsClass(o, {}, object, C::staticClass()));
                element = GTLValue(typed);
            }
            if (typed) out.push_back(std::move(typed));
        }
        return out;
    }
    static void set(Object_& o, std::string_view selector, Set value) {
        if (!value) return GTLRuntimeCommon::setter(o, selector, GTLValue());
        auto array = std::make_shared<GTLArray>();
        for (auto& element : *value) array->push_back(GTLValue(element));
        GTLRuntimeCommon::setter(o, selector, GTLValue(std::move(array)));
    }
};

}  // namespace gtl_property

/* Tables of declared properties. A class lists its properties once, as

     #define GTL_MYFILE_PROPERTIES(P)                  \
         P(String, title, Title)                       \
         P(Number, fileSize, FileSize)                 \
         P(DateTime, modifiedDate, ModifiedDate)       \
         P(Object(GTLMyLabels), labels, Labels)        \
         P(ArrayOf(GTLMyParent), parents, Parents)

   (kind, property name, the name with its first letter in capitals). Kinds:
   Int64, UInt64, Float, Double, Bool, StdBool, String, Number, DateTime,
   Array, StringArray, Any, Object(Class), ArrayOf(Class). Inside the class
   body, GTL_PROPERTIES(GTL_MYFILE_PROPERTIES) declares title() and
   setTitle(v) for each; the class definition (GTL_DEFINE_CLASS) turns the
   same table into the class's declared properties with their attribute
   strings. Every property so declared is dynamic. */
#define GTL_PROPERTY_TRAITS(kind) GTL_PROPERTY_TRAITS_##kind
#define GTL_PROPERTY_TRAITS_Int64 ::gtl_property::Int64
#define GTL_PROPERTY_TRAITS_UInt64 ::gtl_property::UInt64
#define GTL_PROPERTY_TRAITS_Float ::gtl_property::Float
#define GTL_PROPERTY_TRAITS_Double ::gtl_property::Double
#define GTL_PROPERTY_TRAITS_Bool ::gtl_property::Bool
#define GTL_PROPERTY_TRAITS_StdBool ::gtl_property::StdBool
#define GTL_PROPERTY_TRAITS_String ::gtl_property::String
#define GTL_PROPERTY_TRAITS_Number ::gtl_property::Number
#define GTL_PROPERTY_TRAITS_DateTime ::gtl_property::DateTime
#define GTL_PROPERTY_TRAITS_Array ::gtl_property::Array
#define GTL_PROPERTY_TRAITS_StringArray ::gtl_property::StringArray
#define GTL_PROPERTY_TRAITS_Any ::gtl_property::Any
#define GTL_PROPERTY_TRAITS_Object(C) ::gtl_property::Object<C>
#define GTL_PROPERTY_TRAITS_ArrayOf(C) ::gtl_property::ArrayOf<C>

#define GTL_PROPERTY_ACCESSORS_(kind, name, Name)                                        \
    GTL_PROPERTY_TRAITS(kind)::Get name() const {                                        \
        return GTL_PROPERTY_TRAITS(kind)::get(*this, #name);                             \
    }                                                                                    \
    void set##Name(GTL_PROPERTY_TRAITS(kind)::Set value) {                               \
        GTL_PROPERTY_TRAITS(kind)::set(*this, "set" #Name ":", std::move(value));        \
    }

#define GTL_PROPERTY_DECLARATION_(kind, name, Name)                                                     \
    GTLPropertyDeclaration{#name, GTL_PROPERTY_TRAITS(kind)::attributes(),                              \
                           GTL_PROPERTY_TRAITS(kind)::declaredClass(), GTL_PROPERTY_TRAITS(kind)::elementClass()},

// The typed accessors of a table (inside the class body).
#define GTL_PROPERTIES(LIST) LIST(GTL_PROPERTY_ACCESSORS_)
// The declarations of a table, as a vector of GTLPropertyDeclaration.
#define GTL_PROPERTY_DECLARATIONS(LIST) std::vector<GTLPropertyDeclaration>{LIST(GTL_PROPERTY_DECLARATION_)}
// The table of a class without properties of its own.
#define GTL_NO_PROPERTIES(P)
