#pragma once

// What a finished conversion hands back to the browser that shows it: the
// output file's name, the document's entry name, and whether the file to
// show lies in the document's temporary folder rather than being the
// document itself.

#include <string>

struct FileInfo {
    std::string filePath;         // a name, not a path
    std::string fileDisplayName;  // the document's entry name in the browser's folder
    bool override = false;        // show filePath from the document's temporary folder
};
