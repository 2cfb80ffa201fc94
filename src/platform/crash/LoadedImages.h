#pragma once

// The images (executable, shared libraries, the vDSO) loaded in this
// process, from the dynamic loader (dl_iterate_phdr). Start time and
// ordinary threads only: the loader takes its lock.
//
// For each image:
// - path: the loader's name of it; the executable's own path
//   (/proc/self/exe) for the main program, which the loader leaves unnamed;
// - address and size: where its executable segment (the first PT_LOAD
//   with execute permission) lies in memory, so that every program counter
//   inside the image's code falls in [address, address + size);
// - identifier: the GNU build-id note (usually 20 bytes), read in place in
//   the image's memory; none when the image has no such note.
//
// New images are noticed by comparing imageAdditions() (the loader's count
// of loads so far) with the count seen last time.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::crash {

struct ImageInfo {
    std::string path;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    const std::uint8_t* identifier = nullptr;
    std::uint32_t identifierSize = 0;
    // Where the image's file offsets are mapped (the loader's base):
    // address minus the executable segment's address in the file.
    std::uint64_t base = 0;
};

// The loaded images in the loader's order (the main program first).
std::vector<ImageInfo> loadedImages();

// How many images the loader has loaded since the process started.
std::uint64_t imageAdditions();

// Lower-case hexadecimal digits of bytes.
std::string hexText(const std::uint8_t* bytes, std::size_t size);

}  // namespace platform::crash
