/*
 * Reads a crash record (a file of JSON record objects) into one dictionary and answers typed
 * questions about it. It also symbolicates the recorded threads and exception backtrace, and packs
 * everything into one session protobuf message written to a file. The constructor parses the file,
 * and symbolicateWithUUIDMap builds the thread and exception frame lists. writeCLSFileToPath then
 * reads those lists, so threads come out empty unless symbolicateWithUUIDMap ran first. While the
 * message is filled, Filler reads the record and the CLSCrashFile, and every string, byte buffer,
 * nested message and pointer array it points at lives in one Arena until packing and writing end.
 */
#include "CLSCrashFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fmt/format.h>

#include "Kravlo.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "crashreporter/crashtime/CLSJSONReader.h"
#include "kravlo_session.pb-c.h"
#include "platform/Digest.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/UTF8.h"

using platform::Value;

namespace {

using Frame = Kravlo__Session__Event__Application__Execution__Thread__Frame;
using Thread = Kravlo__Session__Event__Application__Execution__Thread;
using Execution = Kravlo__Session__Event__Application__Execution;
using Signal = Kravlo__Session__Event__Application__Execution__Signal;
using Exception = Kravlo__Session__Event__Application__Execution__Exception;
using BinaryImage = Kravlo__Session__Event__Application__Execution__BinaryImage;
using EventApplication = Kravlo__Session__Event__Application;
using EventDevice = Kravlo__Session__Event__Device;
using EventOS = Kravlo__Session__Event__OperatingSystem;
using EventLog = Kravlo__Session__Event__Log;
using Process = Kravlo__Session__Application__Process;

// Owns everything the message points at while it is packed: texts, bytes,
// the nested messages and their pointer arrays. Freed as one when the
// write is over, whichever step failed.
class Arena {
public:
    // Allocates a default object and runs its protobuf-c init function to set the descriptor and
    // default values. The arena keeps the object, so the returned pointer stays valid as long as
    // the arena does.
    template <typename T>
    T* make(void (*init)(T*)) {
        auto object = std::make_shared<T>();
        init(object.get());
        kept_.push_back(object);
        return object.get();
    }
    // Returns a null-filled array of count pointers. With a count of 0, the data pointer of the
    // empty vector may be null, which suits a repeated field of length 0.
    template <typename T>
    T** pointers(std::size_t count) {
        auto array = std::make_shared<std::vector<T*>>(count, nullptr);
        kept_.push_back(array);
        return array->data();
    }
    // A deque keeps each stored string in place when more are appended, so earlier returned
    // pointers stay valid. Each text is nul-terminated, as protobuf-c strings must be.
    char* text(std::string value) {
        texts_.push_back(std::move(value));
        return texts_.back().data();
    }
    // The size excludes the terminator, so the bytes field carries exactly the given characters.
    ProtobufCBinaryData bytes(std::string_view value) {
        texts_.emplace_back(value);
        return {texts_.back().size(), reinterpret_cast<std::uint8_t*>(texts_.back().data())};
    }

private:
    // shared_ptr<void> remembers each object's real deleter, so objects of different message types
    // can sit in one list.
    std::vector<std::shared_ptr<void>> kept_;
    std::deque<std::string> texts_;
};

// Works byte by byte with std::tolower. The cast to unsigned char keeps bytes above 127 from
// reaching tolower as negative values.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Two-level lookup, record[name][key]. It returns null when either level is missing.
const Value* field(const Value& record, std::string_view name, std::string_view key) {
    const Value* section = record.get(name);
    return section ? section->get(key) : nullptr;
}

std::optional<std::string> stringField(const Value& record, std::string_view name, std::string_view key) {
    const Value* value = field(record, name, key);
    if (!value || !value->isString()) return std::nullopt;
    return value->asString();
}

// A missing or non-numeric value gives 0. Callers that must tell "absent" from 0 check field()
// first, as the parent_pid, cores and storage lookups do.
std::uint64_t numberField(const Value& record, std::string_view name, std::string_view key) {
    const Value* value = field(record, name, key);
    return value && value->isNumber() ? static_cast<std::uint64_t>(value->toInt()) : 0;
}

// A missing value is false. Any other value is whatever Value::toBool makes of it.
bool boolField(const Value& record, std::string_view name, std::string_view key) {
    const Value* value = field(record, name, key);
    return value && value->toBool();
}

// stringByReplacingPercentEscapesUsingEncoding: nothing when an escape is
// malformed or the bytes are not UTF-8.
std::optional<std::string> unescaped(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto decoded = platform::percentDecode(*text, {.requireUTF8 = true});
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Bytes as UTF-8 text, every byte that starts no well-formed character
// replaced by U+FFFD (a log read as a ring may be cut inside a character).
std::string repairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    // When decodeUTF8 returns 0, exactly one byte is skipped and replaced. For example,
    // "a\xE2\x82" becomes "a" followed by two U+FFFD.
    while (p < end) {
        std::uint32_t cp = 0;
        std::size_t length = platform::decodeUTF8(p, end, cp);
        if (length == 0) {
            platform::appendUTF8(out, U'\uFFFD');
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
    }
    return out;
}

// The bytes from the offset to the end, then those before it. Only a
// regular file no larger than the ring is read (a larger one was not
// written as the custom log: it is left out, with a log line).
std::optional<std::string> readLogRing(const std::filesystem::path& path, std::uint64_t offset) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO.
    // Only regular files get past the checks below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // If fstat fails, st stays zeroed, S_ISREG is false and nothing is logged. Only an oversized
    // regular file gets the log line.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kCLSLogSizeLimit) {
        if (S_ISREG(st.st_mode))
            platform::log("[Kravlo] The custom log {} is {} bytes, more than its ring of {}: left out of the report",
                          path.filename().string(), static_cast<long long>(st.st_size), kCLSLogSizeLimit);
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    // Reading stops at the ring size even if the file grew after fstat.
    while (bytes.size() < kCLSLogSizeLimit) {
        const std::size_t want = std::min<std::size_t>(sizeof buffer, kCLSLogSizeLimit - bytes.size());
        ssize_t n = read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    // An offset past the bytes read is clamped to their size. For example, "abcdef" with offset 3
    // becomes "defabc", and offset 9 leaves "abcdef" unrotated.
    const std::size_t cut = std::min<std::uint64_t>(offset, bytes.size());
    return repairedUTF8(bytes.substr(cut) + bytes.substr(0, cut));
}

// Writes all of the bytes (short writes and interruptions continued).
bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        ssize_t n = write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// --- reading ---

std::optional<Value> CLSCrashFile::parse(const std::filesystem::path& path) {
    // Top-level entries of each object are set into one dictionary in file order. At most
    // kMaxRecordObjects objects are read, and reading stops at the first one that does not come
    // back.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    CLSJSONReader reader(fd);
    Value merged = Value::dictionary();
    int objects = 0;
    while (objects < kMaxRecordObjects) {
        auto object = CLSJSONReaderReadRecord(reader);
        if (!object) break;
        ++objects;
        for (const auto& [name, value] : object->asDictionary()) merged.set(name, value);
    }
    close(fd);
    // isValid compares this count with schema.expected_lines, so a file cut off before its last
    // object fails validation.
    merged.set("file_lines", objects);
    return merged;
}

CLSCrashFile::CLSCrashFile(std::filesystem::path path) : path_(std::move(path)) {
    // The log ring sits beside the record and differs only in extension, for example
    // "a/report.json" gives "a/report.clslog".
    logFilePath_ = path_;
    logFilePath_.replace_extension("clslog");
    // If the file cannot be opened, record_ stays a default Value. It is not a dictionary, so
    // isValid returns false.
    record_ = parse(path_).value_or(Value());
}

bool CLSCrashFile::isValid() const {
    if (!record_.isDictionary()) return false;
    const Value* lines = record_.get("file_lines");
    const Value* expected = field(record_, "schema", "expected_lines");
    return lines && expected && expected->isNumber() && lines->toInt() == expected->toInt();
}

std::string CLSCrashFile::identifier() const {
    std::string id = stringField(record_, "identity", "identifier").value_or("");
    // For example, "AB-12-cd" becomes "ab12cd". A missing identifier gives "".
    std::erase(id, '-');
    return lowercase(std::move(id));
}

Value CLSCrashFile::customKeys() const {
    Value keys = Value::dictionary();
    const Value* attributes = record_.get("custom_attributes");
    if (!attributes || !attributes->isDictionary()) return keys;
    for (const auto& [key, value] : attributes->asDictionary()) {
        if (!value.isString()) continue;
        // A value that is not a string, or that has a malformed escape or non-UTF-8 result, is
        // left out of the keys.
        if (auto text = unescaped(value.asString())) keys.set(key, *text);
    }
    return keys;
}

std::string CLSCrashFile::bundleVersion() const { return stringField(record_, "executable", "version").value_or(""); }

std::string CLSCrashFile::bundleShortVersionString() const {
    return stringField(record_, "executable", "display_version").value_or("");
}

std::optional<platform::Date> CLSCrashFile::crashedOnDate() const {
    const Value* ended = field(record_, "identity", "ended_at");
    if (!ended || !ended->isNumber()) return std::nullopt;
    return platform::Date{static_cast<double>(ended->toInt())};
}

std::string CLSCrashFile::OSVersion() const { return stringField(record_, "host", "os_version").value_or(""); }
std::string CLSCrashFile::OSBuildVersion() const { return stringField(record_, "host", "os_build").value_or(""); }
std::optional<std::string> CLSCrashFile::deviceId() const { return stringField(record_, "identity", "device_id"); }
std::optional<std::string> CLSCrashFile::vendorId() const { return stringField(record_, "identity", "vendor_id"); }
std::optional<std::string> CLSCrashFile::advertisingId() const {
    return stringField(record_, "identity", "advertising_id");
}
std::optional<std::string> CLSCrashFile::objcSelectorName() const {
    return stringField(record_, "runtime", "objc_selector");
}

std::string CLSCrashFile::mainExecutableUUID() const {
    return lowercase(stringField(record_, "executable", "uuid").value_or(""));
}

Value CLSCrashFile::sortedBinaryImageData() const {
    const Value* images = record_.get("binary_images");
    return images && images->isArray() ? *images : Value::array();
}

// The list is built on the first call and kept, so later calls return the same vector without
// reading the record again.
const std::vector<std::string>& CLSCrashFile::binaryImageUUIDs() {
    if (!imageUUIDs_) {
        imageUUIDs_.emplace();
        const Value images = sortedBinaryImageData();  // keeps the array alive
        for (const Value& image : images.asArray()) {
            imageUUIDs_->push_back(lowercase(image["uuid"].toString()));
        }
    }
    return *imageUUIDs_;
}

Value CLSCrashFile::exceptionBacktrace() const {
    const Value* backtrace = field(record_, "exception", "backtrace");
    return backtrace && backtrace->isArray() ? *backtrace : Value::array();
}

int CLSCrashFile::architecture() const {
    const std::string name = stringField(record_, "executable", "architecture").value_or("");
    // Any other name, including a missing one, maps to UNKNOWN.
    if (name == "armv6") return KRAVLO__ARCHITECTURE__ARMV6;
    if (name == "armv7") return KRAVLO__ARCHITECTURE__ARMV7;
    if (name == "armv7s") return KRAVLO__ARCHITECTURE__ARMV7S;
    if (name == "x86_64") return KRAVLO__ARCHITECTURE__X86_64;
    if (name == "i386") return KRAVLO__ARCHITECTURE__X86_32;
    if (name == "arm64") return KRAVLO__ARCHITECTURE__ARM64;
    return KRAVLO__ARCHITECTURE__UNKNOWN;
}

// --- symbolication ---

std::shared_ptr<CLSStackFrame> CLSCrashFile::frameFromDictionary(const Value& dictionary) {
    // A missing or non-numeric address or line becomes whatever toInt yields. File and symbol are
    // set only when they are strings.
    auto frame = CLSStackFrame::stackFrameWithAddress(static_cast<std::uint64_t>(dictionary["address"].toInt()));
    if (const Value* file = dictionary.get("file"); file && file->isString()) frame->setFileName(file->asString());
    if (const Value* symbol = dictionary.get("symbol"); symbol && symbol->isString()) frame->setSymbol(symbol->asString());
    frame->setLineNumber(static_cast<std::uint64_t>(dictionary["line"].toInt()));
    return frame;
}

platform::Data CLSCrashFile::binaryDataFromString(const std::optional<std::string>& text) {
    return text ? platform::toData(*text) : platform::Data{};
}

// Returns the first image, in record order, whose range contains the address, with both ends
// included. For example, start 0x1000 and size 0x200 cover 0x1000 through 0x1200.
bool CLSCrashFile::lookupUUID(std::string* uuid, std::uint64_t* baseAddress, std::uint64_t address) const {
    if (!uuid || !baseAddress) {
        Kravlo::debugLog("[Kravlo] [Symbolication] Invalid arguments to lookupUUID:andBaseAddress:forAddress:");
        return false;
    }
    const Value images = sortedBinaryImageData();  // keeps the array alive
    for (const Value& image : images.asArray()) {
        const auto start = static_cast<std::uint64_t>(image["address"].toInt());
        const auto size = static_cast<std::uint64_t>(image["size"].toInt());
        if (start <= address && address <= start + size) {
            *uuid = lowercase(image["uuid"].toString());
            *baseAddress = start;
            return true;
        }
    }
    return false;
}

void CLSCrashFile::symbolicateFrame(CLSStackFrame& frame, const UUIDMap& map, bool returnAddress) const {
    std::string uuid;
    std::uint64_t recordedAddress = 0;
    if (!lookupUUID(&uuid, &recordedAddress, frame.address())) {
        Kravlo::debugLog("[Kravlo] [Symbolication] Unable to look up binary image info during symbolication");
        return;
    }
    auto loaded = map.find(uuid);
    if (loaded != map.end()) {
        // Moves the recorded address by the image's load difference. For example, a recorded base
        // of 0x1000, a frame at 0x1234 and an image loaded here at 0x5000 give 0x5234.
        const std::uint64_t here = loaded->second + (frame.address() - recordedAddress);
        Dl_info info{};
        // A return address points just past its call, so one is subtracted to land inside the
        // calling function. The offset on the next lines is still measured from the unadjusted
        // address.
        const std::uint64_t lookup = returnAddress && here > 0 ? here - 1 : here;
        // Both a successful dladdr and a symbol name are needed. Otherwise the image file is tried
        // instead.
        if (dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_sname) {
            frame.setSymbol(std::string(info.dli_sname));
            frame.setOffset(here - reinterpret_cast<std::uint64_t>(info.dli_saddr));
            return;
        }
    }
    // Not loaded here, or a function the loader does not know (one that is
    // not exported): the image's own file names it, when it is the very
    // build the record was made with.
    const auto* functions = functionsOfImage(uuid);
    // If no readable image file has a matching build id, the frame keeps what the record gave it.
    if (!functions) return;
    // Same rebasing as above, but onto the executable segment address read from the image file
    // instead of the loaded base.
    const std::uint64_t here = functions->executableSegmentAddress() + (frame.address() - recordedAddress);
    const std::uint64_t lookup = returnAddress && here > 0 ? here - 1 : here;
    if (const auto* function = functions->functionAt(lookup)) {
        frame.setSymbol(function->name);
        frame.setOffset(here - function->start);
    }
}

// The result is cached per UUID, including a null result for a failed attempt, so each image file
// is read at most once per CLSCrashFile. Only the first image entry whose UUID matches and whose
// path is a string is tried.
const platform::crash::ElfFunctions* CLSCrashFile::functionsOfImage(const std::string& uuid) const {
    auto known = imageFunctions_.find(uuid);
    if (known == imageFunctions_.end()) {
        std::shared_ptr<const platform::crash::ElfFunctions> functions;
        const Value images = sortedBinaryImageData();  // keeps the array alive
        for (const Value& image : images.asArray()) {
            if (lowercase(image["uuid"].toString()) != uuid || !image["path"].isString()) continue;
            auto read = platform::crash::ElfFunctions::read(image["path"].asString());
            // A file whose build id differs from the recorded UUID is not used, because its
            // addresses would not match the record.
            if (read && read->buildId() == uuid)
                functions = std::make_shared<const platform::crash::ElfFunctions>(std::move(*read));
            break;
        }
        known = imageFunctions_.emplace(uuid, std::move(functions)).first;
    }
    return known->second.get();
}

void CLSCrashFile::symbolicateWithUUIDMap(const UUIDMap& map) {
    // executablesMatch_ is true only for a non-empty processing UUID that equals the record's main
    // executable UUID, ignoring case.
    executablesMatch_ = !processingExecutableUUID_.empty() && lowercase(processingExecutableUUID_) == mainExecutableUUID();
    // Both lists are rebuilt from the record on each call, so calling again replaces earlier
    // frames instead of adding to them.
    threads_.clear();
    exceptionFrames_.clear();
    const Value* threads = field(record_, "threads", "threads");
    const Value* names = record_.get("thread_names");
    const Value* queues = record_.get("dispatch_queue_names");
    // A missing crashed_thread gives 0, so the first thread is then marked crashed.
    const std::uint64_t crashedIndex = numberField(record_, "threads", "crashed_thread");
    if (threads && threads->isArray()) {
        for (std::size_t i = 0; i < threads->size(); ++i) {
            auto thread = std::make_shared<CLSThread>();
            const bool crashed = i == crashedIndex;
            if (crashed) thread->setImportance(CLSThread::kCrashedImportance);
            const Value& frames = threads->at(i);
            if (frames.isArray()) {
                for (const Value& dictionary : frames.asArray()) {
                    auto frame = frameFromDictionary(dictionary);
                    // The first frame of each thread is passed as not a return address. Every
                    // later frame is treated as a return address.
                    symbolicateFrame(*frame, map, !thread->frames().empty());
                    if (crashed) frame->setImportance(CLSThread::kCrashedImportance);
                    thread->frames().push_back(frame);
                }
            }
            // Names and queue names are matched to threads by index. A shorter array, or a
            // non-string entry, leaves that thread's name unset.
            if (names && names->isArray() && i < names->size() && names->at(i).isString()) {
                thread->setPthreadName(names->at(i).asString());
            }
            if (queues && queues->isArray() && i < queues->size() && queues->at(i).isString()) {
                thread->setDispatchQueueName(queues->at(i).asString());
            }
            threads_.push_back(thread);
        }
    }
    const Value backtrace = exceptionBacktrace();  // keeps the array alive
    for (const Value& dictionary : backtrace.asArray()) {
        auto frame = frameFromDictionary(dictionary);
        symbolicateFrame(*frame, map, !exceptionFrames_.empty());
        exceptionFrames_.push_back(frame);
    }
}

// --- the session message ---

namespace {

// Holds references only, so a Filler must not outlive the file, the record or the arena it is
// given.
struct Filler {
    const CLSCrashFile& file;
    const Value& record;
    Arena& arena;

    // text leaves an optional string field null, which protobuf-c omits from the packed message.
    // requiredText always stores a string, empty when the value is missing.
    char* text(const std::optional<std::string>& value) { return value ? arena.text(*value) : nullptr; }
    char* requiredText(const std::optional<std::string>& value) { return arena.text(value.value_or("")); }

    void populateSession(Kravlo__Session& session) {
        const std::string generator = stringField(record, "identity", "generator").value_or("");
        session.generator = arena.text(generator);
        // Generators matching neither prefix pair leave has_generator_type false, so no generator
        // type is packed.
        if (generator.starts_with("Kravlo iOS") || generator.starts_with("Kravlo Enterprise iOS")) {
            session.has_generator_type = true;
            session.generator_type = KRAVLO__GENERATOR_TYPE__IOS_SDK;
        } else if (generator.starts_with("Kravlo Mac") || generator.starts_with("Kravlo Enterprise Mac")) {
            session.has_generator_type = true;
            session.generator_type = KRAVLO__GENERATOR_TYPE__MACOS_SDK;
        }
        session.identifier = arena.bytes(file.identifier());
        session.started_at = numberField(record, "identity", "started_at");
        // has_ended_at follows the key's presence. A present but non-numeric ended_at is still
        // sent, with the value 0.
        session.has_ended_at = field(record, "identity", "ended_at") != nullptr;
        session.ended_at = numberField(record, "identity", "ended_at");
        session.has_crashed = true;
        session.crashed = true;
    }

    Kravlo__Session__User* populateUser() {
        auto* user = arena.make(kravlo__session__user__init);
        user->identifier = requiredText(unescaped(stringField(record, "user", "id")));
        user->email = text(unescaped(stringField(record, "user", "email")));
        user->name = text(unescaped(stringField(record, "user", "name")));
        return user;
    }

    Kravlo__Session__Application* populateApp() {
        auto* app = arena.make(kravlo__session__application__init);
        app->identifier = requiredText(stringField(record, "executable", "bundle_id"));
        app->version = requiredText(stringField(record, "executable", "version"));
        app->display_version = text(stringField(record, "executable", "display_version"));
        app->installation_uuid = text(unescaped(stringField(record, "identity", "install_id")));
        app->development_platform = text(unescaped(stringField(record, "executable", "dev_platform")));
        app->development_platform_version =
            text(unescaped(stringField(record, "executable", "dev_platform_version")));
        auto* process = arena.make(kravlo__session__application__process__init);
        process->path = text(stringField(record, "executable", "path"));
        process->name = text(stringField(record, "process_info", "name"));
        process->pid = static_cast<std::uint32_t>(numberField(record, "process_info", "pid"));
        // The parent pid is sent only when the key exists, so a real parent pid of 0 still differs
        // from an absent one.
        if (field(record, "process_info", "parent_pid")) {
            process->has_parent_process_id = true;
            process->parent_process_id = static_cast<std::uint32_t>(numberField(record, "process_info", "parent_pid"));
        }
        process->parent_process_name = text(stringField(record, "process_info", "parent_name"));
        app->process = process;
        auto* organization = arena.make(kravlo__session__application__organization__init);
        organization->api_key = text(stringField(record, "identity", "api_key"));
        app->organization = organization;
        return app;
    }

    Kravlo__Session__OperatingSystem* populateOS() {
        auto* os = arena.make(kravlo__session__operating_system__init);
        // The stored code is cast straight to the enum, with no check that it names a known
        // platform.
        os->platform = static_cast<Kravlo__Platform>(numberField(record, "host", "platform_code"));
        os->version = requiredText(stringField(record, "host", "os_version"));
        os->build_version = text(stringField(record, "host", "os_build"));
        return os;
    }

    std::uint64_t memory(std::initializer_list<std::string_view> keys) {
        std::uint64_t total = 0;
        for (auto key : keys) total += numberField(record, "process_stats", key);
        return total;
    }

    Kravlo__Session__Device* populateDevice() {
        auto* device = arena.make(kravlo__session__device__init);
        device->arch = static_cast<Kravlo__Architecture>(file.architecture());
        device->model = text(stringField(record, "host", "model"));
        if (field(record, "host", "cores")) {
            device->has_cores = true;
            device->cores = static_cast<std::uint32_t>(numberField(record, "host", "cores"));
        }
        device->language = text(stringField(record, "host", "locale"));
        // state is a bit set. A simulator platform code sets 1 and a true debugger flag sets 4, so
        // a debugged simulator gives 5.
        const bool simulator = numberField(record, "host", "platform_code") == KRAVLO__PLATFORM__IPHONE_SIMULATOR;
        std::uint32_t state = 0;
        if (simulator) state |= 1;
        if (boolField(record, "process_info", "debugger")) state |= 4;
        device->has_state = true;
        device->state = state;
        device->has_simulator = true;
        device->simulator = simulator;
        device->has_ram = true;
        // Total RAM adds freeMem to the three counts that make up the event's ram_used.
        device->ram = memory({"active", "inactive", "wired", "freeMem"});
        if (field(record, "storage", "total")) {
            device->has_disk_space = true;
            device->disk_space = numberField(record, "storage", "total");
        }
        std::vector<std::pair<Kravlo__DeviceIdentifierType, std::string>> identifiers;
        if (auto deviceId = file.deviceId()) {
            const std::string apiKey = stringField(record, "identity", "api_key").value_or("");
            device->has_identifier = true;
            // The identifier is the hex SHA-1 of the API key followed directly by the device id,
            // with "" as the key when none is recorded. The raw device id goes into udid.
            device->identifier = arena.bytes(platform::hexString(platform::Digest::sha1(apiKey + *deviceId)));
            device->has_udid = true;
            device->udid = arena.bytes(*deviceId);
            identifiers.emplace_back(KRAVLO__DEVICE_IDENTIFIER_TYPE__IOS_UDID, *deviceId);
        }
        if (auto vendor = file.vendorId()) {
            identifiers.emplace_back(KRAVLO__DEVICE_IDENTIFIER_TYPE__IOS_VENDOR_IDENTIFIER, *vendor);
        }
        if (auto advertising = file.advertisingId()) {
            identifiers.emplace_back(KRAVLO__DEVICE_IDENTIFIER_TYPE__IOS_ADVERTISING_IDENTIFIER, *advertising);
        }
        // Between 0 and 3 identifiers, always in the order device id, vendor id, advertising id,
        // each only when recorded.
        device->n_identifiers = identifiers.size();
        device->identifiers = arena.pointers<Kravlo__Session__Device__Identifier>(identifiers.size());
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            auto* identifier = arena.make(kravlo__session__device__identifier__init);
            identifier->key = identifiers[i].first;
            identifier->value = arena.text(identifiers[i].second);
            device->identifiers[i] = identifier;
        }
        return device;
    }

    // Fills one repeated frame field and its count together. Both offset fields get the same
    // symbol offset.
    void populatePbufFrames(Frame**& out, std::size_t& count,
                            const std::vector<std::shared_ptr<CLSStackFrame>>& frames) {
        count = frames.size();
        out = arena.pointers<Frame>(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const CLSStackFrame& source = *frames[i];
            auto* frame = arena.make(kravlo__session__event__application__execution__thread__frame__init);
            frame->pc = source.address();
            frame->symbol = text(source.symbol());
            frame->file = text(source.fileName());
            frame->has_offset = frame->has_address_offset = true;
            frame->offset = frame->address_offset = source.offset();
            frame->has_importance = true;
            frame->importance = source.importance();
            out[i] = frame;
        }
    }

    // The count comes from keys.size() before the loop, and attributes are filled in the
    // dictionary's iteration order.
    Kravlo__CustomAttribute** customAttributes(const Value& keys, std::size_t& count) {
        count = keys.size();
        auto** attributes = arena.pointers<Kravlo__CustomAttribute>(count);
        std::size_t i = 0;
        for (const auto& [key, value] : keys.asDictionary()) {
            auto* attribute = arena.make(kravlo__custom_attribute__init);
            attribute->key = arena.text(key);
            attribute->value = arena.text(value.toString());
            attributes[i++] = attribute;
        }
        return attributes;
    }

    Signal* populateSignal() {
        auto* signal = arena.make(kravlo__session__event__application__execution__signal__init);
        // When a signal name is recorded, the signal section is used. Otherwise the Mach exception
        // section is used, and its name and code become required texts that may be empty.
        if (auto name = stringField(record, "signal", "name")) {
            signal->name = arena.text(*name);
            signal->code = requiredText(stringField(record, "signal", "code_name"));
            signal->address = numberField(record, "signal", "address");
        } else {
            signal->name = requiredText(stringField(record, "mach_exception", "name"));
            auto codeName = stringField(record, "mach_exception", "code_name");
            // A numeric code with no code name is sent as decimal text, for example code 1 becomes
            // "1".
            if (!codeName && field(record, "mach_exception", "code")) {
                codeName = std::to_string(static_cast<std::int64_t>(numberField(record, "mach_exception", "code")));
            }
            signal->code = requiredText(codeName);
            signal->address = numberField(record, "mach_exception", "subcode");
        }
        return signal;
    }

    Execution* populateExecution() {
        auto* execution = arena.make(kravlo__session__event__application__execution__init);
        execution->signal = populateSignal();

        // This holds a copy of the images, so references from at() stay valid through the loop.
        // Every binary gets the main executable's architecture.
        const Value images = file.sortedBinaryImageData();
        execution->n_binaries = images.size();
        execution->binaries = arena.pointers<BinaryImage>(images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            const Value& image = images.at(i);
            auto* binary = arena.make(kravlo__session__event__application__execution__binary_image__init);
            binary->base_address = static_cast<std::uint64_t>(image["address"].toInt());
            binary->size = static_cast<std::uint64_t>(image["size"].toInt());
            binary->name = arena.text(image["path"].toString());
            binary->has_uuid = true;
            binary->uuid = arena.bytes(lowercase(image["uuid"].toString()));
            binary->has_arch = true;
            binary->arch = static_cast<Kravlo__Architecture>(file.architecture());
            execution->binaries[i] = binary;
        }

        const auto& threads = file.threads();
        const auto selector = file.objcSelectorName();
        execution->n_threads = threads.size();
        execution->threads = arena.pointers<Thread>(threads.size());
        for (std::size_t i = 0; i < threads.size(); ++i) {
            const CLSThread& source = *threads[i];
            auto* thread = arena.make(kravlo__session__event__application__execution__thread__init);
            thread->name = text(source.pthreadName());
            thread->alternate_name = text(source.dispatchQueueName());
            thread->importance = source.importance();
            // The selector name is attached only to threads reporting crashed(). All other threads
            // leave it null.
            if (source.crashed() && selector) thread->objc_selector_name = arena.text(*selector);
            populatePbufFrames(thread->frames, thread->n_frames, source.frames());
            execution->threads[i] = thread;
        }

        // An exception message is added only when the record has a string exception name. Its
        // frames come from the last symbolicateWithUUIDMap call.
        if (auto name = stringField(record, "exception", "name")) {
            auto* exception = arena.make(kravlo__session__event__application__execution__exception__init);
            exception->type = arena.text(*name);
            exception->reason = text(unescaped(stringField(record, "exception", "reason")));
            populatePbufFrames(exception->frames, exception->n_frames, file.exceptionFrames());
            execution->exception = exception;
        }
        return execution;
    }

    Kravlo__Session__Event* populateEvent() {
        auto* event = arena.make(kravlo__session__event__init);
        event->timestamp = numberField(record, "identity", "ended_at");
        event->type = arena.text("crash");

        auto* device = arena.make(kravlo__session__event__device__init);
        if (auto battery = stringField(record, "host", "battery_level")) {
            device->has_battery_level = true;
            // strtod makes unparsable text 0, so a present but unreadable level is sent as 0.
            device->battery_level = static_cast<float>(std::strtod(battery->c_str(), nullptr));
        }
        if (field(record, "host", "charging_state")) {
            device->has_battery_velocity = true;
            device->battery_velocity = static_cast<std::int32_t>(numberField(record, "host", "charging_state"));
        }
        if (field(record, "host", "device_orientation")) {
            device->has_orientation = true;
            device->orientation = static_cast<std::uint32_t>(numberField(record, "host", "device_orientation"));
        }
        if (field(record, "host", "proximity_on")) {
            device->has_proximity_on = true;
            device->proximity_on = boolField(record, "host", "proximity_on");
        }
        device->has_ram_used = true;
        device->ram_used = memory({"active", "inactive", "wired"});
        if (field(record, "storage", "total")) {
            device->has_disk_used = true;
            // Disk used is total minus free. A missing free value counts as 0, which reports the
            // whole total as used.
            device->disk_used = numberField(record, "storage", "total") - numberField(record, "storage", "free");
        }
        event->device = device;

        auto* os = arena.make(kravlo__session__event__operating_system__init);
        const Value* processes = record.get("external_process_info");
        if (processes && processes->isArray()) {
            os->n_processes = processes->size();
            os->processes = arena.pointers<Process>(processes->size());
            // Each external process carries only a name and a pid. Missing values become whatever
            // toString and toInt yield.
            for (std::size_t i = 0; i < processes->size(); ++i) {
                auto* process = arena.make(kravlo__session__application__process__init);
                process->name = arena.text(processes->at(i)["name"].toString());
                process->pid = static_cast<std::uint32_t>(processes->at(i)["pid"].toInt());
                os->processes[i] = process;
            }
        }
        event->os = os;

        auto* app = arena.make(kravlo__session__event__application__init);
        if (field(record, "host", "is_backgrounded")) {
            app->has_background = true;
            app->background = boolField(record, "host", "is_backgrounded");
        }
        if (field(record, "host", "ui_orientation")) {
            app->has_ui_orientation = true;
            app->ui_orientation = static_cast<std::uint32_t>(numberField(record, "host", "ui_orientation"));
        }
        app->custom_attributes = customAttributes(file.customKeys(), app->n_custom_attributes);
        app->execution = populateExecution();
        event->app = app;

        // The log is attached only when last_offset exists and the ring file passes readLogRing's
        // checks. Otherwise the event has no log.
        if (field(record, "log", "last_offset")) {
            if (auto content = readLogRing(file.logFilePath(), numberField(record, "log", "last_offset"))) {
                auto* log = arena.make(kravlo__session__event__log__init);
                log->content = arena.text(*content);
                event->log = log;
            }
        }
        return event;
    }
};

}  // namespace

bool CLSCrashFile::writeCLSFileToPath(const std::filesystem::path& path) const {
    // An invalid or incomplete record writes nothing and leaves any existing file at path
    // untouched.
    if (!isValid()) return false;
    Arena arena;
    Filler filler{*this, record_, arena};
    Kravlo__Session session;
    kravlo__session__init(&session);
    filler.populateSession(session);
    session.user = filler.populateUser();
    session.app = filler.populateApp();
    session.os = filler.populateOS();
    session.device = filler.populateDevice();
    Kravlo__Session__Event* event = filler.populateEvent();
    session.n_events = 1;
    // events points at a local variable. This works only because packing happens before the
    // function returns.
    session.events = &event;

    const std::size_t size = kravlo__session__get_packed_size(&session);
    std::vector<std::uint8_t> buffer(size);
    // A packed length other than the computed size fails the write before any file is touched.
    if (kravlo__session__pack(&session, buffer.data()) != size) return false;

    // Written beside its final name and renamed over it when complete.
    std::filesystem::path partial = path;
    partial += ".partial";
    // O_TRUNC makes a partial file left by an earlier failed write start over. The file is
    // readable and writable by its owner only.
    int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Kravlo::debugLog(fmt::format("[Kravlo] Protobuf write failed.  Wrote 0/{} ({})", size, errno));
        return false;
    }
    std::size_t written = 0;
    const bool complete = writeAll(fd, buffer.data(), size, written);
    // errno is saved before close, which may overwrite it, so the log reports the write's own
    // error.
    const int error = errno;
    // A failed close also counts as failure, and the partial file is removed so it is never
    // renamed into place.
    if (close(fd) != 0 || !complete) {
        Kravlo::debugLog(fmt::format("[Kravlo] Protobuf write failed.  Wrote {}/{} ({})", written, size, error));
        unlink(partial.c_str());
        return false;
    }
    // rename replaces any existing file at path in one step, so readers see the old file or the
    // complete new one, never a partial one.
    if (rename(partial.c_str(), path.c_str()) != 0) {
        unlink(partial.c_str());
        return false;
    }
    return true;
}
