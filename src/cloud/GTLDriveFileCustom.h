#pragma once

// What the Drive browser adds to the Drive file model: whether a file is a
// folder (the Drive's folder MIME type).

#include "google/GTLDriveFile.h"

inline constexpr const char* kGTLDriveFolderMIMEType = "application/vnd.google-apps.folder";

inline bool isFolder(const GTLDriveFile& file) { return file.mimeType() == kGTLDriveFolderMIMEType; }
