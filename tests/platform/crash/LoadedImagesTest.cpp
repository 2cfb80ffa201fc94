// The loaded images against binutils: build-ids as readelf shows them, code
// addresses inside their image's range, new images noticed after dlopen.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <sstream>

#include "TestSupport.h"
#include "platform/crash/ElfFile.h"
#include "platform/crash/LoadedImages.h"

namespace crash = platform::crash;
namespace fs = std::filesystem;

namespace {

std::string readelfBuildId(const fs::path& file) {
    std::string out = testsupport::runCommand("readelf -n '" + file.string() + "' 2>/dev/null");
    auto at = out.find("Build ID: ");
    if (at == std::string::npos) return {};
    at += 10;
    return out.substr(at, out.find_first_of(" \n", at) - at);
}

const crash::ImageInfo* imageHolding(const std::vector<crash::ImageInfo>& images, const void* address) {
    auto a = reinterpret_cast<std::uint64_t>(address);
    for (const auto& image : images) {
        if (a >= image.address && a < image.address + image.size) return &image;
    }
    return nullptr;
}

TEST(LoadedImages, MatchWhatBinutilsSays) {
    auto images = crash::loadedImages();
    ASSERT_GT(images.size(), 2u);
    // The main program first, under its real path.
    EXPECT_EQ(fs::path(images.front().path), fs::canonical("/proc/self/exe"));
    const crash::ImageInfo* self = imageHolding(images, reinterpret_cast<const void*>(&crash::loadedImages));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self, &images.front());
    const crash::ImageInfo* libc = imageHolding(images, reinterpret_cast<const void*>(&dl_iterate_phdr));
    ASSERT_NE(libc, nullptr);
    for (const auto* image : {self, libc}) {
        ASSERT_NE(image->identifier, nullptr) << image->path;
        EXPECT_EQ(crash::hexText(image->identifier, image->identifierSize), readelfBuildId(image->path)) << image->path;
    }
}

TEST(LoadedImages, LoadsAreCountedAndListed) {
    // A library this process has not loaded yet: which ones the test program
    // already carries depends on the build (a sanitizer build links more).
    struct Candidate {
        const char* file;
        const char* symbol;
    };
    const Candidate candidates[] = {{"libz.so.1", "deflate"},
                                    {"libbz2.so.1.0", "BZ2_bzCompress"},
                                    {"liblzma.so.5", "lzma_code"},
                                    {"libzstd.so.1", "ZSTD_compress"},
                                    {"libexpat.so.1", "XML_Parse"}};
    const Candidate* chosen = nullptr;
    for (const auto& candidate : candidates) {
        void* loaded = dlopen(candidate.file, RTLD_NOW | RTLD_NOLOAD);
        if (loaded != nullptr) {
            dlclose(loaded);
            continue;
        }
        chosen = &candidate;
        break;
    }
    ASSERT_NE(chosen, nullptr) << "every candidate library is loaded already";
    const std::uint64_t before = crash::imageAdditions();
    void* library = dlopen(chosen->file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << chosen->file << ": " << dlerror();
    EXPECT_GT(crash::imageAdditions(), before);
    void* function = dlsym(library, chosen->symbol);
    ASSERT_NE(function, nullptr) << chosen->symbol;
    auto images = crash::loadedImages();
    const crash::ImageInfo* image = imageHolding(images, function);
    ASSERT_NE(image, nullptr);
    std::string stem(chosen->file);
    EXPECT_NE(image->path.find(stem.substr(0, stem.find(".so") + 3)), std::string::npos) << image->path;
}

TEST(ElfFile, SliceOfTheExecutable) {
    auto info = crash::readElfFile("/proc/self/exe");
    ASSERT_TRUE(info.has_value());
#if defined(__x86_64__)
    EXPECT_EQ(info->architecture, "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(info->architecture, "arm64");
#endif
    ASSERT_TRUE(info->buildId.has_value());
    EXPECT_EQ(*info->buildId, readelfBuildId(fs::canonical("/proc/self/exe")));
    // The ABI note's kernel, as readelf prints it.
    std::string notes = testsupport::runCommand("readelf -n /proc/self/exe");
    auto at = notes.find("OS: Linux, ABI: ");
    ASSERT_NE(at, std::string::npos);
    at += 16;
    EXPECT_EQ(info->minimumKernel.value_or(""), notes.substr(at, notes.find('\n', at) - at));
}

TEST(ElfFile, RefusesWhatIsNotAnElfFile) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "text", "not an ELF file at all");
    testsupport::writeFile(dir / "short", "\x7f" "ELF");
    EXPECT_FALSE(crash::readElfFile(dir / "text").has_value());
    EXPECT_FALSE(crash::readElfFile(dir / "short").has_value());
    EXPECT_FALSE(crash::readElfFile(dir / "missing").has_value());
    EXPECT_FALSE(crash::readElfFile(dir.path()).has_value());
    EXPECT_EQ(crash::elfArchitectureName(0xffff), "unknown");
}

// A function that the loader does not know (not exported), for the file's
// symbol table to name.
[[gnu::noinline]] int unexportedFunctionForTheTable(int x) { return x * 3 + 1; }

// The functions of an image's file name an address of the running image:
// the recorded address of its executable segment maps to the file's.
// readelf's symbol table agrees on the function's start and size.
TEST(ElfFile, TheSymbolTableNamesFunctionsTheLoaderDoesNotKnow) {
    auto images = crash::loadedImages();
    const auto* code = reinterpret_cast<const void*>(&unexportedFunctionForTheTable);
    const crash::ImageInfo* self = imageHolding(images, code);
    ASSERT_NE(self, nullptr);
    Dl_info info{};
    EXPECT_TRUE(dladdr(code, &info) == 0 || info.dli_sname == nullptr) << "the loader knows no name for it";

    auto functions = crash::ElfFunctions::read(self->path);
    ASSERT_TRUE(functions.has_value());
    EXPECT_EQ(functions->buildId(), crash::readElfFile(self->path)->buildId);
    const std::uint64_t inFile =
        functions->executableSegmentAddress() + (reinterpret_cast<std::uint64_t>(code) - self->address);
    const auto* function = functions->functionAt(inFile);
    ASSERT_NE(function, nullptr);
    EXPECT_NE(function->name.find("unexportedFunctionForTheTable"), std::string::npos) << function->name;
    EXPECT_EQ(function->start, inFile);
    EXPECT_EQ(functions->functionAt(inFile + function->size - 1), function) << "its last byte";
    EXPECT_NE(functions->functionAt(inFile + function->size), function) << "past its end";
    EXPECT_EQ(functions->functionAt(0), nullptr);
    // readelf -sW: "Num: Value Size Type Bind Vis Ndx Name".
    std::string table = testsupport::runCommand("readelf -sW '" + self->path + "'");
    auto at = table.find(" " + function->name + "\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream line(table.substr(table.rfind('\n', at) + 1));
    std::string number, value, size;
    line >> number >> value >> size;
    EXPECT_EQ(std::stoull(value, nullptr, 16), function->start);
    EXPECT_EQ(std::stoull(size, nullptr, 0), function->size);

    testsupport::TempDir dir;
    testsupport::writeFile(dir / "text", "not an ELF file at all");
    EXPECT_FALSE(crash::ElfFunctions::read(dir / "text").has_value());
    EXPECT_FALSE(crash::ElfFunctions::read(dir / "missing").has_value());
}

TEST(ElfFile, NotesAtEitherAlignment) {
    // name "GNU\0", descriptor 3 bytes, padded to the alignment.
    const unsigned char four[] = {4, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 0xaa, 0xbb, 0xcc, 0};
    auto found = crash::findNote(four, sizeof four, 4, 3);
    ASSERT_NE(found.data, nullptr);
    EXPECT_EQ(found.size, 3u);
    EXPECT_EQ(found.data[0], 0xaa);
    EXPECT_EQ(crash::findNote(four, sizeof four, 4, 1).data, nullptr);
    // A note claiming more than there is.
    const unsigned char broken[] = {4, 0, 0, 0, 64, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 1, 2};
    EXPECT_EQ(crash::findNote(broken, sizeof broken, 4, 3).data, nullptr);
}

}  // namespace
