/*
 * Walks the dynamic loader's image list with dl_iterate_phdr and turns each image that has an
 * executable PT_LOAD segment into an ImageInfo. Its build-id pointer points into the image's
 * mapped PT_NOTE memory, not into a copy, so it stays valid only while the image stays loaded. A
 * second walk reads only the first entry's load counter, and hexText turns identifier bytes into
 * text.
 */
#include "LoadedImages.h"

#include <climits>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include "ElfFile.h"

namespace platform::crash {

namespace {

// Empty when readlink fails; the link text has no terminating NUL, so the returned length n bounds
// the string.
std::string executablePath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<std::size_t>(n));
}

struct Collection {
    std::vector<ImageInfo> images;
    bool first = true;  // the loader reports the main program first
};

int collect(dl_phdr_info* info, std::size_t, void* data) {
    auto& collection = *static_cast<Collection*>(data);
    auto& images = collection.images;
    ImageInfo image;
    // Only the first callback is the main program, which the loader leaves unnamed, so only that
    // entry falls back to /proc/self/exe; later unnamed images keep an empty path.
    const bool mainProgram = collection.first;
    collection.first = false;
    image.path = info->dlpi_name && *info->dlpi_name ? std::string(info->dlpi_name)
                                                     : (mainProgram ? executablePath() : std::string());
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        // The image.size == 0 test keeps the first executable PT_LOAD only. The base subtracts the
        // file offset, so base plus an offset in the file gives that byte's memory address.
        if (header.p_type == PT_LOAD && (header.p_flags & PF_X) && image.size == 0) {
            image.address = info->dlpi_addr + header.p_vaddr;
            image.size = header.p_memsz;
            image.base = info->dlpi_addr + header.p_vaddr - header.p_offset;
        } else if (header.p_type == PT_NOTE && !image.identifier) {
            auto found = findNote(reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + header.p_vaddr),
                                  header.p_memsz, header.p_align, NT_GNU_BUILD_ID);
            if (found.data) {
                image.identifier = found.data;
                image.identifierSize = found.size;
            }
        }
    }
    if (image.size == 0) return 0;  // nothing to run in it
    images.push_back(std::move(image));
    return 0;
}

int countAdditions(dl_phdr_info* info, std::size_t size, void* data) {
    if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds) {
        *static_cast<std::uint64_t*>(data) = info->dlpi_adds;
    }
    // Returning nonzero stops dl_iterate_phdr after the first image. The count is read only when
    // the size the loader passes shows its struct is large enough to hold dlpi_adds; otherwise the
    // result stays 0.
    return 1;  // the first image carries the count
}

}  // namespace

std::vector<ImageInfo> loadedImages() {
    Collection collection;
    dl_iterate_phdr(collect, &collection);
    return std::move(collection.images);
}

std::uint64_t imageAdditions() {
    std::uint64_t additions = 0;
    dl_iterate_phdr(countAdditions, &additions);
    return additions;
}

std::string hexText(const std::uint8_t* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xf]);
    }
    return text;
}

}  // namespace platform::crash
