/*
 * Supplies the scaffolding for the iCloud manager tests. RecordingDelegate records every delegate
 * call under its own mutex, both as an ordered event list and as detailed records marked with
 * whether they ran on the main thread, and offers locked readers that copy. ManagerFixture points
 * Ubiquity at a temporary root with polling off, and TearDown undoes this; its helpers turn the
 * main run loop so that main-queue work runs in the test's thread. ErrorResult and
 * StartedManagerFixture serve the tests of the manager's operations, and two free functions filter
 * and search captured log lines.
 */
#pragma once

// A signed-in account in a private iCloud folder and application home, a
// manager of the test's own, a delegate that writes down what it is told,
// and the command-line tool as the other device.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "icloud/iCloud.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/icloud/Ubiquity.h"

namespace icloudtest {

using Strings = std::vector<std::string>;

// Each callback locks mutex before touching the records, because callbacks can arrive on other
// threads while the test reads them through the locked accessors.
class RecordingDelegate : public iCloudDelegate {
public:
    // What iCloudQueryLimitedToFileExtension answers; nothing: not implemented.
    std::optional<std::string> extension;
    // When false, the callback returns false without recording, as if it were not implemented; the
    // older upload-conflict callback is off unless a test turns it on.
    bool implementsConflict = true;
    bool implementsOldConflict = false;

    struct Availability {
        bool available;
        platform::Value token;
        std::optional<std::filesystem::path> container;
        bool onMainThread;
    };
    struct Conflict {
        platform::Value cloud, local;
        bool old;
        bool onMainThread;
    };

    void iCloudAvailabilityDidChangeToState(bool available, const platform::Value& token,
                                            const std::optional<std::filesystem::path>& container) override {
        std::lock_guard lock(mutex);
        // onMainThread is taken at the moment of the call, so tests can check which thread
        // delivered each report.
        availability.push_back({available, token, container, platform::RunLoop::isMainThread()});
        events.push_back("availability");
    }
    void iCloudDidFinishInitializingWitUbiquityToken(const platform::Value& token,
                                                     const std::optional<std::filesystem::path>& container) override {
        std::lock_guard lock(mutex);
        initToken = token;
        initContainer = container;
        events.push_back(platform::RunLoop::isMainThread() ? "finishInitializing" : "finishInitializing off main");
    }
    std::optional<std::string> iCloudQueryLimitedToFileExtension() override {
        std::lock_guard lock(mutex);
        events.push_back("extension");
        return extension;
    }
    void iCloudFileUpdateDidBegin() override { note("updateDidBegin"); }
    void iCloudFileUpdateDidEnd() override { note("updateDidEnd"); }
    void iCloudFilesDidChange(const std::vector<platform::NSMetadataItem>& files, const Strings& names) override {
        std::lock_guard lock(mutex);
        lists.push_back(names);
        items.push_back(files);
        events.push_back(platform::RunLoop::isMainThread() ? "filesDidChange" : "filesDidChange off main");
    }
    bool iCloudFileConflictBetweenCloudFile(const platform::Value& cloud, const platform::Value& local) override {
        if (!implementsConflict) return false;
        std::lock_guard lock(mutex);
        conflicts.push_back({cloud, local, false, platform::RunLoop::isMainThread()});
        return true;
    }
    bool iCloudFileUploadConflictWithCloudFile(const platform::Value& cloud, const platform::Value& local) override {
        if (!implementsOldConflict) return false;
        std::lock_guard lock(mutex);
        conflicts.push_back({cloud, local, true, platform::RunLoop::isMainThread()});
        return true;
    }

    // Events off the main thread get " off main" added, so a test that expects the plain names
    // also checks the thread.
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(platform::RunLoop::isMainThread() ? event : event + " off main");
    }
    std::size_t count(const std::string& event) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }
    Strings eventsSoFar() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::size_t listCount() {
        std::lock_guard lock(mutex);
        return lists.size();
    }
    Strings lastList() {
        std::lock_guard lock(mutex);
        // Gives an empty list before the first delivery instead of calling back() on an empty
        // vector.
        return lists.empty() ? Strings{} : lists.back();
    }
    std::size_t conflictCount() {
        std::lock_guard lock(mutex);
        return conflicts.size();
    }

    // Guards every record below; the accessors return copies made under it, so each caller gets a
    // consistent snapshot.
    std::mutex mutex;
    Strings events;
    std::vector<Availability> availability;
    platform::Value initToken;
    std::optional<std::filesystem::path> initContainer;
    std::vector<Strings> lists;
    std::vector<std::vector<platform::NSMetadataItem>> items;
    std::vector<Conflict> conflicts;
};

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Turned off first, so file changes reach the manager only when a test calls poll; the
        // account and root are set before any manager exists.
        platform::Ubiquity::setAutomaticPolling(false);
        home_.emplace(temp_ / "home");
        platform::Ubiquity::setRoot(root());
        ASSERT_TRUE(platform::Ubiquity::signIn("account-1"));
        container_ = root() / "Container";
        documents_ = container_ / "Documents";
        delegate_ = std::make_shared<RecordingDelegate>();
    }
    void TearDown() override {
        // Runs the main-queue work still pending before manager_ is released, then undoes the
        // hook, root and home in the reverse of SetUp.
        drainMain();
        manager_.reset();
        platform::Ubiquity::setContainerLookupHook(nullptr);
        platform::Ubiquity::setRoot(std::nullopt);
        home_.reset();
    }

    // Makes the manager and waits until it has delivered its first list.
    void startManager(bool verbose = false) {
        manager_ = iCloud::create();
        manager_->setDelegate(delegate_);
        manager_->setVerboseLogging(verbose);
        ASSERT_TRUE(waitFor([&] { return delegate_->count("updateDidEnd") == 1; }));
    }

    // Turns the main run loop until done gives true or the time runs out, and says whether done
    // became true.
    static bool waitFor(const std::function<bool()>& done, double seconds = 20) {
        return platform::RunLoop::main().runUntil(done, seconds);
    }
    // A zero timeout and a predicate that is never true run what is already queued and then
    // return.
    static void drainMain() { platform::RunLoop::main().runUntil([] { return false; }, 0); }
    // Waits a little for something that must not happen; true when it did.
    static bool happensWithin(const std::function<bool()>& event, double seconds = 0.5) {
        return platform::RunLoop::main().runUntil(event, seconds);
    }
    // Lets the monitor look now and the main loop deliver what it found.
    void poll() {
        platform::Ubiquity::pollNow();
        drainMain();
    }

    std::filesystem::path root() const { return temp_ / "icloud"; }
    // A file in the application home's own Documents folder, not the one in iCloud.
    std::filesystem::path local(const std::string& name) const {
        return platform::ApplicationHome::documents() / name;
    }
    // Runs the other device: lantrel-icloud on this test's iCloud folder.
    int tool(const std::string& arguments) {
        int status = -1;
        // The root path is single-quoted for the shell and all output is discarded, so only the
        // exit status comes back; tests compare it with 0.
        testsupport::runCommand(std::string(LANTREL_ICLOUD_TOOL) + " --icloud '" + root().string() + "' " +
                                    arguments + " >/dev/null 2>&1",
                                &status);
        return status;
    }
    static void setDate(const std::filesystem::path& path, double seconds) {
        ASSERT_TRUE(platform::files::setModificationDate(path, platform::Date{seconds}));
    }

    testsupport::TempDir temp_;
    std::optional<platform::ApplicationHomeScope> home_;
    std::filesystem::path container_;
    std::filesystem::path documents_;
    std::shared_ptr<RecordingDelegate> delegate_;
    std::shared_ptr<iCloud> manager_;
};

// Collects one completion's arguments.
struct ErrorResult {
    std::atomic<bool> called{false};
    std::atomic<int> calls{0};
    std::optional<platform::Error> error;
    bool onMainThread = false;
    // The function captures this, so the ErrorResult must outlive every call; called is stored
    // last, so a waiter that sees it also sees error and onMainThread.
    iCloud::ErrorCompletion completion() {
        return [this](std::optional<platform::Error> e) {
            error = e;
            onMainThread = platform::RunLoop::isMainThread();
            ++calls;
            called = true;
        };
    }
};

// A manager started (verbose) before each test, for the tests of its
// operations.
class StartedManagerFixture : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        startManager(true);
    }
    // Waits up to waitFor's default of 20 seconds for the completion to run.
    bool finished(ErrorResult& r) { return waitFor([&] { return r.called.load(); }); }
};

// The lines of a capture that start with the prefix, in order.
inline Strings linesStartingWith(const platform::LogCapture& capture, std::string_view prefix) {
    Strings out;
    for (const std::string& line : capture.lines())
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

// Index of the first line equal to text, or -1.
inline long indexOf(const Strings& lines, std::string_view text) {
    auto it = std::find(lines.begin(), lines.end(), text);
    // The index is cast to long so that -1 can mean not found.
    return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

}  // namespace icloudtest
