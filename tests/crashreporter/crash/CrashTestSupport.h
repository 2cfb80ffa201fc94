#pragma once

// Helpers of the crash-capture tests: running the crasher (a child that
// really crashes), reading the record it leaves with Python's JSON parser,
// and naming addresses with binutils.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crashtest {

struct CrashRun {
    int waitStatus = 0;
    std::string output;                         // the child's standard output
    std::string errors;                         // its standard error
    std::map<std::string, std::string> values;  // its "name=value" lines (the last of each name)
    std::vector<std::string> all(std::string_view name) const;  // every value of a name
    std::string value(std::string_view name) const;
    bool diedBy(int signal) const;
    int exitCode() const;  // -1 when it did not exit
};

// Runs kravlo_crasher --home home args... (sanitizers told to leave the
// crash signals alone).
CrashRun runCrasher(const std::filesystem::path& home, const std::vector<std::string>& args);

// The crash-file directory of a home.
std::filesystem::path crashDirectory(const std::filesystem::path& home);

// A record as Python reads it (see record_summary.py).
struct RecordSummary {
    int lines = 0;
    std::string order;
    std::map<std::string, std::string> fields;  // JSON text of the path -> JSON text of the value
    // The JSON text at a path ("" when absent); path components joined by "/".
    std::string at(std::string_view path) const;
    bool has(std::string_view path) const;
    std::uint64_t number(std::string_view path) const;
    std::string text(std::string_view path) const;  // a string value, decoded
    std::size_t size(std::string_view path) const;  // of an object or array
};
RecordSummary summarize(const std::filesystem::path& record);

// JSON's text of a string (as Python's json.dumps writes it, UTF-8 kept).
std::string jsonQuote(std::string_view text);

// The functions binutils names at run-time addresses of an image whose
// executable segment was at imageAddress (one addr2line run for all).
std::vector<std::string> functionsAt(const std::filesystem::path& image, std::uint64_t imageAddress,
                                     const std::vector<std::uint64_t>& addresses);
// The build-id readelf shows for a file ("" when none).
std::string readelfBuildId(const std::filesystem::path& file);

}  // namespace crashtest
