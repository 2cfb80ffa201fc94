/*
 * A constructor that stores one archive entry's directory fields, moving the name in.
 */
#include "FileInZipInfo.h"

FileInZipInfo::FileInZipInfo(std::string name, std::uint64_t length, ZipCompressionLevel level, bool crypted,
                             std::uint64_t size, platform::Date date, std::uint64_t crc32)
    : name_(std::move(name)), length_(length), level_(level), crypted_(crypted), size_(size), date_(date),
      crc32_(crc32) {}
