/*
 * Reads facts about processes from /proc text files. debuggerAttached looks for a TracerPid line
 * in a status file, processName reads a pid's comm file, and listProcesses pairs each numeric
 * /proc entry with that name. readWhole is the shared reader, and each caller turns its failure
 * into an empty answer.
 */
#include "ProcessInfo.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform::crash {

namespace {

// Guards gStatusFile between setStatusFileForTesting and debuggerAttached.
std::mutex gStatusMutex;
std::optional<std::filesystem::path> gStatusFile;

std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace

void setStatusFileForTesting(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(gStatusMutex);
    gStatusFile = std::move(path);
}

std::optional<bool> debuggerAttached() {
    std::filesystem::path path = "/proc/self/status";
    {
        std::lock_guard lock(gStatusMutex);
        // The path is copied under the lock and the file is read after the lock is released.
        if (gStatusFile) path = *gStatusFile;
    }
    auto text = readWhole(path);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view kKey = "TracerPid:";
        if (line.compare(0, kKey.size(), kKey) != 0) continue;
        std::size_t at = line.find_first_not_of(" \t", kKey.size());
        // A line that holds only "TracerPid:" and blanks gives no answer rather than false.
        if (at == std::string::npos) return std::nullopt;
        long tracer = 0;
        auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), tracer);
        if (error != std::errc()) return std::nullopt;
        // Only the first TracerPid line counts: "TracerPid:\t812" answers true and "TracerPid:\t0"
        // answers false.
        return tracer != 0;
    }
    return std::nullopt;
}

std::optional<std::string> processName(pid_t pid) {
    auto text = readWhole(std::filesystem::path("/proc") / std::to_string(pid) / "comm");
    if (!text || text->empty()) return std::nullopt;
    if (text->back() == '\n') text->pop_back();
    return text;
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Skips entries that are not wholly a number, such as "self" or "12a". A process that ends
        // before its comm is read is left out.
        if (parsed != std::errc() || end != name.data() + name.size()) continue;
        if (auto command = processName(pid)) processes.push_back({pid, std::move(*command)});
    }
    return processes;
}

}  // namespace platform::crash
