/*
 * Declares the image-location model as a table of numeric altitude, latitude and longitude, which
 * GTL_DEFINE_CLASS in the matching source turns into the class's declarations.
 */
#pragma once

// Where an image was taken.

#include "google/GTLObject.h"

#define GTL_DRIVE_FILE_IMAGE_MEDIA_METADATA_LOCATION_PROPERTIES(P) \
    P(Number, altitude, Altitude)                                  \
    P(Number, latitude, Latitude)                                  \
    P(Number, longitude, Longitude)

class GTLDriveFileImageMediaMetadataLocation : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveFileImageMediaMetadataLocation)
    GTL_PROPERTIES(GTL_DRIVE_FILE_IMAGE_MEDIA_METADATA_LOCATION_PROPERTIES)
};
