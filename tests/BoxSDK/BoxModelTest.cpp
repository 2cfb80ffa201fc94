/*
 * Tests the models built from the service's JSON. A listing page goes into a BoxCollection, which
 * builds a model of the class named by each entry's type on every read. Those models read their
 * properties lazily from the raw JSON, through typed key lookups that answer only values of the
 * expected kind. The tests cover JSON null kept apart from a missing key, values of the wrong
 * kind, the comment-count conversion, the ordering comparators, and date parsing on many threads
 * while the shared time-zone cache is purged.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <typeinfo>
#include <vector>

#include "BoxSDK/BoxCollection.h"
#include "BoxSDK/BoxComment.h"
#include "BoxSDK/BoxFile.h"
#include "BoxSDK/BoxFolder.h"
#include "BoxSDK/BoxModelComparators.h"
#include "BoxSDK/BoxUser.h"
#include "BoxSDK/BoxWebLink.h"
#include "BoxSDK/External/ISO8601DateFormatter/BoxISO8601DateFormatter.h"
#include "BoxSDK/NSJSONSerializationBoxAdditions.h"
#include "platform/Calendar.h"

using platform::Value;

namespace {

// Builds a JSON dictionary from literal pairs, to keep the fixtures short.
Value object(std::initializer_list<std::pair<const std::string, Value>> fields) { return Value::dictionary(fields); }

// One page of a folder listing as the service sends it, with the entries a
// listing should not hold but a model must survive: an unknown type, an
// entry without a type, a number and a text.
Value listing() {
    // The file carries integer size and count, offset-dated times, explicit nulls, and nested
    // parent, path and creator objects, to exercise each kind of property.
    Value file = object({
        {"type", "file"},
        {"id", "5000948880"},
        {"sequence_id", "3"},
        {"etag", "3"},
        {"sha1", "134b65991ed521fcfe4724b7d814ab8ded5185dc"},
        {"name", "tigers.jpeg"},
        {"description", "a picture of tigers"},
        {"size", 629644},
        {"comment_count", 2},
        {"created_at", "2012-12-12T10:55:30-08:00"},
        {"modified_at", "2012-12-12T11:04:26-08:00"},
        {"trashed_at", nullptr},
        {"shared_link", nullptr},
        {"parent", object({{"type", "folder"}, {"id", "11446498"}, {"name", "Pictures"}})},
        {"path_collection",
         object({{"total_count", 1},
                 {"entries", Value::array({object({{"type", "folder"}, {"id", "0"}, {"name", "All Files"}})})}})},
        {"created_by", object({{"type", "user"}, {"id", "17738362"}, {"name", "sean rose"}, {"login", "sean@box.com"}})},
        {"item_status", "active"},
    });
    // The root folder's nulls check that null stays apart from missing for parent, shared link and
    // upload email, and reads as nothing elsewhere.
    Value root = object({
        {"type", "folder"},
        {"id", "0"},
        {"name", "All Files"},
        {"sequence_id", nullptr},
        {"etag", nullptr},
        {"created_at", nullptr},
        {"parent", nullptr},
        {"folder_upload_email", nullptr},
        {"shared_link", object({{"url", "https://www.box.com/s/vspke7y05sb214wjokpk"}, {"access", "open"}})},
        {"item_collection", object({{"total_count", 0}, {"entries", Value::array()}})},
        {"sync_state", "synced"},
    });
    Value webLink = object({
        {"type", "web_link"},
        {"id", "6742981"},
        {"name", "Box Website"},
        {"url", "https://www.box.com"},
    });
    // space_amount needs more than 32 bits, space_used is a double, and can_see_managed_users is 0
    // so it must be read as a boolean.
    Value user = object({
        {"type", "user"},
        {"id", "181216415"},
        {"name", "sean rose"},
        {"login", "sean+awesome@box.com"},
        {"space_amount", 5368709120LL},
        {"space_used", 52947.0},
        {"is_sync_enabled", true},
        {"can_see_managed_users", 0},
        {"avatar_url", "https://www.box.com/api/avatar/large/181216415"},
        {"tracking_codes", object({{"team", "blue"}})},
        {"deactivated_reason", "left the company"},
        {"has_custom_avatar", false},
    });
    // Eight entries: five dictionaries, the number 42, a text, and a dictionary without a type.
    // total_count matches, so the indexes 0 to 7 are all used.
    return object({
        {"total_count", 8},
        {"entries", Value::array({file, root, webLink, user, object({{"type", "collaboration"}, {"id", "791293"}}), 42,
                                  "a folder", object({{"id", "9"}})})},
        {"offset", 0},
        {"limit", 100},
    });
}

// Expected times are built in UTC, so an offset in the text shifts the hour. For example, 10:55:30
// at -08:00 is 18:55:30 UTC.
platform::Date utc(int y, int mo, int d, int h, int mi, int s) {
    return platform::Calendar::date(y, mo, d, h, mi, s, platform::TimeZone::utc());
}

template <typename M>
std::shared_ptr<M> entry(const BoxCollection& page, std::size_t index) {
    // Null when the index has no model or the model is of another class.
    return std::dynamic_pointer_cast<M>(page.modelAtIndex(index));
}

// The listing's first three entries as the models they should be.
class BoxItemTest : public ::testing::Test {
protected:
    // Failing here stops a test before it dereferences a null model.
    void SetUp() override { ASSERT_TRUE(file && root && link); }

    // page is declared first, and members are initialized in declaration order, so it exists
    // before the three entries are read from it.
    BoxCollection page{listing(), true};
    std::shared_ptr<BoxFile> file = entry<BoxFile>(page, 0);
    std::shared_ptr<BoxFolder> root = entry<BoxFolder>(page, 1);
    std::shared_ptr<BoxWebLink> link = entry<BoxWebLink>(page, 2);
};

}  // namespace

TEST(BoxJSONLookups, AnswerOnlyValuesOfTheExpectedKind) {
    Value json = object({{"name", "a"}, {"size", 12}, {"flag", true}, {"gone", nullptr}, {"list", Value::array({1})}});
    // The arguments are key, JSON, expected kind, whether null is allowed, and an optional flag
    // that suppresses null.
    EXPECT_EQ(box_ensureObjectForKey("name", json, BoxJSONType::String, false), Value("a"));
    EXPECT_FALSE(box_ensureObjectForKey("size", json, BoxJSONType::String, false));  // a number where a text belongs
    // A boolean passes as a Number.
    EXPECT_EQ(box_ensureObjectForKey("flag", json, BoxJSONType::Number, false), Value(true));
    EXPECT_FALSE(box_ensureObjectForKey("missing", json, BoxJSONType::String, true));
    // When the JSON is not a dictionary, every lookup gives nothing.
    EXPECT_FALSE(box_ensureObjectForKey("name", Value("not an object"), BoxJSONType::String, true));

    // JSON null: the null value only when null is allowed and not suppressed.
    EXPECT_FALSE(box_ensureObjectForKey("gone", json, BoxJSONType::Dictionary, false));
    auto kept = box_ensureObjectForKey("gone", json, BoxJSONType::Dictionary, true);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isNull());
    EXPECT_FALSE(box_ensureObjectForKey("gone", json, BoxJSONType::Dictionary, true, true));
    EXPECT_TRUE(box_ensureObjectForKey("gone", json, BoxJSONType::Dictionary, true, false));

    // Containers are handed out, not copied.
    auto list = box_ensureObjectForKey("list", json, BoxJSONType::Array, false);
    ASSERT_TRUE(list);
    // The answer shares its array with the source JSON, so a caller can change the source through
    // it.
    EXPECT_TRUE(list->sharesContainerWith(*json.get("list")));
}

TEST(BoxCollection, MakesEachEntryAModelOfTheClassItsTypeNames) {
    BoxCollection page(listing(), true);
    // Constructing with true marks the page mini, and its entries mini too, except for the user.
    EXPECT_TRUE(page.isMini());
    EXPECT_EQ(page.totalCount(), 8.0);
    ASSERT_EQ(page.numberOfEntries(), 8u);

    struct Expected {
        const std::type_info& cls;
        bool mini;
    };
    const Expected expected[] = {
        {typeid(BoxFile), true}, {typeid(BoxFolder), true}, {typeid(BoxWebLink), true},
        {typeid(BoxUser), false}, {typeid(BoxModel), true},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        auto model = page.modelAtIndex(i);
        ASSERT_TRUE(model) << i;
        // typeid of the dereferenced model gives the exact class, so a subclass would not pass as
        // BoxModel.
        EXPECT_TRUE(typeid(*model) == expected[i].cls) << i;
        EXPECT_EQ(model->isMini(), expected[i].mini) << i;
    }
    // An unknown type still gives a plain BoxModel that keeps the type and id.
    auto unknown = page.modelAtIndex(4);
    EXPECT_EQ(unknown->type(), "collaboration");
    EXPECT_EQ(unknown->modelID(), "791293");
    // A number and a text among the entries give nothing; the entries after
    // them still work.
    EXPECT_FALSE(page.modelAtIndex(5));
    EXPECT_FALSE(page.modelAtIndex(6));
    auto untyped = page.modelAtIndex(7);
    ASSERT_TRUE(untyped);
    EXPECT_TRUE(typeid(*untyped) == typeid(BoxModel));
    // With no type key, type() is empty but the id is still read.
    EXPECT_FALSE(untyped->type());
    EXPECT_EQ(untyped->modelID(), "9");
    // Index 8 is past the end and gives nothing.
    EXPECT_FALSE(page.modelAtIndex(8));

    // Nothing is cached: each read makes a new model over the same JSON.
    auto first = page.modelAtIndex(0);
    auto second = page.modelAtIndex(0);
    // Two reads give different objects over one shared JSON container, so a model's identity
    // cannot be used to match entries.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->rawResponseJSON().sharesContainerWith(second->rawResponseJSON()));
}

TEST(BoxCollection, EntriesThatAreNoArrayGiveNoEntries) {
    // entries is an object here, and total_count is a text.
    BoxCollection page(object({{"entries", object({{"type", "file"}})}, {"total_count", "12"}}), false);
    EXPECT_FALSE(page.entriesArray());
    EXPECT_EQ(page.numberOfEntries(), 0u);
    EXPECT_FALSE(page.modelAtIndex(0));
    // A text that is wholly a number is accepted as the count.
    EXPECT_EQ(page.totalCount(), 12.0);  // a text that is wholly a number

    for (Value count : {Value("12 items"), Value(""), Value(nullptr), Value::array()}) {
        // Partial numbers, empty text, null and arrays all give no count.
        EXPECT_FALSE(BoxCollection(object({{"total_count", count}}), false).totalCount()) << count.description();
    }
    EXPECT_FALSE(BoxCollection(object({}), false).totalCount());

    // The entries are the collection's own array: setting them later does
    // not touch the JSON.
    BoxCollection listed(listing(), true);
    // The new array replaces the collection's entries, but the raw JSON still holds its eight.
    listed.setEntriesArray(platform::Array{object({{"type", "folder"}, {"id", "1"}})});
    EXPECT_EQ(listed.numberOfEntries(), 1u);
    EXPECT_EQ(listed.rawResponseJSON()["entries"].size(), 8u);
}

TEST_F(BoxItemTest, KeepsTheServicesNullApartFromNothing) {
    // The root folder's parent is null, not missing and not a folder.
    EXPECT_TRUE(root->parent().isNull());
    EXPECT_FALSE(root->parent().isMissing());
    EXPECT_THROW(root->parent().value(), platform::Exception);
    // The web link has no parent key at all, so it is missing rather than null.
    EXPECT_TRUE(link->parent().isMissing());
    auto parent = file->parent();
    ASSERT_TRUE(parent.hasValue());
    EXPECT_EQ((*parent)->modelID(), "11446498");
    EXPECT_EQ((*parent)->name(), "Pictures");
    EXPECT_TRUE((*parent)->isMini());

    EXPECT_TRUE(file->sharedLink().isNull());
    ASSERT_TRUE(root->sharedLink().hasValue());
    EXPECT_EQ((*root->sharedLink())["access"], Value("open"));
    EXPECT_TRUE(link->sharedLink().isMissing());
    EXPECT_TRUE(root->folderUploadEmail().isNull());
    EXPECT_TRUE(file->parent().hasValue());

    // Elsewhere JSON null reads as nothing.
    EXPECT_FALSE(root->ETag());
    EXPECT_FALSE(root->sequenceID());
    EXPECT_FALSE(root->createdAt());
    EXPECT_FALSE(file->trashedAt());
    EXPECT_EQ(file->ETag(), "3");
    EXPECT_EQ(file->sequenceID(), "3");
}

TEST_F(BoxItemTest, ReadsEachPropertyWithItsKind) {
    EXPECT_EQ(file->name(), "tigers.jpeg");
    EXPECT_EQ(file->description(), "a picture of tigers");
    EXPECT_EQ(file->size(), 629644.0);
    EXPECT_EQ(file->commentCount(), 2);
    EXPECT_EQ(file->SHA1(), "134b65991ed521fcfe4724b7d814ab8ded5185dc");
    // 10:55:30 at -08:00 is 18:55:30 UTC, and 11:04:26 is 19:04:26.
    EXPECT_EQ(file->createdAt(), utc(2012, 12, 12, 18, 55, 30));
    EXPECT_EQ(file->modifiedAt(), utc(2012, 12, 12, 19, 4, 26));
    // The fixture has no content_created_at, so it gives nothing.
    EXPECT_FALSE(file->contentCreatedAt());
    EXPECT_EQ(file->itemStatus(), "active");
    EXPECT_EQ(root->syncState(), "synced");
    ASSERT_TRUE(link->URL());
    EXPECT_EQ(link->URL()->host(), "www.box.com");

    auto path = file->pathCollection();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->isMini());
    ASSERT_EQ(path->numberOfEntries(), 1u);
    EXPECT_EQ(entry<BoxFolder>(*path, 0)->name(), "All Files");
    auto creator = file->createdBy();
    ASSERT_TRUE(creator);
    EXPECT_TRUE(creator->isMini());
    EXPECT_EQ(creator->login(), "sean@box.com");
    EXPECT_FALSE(file->ownedBy());
    // The creator is built anew on each read, so two reads compare unequal as pointers.
    EXPECT_NE(file->createdBy(), creator);  // made anew at each read
    ASSERT_TRUE(root->itemCollection());
    EXPECT_EQ(root->itemCollection()->numberOfEntries(), 0u);
}

TEST(BoxItem, ValuesOfTheWrongKindGiveNothing) {
    // Each value has the wrong kind for its key. Texts are not converted to numbers, and a number
    // is not taken as an id.
    BoxFile file(object({{"id", 5000948880LL},
                         {"size", "629644"},
                         {"name", 7},
                         {"comment_count", "2"},
                         {"created_at", "  2012-12-12T10:55:30-08:00"},  // the strict reader refuses blanks
                         {"modified_at", "2012-02-30T10:55:30Z"},       // and days beyond the month
                         {"parent", "0"},
                         {"shared_link", "https://www.box.com/s/x"},
                         {"created_by", "sean"}}),
                 false);
    EXPECT_FALSE(file.modelID());  // identifiers are texts only
    EXPECT_FALSE(file.size());
    EXPECT_FALSE(file.name());
    EXPECT_FALSE(file.commentCount());
    EXPECT_FALSE(file.createdAt());
    EXPECT_FALSE(file.modifiedAt());
    // A text where an object belongs reads as missing, not as null.
    EXPECT_TRUE(file.parent().isMissing());
    EXPECT_TRUE(file.sharedLink().isMissing());
    EXPECT_FALSE(file.createdBy());
    // A URL comes only from a text that parses as a URL.
    EXPECT_FALSE(BoxWebLink(object({{"url", "not a url"}}), true).URL());
    EXPECT_FALSE(BoxWebLink(object({{"url", 1}}), true).URL());
}

TEST(BoxFile, ReadsTheCommentCountAsA32BitInteger) {
    auto count = [](Value v) { return BoxFile(object({{"comment_count", v}}), false).commentCount(); };
    // Converted toward zero, so 2.9 gives 2 and -2.9 gives -2. true counts as 1, and ±1e12 is
    // clamped to the int32 limits.
    EXPECT_EQ(count(2.9), 2);
    EXPECT_EQ(count(-2.9), -2);
    EXPECT_EQ(count(true), 1);
    EXPECT_EQ(count(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(count(-1e12), std::numeric_limits<std::int32_t>::min());
}

TEST(BoxUser, ReadsNumbersBooleansAndAddresses) {
    BoxCollection page(listing(), true);
    // Index 3 of the listing is the user.
    auto user = entry<BoxUser>(page, 3);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name(), "sean rose");
    // 5368709120 needs more than 32 bits and must come through whole.
    EXPECT_EQ(user->spaceAmount(), 5368709120.0);
    EXPECT_EQ(user->spaceUsed(), 52947.0);
    EXPECT_FALSE(user->maxUploadSize());
    EXPECT_EQ(user->isSyncEnabled(), true);
    EXPECT_EQ(user->canSeeManagedUsers(), false);  // 0 read as a boolean
    EXPECT_FALSE(user->isDeactivated());
    EXPECT_EQ(user->hasCustomAvatar(), false);
    EXPECT_EQ(user->deactivatedReason(), "left the company");
    ASSERT_TRUE(user->avatarURL());
    // avatar_url is parsed into a URL, and the path is read back from it.
    EXPECT_EQ(user->avatarURL()->path(), "/api/avatar/large/181216415");
    ASSERT_TRUE(user->trackingCodes());
    EXPECT_EQ((*user->trackingCodes())["team"], Value("blue"));
}

TEST(BoxComment, MakesItsItemAFileOrAComment) {
    auto comment = [](Value item) {
        // Builds a comment around a given item value, to try the item conversion.
        return BoxComment(object({{"message", "nice"}, {"is_reply_comment", false}, {"item", item}}), false);
    };
    // A file item gives a mini BoxFile.
    auto onFile = comment(object({{"type", "file"}, {"id", "1"}})).item();
    ASSERT_TRUE(std::dynamic_pointer_cast<BoxFile>(onFile));
    EXPECT_EQ(onFile->modelID(), "1");
    EXPECT_TRUE(std::dynamic_pointer_cast<BoxFile>(onFile)->isMini());
    auto onComment = comment(object({{"type", "comment"}, {"id", "2"}})).item();
    ASSERT_TRUE(std::dynamic_pointer_cast<BoxComment>(onComment));
    EXPECT_EQ(onComment->type(), "comment");
    // A folder, a typed-less object or a text gives no item; only file and comment types are made.
    EXPECT_FALSE(comment(object({{"type", "folder"}, {"id", "3"}})).item());
    EXPECT_FALSE(comment(object({{"id", "3"}})).item());
    EXPECT_FALSE(comment("1").item());

    BoxComment reply(object({{"message", "nice"},
                             {"tagged_message", "@[1:sean] nice"},
                             {"is_reply_comment", true},
                             {"created_by", object({{"type", "user"}, {"id", "17738362"}})},
                             {"created_at", "2012-12-12T11:25:01-08:00"}}),
                     false);
    EXPECT_EQ(reply.message(), "nice");
    EXPECT_EQ(reply.taggedMessage(), "@[1:sean] nice");
    EXPECT_EQ(reply.isReplyComment(), true);
    EXPECT_EQ(reply.createdBy()->modelID(), "17738362");
    // 11:25:01 at -08:00 is 19:25:01 UTC.
    EXPECT_EQ(reply.createdAt(), utc(2012, 12, 12, 19, 25, 1));
}

TEST(BoxModelComparators, OrderModelsByTheirValues) {
    using R = BoxComparisonResult;
    // The models are built with true, so each reads as mini.
    auto item = [](std::initializer_list<std::pair<const std::string, Value>> fields) {
        return BoxFile(Value::dictionary(fields), true);
    };
    BoxFile a2 = item({{"type", "file"}, {"id", "9"}, {"name", "a2"}, {"size", 10}, {"sha1", "b"},
                       {"created_at", "2013-02-19T15:31:02Z"}, {"modified_at", "2013-02-20T15:31:02Z"}});
    BoxFile a10 = item({{"type", "file"}, {"id", "10"}, {"name", "a10"}, {"size", 2}, {"sha1", "a"},
                        {"created_at", "2013-02-19T15:31:03Z"}, {"modified_at", "2013-02-19T15:31:02Z"}});
    // bare has no fields, to test comparisons where one side lacks the value.
    BoxFile bare = item({});
    BoxFolder folder(object({{"type", "folder"}, {"id", "1"}, {"name", "a1"}}), true);
    // The user has a name but is no item, and the name comparator ranks it below a file.
    BoxUser user(object({{"type", "user"}, {"id", "1"}, {"name", "a1"}}), false);

    struct Case {
        const char* name;
        const BoxModelComparator& comparator;
        const BoxModel& left;
        const BoxModel& right;
        R result;
    };
    // Worked: names compare digit runs by value, so a2 sorts before a10. A folder sorts before a
    // file. A left side without a name gives Same, but a right side without one gives Descending.
    // Sizes 10 and 2 give Descending, and a created time one second earlier gives Ascending. A
    // sha1 of "b" against "a" gives Descending. By type and id, "file" comes before "folder", and
    // then id 9 comes before 10.
    const Case cases[] = {
        {"name, digits by value", BoxModelComparators::itemByName(), a2, a10, R::Ascending},
        {"name, reversed", BoxModelComparators::itemByName(), a10, a2, R::Descending},
        {"name, folder before file", BoxModelComparators::itemByName(), folder, a2, R::Ascending},
        {"name, left lacks it", BoxModelComparators::itemByName(), bare, a2, R::Same},
        {"name, right lacks it", BoxModelComparators::itemByName(), a2, bare, R::Descending},
        {"name, a user is no item", BoxModelComparators::itemByName(), a2, user, R::Descending},
        {"size", BoxModelComparators::itemBySize(), a2, a10, R::Descending},
        {"size, same model", BoxModelComparators::itemBySize(), a2, a2, R::Same},
        {"created", BoxModelComparators::itemByCreatedAt(), a2, a10, R::Ascending},
        {"modified", BoxModelComparators::itemByModifiedAt(), a2, a10, R::Descending},
        {"digest", BoxModelComparators::fileBySHA1(), a2, a10, R::Descending},
        {"digest, a folder has none", BoxModelComparators::fileBySHA1(), folder, a10, R::Same},
        {"type first", BoxModelComparators::modelByTypeAndID(), a10, folder, R::Ascending},
        {"then id, digits by value", BoxModelComparators::modelByTypeAndID(), a2, a10, R::Ascending},
        {"type, right lacks it", BoxModelComparators::modelByTypeAndID(), user, bare, R::Descending},
    };
    for (const auto& c : cases) {
        // compare applies the given comparator with the receiver as the left side.
        EXPECT_EQ(c.left.compare(c.right, c.comparator), c.result) << c.name;
    }
    // Each comparator is made once.
    EXPECT_EQ(&BoxModelComparators::itemByName(), &BoxModelComparators::itemByName());
}

// Models are read on many threads at once while their dates go through the
// one shared formatter and the zone cache is emptied under them.
TEST(BoxModel, DatesReadOnManyThreadsWhileTheZoneCacheIsPurged) {
    // Twenty-four files whose creation times span offsets from -6 to +5 hours, each with its
    // expected UTC time.
    std::vector<std::shared_ptr<BoxFile>> files;
    std::vector<platform::Date> expected;
    for (int i = 0; i < 24; ++i) {
        // i % 12 - 6 runs from -6 to +5, twice over.
        int offsetHours = i % 12 - 6;
        // {:+03} writes a sign and two digits, such as -04. Zero is written as Z instead, which
        // the line below handles.
        std::string text = fmt::format("2013-02-{:02}T10:{:02}:00{:+03}:00", 1 + i, i, offsetHours);
        if (offsetHours == 0) text = fmt::format("2013-02-{:02}T10:{:02}:00Z", 1 + i, i);
        files.push_back(std::make_shared<BoxFile>(object({{"created_at", text}}), true));
        // Worked: i = 2 has offset -4, so 10:02 local is 14:02 UTC.
        expected.push_back(utc(2013, 2, 1 + i, 10 - offsetHours, i, 0));
    }
    // The purger runs until every reader has counted itself out.
    std::atomic<int> running{8};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    // Each thread starts at a different file, so threads parse different dates at
                    // the same moment.
                    std::size_t k = (i + static_cast<std::size_t>(t)) % files.size();
                    // Any date that parses wrong is counted rather than asserted, since a gtest
                    // failure from a worker thread is harder to report.
                    if (files[k]->createdAt() != expected[k]) ++wrong;
                }
            }
            --running;
        });
    }
    std::thread purger([&] {
        while (running > 0) BoxISO8601DateFormatter::purgeGlobalCaches();
    });
    for (auto& reader : readers) reader.join();
    purger.join();
    // Every read on every thread must give its expected date.
    EXPECT_EQ(wrong, 0);
}
