#pragma once

// The data of a new entry of an archive opened in create or append mode,
// handed out by ZipFile::writeFileInZipWithName(). Write it with
// writeData(), then call finishedWriting(). A stream whose ZipFile was
// closed, or whose entry was ended by opening another one, raises
// ZipException instead of writing.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct ZipArchiveState;
class ZipFile;

class ZipWriteStream {
public:
    ZipWriteStream(const ZipWriteStream&) = delete;
    ZipWriteStream& operator=(const ZipWriteStream&) = delete;

    // Appends the bytes to the entry (compressed as the entry was opened).
    void writeData(std::span<const std::uint8_t> data);
    // Ends the entry: its sizes and CRC go into its header.
    void finishedWriting();

    const std::string& fileNameInZip() const { return fileNameInZip_; }

private:
    friend class ZipFile;
    ZipWriteStream(std::shared_ptr<ZipArchiveState> archive, std::uint64_t serial, std::string fileNameInZip);

    std::shared_ptr<ZipArchiveState> archive_;
    std::uint64_t serial_;
    std::string fileNameInZip_;
};
