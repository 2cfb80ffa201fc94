/*
 * Drives the crasher as a child process and reads what it leaves behind. runCrasher gathers
 * standard output, which the child prints as name=value lines, together with standard error from a
 * temporary file and the wait status. summarize runs a Python script on a record and stores its
 * tab-separated output, keyed by JSON-quoted paths, so every RecordSummary accessor quotes its
 * path the same way before looking it up. functionsAt converts run-time addresses into the image
 * file's own addresses using readelf's program headers and names them with addr2line.
 * readelfBuildId reads a file's build-id for comparison with the record.
 */
#include "CrashTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "TestSupport.h"

namespace crashtest {

namespace {

// Wraps text in single quotes and turns each ' into '\'' so the shell reads it literally; for
// example, it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

// Returns every value printed under name, in output order; value() keeps only the last one.
std::vector<std::string> CrashRun::all(std::string_view name) const {
    std::vector<std::string> found;
    std::istringstream lines(output);
    const std::string prefix = std::string(name) + "=";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// A missing name and an empty value both return "".
std::string CrashRun::value(std::string_view name) const {
    auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : it->second;
}

bool CrashRun::diedBy(int signal) const { return WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == signal; }

// Returns -1 when the child did not exit normally, for example when it was killed by a signal.
int CrashRun::exitCode() const { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

CrashRun runCrasher(const std::filesystem::path& home, const std::vector<std::string>& args) {
    // Under the sanitizers the crash signals stay the program's own.
    testsupport::EnvScope asan("ASAN_OPTIONS",
                               "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
                               "detect_leaks=0:allow_user_segv_handler=1");
    std::vector<std::string> argv = {LANTREL_KRAVLO_CRASHER, "--home", home.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::TempDir errors;
    auto child = testsupport::spawnWithOutput(argv, errors / "stderr");
    CrashRun run;
    char buffer[4096];
    for (;;) {
        // Reads the pipe until end of file or an error before calling waitpid. A child that fills
        // the pipe would otherwise block forever while the parent waits.
        ssize_t n = read(child.output, buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(child.output);
    waitpid(child.pid, &run.waitStatus, 0);
    run.errors = testsupport::readFile(errors / "stderr");
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        // Splits at the first '=', so values may themselves contain '='; a repeated name keeps its
        // last value.
        if (eq != std::string::npos) run.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return run;
}

std::filesystem::path crashDirectory(const std::filesystem::path& home) {
    return home / "Library" / "Caches" / "com.kravlo.data" / "com.zentak.quarlo";
}

std::string RecordSummary::at(std::string_view path) const {
    // Summary keys are JSON-quoted paths, so a path is quoted the same way before the lookup.
    auto it = fields.find(jsonQuote(path));
    return it == fields.end() ? std::string() : it->second;
}

bool RecordSummary::has(std::string_view path) const { return fields.count(jsonQuote(path)) != 0; }

std::uint64_t RecordSummary::number(std::string_view path) const {
    std::string v = at(path);
    // Throws for a missing field instead of returning 0, so a number check cannot pass by
    // accident.
    if (v.empty()) throw std::runtime_error("no number at " + std::string(path));
    return std::stoull(v);
}

std::string RecordSummary::text(std::string_view path) const {
    std::string v = at(path);
    if (v.empty()) return {};
    // The stored value is a JSON string literal; parsing it decodes escapes such as \" and \n.
    return nlohmann::json::parse(v).get<std::string>();
}

std::size_t RecordSummary::size(std::string_view path) const {
    // The script stores an array's or object's element count under the path followed by "/#"; a
    // missing count gives 0.
    std::string v = at(std::string(path) + "/#");
    return v.empty() ? 0 : std::stoul(v);
}

RecordSummary summarize(const std::filesystem::path& record) {
    int status = 0;
    std::string out =
        testsupport::runCommand(testsupport::python3() + " " + shellQuote(LANTREL_RECORD_SUMMARY) + " " + shellQuote(record.string()), &status);
    if (status != 0) throw std::runtime_error("python3 could not read " + record.string() + ":\n" + out);
    RecordSummary summary;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string key = line.substr(0, tab), value = line.substr(tab + 1);
        // The "lines" and "order" keys fill their own fields; every other key goes into fields.
        if (key == "lines") summary.lines = std::stoi(value);
        else if (key == "order") summary.order = value;
        else summary.fields[key] = value;
    }
    return summary;
}

std::string jsonQuote(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::vector<std::string> functionsAt(const std::filesystem::path& image, std::uint64_t imageAddress,
                                     const std::vector<std::uint64_t>& addresses) {
    std::vector<std::string> names;
    if (addresses.empty()) return names;
    // The executable segment's address in the file, from the program headers.
    std::string headers = testsupport::runCommand("readelf -lW " + shellQuote(image.string()));
    std::istringstream lines(headers);
    std::optional<std::uint64_t> segment;
    for (std::string line; std::getline(lines, line) && !segment;) {
        std::istringstream words(line);
        std::string type, offset, virtualAddress, physical, fileSize, memorySize, rest;
        words >> type >> offset >> virtualAddress >> physical >> fileSize >> memorySize;
        std::getline(words, rest);
        // Uses the virtual address of the first LOAD segment whose flags contain E; the loop stops
        // once it is found.
        if (type == "LOAD" && rest.find('E') != std::string::npos) segment = std::stoull(virtualAddress, nullptr, 16);
    }
    // If no executable segment is found, every address is named "?".
    if (!segment) return std::vector<std::string>(addresses.size(), "?");
    std::ostringstream command;
    command << "addr2line -f -e " << shellQuote(image.string()) << std::hex;
    // Converts a run-time address to a file address by subtracting imageAddress and adding the
    // segment's address. With a segment at 0x1000, an address 0x1234 bytes past imageAddress
    // becomes 0x2234.
    for (std::uint64_t address : addresses) command << " 0x" << (address - imageAddress + *segment);
    std::istringstream out(testsupport::runCommand(command.str()));
    // Two lines per address: the function, then file and line.
    for (std::string function, place; std::getline(out, function) && std::getline(out, place);) names.push_back(function);
    // Pads with "?" when addr2line printed fewer pairs than there were addresses, so the result
    // always has one name per address.
    names.resize(addresses.size(), "?");
    return names;
}

std::string readelfBuildId(const std::filesystem::path& file) {
    std::string out = testsupport::runCommand("readelf -n " + shellQuote(file.string()) + " 2>/dev/null");
    auto at = out.find("Build ID: ");
    if (at == std::string::npos) return {};
    // Skips the 10 characters of "Build ID: ".
    at += 10;
    // The build-id runs up to the next space or newline.
    return out.substr(at, out.find_first_of(" \n", at) - at);
}

}  // namespace crashtest
