// Converts OpenDocument packages to HTML with the application's converter
// (the same code a tap in the browser runs), in an application home of its
// own under the system's temporary directory, and prints the best wall time
// of each and the process's peak resident size.
//
//   odf_convert_bench [--runs N] [--sheets DIR] PACKAGE...
//       prints "<package> <best ms> <output path>" per package, then
//       "peak <MiB>"; --sheets reads the style sheets from DIR instead
//       of the bundle (to measure a change to them)
//   odf_convert_bench --word PACKAGE OUT
//       converts a text document to WordprocessingML and copies it to OUT

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/OdfConverter.h"
#include "platform/ApplicationHome.h"

namespace fs = std::filesystem;
using platform::ApplicationHome;

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

int usage() {
    std::fprintf(stderr, "usage: odf_convert_bench [--runs N] [--sheets DIR] PACKAGE... | --word PACKAGE OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool word = false;
    std::optional<fs::path> sheets;
    std::vector<fs::path> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--word") word = true;
        else if (arg == "--sheets" && i + 1 < argc) sheets = fs::absolute(argv[++i]);
        else arguments.emplace_back(argv[i]);
    }
    if (arguments.empty() || (word && arguments.size() != 2)) return usage();

    std::string home = (fs::temp_directory_path() / "odf-convert-bench-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) return 1;
    if (!ApplicationHome::open(home)) return 1;
    int status = 0;

    if (word) {
        fs::path package = fs::absolute(arguments[0]);
        std::string name = package.filename().string();
        OdfConverter converter(package, OdfConverter::getTemporaryFolderPath(name));
        if (converter.convertOdtToWord("document.xml")) {
            fs::copy_file(converter.temporaryFolder() / "document.xml", arguments[1], fs::copy_options::overwrite_existing);
        } else {
            std::fprintf(stderr, "%s: conversion failed\n", name.c_str());
            status = 1;
        }
    } else {
        for (const auto& argument : arguments) {
            fs::path package = fs::absolute(argument);
            std::string name = package.filename().string();
            Conversion conversion{name, OdfConverter::getOutputFilename(name)};
            OdfConverter converter(package, OdfConverter::getTemporaryFolderPath(name));
            converter.setStyleSheetFolder(sheets);
            double best = -1;
            for (int run = 0; run < runs; ++run) {
                auto start = std::chrono::steady_clock::now();
                bool converted = converter.convertOdf(conversion);
                double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (!converted) {
                    std::fprintf(stderr, "%s: conversion failed: %s\n", name.c_str(), converter.failureReason().c_str());
                    status = 1;
                    break;
                }
                if (best < 0 || ms < best) best = ms;
            }
            std::printf("%s %.1f %s\n", name.c_str(), best,
                        (converter.temporaryFolder() / conversion.to).c_str());
        }
        std::printf("peak %.1f\n", peakMiB());
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}
