// google_fetch_bench download HOME URL PATH
// google_fetch_bench upload HOME ANNOUNCE_URL FILE CHUNK_SIZE
// Runs one download into PATH (GTMHTTPFetcher) or one resumable upload of
// FILE (GTMHTTPUploadFetcher, first request to ANNOUNCE_URL) on the main run
// loop and prints "<bytes> <seconds> <peak RSS in KiB>".

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "google/GTMHTTPFetcher.h"
#include "google/GTMHTTPUploadFetcher.h"
#include "platform/ApplicationHome.h"
#include "platform/FileHandle.h"
#include "platform/RunLoop.h"

namespace {

// ru_maxrss is the process's peak resident set so far, in KiB on Linux, so it also covers the
// setup before the fetch.
long peakRSSKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Prints both command forms and returns 2, the exit status main uses for bad arguments.
int usage() {
    std::fprintf(stderr,
                 "usage: google_fetch_bench download HOME URL PATH\n"
                 "       google_fetch_bench upload HOME ANNOUNCE_URL FILE CHUNK_SIZE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace platform;
    // Both modes need at least five arguments; upload is checked for exactly six further on.
    if (argc < 5) return usage();
    std::string mode = argv[1];
    if (auto opened = ApplicationHome::open(argv[2]); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().description().c_str());
        return 1;
    }
    // The download source or the upload's announce URL; one that cannot be parsed counts as bad
    // usage.
    auto request = URLRequest::withString(argv[3]);
    if (!request) return usage();

    std::shared_ptr<GTMHTTPFetcher> fetcher;
    if (mode == "download") {
        fetcher = GTMHTTPFetcher::fetcherWithRequest(*request);
        fetcher->setDownloadPath(std::filesystem::path(argv[4]));
    } else if (mode == "upload" && argc == 6) {
        request->setHTTPMethod("POST");
        auto file = FileHandle::fileHandleForReadingAtPath(argv[4]);
        if (!file) {
            std::fprintf(stderr, "google_fetch_bench: cannot open %s\n", argv[4]);
            return 1;
        }
        // The chunk size is parsed with strtoull, so a non-numeric value becomes 0.
        fetcher = GTMHTTPUploadFetcher::uploadFetcherWithRequest(*request, file, "application/octet-stream",
                                                                 std::strtoull(argv[5], nullptr, 10), nullptr);
    } else {
        return usage();
    }

    bool done = false;
    std::optional<Error> failure;
    auto start = std::chrono::steady_clock::now();
    // The handler ignores the data, records any error and sets done.
    fetcher->beginFetchWithCompletionHandler([&](const std::optional<Data>&, const std::optional<Error>& error) {
        failure = error;
        done = true;
    });
    // Drives the current run loop until the completion handler has set done.
    RunLoop::current().runUntil([&] { return done; });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failure) {
        std::fprintf(stderr, "google_fetch_bench: %s\n", failure->description().c_str());
        return 1;
    }
    // The cast relies on upload mode having created the fetcher with uploadFetcherWithRequest;
    // download mode reports the downloaded length instead.
    std::uint64_t bytes = mode == "download" ? fetcher->downloadedLength()
                                             : static_cast<GTMHTTPUploadFetcher&>(*fetcher).fullUploadLength();
    std::printf("%llu %.6f %ld\n", static_cast<unsigned long long>(bytes), seconds, peakRSSKiB());
    return 0;
}
