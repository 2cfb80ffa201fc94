// Downloads one URL into the download store of the application home HOME,
// as the download screen does, and prints "ready" once the record says
// running; then goes on until it is killed (or the download ends).

#include <cstdio>

#include "downloads/Download.h"
#include "downloads/DownloadManagerViewController.h"
#include "downloads/DownloadStack.h"
#include "downloads/ZTDownloadManager.h"
#include "platform/ApplicationHome.h"
#include "platform/RunLoop.h"

int main(int argc, char** argv) {
    using namespace platform;
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_child HOME URL\n");
        return 2;
    }
    if (auto opened = ApplicationHome::open(argv[1]); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().description().c_str());
        return 1;
    }
    DownloadStack stack;
    auto context = stack.managedObjectContext();
    auto record = Download::insertNewDownload(*context, argv[2]);
    if (!context->save()) return 1;
    ZTDownloadManager::queueFileDownload(record, false,
                                         ZTDownloadManager::HandOver(&DownloadManagerViewController::copyTemporaryFile));
    RunLoop::current().runUntil([&] { return record->running(); });
    std::printf("ready\n");
    std::fflush(stdout);
    RunLoop::current().runUntil([&] { return record->done(); });
    return 0;
}
