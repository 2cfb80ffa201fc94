#include "ZipWriteStream.h"

#include <algorithm>
#include <fmt/format.h>

#include "ZipArchiveState.h"
#include "ZipException.h"

ZipWriteStream::ZipWriteStream(std::shared_ptr<ZipArchiveState> archive, std::uint64_t serial,
                               std::string fileNameInZip)
    : archive_(std::move(archive)), serial_(serial), fileNameInZip_(std::move(fileNameInZip)) {}

void ZipWriteStream::writeData(std::span<const std::uint8_t> data) {
    auto fail = [this](std::int64_t code) {
        return ZipException(code, fmt::format("Error in writing '{}' in the zipfile", fileNameInZip_));
    };
    if (!archive_->isCurrent(serial_)) throw fail(ZIP_PARAMERROR);
    // The library takes an unsigned length: hand over very large data in
    // parts. Empty data is not handed over at all: the library would run
    // the CRC over a null buffer, which resets the entry's CRC to 0.
    constexpr std::size_t kPart = std::size_t{1} << 30;
    while (!data.empty()) {
        auto part = data.first(std::min(data.size(), kPart));
        int err = zipWriteInFileInZip(archive_->zip, part.data(), static_cast<unsigned>(part.size()));
        if (err < 0) throw fail(err);
        data = data.subspan(part.size());
    }
}

void ZipWriteStream::finishedWriting() {
    auto message = fmt::format("Error in closing '{}' in the zipfile", fileNameInZip_);
    if (!archive_->isCurrent(serial_)) throw ZipException(ZIP_PARAMERROR, message);
    archive_->openEntry = 0;
    int err = zipCloseFileInZip(archive_->zip);
    if (err != ZIP_OK) throw ZipException(err, message);
}
