/*
 * Defines the indexable-text class from its single text property.
 */
#include "google/GTLDriveFileIndexableText.h"

GTL_DEFINE_CLASS(GTLDriveFileIndexableText, GTLObject, GTL_DRIVE_FILE_INDEXABLE_TEXT_PROPERTIES)
