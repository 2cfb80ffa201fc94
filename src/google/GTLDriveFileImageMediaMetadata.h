/*
 * Declares the image-metadata model: numeric height, width and rotation, and a location typed as
 * the GTLDriveFileImageMediaMetadataLocation model from the included header.
 */
#pragma once

// What is known of an image file.

#include "google/GTLDriveFileImageMediaMetadataLocation.h"
#include "google/GTLObject.h"

#define GTL_DRIVE_FILE_IMAGE_MEDIA_METADATA_PROPERTIES(P)                 \
    P(Number, height, Height)                                             \
    P(Object(GTLDriveFileImageMediaMetadataLocation), location, Location) \
    P(Number, rotation, Rotation)                                         \
    P(Number, width, Width)

class GTLDriveFileImageMediaMetadata : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveFileImageMediaMetadata)
    GTL_PROPERTIES(GTL_DRIVE_FILE_IMAGE_MEDIA_METADATA_PROPERTIES)
};
