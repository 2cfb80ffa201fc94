#pragma once

// A fetch condition: one or more comparisons of an attribute with a constant,
// all of which must hold ("done == NO AND method == 'GET'"). A comparison is
// equality (==) or inequality (!=); an unset attribute equals null (nil)
// and nothing else. The constant is taken in the attribute's own form (a
// Boolean attribute equals 1 as it equals true); a constant that does not
// fit the attribute's type equals nothing.
//
// In the store the comparisons become SQL with the constants as bound
// parameters; in memory (objects not yet saved) they are evaluated with the
// same rules.

#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

class NSEntityDescription;
class NSManagedObject;

class NSPredicate {
public:
    enum class Operator { EqualTo, NotEqualTo };
    struct Comparison {
        std::string key;
        Operator op = Operator::EqualTo;
        Value value;
        friend bool operator==(const Comparison&, const Comparison&) = default;
    };

    NSPredicate() = default;  // no comparison: true for every object
    static NSPredicate equals(std::string key, Value value);
    static NSPredicate notEquals(std::string key, Value value);
    // All comparisons of all the predicates.
    static NSPredicate andPredicate(const std::vector<NSPredicate>& predicates);

    // Reads "key == %@", "key != %@" (also "=", "<>"), joined by AND (or
    // &&). Each %@ takes the next argument; constants may also be written
    // as YES, NO, TRUE, FALSE, nil, NULL, numbers or quoted strings.
    // Anything else is an error (NSCoreDataError).
    static Expected<NSPredicate> predicateWithFormat(std::string_view format, const std::vector<Value>& arguments = {});

    const std::vector<Comparison>& comparisons() const { return comparisons_; }

    // Checks the keys against the entity (an unknown key is an error).
    Expected<void> validateForEntity(const NSEntityDescription& entity) const;
    // Evaluates against an object's current values.
    bool evaluateWithObject(const NSManagedObject& object) const;

    std::string predicateFormat() const;
    friend bool operator==(const NSPredicate&, const NSPredicate&) = default;

private:
    std::vector<Comparison> comparisons_;
};

}  // namespace platform
