#pragma once

// An open file read, written and positioned through its descriptor, for
// code that keeps a file open across many calls (a download written as it
// arrives, an upload read chunk by chunk).
//
// As on the platform, a failing read, write, seek or truncation raises
// platform::Exception named "NSFileHandleOperationException" whose reason
// says what failed and why (the system's error text and the path); callers
// that must survive a full disk or a vanished file catch it. Opening
// answers nullptr when the file cannot be opened. The handle closes its
// descriptor when it goes (unless made on a descriptor it does not own).
// One handle is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "Value.h"

namespace platform {

class FileHandle {
public:
    static constexpr const char* kOperationException = "NSFileHandleOperationException";

    // An existing file, opened for reading, writing (from its start, not
    // truncated) or both; nullptr when it cannot be opened.
    static std::shared_ptr<FileHandle> fileHandleForReadingAtPath(const std::filesystem::path& path);
    static std::shared_ptr<FileHandle> fileHandleForWritingAtPath(const std::filesystem::path& path);
    static std::shared_ptr<FileHandle> fileHandleForUpdatingAtPath(const std::filesystem::path& path);

    // A handle on an open descriptor; closeOnDealloc: the handle owns it.
    FileHandle(int fd, bool closeOnDealloc, std::filesystem::path path = {});
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fileDescriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Up to `length` bytes from the current offset (fewer at the end).
    Data readDataOfLength(std::size_t length);
    Data readDataToEndOfFile();
    // All of the bytes at the current offset.
    void writeData(std::span<const std::uint8_t> bytes);

    std::uint64_t offsetInFile();
    // Moves to the end and answers the new offset (the file's length).
    std::uint64_t seekToEndOfFile();
    void seekToFileOffset(std::uint64_t offset);
    // Cuts (or extends) the file to `offset` and moves there.
    void truncateFileAtOffset(std::uint64_t offset);
    void synchronizeFile();
    // Closes the descriptor; later operations raise.
    void closeFile();

private:
    [[noreturn]] void raise(const char* operation, int err) const;
    void checkOpen(const char* operation) const;

    int fd_;
    bool owns_;
    std::filesystem::path path_;
};

}  // namespace platform
