#pragma once

// One Dropbox file or folder as the REST API describes it (a folder with its
// children when the listing carried them). Immutable once made; filename is
// computed from the path on first use. Records are made on the REST
// client's parsing thread and handed to the calling thread.
//
// Dates ("modified", "client_mtime") are RFC 1123 texts with a numeric zone,
// read by a formatter of the calling thread's own (English names whatever
// the user's locale); a text that does not match gives none.
//
// Keyed coding: encodeWithCoder() gives a dictionary of the archive keys
// ("thumbnailExists", "totalBytes", ...), initWithCoder() reads one back;
// archive() and unarchive() go through the platform's keyed archiver.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateFormatter.h"
#include "platform/Error.h"
#include "platform/Value.h"

class DBMetadata {
public:
    // initWithDictionary: (a JSON object).
    explicit DBMetadata(const platform::Value& dictionary);
    // initWithCoder:
    static std::shared_ptr<DBMetadata> initWithCoder(const platform::Value& coded);
    platform::Value encodeWithCoder() const;
    platform::Expected<platform::Data> archive() const;
    static platform::Expected<std::shared_ptr<DBMetadata>> unarchive(const platform::Data& data);

    // The date formatter of the calling thread.
    static const platform::DateFormatter& dateFormatter();

    bool thumbnailExists() const { return thumbnailExists_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    const std::optional<platform::Date>& lastModifiedDate() const { return lastModifiedDate_; }
    const std::optional<platform::Date>& clientMtime() const { return clientMtime_; }
    const std::optional<std::string>& path() const { return path_; }
    bool isDirectory() const { return isDirectory_; }
    // The children, in order; none when the record carried no "contents".
    const std::optional<std::vector<std::shared_ptr<DBMetadata>>>& contents() const { return contents_; }
    const std::optional<std::string>& hash() const { return hash_; }
    const std::optional<std::string>& humanReadableSize() const { return humanReadableSize_; }
    const std::optional<std::string>& root() const { return root_; }
    const std::optional<std::string>& icon() const { return icon_; }
    const std::optional<std::string>& rev() const { return rev_; }
    std::int64_t revision() const { return revision_; }
    bool isDeleted() const { return isDeleted_; }
    // The last component of path ("/" for "/"); the server's text, so a
    // caller that makes a local name of it must check it.
    const std::string& filename() const;

    // isEqual: the same object, or both records carry a revision ("rev")
    // and the two are equal. Two records without one are not equal: nothing
    // says they are the same version of anything.
    bool isEqual(const DBMetadata& other) const {
        return this == &other || (rev_ && other.rev_ && *rev_ == *other.rev_);
    }
    friend bool operator==(const DBMetadata& a, const DBMetadata& b) { return a.isEqual(b); }

private:
    DBMetadata() = default;
    // Reads the service's JSON names, or (coded) the archive's keys.
    void read(const platform::Value& object, bool coded);

    bool thumbnailExists_ = false;
    std::int64_t totalBytes_ = 0;
    std::optional<platform::Date> lastModifiedDate_;
    std::optional<platform::Date> clientMtime_;
    std::optional<std::string> path_;
    bool isDirectory_ = false;
    std::optional<std::vector<std::shared_ptr<DBMetadata>>> contents_;
    std::optional<std::string> hash_;
    std::optional<std::string> humanReadableSize_;
    std::optional<std::string> root_;
    std::optional<std::string> icon_;
    std::optional<std::string> rev_;
    std::int64_t revision_ = 0;
    bool isDeleted_ = false;
    mutable std::once_flag filenameOnce_;
    mutable std::string filename_;
};
