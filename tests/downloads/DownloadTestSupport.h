#pragma once

// A private application home with its download store, for the download tests.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "TestSupport.h"
#include "downloads/Download.h"
#include "downloads/DownloadStack.h"
#include "downloads/DownloadManagerViewController.h"
#include "downloads/ZTDownloadManager.h"
#include "platform/ApplicationHome.h"
#include "platform/RunLoop.h"

namespace downloadtest {

using namespace platform;

inline void runUntil(const std::function<bool()>& condition, double seconds = 60) {
    ASSERT_TRUE(RunLoop::current().runUntil(condition, seconds)) << "gave up waiting";
}

// The names in the application's tmp/ folder.
inline std::set<std::string> temporaryFiles() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(ApplicationHome::temporaryDirectory()))
        names.insert(e.path().filename().string());
    return names;
}

class HomeTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    ApplicationHomeScope home{dir.path()};
    DownloadStack stack;
    std::shared_ptr<NSManagedObjectContext> context = stack.managedObjectContext();

    // A new record for the URL, saved, as the download screen makes it.
    std::shared_ptr<Download> record(const std::string& url) {
        auto d = Download::insertNewDownload(*context, url);
        EXPECT_TRUE(context->save());
        return d;
    }

    void TearDown() override {
        // The shared queue outlives the test: leave it empty and as it was.
        auto manager = ZTDownloadManager::defaultManager();
        while (!manager->queue().empty()) {
            auto file = std::dynamic_pointer_cast<ZTDownloadFileWorker>(manager->queue().front());
            if (file && file->download()) manager->stopFileDownload(file->download());
            else break;
        }
        while (!manager->liveWorkers().empty()) {
            auto file = std::dynamic_pointer_cast<ZTDownloadFileWorker>(manager->liveWorkers().front());
            if (file && file->download()) manager->stopFileDownload(file->download());
            else break;
        }
        EXPECT_TRUE(manager->queue().empty() && manager->liveWorkers().empty()) << "a test left downloads behind";
        manager->setMaximumWorkers(ZTDownloadManager::kDefaultMaximumWorkers);
    }
};

}  // namespace downloadtest
