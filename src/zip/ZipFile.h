#pragma once

// One zip archive, opened to read (unzip mode), to create a new archive or
// to append entries to an existing one; the mode never changes.
//
// Every failure raises ZipException; the end of the entry list and a missing
// entry are not failures (goToNextFileInZip and locateFileInZip answer
// false). A read-side operation on an archive opened to write raises
// "Operation not permitted without Unzip mode", a write-side operation on
// an archive opened to read "Operation not permitted with Unzip mode".
//
// The owner calls close(); an archive destroyed without close() is closed
// quietly (a close error is then lost). Streams handed out must not outlive
// the archive's close: they then raise instead of reading or writing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileInZipInfo.h"
#include "ZipException.h"
#include "ZipReadStream.h"
#include "ZipWriteStream.h"
#include "platform/Value.h"

struct ZipArchiveState;
struct unz_file_info64_s;

enum class ZipFileMode : int { Unzip = 0, Create = 1, Append = 2 };

class ZipFile {
public:
    // Opens the archive. Raises "Can't open '<path>'" when the library
    // cannot open it, "Unknown mode <n>" for a mode outside the three.
    ZipFile(const std::filesystem::path& fileName, ZipFileMode mode);
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    const std::filesystem::path& fileName() const { return fileName_; }
    ZipFileMode mode() const { return mode_; }

    // Unzip mode.
    std::uint64_t numFilesInZip();
    // Every entry in central-directory order; afterwards the last entry is current.
    std::vector<FileInZipInfo> listFileInZipInfos();
    void goToFirstFileInZip();
    // True when moved, false after the last entry.
    bool goToNextFileInZip();
    // Case-sensitive; true when found (the entry becomes current), false
    // when absent (the current entry stays as it was).
    bool locateFileInZip(std::string_view fileNameInZip);
    FileInZipInfo getCurrentFileInZipInfo();
    std::unique_ptr<ZipReadStream> readCurrentFileInZip();
    std::unique_ptr<ZipReadStream> readCurrentFileInZipWithPassword(std::string_view password);

    // Create and append modes. The entry is deflated at the given level, or
    // stored when the level is None; its date is the given one (stored as
    // local time), or now.
    std::unique_ptr<ZipWriteStream> writeFileInZipWithName(std::string_view fileNameInZip,
                                                           ZipCompressionLevel compressionLevel);
    std::unique_ptr<ZipWriteStream> writeFileInZipWithName(std::string_view fileNameInZip, platform::Date fileDate,
                                                           ZipCompressionLevel compressionLevel);
    // With a password the entry would be encrypted, which needs the CRC of
    // the data in advance.
    std::unique_ptr<ZipWriteStream> writeFileInZipWithName(std::string_view fileNameInZip, platform::Date fileDate,
                                                           ZipCompressionLevel compressionLevel,
                                                           std::optional<std::string_view> password,
                                                           std::uint64_t crc32);

    // Any mode: writes the central directory (create and append modes) and
    // releases the archive. A second call does nothing.
    void close();

private:
    void requireUnzipMode() const;
    void requireWriteMode() const;
    std::unique_ptr<ZipReadStream> openCurrentFile(const char* password);
    void readCurrentInfo(unz_file_info64_s& info, std::string& name);
    std::string currentFileName(int* err);
    bool locateByWalking(std::string_view fileNameInZip);

    std::filesystem::path fileName_;
    ZipFileMode mode_;
    std::shared_ptr<ZipArchiveState> archive_;
};
