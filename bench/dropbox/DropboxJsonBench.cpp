// Reads a metadata listing of a folder with 10,000 entries (about 4 MB, the
// shape the REST API answers: names with blanks, escapes and non-ASCII,
// dates, sizes, revisions) through DBJsonParser and through nlohmann-json
// into its own tree, and prints the best time and throughput of each. The
// Dropbox parser must be at least as fast: the program fails otherwise.
//
//     build/bench/dropbox/dropbox_json_bench [entries] [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dropbox/DBJsonParser.h"

namespace {

// Builds a folder header followed by one JSON object per line, with a comma after every entry
// except the last.
std::string listing(int entries) {
    std::string out = R"({"hash": "37eb1ba1849d4b0fb0b28caf7ef3af52", "thumb_exists": false, "bytes": 0,)"
                      R"( "path": "/Photos", "is_dir": true, "icon": "folder", "root": "dropbox", "size": "0 bytes",)"
                      "\n \"contents\": [\n";
    // Cycled by i % 5; their backslash sequences reach the text as the JSON escapes \" and \t.
    const char* names[] = {"Boston City Flow", "Caf\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9", "Notes \\\"draft\\\"",
                           "\xE6\x9D\xB1\xE4\xBA\xAC \xE5\x86\x99\xE7\x9C\x9F", "Budget\\t2013"};
    for (int i = 0; i < entries; ++i) {
        // Every 17th entry, starting with entry 0, is a directory with is_dir true, the folder
        // icon and an empty mime_type.
        const bool dir = i % 17 == 0;
        // Doubled braces are literal braces in fmt; the last argument supplies the separating
        // comma.
        out += fmt::format(
            R"(  {{"size": "{}.{} MB", "rev": "{:x}", "thumb_exists": {}, "bytes": {}, )"
            R"("modified": "Tue, {:02} Jul 2013 21:{:02}:38 +0000", "client_mtime": "Mon, {:02} Jul 2013 18:04:{:02} +0000", )"
            R"("path": "/Photos/Album {}/{} {:06}.{}", "is_dir": {}, "icon": "{}", "root": "dropbox", )"
            R"("mime_type": "{}", "revision": {}, "modified_by": {{"uid": {}, "display_name": "User\u00e9 {}"}}}}{})"
            "\n",
            i % 9, i % 10, 0x35e97029684feULL + static_cast<unsigned>(i) * 7919, i % 3 == 0 ? "true" : "false",
            2453963 + i * 131, i % 28 + 1, i % 60, i % 28 + 1, i % 60, i / 100, names[i % 5], i, dir ? "dir" : "jpg",
            dir ? "true" : "false", dir ? "folder" : "page_white_picture", dir ? "" : "image/jpeg", 220823 + i,
            12345678 + i % 40, i % 40, i + 1 < entries ? "," : "");
    }
    out += " ]\n}\n";
    return out;
}

template <typename Fn>
double bestSeconds(int rounds, Fn&& fn) {
    // Starts above any real duration, so the first round always sets best; with rounds of 0 or
    // less, 1e30 is returned.
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for a non-numeric argument, which builds an empty contents array.
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const std::string text = listing(entries);
    const double mb = static_cast<double>(text.size()) / 1e6;

    std::size_t dbCount = 0, nlCount = 0;
    // Each round constructs a new parser and parses the whole text; a parse error ends the program
    // at once.
    const double db = bestSeconds(rounds, [&] {
        DBJsonParser parser;
        auto value = parser.objectWithString(text);
        if (!value) {
            std::fprintf(stderr, "DBJsonParser failed: %s\n", value.error().description().c_str());
            std::exit(1);
        }
        dbCount = (*value)["contents"].size();
    });
    const double nl = bestSeconds(rounds, [&] {
        const auto value = nlohmann::json::parse(text);
        nlCount = value["contents"].size();
    });
    // Both counts must equal the requested entries, so a parser that stops early fails the run
    // before any timing is printed.
    if (dbCount != static_cast<std::size_t>(entries) || nlCount != dbCount) {
        std::fprintf(stderr, "entries read: %zu and %zu, expected %d\n", dbCount, nlCount, entries);
        return 1;
    }
    std::printf("listing: %d entries, %.2f MB, best of %d rounds\n", entries, mb, rounds);
    std::printf("DBJsonParser   %8.2f ms  %8.1f MB/s\n", db * 1e3, mb / db);
    std::printf("nlohmann-json  %8.2f ms  %8.1f MB/s\n", nl * 1e3, mb / nl);
    // A ratio above 1 means DBJsonParser was faster; 40 ms against 50 ms prints 1.25x.
    std::printf("DBJsonParser / nlohmann-json speed: %.2fx\n", nl / db);
    // Only the best times are compared, so one slow round does not fail the program.
    if (db > nl) {
        std::fprintf(stderr, "DBJsonParser is slower than nlohmann-json\n");
        return 1;
    }
    return 0;
}
