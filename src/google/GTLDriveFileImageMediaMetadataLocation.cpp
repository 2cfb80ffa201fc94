/*
 * Defines the image-location class from its three declared numeric properties.
 */
#include "google/GTLDriveFileImageMediaMetadataLocation.h"

GTL_DEFINE_CLASS(GTLDriveFileImageMediaMetadataLocation, GTLObject,
                 GTL_DRIVE_FILE_IMAGE_MEDIA_METADATA_LOCATION_PROPERTIES)
