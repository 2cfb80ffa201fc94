#pragma once

// The general pasteboard: one item of data under one or more type names.
// Setting data for a type replaces what the pasteboard held; setting no
// data for a type removes that type.
//
// The general pasteboard outlives the process when it is given a storage
// folder (the application gives it one in its home): each type is a file
// there, written atomically and readable by the owner only.
// Safe from any thread.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace platform {

class UIPasteboard {
public:
    static UIPasteboard& generalPasteboard();
    // Where the general pasteboard keeps its item (nothing: in memory only).
    // Reads what the folder holds.
    static void setStorageFolder(std::optional<std::filesystem::path> folder);
    // Empties the general pasteboard and forgets its storage folder (tests).
    static void resetForTesting();

    // The type of plain text.
    static constexpr const char* kPlainTextType = "public.utf8-plain-text";

    void setData(std::optional<Data> data, const std::string& type);
    std::optional<Data> dataForPasteboardType(const std::string& type) const;
    bool containsPasteboardTypes(const std::vector<std::string>& types) const;
    std::vector<std::string> pasteboardTypes() const;
    std::optional<std::string> string() const;
    void setString(const std::string& text);
    // Counts every change.
    std::int64_t changeCount() const;

private:
    void load();
    void save();

    mutable std::mutex mutex_;
    std::map<std::string, Data> item_;
    std::int64_t changeCount_ = 0;
    std::optional<std::filesystem::path> folder_;
};

}  // namespace platform
