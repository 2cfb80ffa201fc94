/*
 * Declares the model of one revision: download and export links, size and MD5 checksum, MIME type,
 * modification date and modifying user name, original filename, and pin and publish state.
 */
#pragma once

// One revision of a file's content.
// JSON kind "drive#revision".

#include "google/GTLDriveRevisionExportLinks.h"
#include "google/GTLObject.h"

// Export links are a nested GTLDriveRevisionExportLinks object whose entries decode as strings;
// modifiedDate is the only DateTime property, and pinned, publishAuto, published and
// publishedOutsideDomain are typed as Number. ETag and identifier are stored under "etag" and
// "id".
#define GTL_DRIVE_REVISION_PROPERTIES(P)                             \
    P(String, downloadUrl, DownloadUrl)                              \
    P(String, ETag, ETag)                                            \
    P(Object(GTLDriveRevisionExportLinks), exportLinks, ExportLinks) \
    P(Number, fileSize, FileSize)                                    \
    P(String, identifier, Identifier)                                \
    P(String, kind, Kind)                                            \
    P(String, lastModifyingUserName, LastModifyingUserName)          \
    P(String, md5Checksum, Md5Checksum)                              \
    P(String, mimeType, MimeType)                                    \
    P(DateTime, modifiedDate, ModifiedDate)                          \
    P(String, originalFilename, OriginalFilename)                    \
    P(Number, pinned, Pinned)                                        \
    P(Number, publishAuto, PublishAuto)                              \
    P(Number, published, Published)                                  \
    P(String, publishedLink, PublishedLink)                          \
    P(Number, publishedOutsideDomain, PublishedOutsideDomain)        \
    P(String, selfLink, SelfLink)

class GTLDriveRevision : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveRevision)
    GTL_PROPERTIES(GTL_DRIVE_REVISION_PROPERTIES)
};
