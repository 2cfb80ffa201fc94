#pragma once

// Text to index a file by.

#include "google/GTLObject.h"

#define GTL_DRIVE_FILE_INDEXABLE_TEXT_PROPERTIES(P) P(String, text, Text)

class GTLDriveFileIndexableText : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveFileIndexableText)
    GTL_PROPERTIES(GTL_DRIVE_FILE_INDEXABLE_TEXT_PROPERTIES)
};
