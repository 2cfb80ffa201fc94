/*
 * Gives the zip tests outside references and shortcuts: archives are made and dumped by a Python
 * helper run through the shell, with every path quoted by shellQuote, and checked with unzip's
 * test mode. readEntry locates an entry and then readCurrent drains it through a fixed-size
 * buffer, so readCurrent needs an entry already located. writeEntry goes through the wrapper's
 * write stream, and expectZipException matches a ZipException's reason, code and name.
 * CentralEuropeanTime swaps the TZ variable for its lifetime and restores or removes it when
 * destroyed.
 */
#include "ZipTestSupport.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <zlib.h>

#include "TestSupport.h"

namespace ziptest {

namespace {
std::string helper() {
    // The helper script is found from the source directory and quoted, because the command line
    // goes through the shell.
    return shellQuote((std::filesystem::path(LANTREL_SOURCE_DIR) / "tests/zip/zipfixtures.py").string());
}
}  // namespace

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void makeArchive(const std::filesystem::path& out, const json& spec) {
    // The spec is written beside the archive, e.g. out.zip.spec.json next to out.zip.
    auto specPath = out.parent_path() / (out.filename().string() + ".spec.json");
    testsupport::writeFile(specPath, spec.dump());
    int status = -1;
    testsupport::runCommand(testsupport::python3() + " " + helper() + " make " + shellQuote(out.string()) + " " +
                                shellQuote(specPath.string()),
                            &status);
    // An ASSERT in a void helper returns only from this function, and the calling test keeps
    // running.
    ASSERT_EQ(status, 0) << "python3 could not make " << out;
}

json dumpArchive(const std::filesystem::path& archive, std::optional<std::string> password) {
    int status = -1;
    std::string command = testsupport::python3() + " " + helper() + " dump " + shellQuote(archive.string());
    if (password) command += " " + shellQuote(*password);
    std::string out = testsupport::runCommand(command, &status);
    EXPECT_EQ(status, 0) << "python3 could not read " << archive;
    // On failure it returns an empty entry list instead of parsing output that may be empty, so
    // the caller's size checks report the problem.
    if (status != 0) return json{{"entries", json::array()}};
    return json::parse(out);
}

int unzipTest(const std::filesystem::path& archive) {
    int status = -1;
    testsupport::runCommand("unzip -tq " + shellQuote(archive.string()) + " >/dev/null 2>&1", &status);
    return status;
}

void expectArchiveHolds(const std::filesystem::path& archive,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
    EXPECT_EQ(unzipTest(archive), 0) << archive;
    json seen = dumpArchive(archive)["entries"];
    ASSERT_EQ(seen.size(), entries.size()) << seen.dump();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(seen[i]["name"], entries[i].first);
        // "(unreadable)" stands in when Python gave no data; it has parentheses, which toHex never
        // produces, so it never matches.
        EXPECT_EQ(seen[i].value("data_hex", "(unreadable)"), toHex(entries[i].second)) << entries[i].first;
    }
}

std::string repeated(const std::string& unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    // Digits are taken in pairs, and a trailing odd digit is dropped: "abc" gives the single byte
    // 0xab.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // The high nibble comes first: byte 0x3f gives "3f".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string readCurrent(ZipFile& zip, std::size_t bufferSize) {
    auto stream = zip.readCurrentFileInZip();
    platform::Data buffer(bufferSize);
    std::string out;
    // Reading stops at the first call that returns 0 bytes, and only the first n bytes of the
    // buffer are new.
    while (std::size_t n = stream->readDataWithBuffer(buffer)) {
        // The stream must leave the buffer at its full size and report the count separately.
        EXPECT_EQ(buffer.size(), bufferSize);
        out.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    // finishedReading runs even when the entry is empty and the loop never ran.
    stream->finishedReading();
    return out;
}

std::string readEntry(ZipFile& zip, const std::string& name, std::size_t bufferSize) {
    // EXPECT rather than ASSERT: a missing entry is reported, but the read still goes ahead.
    EXPECT_TRUE(zip.locateFileInZip(name)) << name;
    return readCurrent(zip, bufferSize);
}

void writeEntry(ZipFile& zip, const std::string& name, const std::string& data, ZipCompressionLevel level,
                platform::Date date) {
    auto stream = zip.writeFileInZipWithName(name, date, level);
    stream->writeData(platform::toData(data));
    stream->finishedWriting();
}

std::uint32_t crcOf(const std::string& data) {
    // Seeding crc32 with 0 gives the standard CRC-32 of the whole string.
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void expectZipException(const std::function<void()>& call, const std::string& message, std::int64_t code) {
    try {
        call();
        // This is reached only when the call returns normally; exceptions of other types propagate
        // out of the helper.
        ADD_FAILURE() << "no ZipException; expected \"" << message << "\"";
    } catch (const ZipException& e) {
        EXPECT_EQ(e.reason(), message);
        EXPECT_EQ(e.error(), code) << message;
        EXPECT_EQ(e.name(), "ZipException");
    }
}

CentralEuropeanTime::CentralEuropeanTime() {
    // It remembers whether TZ was set at all, so the destructor can unset it instead of setting it
    // empty.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    // A POSIX rule, so no time zone database is needed.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // tzset makes the C library's local-time functions pick up the new TZ at once.
    tzset();
}

CentralEuropeanTime::~CentralEuropeanTime() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    // Without this tzset, local-time conversions would keep using Central European time after the
    // object is gone.
    tzset();
}

}  // namespace ziptest
