#pragma once

// Facts about this process and its neighbours, from /proc. Start time and
// ordinary threads.
//
// debuggerAttached() reads the "TracerPid" field of the process's status
// file: a tracer (a debugger, strace) is attached when it is not 0. Tests
// point the check at a status file of their own (setStatusFileForTesting).

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::crash {

// Answers nothing when the status file cannot be read or has no TracerPid.
std::optional<bool> debuggerAttached();
void setStatusFileForTesting(std::optional<std::filesystem::path> path);

// The command name of a process (/proc/<pid>/comm), nothing when it is gone
// or unreadable.
std::optional<std::string> processName(pid_t pid);

struct ProcessEntry {
    pid_t pid = 0;
    std::string name;
};
// Every process this user can see, in /proc's order.
std::vector<ProcessEntry> listProcesses();

}  // namespace platform::crash
