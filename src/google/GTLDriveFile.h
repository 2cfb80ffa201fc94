/*
 * Declares the file model as a GTLObject whose thirty-three properties come from one macro list,
 * which GTLDriveFile.cpp also passes to GTL_DEFINE_CLASS. Strings and numbers hold the plain
 * fields. Five nested objects carry export links, image metadata, indexable text, labels and the
 * user's own permission. Parents is an array of GTLDriveParentReference, and the five DateTime
 * fields hold GTLDateTime values.
 */
#pragma once

// A file or folder (a folder is a file of the MIME type
// "application/vnd.google-apps.folder").
// JSON kind "drive#file".

#include "google/GTLDriveFileExportLinks.h"
#include "google/GTLDriveFileImageMediaMetadata.h"
#include "google/GTLDriveFileIndexableText.h"
#include "google/GTLDriveFileLabels.h"
#include "google/GTLDriveParentReference.h"
#include "google/GTLDrivePermission.h"
#include "google/GTLObject.h"

// The DateTime entries keep the server's text: "2012-01-31T10:20:30.250Z" writes back as the same
// string, and a date-only "2012-01-31" gives noon UTC from date(). A text with out-of-range fields
// gives no absolute date, so check date() before using it. ETag, descriptionProperty and
// identifier are renamed in the key map of the .cpp, so renaming one here means changing that map
// too. Flags such as editable and explicitlyTrashed are typed Number.
#define GTL_DRIVE_FILE_PROPERTIES(P)                                                  \
    P(String, alternateLink, AlternateLink)                                           \
    P(DateTime, createdDate, CreatedDate)                                             \
    P(String, descriptionProperty, DescriptionProperty)                               \
    P(String, downloadUrl, DownloadUrl)                                               \
    P(Number, editable, Editable)                                                     \
    P(String, embedLink, EmbedLink)                                                   \
    P(String, ETag, ETag)                                                             \
    P(Number, explicitlyTrashed, ExplicitlyTrashed)                                   \
    P(Object(GTLDriveFileExportLinks), exportLinks, ExportLinks)                      \
    P(String, fileExtension, FileExtension)                                           \
    P(Number, fileSize, FileSize)                                                     \
    P(String, identifier, Identifier)                                                 \
    P(Object(GTLDriveFileImageMediaMetadata), imageMediaMetadata, ImageMediaMetadata) \
    P(Object(GTLDriveFileIndexableText), indexableText, IndexableText)                \
    P(String, kind, Kind)                                                             \
    P(Object(GTLDriveFileLabels), labels, Labels)                                     \
    P(String, lastModifyingUserName, LastModifyingUserName)                           \
    P(DateTime, lastViewedByMeDate, LastViewedByMeDate)                               \
    P(String, md5Checksum, Md5Checksum)                                               \
    P(String, mimeType, MimeType)                                                     \
    P(DateTime, modifiedByMeDate, ModifiedByMeDate)                                   \
    P(DateTime, modifiedDate, ModifiedDate)                                           \
    P(String, originalFilename, OriginalFilename)                                     \
    P(StringArray, ownerNames, OwnerNames)                                            \
    P(ArrayOf(GTLDriveParentReference), parents, Parents)                             \
    P(Number, quotaBytesUsed, QuotaBytesUsed)                                         \
    P(String, selfLink, SelfLink)                                                     \
    P(DateTime, sharedWithMeDate, SharedWithMeDate)                                   \
    P(String, thumbnailLink, ThumbnailLink)                                           \
    P(String, title, Title)                                                           \
    P(Object(GTLDrivePermission), userPermission, UserPermission)                     \
    P(String, webContentLink, WebContentLink)                                         \
    P(Number, writersCanShare, WritersCanShare)

// Registered for the kind "drive#file". GTLDriveChange nests one as its file property, so a
// change's file is declared with this class too.
class GTLDriveFile : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveFile)
    GTL_PROPERTIES(GTL_DRIVE_FILE_PROPERTIES)
};
