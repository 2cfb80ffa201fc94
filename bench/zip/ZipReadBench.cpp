// zip_read_bench [--buffer BYTES] [--locate] ARCHIVE...
//
// Reads every entry of each archive through ZipFile, going from one entry
// to the next (or, with --locate, listing first and locating each entry by
// name, as the OpenDocument conversion does), through a buffer of the given
// size (65536 bytes by default). Prints one line per archive: entries,
// uncompressed megabytes, seconds, MB/s.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zip/ZipFile.h"

int main(int argc, char** argv) {
    std::size_t bufferSize = 65536;
    bool locate = false;
    std::vector<std::string> archives;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--buffer" && i + 1 < argc) bufferSize = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--locate") locate = true;
        else archives.emplace_back(arg);
    }
    if (archives.empty() || bufferSize == 0) {
        std::fputs("usage: zip_read_bench [--buffer BYTES] [--locate] ARCHIVE...\n", stderr);
        return 2;
    }
    try {
        for (const auto& path : archives) {
            auto start = std::chrono::steady_clock::now();
            ZipFile zip(path, ZipFileMode::Unzip);
            platform::Data buffer(bufferSize);
            std::uint64_t total = 0;
            std::uint64_t entries = 0;
            auto readCurrent = [&] {
                auto stream = zip.readCurrentFileInZip();
                while (std::size_t n = stream->readDataWithBuffer(buffer)) total += n;
                stream->finishedReading();
                ++entries;
            };
            if (locate) {
                for (const auto& info : zip.listFileInZipInfos()) {
                    if (!zip.locateFileInZip(info.name())) throw ZipException("entry vanished: " + info.name());
                    readCurrent();
                }
            } else if (zip.numFilesInZip() > 0) {
                zip.goToFirstFileInZip();
                do readCurrent();
                while (zip.goToNextFileInZip());
            }
            zip.close();
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double megabytes = static_cast<double>(total) / 1e6;
            fmt::print("{}\t{} entries\t{:.1f} MB\t{:.3f} s\t{:.1f} MB/s\n", path, entries, megabytes, seconds,
                       megabytes / seconds);
        }
    } catch (const ZipException& e) {
        fmt::print(stderr, "{} (code {})\n", e.what(), e.error());
        return 1;
    }
    return 0;
}
