/*
 * Builds a DBMetadata record from a dictionary in one of two key sets, the service's JSON names or
 * the archive's keys. One read() pass serves both; only the name table and the way dates are taken
 * differ: JSON dates are text parsed by the thread's formatter, archive dates are date values.
 * Children under "contents" are read recursively with the same key set, so a nested listing
 * round-trips through encodeWithCoder() and initWithCoder(). archive() and unarchive() wrap that
 * dictionary in the platform's keyed archiver, and filename() derives the last path component
 * lazily, once per record.
 */
#include "DBMetadata.h"

#include "DBValueFields.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/TimeZone.h"

using namespace platform;

namespace {

// The names of the fields in the service's JSON and in the archive.
struct FieldNames {
    // Both tables list the same fields under the same member names, so read() can use either one.
    // A field added here must go into both tables and into the literal keys of encodeWithCoder().
    const char *thumbnailExists, *totalBytes, *lastModifiedDate, *clientMtime, *path, *isDirectory, *contents,
        *hash, *humanReadableSize, *root, *icon, *rev, *revision, *isDeleted;
};
constexpr FieldNames kJSONNames{"thumb_exists", "bytes", "modified", "client_mtime", "path", "is_dir", "contents",
                                "hash", "size", "root", "icon", "rev", "revision", "is_deleted"};
// These keys must match the literals that encodeWithCoder() writes, or an archived record reads
// back with defaults.
constexpr FieldNames kCoderNames{"thumbnailExists", "totalBytes", "lastModifiedDate", "clientMtime", "path",
                                 "isDirectory", "contents", "hash", "humanReadableSize", "root", "icon", "rev",
                                 "revision", "isDeleted"};

// A date: text of the service's form in JSON, a date value in an archive.
std::optional<Date> dateField(const Value& object, std::string_view key, bool coded) {
    const Value* value = object.get(key);
    // A missing key gives none, and so does a value of the wrong kind for the mode: a date value
    // met in JSON mode, or a string met in coded mode, is ignored.
    if (!value) return std::nullopt;
    if (coded) return value->isDate() ? std::optional<Date>(value->asDate()) : std::nullopt;
    return value->isString() ? DBMetadata::dateFormatter().date(value->asString()) : std::nullopt;
}

// Absent text is left out of the dictionary rather than written as an empty string.
void setText(Value& out, std::string_view key, const std::optional<std::string>& value) {
    if (value) out.set(key, *value);
}

}  // namespace

const DateFormatter& DBMetadata::dateFormatter() {
    // thread_local gives each thread its own formatter, so no formatter state is shared between
    // threads. The pattern and the UTC zone are fixed here.
    thread_local const DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss Z", TimeZone::utc());
    return formatter;
}

DBMetadata::DBMetadata(const Value& dictionary) { read(dictionary, false); }

void DBMetadata::read(const Value& object, bool coded) {
    // A non-dictionary input leaves every field at its default: false, 0 or none.
    if (!object.isDictionary()) return;
    const FieldNames& names = coded ? kCoderNames : kJSONNames;
    thumbnailExists_ = DBBoolField(object, names.thumbnailExists);
    totalBytes_ = DBIntegerField(object, names.totalBytes);
    lastModifiedDate_ = dateField(object, names.lastModifiedDate, coded);
    clientMtime_ = dateField(object, names.clientMtime, coded);
    path_ = DBStringField(object, names.path);
    isDirectory_ = DBBoolField(object, names.isDirectory);
    // contents_ is set only when the key holds an array, so an empty array gives an empty list
    // while a missing or non-array key leaves none. A child that is not a dictionary still yields
    // a record, with all fields at their defaults.
    if (const Value* contents = object.get(names.contents); contents && contents->isArray()) {
        std::vector<std::shared_ptr<DBMetadata>> children;
        for (const Value& child : contents->asArray())
            children.push_back(coded ? initWithCoder(child) : std::make_shared<DBMetadata>(child));
        contents_ = std::move(children);
    }
    hash_ = DBStringField(object, names.hash);
    humanReadableSize_ = DBStringField(object, names.humanReadableSize);
    root_ = DBStringField(object, names.root);
    icon_ = DBStringField(object, names.icon);
    rev_ = DBStringField(object, names.rev);
    revision_ = DBIntegerField(object, names.revision);
    isDeleted_ = DBBoolField(object, names.isDeleted);
}

const std::string& DBMetadata::filename() const {
    // call_once runs the computation once even when several threads ask at the same time.
    // filename_ is written only inside it, so the returned reference stays fixed for the record's
    // lifetime.
    std::call_once(filenameOnce_, [this] {
        const std::string& path = path_ ? *path_ : std::string();
        // An absent path gives an empty name; the root gives "/" itself.
        if (path == "/" || path.empty()) {
            filename_ = path;
            return;
        }
        std::string_view trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
        const auto slash = trimmed.rfind('/');
        filename_ = std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    });
    return filename_;
}

Value DBMetadata::encodeWithCoder() const {
    // Numbers and flags are always written, even when 0 or false. Dates and contents are written
    // only when present, so they read back as none.
    Value out = Value::dictionary();
    out.set("thumbnailExists", thumbnailExists_);
    out.set("totalBytes", totalBytes_);
    if (lastModifiedDate_) out.set("lastModifiedDate", *lastModifiedDate_);
    if (clientMtime_) out.set("clientMtime", *clientMtime_);
    setText(out, "path", path_);
    out.set("isDirectory", isDirectory_);
    if (contents_) {
        Value children = Value::array();
        for (const auto& child : *contents_) children.append(child->encodeWithCoder());
        out.set("contents", std::move(children));
    }
    setText(out, "hash", hash_);
    setText(out, "humanReadableSize", humanReadableSize_);
    setText(out, "root", root_);
    setText(out, "icon", icon_);
    setText(out, "rev", rev_);
    out.set("revision", revision_);
    out.set("isDeleted", isDeleted_);
    return out;
}

std::shared_ptr<DBMetadata> DBMetadata::initWithCoder(const Value& coded) {
    // new is used because make_shared cannot reach the private default constructor, which leaves
    // every field at its default until read() fills in the archive keys.
    std::shared_ptr<DBMetadata> made(new DBMetadata());
    made->read(coded, true);
    return made;
}

// Archives the same dictionary that encodeWithCoder() gives, children included.
Expected<Data> DBMetadata::archive() const { return KeyedArchiver::archivedDataWithRootObject(encodeWithCoder()); }

Expected<std::shared_ptr<DBMetadata>> DBMetadata::unarchive(const Data& data) {
    auto coded = KeyedUnarchiver::unarchiveObjectWithData(data);
    // An unarchiver failure is passed through as the error. A decoded root that is not a
    // dictionary still gives a record with default fields.
    if (!coded) return Unexpected(coded.error());
    return initWithCoder(*coded);
}
