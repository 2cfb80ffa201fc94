// Turns a crash record into a report file:
//
//   kravlo_report RECORD OUT.cls
//
// The report is one packed Kravlo.Session (protoc --decode Kravlo.Session
// src/crashreporter/kravlo_session.proto < OUT.cls prints it). Frames are
// named only where an image of the record is loaded in this process (the
// shared libraries both have in common); the application names its own
// frames when it converts its records at the next start (kravlo_crasher's
// "report" case does that).

#include <cstdio>
#include <filesystem>

#include "crashreporter/CLSCrashFile.h"
#include "platform/crash/LoadedImages.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kravlo_report RECORD OUT.cls\n");
        return 2;
    }
    CLSCrashFile file{std::filesystem::path(argv[1])};
    if (!file.isValid()) {
        std::fprintf(stderr, "kravlo_report: %s is not a complete crash record\n", argv[1]);
        return 1;
    }
    CLSCrashFile::UUIDMap map;
    std::string executable;
    for (const auto& image : platform::crash::loadedImages()) {
        if (!image.identifier) continue;
        const std::string uuid = platform::crash::hexText(image.identifier, image.identifierSize);
        if (executable.empty()) executable = uuid;
        map.emplace(uuid, image.address);
    }
    file.setProcessingExecutableUUID(executable);
    file.symbolicateWithUUIDMap(map);
    if (!file.writeCLSFileToPath(argv[2])) {
        std::fprintf(stderr, "kravlo_report: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
