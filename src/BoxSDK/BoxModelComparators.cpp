/*
 * Builds the shared comparators from three helpers. order turns less-than into the three-way
 * result, compareValues handles values that are absent, and comparing adapts a property getter of
 * one model class into a comparator over any two BoxModels. Each comparator is a function-local
 * static, created on first request and returned by reference after that.
 */
#include "BoxModelComparators.h"

#include <optional>
#include <string>

#include "BoxFile.h"
#include "BoxItem.h"
#include "platform/Text.h"

namespace {

template <typename T>
BoxComparisonResult order(const T& a, const T& b) {
    if (a < b) return BoxComparisonResult::Ascending;
    if (b < a) return BoxComparisonResult::Descending;
    return BoxComparisonResult::Same;
}

BoxComparisonResult numericAwareOrder(const std::string& a, const std::string& b) {
    // Only the sign of compareNumericAware's result counts: negative maps to Ascending, positive
    // to Descending and zero to Same.
    return order(platform::compareNumericAware(a, b), 0);
}

// The left lacking the value gives "same"; only the right lacking it puts
// the left after it.
template <typename T, typename Order>
BoxComparisonResult compareValues(const std::optional<T>& a, const std::optional<T>& b, Order compare) {
    // When both sides lack the value this also gives Same, so such models keep their relative
    // order.
    if (!a) return BoxComparisonResult::Same;
    if (!b) return BoxComparisonResult::Descending;
    return compare(*a, *b);
}

// A comparator over one property of models of class M.
template <typename M, typename Get, typename Order>
BoxModelComparator comparing(Get get, Order compare) {
    return [get, compare](const BoxModel& a, const BoxModel& b) {
        // A model of another class is read as lacking the value rather than rejected. decltype
        // does not evaluate get, so a null pointer is not dereferenced there.
        auto* x = dynamic_cast<const M*>(&a);
        auto* y = dynamic_cast<const M*>(&b);
        using Value = decltype(get(*x));
        return compareValues(x ? get(*x) : Value(), y ? get(*y) : Value(), compare);
    };
}

template <typename T>
BoxComparisonResult plainOrder(const T& a, const T& b) {
    return order(a, b);
}

}  // namespace

const BoxModelComparator& BoxModelComparators::modelByTypeAndID() {
    static const BoxModelComparator comparator = [](const BoxModel& a, const BoxModel& b) {
        BoxComparisonResult byType = compareValues(a.type(), b.type(), plainOrder<std::string>);
        // A left model without a type gives Same here, so the IDs decide.
        if (byType != BoxComparisonResult::Same) return byType;
        return compareValues(a.modelID(), b.modelID(), numericAwareOrder);
    };
    return comparator;
}

const BoxModelComparator& BoxModelComparators::itemByName() {
    static const BoxModelComparator comparator =
        comparing<BoxItem>([](const BoxItem& item) { return item.name(); }, numericAwareOrder);
    return comparator;
}

const BoxModelComparator& BoxModelComparators::itemByCreatedAt() {
    static const BoxModelComparator comparator =
        comparing<BoxItem>([](const BoxItem& item) { return item.createdAt(); }, plainOrder<platform::Date>);
    return comparator;
}

const BoxModelComparator& BoxModelComparators::itemByModifiedAt() {
    static const BoxModelComparator comparator =
        comparing<BoxItem>([](const BoxItem& item) { return item.modifiedAt(); }, plainOrder<platform::Date>);
    return comparator;
}

const BoxModelComparator& BoxModelComparators::itemBySize() {
    static const BoxModelComparator comparator =
        comparing<BoxItem>([](const BoxItem& item) { return item.size(); }, plainOrder<double>);
    return comparator;
}

const BoxModelComparator& BoxModelComparators::fileBySHA1() {
    static const BoxModelComparator comparator =
        comparing<BoxFile>([](const BoxFile& file) { return file.SHA1(); }, plainOrder<std::string>);
    return comparator;
}
