#pragma once

// Utilities of the API runtime: URL escaping in its three strengths, URLs
// with query parameters, version comparison, searching arrays of objects by
// a key path, the per-class merged maps that model and query classes use,
// MIME types of file names; and the number conversions the numeric property
// accessors rely on.
//
// Numbers: DecimalNumberFromString turns a JSON string that spells a
// number into that number, exactly (a 17-digit integer stays that integer;
// it never passes through a double). The GTL*FromNumber helpers turn a
// number into a field's type and answer nothing when it does not fit, so a
// value out of range never becomes undefined behaviour.
//
// Everything here is safe from any thread.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "google/GTLClass.h"
#include "google/GTLValue.h"
#include "platform/URL.h"
#include "platform/Value.h"

// A per-class cache of merged maps (one for each kind of map).
template <class Map>
class GTLClassDictionaryCache {
public:
    std::recursive_mutex mutex;
    std::unordered_map<const GTLClass*, std::shared_ptr<const Map>> entries;
};

class GTLUtilities {
public:
    // The platform's standard escaping: every byte that cannot stand in URL
    // text ("%" included).
    static std::string stringByURLEncodingString(std::string_view text);
    // Also escapes each of !*'();:@&=+$,/?%#[] (what may stand in a URI
    // component unescaped is then only A-Z a-z 0-9 - . _ ~).
    static std::string stringByURLEncodingForURI(std::string_view text);
    // As stringByURLEncodingForURI, but a blank becomes "+".
    static std::string stringByURLEncodingStringParameter(std::string_view text);
    // Bytes below 32, "%" and 127 and above become "%XX" (upper-case hex);
    // the given string itself comes back when nothing needs escaping.
    // Nothing for text that is not UTF-8.
    static std::optional<std::string> stringByPercentEncodingUTF8ForString(std::string text);

    // text with the parameters appended, names sorted ignoring case, names
    // and values escaped as parameters, after "?" or (when the text has a
    // "?" already) "&". Nothing for empty text or text that is no URL.
    static std::optional<platform::URL> URLWithString(std::string_view text,
                                                      const std::map<std::string, std::string>& queryParameters);

    // Up to four integers (major, minor, release, build) separated by ".",
    // missing ones 0; nullopt counts as "". 1.2 == 1.2.0.0, 1.10 > 1.9.
    static std::strong_ordering compareVersion(std::optional<std::string_view> version1,
                                               std::optional<std::string_view> version2);

    // The value at a key path ("parent.identifier"): a model object answers
    // through its getter, a JSON dictionary by key; nil where the path does
    // not lead.
    static GTLValue valueForKeyPath(const GTLValue& object, std::string_view keyPath);
    // Elements whose value at keyPath equals value (two nils are equal), in
    // order; the first of them.
    static GTLArray objectsFromArray(const GTLArray& array, const GTLValue& value, std::string_view keyPath);
    static GTLValue firstObjectFromArray(const GTLArray& array, const GTLValue& value, std::string_view keyPath);

    // The merged map of startClass: a copy of its superclass's merged map
    // (empty at ancestorClass) with the class's own map (ownMap) over it,
    // frozen and kept in cache under the class.
    template <class Map>
    static std::shared_ptr<const Map> mergedClassDictionaryForSelector(Map (GTLClass::*ownMap)() const,
                                                                       const GTLClass& startClass,
                                                                       const GTLClass& ancestorClass,
                                                                       GTLClassDictionaryCache<Map>& cache);

    // The MIME type of the path's extension, else defaultMIMEType.
    static std::string MIMETypeForFileAtPath(const std::filesystem::path& path, std::string_view defaultMIMEType);
};

template <class Map>
std::shared_ptr<const Map> GTLUtilities::mergedClassDictionaryForSelector(Map (GTLClass::*ownMap)() const,
                                                                           const GTLClass& startClass,
                                                                           const GTLClass& ancestorClass,
                                                                           GTLClassDictionaryCache<Map>& cache) {
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.entries.find(&startClass); found != cache.entries.end()) return found->second;
    Map merged;
    const GTLClass* superclass = startClass.superclass();
    if (&startClass != &ancestorClass && superclass)
        merged = *mergedClassDictionaryForSelector(ownMap, *superclass, ancestorClass, cache);
    for (auto& [key, value] : (startClass.*ownMap)()) merged.insert_or_assign(key, value);
    auto frozen = std::make_shared<const Map>(std::move(merged));
    cache.entries.emplace(&startClass, frozen);
    return frozen;
}

// The version of the runtime, "2.0" (part of the "User-Agent" header).
std::string FrameworkVersionString();

// True when both are nil or both are equal values.
bool AreEqualOrBothNil(const GTLValue& a, const GTLValue& b);

// A JSON string that spells a decimal number becomes that number: an
// integer when it has no fraction or exponent and fits 64 bits (signed, or
// unsigned above the signed range), else the decimal text itself (exact).
// A string that is no number stays as it is, and so does any other value.
platform::Value DecimalNumberFromString(const platform::Value& value);

// A JSON number (or Boolean) in a field's type; nothing for another type or
// a number the type cannot hold. Fractions are cut toward zero.
std::optional<std::int64_t> GTLInt64FromNumber(const platform::Value& number);
std::optional<std::uint64_t> GTLUInt64FromNumber(const platform::Value& number);
std::optional<double> GTLDoubleFromNumber(const platform::Value& number);
// The decimal text of a JSON number; nothing for another type.
std::optional<std::string> GTLTextFromNumber(const platform::Value& number);
