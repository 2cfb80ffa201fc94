/*
 * Defines the error-data class from its four declared string properties.
 */
#include "google/GTLErrorObjectData.h"

GTL_DEFINE_CLASS(GTLErrorObjectData, GTLObject, GTL_ERROR_OBJECT_DATA_PROPERTIES)
