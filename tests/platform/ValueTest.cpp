#include "platform/Value.h"

#include <gtest/gtest.h>

#include "platform/Error.h"

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Decimal;
using platform::Dictionary;
using platform::Exception;
using platform::Value;

TEST(Value, ContainersAreSharedUntilDeepCopied) {
    Value dict = Value::dictionary({{"items", Value::array({1, 2})}});
    Value alias = dict;  // shares the dictionary
    Value items = dict["items"];
    items.append(3);  // the array inside is shared too
    alias.set("name", "x");

    EXPECT_TRUE(alias.sharesContainerWith(dict));
    EXPECT_EQ(dict["items"].size(), 3u);
    EXPECT_EQ(dict["name"].asString(), "x");

    Value copy = dict.deepCopy();
    copy["items"].append(4);
    copy.set("name", "y");
    EXPECT_FALSE(copy.sharesContainerWith(dict));
    EXPECT_EQ(dict["items"].size(), 3u);
    EXPECT_EQ(dict["name"].asString(), "x");
    EXPECT_FALSE(copy["items"].sharesContainerWith(dict["items"]));
}

TEST(Value, EqualityIsDeepAndTypeStrict) {
    Value a = Value::dictionary({{"k", Value::array({1, "two", Data{1, 2}})}});
    Value b = Value::dictionary({{"k", Value::array({1, "two", Data{1, 2}})}});
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.sharesContainerWith(b));
    b["k"].append(nullptr);
    EXPECT_NE(a, b);

    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(Date{5.5}), Value(Date{5.5}));
    EXPECT_EQ(Value(Decimal{"1.10"}), Value(Decimal{"1.10"}));
    EXPECT_NE(Value(Decimal{"1.10"}), Value(Decimal{"1.1"}));
}

TEST(Value, IntegersKeepSignedness) {
    Value big(18446744073709551615ull);
    EXPECT_TRUE(big.isUnsigned());
    EXPECT_EQ(big.asUInt(), 18446744073709551615ull);
    Value minusOne(-1);
    EXPECT_FALSE(minusOne.isUnsigned());
    // Same bit pattern, different numbers.
    EXPECT_NE(big, minusOne);
    EXPECT_EQ(Value(7ull), Value(7));
}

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
    EXPECT_EQ(Value(Decimal{"x"}).toInt(-7), -7);
    EXPECT_DOUBLE_EQ(Value(Decimal{"1E+2"}).toReal(), 100.0);
}

TEST(Value, TypedAccessThrowsAndConversionsFallBack) {
    Value s("42");
    EXPECT_THROW(s.asInt(), Exception);
    EXPECT_EQ(s.toInt(), 42);
    EXPECT_EQ(Value("abc").toInt(-1), -1);
    EXPECT_EQ(Value(2.9).toInt(), 2);
    EXPECT_TRUE(Value("YES").toBool());
    EXPECT_FALSE(Value("0").toBool(true));
    EXPECT_EQ(Value().toString("none"), "none");
    EXPECT_EQ(Value(12).toString(), "12");
    EXPECT_TRUE(Value()["missing"].isNull());
    EXPECT_EQ(Value(1).get("k"), nullptr);
    EXPECT_THROW(Value::array({1}).at(1), Exception);
    try {
        Value(1).asString();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "ValueTypeException");
    }
}

TEST(Value, DescriptionIsReadable) {
    Value v = Value::dictionary({{"a b", 1}, {"list", Value::array({"x", Data{0xde, 0xad}})}});
    EXPECT_EQ(v.description(), "{\n    \"a b\" = 1;\n    list = (\n        x,\n        <dead>\n    );\n}");
}
