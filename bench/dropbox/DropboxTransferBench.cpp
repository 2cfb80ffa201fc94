// dropbox_transfer_bench HOST ANCHORS FILE REMOTE-NAME DESTINATION
// Uploads FILE through DBRestClient::uploadFile (POST https://HOST/1/files_put/
// dropbox/REMOTE-NAME, the body streamed from the file) and downloads
// /REMOTE-NAME through loadFile (GET https://HOST/1/files/dropbox/...) into
// DESTINATION, trusting only the roots of the PEM file ANCHORS, as the
// application does. Prints
//   upload SECONDS
//   download SECONDS
//   memory BEFORE_KIB PEAK_KIB AFTER_KIB
// where the resident memory is sampled before, every 32 MiB moved, and after.
// The disks are synced between the two transfers (outside the timings).
// Exits 1 when either transfer fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "../BenchSupport.h"
#include "dropbox/DBRestClient.h"
#include "dropbox/DBSession.h"
#include "platform/ApplicationHome.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"

using namespace platform;
using bench::residentKiB;
using bench::secondsSince;

namespace {

// Delegate shared by both transfers: success and failure callbacks set done, which the run loop
// polls, and progress callbacks sample resident memory.
class Transfers : public DBRestClientDelegate {
public:
    // File size in bytes, used to turn fractional progress into bytes moved; the download reuses
    // it because it fetches the same file.
    explicit Transfers(double size) : size_(size) {}
    bool done = false;
    std::optional<Error> failure;
    // Highest resident memory seen, in KiB, across both transfers; restart leaves it unchanged.
    long peak = 0;
    // The first call always samples, because next_ starts at 0. After a sample at 33 MiB the
    // threshold moves to 65 MiB, so samples come at least 32 MiB apart.
    void sample(double progress) {
        const auto bytes = static_cast<std::uint64_t>(progress * size_);
        if (bytes < next_) return;
        next_ = bytes + (32u << 20);
        peak = std::max(peak, residentKiB());
    }
    // Resets done and the sampling threshold so the download is sampled from its start; failure is
    // left alone, and main has already exited if it was set.
    void restart() {
        done = false;
        next_ = 0;
    }
    // Success and failure both end the wait; main tells them apart by whether an error was stored.
    bool uploadedFile(Client&, const std::string&, const std::string&, const Metadata&) override { return finish(); }
    bool uploadFileFailedWithError(Client&, const Error& e) override { return fail(e); }
    bool uploadProgress(Client&, double progress, const std::string&, const std::string&) override {
        sample(progress);
        return true;
    }
    bool loadedFile(Client&, const std::string&) override { return finish(); }
    bool loadFileFailedWithError(Client&, const Error& e) override { return fail(e); }
    bool loadProgress(Client&, double progress, const std::string&) override {
        sample(progress);
        return true;
    }

private:
    bool finish() {
        done = true;
        return true;
    }
    // Storing the error and then finishing lets main's single done check cover both outcomes.
    bool fail(const Error& e) {
        failure = e;
        return finish();
    }
    double size_;
    std::uint64_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: dropbox_transfer_bench HOST ANCHORS FILE REMOTE-NAME DESTINATION\n");
        return 2;
    }
    // The application home is a bench-home directory beside the destination file.
    const std::filesystem::path home = std::filesystem::path(argv[5]).parent_path() / "bench-home";
    if (!ApplicationHome::open(home)) return 1;
    ServiceSettings::Override settings({{"Dropbox", "APIHost", Value(argv[1])},
                                        {"Dropbox", "ContentHost", Value(argv[1])},
                                        {"Dropbox", "AnchorsFile", Value(argv[2])}});
    // The session uses fixed key, secret and token strings.
    auto session = DBSession::create("benchkey", "benchsecret", "dropbox");
    session->setAccessToken("benchtoken", "benchtokensecret", "1");
    auto client = DBRestClient::create(session, std::string("1"));
    // Built with the local file's size before the upload starts, so that progress can be converted
    // into bytes.
    auto transfers = std::make_shared<Transfers>(static_cast<double>(std::filesystem::file_size(argv[3])));
    client->setDelegate(transfers);

    const long before = residentKiB();
    auto start = std::chrono::steady_clock::now();
    // Remote name first, then the folder "/", then the local file whose contents are streamed.
    client->uploadFile(argv[4], "/", std::nullopt, argv[3]);
    // Returns once a delegate callback has set done.
    RunLoop::main().runUntil([&] { return transfers->done; });
    const double uploadSeconds = secondsSince(start);
    if (transfers->failure) {
        std::fprintf(stderr, "dropbox_transfer_bench: upload: %s\n", transfers->failure->description().c_str());
        return 1;
    }

    ::sync();
    // Called after the upload's failure check, because the download reuses the same delegate.
    transfers->restart();
    start = std::chrono::steady_clock::now();
    client->loadFile(std::string("/") + argv[4], argv[5]);
    RunLoop::main().runUntil([&] { return transfers->done; });
    const double downloadSeconds = secondsSince(start);
    if (transfers->failure) {
        std::fprintf(stderr, "dropbox_transfer_bench: download: %s\n", transfers->failure->description().c_str());
        return 1;
    }
    const long after = residentKiB();
    std::printf("upload %.6f\ndownload %.6f\nmemory %ld %ld %ld\n", uploadSeconds, downloadSeconds, before,
                std::max(transfers->peak, after), after);
    return 0;
}
