#pragma once

// A crash record of an earlier run (the 21-line ".clsrecord" file the
// crash-time writer leaves) turned into a report.
//
// The record is read back with the crash-time JSON reader, checked for
// completeness (as many lines as its schema expects), rebuilt as threads and
// frames, symbolicated against the images of the running process (an image
// of the record whose build-id is loaded here gives its frames names via
// dladdr) and, for frames that leaves unnamed, against the symbol table of
// the image's file when that file is the build the record names (the same
// build-id), and written as one packed Kravlo.Session protobuf message: a
// ".cls" file with no header and no length prefix, which protoc decodes with
// src/crashreporter/kravlo_session.proto.
//
// Every required field of the message is set even when the record lacks
// it (an empty text, 0), so that the file always decodes. The report file
// holds the API key, the user's e-mail and the custom log: it is created
// 0600, without following a link, and replaced whole (a half-written file is
// never left under the name).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CLSCrashReport.h"
#include "CLSStackFrame.h"
#include "CLSThread.h"
#include "platform/Value.h"
#include "platform/crash/ElfFile.h"

class CLSCrashFile : public CLSCrashReport {
public:
    static constexpr std::string_view kExtension = "cls";
    // At most this many objects are read from a record (one more than a
    // complete record holds, so that a longer file shows as invalid).
    static constexpr int kMaxRecordObjects = 22;

    // Image build-id (lower-case hex) -> where that image's executable
    // segment lies in this process (CLSBinaryImageUUIDMap).
    using UUIDMap = std::map<std::string, std::uint64_t>;

    // The record's objects merged into one dictionary (the record names are
    // its keys), with "file_lines" the number of objects read; nothing when
    // the file cannot be opened.
    static std::optional<platform::Value> parse(const std::filesystem::path& path);

    // initWithPath: parses the record and prepares an empty thread list.
    explicit CLSCrashFile(std::filesystem::path path);

    // The record read completely: "file_lines" equals the schema's
    // "expected_lines"; false without data.
    bool isValid() const;

    // CLSCrashReport.
    std::string identifier() const override;
    platform::Value customKeys() const override;
    std::string bundleVersion() const override;
    std::string bundleShortVersionString() const override;
    std::optional<platform::Date> crashedOnDate() const override;
    std::string OSVersion() const override;
    std::string OSBuildVersion() const override;

    std::optional<std::string> deviceId() const;
    std::optional<std::string> vendorId() const;
    std::optional<std::string> advertisingId() const;
    std::optional<std::string> objcSelectorName() const;
    std::string mainExecutableUUID() const;
    platform::Value sortedBinaryImageData() const;
    // The images' build-ids, lower case (built once).
    const std::vector<std::string>& binaryImageUUIDs();
    platform::Value exceptionBacktrace() const;
    // The Kravlo.Architecture of the executable's "architecture".
    int architecture() const;

    const std::vector<std::shared_ptr<CLSThread>>& threads() const { return threads_; }
    const std::vector<std::shared_ptr<CLSStackFrame>>& exceptionFrames() const { return exceptionFrames_; }
    const platform::Value& record() const { return record_; }
    const std::filesystem::path& path() const { return path_; }
    // The custom log renamed for the crash: the record's path with "clslog".
    const std::filesystem::path& logFilePath() const { return logFilePath_; }

    // The running executable's build-id, set by the caller before
    // symbolication; executablesMatch() tells whether it is the record's.
    const std::string& processingExecutableUUID() const { return processingExecutableUUID_; }
    void setProcessingExecutableUUID(std::string uuid) { processingExecutableUUID_ = std::move(uuid); }
    bool executablesMatch() const { return executablesMatch_; }

    // Rebuilds the threads and the exception's frames, naming every frame
    // whose image is loaded in this process or whose image's file (of the
    // same build-id) names the function.
    void symbolicateWithUUIDMap(const UUIDMap& map);

    // Writes the packed session; true when the whole message was written.
    // Nothing is written for an invalid record.
    bool writeCLSFileToPath(const std::filesystem::path& path) const;

    // The image of the record holding an address (its ends included): its
    // build-id and recorded address; false when none holds it.
    bool lookupUUID(std::string* uuid, std::uint64_t* baseAddress, std::uint64_t address) const;
    // A return address (every frame of a stack but its first) is named by
    // the call before it: address - 1 is looked up, since a call that
    // never returns can be the last instruction of its function and the
    // return address then lies in the next one.
    void symbolicateFrame(CLSStackFrame& frame, const UUIDMap& map, bool returnAddress = false) const;
    static std::shared_ptr<CLSStackFrame> frameFromDictionary(const platform::Value& frame);
    // The text's UTF-8 bytes (nothing for none).
    static platform::Data binaryDataFromString(const std::optional<std::string>& text);

private:
    // The functions of the record's image of that build-id, read from the
    // image's file once; nothing when the file is not there or is another
    // build.
    const platform::crash::ElfFunctions* functionsOfImage(const std::string& uuid) const;

    std::filesystem::path path_;
    std::filesystem::path logFilePath_;
    platform::Value record_;
    std::optional<std::vector<std::string>> imageUUIDs_;
    std::vector<std::shared_ptr<CLSThread>> threads_;
    std::vector<std::shared_ptr<CLSStackFrame>> exceptionFrames_;
    std::string processingExecutableUUID_;
    bool executablesMatch_ = false;
    mutable std::map<std::string, std::shared_ptr<const platform::crash::ElfFunctions>> imageFunctions_;
};
