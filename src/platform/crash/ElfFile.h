#pragma once

// What the crash reporter reads from ELF files and ELF notes: the
// architecture a file was built for, its GNU build-id, and the oldest
// kernel it says it runs on (the GNU ABI tag note). Start time only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::crash {

// One note found in a block of notes: its descriptor bytes.
struct NoteData {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};
// The first note of `type` owned by "GNU" in notes[0, size), laid out with
// the given alignment (4 or 8; anything else counts as 4).
NoteData findNote(const std::uint8_t* notes, std::size_t size, std::size_t alignment, std::uint32_t type);

struct ElfFileInfo {
    std::uint16_t machine = 0;
    std::string architecture;                 // elfArchitectureName(machine)
    std::optional<std::string> buildId;       // lower-case hex
    std::optional<std::string> minimumKernel; // "major.minor.patch"
};
// Reads a regular ELF file (32- or 64-bit, this machine's byte order) of at
// least 16 bytes; nothing for anything else.
std::optional<ElfFileInfo> readElfFile(const std::filesystem::path& path);

// "x86_64", "arm64", "i386", "armv7", else "unknown".
std::string elfArchitectureName(std::uint16_t machine);

}  // namespace platform::crash
