/*
 * Reads the current entry through the unz handle in the shared archive state. Each call first
 * checks by serial that this stream's entry is still the current one; a stream whose entry or
 * archive is gone raises UNZ_PARAMERROR without reaching the library.
 */
#include "ZipReadStream.h"

#include <algorithm>
#include <climits>
#include <fmt/format.h>

#include "ZipArchiveState.h"
#include "ZipException.h"

ZipReadStream::ZipReadStream(std::shared_ptr<ZipArchiveState> archive, std::uint64_t serial,
                             std::string fileNameInZip)
    : archive_(std::move(archive)), serial_(serial), fileNameInZip_(std::move(fileNameInZip)) {}

std::size_t ZipReadStream::readDataWithBuffer(platform::Data& buffer) {
    auto fail = [this](std::int64_t code) {
        return ZipException(code, fmt::format("Error in reading '{}' in the zipfile", fileNameInZip_));
    };
    if (!archive_->isCurrent(serial_)) throw fail(UNZ_PARAMERROR);
    // The library answers the count as an int: ask for no more than fits.
    auto len = static_cast<unsigned>(std::min<std::size_t>(buffer.size(), INT_MAX));
    int n = unzReadCurrentFile(archive_->unz, buffer.data(), len);
    // A negative answer is a library error code; 0 means the end of the entry.
    if (n < 0) throw fail(n);
    return static_cast<std::size_t>(n);
}

void ZipReadStream::finishedReading() {
    auto message = fmt::format("Error in closing '{}' in the zipfile", fileNameInZip_);
    if (!archive_->isCurrent(serial_)) throw ZipException(UNZ_PARAMERROR, message);
    // The library releases the entry whatever it answers.
    archive_->openEntry = 0;
    int err = unzCloseCurrentFile(archive_->unz);
    if (err != UNZ_OK) throw ZipException(err, message);
}
