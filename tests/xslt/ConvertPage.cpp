// Converts one OpenDocument package with the application's converter (the
// code a tap in the browser runs, in-process libxml2 and libxslt with the
// bundle's style sheets) in the application home HOME, and prints the path of
// the page it made, which lies in the document's folder under HOME/tmp/ with
// everything the conversion put beside it. The log goes to standard error.
// Exits 1 when the conversion fails.
//
//   odf_convert_page HOME PACKAGE

#include <cstdio>
#include <filesystem>
#include <string>

#include "Classes/OdfConverter.h"
#include "platform/ApplicationHome.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: odf_convert_page HOME PACKAGE\n");
        return 2;
    }
    if (!platform::ApplicationHome::open(argv[1])) return 1;
    fs::path package = fs::absolute(argv[2]);
    std::string name = package.filename().string();
    Conversion conversion{name, OdfConverter::getOutputFilename(name)};
    OdfConverter converter(package, OdfConverter::getTemporaryFolderPath(name));
    if (!converter.convertOdf(conversion)) return 1;
    std::printf("%s\n", (converter.temporaryFolder() / conversion.to).c_str());
    return 0;
}
