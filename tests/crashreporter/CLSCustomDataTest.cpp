// Custom keys on a store of their own: replacement of existing keys, the
// limit and the replacement cursor, the cut of long values, a limit of 0.

#include <gtest/gtest.h>

#include "crashreporter/crashtime/CLSCustomData.h"

namespace {

std::vector<std::pair<std::string, std::string>> entries(const CLSCustomData& store) {
    std::vector<std::pair<std::string, std::string>> list;
    const CLSCustomKeyList* keys = store.keys.load();
    for (std::uint32_t i = 0; keys && i < keys->count; ++i) list.emplace_back(keys->entries[i].key, keys->entries[i].value);
    return list;
}

std::string key(int i) { return "k" + std::to_string(i); }

// A store of the test's own, emptied when it goes.
struct Store : CLSCustomData {
    ~Store() { CLSCustomDataClear(*this); }
};

TEST(CLSCustomData, KeysUpToTheLimitThenTheOldestPlacesAreTakenInTurn) {
    Store store;
    for (int i = 1; i <= 20; ++i) CLSCustomDataStoreKey(store, key(i), "v" + std::to_string(i), 20);
    ASSERT_EQ(entries(store).size(), 20u);
    CLSCustomDataStoreKey(store, key(21), "v21", 20);
    auto list = entries(store);
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0], std::make_pair(key(21), std::string("v21")));
    EXPECT_EQ(list[1].first, key(2));
    CLSCustomDataStoreKey(store, key(22), "v22", 20);
    EXPECT_EQ(entries(store)[1].first, key(22));
    // An existing key keeps its place and takes the value.
    CLSCustomDataStoreKey(store, key(5), "five", 20);
    list = entries(store);
    EXPECT_EQ(list[4], std::make_pair(key(5), std::string("five")));
    EXPECT_EQ(list.size(), 20u);
    // The cursor wraps at the limit.
    for (int i = 23; i <= 40; ++i) CLSCustomDataStoreKey(store, key(i), "v", 20);
    EXPECT_EQ(entries(store)[19].first, key(40));
    CLSCustomDataStoreKey(store, key(41), "v", 20);
    EXPECT_EQ(entries(store)[0].first, key(41));
}

TEST(CLSCustomData, LongValuesAndKeysAreCutAt1024Bytes) {
    Store store;
    const std::string exact(1024, 'e'), longer(5000, 'l');
    CLSCustomDataStoreKey(store, "exact", exact, 64);
    CLSCustomDataStoreKey(store, "longer", longer, 64);
    CLSCustomDataStoreKey(store, longer, "long key", 64);
    auto list = entries(store);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].second, exact);
    EXPECT_EQ(list[1].second, std::string(1024, 'l'));
    EXPECT_EQ(list[2].first, std::string(1024, 'l'));
}

TEST(CLSCustomData, LimitZeroStoresNothingAndSettingsReplaceTheDefault) {
    Store store;
    EXPECT_EQ(CLSCustomDataKeyLimit(store), 64u);
    store.settingsLimit = 0;
    EXPECT_EQ(CLSCustomDataKeyLimit(store), 0u);
    CLSCustomDataStoreKey(store, "a", "b", CLSCustomDataKeyLimit(store));
    EXPECT_TRUE(entries(store).empty());
    store.settingsLimit = 3;
    EXPECT_EQ(CLSCustomDataKeyLimit(store), 3u);
}

TEST(CLSCustomData, NothingHappensBeforeTheContextIsInitialised) {
    CLSCustomKeySet("value", "key");
    EXPECT_TRUE(CLSCustomKeys().empty());
}

}  // namespace
