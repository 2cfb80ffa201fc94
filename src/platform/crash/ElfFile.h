#pragma once

// What the crash reporter reads from ELF files and ELF notes: the
// architecture a file was built for, its GNU build-id, and the oldest
// kernel it says it runs on (the GNU ABI tag note). Start time only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The functions an ELF file names in its symbol table (.symtab, or .dynsym
// when it has been stripped), to name the frames of an image at report time
// when the image is not loaded in the converting process, or when the
// dynamic loader does not know the function (one that is not exported).
// Addresses are the file's own, as its program headers lay it out.
class ElfFunctions {
public:
    struct Function {
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        std::string name;
    };

    // Nothing for a file that is no ELF file of this machine's byte order.
    static std::optional<ElfFunctions> read(const std::filesystem::path& path);

    // The GNU build-id (lower-case hex), which tells whether the file is
    // the image a record was made with.
    const std::optional<std::string>& buildId() const { return buildId_; }
    // The address of the file's first executable segment: where a loaded
    // image's recorded address (LoadedImages.h) lies in the file.
    std::uint64_t executableSegmentAddress() const { return executableSegment_; }
    // The function whose code holds the address, or nothing.
    const Function* functionAt(std::uint64_t address) const;

private:
    template <typename Ehdr, typename Phdr, typename Shdr, typename Sym>
    void readFrom(const std::uint8_t* data, std::size_t size);

    std::optional<std::string> buildId_;
    std::uint64_t executableSegment_ = 0;
    std::vector<Function> functions_;  // by start address
};

}  // namespace platform::crash
