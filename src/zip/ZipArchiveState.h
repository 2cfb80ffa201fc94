#pragma once

// The archive handle shared by a ZipFile and the streams it hands out.
// Internal to the zip folder.
//
// The streams do not own the handle: when the ZipFile closes (or dies), the
// handle is cleared here, and a stream used afterwards reports an error
// instead of touching freed library state. Each stream also carries the
// serial of the entry it opened; opening another entry makes the library
// close the previous one, and the older stream then reports an error instead
// of reading or writing the other entry's data.

#include <cstdint>

#include <unzip.h>
#include <zip.h>

struct ZipArchiveState {
    unzFile unz = nullptr;  // set in unzip mode
    zipFile zip = nullptr;  // set in create and append modes
    // An archive without entries, opened to read. The library cannot open
    // one (it takes a central directory at offset 0 for none found), so
    // such an archive is read without a handle: it has nothing to offer.
    bool withoutEntries = false;
    std::uint64_t openEntry = 0;  // serial of the stream whose entry is open, 0 when none
    std::uint64_t lastSerial = 0;

    std::uint64_t beginEntry() { return openEntry = ++lastSerial; }
    bool isCurrent(std::uint64_t serial) const {
        return serial != 0 && serial == openEntry && (unz != nullptr || zip != nullptr);
    }
};
