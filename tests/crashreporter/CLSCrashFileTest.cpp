// A crash record turned into a Kravlo.Session report: records written by the
// test (each case changes a few lines of a complete one), reports read back
// with Debian's protoc.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "SessionDecode.h"
#include "TestSupport.h"
#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "kravlo_session.pb-c.h"
#include "platform/Log.h"

namespace fs = std::filesystem;
using nlohmann::json;

// A function of this program, exported, for symbolication to find.
extern "C" __attribute__((noinline, used)) int clsCrashFileTestTarget(int value) { return value * 3 + 1; }

namespace {

// Base of the main executable's image in the record; frames at kImage plus an offset fall inside
// it.
constexpr std::uint64_t kImage = 0x10000;
// ImagesHoldTheirEndAddress shows the range includes its end, so this image covers 0x10000 through
// 0x12000.
constexpr std::uint64_t kImageSize = 0x2000;
// The library image is 0x1000 long. Its UUID "(invalid)" is still returned by a lookup.
constexpr std::uint64_t kLibrary = 0x40000;

// The 21 records of a complete crash, in their order.
std::vector<std::pair<std::string, json>> completeRecord() {
    // The schema line declares 21 expected lines, matching the 21 entries here; a record with 20
    // or 22 lines is rejected. Percent forms such as %20, %2D and %2F come out unescaped in the
    // report.
    return {
        {"schema", {{"version", 1}, {"expected_lines", 21}}},
        {"mach_exception", json::object()},
        {"signal", {{"number", 11}, {"code", 1}, {"address", 0}, {"name", "SIGSEGV"}, {"code_name", "SEGV_MAPERR"},
                    {"preexisting_handlers", false}, {"errno", 0}}},
        {"identity", {{"generator", "Kravlo iOS SDK/2.2.5"}, {"api_key", "0123456789abcdef0123456789abcdef01234567"},
                      {"identifier", "C9C38D78-50A4-4DE9-BF2C-63A6AC8E2D63"}, {"started_at", 1700000000},
                      {"ended_at", 1700000042}, {"install_id", "inst%2Dall"}}},
        {"build", {{"config", "release"}, {"compiler", "g++"}, {"debug", false}, {"arc", true}, {"os_max", ""},
                   {"os_min", ""}}},
        {"process_info", {{"pid", 4242}, {"name", "quarlo"}, {"parent_pid", 1}, {"parent_name", "init"},
                          {"debugger", false}}},
        {"external_process_info", json::array({{{"pid", 4242}, {"name", "quarlo"}}, {{"pid", 1}, {"name", "init"}}})},
        {"host", {{"model", "Linux"}, {"machine", "x86_64"}, {"locale", "en_GB"}, {"os_build", "6.1.0"},
                  {"os_version", "12"}, {"platform", "linux"}, {"platform_code", 5}, {"cores", 8},
                  {"device_orientation", 0}, {"ui_orientation", 0}, {"battery_level", "0.5"},
                  {"charging_state", 2}, {"proximity_on", false}, {"is_backgrounded", true}}},
        {"executable", {{"path", "/opt/quarlo/quarlo"}, {"uuid", "AABBCC"}, {"address", kImage}, {"size", kImageSize},
                        {"bundle_id", "com.zentak.quarlo"}, {"version", "40"}, {"display_version", "1.2"},
                        {"architecture", "x86_64"}, {"uuids", "aabbcc"}, {"archs", "x86_64"},
                        {"dev_platform", "unity%20x"}, {"dev_platform_version", "5"}}},
        {"binary_images", json::array({{{"path", "/opt/quarlo/quarlo"}, {"uuid", "AABBCC"}, {"address", kImage},
                                        {"size", kImageSize}},
                                       {{"path", "/usr/lib/libq.so"}, {"uuid", "(invalid)"}, {"address", kLibrary},
                                        {"size", 0x1000}}})},
        {"exception", json::object()},
        {"threads", {{"threads", json::array({json::array({{{"address", kLibrary + 0x10}}}),
                                              json::array({{{"address", kImage + 0x20}}, {{"address", kImage + 0x40}}})})},
                     {"crashed_thread", 1}, {"thread_count", 2}}},
        {"thread_state", {{"rip", kImage + 0x20}}},
        {"process_stats", {{"active", 4096}, {"inactive", 8192}, {"wired", 1024}, {"freeMem", 1}, {"virtual", 1},
                           {"resident", 1}, {"user_time", 1}, {"sys_time", 1}}},
        {"thread_names", json::array({"main-ish", "worker"})},
        {"dispatch_queue_names", json::array({"main", "com.zentak.work"})},
        {"runtime", {{"objc_selector", ""}}},
        {"storage", {{"free", 100}, {"total", 1000}}},
        {"user", {{"name", "Ann%20Bee"}, {"id", "user%2D42"}, {"email", "ann@example.org"}}},
        {"log", {{"last_offset", 0}}},
        {"custom_attributes", {{"plain", "value"}, {"escaped", "a%2Fb%20c"}, {"broken", "100%zz"}}},
    };
}

using Record = std::vector<std::pair<std::string, json>>;

// Returns a reference into the record, so a test can replace a section in place. Throws when no
// entry has the name.
json& section(Record& record, const std::string& name) {
    for (auto& [key, value] : record) {
        if (key == name) return value;
    }
    throw std::runtime_error("no record " + name);
}

fs::path writeRecord(const fs::path& folder, const Record& record) {
    std::string text;
    // Each entry becomes one line holding a one-key JSON object, written in list order.
    for (const auto& [name, value] : record) text += json{{name, value}}.dump() + "\n";
    // The stem is the identity's identifier in lowercase with its dashes removed. The .clslog
    // beside it is found from the same stem, as logFilePath shows.
    const fs::path path = folder / "c9c38d7850a44de9bf2c63a6ac8e2d63.clsrecord";
    testsupport::writeFile(path, text);
    return path;
}

// written is false when writeCLSFileToPath refuses; decoded is then left as constructed.
struct Converted {
    bool written = false;
    sessiontest::Decoded decoded;
};

// Symbolicates before writing, with an empty image map by default, so frames stay unnamed unless a
// test passes images.
Converted convert(const fs::path& folder, const Record& record, const CLSCrashFile::UUIDMap& map = {}) {
    CLSCrashFile file(writeRecord(folder, record));
    file.symbolicateWithUUIDMap(map);
    const fs::path out = folder / "report.cls";
    Converted converted;
    converted.written = file.writeCLSFileToPath(out);
    // Decoding runs only after a successful write.
    if (converted.written) converted.decoded = sessiontest::decode(out);
    return converted;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CLSCrashFile, CompleteRecordBecomesASessionProtocReads) {
    testsupport::TempDir folder;
    // A log with the record's stem. The record's last_offset is 0, so its content comes back
    // whole.
    testsupport::writeFile(folder / "c9c38d7850a44de9bf2c63a6ac8e2d63.clslog", "first line\nsecond line\n");
    auto converted = convert(folder.path(), completeRecord());
    ASSERT_TRUE(converted.written);
    const auto& d = converted.decoded;
    ASSERT_EQ(d.status, 0) << d.errors;
    EXPECT_EQ(d.errors, "");  // no missing required field
    const std::string& t = d.text;
    // Worked values: ram 13313 is active+inactive+wired (4096+8192+1024=13312) plus freeMem 1.
    // ram_used is that sum without freeMem, disk_used 900 is total 1000 minus free 100, and
    // battery_velocity 2 is charging_state. The identifier is lowercase without dashes, and
    // "user%2D42" becomes "user-42".
    for (const char* part : {
             "generator: \"Kravlo iOS SDK/2.2.5\"",
             "identifier: \"c9c38d7850a44de9bf2c63a6ac8e2d63\"",
             "started_at: 1700000000",
             "ended_at: 1700000042",
             "crashed: true",
             "generator_type: IOS_SDK",
             "identifier: \"user-42\"",
             "name: \"Ann Bee\"",
             "email: \"ann@example.org\"",
             "identifier: \"com.zentak.quarlo\"",
             "version: \"40\"",
             "display_version: \"1.2\"",
             "installation_uuid: \"inst-all\"",
             "development_platform: \"unity x\"",
             "pid: 4242",
             "parent_process_name: \"init\"",
             "api_key: \"0123456789abcdef0123456789abcdef01234567\"",
             "platform: LINUX",
             "build_version: \"6.1.0\"",
             "arch: X86_64",
             "cores: 8",
             "ram: 13313",
             "disk_space: 1000",
             "language: \"en_GB\"",
             "simulator: false",
             "timestamp: 1700000042",
             "type: \"crash\"",
             "battery_level: 0.5",
             "battery_velocity: 2",
             "ram_used: 13312",
             "disk_used: 900",
             "background: true",
             "name: \"SIGSEGV\"",
             "code: \"SEGV_MAPERR\"",
             "name: \"/usr/lib/libq.so\"",
             "uuid: \"aabbcc\"",
             "alternate_name: \"com.zentak.work\"",
             "importance: 4",
             "content: \"first line\\nsecond line\\n\"",
         }) {
        // Prints the whole decoded text on failure, to show what was there instead.
        EXPECT_TRUE(has(t, part)) << part << "\n" << t;
    }
    // Custom values unescaped; one that does not unescape is dropped.
    EXPECT_TRUE(has(t, "key: \"escaped\"\n      value: \"a/b c\"")) << t;
    // "100%zz" is no valid percent escape, so the attribute is left out entirely. customKeys in
    // ReportAnswersAndArchitectures accordingly counts 2 keys.
    EXPECT_FALSE(has(t, "broken"));
    // No exception was recorded.
    EXPECT_FALSE(has(t, "exception {"));

    // The raw decoding agrees on numbers: field 3 is started_at, 4 ended_at.
    auto raw = sessiontest::decodeRaw(folder / "report.cls");
    // The raw decoding prints field numbers in place of names, which checks the numbering
    // independently of the names.
    EXPECT_TRUE(has(raw.text, "3: 1700000000")) << raw.text;
    EXPECT_TRUE(has(raw.text, "4: 1700000042"));

    struct stat info {};
    ASSERT_EQ(stat((folder / "report.cls").c_str(), &info), 0);
    // The report is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CLSCrashFile, OnlyACompleteRecordIsConverted) {
    struct Case {
        const char* name;
        int lines;  // 21 complete; fewer cut; more with extra lines
    } cases[] = {{"twenty lines", 20}, {"twenty-two lines", 22}, {"one line", 1}};
    for (const auto& c : cases) {
        testsupport::TempDir folder;
        Record record = completeRecord();
        while (static_cast<int>(record.size()) > c.lines) record.pop_back();
        while (static_cast<int>(record.size()) < c.lines) record.emplace_back("extra", json{{"x", 1}});
        CLSCrashFile file(writeRecord(folder.path(), record));
        // Any line count other than the declared 21 makes the record invalid.
        EXPECT_FALSE(file.isValid()) << c.name;
        // file_lines still records how many lines were read, even for an invalid record.
        EXPECT_EQ(file.record()["file_lines"].toInt(), c.lines) << c.name;
        EXPECT_FALSE(file.writeCLSFileToPath(folder / "report.cls")) << c.name;
        // A rejected record leaves no report file behind, not even an empty one.
        EXPECT_FALSE(fs::exists(folder / "report.cls")) << c.name;
    }
    // A record file that does not exist is invalid as well.
    CLSCrashFile missing("/nonexistent/record.clsrecord");
    EXPECT_FALSE(missing.isValid());
}

TEST(CLSCrashFile, SignalFieldsComeFromTheMachFormWhenTheSignalHasNoName) {
    // The first case supplies code_name and subcode, which give the code text and the address
    // 4660. The second has neither, so the code is the number 12 as text and the address is 0.
    struct Case {
        json mach;
        const char* name;
        const char* code;
        const char* address;
    } cases[] = {
        {{{"exception", 1}, {"code", 1}, {"subcode", 4660}, {"name", "EXC_BAD_ACCESS"},
          {"code_name", "KERN_INVALID_ADDRESS"}, {"original_ports", 0}},
         "EXC_BAD_ACCESS", "KERN_INVALID_ADDRESS", "address: 4660"},
        {{{"exception", 6}, {"code", 12}, {"name", "EXC_BREAKPOINT"}}, "EXC_BREAKPOINT", "12", "address: 0"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir folder;
        Record record = completeRecord();
        // The signal section loses its number and name below, so the converter has to fall back to
        // the mach_exception section.
        section(record, "mach_exception") = c.mach;
        section(record, "signal") = {{"preexisting_handlers", false}, {"errno", 0}};
        auto converted = convert(folder.path(), record);
        ASSERT_TRUE(converted.written);
        // The eight-space indent matches the signal block's nesting depth in the decoded text.
        const std::string signal = std::string("signal {\n        name: \"") + c.name + "\"\n        code: \"" + c.code +
                                   "\"\n        " + c.address;
        EXPECT_TRUE(has(converted.decoded.text, signal)) << converted.decoded.text;
        EXPECT_EQ(converted.decoded.errors, "");
    }
}

TEST(CLSCrashFile, ImagesHoldTheirEndAddress) {
    testsupport::TempDir folder;
    CLSCrashFile file(writeRecord(folder.path(), completeRecord()));
    // kImage and its end at 0x12000 both hit, and one byte outside either end misses.
    // kLibrary+0x1000, the library's end, returns the UUID "(invalid)" as it stands.
    const std::pair<std::uint64_t, const char*> lookups[] = {
        {kImage, "aabbcc"}, {kImage + kImageSize, "aabbcc"}, {kImage - 1, nullptr},
        {kImage + kImageSize + 1, nullptr}, {kLibrary + 0x1000, "(invalid)"},
    };
    for (auto [address, uuid] : lookups) {
        std::string found;
        std::uint64_t base = 0;
        const bool ok = file.lookupUUID(&found, &base, address);
        EXPECT_EQ(ok, uuid != nullptr) << std::hex << address;
        if (uuid) {
            EXPECT_EQ(found, uuid);
        }
    }
    std::uint64_t base = 0;
    // With a null UUID pointer the lookup fails, even for an address inside an image.
    EXPECT_FALSE(file.lookupUUID(nullptr, &base, kImage));
}

TEST(CLSCrashFile, TheLogIsReadAsARingFromItsOffset) {
    // A log is read only as what it is, a ring of kCLSLogSizeLimit bytes at
    // most: a larger file (say a gigabyte put there) is left out unread, as
    // is a link in the log's place.
    const std::string fullRing(kCLSLogSizeLimit, 'r');
    // offset is the record's last_offset, file says whether a log is written, and content is the
    // expected log text, with nullopt meaning no log block. log is the file's text, and link puts
    // a symlink in the log's place.
    struct Case {
        std::optional<std::uint64_t> offset;
        bool file;
        std::optional<std::string> content;
        std::string log = "0123456789";
        bool link = false;
    } cases[] = {
        {0, true, "0123456789"},
        {4, true, "4567890123"},
        {10, true, "0123456789"},
        {99, true, "0123456789"},
        {4, false, std::nullopt},
        {std::nullopt, true, std::nullopt},
        {0, true, fullRing, fullRing},
        {0, true, std::nullopt, fullRing + "r"},
        {0, true, std::nullopt, "0123456789", true},
    };
    // Trace: offset 4 on "0123456789" reads to the end and wraps, giving "4567890123", while
    // offsets 10 and 99, at or past the size, read from 0. No file or no offset gives no log.
    // Exactly kCLSLogSizeLimit bytes are read whole, but one byte more drops the log and the
    // oversize message is logged.
    for (const auto& c : cases) {
        testsupport::TempDir folder;
        const auto log = folder / "c9c38d7850a44de9bf2c63a6ac8e2d63.clslog";
        if (c.file && !c.link) testsupport::writeFile(log, c.log);
        if (c.link) {
            testsupport::writeFile(folder / "elsewhere", c.log);
            // The log's path becomes a link to a real file holding the same text.
            std::filesystem::create_symlink(folder / "elsewhere", log);
        }
        Record record = completeRecord();
        // With no offset, the log section is an empty object.
        section(record, "log") = c.offset ? json{{"last_offset", *c.offset}} : json::object();
        // Collects the log lines written during conversion, for the oversize-message check below.
        platform::LogCapture lines;
        auto converted = convert(folder.path(), record);
        ASSERT_TRUE(converted.written);
        if (c.content) {
            EXPECT_TRUE(has(converted.decoded.text, "log {\n    content: \"" + *c.content + "\"\n  }"))
                << converted.decoded.text.substr(0, 2000);
        } else {
            EXPECT_FALSE(has(converted.decoded.text, "log {"));
        }
        // The message appears only for a regular file larger than the ring.
        EXPECT_EQ(lines.contains("more than its ring"), c.log.size() > kCLSLogSizeLimit && !c.link);
        // last_offset is never carried into the report.
        EXPECT_FALSE(has(converted.decoded.text, "last_offset"));
    }
}

TEST(CLSCrashFile, MissingFieldsStillGiveEveryRequiredField) {
    testsupport::TempDir folder;
    Record record = completeRecord();
    section(record, "user") = json::object();
    section(record, "executable") = {{"path", "/x"}};
    section(record, "host") = json::object();
    section(record, "signal") = {{"preexisting_handlers", false}};
    section(record, "identity") = {{"identifier", "AB-CD"}};
    auto converted = convert(folder.path(), record);
    ASSERT_TRUE(converted.written);
    EXPECT_EQ(converted.decoded.status, 0);
    EXPECT_EQ(converted.decoded.errors, "");
    // An empty user section still yields a user block, with an empty identifier, so the required
    // field is present.
    EXPECT_TRUE(has(converted.decoded.text, "user {\n  identifier: \"\"\n}")) << converted.decoded.text;
    // With no architecture recorded, the value falls back to UNKNOWN.
    EXPECT_TRUE(has(converted.decoded.text, "arch: UNKNOWN"));
    // The identity has no generator, so no generator_type is written.
    EXPECT_FALSE(has(converted.decoded.text, "generator_type"));
}

TEST(CLSCrashFile, FramesAreNamedThroughTheImageMap) {
    testsupport::TempDir folder;
    Record record = completeRecord();
    // The reason's %20 and %22 unescape to a space and quotes. The single backtrace frame sits at
    // kImage+0x24.
    section(record, "exception") = {{"name", "std::runtime_error"}, {"reason", "bad%20%22state%22"},
                                    {"backtrace", json::array({{{"address", kImage + 0x24}}})}};
    // The recorded executable is loaded here with its code where this
    // function lies, 0x20 bytes before the function's start.
    const auto target = reinterpret_cast<std::uint64_t>(&clsCrashFileTestTarget);
    // Gives image "aabbcc" a load base 0x20 below the function. Recorded kImage+0x20 then lands on
    // the function's start with offset 0, and kImage+0x24 lands 4 bytes into it.
    CLSCrashFile::UUIDMap map{{"aabbcc", target - 0x20}};

    CLSCrashFile file(writeRecord(folder.path(), record));
    // Matches the record's main executable UUID, so executablesMatch holds and symbolication goes
    // ahead.
    file.setProcessingExecutableUUID("aabbcc");
    file.symbolicateWithUUIDMap(map);
    EXPECT_TRUE(file.executablesMatch());
    ASSERT_EQ(file.threads().size(), 2u);
    // crashed_thread 1 picks the second thread, whose name is thread_names[1], "worker".
    const CLSThread& crashed = *file.threads()[1];
    EXPECT_TRUE(crashed.crashed());
    EXPECT_FALSE(file.threads()[0]->crashed());
    EXPECT_EQ(crashed.pthreadName(), "worker");
    ASSERT_EQ(crashed.frames().size(), 2u);
    EXPECT_EQ(crashed.frames()[0]->symbol(), "clsCrashFileTestTarget");
    EXPECT_EQ(crashed.frames()[0]->offset(), 0u);
    EXPECT_EQ(crashed.frames()[0]->importance(), 4u);
    // The library's image is not loaded here: its frame stays unnamed.
    EXPECT_FALSE(file.threads()[0]->frames()[0]->symbol().has_value());
    ASSERT_EQ(file.exceptionFrames().size(), 1u);
    EXPECT_EQ(file.exceptionFrames()[0]->symbol(), "clsCrashFileTestTarget");
    // The exception frame at kImage+0x24 is 4 bytes past the symbol's start.
    EXPECT_EQ(file.exceptionFrames()[0]->offset(), 4u);

    ASSERT_TRUE(file.writeCLSFileToPath(folder / "report.cls"));
    auto decoded = sessiontest::decode(folder / "report.cls");
    EXPECT_TRUE(has(decoded.text, "symbol: \"clsCrashFileTestTarget\"")) << decoded.text;
    // Quotes inside the reason show up escaped in protoc's text.
    EXPECT_TRUE(has(decoded.text, "type: \"std::runtime_error\"\n        reason: \"bad \\\"state\\\"\""));

    // A record of another build: nothing of it is loaded, nothing named.
    CLSCrashFile other(writeRecord(folder.path(), record));
    // "ddeeff" differs from the record's "aabbcc". Even though the map has an entry for it, no
    // frame is named.
    other.setProcessingExecutableUUID("ddeeff");
    other.symbolicateWithUUIDMap({{"ddeeff", target - 0x20}});
    EXPECT_FALSE(other.executablesMatch());
    for (const auto& thread : other.threads()) {
        for (const auto& frame : thread->frames()) EXPECT_FALSE(frame->symbol().has_value());
    }
}

TEST(CLSCrashFile, ReportAnswersAndArchitectures) {
    testsupport::TempDir folder;
    Record record = completeRecord();
    CLSCrashFile file(writeRecord(folder.path(), record));
    EXPECT_EQ(file.identifier(), "c9c38d7850a44de9bf2c63a6ac8e2d63");
    EXPECT_EQ(file.bundleVersion(), "40");
    EXPECT_EQ(file.bundleShortVersionString(), "1.2");
    EXPECT_EQ(file.OSVersion(), "12");
    EXPECT_EQ(file.OSBuildVersion(), "6.1.0");
    ASSERT_TRUE(file.crashedOnDate().has_value());
    // The crash date is the identity's ended_at.
    EXPECT_EQ(file.crashedOnDate()->secondsSince1970, 1700000042.0);
    EXPECT_EQ(file.mainExecutableUUID(), "aabbcc");
    // Image UUIDs come in record order. The executable's "AABBCC" comes back lowercase, while
    // "(invalid)" is kept as it is.
    EXPECT_EQ(file.binaryImageUUIDs(), (std::vector<std::string>{"aabbcc", "(invalid)"}));
    EXPECT_EQ(file.logFilePath(), folder / "c9c38d7850a44de9bf2c63a6ac8e2d63.clslog");
    auto keys = file.customKeys();
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys["escaped"].toString(), "a/b c");

    // Only "arm64" maps to ARM64; "aarch64" is not recognised and gives UNKNOWN.
    const std::pair<const char*, int> architectures[] = {
        {"armv6", KRAVLO__ARCHITECTURE__ARMV6},   {"armv7", KRAVLO__ARCHITECTURE__ARMV7},
        {"armv7s", KRAVLO__ARCHITECTURE__ARMV7S}, {"x86_64", KRAVLO__ARCHITECTURE__X86_64},
        {"i386", KRAVLO__ARCHITECTURE__X86_32},   {"arm64", KRAVLO__ARCHITECTURE__ARM64},
        {"aarch64", KRAVLO__ARCHITECTURE__UNKNOWN},
    };
    for (auto [name, expected] : architectures) {
        // Each turn changes the architecture and rewrites the record at the same path before
        // reading it back.
        section(record, "executable")["architecture"] = name;
        EXPECT_EQ(CLSCrashFile(writeRecord(folder.path(), record)).architecture(), expected) << name;
    }
    // A device id gives the hashed identifier and the identifier list.
    section(record, "identity")["device_id"] = "dev-1";
    section(record, "identity")["vendor_id"] = "ven-1";
    auto converted = convert(folder.path(), record);
    ASSERT_TRUE(converted.written);
    EXPECT_TRUE(has(converted.decoded.text, "udid: \"dev-1\""));
    EXPECT_TRUE(has(converted.decoded.text, "key: IOS_UDID\n    value: \"dev-1\""));
    EXPECT_TRUE(has(converted.decoded.text, "key: IOS_VENDOR_IDENTIFIER\n    value: \"ven-1\""));
    // SHA-1 of the API key followed by the device id, as openssl has it.
    const std::string sha = testsupport::runCommand(
        "printf %s 0123456789abcdef0123456789abcdef01234567dev-1 | openssl sha1 -r | cut -c1-40");
    EXPECT_TRUE(has(converted.decoded.text, "identifier: \"" + sha.substr(0, 40) + "\"")) << converted.decoded.text;
}

// Without a file name, the line number is shown as an offset after the hex address. With a file
// name, the form becomes "file - symbol:line".
TEST(CLSStackFrame, Descriptions) {
    auto frame = CLSStackFrame::stackFrameWithAddress(0x1f40);
    frame->setSymbol("main");
    frame->setLineNumber(12);
    EXPECT_EQ(frame->description(), "{[0x1f40 + 12] main}");
    frame->setFileName("main.c");
    EXPECT_EQ(frame->description(), "{[0x1f40] main.c - main:12}");
}

}  // namespace
