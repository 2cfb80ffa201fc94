/*
 * Reads the folder-only JSON fields: the upload-by-mail object or null, a compact page of items,
 * and the sync state.
 */
#include "BoxFolder.h"

#include "BoxCollection.h"

BoxNullable<platform::Value> BoxFolder::folderUploadEmail() const { return dictionaryOrNullForKey("folder_upload_email"); }
std::shared_ptr<BoxCollection> BoxFolder::itemCollection() const { return miniModelForKey<BoxCollection>("item_collection"); }
std::optional<std::string> BoxFolder::syncState() const { return stringForKey("sync_state"); }
