/*
 * Checks the property values through their public functions: first ownership and lookup in
 * dictionaries and lists, then the conversion limits of numbers. Temporaries passed with `.get()`
 * live until the end of their full expression, which is long enough for the call that reads them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

using namespace calvane;

TEST(CoreFoundation, DictionariesHoldTheirValuesAndCopiesAreIndependent) {
    auto d = cf::dictionary();
    {
        auto s = cf::string("hello");
        ASSERT_TRUE(cf::setValue(d.get(), "greeting", s.get()));
    }  // the dictionary keeps its own reference
    EXPECT_EQ(cf::stringValue(cf::value(d.get(), "greeting")), "hello");
    auto copy = cf::mutableCopy(d.get());
    // Removing the key from the copy, then finding it in the original below, shows that the two do
    // not share one map.
    ASSERT_TRUE(cf::setValue(copy.get(), "greeting", nullptr));
    EXPECT_EQ(cf::value(copy.get(), "greeting"), nullptr);
    EXPECT_EQ(cf::stringValue(cf::value(d.get(), "greeting")), "hello");
    EXPECT_FALSE(cf::mutableCopy(cf::string("x").get()));
    EXPECT_FALSE(cf::setValue(cf::string("x").get(), "k", d.get()));
    // The explicit `int64_t` picks an overload; a plain `1` would be ambiguous between the integer
    // and double forms of `number`.
    EXPECT_EQ(cf::value(cf::number(int64_t{1}).get(), "k"), nullptr);
    EXPECT_EQ(cf::value(nullptr, "k"), nullptr);

    const auto list = cf::array(std::vector<cf::Ref>{cf::number(int64_t{1}), cf::string("two")});
    // `items` borrows the list's storage, so `list` must stay in scope while it is read.
    const auto items = cf::arrayValue(list.get());
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(cf::int64Value((*items)[0]), 1);
    EXPECT_EQ(cf::stringValue((*items)[1]), "two");
    EXPECT_FALSE(cf::arrayValue(d.get()));
}

TEST(CoreFoundation, CountersRefuseNegativeAndNonFiniteFigures) {
    EXPECT_EQ(cf::uint64Value(cf::number(int64_t{-5}).get()), std::nullopt);
    EXPECT_EQ(cf::uint64Value(cf::number(-1.0).get()), std::nullopt);
    EXPECT_EQ(cf::uint64Value(cf::number(std::nan("")).get()), std::nullopt);
    // The same 1e30 saturates as an unsigned counter but is refused as a signed integer further
    // down.
    EXPECT_EQ(cf::uint64Value(cf::number(1e30).get()), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(cf::uint64Value(cf::number(int64_t{500}).get()), 500u);
    EXPECT_EQ(cf::uint64Value(cf::string("500").get()), std::nullopt);
    EXPECT_EQ(cf::int64Value(cf::number(1e30).get()), std::nullopt);
    EXPECT_EQ(cf::int64Value(cf::number(-2.9).get()), -2);
    EXPECT_EQ(cf::doubleValue(cf::number(int64_t{3}).get()), 3.0);
    EXPECT_EQ(cf::boolValue(cf::boolean(true).get()), true);
}
