/*
 * Declares the labels model: hidden, restricted, starred, trashed and viewed, each typed as
 * Number, with no JSON key renaming in the matching source.
 */
#pragma once

// A file's labels.

#include "google/GTLObject.h"

#define GTL_DRIVE_FILE_LABELS_PROPERTIES(P) \
    P(Number, hidden, Hidden)               \
    P(Number, restricted, Restricted)       \
    P(Number, starred, Starred)             \
    P(Number, trashed, Trashed)             \
    P(Number, viewed, Viewed)

class GTLDriveFileLabels : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveFileLabels)
    GTL_PROPERTIES(GTL_DRIVE_FILE_LABELS_PROPERTIES)
};
