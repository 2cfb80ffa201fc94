/*
 * Checks the file coordinator's locking within one process: writers on one file exclude each
 * other, two-item writes taken in opposite orders still finish, one path under two spellings is
 * one lock, readers nest, and a coordinator that cannot make its lock folder refuses to run the
 * accessor. Each test makes fresh coordinators on the fixture's Documents folder and checks the
 * results after the accessors return.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "UbiquityTestSupport.h"
#include "platform/icloud/NSFileCoordinator.h"

using platform::NSFileCoordinator;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class NSFileCoordinatorTest : public icloudtest::UbiquityFixture {};

// Read, add one, write back: without exclusion two threads lose updates.
void increment(const std::filesystem::path& file) {
    // A new coordinator for every call, so exclusion has to come from the shared lock and not from
    // one object.
    NSFileCoordinator coordinator;
    auto done = coordinator.coordinateWritingItemAtURL(file, NSFileCoordinator::WritingOptions::None,
                                                       [](const std::filesystem::path& url) {
                                                           int n = std::stoi(readFile(url));
                                                           // The yield widens the gap between reading and
                                                           // writing, so without a lock an update would likely
                                                           // be lost.
                                                           std::this_thread::yield();
                                                           writeFile(url, std::to_string(n + 1));
                                                       });
    ASSERT_TRUE(done);
}

TEST_F(NSFileCoordinatorTest, WritersExcludeEachOther) {
    auto file = documents_ / "counter";
    writeFile(file, "0");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) increment(file);
        });
    for (auto& t : threads) t.join();
    // 4 threads times 200 increments give 800 only if no read-add-write overlapped another.
    EXPECT_EQ(readFile(file), "800");
}

TEST_F(NSFileCoordinatorTest, TwoItemsInEitherOrderDoNotDeadlock) {
    auto a = documents_ / "a";
    auto b = documents_ / "b";
    int count = 0;
    auto work = [&](const std::filesystem::path& x, const std::filesystem::path& y) {
        for (int i = 0; i < 200; ++i) {
            NSFileCoordinator coordinator;
            ASSERT_TRUE(coordinator.coordinateWritingItemAtURL(
                x, NSFileCoordinator::WritingOptions::ForMoving, y, NSFileCoordinator::WritingOptions::ForReplacing,
                [&](const std::filesystem::path&, const std::filesystem::path&) { ++count; }));
        }
    };
    // Thread one asks for a then b, thread two for b then a; taking the locks in call order could
    // deadlock, so the coordinator has to order them itself.
    std::thread one(work, a, b);
    std::thread two(work, b, a);
    one.join();
    two.join();
    // count is a plain int shared by both threads, so 400 also relies on the accessors never
    // overlapping.
    EXPECT_EQ(count, 400) << "the accessors ran one at a time";
}

TEST_F(NSFileCoordinatorTest, SamePathTwiceIsOneLock) {
    NSFileCoordinator coordinator;
    bool ran = false;
    // documents_/./a names the same file as documents_/a; taking it as two locks would make the
    // second wait on the first.
    ASSERT_TRUE(coordinator.coordinateWritingItemAtURL(
        documents_ / "a", NSFileCoordinator::WritingOptions::None, documents_ / "." / "a",
        NSFileCoordinator::WritingOptions::None,
        [&](const std::filesystem::path& x, const std::filesystem::path& y) {
            ran = true;
            // The accessor gets each path as it was spelled, not the normalized form.
            EXPECT_EQ(x, documents_ / "a");
            EXPECT_EQ(y, documents_ / "." / "a");
        }));
    EXPECT_TRUE(ran);
}

TEST_F(NSFileCoordinatorTest, ReadersShare) {
    NSFileCoordinator coordinator;
    bool inner = false;
    ASSERT_TRUE(coordinator.coordinateReadingItemAtURL(
        documents_ / "a", NSFileCoordinator::ReadingOptions::None, [&](const std::filesystem::path& url) {
            // A second reader of the same file, asked for while the first read lock is held, must
            // be let in instead of waiting.
            NSFileCoordinator second;
            ASSERT_TRUE(second.coordinateReadingItemAtURL(url, NSFileCoordinator::ReadingOptions::None,
                                                          [&](const std::filesystem::path&) { inner = true; }));
        }));
    EXPECT_TRUE(inner);
}

TEST_F(NSFileCoordinatorTest, NoLockNoAccess) {
    // The lock folder cannot be made: a file stands where it would go.
    writeFile(root() / "Locks", "in the way");
    NSFileCoordinator coordinator;
    bool ran = false;
    // Without a lock folder the call answers false and the accessor never runs.
    auto done = coordinator.coordinateWritingItemAtURL(documents_ / "a", NSFileCoordinator::WritingOptions::None,
                                                       [&](const std::filesystem::path&) { ran = true; });
    EXPECT_FALSE(done);
    EXPECT_FALSE(ran);
}

}  // namespace
