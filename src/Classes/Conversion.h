#pragma once

// What a browser hands to the background conversion of one OpenDocument
// package: the document's entry name in the browser's folder and the name of
// the HTML file to make of it in the document's temporary folder.

#include <string>

struct Conversion {
    std::string from;  // the document's entry name
    std::string to;    // the output file name ("ztqo<hash>.htm")
};
