#pragma once

// One file the iCloud browser moves into the container: its name and where
// it lies now (a file URL, kept as a path).

#include <filesystem>
#include <string>

struct FileRepresentation {
    std::string fileName;
    std::filesystem::path url;

    // "<FileRepresentation fileName=NAME url=file://...>", for the log.
    std::string description() const;
};
