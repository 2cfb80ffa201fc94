// box_bench API_BASE UPLOAD_BASE FILE FILE_ID DESTINATION
// Uploads FILE into folder "0" through the files manager's uploadFileAtPath
// (UPLOAD_BASE/2.1/files/content) and then downloads the file FILE_ID
// through downloadFile (API_BASE/2.0/files/FILE_ID/content) to DESTINATION,
// as the application does. Prints
//   upload SECONDS
//   download SECONDS
//   memory BEFORE_KIB PEAK_KIB AFTER_KIB
// where the resident memory is sampled before, every 32 MiB moved, and
// after. The disks are synced between the two transfers (outside the
// timings). Exits 1 when either transfer fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "../BenchSupport.h"
#include "BoxSDK/BoxFile.h"
#include "BoxSDK/BoxSDK.h"

using namespace platform;
using bench::residentKiB;
using bench::secondsSince;

namespace {

// The peak of the samples (the blocks run on the library's network thread;
// the main thread reads it after the transfer).
struct Sampler {
    void at(std::uint64_t bytes) {
        if (bytes < next) return;
        next = bytes + (32u << 20);
        peak = std::max(peak, residentKiB());
    }
    std::uint64_t next = 0;
    long peak = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: box_bench API_BASE UPLOAD_BASE FILE FILE_ID DESTINATION\n");
        return 2;
    }
    BoxSDK sdk;
    sdk.setAPIBaseURL(argv[1]);
    sdk.filesManager()->setUploadBaseURL(argv[2]);
    sdk.OAuth2Session()->setAccessToken("benchmark");
    sdk.OAuth2Session()->setAccessTokenExpiration(Date{Date::now().secondsSince1970 + 3600});

    const long before = residentKiB();
    Sampler sampler;
    std::optional<Error> failure;
    auto builder = std::make_shared<BoxFilesRequestBuilder>();
    builder->setParentID("0");
    builder->setName("bench.bin");
    auto start = std::chrono::steady_clock::now();
    auto upload = sdk.filesManager()->uploadFileAtPath(
        argv[3], builder, nullptr,
        [&](const URLRequest&, const HTTPURLResponse*, const Error& e, const Value&) { failure = e; },
        [&](std::uint64_t, std::uint64_t sent) { sampler.at(sent); });
    upload->waitUntilFinished();
    const double uploadSeconds = secondsSince(start);
    if (failure) {
        std::fprintf(stderr, "box_bench: upload: %s\n", failure->description().c_str());
        return 1;
    }

    // The server wrote the upload into a file: its dirty pages are flushed
    // before the download is timed, as the script syncs before curl's, so
    // that the download's own writes are not throttled by them.
    ::sync();
    sampler.next = 0;
    start = std::chrono::steady_clock::now();
    auto download = sdk.filesManager()->downloadFile(
        BoxFile(Value::dictionary({{"type", "file"}, {"id", argv[4]}}), true), argv[5], nullptr,
        [&](const URLRequest&, const HTTPURLResponse*, const Error& e) { failure = e; },
        [&](std::int64_t, std::uint64_t received) { sampler.at(received); });
    download->waitUntilFinished();
    const double downloadSeconds = secondsSince(start);
    if (failure) {
        std::fprintf(stderr, "box_bench: download: %s\n", failure->description().c_str());
        return 1;
    }
    const long after = residentKiB();
    std::printf("upload %.6f\ndownload %.6f\nmemory %ld %ld %ld\n", uploadSeconds, downloadSeconds, before,
                std::max(sampler.peak, after), after);
    return 0;
}
