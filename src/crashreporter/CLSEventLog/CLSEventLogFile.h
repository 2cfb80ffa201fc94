#pragma once

// An append-only log file of the analytics event store, kept open for
// writing while its priority's queue logs into it.
//
// Opening (create) makes room for the file: a folder standing at its path
// is removed, a missing file is created empty (0600: event logs hold the
// API key and device identifiers). fileSize follows every append. The
// file is opened without following a symbolic link at its path.
//
// One file is used by one queue at a time (not thread-safe). Appending or
// resetting without an open handle, or opening a second handle, is a
// programming error.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"

class CLSEventLogFile {
public:
    static constexpr std::uint32_t kFileMode = 0600;

    // initWithURL: / initWithName:inDirectoryWithURL:. nullptr when the file
    // cannot be made, measured or opened (logged in debug mode).
    static std::shared_ptr<CLSEventLogFile> create(const std::filesystem::path& fileURL);
    static std::shared_ptr<CLSEventLogFile> create(const std::string& name, const std::filesystem::path& directory);

    explicit CLSEventLogFile(std::filesystem::path fileURL);
    virtual ~CLSEventLogFile();
    CLSEventLogFile(const CLSEventLogFile&) = delete;
    CLSEventLogFile& operator=(const CLSEventLogFile&) = delete;

    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::uint64_t fileSize() const { return fileSize_; }
    bool isOpen() const { return fd_ >= 0; }

    // Opens the writing handle (positioned at the end).
    platform::Expected<void> openFileHandleForWriting();
    void closeFileHandle();
    // Writes all of the bytes at the end of the file (short writes and
    // interruptions continued); a failure is answered, and fileSize then
    // holds what reached the file.
    platform::Expected<void> appendData(std::span<const std::uint8_t> bytes);
    // Cuts the file to nothing.
    platform::Expected<void> resetFile();
    // The whole file (through a reading handle; the writing handle is
    // reopened afterwards).
    platform::Expected<platform::Data> readFromFile();

private:
    std::filesystem::path fileURL_;
    std::uint64_t fileSize_ = 0;
    int fd_ = -1;
};
