// Parse and write speed and peak memory of the JSON core next to
// nlohmann-json (into its own tree) and RapidJSON (for reference), on a
// generated Drive-like file listing of about 100 MB: 100,000 file objects
// with nested objects and arrays, escapes and non-ASCII text.
//
//   json_bench [FILES]    generates the listing, measures, prints the table
//   json_bench --measure core|nlohmann|rapidjson parse|write FILE
//                         one measurement (MB/s), as the table's processes run it
//   json_bench --listing FILE FILES   writes the listing only
//
// Every measurement runs in a fresh process (this program started again
// with --measure, from a parent that stays small), so that each peak
// resident size is that library's alone:
// the input text plus what the library builds (the largest of the rounds).
// Speeds are the best of several runs, in MB of JSON text per second.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"

namespace {

constexpr int kRuns = 3;    // runs of an operation in one process
constexpr int kRounds = 3;  // processes per library and operation

// --- the listing ---------------------------------------------------------------

std::string listing(int files) {
    std::mt19937_64 random(20240519);
    auto pick = [&](std::initializer_list<const char*> items) { return *(items.begin() + random() % items.size()); };
    auto id = [&] {
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string s = "0B";
        for (int i = 0; i < 26; ++i) s += kAlphabet[random() % 64];
        return s;
    };
    auto date = [&] {
        return fmt::format("20{:02}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", 10 + random() % 14, 1 + random() % 12,
                           1 + random() % 28, random() % 24, random() % 60, random() % 60, random() % 1000);
    };
    std::string out = R"({"kind":"drive#fileList","etag":"\"hT7Yx0k9a1B2c3D4e5F6g7H8i9J\/MTM4NDk1\"",)"
                      R"("selfLink":"https://www.googleapis.com/drive/v2/files?maxResults=100000","nextPageToken":"EAIaLwoE",)"
                      R"("items":[)";
    out.reserve(static_cast<std::size_t>(files) * 1100);
    for (int i = 0; i < files; ++i) {
        const std::string file = id(), parent = id(), owner = id();
        const char* title = pick({"Quarterly report", "Caf\u00e9 menu \u2014 \u00e9t\u00e9", "\u65e5\u672c\u8a9e\u306e\u6587\u66f8",
                                  "Notes \\\"draft\\\" v2", "\u00dcbersicht der Gr\u00f6\u00dfen", "Photo \U0001F600 album",
                                  "Budget\\t2014\\n(final)"});
        const char* type = pick({"application/pdf", "application/vnd.google-apps.document", "image/jpeg",
                                 "application/vnd.oasis.opendocument.text", "text/plain"});
        const char* owners = pick({"\u00dcnal \u00d6z", "Fran\u00e7oise Lef\u00e8vre", "John Smith", "\u674e\u96f7"});
        if (i) out += ',';
        out += fmt::format(
            R"({{"kind":"drive#file","id":"{0}","etag":"\"hT7Yx0k9a1B2c3D4e5F6g7H8i9J\/MTM4NDk1{1}\"",)"
            R"("selfLink":"https://www.googleapis.com/drive/v2/files/{0}",)"
            R"("title":"{2} {1}","mimeType":"{3}",)"
            R"("labels":{{"starred":{4},"hidden":false,"trashed":false,"restricted":false,"viewed":true}},)"
            R"("createdDate":"{5}","modifiedDate":"{6}",)"
            R"("parents":[{{"kind":"drive#parentReference","id":"{8}",)"
            R"("parentLink":"https://www.googleapis.com/drive/v2/files/{8}","isRoot":{9}}}],)"
            R"("originalFilename":"{2}.pdf","fileExtension":"pdf","md5Checksum":"{10:016x}{11:016x}",)"
            R"("fileSize":"{12}","quotaBytesUsed":{12},"ownerNames":["{13}","{14}"],)"
            R"("editable":true,"copyable":true,)"
            R"("shared":{15},"headRevisionId":"{16}","version":{17},"size":{18},)"
            R"("description":"Line one\nLine two\twith a tab and a \u00e9 escape\\ and a slash \/"}})",
            file, i, title, type, random() % 2 ? "true" : "false", date(), date(), date(), parent,
            random() % 2 ? "true" : "false", random(), random(), random() % 100000000, owners, owner,
            random() % 2 ? "true" : "false", id(), random() % 1000000, static_cast<double>(random() % 1000000) / 7.0);
    }
    out += "]}";
    return out;
}

// --- measurements (run in a process of their own) -----------------------------

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double best(F&& f) {
    double fastest = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        fastest = std::min(fastest, seconds(std::chrono::steady_clock::now() - start));
    }
    return fastest;
}

// Prints "<MB/s>" for the operation on the text.
int measure(const std::string& library, const std::string& operation, const std::string& path) {
    // Read in one piece of the right size, so that the input costs each
    // library the same memory and nothing more.
    std::string text(std::filesystem::file_size(path), '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const double mb = static_cast<double>(text.size()) / 1e6;
    double time = 0;
    std::size_t written = 0;
    if (library == "core") {
        platform::JSONParser parser;
        if (operation == "parse") {
            time = best([&] {
                auto v = parser.parse(text);
                if (!v) std::abort();
            });
        } else {
            auto v = parser.parse(text);
            platform::JSONWriter writer;
            time = best([&] { written = writer.write(*v).value().size(); });
        }
    } else if (library == "nlohmann") {
        if (operation == "parse") {
            time = best([&] { auto v = nlohmann::json::parse(text); });
        } else {
            auto v = nlohmann::json::parse(text);
            time = best([&] { written = v.dump().size(); });
        }
    } else if (library == "rapidjson") {
        if (operation == "parse") {
            time = best([&] {
                rapidjson::Document d;
                if (d.Parse(text.data(), text.size()).HasParseError()) std::abort();
            });
        } else {
            rapidjson::Document d;
            d.Parse(text.data(), text.size());
            time = best([&] {
                rapidjson::StringBuffer buffer;
                rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
                d.Accept(w);
                written = buffer.GetSize();
            });
        }
    } else {
        return 2;
    }
    const double volume = operation == "parse" ? mb : static_cast<double>(written) / 1e6;
    std::printf("%.1f\n", volume / time);
    return 0;
}

struct Result {
    double mbPerSecond = 0;
    double peakMB = 0;
};

Result run(const std::string& self, const std::string& library, const std::string& operation,
           const std::string& path) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(self.c_str(), self.c_str(), "--measure", library.c_str(), operation.c_str(), path.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    char buffer[64] = {};
    const ssize_t n = read(out[0], buffer, sizeof buffer - 1);
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "json_bench: %s %s failed\n", library.c_str(), operation.c_str());
        std::exit(1);
    }
    return {std::atof(buffer), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "--listing") == 0) {  // for profiling one library by hand
        std::ofstream(argv[2], std::ios::binary) << listing(std::atoi(argv[3]));
        return 0;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string path = std::filesystem::temp_directory_path() / fmt::format("json-bench-{}.json", getpid());
    // The listing is made in a process of its own: a measuring process
    // starts as a copy of this one, and its peak size counts from there.
    const pid_t maker = fork();
    if (maker == 0) {
        const std::string text = listing(files);
        std::ofstream(path, std::ios::binary) << text;
        // Every library must read it, or the figures mean nothing.
        _exit(platform::JSONParser().parse(text) && nlohmann::json::accept(text) ? 0 : 1);
    }
    int status = 0;
    waitpid(maker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "json_bench: the generated listing is not valid JSON\n");
        return 1;
    }
    std::printf("JSON listing: %.1f MB, %d file objects; best of %d runs in each of %d processes per library "
                "and operation (the libraries take turns)\n\n",
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, files, kRuns, kRounds);
    struct Row {
        const char* name;
        const char* key;
        Result parse, write;
    };
    Row rows[] = {{"JSON core", "core", {}, {}}, {"nlohmann-json", "nlohmann", {}, {}}, {"RapidJSON", "rapidjson", {}, {}}};
    // The libraries take turns, round after round, and each keeps its best
    // figures: a machine whose load changes favours none of them.
    auto keepBest = [](Result& kept, const Result& r) {
        kept.mbPerSecond = std::max(kept.mbPerSecond, r.mbPerSecond);
        kept.peakMB = std::max(kept.peakMB, r.peakMB);
    };
    for (int round = 0; round < kRounds; ++round) {
        for (Row& row : rows) {
            keepBest(row.parse, run(self, row.key, "parse", path));
            keepBest(row.write, run(self, row.key, "write", path));
        }
    }
    std::filesystem::remove(path);
    std::printf("%-14s %12s %18s %12s %18s\n", "", "parse MB/s", "parse peak RSS MB", "write MB/s", "write peak RSS MB");
    for (const Row& row : rows)
        std::printf("%-14s %12.1f %18.1f %12.1f %18.1f\n", row.name, row.parse.mbPerSecond, row.parse.peakMB,
                    row.write.mbPerSecond, row.write.peakMB);
    const Row& core = rows[0];
    const Row& nlohmann = rows[1];
    const double parse = core.parse.mbPerSecond / nlohmann.parse.mbPerSecond;
    const double write = core.write.mbPerSecond / nlohmann.write.mbPerSecond;
    const double memory = core.parse.peakMB / nlohmann.parse.peakMB;
    std::printf("\nJSON core against nlohmann-json: parse %.2fx (target at least 1.5x), write %.2fx (at least 1x), "
                "parse peak RSS %.2fx (at most 1x)\n",
                parse, write, memory);
    const bool met = parse >= 1.5 && write >= 1.0 && memory <= 1.0;
    std::printf("%s\n", met ? "targets met" : "targets MISSED");
    return met ? 0 : 1;
}
