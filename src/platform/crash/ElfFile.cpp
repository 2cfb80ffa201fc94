/*
 * Reads ELF files mapped read-only into memory and answers two things about them: facts from their
 * notes (machine, GNU build ID, minimum Linux kernel), and a table of defined functions with their
 * address ranges. readElfFile and ElfFunctions::read each map the file, check the ELF magic and
 * pick the 32- or 64-bit header types from EI_CLASS. They then hand the bytes to a template that
 * copies each header with memcpy, so no field is read unaligned. Every table offset and count is
 * checked against the mapped size before it is read. ElfFunctions::read maps the file a second
 * time through readElfFile to take the build ID, and functionAt answers lookups from the sorted
 * table.
 */
#include "ElfFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LoadedImages.h"

namespace platform::crash {

namespace {

// Rounds value up to the next multiple of alignment, e.g. alignUp(17, 4) = 20; 16 stays 16.
std::size_t alignUp(std::size_t value, std::size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// This machine's byte order as ELF names it.
std::uint8_t elfByteOrder() { return std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB; }

// The file mapped read-only for as long as the object lives.
class Mapping {
public:
    // Leaves data() null when the file cannot be opened, is not a regular file, is shorter than 16
    // bytes or fails to map; callers test data() first. The descriptor is closed right after mmap
    // because the mapping outlives it.
    explicit Mapping(const std::filesystem::path& path) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 16) {
            void* p = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const std::uint8_t*>(p);
                size_ = static_cast<std::size_t>(info.st_size);
            }
        }
        close(fd);
    }
    ~Mapping() {
        if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Takes the first build ID and the first Linux ABI tag found in any note segment or note section.
// Both notes may come from different tables.
template <typename Ehdr, typename Phdr, typename Shdr>
void readNotes(const Mapping& file, ElfFileInfo& info) {
    if (file.size() < sizeof(Ehdr)) return;
    Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    info.machine = header.e_machine;
    // Skips a note area whose offset or size reaches past the end of the file; the size test
    // subtracts so that offset + size cannot overflow.
    auto scan = [&](std::uint64_t offset, std::uint64_t size, std::uint64_t alignment) {
        if (offset > file.size() || size > file.size() - offset) return;
        const std::uint8_t* notes = file.data() + offset;
        // Once a note has been found, later tables are not searched for it, so program headers win
        // over sections.
        if (!info.buildId) {
            NoteData id = findNote(notes, size, alignment, NT_GNU_BUILD_ID);
            if (id.data) info.buildId = hexText(id.data, id.size);
        }
        if (!info.minimumKernel) {
            NoteData tag = findNote(notes, size, alignment, NT_GNU_ABI_TAG);
            // The tag's descriptor holds four 32-bit words: the OS, then three version parts, e.g.
            // 3, 2, 0 → "3.2.0".
            if (tag.data && tag.size >= 16) {
                std::uint32_t words[4];
                std::memcpy(words, tag.data, sizeof words);
                if (words[0] == ELF_NOTE_OS_LINUX) {
                    info.minimumKernel =
                        std::to_string(words[1]) + "." + std::to_string(words[2]) + "." + std::to_string(words[3]);
                }
            }
        }
    };
    // Program headers first (what the loader sees), then sections.
    if (header.e_phoff && header.e_phentsize == sizeof(Phdr) && header.e_phoff <= file.size() &&
        header.e_phnum <= (file.size() - header.e_phoff) / sizeof(Phdr)) {
        // The guard above caps e_phnum so that every header read here lies inside the file.
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Phdr ph;
            std::memcpy(&ph, file.data() + header.e_phoff + i * sizeof(Phdr), sizeof ph);
            if (ph.p_type == PT_NOTE) scan(ph.p_offset, ph.p_filesz, ph.p_align);
        }
    }
    if (header.e_shoff && header.e_shentsize == sizeof(Shdr) && header.e_shoff <= file.size() &&
        header.e_shnum <= (file.size() - header.e_shoff) / sizeof(Shdr)) {
        for (unsigned i = 0; i < header.e_shnum; ++i) {
            Shdr sh;
            std::memcpy(&sh, file.data() + header.e_shoff + i * sizeof(Shdr), sizeof sh);
            if (sh.sh_type == SHT_NOTE) scan(sh.sh_offset, sh.sh_size, sh.sh_addralign);
        }
    }
}

}  // namespace

// Walks notes laid out as a 12-byte header (name size, descriptor size, type), then the name, then
// the descriptor, each padded to the alignment. Example with alignment 4: nameSize 4 and
// descriptorSize 20 at offset 0 give name 12, descriptor 16 and next note 36. It answers only a
// note named "GNU" with its terminating zero; otherwise it answers an empty NoteData.
NoteData findNote(const std::uint8_t* notes, std::size_t size, std::size_t alignment, std::uint32_t type) {
    // Any alignment other than 8, including 0 or 1, is treated as 4.
    if (alignment != 8) alignment = 4;
    std::size_t at = 0;
    while (at + 12 <= size) {
        std::uint32_t nameSize, descriptorSize, noteType;
        std::memcpy(&nameSize, notes + at, 4);
        std::memcpy(&descriptorSize, notes + at + 4, 4);
        std::memcpy(&noteType, notes + at + 8, 4);
        std::size_t name = at + 12;
        std::size_t descriptor = alignUp(name + nameSize, alignment);
        std::size_t next = alignUp(descriptor + descriptorSize, alignment);
        // Stops at a descriptor that would run past the area, so the returned span always lies
        // inside it.
        if (descriptor > size || descriptorSize > size - descriptor) break;
        if (noteType == type && nameSize == 4 && std::memcmp(notes + name, "GNU", 4) == 0) {
            return {notes + descriptor, descriptorSize};
        }
        // A size that wraps next around to at or below the current offset ends the walk instead of
        // looping.
        if (next <= at) break;
        at = next;
    }
    return {};
}

std::optional<ElfFileInfo> readElfFile(const std::filesystem::path& path) {
    Mapping file(path);
    // Answers nullopt when the magic does not match or the class is neither 32- nor 64-bit.
    if (!file.data() || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
    ElfFileInfo info;
    const std::uint8_t elfClass = file.data()[EI_CLASS];
    if (elfClass == ELFCLASS64) {
        readNotes<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(file, info);
    } else if (elfClass == ELFCLASS32) {
        readNotes<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(file, info);
    } else {
        return std::nullopt;
    }
    info.architecture = elfArchitectureName(info.machine);
    return info;
}

// Records the virtual address of the first executable loadable segment, then the defined functions
// of one symbol table, sorted by start address.
template <typename Ehdr, typename Phdr, typename Shdr, typename Sym>
void ElfFunctions::readFrom(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(Ehdr)) return;
    Ehdr header;
    std::memcpy(&header, data, sizeof header);
    // A table of `count` entries of `entry` bytes at `offset`, whole inside the file.
    auto fits = [&](std::uint64_t offset, std::uint64_t count, std::uint64_t entry) {
        return entry != 0 && offset <= size && count <= (size - offset) / entry;
    };
    if (header.e_phentsize == sizeof(Phdr) && fits(header.e_phoff, header.e_phnum, sizeof(Phdr))) {
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Phdr ph;
            std::memcpy(&ph, data + header.e_phoff + i * sizeof(Phdr), sizeof ph);
            if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
                executableSegment_ = ph.p_vaddr;
                break;
            }
        }
    }
    if (header.e_shentsize != sizeof(Shdr) || !fits(header.e_shoff, header.e_shnum, sizeof(Shdr))) return;
    auto sectionAt = [&](unsigned index) {
        Shdr sh;
        std::memcpy(&sh, data + header.e_shoff + index * sizeof(Shdr), sizeof sh);
        return sh;
    };
    // The full table when the file has one, else the dynamic one.
    std::optional<Shdr> table;
    // Prefers the full symbol table and falls back to the dynamic one; a table counts only if its
    // entry size matches Sym and its string-table link is a valid section index.
    for (unsigned type : {SHT_SYMTAB, SHT_DYNSYM}) {
        for (unsigned i = 0; i < header.e_shnum && !table; ++i) {
            Shdr sh = sectionAt(i);
            if (sh.sh_type == type && sh.sh_entsize == sizeof(Sym) && sh.sh_link < header.e_shnum) table = sh;
        }
        if (table) break;
    }
    // The count is sh_size divided by the entry size, so a trailing partial entry is ignored.
    if (!table || !fits(table->sh_offset, table->sh_size / sizeof(Sym), sizeof(Sym))) return;
    const Shdr strings = sectionAt(table->sh_link);
    if (!fits(strings.sh_offset, strings.sh_size, 1)) return;
    const char* names = reinterpret_cast<const char*>(data + strings.sh_offset);
    for (std::uint64_t i = 0; i < table->sh_size / sizeof(Sym); ++i) {
        Sym symbol;
        std::memcpy(&symbol, data + table->sh_offset + i * sizeof(Sym), sizeof symbol);
        // The symbol type is the low four bits of st_info. Only functions, plain or indirect, that
        // are defined and have a size are kept.
        const unsigned type = symbol.st_info & 0xf;
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0 ||
            symbol.st_name >= strings.sh_size)
            continue;
        const char* name = names + symbol.st_name;
        // Bounded by the string table's end, so a name without a terminator cannot read beyond it.
        std::size_t length = strnlen(name, strings.sh_size - symbol.st_name);
        if (length == 0) continue;
        functions_.push_back({symbol.st_value, symbol.st_size, std::string(name, length)});
    }
    // functionAt depends on this order for its binary search.
    std::sort(functions_.begin(), functions_.end(),
              [](const Function& a, const Function& b) { return a.start < b.start; });
}

std::optional<ElfFunctions> ElfFunctions::read(const std::filesystem::path& path) {
    Mapping file(path);
    // Unlike readElfFile, this also rejects a file whose byte order differs from this machine's,
    // since symbol fields are read as native integers.
    if (!file.data() || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 || file.data()[EI_DATA] != elfByteOrder())
        return std::nullopt;
    ElfFunctions functions;
    const std::uint8_t elfClass = file.data()[EI_CLASS];
    if (elfClass == ELFCLASS64) {
        functions.readFrom<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym>(file.data(), file.size());
    } else if (elfClass == ELFCLASS32) {
        functions.readFrom<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym>(file.data(), file.size());
    } else {
        return std::nullopt;
    }
    if (auto info = readElfFile(path)) functions.buildId_ = info->buildId;
    return functions;
}

// upper_bound finds the first function starting above the address; the walk then goes back through
// lower starts. Since each start is at or below the address, the unsigned difference is the offset
// into that function.
const ElfFunctions::Function* ElfFunctions::functionAt(std::uint64_t address) const {
    auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                  [](std::uint64_t a, const Function& f) { return a < f.start; });
    // Functions may nest (an alias over a larger one): the nearest start
    // below the address whose code still holds it.
    for (auto it = after; it != functions_.begin();) {
        --it;
        if (address - it->start < it->size) return &*it;
        // Stops once a start lies more than 2^24 bytes below the address, so a miss does not scan
        // the whole table.
        if (address - it->start > (1u << 24)) break;
    }
    return nullptr;
}

// Any machine not listed answers "unknown".
std::string elfArchitectureName(std::uint16_t machine) {
    switch (machine) {
        case EM_X86_64:
            return "x86_64";
        case EM_AARCH64:
            return "arm64";
        case EM_386:
            return "i386";
        case EM_ARM:
            return "armv7";
        default:
            return "unknown";
    }
}

}  // namespace platform::crash
