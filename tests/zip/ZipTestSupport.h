#pragma once

// Helpers of the zip tests: archives made and read back by Python's
// zipfile and checked by Info-ZIP's unzip, entries read whole through the
// wrapper, and a time zone with summer time for the local-time dates.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "zip/ZipFile.h"

namespace ziptest {

using nlohmann::json;

std::string shellQuote(const std::string& text);
// Makes an archive with Python's zipfile (zipfixtures.py describes the JSON it takes).
void makeArchive(const std::filesystem::path& out, const json& spec);
// What Python's zipfile reads from the archive: {"entries": [...]}.
json dumpArchive(const std::filesystem::path& archive, std::optional<std::string> password = std::nullopt);
// Exit status of `unzip -tq` on the archive (0: every entry tests OK).
int unzipTest(const std::filesystem::path& archive);
// The archive passes `unzip -t` and Python reads exactly these entries
// (name, data) from it, in this order.
void expectArchiveHolds(const std::filesystem::path& archive,
                        const std::vector<std::pair<std::string, std::string>>& entries);
std::string repeated(const std::string& unit, std::size_t count);
std::string fromHex(const std::string& hex);
std::string toHex(const std::string& bytes);
// Reads the current entry whole through a buffer of the given size.
std::string readCurrent(ZipFile& zip, std::size_t bufferSize = 4096);
// Locates the entry and reads it whole; fails the test when it is absent.
std::string readEntry(ZipFile& zip, const std::string& name, std::size_t bufferSize = 4096);
void writeEntry(ZipFile& zip, const std::string& name, const std::string& data, ZipCompressionLevel level,
                platform::Date date = platform::Date{1.6e9});
std::uint32_t crcOf(const std::string& data);

// Runs the call and expects a ZipException with this message and code.
void expectZipException(const std::function<void()>& call, const std::string& message, std::int64_t code);

// While it lives, local time is Central European time (UTC+1, summer UTC+2).
class CentralEuropeanTime {
public:
    CentralEuropeanTime();
    ~CentralEuropeanTime();
    CentralEuropeanTime(const CentralEuropeanTime&) = delete;
    CentralEuropeanTime& operator=(const CentralEuropeanTime&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace ziptest
