/*
 * Parses a small format language into a flat list of key–constant comparisons, then checks,
 * evaluates and prints that list. FormatReader walks the text with one cursor, reading comparisons
 * separated by AND or && and taking one argument per %@ in order. andPredicate concatenates
 * comparison lists, so a predicate is always a conjunction. validateForEntity and
 * evaluateWithObject both look keys up on an entity, and evaluation coerces each constant to the
 * attribute's type before comparing.
 */
#include "NSPredicate.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "CoreDataErrors.h"
#include "NSEntityDescription.h"
#include "NSManagedObject.h"

namespace platform {

namespace {

Unexpected predicateError(std::string text) {
    return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSCoreDataError,
                                             "Unable to parse the predicate: " + text));
}

// Single-pass reader: pos_ is the cursor into s_ and nextArg_ counts the %@ placeholders used so
// far; args_ is held by reference, so the argument vector must outlive the reader.
class FormatReader {
public:
    FormatReader(std::string_view text, const std::vector<Value>& args) : s_(text), args_(args) {}

    Expected<NSPredicate> read() {
        std::vector<NSPredicate> parts;
        for (;;) {
            auto c = comparison();
            if (!c) return Unexpected(c.error());
            parts.push_back(std::move(*c));
            skipBlanks();
            if (pos_ == s_.size()) break;
            // After a comparison only the end of the text or a conjunction may follow; for "a == 1
            // OR b == 2" the reader stops here and reports position 7, where OR begins.
            if (!keyword("AND") && !symbol("&&")) return predicateError(fmt::format("unexpected text at {}", pos_));
        }
        // Every argument must be used: two arguments with one %@ fail here, and one argument with
        // two %@ fails in constant().
        if (nextArg_ != args_.size()) return predicateError("more arguments than %@");
        return NSPredicate::andPredicate(parts);
    }

private:
    void skipBlanks() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    bool symbol(std::string_view sym) {
        skipBlanks();
        if (s_.substr(pos_).starts_with(sym)) {
            pos_ += sym.size();
            return true;
        }
        return false;
    }
    std::string word() {
        skipBlanks();
        std::size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }
    // Case-insensitive and whole-word: word() reads the full run of letters, digits and
    // underscores, so "yes" matches YES but "ANDROID" does not match AND; on a mismatch pos_ is
    // put back.
    bool keyword(std::string_view kw) {
        skipBlanks();
        std::size_t save = pos_;
        std::string w = word();
        std::string upper;
        for (char c : w) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == kw) return true;
        pos_ = save;
        return false;
    }

    Expected<NSPredicate> comparison() {
        std::string key = word();
        // A key is a single word checked by the entity-name rule; a key path such as a.b reads "a"
        // and then fails at the dot because no operator follows.
        if (!NSEntityDescription::isValidName(key)) return predicateError(fmt::format("bad key at {}", pos_));
        NSPredicate::Operator op;
        // == is tried before =, because matching = first on "a == 1" would leave "= 1" and
        // constant() would fail.
        if (symbol("==")) op = NSPredicate::Operator::EqualTo;
        else if (symbol("!=") || symbol("<>")) op = NSPredicate::Operator::NotEqualTo;
        else if (symbol("=")) op = NSPredicate::Operator::EqualTo;
        else return predicateError(fmt::format("expected == or != at {}", pos_));
        auto v = constant();
        if (!v) return Unexpected(v.error());
        return op == NSPredicate::Operator::EqualTo ? NSPredicate::equals(key, *v) : NSPredicate::notEquals(key, *v);
    }

    Expected<Value> constant() {
        skipBlanks();
        // %@ is tried first, and each one takes the next argument in order.
        if (symbol("%@")) {
            if (nextArg_ >= args_.size()) return predicateError("fewer arguments than %@");
            return args_[nextArg_++];
        }
        if (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'')) {
            char quote = s_[pos_++];
            std::string text;
            while (pos_ < s_.size() && s_[pos_] != quote) {
                // A backslash keeps the following character literally, so 'it\'s' reads as it's; a
                // backslash that is the last character is kept and the string then counts as
                // unterminated.
                if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
                text += s_[pos_++];
            }
            if (pos_ == s_.size()) return predicateError("unterminated string");
            ++pos_;
            return Value(text);
        }
        // These keywords are case-insensitive too, so yes and true both give Value(true).
        if (keyword("YES") || keyword("TRUE")) return Value(true);
        if (keyword("NO") || keyword("FALSE")) return Value(false);
        if (keyword("NIL") || keyword("NULL")) return Value();
        std::size_t start = pos_;
        // A number is an optional sign followed by digits and dots. Without a dot it must parse as
        // a whole int64, so "-12" gives -12 and a 20-digit value fails as out of range. With a
        // dot, "1.2.3" fails because from_chars stops at the second dot.
        if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) ++pos_;
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
        std::string_view number = s_.substr(start, pos_ - start);
        if (number.empty()) return predicateError(fmt::format("expected a constant at {}", start));
        // std::from_chars accepts a leading minus but not a plus.
        if (number.front() == '+') number.remove_prefix(1);
        if (number.find('.') == std::string_view::npos) {
            std::int64_t i = 0;
            auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), i);
            if (ec == std::errc() && p == number.data() + number.size()) return Value(i);
        } else {
            double d = 0;
            auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
            if (ec == std::errc() && p == number.data() + number.size()) return Value(d);
        }
        return predicateError(fmt::format("bad number at {}", start));
    }

    std::string_view s_;
    const std::vector<Value>& args_;
    std::size_t pos_ = 0;
    std::size_t nextArg_ = 0;
};

}  // namespace

NSPredicate NSPredicate::equals(std::string key, Value value) {
    NSPredicate p;
    p.comparisons_.push_back({std::move(key), Operator::EqualTo, std::move(value)});
    return p;
}

NSPredicate NSPredicate::notEquals(std::string key, Value value) {
    NSPredicate p;
    p.comparisons_.push_back({std::move(key), Operator::NotEqualTo, std::move(value)});
    return p;
}

// Nested comparisons are appended in order; an empty list gives the empty predicate, which holds
// for every object.
NSPredicate NSPredicate::andPredicate(const std::vector<NSPredicate>& predicates) {
    NSPredicate p;
    for (const auto& each : predicates)
        p.comparisons_.insert(p.comparisons_.end(), each.comparisons_.begin(), each.comparisons_.end());
    return p;
}

Expected<NSPredicate> NSPredicate::predicateWithFormat(std::string_view format, const std::vector<Value>& arguments) {
    return FormatReader(format, arguments).read();
}

// Stops at the first key the entity lacks.
Expected<void> NSPredicate::validateForEntity(const NSEntityDescription& entity) const {
    for (const auto& c : comparisons_)
        if (!entity.attributeNamed(c.key))
            return Unexpected(Error::withDescription(
                std::string(kCocoaErrorDomain), NSCoreDataError,
                fmt::format("keypath {} not found in entity {}", c.key, entity.name())));
    return {};
}

// All comparisons must hold, and an unknown key makes the object fail rather than raise an error.
// If coerce gives no value, equal is false, so an == comparison fails and a != comparison holds.
bool NSPredicate::evaluateWithObject(const NSManagedObject& object) const {
    for (const auto& c : comparisons_) {
        const NSAttributeDescription* attr = object.entity().attributeNamed(c.key);
        if (!attr) return false;
        auto constant = attr->coerce(c.value);
        bool equal = constant && compareAttributeValues(object.valueForKey(c.key), *constant) == 0;
        // equal must match the operator: under != an equal value fails, and under == an unequal
        // one does.
        if (equal != (c.op == Operator::EqualTo)) return false;
    }
    return true;
}

// A Boolean constant prints as 1 or 0, which predicateWithFormat reads back as an integer; null
// prints as nil, and strings print in double quotes.
std::string NSPredicate::predicateFormat() const {
    if (comparisons_.empty()) return "TRUEPREDICATE";
    std::string out;
    for (const auto& c : comparisons_) {
        if (!out.empty()) out += " AND ";
        std::string value = c.value.isNull()     ? "nil"
                            : c.value.isString() ? fmt::format("\"{}\"", c.value.asString())
                            : c.value.isBool()   ? (c.value.asBool() ? "1" : "0")
                                                 : c.value.description();
        out += fmt::format("{} {} {}", c.key, c.op == Operator::EqualTo ? "==" : "!=", value);
    }
    return out;
}

}  // namespace platform
