/*
 * Declares the model classes the tests decode JSON into, plus one query class. Each class's
 * properties are written once as an X-macro, GTL_TEST_*_PROPERTIES(P), whose entries give an
 * accessor kind, the property name and its capitalised form. The class body passes that macro to
 * GTL_PROPERTIES, and GTLTestModels.cpp passes the same macro to GTL_DEFINE_CLASS. Object(...) and
 * ArrayOf(...) entries link the classes: a file holds labels, parents, export links and a
 * permission, and the two list classes derive from GTLCollectionObject and hold an items array.
 * The PrintTo overloads make failing gtest comparisons print values through description().
 */
#pragma once

// Model and query classes for the runtime's tests: one class with a property
// of every accessor kind, and a few Drive-like resources (files with labels,
// parents and export links; child lists) for decoding real-looking replies.

#include <concepts>
#include <ostream>

#include "google/GTLCollectionObject.h"
#include "google/GTLObject.h"
#include "google/GTLQuery.h"

// Readable values in test failures (for these types only, never for what
// converts to them).
template <class T>
    requires std::same_as<T, GTLValue>
void PrintTo(const T& value, std::ostream* os) {
    *os << value.description();
}
namespace platform {
// Declared inside platform so gtest's argument-dependent lookup finds it for platform::Value;
// since T is deduced from the argument and must then equal Value exactly, a type that merely
// converts to Value never selects this overload.
template <class T>
    requires std::same_as<T, Value>
void PrintTo(const T& value, std::ostream* os) {
    *os << value.description();
}
}  // namespace platform

// Three Bool flags, reused through Object(GTLTestLabels) by GTLTestEveryKind and GTLTestFile; the
// key-path test reaches them as "labels.starred".
#define GTL_TEST_LABELS_PROPERTIES(P) \
    P(Bool, starred, Starred)         \
    P(Bool, trashed, Trashed)         \
    P(Bool, viewed, Viewed)

class GTLTestLabels : public GTLObject {
    GTL_OBJECT_CLASS(GTLTestLabels)
    GTL_PROPERTIES(GTL_TEST_LABELS_PROPERTIES)
};

// isRoot is a Number, not a Bool; identifier is read from the JSON key "id" through the map given
// in the .cpp.
#define GTL_TEST_PARENT_PROPERTIES(P) \
    P(String, identifier, Identifier) \
    P(Number, isRoot, IsRoot)         \
    P(String, kind, Kind)

class GTLTestParent : public GTLObject {
    GTL_OBJECT_CLASS(GTLTestParent)
    GTL_PROPERTIES(GTL_TEST_PARENT_PROPERTIES)
};

// A subclass of the parent class, for surrogates.
class GTLTestSpecialParent : public GTLTestParent {
    // No GTL_PROPERTIES line, and the .cpp registers it with GTL_NO_PROPERTIES, so the only
    // properties it has are those GTLTestParent declares.
    GTL_OBJECT_CLASS(GTLTestSpecialParent)
};

// An unrelated class, registered for the kind "test#other".
#define GTL_TEST_OTHER_PROPERTIES(P) P(String, name, Name)

class GTLTestOther : public GTLObject {
    GTL_OBJECT_CLASS(GTLTestOther)
    GTL_PROPERTIES(GTL_TEST_OTHER_PROPERTIES)
};

// One property of each accessor kind.
#define GTL_TEST_EVERY_KIND_PROPERTIES(P)            \
    P(Int64, count, Count)                           \
    P(UInt64, bytes, Bytes)                          \
    P(Float, ratio, Ratio)                           \
    P(Double, score, Score)                          \
    P(Bool, starred, Starred)                        \
    P(StdBool, hidden, Hidden)                       \
    P(String, title, Title)                          \
    P(Number, fileSize, FileSize)                    \
    P(DateTime, modifiedDate, ModifiedDate)          \
    P(Array, tags, Tags)                             \
    P(Any, extra, Extra)                             \
    P(Object(GTLTestLabels), labels, Labels)         \
    P(ArrayOf(GTLTestParent), parents, Parents)      \
    P(StringArray, ownerNames, OwnerNames)           \
    P(String, identifier, Identifier)                \
    P(String, descriptionProperty, DescriptionProperty)

// Bool and StdBool sit side by side, as do Int64 and UInt64 and Float and Double, so tests can set
// one of each kind; identifier and descriptionProperty take the JSON keys "id" and "description".
class GTLTestEveryKind : public GTLObject {
    GTL_OBJECT_CLASS(GTLTestEveryKind)
    GTL_PROPERTIES(GTL_TEST_EVERY_KIND_PROPERTIES)
};

// A subclass that adds a property and a key of its own.
#define GTL_TEST_EVERY_KIND_CHILD_PROPERTIES(P) P(String, extraTitle, ExtraTitle)

class GTLTestEveryKindChild : public GTLTestEveryKind {
    // extraTitle is stored under the JSON key "extra_title", the only entry in this class's own
    // key map.
    GTL_OBJECT_CLASS(GTLTestEveryKindChild)
    GTL_PROPERTIES(GTL_TEST_EVERY_KIND_CHILD_PROPERTIES)
};

// Drive-like resources.
#define GTL_TEST_EXPORT_LINKS_PROPERTIES(P)

// No declared properties and no GTL_PROPERTIES line; its registration only names
// GTLClass::NSString() as the class for additional properties.
class GTLTestExportLinks : public GTLObject {
    GTL_OBJECT_CLASS(GTLTestExportLinks)
};

// ETag and identifier use the JSON keys "etag" and "id"; withLink is a Number rather than a Bool.
#define GTL_TEST_PERMISSION_PROPERTIES(P)                  \
    P(StringArray, additionalRoles, AdditionalRoles)       \
    P(String, ETag, ETag)                                  \
    P(String, identifier, Identifier)                      \
    P(String, kind, Kind)                                  \
    P(String, name, Name)                                  \
    P(String, role, Role)                                  \
    P(String, type, Type)                                  \
    P(Number, withLink, WithLink)

class GTLTestPermission : public GTLObject {
    GTL_OBJECT_CLASS(GTLTestPermission)
    GTL_PROPERTIES(GTL_TEST_PERMISSION_PROPERTIES)
};

// The widest model: three DateTime properties, three nested classes (export links, labels, a
// permission) and an array of parents; descriptionProperty, ETag and identifier are read from
// "description", "etag" and "id".
#define GTL_TEST_FILE_PROPERTIES(P)                                   \
    P(String, alternateLink, AlternateLink)                           \
    P(DateTime, createdDate, CreatedDate)                             \
    P(String, descriptionProperty, DescriptionProperty)               \
    P(String, downloadUrl, DownloadUrl)                               \
    P(Number, editable, Editable)                                     \
    P(String, ETag, ETag)                                             \
    P(Object(GTLTestExportLinks), exportLinks, ExportLinks)           \
    P(String, fileExtension, FileExtension)                           \
    P(Number, fileSize, FileSize)                                     \
    P(String, identifier, Identifier)                                 \
    P(String, kind, Kind)                                             \
    P(Object(GTLTestLabels), labels, Labels)                          \
    P(DateTime, lastViewedByMeDate, LastViewedByMeDate)               \
    P(String, md5Checksum, Md5Checksum)                               \
    P(String, mimeType, MimeType)                                     \
    P(DateTime, modifiedDate, ModifiedDate)                           \
    P(String, originalFilename, OriginalFilename)                     \
    P(StringArray, ownerNames, OwnerNames)                            \
    P(ArrayOf(GTLTestParent), parents, Parents)                       \
    P(Number, quotaBytesUsed, QuotaBytesUsed)                         \
    P(String, title, Title)                                           \
    P(Object(GTLTestPermission), userPermission, UserPermission)      \
    P(Number, writersCanShare, WritersCanShare)

class GTLTestFile : public GTLObject {
    GTL_OBJECT_CLASS(GTLTestFile)
    GTL_PROPERTIES(GTL_TEST_FILE_PROPERTIES)
};

#define GTL_TEST_CHILD_REFERENCE_PROPERTIES(P) \
    P(String, childLink, ChildLink)            \
    P(String, identifier, Identifier)          \
    P(String, kind, Kind)                      \
    P(String, selfLink, SelfLink)

class GTLTestChildReference : public GTLObject {
    GTL_OBJECT_CLASS(GTLTestChildReference)
    GTL_PROPERTIES(GTL_TEST_CHILD_REFERENCE_PROPERTIES)
};

// Items are GTLTestChildReference objects; ETag reads the JSON key "etag".
#define GTL_TEST_CHILD_LIST_PROPERTIES(P)                 \
    P(String, ETag, ETag)                                 \
    P(ArrayOf(GTLTestChildReference), items, Items)       \
    P(String, kind, Kind)                                 \
    P(String, nextLink, NextLink)                         \
    P(String, nextPageToken, NextPageToken)               \
    P(String, selfLink, SelfLink)

class GTLTestChildList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLTestChildList)
    GTL_PROPERTIES(GTL_TEST_CHILD_LIST_PROPERTIES)
};

// No key map is registered for this list, so items, kind and nextPageToken have no renamed JSON
// keys.
#define GTL_TEST_FILE_LIST_PROPERTIES(P)        \
    P(ArrayOf(GTLTestFile), items, Items)       \
    P(String, kind, Kind)                       \
    P(String, nextPageToken, NextPageToken)

class GTLTestFileList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLTestFileList)
    GTL_PROPERTIES(GTL_TEST_FILE_LIST_PROPERTIES)
};

// A query class with parameters of its own.
#define GTL_TEST_QUERY_PROPERTIES(P)       \
    P(String, fileId, FileId)              \
    P(Int64, maxResults, MaxResults)       \
    P(Bool, convert, Convert)              \
    P(String, pageToken, PageToken)        \
    P(StringArray, fields, Fields)

class GTLTestQuery : public GTLQuery {
    // GTL_QUERY_CLASS stands where the models use GTL_OBJECT_CLASS, as the class derives from
    // GTLQuery; its registration sends fileId as the parameter "file_id", and the other four have
    // no renamed parameter.
    GTL_QUERY_CLASS(GTLTestQuery)
    GTL_PROPERTIES(GTL_TEST_QUERY_PROPERTIES)
};
