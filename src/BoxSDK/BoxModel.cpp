/*
 * Gives the base model its typed readings of the JSON it wraps. Each key is looked up in the
 * stored object when it is read, checked by box_ensureObjectForKey against the expected JSON kind,
 * and then converted to a string, number, date, URL or nested object. The readings build on
 * valueForKey and on each other, so a key of the wrong kind yields nothing at every level. Dates
 * go through one strict formatter made on first use.
 */
#include "BoxModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "External/ISO8601DateFormatter/BoxISO8601DateFormatter.h"

namespace {

const BoxISO8601DateFormatter& sharedDateFormatter() {
    // A function-local static is initialised once even when the first calls race, so every caller
    // gets the same formatter with strict parsing already set.
    static const BoxISO8601DateFormatter& formatter = []() -> const BoxISO8601DateFormatter& {
        auto* f = new BoxISO8601DateFormatter;  // kept for the process: models may be read at exit
        f->setParsesStrictly(true);
        return *f;
    }();
    return formatter;
}

}  // namespace

BoxModel::BoxModel(platform::Value responseJSON, bool mini) : json_(std::move(responseJSON)), mini_(mini) {}

BoxModel::~BoxModel() = default;

std::optional<std::string> BoxModel::type() const { return stringForKey("type"); }

std::optional<std::string> BoxModel::modelID() const { return stringForKey("id"); }

std::optional<platform::Date> BoxModel::dateWithISO8601String(const std::optional<std::string>& string) const {
    if (!string) return std::nullopt;
    return sharedDateFormatter().dateFromString(*string);
}

BoxComparisonResult BoxModel::compare(const BoxModel& other, const BoxModelComparator& comparator) const {
    return comparator(*this, other);
}

std::optional<platform::Value> BoxModel::valueForKey(std::string_view key, BoxJSONType type) const {
    return box_ensureObjectForKey(key, json_, type, false);
}

std::optional<std::string> BoxModel::stringForKey(std::string_view key) const {
    auto value = valueForKey(key, BoxJSONType::String);
    return value ? std::optional<std::string>(value->asString()) : std::nullopt;
}

std::optional<platform::Date> BoxModel::dateForKey(std::string_view key) const {
    return dateWithISO8601String(stringForKey(key));
}

std::optional<double> BoxModel::doubleForKey(std::string_view key) const {
    auto value = valueForKey(key, BoxJSONType::Number);
    return value ? std::optional<double>(value->toReal()) : std::nullopt;
}

std::optional<std::int32_t> BoxModel::int32ForKey(std::string_view key) const {
    auto value = doubleForKey(key);
    if (!value) return std::nullopt;
    // NaN has no integer value, so it is read as 0. Other values are truncated toward zero and
    // then clamped: 3.9 gives 3, -2.5 gives -2 and 1e10 gives 2147483647.
    if (std::isnan(*value)) return 0;
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(*value), lowest, highest));
}

std::optional<bool> BoxModel::boolForKey(std::string_view key) const {
    auto value = valueForKey(key, BoxJSONType::Number);
    return value ? std::optional<bool>(value->toBool()) : std::nullopt;
}

std::optional<platform::URL> BoxModel::urlForKey(std::string_view key) const {
    auto string = stringForKey(key);
    return string ? platform::URL::parse(*string) : std::nullopt;
}

BoxNullable<platform::Value> BoxModel::dictionaryOrNullForKey(std::string_view key) const {
    // The final true lets a JSON null through, so a null is told apart from a missing key or a
    // value of the wrong kind, which both come back as missing.
    auto value = box_ensureObjectForKey(key, json_, BoxJSONType::Dictionary, true);
    if (!value) return {};
    if (value->isNull()) return BoxNullable<platform::Value>::null();
    return BoxNullable<platform::Value>::value(*value);
}
