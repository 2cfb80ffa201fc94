// The runtime's process-wide tables used from several threads at once: first
// resolutions racing, stored dispatch, merged maps, the kind and class
// registries, the request-ID sequence. Meant for the thread sanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "GTLTestModels.h"
#include "google/GTLDateTime.h"

using platform::Value;

namespace {

// Number of threads each onThreads run starts. The request-ID test therefore expects kThreads *
// 200 = 1600 distinct IDs.
constexpr int kThreads = 8;

template <class Body>
void onThreads(Body body) {
    // The counter is a start barrier. Each thread increments it, then yields until all kThreads
    // have arrived, so the bodies begin together and race on first use rather than running one by
    // one as the threads are created.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes under the threads. ready and
        // body are captured by reference, which holds only because every thread is joined before
        // onThreads returns.
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            body(t);
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace

TEST(GTLConcurrency, FirstUseFromManyThreads) {
    // Atomic because every thread may increment it. It is read only after onThreads has joined
    // them all.
    std::atomic<int> failures{0};
    onThreads([&](int t) {
        for (int i = 0; i < 50; ++i) {
            // Each thread its own objects; the classes, accessors, dispatch
            // tables and merged maps are shared.
            auto file = GTLTestFile::objectWithJSON(Value::dictionary({
                {"id", fmt::format("f{}", i)},
                {"fileSize", "12345678901234567"},
                {"labels", Value::dictionary({{"starred", true}})},
                {"parents", Value::array({Value::dictionary({{"id", "p"}, {"kind", "test#racing"}})})},
                {"modifiedDate", "2013-06-17T14:02:27.186Z"},
            }));
            // Each object is built from its own dictionary, so any mismatch here comes from shared
            // class state (accessors, dispatch, merged maps) and not from another thread's data.
            if (file->identifier() != fmt::format("f{}", i)) ++failures;
            // The JSON holds the size as a string; the getter must give the exact int64 in every
            // thread.
            if (file->fileSize() != Value(std::int64_t{12345678901234567})) ++failures;
            if (!file->labels() || !file->labels()->starred()) ++failures;
            auto parents = file->parents();
            if (!parents || parents->size() != 1 || (*parents)[0]->identifier() != "p") ++failures;
            if (!file->modifiedDate()) ++failures;
            // Each thread writes a title of its own, so a read-back that shows another thread's
            // title would mean state leaked between objects.
            file->setTitle(fmt::format("t{}", t));
            if (file->title() != fmt::format("t{}", t)) ++failures;

            auto every = GTLTestEveryKindChild::object();
            every->setCount(i);
            every->setExtraTitle("x");
            if (every->count() != i || GTLRuntimeCommon::getter(*every, "ExtraTitle") != GTLValue("x")) ++failures;
            // The merged property-to-key map for this class must have the same 3 entries whichever
            // thread builds or reads it first.
            if (GTLObject::propertyToJSONKeyMapForClass(GTLTestEveryKindChild::staticClass())->size() != 3) ++failures;

            // Registration while others decode.
            GTLObject::registerObjectClassForKind(t % 2 ? "test#racing" : "test#racing-other",
                                                  GTLTestSpecialParent::staticClass());
            // Looks a class up by name while other threads register kinds, so the class registry
            // is read and written at once.
            if (!GTLClass::classNamed("GTLTestFile")) ++failures;
        }
    });
    EXPECT_EQ(failures.load(), 0);
    // One stored dispatch per (class, selector), whatever the race.
    std::uint64_t count = GTLRuntimeCommon::storedDispatchCountForTesting();
    // A second round after every class and selector has already been resolved. The stored-dispatch
    // count taken before it must not grow, so the racing first round must not have left entries
    // still to be filled.
    onThreads([](int) { GTLTestFile::object()->title(); });
    EXPECT_EQ(GTLRuntimeCommon::storedDispatchCountForTesting(), count);
}

TEST(GTLConcurrency, RequestIDsAreUniqueAcrossThreads) {
    // One vector per thread, and each body pushes only into ids[t], so the vectors themselves are
    // never written concurrently.
    std::vector<std::vector<std::string>> ids(kThreads);
    onThreads([&](int t) {
        for (int i = 0; i < 200; ++i) {
            auto query = GTLTestQuery::queryWithMethodName("drive.files.list");
            query->setMaxResults(i);
            ids[t].push_back(query->requestID());
        }
    });
    std::set<std::string> unique;
    for (auto& list : ids) unique.insert(list.begin(), list.end());
    // The set reaches 1600 only if no request ID repeats, either within one thread or across
    // threads.
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * 200));
}
