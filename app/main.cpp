// The lantrel process entry: opens the application home and exits. The
// application shell and its run loop are not built yet.
#include <cstdio>
#include <string_view>

#include "platform/ApplicationHome.h"

int main(int argc, char** argv) {
    using platform::ApplicationHome;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::puts("usage: lantrel [--home DIR]\n"
                      "  --home DIR   the application home (Documents, Library, tmp); default: the\n"
                      "               environment variable LANTREL_HOME, else ~/.lantrel");
            return 0;
        }
    }
    auto home = ApplicationHome::choose(argc, argv);
    if (!home) {
        std::fprintf(stderr, "lantrel: %s\n", home.error().localizedDescription().c_str());
        return 2;
    }
    if (auto opened = ApplicationHome::open(*home); !opened) {
        std::fprintf(stderr, "lantrel: cannot open the application home %s: %s\n", home->c_str(),
                     opened.error().localizedDescription().c_str());
        return 1;
    }
    ApplicationHome::exportTemporaryDirectory();
    std::fprintf(stderr, "lantrel: application home %s\n", home->c_str());
    std::fputs("lantrel: the application shell is not built yet\n", stderr);
    return 0;
}
