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
};

// Reads the front end's flags; --home (taken by the application home) and
// its value are skipped. Unknown flags and bad values are errors.
platform::Expected<Options> parseOptions(int argc, const char* const* argv);

// The lines --help prints for these flags.
std::string usage();

// Sets up the device, starts the application (or, with --demo, the sample
// screens) on the main run loop and runs the console until "quit" or the
// end of the input. Answers the process status.
int run(const Options& options);

}  // namespace frontend
