// The lantrel process entry: opens the application home and hands over to
// the console front end.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "FrontEnd.h"
#include "MailAccountCommand.h"
#include "platform/ApplicationHome.h"
#include "platform/Log.h"

namespace {

using platform::ApplicationHome;

// The home the arguments choose; nothing (the reason printed) when none.
std::optional<std::filesystem::path> chooseHome(int argc, char** argv) {
    auto home = ApplicationHome::choose(argc, argv);
    if (!home) {
        std::fprintf(stderr, "lantrel: %s\n", home.error().localizedDescription().c_str());
        return std::nullopt;
    }
    return *home;
}

bool openHome(const std::filesystem::path& home) {
    if (auto opened = ApplicationHome::open(home); !opened) {
        std::fprintf(stderr, "lantrel: cannot open the application home %s: %s\n", home.c_str(),
                     opened.error().localizedDescription().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: lantrel [--home DIR] [--wifi-port [ADDRESS:]PORT] [--demo] [--script FILE] [--idiom phone|pad]\n"
                        "               [--system-version V] [--landscape] [--open FILE]\n"
                        "               [--log FILE|-] [--live]\n"
                        "%s"
                        "  --home DIR           the application home (Documents, Library, tmp); default: the\n"
                        "                       environment variable LANTREL_HOME, else ~/.lantrel\n%s",
                        frontend::mailAccountUsage().c_str(), frontend::usage().c_str());
            return 0;
        }
    }
    // Setting up the mail account needs the home and nothing else.
    if (frontend::isMailAccountCommand(argc, argv)) {
        auto home = chooseHome(argc, argv);
        if (!home) return 2;
        if (!openHome(*home)) return 1;
        return frontend::runMailAccountCommand(argc, argv);
    }
    auto options = frontend::parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "lantrel: %s\n", options.error().localizedDescription().c_str());
        return 2;
    }
    auto home = chooseHome(argc, argv);
    if (!home) return 2;
    // One lantrel per home: a second one would share the first's download
    // store, temporary files and settings. Said on the terminal, before the
    // log takes standard error over.
    if (auto locked = ApplicationHome::lockForThisProcess(*home); !locked) {
        if (locked.error().code == EWOULDBLOCK)
            std::fprintf(stderr, "lantrel: %s.\nQuit that lantrel first, or give this one another home (--home DIR).\n",
                         locked.error().localizedDescription().c_str());
        else
            std::fprintf(stderr, "lantrel: cannot take the application home %s: %s\n", home->c_str(),
                         locked.error().localizedDescription().c_str());
        return 1;
    }
    // The log is set up first: opening the home may already log.
    auto logFile = frontend::startLog(*options, *home);
    if (!logFile) {
        std::fprintf(stderr, "lantrel: cannot write the log: %s\n", logFile.error().localizedDescription().c_str());
        return 2;
    }
    if (!openHome(*home)) return 1;
    ApplicationHome::exportTemporaryDirectory();
    platform::log("lantrel: application home {}", home->string());
    return frontend::run(*options, *logFile);
}
