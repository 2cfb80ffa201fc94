#include "ZipFile.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <fmt/format.h>
#include <zlib.h>

#include "ZipArchiveState.h"
#include "platform/Clock.h"

namespace {

// unzLocateFile refuses names of this length and longer, and compares
// against entry names cut to this length; longer names are looked up by
// walking the directory with whole names.
constexpr std::size_t kLibraryNameLimit = 256;

// General-purpose flag bit 11: the entry's name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
// "Version made by" as the library writes it by default.
constexpr uLong kVersionMadeBy = 0;

// The archive stores dates as local broken-down time.
platform::Date dateFromArchive(const tm_unz& t) {
    std::tm tm{};
    tm.tm_sec = static_cast<int>(t.tm_sec);
    tm.tm_min = static_cast<int>(t.tm_min);
    tm.tm_hour = static_cast<int>(t.tm_hour);
    tm.tm_mday = static_cast<int>(t.tm_mday);
    tm.tm_mon = static_cast<int>(t.tm_mon);
    tm.tm_year = static_cast<int>(t.tm_year) - 1900;
    tm.tm_isdst = -1;
    return platform::Date{static_cast<double>(std::mktime(&tm))};
}

// The archive's date format covers 1980-01-01 00:00:00 to 2107-12-31
// 23:59:58 local time; the library would write a wrong date for anything
// outside, so such dates are held at the nearest end.
tm_zip dateForArchive(platform::Date date) {
    tm_zip earliest{0, 0, 0, 1, 0, 1980};
    tm_zip latest{58, 59, 23, 31, 11, 2107};
    double seconds = date.secondsSince1970;
    if (std::isnan(seconds)) return earliest;
    // Far enough outside the range in either direction for every time zone.
    if (seconds < 2.0e8) return earliest;
    if (seconds > 4.4e9) return latest;
    auto t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return earliest;
    int year = tm.tm_year + 1900;
    if (year < 1980) return earliest;
    if (year > 2107) return latest;
    return tm_zip{static_cast<uInt>(tm.tm_sec), static_cast<uInt>(tm.tm_min), static_cast<uInt>(tm.tm_hour),
                  static_cast<uInt>(tm.tm_mday), static_cast<uInt>(tm.tm_mon), static_cast<uInt>(year)};
}

ZipCompressionLevel levelOf(const unz_file_info64& info) {
    if (info.compression_method == 0) return ZipCompressionLevel::None;
    switch ((info.flag >> 1) & 3) {
    case 0: return ZipCompressionLevel::Default;
    case 1: return ZipCompressionLevel::Best;
    default: return ZipCompressionLevel::Fastest;
    }
}

// Information and whole name of the current entry: the name's length is
// asked first, so names of any length arrive uncut.
int currentInfo(unzFile unz, unz_file_info64& info, std::string& name) {
    int err = unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) return err;
    std::string buffer(info.size_filename + 1, '\0');
    err = unzGetCurrentFileInfo64(unz, nullptr, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) return err;
    buffer.resize(info.size_filename);
    name = std::move(buffer);
    return UNZ_OK;
}

// True when the file is a zip archive without entries: nothing but the end
// record of an empty central directory (and its comment).
bool isArchiveWithoutEntries(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char end[22];
    if (!in.read(reinterpret_cast<char*>(end), sizeof end)) return false;
    auto u16 = [&](int at) { return end[at] | end[at + 1] << 8; };
    auto u32 = [&](int at) {
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    };
    if (u32(0) != 0x06054b50u || u16(4) != 0 || u16(6) != 0 || u16(8) != 0 || u16(10) != 0 || u32(12) != 0 ||
        u32(16) != 0)
        return false;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return !ec && size == sizeof end + static_cast<std::uintmax_t>(u16(20));
}

}  // namespace

ZipFile::ZipFile(const std::filesystem::path& fileName, ZipFileMode mode)
    : fileName_(fileName), mode_(mode), archive_(std::make_shared<ZipArchiveState>()) {
    const std::string path = fileName_.string();
    switch (mode_) {
    case ZipFileMode::Unzip: archive_->unz = unzOpen64(path.c_str()); break;
    case ZipFileMode::Create: archive_->zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE); break;
    case ZipFileMode::Append: archive_->zip = zipOpen64(path.c_str(), APPEND_STATUS_ADDINZIP); break;
    default: throw ZipException(fmt::format("Unknown mode {}", static_cast<int>(mode_)));
    }
    if (mode_ == ZipFileMode::Unzip && !archive_->unz)
        archive_->withoutEntries = isArchiveWithoutEntries(fileName_);
    if (!archive_->unz && !archive_->zip && !archive_->withoutEntries)
        throw ZipException(fmt::format("Can't open '{}'", path));
}

ZipFile::~ZipFile() {
    // Closed quietly when the owner did not close it: an exception must not
    // leave a destructor, and an unclosed archive being written would lack
    // its central directory.
    if (archive_->zip) zipClose(archive_->zip, nullptr);
    if (archive_->unz) unzClose(archive_->unz);
    archive_->zip = nullptr;
    archive_->unz = nullptr;
    archive_->openEntry = 0;
}

void ZipFile::requireUnzipMode() const {
    if (mode_ != ZipFileMode::Unzip) throw ZipException("Operation not permitted without Unzip mode");
}

void ZipFile::requireWriteMode() const {
    if (mode_ == ZipFileMode::Unzip) throw ZipException("Operation not permitted with Unzip mode");
}

std::uint64_t ZipFile::numFilesInZip() {
    requireUnzipMode();
    if (archive_->withoutEntries) return 0;
    unz_global_info64 info{};
    int err = unzGetGlobalInfo64(archive_->unz, &info);
    if (err != UNZ_OK) throw ZipException(err, fmt::format("Error in getting global info in '{}'", fileName_.string()));
    return info.number_entry;
}

std::vector<FileInZipInfo> ZipFile::listFileInZipInfos() {
    std::uint64_t count = numFilesInZip();
    std::vector<FileInZipInfo> infos;
    if (count < 1) return infos;
    infos.reserve(count);
    goToFirstFileInZip();
    for (std::uint64_t i = 0; i < count; ++i) {
        infos.push_back(getCurrentFileInZipInfo());
        if (i + 1 < count) goToNextFileInZip();
    }
    return infos;
}

void ZipFile::goToFirstFileInZip() {
    requireUnzipMode();
    if (archive_->withoutEntries) return;
    int err = unzGoToFirstFile(archive_->unz);
    // An archive without entries has no first entry; that is no failure.
    if (err != UNZ_OK && err != UNZ_END_OF_LIST_OF_FILE)
        throw ZipException(err, fmt::format("Error in going to first file in zip in '{}'", fileName_.string()));
}

bool ZipFile::goToNextFileInZip() {
    requireUnzipMode();
    if (archive_->withoutEntries) return false;
    int err = unzGoToNextFile(archive_->unz);
    if (err == UNZ_END_OF_LIST_OF_FILE) return false;
    if (err != UNZ_OK)
        throw ZipException(err, fmt::format("Error in going to next file in zip in '{}'", fileName_.string()));
    return true;
}

bool ZipFile::locateFileInZip(std::string_view fileNameInZip) {
    requireUnzipMode();
    if (archive_->withoutEntries) return false;
    if (fileNameInZip.size() >= kLibraryNameLimit || fileNameInZip.find('\0') != std::string_view::npos)
        return locateByWalking(fileNameInZip);
    int err = unzLocateFile(archive_->unz, std::string(fileNameInZip).c_str(), 1);
    if (err == UNZ_OK) return true;
    if (err == UNZ_END_OF_LIST_OF_FILE) return false;
    throw ZipException(err, fmt::format("Error in going to next file in zip in '{}'", fileName_.string()));
}

bool ZipFile::locateByWalking(std::string_view fileNameInZip) {
    auto fail = [this](int err) {
        return ZipException(err, fmt::format("Error in going to next file in zip in '{}'", fileName_.string()));
    };
    unz64_file_pos saved{};
    bool hadCurrent = unzGetFilePos64(archive_->unz, &saved) == UNZ_OK;
    int err = unzGoToFirstFile(archive_->unz);
    while (err == UNZ_OK) {
        unz_file_info64 info{};
        std::string name;
        err = currentInfo(archive_->unz, info, name);
        if (err != UNZ_OK) throw fail(err);
        if (name == fileNameInZip) return true;
        err = unzGoToNextFile(archive_->unz);
    }
    if (err != UNZ_END_OF_LIST_OF_FILE) throw fail(err);
    // Absent: the current entry stays the one it was.
    if (hadCurrent) unzGoToFilePos64(archive_->unz, &saved);
    return false;
}

void ZipFile::readCurrentInfo(unz_file_info64& info, std::string& name) {
    int err = currentInfo(archive_->unz, info, name);
    if (err != UNZ_OK)
        throw ZipException(err, fmt::format("Error in getting current file info in '{}'", fileName_.string()));
}

FileInZipInfo ZipFile::getCurrentFileInZipInfo() {
    requireUnzipMode();
    unz_file_info64 info{};
    std::string name;
    readCurrentInfo(info, name);
    return FileInZipInfo(std::move(name), info.uncompressed_size, levelOf(info), (info.flag & 1) != 0,
                         info.compressed_size, dateFromArchive(info.tmu_date), info.crc);
}

std::unique_ptr<ZipReadStream> ZipFile::readCurrentFileInZip() {
    return openCurrentFile(nullptr);
}

std::unique_ptr<ZipReadStream> ZipFile::readCurrentFileInZipWithPassword(std::string_view password) {
    return openCurrentFile(std::string(password).c_str());
}

std::unique_ptr<ZipReadStream> ZipFile::openCurrentFile(const char* password) {
    requireUnzipMode();
    unz_file_info64 info{};
    std::string name;
    readCurrentInfo(info, name);
    auto openFailure = [this](int code) {
        return ZipException(code, fmt::format("Error in opening current file in '{}'", fileName_.string()));
    };
    // Without a password the library hands out an encrypted entry's cipher
    // text as if it were the data; refuse it as the library refuses a bad
    // parameter.
    if (!password && (info.flag & 1) != 0) throw openFailure(UNZ_PARAMERROR);
    // Opening an entry makes the library close the one open before.
    archive_->openEntry = 0;
    int err = unzOpenCurrentFilePassword(archive_->unz, password);
    if (err != UNZ_OK) throw openFailure(err);
    return std::unique_ptr<ZipReadStream>(new ZipReadStream(archive_, archive_->beginEntry(), std::move(name)));
}

std::unique_ptr<ZipWriteStream> ZipFile::writeFileInZipWithName(std::string_view fileNameInZip,
                                                                ZipCompressionLevel compressionLevel) {
    return writeFileInZipWithName(fileNameInZip, platform::Date{platform::Clock::now()}, compressionLevel,
                                  std::nullopt, 0);
}

std::unique_ptr<ZipWriteStream> ZipFile::writeFileInZipWithName(std::string_view fileNameInZip, platform::Date fileDate,
                                                                ZipCompressionLevel compressionLevel) {
    return writeFileInZipWithName(fileNameInZip, fileDate, compressionLevel, std::nullopt, 0);
}

std::unique_ptr<ZipWriteStream> ZipFile::writeFileInZipWithName(std::string_view fileNameInZip, platform::Date fileDate,
                                                                ZipCompressionLevel compressionLevel,
                                                                std::optional<std::string_view> password,
                                                                std::uint64_t crc32) {
    requireWriteMode();
    auto failure = [&](int code) {
        return ZipException(code, fmt::format("Error in opening '{}' in zipfile", fileNameInZip));
    };
    // What the system's minizip writes under a password cannot be decrypted
    // by unzip or Python's zipfile (its encryption code takes zlib's CRC
    // table at the wrong width on 64-bit machines). Refuse rather than write
    // an entry whose data is lost.
    if (password) throw failure(ZIP_PARAMERROR);
    // The library takes the name as C text: a NUL inside would cut it.
    if (fileNameInZip.find('\0') != std::string_view::npos) throw failure(ZIP_PARAMERROR);
    // zlib knows levels -1 to 9 only. The library would find that out after
    // writing the entry's local header, leaving it in the archive and
    // leaking the entry's record; refuse with the code zlib gives instead.
    const int level = static_cast<int>(compressionLevel);
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) throw failure(Z_STREAM_ERROR);

    zip_fileinfo fileInfo{};
    fileInfo.tmz_date = dateForArchive(fileDate);
    fileInfo.dosDate = 0;
    fileInfo.internal_fa = 0;
    fileInfo.external_fa = 0;
    const int method = level == 0 ? 0 : Z_DEFLATED;
    // A name with letters outside ASCII is marked as UTF-8, so that other
    // tools do not read it in the old DOS code page.
    const bool ascii = std::all_of(fileNameInZip.begin(), fileNameInZip.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const uLong flagBase = ascii ? 0 : kUtf8NameFlag;
    // Opening an entry makes the library end the one open before.
    archive_->openEntry = 0;
    int err = zipOpenNewFileInZip4(archive_->zip, std::string(fileNameInZip).c_str(), &fileInfo, nullptr, 0, nullptr,
                                   0, nullptr, method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                   nullptr, static_cast<uLong>(crc32), kVersionMadeBy, flagBase);
    if (err != ZIP_OK) throw failure(err);
    return std::unique_ptr<ZipWriteStream>(
        new ZipWriteStream(archive_, archive_->beginEntry(), std::string(fileNameInZip)));
}

void ZipFile::close() {
    archive_->withoutEntries = false;
    if (!archive_->zip && !archive_->unz) return;
    archive_->openEntry = 0;
    // The library releases the handle whatever it answers, so the archive
    // counts as closed even when closing failed.
    int err;
    if (archive_->zip) {
        err = zipClose(archive_->zip, nullptr);
        archive_->zip = nullptr;
    } else {
        err = unzClose(archive_->unz);
        archive_->unz = nullptr;
    }
    if (err != UNZ_OK) throw ZipException(err, fmt::format("Error in closing '{}'", fileName_.string()));
}
