/*
 * Reads the file's "sha1" text and "comment_count" integer from its JSON.
 */
#include "BoxFile.h"

std::optional<std::string> BoxFile::SHA1() const { return stringForKey("sha1"); }
std::optional<std::int32_t> BoxFile::commentCount() const { return int32ForKey("comment_count"); }
