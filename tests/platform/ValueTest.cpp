/*
 * Exercises Value, a dynamic value that holds numbers, text, Data, Date, Decimal, arrays or
 * dictionaries, and Dictionary, its map from text keys to Values. The Value tests check that
 * copies share arrays and dictionaries until deepCopy separates them, and that equality compares
 * contents deeply and keeps types apart. They also check that typed accessors throw Exception
 * while the to* conversions fall back to a default, and the layout of description. The Dictionary
 * tests run a Dictionary and a std::map through the same random changes and compare them after
 * each step. They also check that a member keeps its address while others change, and cover
 * construction, fromMembers, copy and move.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

#include "platform/Error.h"

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Decimal;
using platform::Dictionary;
using platform::Exception;
using platform::Value;

// Copying a Value and reading a member with operator[] both give Values that share one container,
// so changes made through items and alias show up in dict.
TEST(Value, ContainersAreSharedUntilDeepCopied) {
    Value dict = Value::dictionary({{"items", Value::array({1, 2})}});
    Value alias = dict;  // shares the dictionary
    Value items = dict["items"];
    items.append(3);  // the array inside is shared too
    alias.set("name", "x");

    EXPECT_TRUE(alias.sharesContainerWith(dict));
    EXPECT_EQ(dict["items"].size(), 3u);
    EXPECT_EQ(dict["name"].asString(), "x");

    // deepCopy copies every level, the nested array included, so appending 4 and setting "y" in
    // the copy leave dict at 3 items and "x".
    Value copy = dict.deepCopy();
    copy["items"].append(4);
    copy.set("name", "y");
    EXPECT_FALSE(copy.sharesContainerWith(dict));
    EXPECT_EQ(dict["items"].size(), 3u);
    EXPECT_EQ(dict["name"].asString(), "x");
    EXPECT_FALSE(copy["items"].sharesContainerWith(dict["items"]));
}

// Two trees built separately compare equal without sharing; adding one null element to b's array
// is enough to make them differ.
TEST(Value, EqualityIsDeepAndTypeStrict) {
    Value a = Value::dictionary({{"k", Value::array({1, "two", Data{1, 2}})}});
    Value b = Value::dictionary({{"k", Value::array({1, "two", Data{1, 2}})}});
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.sharesContainerWith(b));
    b["k"].append(nullptr);
    EXPECT_NE(a, b);

    // Equality checks the type before the value, so integer 1, real 1.0, bool true and text "1"
    // are all unequal.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(Date{5.5}), Value(Date{5.5}));
    EXPECT_EQ(Value(Decimal{"1.10"}), Value(Decimal{"1.10"}));
    // Decimals that stand for the same number but are written differently compare unequal.
    EXPECT_NE(Value(Decimal{"1.10"}), Value(Decimal{"1.1"}));
}

TEST(Value, IntegersKeepSignedness) {
    // 18446744073709551615 is 2^64−1, which does not fit a signed 64-bit integer; the Value marks
    // it unsigned and asUInt returns it unchanged.
    Value big(18446744073709551615ull);
    EXPECT_TRUE(big.isUnsigned());
    EXPECT_EQ(big.asUInt(), 18446744073709551615ull);
    Value minusOne(-1);
    EXPECT_FALSE(minusOne.isUnsigned());
    // Same bit pattern, different numbers.
    EXPECT_NE(big, minusOne);
    // Signedness plays no part in equality when the numbers agree: unsigned 7 equals signed 7.
    EXPECT_EQ(Value(7ull), Value(7));
}

// toInt on a Decimal truncates toward zero and clamps to the int64 range: "2.9" gives 2, "-2.9"
// gives -2, "0.5e-3" gives 0, "1E+2" gives 100, and "1e300" gives INT64_MAX.
TEST(Value, DecimalTextReadsAsTheIntegerItStandsFor) {
    struct Case {
        const char* text;
        std::int64_t integer;
    };
    for (const Case& c : {Case{"1E+2", 100}, Case{"2.9", 2}, Case{"-2.9", -2}, Case{"0.5e-3", 0}, Case{"-0", 0},
                          Case{"12345678901234567890", INT64_MAX}, Case{"1e300", INT64_MAX},
                          Case{"-1e300", INT64_MIN}, Case{"9223372036854775807", INT64_MAX}}) {
        EXPECT_EQ(Value(Decimal{c.text}).toInt(), c.integer) << c.text;
    }
    // Text that is not a number yields the fallback passed to toInt, here -7.
    EXPECT_EQ(Value(Decimal{"x"}).toInt(-7), -7);
    EXPECT_DOUBLE_EQ(Value(Decimal{"1E+2"}).toReal(), 100.0);
}

// asInt and asString demand the exact stored type and throw otherwise; toInt, toBool and toString
// convert where they can and return the fallback where they cannot.
TEST(Value, TypedAccessThrowsAndConversionsFallBack) {
    Value s("42");
    EXPECT_THROW(s.asInt(), Exception);
    EXPECT_EQ(s.toInt(), 42);
    EXPECT_EQ(Value("abc").toInt(-1), -1);
    EXPECT_EQ(Value(2.9).toInt(), 2);
    EXPECT_TRUE(Value("YES").toBool());
    // "0" reads as false even when the fallback is true, so the fallback applies only to text that
    // cannot be read.
    EXPECT_FALSE(Value("0").toBool(true));
    EXPECT_EQ(Value().toString("none"), "none");
    EXPECT_EQ(Value(12).toString(), "12");
    // Indexing a null Value by key gives null rather than throwing; get on a non-dictionary gives
    // nullptr; at one past the end of a one-element array throws.
    EXPECT_TRUE(Value()["missing"].isNull());
    EXPECT_EQ(Value(1).get("k"), nullptr);
    EXPECT_THROW(Value::array({1}).at(1), Exception);
    try {
        Value(1).asString();
        // Reached only if asString failed to throw.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "ValueTypeException");
    }
}

TEST(Value, DescriptionIsReadable) {
    // Dictionaries print in braces as key = value; and arrays in parentheses separated by commas,
    // indented four spaces per level. The key "a b" is quoted but list and x are not, and Data
    // prints as hex in angle brackets.
    Value v = Value::dictionary({{"a b", 1}, {"list", Value::array({"x", Data{0xde, 0xad}})}});
    EXPECT_EQ(v.description(), "{\n    \"a b\" = 1;\n    list = (\n        x,\n        <dead>\n    );\n}");
}

// Dictionary behaves as a map from text to Value: a random sequence of
// every kind of change, applied to it and to a std::map, leaves both with
// the same members in the same order after each step.
TEST(Dictionary, FollowsAMapThroughEveryKindOfChange) {
    // A fixed seed repeats the same keys and operations on every run, so a reported step number
    // can be reproduced.
    std::mt19937 random(7);
    Dictionary d;
    std::map<std::string, int> model;
    auto key = [&] {
        // The keys include an empty string, mixed case, multibyte UTF-8 and digits. A third of
        // them get a number from 0 to 39 appended, so keys repeat often and prefixes such as "a"
        // and "ab" sit side by side.
        static const char* const kKeys[] = {"", "a", "B", "ab", "\xc3\xa9t\xc3\xa9", "z", "Z9", "key-7", "0"};
        std::string k = kKeys[random() % std::size(kKeys)];
        if (random() % 3 == 0) k += std::to_string(random() % 40);
        return k;
    };
    for (int step = 0; step < 4000; ++step) {
        const std::string k = key();
        const int n = static_cast<int>(random() % 1000);
        // Cases 0–3 add in four ways, 4 and 5 erase by key and by iterator, 6 only looks up, and 7
        // erases everything below the key once in 50 times.
        switch (random() % 8) {
            case 0: {
                const bool inserted = d.insert({k, n}).second;
                EXPECT_EQ(inserted, model.insert({k, n}).second);
                break;
            }
            case 1: EXPECT_EQ(d.try_emplace(k, n).second, model.try_emplace(k, n).second); break;
            case 2: EXPECT_EQ(d.insert_or_assign(k, n).second, model.insert_or_assign(k, n).second); break;
            case 3:
                d[k] = n;
                model[k] = n;
                break;
            case 4: EXPECT_EQ(d.erase(k), model.erase(k)) << k; break;
            case 5: {
                auto it = d.find(k);
                auto mit = model.find(k);
                ASSERT_EQ(it == d.end(), mit == model.end()) << k;
                if (it != d.end()) {
                    // erase by iterator must return the member that follows, the same one std::map
                    // returns.
                    auto next = d.erase(it);
                    auto mnext = model.erase(mit);
                    ASSERT_EQ(next == d.end(), mnext == model.end());
                    if (next != d.end()) {
                        EXPECT_EQ(next->first, mnext->first);
                    }
                }
                break;
            }
            case 6: {
                auto [first, last] = d.equal_range(k);
                // Keys are unique, so the range holds 0 or 1 members, as count does.
                EXPECT_EQ(std::distance(first, last), static_cast<std::ptrdiff_t>(model.count(k)));
                auto upper = d.upper_bound(k);
                auto mupper = model.upper_bound(k);
                ASSERT_EQ(upper == d.end(), mupper == model.end());
                if (upper != d.end()) {
                    EXPECT_EQ(upper->first, mupper->first);
                }
                break;
            }
            case 7:
                if (random() % 50 == 0) {
                    d.erase(d.begin(), d.lower_bound(k));
                    model.erase(model.begin(), model.lower_bound(k));
                }
                break;
        }
        // After every step the sizes must match, and iteration must give the keys in std::map's
        // byte-wise order with each value equal to Value of the int.
        ASSERT_EQ(d.size(), model.size()) << "step " << step;
        auto mit = model.begin();
        for (const auto& [dk, dv] : d) {
            ASSERT_EQ(dk, mit->first) << "step " << step;
            ASSERT_EQ(dv, Value(mit->second)) << "step " << step << " key " << dk;
            ++mit;
        }
    }
    // at on an absent key throws std::out_of_range, as std::map::at does.
    EXPECT_THROW(d.at("no such key"), std::out_of_range);
}

TEST(Dictionary, MembersStayWhereTheyAreWhileOthersComeAndGo) {
    Value v = Value::dictionary({{"keep", "kept"}});
    Value* kept = v.get("keep");
    // 7919 and 1000 share no factor, so (i * 7919) % 1000 visits 0–999 once each in scrambled
    // order: i = 1 gives "k0919", i = 2 gives "k0838".
    for (int i = 0; i < 1000; ++i) v.set(fmt::format("k{:04}", (i * 7919) % 1000), i);  // before and after "keep"
    // Removing the 500 even keys leaves 500 odd ones plus "keep", 501 in all.
    for (int i = 0; i < 1000; i += 2) v.remove(fmt::format("k{:04}", i));
    // The pointer taken before the churn still points at the member, so members are not moved when
    // others are inserted or removed.
    EXPECT_EQ(v.get("keep"), kept);
    EXPECT_EQ(kept->asString(), "kept");
    EXPECT_EQ(v.size(), 501u);
}

TEST(Dictionary, ConstructionCopyAndComparison) {
    // A list with a repeated key keeps the first value, as a map does.
    const Dictionary listed{{"b", 2}, {"a", 1}, {"b", 3}};
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.at("b"), Value(2));
    // Iteration is sorted whatever order the list had: "a" comes first, and "b" comes last going
    // forward and first going in reverse.
    EXPECT_EQ(listed.begin()->first, "a");
    EXPECT_EQ(std::prev(listed.end())->first, "b");
    EXPECT_EQ(listed.rbegin()->first, "b");

    // Members given all at once, in any order: the last of a repeated key wins.
    std::vector<std::pair<std::string, Value>> members = {{"m", 1}, {"c", 2}, {"m", 3}, {"a", 4}, {"m", 5}, {"c", 6}};
    const Dictionary built = Dictionary::fromMembers(members);
    EXPECT_EQ(built, (Dictionary{{"a", 4}, {"c", 6}, {"m", 5}}));
    std::vector<std::pair<std::string, Value>> ordered = {{"a", 1}, {"b", 2}};
    EXPECT_EQ(Dictionary::fromMembers(ordered), (Dictionary{{"a", 1}, {"b", 2}}));
    // An empty list gives an empty dictionary.
    EXPECT_TRUE(Dictionary::fromMembers({}).empty());

    // A copy has members of its own (values inside share their containers, as in a map of Values).
    Dictionary copy = built;
    copy["a"] = 40;
    copy.erase("m");
    EXPECT_EQ(built.at("a"), Value(4));
    EXPECT_EQ(built.size(), 3u);
    EXPECT_NE(copy, built);
    // The moved-to dictionary holds the copy's two remaining members.
    Dictionary moved = std::move(copy);
    EXPECT_EQ(moved.size(), 2u);
    moved = built;
    EXPECT_EQ(moved, built);
    // Equality compares values as well as keys: only m's value differs here.
    EXPECT_NE(built, (Dictionary{{"a", 4}, {"c", 6}, {"m", 6}}));
}
