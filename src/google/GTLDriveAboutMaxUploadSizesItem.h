#pragma once

// The largest upload allowed for one type of file.

#include "google/GTLObject.h"

#define GTL_DRIVE_ABOUT_MAX_UPLOAD_SIZES_ITEM_PROPERTIES(P) \
    P(Number, size, Size)                                   \
    P(String, type, Type)

class GTLDriveAboutMaxUploadSizesItem : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveAboutMaxUploadSizesItem)
    GTL_PROPERTIES(GTL_DRIVE_ABOUT_MAX_UPLOAD_SIZES_ITEM_PROPERTIES)
};
