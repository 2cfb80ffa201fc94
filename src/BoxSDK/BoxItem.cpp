/*
 * Reads the fields that all items share out of the model's JSON, one key per accessor, through the
 * base class's typed lookups. These give strings, dates, a double for size, compact user and
 * collection models, and raw dictionaries that may be null. The parent folder is the one value
 * built by hand, because it has three outcomes.
 */
#include "BoxItem.h"

#include "BoxCollection.h"
#include "BoxFolder.h"
#include "BoxUser.h"

std::optional<std::string> BoxItem::sequenceID() const { return stringForKey("sequence_id"); }
std::optional<std::string> BoxItem::ETag() const { return stringForKey("etag"); }
std::optional<std::string> BoxItem::name() const { return stringForKey("name"); }
std::optional<platform::Date> BoxItem::createdAt() const { return dateForKey("created_at"); }
std::optional<platform::Date> BoxItem::modifiedAt() const { return dateForKey("modified_at"); }
std::optional<platform::Date> BoxItem::contentCreatedAt() const { return dateForKey("content_created_at"); }
std::optional<platform::Date> BoxItem::contentModifiedAt() const { return dateForKey("content_modified_at"); }
std::optional<platform::Date> BoxItem::trashedAt() const { return dateForKey("trashed_at"); }
std::optional<platform::Date> BoxItem::purgedAt() const { return dateForKey("purged_at"); }
std::optional<std::string> BoxItem::description() const { return stringForKey("description"); }
// Read as a double, so byte counts beyond 2^53 lose precision.
std::optional<double> BoxItem::size() const { return doubleForKey("size"); }
std::shared_ptr<BoxCollection> BoxItem::pathCollection() const { return miniModelForKey<BoxCollection>("path_collection"); }
std::shared_ptr<BoxUser> BoxItem::createdBy() const { return miniModelForKey<BoxUser>("created_by"); }
std::shared_ptr<BoxUser> BoxItem::modifiedBy() const { return miniModelForKey<BoxUser>("modified_by"); }
std::shared_ptr<BoxUser> BoxItem::ownedBy() const { return miniModelForKey<BoxUser>("owned_by"); }
BoxNullable<platform::Value> BoxItem::sharedLink() const { return dictionaryOrNullForKey("shared_link"); }
std::optional<std::string> BoxItem::itemStatus() const { return stringForKey("item_status"); }

// Null is checked before missing. A JSON null becomes an explicit null and an absent key an empty
// BoxNullable. Only a present dictionary is dereferenced and turned into a BoxFolder, with true as
// the second constructor argument.
BoxNullable<std::shared_ptr<BoxFolder>> BoxItem::parent() const {
    auto json = dictionaryOrNullForKey("parent");
    if (json.isNull()) return BoxNullable<std::shared_ptr<BoxFolder>>::null();
    if (json.isMissing()) return {};
    return BoxNullable<std::shared_ptr<BoxFolder>>::value(std::make_shared<BoxFolder>(*json, true));
}
