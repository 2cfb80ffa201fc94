#pragma once

// The data of the current entry of an archive opened in unzip mode, handed
// out by ZipFile::readCurrentFileInZip(). Read it with readDataWithBuffer()
// until it answers 0, then call finishedReading(), which also checks the
// entry's CRC. A stream whose ZipFile was closed, or whose entry was
// replaced by opening another one, raises ZipException instead of reading.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Value.h"

struct ZipArchiveState;
class ZipFile;

class ZipReadStream {
public:
    ZipReadStream(const ZipReadStream&) = delete;
    ZipReadStream& operator=(const ZipReadStream&) = delete;

    // Reads up to buffer.size() bytes into the buffer and answers how many
    // were read; 0 at the end of the entry. The buffer's size is not
    // changed. A library error raises ZipException with its code.
    std::size_t readDataWithBuffer(platform::Data& buffer);
    // Closes the entry; a CRC mismatch after the whole entry was read (or
    // any other library error) raises ZipException with its code.
    void finishedReading();

    const std::string& fileNameInZip() const { return fileNameInZip_; }

private:
    friend class ZipFile;
    ZipReadStream(std::shared_ptr<ZipArchiveState> archive, std::uint64_t serial, std::string fileNameInZip);

    std::shared_ptr<ZipArchiveState> archive_;
    std::uint64_t serial_;
    std::string fileNameInZip_;
};
