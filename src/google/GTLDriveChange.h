/*
 * Declares one change entry: the changed file's id, the file itself as a nested GTLDriveFile, and
 * a deleted flag. Its identifier is a Number, unlike the String identifier of a file.
 */
#pragma once

// One change to a file.
// JSON kind "drive#change".

#include "google/GTLDriveFile.h"
#include "google/GTLObject.h"

#define GTL_DRIVE_CHANGE_PROPERTIES(P)  \
    P(Number, deleted, Deleted)         \
    P(Object(GTLDriveFile), file, File) \
    P(String, fileId, FileId)           \
    P(Number, identifier, Identifier)   \
    P(String, kind, Kind)               \
    P(String, selfLink, SelfLink)

class GTLDriveChange : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveChange)
    GTL_PROPERTIES(GTL_DRIVE_CHANGE_PROPERTIES)
};
