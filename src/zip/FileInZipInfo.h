#pragma once

// What the central directory says about one entry of an archive.

#include <cstdint>
#include <string>

#include "platform/Value.h"

// Compression level of an entry: -1 the library's default, 0 stored without
// compression, 1 fastest, 9 best (the values in between are valid too).
enum class ZipCompressionLevel : int { Default = -1, None = 0, Fastest = 1, Best = 9 };

class FileInZipInfo {
public:
    FileInZipInfo(std::string name, std::uint64_t length, ZipCompressionLevel level, bool crypted,
                  std::uint64_t size, platform::Date date, std::uint64_t crc32);

    // Entry name as stored in the archive (UTF-8 for archives written by
    // current tools; the bytes are kept as they are otherwise).
    const std::string& name() const { return name_; }
    // Uncompressed size in bytes.
    std::uint64_t length() const { return length_; }
    ZipCompressionLevel level() const { return level_; }
    // The entry is encrypted.
    bool crypted() const { return crypted_; }
    // Compressed size in bytes.
    std::uint64_t size() const { return size_; }
    // Modification date (the archive stores local time).
    platform::Date date() const { return date_; }
    // CRC-32 of the uncompressed data.
    std::uint64_t crc32() const { return crc32_; }

private:
    std::string name_;
    std::uint64_t length_;
    ZipCompressionLevel level_;
    bool crypted_;
    std::uint64_t size_;
    platform::Date date_;
    std::uint64_t crc32_;
};
