/*
 * Defines the labels class from its five declared label properties.
 */
#include "google/GTLDriveFileLabels.h"

GTL_DEFINE_CLASS(GTLDriveFileLabels, GTLObject, GTL_DRIVE_FILE_LABELS_PROPERTIES)
