#pragma once

// The application home: the one folder that plays the application's
// sandbox. It holds
//
//   Documents/            what the user sees
//   Library/              private data of the application
//   Library/Preferences/  the user defaults
//   Library/Caches/       data that can be made again
//   tmp/                  the temporary directory of the application
//
// and every one of these folders is created private to the user (0700).
// The home is chosen once at start-up (flag --home, else the environment
// variable LANTREL_HOME, else $HOME/.lantrel) and opened with open(); all
// later path questions are answered from it. The temporary directory of the
// application is tmp/ of the home, never the shared /tmp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Error.h"

namespace platform {

class ApplicationHome {
public:
    using Path = std::filesystem::path;

    // The environment variable that names the home when no flag does.
    static constexpr std::string_view kEnvironmentVariable = "LANTREL_HOME";
    // The folder under the user's home directory used when nothing names one.
    static constexpr std::string_view kDefaultFolderName = ".lantrel";

    // Chooses the home from the command line and the environment: the value
    // of "--home PATH" or "--home=PATH" (the last one wins), else the
    // environment variable LANTREL_HOME when not empty, else "$HOME/.lantrel"
    // (the password database's home directory when HOME is unset). A
    // "--home" without a value is an error (EINVAL). A relative path is made
    // absolute against the current directory.
    static Expected<Path> choose(int argc, const char* const* argv);

    // Opens the home at path: creates it and its folders (mode 0700; existing
    // folders are tightened to 0700) and makes it the current home.
    static Expected<void> open(const Path& path);

    // Takes the home at path for this process alone, so that two programs
    // never share its download store, temporary files and settings: an
    // exclusive lock (flock) on Library/lantrel.lock, held until the process
    // ends, with the process id written in the file. The home and Library/
    // are made when missing. When another process holds the lock the error
    // (POSIX EWOULDBLOCK) names it: "the application home H is in use by
    // process 1234 (lantrel)".
    static Expected<void> lockForThisProcess(const Path& path);
    static constexpr std::string_view kLockFileName = "lantrel.lock";

    // Sets TMPDIR to the home's tmp/, so that code that asks the C library or
    // std::filesystem for the temporary directory gets it too. Call it at
    // start-up, before other threads exist (setenv is not thread-safe).
    static void exportTemporaryDirectory();

    // True once a home is open.
    static bool isOpen();
    // The open home, or nothing: one look, for a thread that may meet the
    // home being closed between isOpen() and root().
    static std::optional<Path> currentRoot();
    // The open home. Throws platform::Exception ("ApplicationHomeException")
    // when none is.
    static Path root();
    static Path documents();
    static Path library();
    static Path caches();
    static Path preferences();
    // The temporary directory, without and with a trailing "/" (code that
    // builds paths with "%@%@" expects the slash).
    static Path temporaryDirectory();
    static std::string temporaryDirectoryWithSlash();

    // Forgets the open home (tests).
    static void close();
};

// Opens a home for the life of the object and restores the previous one
// afterwards (tests point the home at a TempDir with it).
class ApplicationHomeScope {
public:
    explicit ApplicationHomeScope(const std::filesystem::path& path);
    ~ApplicationHomeScope();
    ApplicationHomeScope(const ApplicationHomeScope&) = delete;
    ApplicationHomeScope& operator=(const ApplicationHomeScope&) = delete;

private:
    std::optional<std::filesystem::path> previous_;
};

}  // namespace platform
