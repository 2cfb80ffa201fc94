/*
 * Fills the read-only context's device, process and executable descriptions before any crash,
 * copying every string into the guarded arena. The helpers read uname, /etc/os-release, LANG,
 * firmware files, /proc and the main bundle's Info dictionary, and each falls back to a fixed
 * value when its source is missing or unreadable. CLSProcessListCollect builds a new process list
 * in a single calloc'd block and swaps it into the writable context, freeing the old list.
 */
#include "CLSCollectors.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "CLSDebugPrint.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/PercentEncoding.h"
#include "platform/crash/ElfFile.h"
#include "platform/crash/LoadedImages.h"
#include "platform/crash/MachineContext.h"
#include "platform/crash/ProcessInfo.h"

namespace crash = platform::crash;

namespace {

const char* copy(CLSReadOnlyContext& context, const std::string& text) {
    return CLSGuardedAllocatorCopyString(context.allocator, text.c_str());
}

// Returns only the first line, with trailing spaces and carriage returns removed. A missing file
// yields "".
std::string firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string osReleaseValue(std::string_view key) {
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        // The key must be followed directly by "=", so "VERSION_ID" matches "VERSION_ID=12" but
        // not "VERSION_IDS=1".
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
        std::string value = line.substr(key.size() + 1);
        // Strips one matching pair of quotes: "\"12\"" and "'12'" both become 12. A mismatched
        // pair is kept as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

std::string localeName() {
    const char* lang = std::getenv("LANG");
    if (!lang) return {};
    std::string value = lang;
    // Drops the codeset and the modifier: "en_US.UTF-8" becomes en_US and "de_DE@euro" becomes
    // de_DE. Without either character, npos keeps the whole value.
    value = value.substr(0, value.find_first_of(".@"));
    return value;
}

std::string dataVolume() {
    // Falls back from the open application home to a non-empty HOME, and then to "/".
    if (platform::ApplicationHome::isOpen()) return platform::ApplicationHome::root().string();
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

std::string infoString(const platform::Value& info, std::string_view key) {
    const platform::Value* v = info.get(key);
    // A missing key or a non-string value yields "", which lets the callers' defaults apply.
    return v && v->isString() ? v->asString() : std::string();
}

}  // namespace

std::string CLSSystemVersion() {
    // Prefers the os-release version, then the kernel release from uname, and returns "" when both
    // fail.
    std::string version = osReleaseValue("VERSION_ID");
    if (!version.empty()) return version;
    utsname names{};
    if (uname(&names) == 0) return names.release;
    return {};
}

void CLSCollectDevice(CLSReadOnlyContext& context, const CLSContextConfiguration& configuration) {
    CLSDeviceDescription& device = context.device;
    utsname names{};
    const bool haveNames = uname(&names) == 0;
    std::string machine = haveNames ? names.machine : "unknown";
    // When the firmware product name is empty, for example because the file is absent, the machine
    // name stands in as the model.
    std::string model = firstLine("/sys/devices/virtual/dmi/id/product_name");
    device.model = copy(context, model.empty() ? machine : model);
    device.machine = copy(context, machine);
    device.locale = copy(context, localeName());
    device.osBuild = copy(context, haveNames ? names.release : "");
    device.osVersion = copy(context, CLSSystemVersion());
    device.platform = copy(context, haveNames ? names.sysname : "Linux");
    device.platformCode = kCLSPlatformCodeLinux;
    // sysconf returns -1 on failure, so at least one core is always recorded.
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    device.cores = cores > 0 ? static_cast<std::uint32_t>(cores) : 1;
    device.dataVolumePath = copy(context, dataVolume());
    if (configuration.advertisingIdentifier) device.advertisingIdentifier = copy(context, *configuration.advertisingIdentifier);
    device.advertisingSupportLinked = configuration.advertisingSupportLinked;
    device.advertisingTrackingEnabled = configuration.advertisingTrackingEnabled;
    // The installation identifier is read only when the application home is open. If reading
    // throws, the field is left unset.
    if (platform::ApplicationHome::isOpen()) {
        try {
            device.installationIdentifier = copy(context, CLSInstallUUID());
        } catch (const std::exception&) {
            // No user defaults to keep it in: no installation identifier.
        }
    }
}

void CLSCollectProcess(CLSReadOnlyContext& context) {
    CLSProcessDescription& process = context.process;
    process.pid = getpid();
    process.parentPid = getppid();
    process.name = copy(context, crash::processName(process.pid).value_or("unknown"));
    process.parentName = copy(context, crash::processName(process.parentPid).value_or("unknown"));
    auto debugger = crash::debuggerAttached();
    if (!debugger) CLSDebugPrint("unable to read the process status while checking for a debugger\n");
    // An unreadable status counts as no debugger, after the diagnostic above.
    process.debuggerAttached = debugger.value_or(false) ? 1 : 0;
}

void CLSCollectExecutable(CLSReadOnlyContext& context) {
    CLSExecutableDescription& executable = context.executable;
    auto images = crash::loadedImages();
    std::string path;
    if (!images.empty()) {
        // The first loaded image is taken as the main executable. With no images, the address,
        // size and build-id fields keep the arena's zeros.
        const crash::ImageInfo& main = images.front();
        path = main.path;
        executable.loadAddress = main.address;
        executable.textSize = main.size;
        executable.uuid = main.identifier;
        executable.uuidSize = main.identifierSize;
    }
    executable.path = copy(context, platform::isValidUTF8(path) ? path : "(path invalid)");

    platform::Value info = platform::Value::dictionary();
    try {
        info = platform::Bundle::main().infoDictionary();
    } catch (const std::exception&) {
        // No bundle: the defaults below.
    }
    std::string identifier = infoString(info, "CFBundleIdentifier");
    // Every "/" becomes "_", so "a/b" becomes a_b.
    for (char& c : identifier) {
        if (c == '/') c = '_';
    }
    std::string version = infoString(info, "CFBundleVersion");
    if (version.empty()) version = "0";
    std::string displayVersion = infoString(info, "CFBundleShortVersionString");
    if (displayVersion.empty()) displayVersion = "0.0";
    std::string displayName = infoString(info, "CFBundleDisplayName");
    // The display name falls back to CFBundleName and then to the bundle version, which itself
    // defaults to "0".
    if (displayName.empty()) displayName = infoString(info, "CFBundleName");
    if (displayName.empty()) displayName = version;
    executable.bundleIdentifier = copy(context, identifier);
    executable.bundleVersion = copy(context, version);
    executable.displayVersion = copy(context, displayVersion);
    executable.displayName = copy(context, displayName);
    executable.architecture = copy(context, crash::runningArchitectureName());

    std::string archs, uuids, minimumOS = "0.0.0";
    // An empty path makes the collector read /proc/self/exe instead.
    if (auto file = crash::readElfFile(path.empty() ? std::filesystem::path("/proc/self/exe") : std::filesystem::path(path))) {
        // The architecture and build-id are recorded only together. Both stay empty without a
        // build-id, which keeps the two slice lists the same length for CLSExecutableSliceMap.
        if (file->buildId) {
            archs = file->architecture;
            uuids = *file->buildId;
        }
        if (file->minimumKernel) minimumOS = *file->minimumKernel;
    }
    executable.sliceArchitectures = copy(context, archs);
    executable.sliceUUIDs = copy(context, uuids);
    executable.minimumOSVersion = copy(context, minimumOS);
    executable.sdkVersion =
        copy(context, std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__) + ".0");
}

void CLSProcessListCollect() {
    CLSWritableContext* writable = gCLSWritableContext;
    if (!writable) return;
    auto processes = crash::listProcesses();
    const std::size_t count = processes.size();
    // The struct already holds one entry, so only count - 1 more are added. For example, 3
    // processes take sizeof(CLSProcessList) + 2 entries, and 0 processes still allocate the
    // header.
    const std::size_t bytes = sizeof(CLSProcessList) + (count ? count - 1 : 0) * sizeof(CLSProcessListEntry);
    auto* list = static_cast<CLSProcessList*>(std::calloc(1, bytes));
    if (!list) return;
    list->count = static_cast<std::uint32_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        list->entries[i].pid = processes[i].pid;
        // Copying at most size - 1 bytes into calloc'd memory keeps each name NUL-terminated,
        // truncating long names.
        std::strncpy(list->entries[i].name, processes[i].name.c_str(), sizeof list->entries[i].name - 1);
    }
    // A crash reading the old list meanwhile reads it through the kernel.
    std::free(writable->processes.exchange(list, std::memory_order_acq_rel));
}
