/*
 * Exercises NotificationCenter: registration with a name and an object filter, synchronous
 * delivery on the posting thread, changes to the observer list while a post is being delivered,
 * removal by token or by owner, deferred delivery through the main RunLoop, and posting from
 * several threads while another thread adds and removes observers. Most tests build their own
 * center. Only the main-thread test uses defaultCenter, and it removes its observer before
 * returning because the handler captures locals by reference.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

using namespace platform;

TEST(NotificationCenter, ObserversAreFilteredByNameAndObject) {
    NotificationCenter center;
    // Only the addresses matter: they tell the two posters apart, and the int values are never
    // read.
    int fetcher = 0, otherFetcher = 0;  // two posting objects
    struct Case {
        const char* observer;
        std::string name;
        const void* object;
    };
    // An empty name matches any name and a null object matches any object, so "everything"
    // receives every post below.
    const std::vector<Case> observers = {
        {"started, any object", "Started", nullptr},
        {"started, fetcher", "Started", &fetcher},
        {"any name, fetcher", "", &fetcher},
        {"everything", "", nullptr},
        {"stopped, other", "Stopped", &otherFetcher},
    };
    std::vector<std::string> calls;
    for (auto& c : observers) {
        // c refers into observers, which lives until the end of the test, so the handler can still
        // read its label when a post arrives.
        center.addObserver(c.name, c.object, [&calls, &c](const Notification&) { calls.push_back(c.observer); });
    }
    struct Post {
        std::string name;
        const void* object;
        std::vector<std::string> expected;
    };
    // Each expected list follows registration order. A post with a null object reaches only
    // observers that also gave no object, so "started, fetcher" is not called for the third post.
    const std::vector<Post> posts = {
        {"Started", &fetcher, {"started, any object", "started, fetcher", "any name, fetcher", "everything"}},
        {"Started", &otherFetcher, {"started, any object", "everything"}},
        {"Started", nullptr, {"started, any object", "everything"}},
        {"Stopped", &fetcher, {"any name, fetcher", "everything"}},
        {"Stopped", &otherFetcher, {"everything", "stopped, other"}},
        {"Other", nullptr, {"everything"}},
    };
    for (auto& p : posts) {
        calls.clear();
        center.post(p.name, p.object);
        EXPECT_EQ(calls, p.expected) << p.name;
    }
}

TEST(NotificationCenter, DeliversNameObjectAndUserInfoOnThePostingThread) {
    NotificationCenter center;
    int sender = 0;
    Notification seen;
    std::thread::id deliveredOn;
    // The handler copies the whole notification so that name, object and userInfo can be checked
    // after the thread ends; join orders these writes before the checks.
    center.addObserver("Progress", nullptr, [&](const Notification& n) {
        seen = n;
        deliveredOn = std::this_thread::get_id();
    });
    std::thread::id postedOn;
    std::thread([&] {
        postedOn = std::this_thread::get_id();
        center.post("Progress", &sender, Value::dictionary({{"bytes", 42}}));
    }).join();
    EXPECT_EQ(deliveredOn, postedOn);
    EXPECT_EQ(seen.name, "Progress");
    EXPECT_EQ(seen.object, &sender);
    EXPECT_EQ(seen.userInfo["bytes"].asInt(), 42);
}

TEST(NotificationCenter, RemovalAndAdditionDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationCenter::Token second, self;
    center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("first");
        // second is assigned before the first post, so this handler reads a valid token when it
        // runs, and second is never called.
        center.removeObserver(second);  // not yet called: must not be
        // An observer added during delivery is not called by the post in progress. On the second
        // post the one added by the first post runs, while the one added now waits; removing the
        // already removed second again must leave the rest intact.
        center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("added"); });
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("self");
        // self is read only when the handler runs, after its token has been stored. Once removed,
        // it is absent from the second post.
        center.removeObserver(self);  // removes itself while running
    });
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
    calls.clear();
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

TEST(NotificationCenter, RemovalByOwnerNameAndObject) {
    NotificationCenter center;
    int manager = 0, op1 = 0, op2 = 0;
    std::vector<std::string> calls;
    auto note = [&](std::string s) { return [&calls, s](const Notification&) { calls.push_back(s); }; };
    center.addObserver("Done", &op1, note("op1 done"), &manager);
    center.addObserver("Done", &op2, note("op2 done"), &manager);
    center.addObserver("Other", nullptr, note("other"), &manager);
    center.addObserver("Done", nullptr, note("unowned"));

    // Only the owner's observer for "Done" from &op1 goes; op2's and "Other" stay. Trace: posting
    // for &op1 now reaches only "unowned", and posting for &op2 reaches "op2 done" then "unowned",
    // in registration order.
    center.removeObserver(&manager, "Done", &op1);
    center.post("Done", &op1);
    center.post("Done", &op2);
    EXPECT_EQ(calls, (std::vector<std::string>{"unowned", "op2 done", "unowned"}));

    calls.clear();
    // With no name or object given, every observer of this owner is removed; the one registered
    // without an owner survives.
    center.removeObserver(&manager);
    center.post("Done", &op2);
    center.post("Other");
    EXPECT_EQ(calls, (std::vector<std::string>{"unowned"}));
}

TEST(NotificationCenter, PostOnMainThreadIsDeliveredLaterOnTheMainLoop) {
    auto& center = NotificationCenter::defaultCenter();
    std::atomic<int> calls{0};
    bool onMain = false;
    auto token = center.addObserver("MainThreadNote", nullptr, [&](const Notification& n) {
        onMain = RunLoop::isMainThread();
        EXPECT_EQ(n.userInfo["k"].asString(), "v");
        ++calls;
    });
    std::thread([&] {
        center.postOnMainThread({"MainThreadNote", nullptr, Value::dictionary({{"k", "v"}})});
    }).join();
    // postOnMainThread only queues delivery: nothing runs until the main RunLoop is spun, even
    // after the posting thread has ended.
    EXPECT_EQ(calls, 0);
    // runUntil spins the main loop until the handler has run once, giving up when its timeout
    // argument runs out.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls == 1; }, 30));
    EXPECT_TRUE(onMain);
    center.removeObserver(token);
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrationChurn) {
    NotificationCenter center;
    std::atomic<int> stable{0};
    // This observer is never removed, so it must see all 4 × 2000 = 8000 posts, however the churn
    // thread changes the list meanwhile.
    center.addObserver("Tick", nullptr, [&](const Notification&) { ++stable; });
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        int owner = 0;
        while (!stop) {
            // The address of owner tags each throwaway observer, so removeObserver(&owner) takes
            // it straight back out.
            center.addObserver("Tick", nullptr, [](const Notification&) {}, &owner);
            center.removeObserver(&owner);
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) center.post("Tick");
        });
    }
    for (auto& p : posters) p.join();
    stop = true;
    churn.join();
    EXPECT_EQ(stable, 8000);
}
