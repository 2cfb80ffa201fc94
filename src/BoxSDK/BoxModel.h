#pragma once

// The base of every Box model: a read-only view over one JSON object of the
// Box API as the service sent it. Nothing is parsed up front: each property
// looks its key up when it is read, hands the value out only when it is of
// the expected kind (NSJSONSerializationBoxAdditions.h) and converts it
// (dates, URLs, numbers, nested models). Nothing is cached, so nested models
// are made anew at each read.
//
// Models never change after they are made and may be read from any thread;
// their dates go through one shared strict ISO 8601 formatter, which is safe
// for concurrent use.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "BoxNullable.h"
#include "NSJSONSerializationBoxAdditions.h"
#include "platform/URL.h"
#include "platform/Value.h"

enum class BoxComparisonResult { Ascending = -1, Same = 0, Descending = 1 };

class BoxModel;
// Orders two models (BoxModelComparators.h).
using BoxModelComparator = std::function<BoxComparisonResult(const BoxModel&, const BoxModel&)>;

class BoxModel {
public:
    // responseJSON: the decoded JSON object (kept, not copied). mini: the
    // object is the compact form the service embeds in other objects and
    // listings, with a subset of the fields.
    BoxModel(platform::Value responseJSON, bool mini);
    virtual ~BoxModel();

    const platform::Value& rawResponseJSON() const { return json_; }
    bool isMini() const { return mini_; }

    // "type" and "id" when they are strings ("0" is the root folder).
    std::optional<std::string> type() const;
    std::optional<std::string> modelID() const;

    // The date of an ISO 8601 text as the API writes it, read strictly;
    // nothing for no text or a text that is no such date.
    std::optional<platform::Date> dateWithISO8601String(const std::optional<std::string>& string) const;

    BoxComparisonResult compare(const BoxModel& other, const BoxModelComparator& comparator) const;

protected:
    // The readings the properties share. A JSON null gives nothing unless
    // the reading says otherwise.
    std::optional<platform::Value> valueForKey(std::string_view key, BoxJSONType type) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<platform::Date> dateForKey(std::string_view key) const;
    // A number re-made from its double value.
    std::optional<double> doubleForKey(std::string_view key) const;
    // A number read as a 32-bit integer (fractions cut off, clamped).
    std::optional<std::int32_t> int32ForKey(std::string_view key) const;
    // A number read as a boolean (zero is false).
    std::optional<bool> boolForKey(std::string_view key) const;
    std::optional<platform::URL> urlForKey(std::string_view key) const;
    // A JSON object, or the null the service sent.
    BoxNullable<platform::Value> dictionaryOrNullForKey(std::string_view key) const;
    // A JSON object wrapped as a compact model of class M.
    template <typename M>
    std::shared_ptr<M> miniModelForKey(std::string_view key) const {
        auto value = valueForKey(key, BoxJSONType::Dictionary);
        return value ? std::make_shared<M>(*value, true) : nullptr;
    }

private:
    platform::Value json_;
    bool mini_;
};
