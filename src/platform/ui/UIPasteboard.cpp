/*
 * Holds the general pasteboard's single item as a map from type names to data, guarded by one
 * mutex. With a storage folder set, the folder's files are loaded when it is set. Each setData
 * then rewrites the folder through save, while the lock is still held. Type names map to file
 * names with a reversible escape, and only names ending in ".item" are read back.
 */
#include "UIPasteboard.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Log.h"

namespace platform {
namespace {

// Type names become file names: letters, digits, "-" and "." (not first)
// stay, every other byte is written as "_" and two hexadecimal digits.
std::string fileNameForType(const std::string& type) {
    // For example, "public.utf8-plain-text" keeps every byte and becomes
    // "public.utf8-plain-text.item". A space becomes "_20". An "_" is itself escaped, as "_5f", so
    // typeForFileName can tell escapes from literal characters.
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : type) {
        // A leading "." is escaped, so no file name starts with a dot.
        if (std::isalnum(c) || c == '-' || (c == '.' && !out.empty())) {
            out += static_cast<char>(c);
        } else {
            out += '_';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + ".item";
}

std::optional<std::string> typeForFileName(const std::string& name) {
    // Files such as "x.item.tmp" don't end in ".item", so leftover temporary files are skipped by
    // both load and save.
    if (name.size() < 5 || name.substr(name.size() - 5) != ".item") return std::nullopt;
    std::string stem = name.substr(0, name.size() - 5);
    std::string out;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '_') {
            // An "_" needs two more characters after it; a truncated escape rejects the whole
            // name.
            if (i + 2 >= stem.size()) return std::nullopt;
            out += static_cast<char>(std::stoi(stem.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += stem[i];
        }
    }
    return out;
}

}  // namespace

UIPasteboard& UIPasteboard::generalPasteboard() {
    static UIPasteboard board;
    return board;
}

void UIPasteboard::setStorageFolder(std::optional<std::filesystem::path> folder) {
    auto& b = generalPasteboard();
    std::lock_guard lock(b.mutex_);
    b.folder_ = std::move(folder);
    // The in-memory item is dropped before loading, so the new folder's content replaces it.
    // changeCount is left unchanged.
    b.item_.clear();
    if (b.folder_) b.load();
}

void UIPasteboard::resetForTesting() {
    auto& b = generalPasteboard();
    std::lock_guard lock(b.mutex_);
    b.folder_.reset();
    b.item_.clear();
    b.changeCount_ = 0;
}

void UIPasteboard::load() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Directory errors end the scan without throwing; whatever was read by then is kept.
    for (auto it = fs::directory_iterator(*folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto type = typeForFileName(it->path().filename().string());
        if (!type) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        item_[*type] = toData(ss.str());
    }
}

void UIPasteboard::save() {
    namespace fs = std::filesystem;
    if (!folder_) return;
    std::error_code ec;
    fs::create_directories(*folder_, ec);
    ::chmod(folder_->c_str(), 0700);
    // Remove types that are gone, then write the others atomically.
    for (auto it = fs::directory_iterator(*folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto type = typeForFileName(it->path().filename().string());
        // Files whose type is no longer held are deleted, so a later load sees only the current
        // item.
        if (type && !item_.contains(*type)) fs::remove(it->path(), ec);
    }
    for (auto& [type, data] : item_) {
        fs::path target = *folder_ / fileNameForType(type);
        fs::path temp = target;
        temp += ".tmp";
        // Mode 0600 and the folder's 0700 limit access to the owner. O_NOFOLLOW makes the open
        // fail if the temporary path is a symbolic link.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            log("UIPasteboard: cannot write {}", temp.string());
            continue;
        }
        std::size_t done = 0;
        bool ok = true;
        // write may write fewer bytes than asked, so it is called again from the offset reached.
        while (done < data.size()) {
            ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ok = (::fsync(fd) == 0) && ok;
        ::close(fd);
        // The target is replaced by a rename only after a full write and fsync. On failure the old
        // file stays and the temporary file is deleted.
        if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
            log("UIPasteboard: cannot write {}", target.string());
            fs::remove(temp, ec);
        }
    }
}

void UIPasteboard::setData(std::optional<Data> data, const std::string& type) {
    std::lock_guard lock(mutex_);
    if (data) {
        // Setting data for one type drops every other type first, because the pasteboard holds one
        // item.
        item_.clear();
        item_[type] = std::move(*data);
    } else {
        item_.erase(type);
    }
    // The count grows on every call, even when erasing a type that was not there.
    ++changeCount_;
    save();
}

std::optional<Data> UIPasteboard::dataForPasteboardType(const std::string& type) const {
    std::lock_guard lock(mutex_);
    auto it = item_.find(type);
    if (it == item_.end()) return std::nullopt;
    return it->second;
}

bool UIPasteboard::containsPasteboardTypes(const std::vector<std::string>& types) const {
    std::lock_guard lock(mutex_);
    for (auto& t : types) {
        if (item_.contains(t)) return true;
    }
    return false;
}

std::vector<std::string> UIPasteboard::pasteboardTypes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [t, d] : item_) out.push_back(t);
    return out;
}

std::optional<std::string> UIPasteboard::string() const {
    // dataForPasteboardType takes the lock itself, so this method must not lock as well.
    auto d = dataForPasteboardType(kPlainTextType);
    if (!d) return std::nullopt;
    return platform::toString(*d);
}

void UIPasteboard::setString(const std::string& text) { setData(toData(text), kPlainTextType); }

std::int64_t UIPasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

}  // namespace platform
