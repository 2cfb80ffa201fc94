#pragma once

// The console front end of the lantrel process: the flags it takes and the
// loop that shows the key window and reads commands.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace frontend {

struct Options {
    bool demo = false;
    std::optional<std::filesystem::path> script;  // --script FILE; else standard input
    std::optional<std::string> idiom;             // --idiom phone|pad
    std::optional<std::string> systemVersion;     // --system-version 8.0
    bool landscape = false;                        // --landscape
    std::optional<std::filesystem::path> open;     // --open FILE: handed over at launch
    std::optional<std::uint16_t> wifiPort;         // --wifi-port [ADDRESS:]PORT: the Wi-Fi server's port
    std::optional<std::string> wifiAddress;        // ... and the address it listens on (default: all)
    std::optional<std::filesystem::path> log;      // --log FILE, or "-" for standard error
    bool live = false;                             // --live: the live screen on piped input too
};

// Where the system log goes: standard error, or the file given with --log;
// for a person at a terminal (no --log, no --script) the file
// Library/Logs/lantrel.log of the application home, so that no log line
// writes over the screen. Call it before the home is opened (opening it may
// log): standard error is sent to the file, appended, private to the user;
// answers the file, nothing for standard error.
platform::Expected<std::optional<std::filesystem::path>> startLog(const Options& options,
                                                                  const std::filesystem::path& home);

// Reads the front end's flags; --home (taken by the application home) and
// its value are skipped. Unknown flags and bad values are errors.
platform::Expected<Options> parseOptions(int argc, const char* const* argv);

// The lines --help prints for these flags.
std::string usage();

// Sets up the device, starts the application (or, with --demo, the sample
// screens) on the main run loop and runs the console until "quit" or the
// end of the input. `logFile` is where startLog sent the log. Answers the
// process status.
int run(const Options& options, const std::optional<std::filesystem::path>& logFile);

}  // namespace frontend
