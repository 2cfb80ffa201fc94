/*
 * Resolves property accessors on first use. A getter or setter call with a selector finds the
 * declared dynamic property and matches its attribute string against a prefix table. It then
 * installs the matching accessor on the declaring class, records a dispatch holding the JSON key
 * and the classes involved, and reads or writes the object's JSON under that key. Decoded dates,
 * objects and arrays are kept in the object's child cache, and setters update the JSON and the
 * cache together. One process-wide table guarded by one mutex holds all classes' accessors and
 * dispatches. objectFromJSON and jsonFromAPIObject convert between JSON and API values, and the
 * gtl_property functions wrap getter and setter with C++ types.
 */
#include "google/GTLRuntimeCommon.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "google/GTLDateTime.h"
#include "google/GTLObject.h"
#include "google/GTLUtilities.h"
#include "platform/Error.h"

using platform::Value;

namespace {

using Getter = GTLValue (*)(const GTLRuntimeCommon&, std::string_view);
using Setter = void (*)(GTLRuntimeCommon&, std::string_view, const GTLValue&);

// resolveInstanceMethod fills only one slot per selector, because a getter (foo) and a setter
// (setFoo:) have different selectors.
struct Method {
    Getter getter = nullptr;
    Setter setter = nullptr;
};

// std::less<> lets find take a string_view without building a std::string.
struct ClassTables {
    std::map<std::string, Method, std::less<>> methods;
    std::map<std::string, GTLRuntimeCommon::StoredDispatch, std::less<>> dispatch;
};

// The installed accessors and stored dispatches of every class, under one
// lock. Entries are only ever added.
struct Runtime {
    std::mutex mutex;
    // Keyed by class address. Each class's tables hold only what was installed on it, and the
    // lookups walk superclasses themselves.
    std::unordered_map<const GTLClass*, ClassTables> classes;
    // Counts distinct dispatches added. Only storedDispatchCountForTesting reads it.
    std::uint64_t dispatchCount = 0;
};

// The function-local static is built once, in a thread-safe way, on first use, whichever file
// first needs it.
Runtime& runtime() {
    static Runtime r;
    return r;
}

// Records a dispatch unless one is there; the caller holds the runtime's lock.
void addStoredDispatch(Runtime& r, const GTLClass& cls, std::string_view selector,
                       GTLRuntimeCommon::StoredDispatch dispatch) {
    // emplace keeps an existing entry, so the first dispatch for a selector wins and the count
    // rises only on a real insert.
    auto [entry, added] = r.classes[&cls].dispatch.emplace(std::string(selector), std::move(dispatch));
    if (added) ++r.dispatchCount;
}

// Looks up from the object's own class, so an accessor installed on a superclass still finds the
// dispatch recorded there.
std::optional<GTLRuntimeCommon::StoredDispatch> dispatchOf(const GTLRuntimeCommon& o, std::string_view selector) {
    return GTLRuntimeCommon::getStoredDispatch(o.gtlClass(), selector);
}

// The number stored under the dispatch's key, strings that spell a number
// read as that number.
std::optional<Value> storedNumber(const GTLRuntimeCommon& o, const GTLRuntimeCommon::StoredDispatch& d) {
    auto stored = o.JSONValueForKey(d.jsonKey);
    if (!stored) return std::nullopt;
    return DecimalNumberFromString(*stored);
}

// A value handed to a numeric setter by name, as a number.
Value numberArgument(const GTLValue& value) {
    // A value that is not a JSON leaf (nil, an object, an array or a date) becomes an empty Value,
    // which the field functions below turn into 0.
    return value.json() ? DecimalNumberFromString(*value.json()) : Value();
}

// Narrows with saturation. A magnitude beyond float range, such as 1e39, becomes a signed infinity
// instead of going through a plain cast, whose result is undefined there. NaN stays NaN.
float toFloat(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// A float stored as the double its shortest text stands for, so that 0.1f
// is written as 0.1 and not as 0.10000000149011612.
Value floatNumber(float f) {
    // Non-finite values skip the text round trip and are widened directly.
    if (!std::isfinite(f)) return Value(static_cast<double>(f));
    // fmt prints the shortest text that reads back as the same float. For example, 0.1f prints as
    // "0.1", which stod reads as the double 0.1.
    return Value(std::stod(fmt::format("{}", f)));
}

// The Boolean value of a stored JSON value: true, a non-zero number, or a
// text starting (after blanks, a sign and zeros) with Y, y, T, t or 1-9.
bool booleanOf(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bool: return v.asBool();
        // An unsigned value is read as unsigned, so values above the int64 range still count as
        // non-zero.
        case Value::Type::Integer: return v.isUnsigned() ? v.asUInt() != 0 : v.asInt() != 0;
        case Value::Type::Real: return v.asReal() != 0;
        // A decimal that cannot be turned into a double counts as false.
        case Value::Type::Decimal: return GTLDoubleFromNumber(v).value_or(0) != 0;
        case Value::Type::String: {
            std::string_view s = v.asString();
            std::size_t i = 0;
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            while (i < s.size() && s[i] == '0') ++i;
            // A string of only blanks, a sign and zeros reads as false, and so does an empty one.
            // For example, " -007" reaches '7' and is true, while "0.5" stops at '.' and is false.
            if (i == s.size()) return false;
            char c = s[i];
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        // Arrays, dictionaries and null read as false.
        default: return false;
    }
}

// Rows 1-4: numbers of a field type. Each field type turns any number (or
// nothing) into the JSON number it stores, 0 when the value does not fit.
Value int64Field(const Value& n) { return Value(GTLInt64FromNumber(n).value_or(0)); }
Value uint64Field(const Value& n) { return Value(GTLUInt64FromNumber(n).value_or(0)); }
// Float fields pass through toFloat and floatNumber, so 0.1 is stored as 0.1 and 1e40 becomes
// infinity.
Value floatField(const Value& n) { return floatNumber(toFloat(GTLDoubleFromNumber(n).value_or(0))); }
Value doubleField(const Value& n) { return Value(GTLDoubleFromNumber(n).value_or(0)); }

// With no dispatch or no stored key, the getter calls the field function with an empty Value,
// which reads as 0 rather than nil.
template <Value (*Field)(const Value&)>
GTLValue numberFieldGetter(const GTLRuntimeCommon& o, std::string_view selector) {
    auto d = dispatchOf(o, selector);
    auto n = d ? storedNumber(o, *d) : std::nullopt;
    return Field(n.value_or(Value()));
}
template <Value (*Field)(const Value&)>
void numberFieldSetter(GTLRuntimeCommon& o, std::string_view selector, const GTLValue& value) {
    // The value is normalised by the field type before it is stored, so an object handed to an
    // int64 field stores 0. A selector without a dispatch changes nothing.
    if (auto d = dispatchOf(o, selector)) o.setJSONValue(d->jsonKey, Field(numberArgument(value)));
}

// Row 5: Booleans.
GTLValue boolGetter(const GTLRuntimeCommon& o, std::string_view selector) {
    auto d = dispatchOf(o, selector);
    auto stored = d ? o.JSONValueForKey(d->jsonKey) : std::nullopt;
    // An absent key reads as false, never as nil.
    return Value(stored ? booleanOf(*stored) : false);
}
void boolSetter(GTLRuntimeCommon& o, std::string_view selector, const GTLValue& value) {
    // Nil or a non-leaf value stores false rather than removing the key, so Booleans are always
    // written as JSON true or false.
    if (auto d = dispatchOf(o, selector)) o.setJSONValue(d->jsonKey, Value(value.json() && booleanOf(*value.json())));
}

// Stores a value handed to a setter of a leaf kind: nil removes the key,
// anything else is stored in its JSON form.
void storeLeaf(GTLRuntimeCommon& o, const std::string& key, const GTLValue& value) {
    // With no expected class, a date is written as its RFC 3339 text and an object as its own
    // JSON.
    o.setJSONValue(key, GTLRuntimeCommon::jsonFromAPIObject(value, nullptr));
}

// Rows 6 and 7: strings and numbers.
GTLValue stringGetter(const GTLRuntimeCommon& o, std::string_view selector) {
    auto d = dispatchOf(o, selector);
    auto stored = d ? o.JSONValueForKey(d->jsonKey) : std::nullopt;
    // Returns the stored leaf as it is, so a number stored under a string property comes back as a
    // number. String::get turns it into text.
    return stored ? GTLValue(*stored) : GTLValue();
}
void stringSetter(GTLRuntimeCommon& o, std::string_view selector, const GTLValue& value) {
    if (auto d = dispatchOf(o, selector)) storeLeaf(o, d->jsonKey, value);
}
GTLValue numberGetter(const GTLRuntimeCommon& o, std::string_view selector) {
    auto d = dispatchOf(o, selector);
    auto n = d ? storedNumber(o, *d) : std::nullopt;
    // A missing key gives nil.
    return n ? GTLValue(*n) : GTLValue();
}
void numberSetter(GTLRuntimeCommon& o, std::string_view selector, const GTLValue& value) {
    if (auto d = dispatchOf(o, selector)) storeLeaf(o, d->jsonKey, value);
}

// Row 8: date-times, kept decoded in the cache.
GTLValue dateTimeGetter(const GTLRuntimeCommon& o, std::string_view selector) {
    auto d = dispatchOf(o, selector);
    if (!d) return {};
    // A nil cache entry means nothing is cached, so storing nil below does not stop the next call
    // from reading the JSON again.
    GTLValue cached = o.cacheChildForKey(d->jsonKey);
    if (!cached.isNil()) return cached;
    auto stored = o.JSONValueForKey(d->jsonKey);
    // An explicit JSON null is answered as GTLValue::null(), which callers can tell apart from an
    // absent key.
    if (stored && stored->isNull()) {
        o.setCacheChild(d->jsonKey, {});
        return GTLValue::null();
    }
    // Anything but RFC 3339 text (a number, an object) reads as absent.
    std::shared_ptr<GTLDateTime> dateTime;
    if (stored && stored->isString()) dateTime = GTLDateTime::dateTimeWithRFC3339String(stored->asString());
    o.setCacheChild(d->jsonKey, GTLValue(dateTime));
    return GTLValue(dateTime);
}
void dateTimeSetter(GTLRuntimeCommon& o, std::string_view selector, const GTLValue& value) {
    auto d = dispatchOf(o, selector);
    if (!d) return;
    // A date is written as its text and the caller's own instance is cached, so the getter returns
    // that instance without parsing the text again.
    if (auto dateTime = value.dateTime()) {
        o.setJSONValue(d->jsonKey, Value(dateTime->stringValue()));
        o.setCacheChild(d->jsonKey, value);
        return;
    }
    // Anything else is stored as JSON and the cache is cleared, so the next read parses the JSON.
    storeLeaf(o, d->jsonKey, value);
    o.setCacheChild(d->jsonKey, {});
}

// Row 9: arrays, decoded with the class of their elements.
GTLValue arrayGetter(const GTLRuntimeCommon& o, std::string_view selector) {
    auto d = dispatchOf(o, selector);
    if (!d) return {};
    GTLValue cached = o.cacheChildForKey(d->jsonKey);
    if (!cached.isNil()) return cached;
    auto stored = o.JSONValueForKey(d->jsonKey);
    GTLValue result;
    // Elements are decoded with the element class found when the accessor was installed. A
    // non-array value comes back as raw JSON, and the result is cached either way.
    if (stored && stored->isArray())
        result = GTLRuntimeCommon::objectFromJSON(stored, d->containedClass, o.surrogates());
    else if (stored)
        result = GTLValue(*stored);
    o.setCacheChild(d->jsonKey, result);
    return result;
}
void arraySetter(GTLRuntimeCommon& o, std::string_view selector, const GTLValue& value) {
    auto d = dispatchOf(o, selector);
    if (!d) return;
    // The JSON holds a converted copy, while the caller's array object is cached, so reads return
    // that object rather than one decoded again.
    o.setJSONValue(d->jsonKey, GTLRuntimeCommon::jsonFromAPIObject(value, d->containedClass));
    o.setCacheChild(d->jsonKey, value);
}

// Row 10: any object.
GTLValue anyGetter(const GTLRuntimeCommon& o, std::string_view selector) {
    auto d = dispatchOf(o, selector);
    if (!d) return {};
    GTLValue cached = o.cacheChildForKey(d->jsonKey);
    if (!cached.isNil()) return cached;
    auto stored = o.JSONValueForKey(d->jsonKey);
    if (!stored) return {};
    bool cacheable = false;
    // objectFromJSON marks leaves (text, numbers, Booleans, null) as not cacheable, so with no
    // class given only dictionaries and arrays end up cached.
    GTLValue result = GTLRuntimeCommon::objectFromJSON(stored, nullptr, o.surrogates(), &cacheable);
    if (cacheable) o.setCacheChild(d->jsonKey, result);
    return result;
}
void anySetter(GTLRuntimeCommon& o, std::string_view selector, const GTLValue& value) {
    auto d = dispatchOf(o, selector);
    if (!d) return;
    bool cacheable = false;
    o.setJSONValue(d->jsonKey, GTLRuntimeCommon::jsonFromAPIObject(value, nullptr, &cacheable));
    // A JSON leaf is stored without being cached. Containers, objects and dates are cached as
    // given, and nil clears the cache.
    o.setCacheChild(d->jsonKey, cacheable ? value : GTLValue());
}

// Row 11: an object of a named class.
GTLValue typedObjectGetter(const GTLRuntimeCommon& o, std::string_view selector) {
    auto d = dispatchOf(o, selector);
    if (!d) return {};
    GTLValue cached = o.cacheChildForKey(d->jsonKey);
    if (!cached.isNil()) return cached;
    auto stored = o.JSONValueForKey(d->jsonKey);
    if (!stored) return {};
    if (stored->isDictionary()) {
        // When namedClass found no class, the value decodes as a plain GTLObject.
        const GTLClass* cls = d->returnClass ? d->returnClass : &GTLObject::staticClass();
        GTLValue result(GTLObject::objectForJSON(*stored, cls, o.surrogates()));
        o.setCacheChild(d->jsonKey, result);
        return result;
    }
    if (stored->isNull()) {
        o.setCacheChild(d->jsonKey, {});
        return GTLValue::null();
    }
    // Other JSON, such as text where an object was declared, is passed through and not cached.
    return GTLValue(*stored);
}
void typedObjectSetter(GTLRuntimeCommon& o, std::string_view selector, const GTLValue& value) {
    auto d = dispatchOf(o, selector);
    if (!d) return;
    // An object is written through with the declared class, and the same instance is cached.
    if (value.object()) {
        o.setJSONValue(d->jsonKey, GTLRuntimeCommon::jsonFromAPIObject(value, d->returnClass));
        o.setCacheChild(d->jsonKey, value);
        return;
    }
    storeLeaf(o, d->jsonKey, value);
    o.setCacheChild(d->jsonKey, {});
}

// The accessor table, searched in order; the first row whose prefix starts
// the attribute string wins. The class names are prefixes too (no closing
// quote): a class whose name begins with NSString takes the string row.
struct Row {
    std::string_view prefix;
    Getter getter;
    Setter setter;
};
// Rows are searched top to bottom, so the T@" rows for specific classes must stay above the
// catch-all T@" row. Row n in the comments is index n-1; for example, T@"NSArray",&,N matches
// index 8.
constexpr Row kRows[] = {
    {"Tq", numberFieldGetter<int64Field>, numberFieldSetter<int64Field>},
    {"TQ", numberFieldGetter<uint64Field>, numberFieldSetter<uint64Field>},
    {"Tf", numberFieldGetter<floatField>, numberFieldSetter<floatField>},
    {"Td", numberFieldGetter<doubleField>, numberFieldSetter<doubleField>},
    {"Tc", boolGetter, boolSetter},
    {"T@\"NSString", stringGetter, stringSetter},
    {"T@\"NSNumber", numberGetter, numberSetter},
    {"T@\"GTLDateTime", dateTimeGetter, dateTimeSetter},
    {"T@\"NSArray", arrayGetter, arraySetter},
    {"T@,", anyGetter, anySetter},
    {"T@\"", typedObjectGetter, typedObjectSetter},
};
// These are indices into kRows and must move with any reordering of the table.
constexpr std::size_t kBooleanRow = 4;
constexpr std::size_t kArrayRow = 8;
constexpr std::size_t kNamedClassRow = 10;

// The class column of rows 6 to 10, looked up by name once.
const std::array<const GTLClass*, std::size(kRows)>& rowClasses() {
    // Indices 5 to 9 hold rows 6 to 10. The numeric and Boolean rows need no class, and row 11
    // gets its class from the attribute text.
    static std::array<const GTLClass*, std::size(kRows)> classes{};
    static std::once_flag once;
    // call_once runs the name lookups exactly once, even when several threads make their first
    // call at the same time.
    std::call_once(once, [] {
        classes[5] = GTLClass::classNamed("NSString");
        classes[6] = GTLClass::classNamed("NSNumber");
        classes[7] = GTLClass::classNamed("GTLDateTime");
        classes[8] = GTLClass::classNamed("NSArray");
        classes[9] = GTLClass::classNamed("NSObject");
    });
    return classes;
}

// Attribute strings that match no row, such as an int type, give nullopt, and the property gets no
// accessor.
std::optional<std::size_t> rowFor(std::string_view attributes) {
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (attributes.starts_with(kRows[i].prefix)) return i;
        // A property of the bool type encoding is a Boolean too.
        if (i == kBooleanRow && attributes.starts_with("TB")) return i;
    }
    return std::nullopt;
}

// Names match when they are equal apart from the case of the first letter. The selector
// setMaxResults: yields MaxResults, which matches the declared maxResults. An empty name never
// matches.
bool sameProperty(std::string_view declared, std::string_view wanted) {
    if (declared.size() != wanted.size() || declared.empty()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(declared[0]) == lower(wanted[0]) && declared.substr(1) == wanted.substr(1);
}

// The class a row-11 attribute string names, e.g. T@"GTLDriveFile",&,N,D.
const GTLClass* namedClass(const GTLPropertyDeclaration& property) {
    std::string_view attributes = property.attributes;
    // rowFor has already matched T@", so skipping three characters is safe. Without a closing
    // quote, the rest of the string is used as the name.
    std::string_view rest = attributes.substr(3);
    std::string_view name = rest.substr(0, rest.find('"'));
    if (const GTLClass* cls = GTLClass::classNamed(name)) return cls;
    // A class the declaration itself names exists even when nothing has
    // registered it yet.
    if (property.declaredClass && property.declaredClass().name() == name) return &property.declaredClass();
    return nullptr;
}

// The first class in the superclass chain that has an entry wins, so an accessor installed on a
// declaring superclass serves all of its subclasses.
std::optional<Method> findMethod(const GTLClass& cls, std::string_view selector) {
    Runtime& r = runtime();
    std::lock_guard lock(r.mutex);
    for (const GTLClass* c = &cls; c; c = c->superclass()) {
        auto tables = r.classes.find(c);
        if (tables == r.classes.end()) continue;
        auto method = tables->second.methods.find(selector);
        if (method != tables->second.methods.end()) return method->second;
    }
    return std::nullopt;
}

std::optional<Method> methodFor(const GTLRuntimeCommon& o, std::string_view selector) {
    if (auto method = findMethod(o.gtlClass(), selector)) return method;
    // After installing, this searches again rather than trusting its own install, because an entry
    // another thread installed first is the one that stands.
    if (!GTLRuntimeCommon::resolveInstanceMethod(selector, o.gtlClass())) return std::nullopt;
    return findMethod(o.gtlClass(), selector);
}

// getter and setter throw this when no accessor of the needed direction exists, for example a
// setter selector passed to getter.
[[noreturn]] void unrecognized(const GTLRuntimeCommon& o, std::string_view selector) {
    throw platform::Exception("NSInvalidArgumentException",
                              fmt::format("-[{} {}]: unrecognized selector sent to instance", o.gtlClass().name(),
                                          selector));
}

}  // namespace

GTLRuntimeCommon::~GTLRuntimeCommon() = default;

bool GTLRuntimeCommon::resolveInstanceMethod(std::string_view selector, const GTLClass& cls) {
    // 1. setFoo: sets foo; any other name gets the property of that name.
    bool isSetter = selector.ends_with(':');
    std::string_view propertyName = selector;
    if (isSetter) {
        // setQ: is the shortest setter form and gives the name Q. Shorter selectors ending in ':'
        // are refused.
        if (selector.size() < 5) return false;
        propertyName = selector.substr(3, selector.size() - 4);
    }
    if (propertyName.empty()) return false;

    // 2. The declaring class: this class or a superclass, up to the family's
    //    top class.
    const GTLClass* ancestor = cls.ancestorClass();
    // Without a family top class nothing is resolved. The walk below stops short of the top
    // class's superclass, so properties declared above the family are never found.
    if (!ancestor) return false;
    const GTLClass* stop = ancestor->superclass();
    const GTLClass* target = nullptr;
    const GTLPropertyDeclaration* property = nullptr;
    // The nearest declaration wins: the walk starts at cls and stops at the first class that
    // declares a matching name.
    for (const GTLClass* c = &cls; c && c != stop && !property; c = c->superclass()) {
        for (auto& declared : c->properties()) {
            if (sameProperty(declared.name, propertyName)) {
                target = c;
                property = &declared;
                break;
            }
        }
    }
    if (!property) return false;

    // 3, 4. Dynamic, and of a kind the table knows.
    if (!property->isDynamic()) return false;
    auto row = rowFor(property->attributes);
    if (!row) return false;
    // Row 11 takes its class from the attribute text. Other rows take the fixed class column,
    // which is null for the numeric and Boolean rows.
    const GTLClass* returnClass = *row == kNamedClassRow ? namedClass(*property) : rowClasses()[*row];

    // 6. The JSON key, 7. the class of array elements.
    std::string jsonKey = property->name;
    if (auto* root = ancestor->familyRoot(); root && root->propertyToJSONKeyMapForClass) {
        // The key map is taken for the declaring class (target), not for cls, so every subclass
        // shares the declaring class's mapping.
        auto keys = root->propertyToJSONKeyMapForClass(*target);
        if (auto found = keys->find(property->name); found != keys->end()) jsonKey = found->second;
    }
    const GTLClass* containedClass = nullptr;
    if (*row == kArrayRow) {
        if (auto* root = ancestor->familyRoot(); root && root->arrayPropertyToClassMapForClass) {
            auto classes = root->arrayPropertyToClassMapForClass(*target);
            // Element classes are looked up by JSON key rather than by property name. An unlisted
            // array gets a null element class, and its elements decode by their JSON shape.
            if (auto found = classes->find(jsonKey); found != classes->end()) containedClass = found->second;
        }
    }

    // 5, 8. Install the accessor on the declaring class and record its
    //       dispatch in one step: another thread that finds the accessor
    //       finds its dispatch too. What another thread installed first stays.
    Runtime& r = runtime();
    std::lock_guard lock(r.mutex);
    Method method;
    if (isSetter) method.setter = kRows[*row].setter;
    else method.getter = kRows[*row].getter;
    // Getter and setter selectors get separate entries and separate dispatches that both point at
    // the same JSON key.
    r.classes[target].methods.emplace(std::string(selector), method);
    addStoredDispatch(r, *target, selector, StoredDispatch{std::move(jsonKey), returnClass, containedClass});
    return true;
}

// A dispatch recorded here before resolution stands, because resolveInstanceMethod's later emplace
// for the same class and selector keeps the existing entry.
void GTLRuntimeCommon::setStoredDispatch(const GTLClass& cls, std::string_view selector, const GTLClass* returnClass,
                                         const GTLClass* containedClass, std::string jsonKey) {
    Runtime& r = runtime();
    std::lock_guard lock(r.mutex);
    addStoredDispatch(r, cls, selector, StoredDispatch{std::move(jsonKey), returnClass, containedClass});
}

// Searches from cls up to and including the family's top class. Without a top class, the whole
// chain is searched.
std::optional<GTLRuntimeCommon::StoredDispatch> GTLRuntimeCommon::getStoredDispatch(const GTLClass& cls,
                                                                                      std::string_view selector) {
    const GTLClass* ancestor = cls.ancestorClass();
    Runtime& r = runtime();
    std::lock_guard lock(r.mutex);
    for (const GTLClass* c = &cls; c; c = c->superclass()) {
        auto tables = r.classes.find(c);
        if (tables != r.classes.end()) {
            auto found = tables->second.dispatch.find(selector);
            if (found != tables->second.dispatch.end()) return found->second;
        }
        if (c == ancestor) break;
    }
    return std::nullopt;
}

std::uint64_t GTLRuntimeCommon::storedDispatchCountForTesting() {
    Runtime& r = runtime();
    std::lock_guard lock(r.mutex);
    return r.dispatchCount;
}

// isCacheable is false only for leaves handed back as JSON. Decoded objects, arrays, dates and
// absent input count as cacheable.
GTLValue GTLRuntimeCommon::objectFromJSON(const std::optional<Value>& json, const GTLClass* defaultClass,
                                          const GTLSurrogates& surrogates, bool* isCacheable) {
    bool cacheable = true;
    GTLValue result;
    if (!json) {
        // Nothing to decode.
    } else if (json->isDictionary()) {
        const GTLClass* cls = defaultClass;
        // A missing class or the NSObject class decodes as a plain GTLObject.
        if (!cls || cls == &GTLClass::NSObject()) cls = &GTLObject::staticClass();
        result = GTLValue(GTLObject::objectForJSON(*json, cls, surrogates));
    } else if (json->isArray()) {
        auto array = std::make_shared<GTLArray>();
        array->reserve(json->size());
        for (const Value& element : json->asArray()) {
            // Each element is decoded with the same default class, so nested arrays become nested
            // GTLArrays.
            GTLValue decoded = objectFromJSON(element, defaultClass, surrogates);
            if (decoded.isNil() && element.isDictionary()) {
                // An empty object inside an array keeps its place: an object
                // of the element class over that same (empty) dictionary.
                const GTLClass* cls = defaultClass && defaultClass->isSubclassOf(GTLObject::staticClass())
                                          ? defaultClass
                                          : &GTLObject::staticClass();
                if (surrogates) {
                    // A class registered as a surrogate for the element class is built in its
                    // place.
                    if (auto found = surrogates->find(cls); found != surrogates->end()) cls = found->second;
                }
                auto object = GTLObject::objectOfClassWithJSON(*cls, element);
                if (object) object->setSurrogates(surrogates);
                decoded = GTLValue(std::move(object));
            }
            array->push_back(std::move(decoded));
        }
        result = GTLValue(std::move(array));
    } else if (json->isString()) {
        // Only a GTLDateTime default class turns text into a date. Other strings stay JSON leaves
        // and are reported as not cacheable.
        if (defaultClass == &GTLDateTime::staticClass()) {
            result = GTLValue(GTLDateTime::dateTimeWithRFC3339String(json->asString()));
        } else {
            result = GTLValue(*json);
            cacheable = false;
        }
    } else if (json->isNumber() || json->isBool() || json->isNull()) {
        result = GTLValue(*json);
        cacheable = false;
    }
    if (isCacheable) *isCacheable = cacheable;
    return result;
}

std::optional<Value> GTLRuntimeCommon::jsonFromAPIObject(const GTLValue& object, const GTLClass* expectedClass,
                                                          bool* isCacheable) {
    bool cacheable = true;
    std::optional<Value> result;
    switch (object.kind()) {
        case GTLValue::Kind::Nil: break;
        case GTLValue::Kind::JSON: {
            const Value& json = *object.json();
            result = json;
            // Leaves are stored by value; a JSON container already is JSON.
            cacheable = json.isArray() || json.isDictionary();
            break;
        }
        case GTLValue::Kind::Object: {
            auto child = object.object();
            // An object whose JSON is null is given an empty dictionary, so it is written as {}
            // rather than null.
            if (child->JSON().isNull()) child->setJSON(Value::dictionary());
            result = child->JSON();
            break;
        }
        case GTLValue::Kind::DateTime: result = Value(object.dateTime()->stringValue()); break;
        case GTLValue::Kind::Array: {
            Value array = Value::array();
            for (const GTLValue& element : *object.array())
                array.append(jsonFromAPIObject(element, expectedClass).value_or(Value()));
            result = std::move(array);
            break;
        }
    }
    if (isCacheable) *isCacheable = cacheable;
    return result;
}

bool GTLRuntimeCommon::respondsToSelector(const GTLRuntimeCommon& object, std::string_view selector) {
    // Can install an accessor as a side effect, because methodFor resolves on a miss.
    return methodFor(object, selector).has_value();
}

GTLValue GTLRuntimeCommon::getter(const GTLRuntimeCommon& object, std::string_view selector) {
    auto method = methodFor(object, selector);
    // Throws when no accessor is found or when only a setter is installed for this selector.
    if (!method || !method->getter) unrecognized(object, selector);
    return method->getter(object, selector);
}

void GTLRuntimeCommon::setter(GTLRuntimeCommon& object, std::string_view selector, const GTLValue& value) {
    auto method = methodFor(object, selector);
    if (!method || !method->setter) unrecognized(object, selector);
    method->setter(object, selector, value);
}

std::shared_ptr<GTLObject> GTLRuntimeCommon::objectAsClass(const GTLRuntimeCommon& owner, std::string_view selector,
                                                            const std::shared_ptr<GTLObject>& object,
                                                            const GTLClass& cls) {
    // Returns the object unchanged when it is already of cls. Otherwise it builds an object of cls
    // over the same JSON and carries the surrogates over.
    if (!object) return nullptr;
    if (object->gtlClass().isSubclassOf(cls)) return object;
    auto again = GTLObject::objectOfClassWithJSON(cls, object->JSON());
    if (!again) return nullptr;
    again->setSurrogates(object->surrogates());
    if (!selector.empty()) {
        // With a selector, the rebuilt object replaces the cached value under that property's key,
        // so the next read returns it without converting again.
        if (auto d = getStoredDispatch(owner.gtlClass(), selector)) owner.setCacheChild(d->jsonKey, GTLValue(again));
    }
    return again;
}

// The typed accessors of the declaration tables.
namespace gtl_property {

namespace {

// What the getter answers as a JSON leaf (null when it answers something else).
Value leafOf(const Object_& o, std::string_view selector) {
    GTLValue value = GTLRuntimeCommon::getter(o, selector);
    return value.json() ? *value.json() : Value();
}

void setLeaf(Object_& o, std::string_view selector, Value leaf) {
    GTLRuntimeCommon::setter(o, selector, GTLValue(std::move(leaf)));
}

}  // namespace

// Reads 0 when the value is unset or not numeric.
Int64::Get Int64::get(const Object_& o, std::string_view s) { return GTLInt64FromNumber(leafOf(o, s)).value_or(0); }
void Int64::set(Object_& o, std::string_view s, Set value) { setLeaf(o, s, Value(value)); }
UInt64::Get UInt64::get(const Object_& o, std::string_view s) { return GTLUInt64FromNumber(leafOf(o, s)).value_or(0); }
void UInt64::set(Object_& o, std::string_view s, Set value) { setLeaf(o, s, Value(value)); }
Float::Get Float::get(const Object_& o, std::string_view s) {
    return toFloat(GTLDoubleFromNumber(leafOf(o, s)).value_or(0));
}
// Widens to double. For a float field, the setter narrows it back through floatField, so 0.1f is
// stored as 0.1.
void Float::set(Object_& o, std::string_view s, Set value) { setLeaf(o, s, Value(static_cast<double>(value))); }
Double::Get Double::get(const Object_& o, std::string_view s) { return GTLDoubleFromNumber(leafOf(o, s)).value_or(0); }
void Double::set(Object_& o, std::string_view s, Set value) { setLeaf(o, s, Value(value)); }
Bool::Get Bool::get(const Object_& o, std::string_view s) {
    Value b = leafOf(o, s);
    // Only a JSON true counts. Any other answer, including a number, reads as false.
    return b.isBool() && b.asBool();
}
void Bool::set(Object_& o, std::string_view s, Set value) { setLeaf(o, s, Value(value)); }
String::Get String::get(const Object_& o, std::string_view selector) {
    GTLValue value = GTLRuntimeCommon::getter(o, selector);
    const Value* s = value.json();
    if (!s) return std::nullopt;
    // A stored number comes back as its text through GTLTextFromNumber. Non-JSON answers such as
    // objects or arrays give nullopt.
    if (s->isString()) return s->asString();
    return GTLTextFromNumber(*s);
}
void String::set(Object_& o, std::string_view selector, Set value) {
    // An empty optional sets nil, which removes the key.
    GTLRuntimeCommon::setter(o, selector, value ? GTLValue(Value(std::move(*value))) : GTLValue());
}
Number::Get Number::get(const Object_& o, std::string_view selector) {
    GTLValue value = GTLRuntimeCommon::getter(o, selector);
    const Value* n = value.json();
    // Booleans count as numbers here, so a stored true comes back as a Number.
    if (!n || !(n->isNumber() || n->isBool())) return std::nullopt;
    return *n;
}
void Number::set(Object_& o, std::string_view selector, Set value) {
    GTLRuntimeCommon::setter(o, selector, value ? GTLValue(std::move(*value)) : GTLValue());
}
DateTime::Get DateTime::get(const Object_& o, std::string_view selector) {
    return GTLRuntimeCommon::getter(o, selector).dateTime();
}
void DateTime::set(Object_& o, std::string_view selector, Set value) {
    GTLRuntimeCommon::setter(o, selector, GTLValue(std::move(value)));
}
Array::Get Array::get(const Object_& o, std::string_view selector) {
    return GTLRuntimeCommon::getter(o, selector).array();
}
void Array::set(Object_& o, std::string_view selector, Set value) {
    GTLRuntimeCommon::setter(o, selector, GTLValue(std::move(value)));
}
StringArray::Get StringArray::get(const Object_& o, std::string_view selector) {
    auto array = GTLRuntimeCommon::getter(o, selector).array();
    if (!array) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(array->size());
    // Elements that are neither text nor convertible numbers are dropped, so the result can be
    // shorter than the stored array.
    for (const GTLValue& element : *array) {
        const Value* s = element.json();
        if (!s) continue;
        if (s->isString()) out.push_back(s->asString());
        else if (auto text = GTLTextFromNumber(*s)) out.push_back(std::move(*text));
    }
    return out;
}
void StringArray::set(Object_& o, std::string_view selector, Set value) {
    // nullopt clears the property, while an empty vector stores an empty array.
    if (!value) return GTLRuntimeCommon::setter(o, selector, GTLValue());
    auto array = std::make_shared<GTLArray>();
    array->reserve(value->size());
    for (auto& s : *value) array->push_back(GTLValue(Value(s)));
    GTLRuntimeCommon::setter(o, selector, GTLValue(std::move(array)));
}

}  // namespace gtl_property
