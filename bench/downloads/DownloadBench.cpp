// download_bench HOME URL...
// Starts one record download per URL on the shared download queue, as the
// download screen does (record, queue, kept in Documents/Downloads), runs
// the main run loop until all are done and prints the bytes and seconds.

#include <chrono>
#include <cstdio>

#include "downloads/Download.h"
#include "downloads/DownloadManagerViewController.h"
#include "downloads/DownloadStack.h"
#include "downloads/ZTDownloadManager.h"
#include "platform/ApplicationHome.h"
#include "platform/RunLoop.h"

int main(int argc, char** argv) {
    using namespace platform;
    if (argc < 3) {
        std::fprintf(stderr, "usage: download_bench HOME URL...\n");
        return 2;
    }
    if (auto opened = ApplicationHome::open(argv[1]); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().description().c_str());
        return 1;
    }
    DownloadStack stack;
    auto context = stack.managedObjectContext();
    std::vector<std::shared_ptr<Download>> records;
    for (int i = 2; i < argc; ++i) {
        auto record = Download::insertNewDownload(*context, argv[i]);
        records.push_back(record);
    }
    if (!context->save()) return 1;
    auto start = std::chrono::steady_clock::now();
    for (const auto& record : records)
        ZTDownloadManager::queueFileDownload(record, false,
                                             ZTDownloadManager::HandOver(&DownloadManagerViewController::copyTemporaryFile));
    RunLoop::current().runUntil([&] { return ZTDownloadManager::defaultManager()->liveWorkers().empty() &&
                                             ZTDownloadManager::defaultManager()->queue().empty(); });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t bytes = 0;
    for (const auto& record : records) {
        if (!record->done()) {
            std::fprintf(stderr, "download_bench: %s did not finish\n", record->url().c_str());
            return 1;
        }
        bytes += record->bytesReceived().value_or(0);
    }
    std::printf("%llu %.6f\n", static_cast<unsigned long long>(bytes), seconds);
    return 0;
}
