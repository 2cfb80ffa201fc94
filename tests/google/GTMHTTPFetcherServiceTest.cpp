// The fetcher service (per-host limits, priorities, fetchers of several
// threads), the fetch history and its cache (ETags, the byte budget,
// pruning that spares reserved records) and the fetchers' cookie jar.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

#include "FetcherTestSupport.h"
#include "google/GTMCookieStorage.h"
#include "google/GTMHTTPFetchHistory.h"
#include "google/GTMHTTPFetcherService.h"
#include "google/GTMURLCache.h"
#include "platform/Clock.h"

using namespace platform;
using namespace fetchtest;
using mocks::Reply;

namespace {

// The fixture's server holds replies until told, so a test can keep fetches running as long as it
// needs and free them one at a time.
class GTMHTTPFetcherServiceTest : public FetcherTest {
protected:
    // Routes /held/0 .. /held/n-1, each answering "i" once hold "h<i>" is released.
    void holdRoutes(int n) {
        // Route i answers with its own index as text, which lets tests check that each reply
        // reached its own fetcher.
        for (int i = 0; i < n; ++i)
            server_.route("GET", fmt::format("/held/{}", i), {.body = std::to_string(i), .hold = fmt::format("h{}", i)});
    }
    // Paths in the order the server received them.
    std::vector<std::string> requestedPaths() {
        std::vector<std::string> paths;
        for (auto& r : server_.requests()) paths.push_back(r.path);
        return paths;
    }
    // Waits for at least n requests, not exactly n, so later requests do not make the wait fail;
    // tests check exact counts separately.
    bool waitForRequests(std::size_t n) {
        return runUntil([&] { return server_.requests().size() >= n; });
    }
};

// Eleven fetches to one host under the default limit: ten run and one is delayed. The delayed
// fetcher already counts as fetching but has no connection yet.
TEST_F(GTMHTTPFetcherServiceTest, TheEleventhFetchToAHostWaitsForAFreeSlot) {
    holdRoutes(11);
    auto service = std::make_shared<GTMHTTPFetcherService>();
    std::vector<Reports> reports(11);
    std::vector<std::shared_ptr<GTMHTTPFetcher>> fetchers;
    for (int i = 0; i < 11; ++i) {
        fetchers.push_back(service->fetcherWithURLString(server_.url(fmt::format("/held/{}", i))));
        EXPECT_TRUE(fetchers.back()->beginFetchWithCompletionHandler(reports[i].block()));
    }
    EXPECT_EQ(service->numberOfRunningFetchers(), 10u);
    EXPECT_EQ(service->numberOfDelayedFetchers(), 1u);
    EXPECT_EQ(service->numberOfFetchers(), 11u);
    EXPECT_TRUE(fetchers[10]->isFetching());
    EXPECT_FALSE(fetchers[10]->connection());
    ASSERT_TRUE(waitForRequests(10));
    // Real time runs for 0.2 so that an eleventh request, had one been sent, would have time to
    // arrive before the count is read.
    runRealFor(0.2);
    EXPECT_EQ(server_.requests().size(), 10u) << "the eleventh waits";

    // Freeing fetch 3 ends it and opens one slot. The delayed /held/10 takes it, so the running
    // count is back to ten and nothing is left delayed.
    server_.release("h3");
    ASSERT_TRUE(runUntil([&] { return reports[3].done(); }));
    ASSERT_TRUE(waitForRequests(11));
    EXPECT_EQ(requestedPaths().back(), "/held/10");
    EXPECT_EQ(service->numberOfDelayedFetchers(), 0u);
    EXPECT_EQ(service->numberOfRunningFetchers(), 10u);

    // Every hold is released, h3 again among them, so no fetch is left waiting before the service
    // is drained.
    for (int i = 0; i < 11; ++i) server_.release(fmt::format("h{}", i));
    service->waitForCompletionOfAllFetchersWithTimeout(300);
    EXPECT_EQ(service->numberOfFetchers(), 0u);
    // Each reply body is its route's index, so every fetcher got its own route's answer.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(text(reports[i].data), std::to_string(i));
    // Once all fetches end, the service keeps no host in either table.
    EXPECT_TRUE(service->runningHosts().empty());
    EXPECT_TRUE(service->delayedHosts().empty());
}

TEST_F(GTMHTTPFetcherServiceTest, WithoutALimitAllRunAtOnce) {
    holdRoutes(11);
    auto service = std::make_shared<GTMHTTPFetcherService>();
    // A limit of 0 means no limit, so all eleven run at once.
    service->setMaxRunningFetchersPerHost(0);
    std::vector<Reports> reports(11);
    for (int i = 0; i < 11; ++i)
        service->fetcherWithURLString(server_.url(fmt::format("/held/{}", i)))->beginFetchWithCompletionHandler(reports[i].block());
    EXPECT_EQ(service->numberOfRunningFetchers(), 11u);
    ASSERT_TRUE(waitForRequests(11));
    for (int i = 0; i < 11; ++i) server_.release(fmt::format("h{}", i));
    service->waitForCompletionOfAllFetchersWithTimeout(300);
    EXPECT_EQ(service->numberOfFetchers(), 0u);
}

// With one slot, fetch 0 starts at once whatever its priority. The other four wait and start
// lowest priority number first, ties by arrival: 2 and 3 (-1), then 4 (0), then 1 (5), giving 0,
// 2, 3, 4, 1.
TEST_F(GTMHTTPFetcherServiceTest, DelayedFetchersStartByPriorityThenArrival) {
    holdRoutes(5);
    auto service = std::make_shared<GTMHTTPFetcherService>();
    service->setMaxRunningFetchersPerHost(1);
    std::vector<Reports> reports(5);
    const std::int64_t priorities[] = {0, 5, -1, -1, 0};
    for (int i = 0; i < 5; ++i) {
        auto fetcher = service->fetcherWithURLString(server_.url(fmt::format("/held/{}", i)));
        fetcher->setServicePriority(priorities[i]);
        fetcher->beginFetchWithCompletionHandler(reports[i].block());
    }
    EXPECT_EQ(service->numberOfDelayedFetchers(), 4u);
    // Each release lets the next one in.
    for (std::size_t n = 1; n <= 5; ++n) {
        // Each round waits for the n-th request, then turns its path's last segment into a hold
        // name (/held/2 into h2) and releases it, freeing the single slot for the next fetch.
        ASSERT_TRUE(waitForRequests(n));
        std::string last = requestedPaths().back();
        server_.release("h" + last.substr(last.rfind('/') + 1));
    }
    service->waitForCompletionOfAllFetchersWithTimeout(300);
    EXPECT_EQ(requestedPaths(),
              (std::vector<std::string>{"/held/0", "/held/2", "/held/3", "/held/4", "/held/1"}));
}

// Fetchers begun on another run loop's thread stay tied to it: their completion runs there, and a
// stop issued from this thread ends them there.
TEST_F(GTMHTTPFetcherServiceTest, FetchersOfAnotherThreadStartAndStopThere) {
    holdRoutes(3);
    auto service = std::make_shared<GTMHTTPFetcherService>();
    service->setMaxRunningFetchersPerHost(1);
    // RunLoop::spawn gives a thread with its own loop; postAndWait runs a block on it and returns
    // when the block is done.
    std::shared_ptr<RunLoop> other = RunLoop::spawn("fetch-thread");

    // The first fetch runs here; the second and third wait, begun on the
    // other thread.
    Reports mine;
    auto first = service->fetcherWithURLString(server_.url("/held/0"));
    first->beginFetchWithCompletionHandler(mine.block());
    // Atomics because the handler writes them on the other thread while this thread reads them.
    std::atomic<bool> secondDone{false};
    std::atomic<bool> secondOnItsThread{false};
    std::shared_ptr<GTMHTTPFetcher> second, third;
    other->postAndWait([&] {
        second = service->fetcherWithURLString(server_.url("/held/1"));
        // The handler keeps the loop pointer and checks isCurrent, so secondOnItsThread is true
        // only if the completion ran on the thread that began the fetch and brought "1" without
        // error.
        second->beginFetchWithCompletionHandler([&, loop = other.get()](const auto& data, const auto& error) {
            secondOnItsThread = loop->isCurrent() && !error && text(data) == "1";
            secondDone = true;
        });
        third = service->fetcherWithURLString(server_.url("/held/2"));
        // The third is stopped below, so any call to its handler fails the test.
        third->beginFetchWithCompletionHandler([](const auto&, const auto&) { ADD_FAILURE() << "stopped fetch reported"; });
    });
    // With the limit at one and the first fetch running, both fetches from the other thread wait.
    EXPECT_EQ(service->numberOfDelayedFetchers(), 2u);
    EXPECT_EQ(second->thread().get(), other.get());

    server_.release("h0");
    ASSERT_TRUE(runUntil([&] { return mine.done(); }));
    ASSERT_TRUE(waitForRequests(2));
    server_.release("h1");
    ASSERT_TRUE(runUntil([&] { return secondDone.load(); }));
    EXPECT_TRUE(secondOnItsThread.load());

    // The third started on the other thread; stopping everything from here
    // stops it there, and it reports nothing.
    ASSERT_TRUE(waitForRequests(3));
    service->stopAllFetchers();
    // isFetching is read on the other thread, where the third fetcher belongs.
    ASSERT_TRUE(runUntil([&] {
        bool fetching = true;
        other->postAndWait([&] { fetching = third->isFetching(); });
        return !fetching;
    }));
    EXPECT_EQ(service->numberOfFetchers(), 0u);
    // Releasing the third hold after the stop, then waiting 0.1, gives a late reply time to
    // arrive; the handler must still stay silent.
    server_.release("h2");
    runRealFor(0.1);
    // The fetchers are released on their own thread, and only then is that thread stopped.
    other->postAndWait([&] { second.reset(); third.reset(); });
    other->stop();
}

// Holds its service through a weak_ptr. The service is handed the authorizer with setAuthorizer,
// so a strong reference back could keep both alive. fetcherService() locks it and gives null once
// the link is dropped or the service is gone.
class CountingAuthorizer : public TestAuthorizer {
public:
    bool respondsToFetcherService() const override { return true; }
    std::shared_ptr<GTMHTTPFetcherServiceProtocol> fetcherService() const override { return service.lock(); }
    void setFetcherService(const std::weak_ptr<GTMHTTPFetcherServiceProtocol>& s) override { service = s; }
    std::weak_ptr<GTMHTTPFetcherServiceProtocol> service;
};

// A fetcher made by the service takes the service's user agent, timeout, authorizer, fetch
// history, credential and background flag, with cookies kept in the history.
TEST_F(GTMHTTPFetcherServiceTest, FetchersTakeTheServicesSettings) {
    server_.route("GET", "/s", {.body = "s"});
    auto service = std::make_shared<GTMHTTPFetcherService>();
    auto authorizer = std::make_shared<CountingAuthorizer>();
    service->setAuthorizer(authorizer);
    EXPECT_EQ(authorizer->fetcherService().get(), service.get());
    service->setUserAgent("Lantrel-Test/1.0");
    service->setTimeout(12);
    service->setCredential(URLCredential("u", "p"));
    service->setShouldFetchInBackground(true);

    auto fetcher = service->fetcherWithURLString(server_.url("/s"));
    EXPECT_EQ(fetcher->mutableRequest()->valueForHTTPHeaderField("User-Agent"), "Lantrel-Test/1.0");
    EXPECT_EQ(fetcher->mutableRequest()->timeoutInterval(), 12);
    EXPECT_EQ(fetcher->authorizer(), authorizer);
    EXPECT_EQ(fetcher->fetchHistory(), service->fetchHistory());
    EXPECT_EQ(fetcher->cookieStorageMethod(), kGTMHTTPFetcherCookieStorageMethodFetchHistory);
    EXPECT_EQ(fetcher->credential()->user(), "u");
    EXPECT_TRUE(fetcher->shouldFetchInBackground());
    EXPECT_EQ(fetcher->service().get(), service.get());

    URLRequest own = request(server_.url("/s"));
    own.setValue("Mine/2", "User-Agent");
    // A request that sets its own User-Agent keeps it rather than getting the service's.
    EXPECT_EQ(service->fetcherWithRequest(own)->mutableRequest()->valueForHTTPHeaderField("User-Agent"), "Mine/2");

    auto replacement = std::make_shared<CountingAuthorizer>();
    service->setAuthorizer(replacement);
    // Replacing the authorizer clears the old one's link, so its fetcherService() now gives null.
    EXPECT_EQ(authorizer->fetcherService(), nullptr) << "the old authorizer is detached";
    EXPECT_EQ(replacement->fetcherService().get(), service.get());

    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    ASSERT_TRUE(runUntil([&] { return reports.done(); }));
    EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer t1");
}

// ---- fetch history

TEST_F(GTMHTTPFetcherServiceTest, ETagsAreSentBackOnlyWhenRemembered) {
    server_.route("GET", "/e", {.headers = {{"Etag", "\"abc\""}}, .body = "tagged"});
    auto service = std::make_shared<GTMHTTPFetcherService>();
    // Clears the recorded requests, fetches /e twice, waiting each time for completion, and
    // returns the If-None-Match of the second request.
    auto fetchTwice = [&] {
        server_.clearRequests();
        for (int i = 0; i < 2; ++i) {
            Reports reports;
            service->fetcherWithURLString(server_.url("/e"))->beginFetchWithCompletionHandler(reports.block());
            EXPECT_TRUE(runUntil([&] { return reports.done(); }));
        }
        return server_.requests().at(1).header("If-None-Match");
    };
    EXPECT_EQ(fetchTwice(), std::nullopt) << "a default history adds nothing";
    service->setShouldRememberETags(true);
    fetchTwice();
    EXPECT_EQ(fetchTwice(), "\"abc\"");
    // Bodies are not kept unless asked for.
    auto record = service->fetchHistory()->etaggedDataCache()->responses().begin()->second;
    EXPECT_FALSE(record->data());
    // Turning ETag memory off empties the cache.
    service->setShouldRememberETags(false);
    EXPECT_TRUE(service->fetchHistory()->etaggedDataCache()->responses().empty());

    // A caller's own If-None-Match makes the history forget its record.
    service->setShouldCacheETaggedData(true);
    // Caching ETagged data turns ETag memory back on with it.
    EXPECT_TRUE(service->shouldRememberETags());
    fetchTwice();
    URLRequest own = request(server_.url("/e"));
    own.setValue("\"mine\"", "If-None-Match");
    auto fetcher = service->fetcherWithRequest(own);
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    EXPECT_TRUE(runUntil([&] { return reports.done(); }));
    // The caller's own value is sent unchanged, not the remembered "abc".
    EXPECT_EQ(server_.requests().back().header("If-None-Match"), "\"mine\"");
}

// The default capacity is 1048576 bytes (2^20). A body of exactly that size is refused and one
// byte less is kept, so a stored body must be strictly below the capacity.
TEST(GTMURLCache, TheBudgetRefusesABodyOfItsOwnSize) {
    GTMURLCache cache;
    EXPECT_EQ(cache.memoryCapacity(), 1048576u);
    URLRequest r = request("https://127.0.0.1/big");
    HTTPURLResponse response(r.url(), 200, {{"Etag", "\"1\""}});
    cache.storeCachedResponse(std::make_shared<GTMCachedURLResponse>(response, Data(1048576, 'x')), r);
    EXPECT_EQ(cache.cachedResponseForRequest(r), nullptr);
    EXPECT_EQ(cache.totalDataSize(), 0u);
    cache.storeCachedResponse(std::make_shared<GTMCachedURLResponse>(response, Data(1048575, 'x')), r);
    ASSERT_NE(cache.cachedResponseForRequest(r), nullptr);
    EXPECT_EQ(cache.totalDataSize(), 1048575u);
    // A new record that is too large still replaces (removes) the old one.
    cache.storeCachedResponse(std::make_shared<GTMCachedURLResponse>(response, Data(2000000, 'x')), r);
    EXPECT_EQ(cache.cachedResponseForRequest(r), nullptr);
    EXPECT_EQ(cache.totalDataSize(), 0u);
}

// A manual clock, advanced one second after each store, makes use times distinct. Timeline: a at
// 0, b at 1, c at 2; at 3 a is read and b reserved; d at 4 takes the total to 1200 of 1000, and c
// goes because b, though older, is reserved.
TEST(GTMURLCache, PruningTakesTheLeastRecentlyUsedAndSparesReservations) {
    ManualTimeScope time;
    GTMURLCache cache(1000);
    auto store = [&](const std::string& name, std::size_t size) {
        URLRequest r = request("https://127.0.0.1/" + name);
        cache.storeCachedResponse(
            std::make_shared<GTMCachedURLResponse>(HTTPURLResponse(r.url(), 200, {{"Etag", name}}), Data(size, 'x')), r);
        Clock::advance(1);
    };
    auto has = [&](const std::string& name) {
        return cache.responses().count(URLRequest(*URL::parse("https://127.0.0.1/" + name)).url().absoluteString()) > 0;
    };
    store("a", 300);
    store("b", 300);
    store("c", 300);
    // "a" is used again; "b" is out in a conditional request.
    cache.cachedResponseForRequest(request("https://127.0.0.1/a"));
    cache.cachedResponseForRequest(request("https://127.0.0.1/b"))->setReservationDate(Date::now());
    Clock::advance(1);
    store("d", 300);  // 1200 bytes: one must go; "c" is the oldest unreserved
    EXPECT_TRUE(has("a"));
    EXPECT_TRUE(has("b"));
    EXPECT_FALSE(has("c"));
    EXPECT_TRUE(has("d"));
    // a, b and d remain, 300 each.
    EXPECT_EQ(cache.totalDataSize(), 900u);

    // A reservation older than the interval no longer protects.
    Clock::advance(61);
    // After 61 more seconds, b's reservation no longer counts; at 300 bytes only one record fits,
    // and d, used last, is the one kept.
    cache.setMemoryCapacity(300);  // lowering prunes at once
    EXPECT_EQ(cache.totalDataSize(), 300u);
    EXPECT_TRUE(has("d")) << "the most recently used stays";
    // Raising the capacity keeps the records already there.
    cache.setMemoryCapacity(5000);  // raising prunes nothing
    EXPECT_EQ(cache.totalDataSize(), 300u);
}

// Capacity 1000; a 200 with Etag "7" stores the body "body" under the URL.
TEST(GTMHTTPFetchHistory, CachedDataEndsTheReservation) {
    GTMHTTPFetchHistory history(1000, true);
    URLRequest r = request("https://127.0.0.1/doc");
    history.updateFetchHistoryWithRequest(r, HTTPURLResponse(r.url(), 200, {{"Etag", "\"7\""}}), toData("body"));
    URLRequest next = request("https://127.0.0.1/doc");
    // The next request gets the remembered ETag and a cache policy that ignores local cached data,
    // and the record becomes reserved.
    history.updateRequest(next, true);
    EXPECT_EQ(next.valueForHTTPHeaderField("If-None-Match"), "\"7\"");
    EXPECT_EQ(next.cachePolicy(), URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    auto record = history.etaggedDataCache()->cachedResponseForRequest(r);
    EXPECT_TRUE(record->reservationDate());
    // A 304 leaves the record; the body is taken and the reservation ends.
    history.updateFetchHistoryWithRequest(r, HTTPURLResponse(r.url(), 304, {{"Etag", "\"7\""}}), std::nullopt);
    // The 304 carries no body; the cached four bytes answer for it.
    EXPECT_EQ(toString(*history.cachedDataForRequest(r)), "body");
    EXPECT_FALSE(record->reservationDate());
    // A POST gets no If-None-Match; an answer without an Etag forgets the URL.
    URLRequest post = request("https://127.0.0.1/doc");
    // Passing false leaves the request without If-None-Match.
    history.updateRequest(post, false);
    EXPECT_FALSE(post.valueForHTTPHeaderField("If-None-Match"));
    // An answer without an Etag removes the URL's record from the history.
    history.updateFetchHistoryWithRequest(r, HTTPURLResponse(r.url(), 200, {{"X", "y"}}), toData("new"));
    EXPECT_FALSE(history.cachedDataForRequest(r));
    // The record, still held here by shared_ptr, describes its four bytes ("body") after the
    // history dropped it.
    EXPECT_NE(record->description().find("bytes:4"), std::string::npos);
}

// ---- cookie jar

HTTPCookie cookie(std::string name, std::string domain, std::string path = "/", bool secure = false,
                  std::optional<double> expiresIn = std::nullopt) {
    // Every cookie has the value "v". expiresIn is seconds from now, negative for a cookie already
    // expired, and leaving it out gives no expiry date. create's result is dereferenced, so the
    // properties must be ones it accepts.
    HTTPCookie::Properties p;
    p.name = std::move(name);
    p.value = "v";
    p.domain = std::move(domain);
    p.path = std::move(path);
    p.secure = secure;
    if (expiresIn) p.expiresDate = Date{Date::now().secondsSince1970 + *expiresIn};
    return *HTTPCookie::create(p);
}

// A leading dot lets a domain match its host and subdomains at a dot boundary, while a domain
// without one matches only that host, in any case. A path matches as a prefix of the URL path, so
// "/a" also covers "/ab". A secure cookie goes only over https, and localhost.local or localhost
// both match localhost.
TEST(GTMCookieStorage, WhichCookiesGoWhere) {
    struct Case {
        HTTPCookie c;
        std::string url;
        bool goes;
    };
    const std::vector<Case> cases = {
        {cookie("a", ".example.com"), "https://example.com/", true},
        {cookie("a", ".example.com"), "https://www.example.com/x", true},
        {cookie("a", ".ample.com"), "https://example.com/", false},  // a dot boundary, not a suffix
        {cookie("a", "example.com"), "https://www.example.com/", false},  // host-only
        {cookie("a", "example.com"), "https://EXAMPLE.com/", true},
        {cookie("a", ".example.com", "/a"), "https://example.com/a/b", true},
        {cookie("a", ".example.com", "/a"), "https://example.com/ab", true},
        {cookie("a", ".example.com", "/a"), "https://example.com/b", false},
        {cookie("a", ".example.com", "/", true), "http://example.com/", false},
        {cookie("a", ".example.com", "/", true), "https://example.com/", true},
        {cookie("a", "localhost.local"), "http://localhost/", true},
        {cookie("a", "localhost"), "http://localhost/", true},
    };
    for (const Case& c : cases) {
        // A fresh jar per case, so only that case's cookie can match.
        GTMCookieStorage jar;
        jar.setCookies({c.c});
        EXPECT_EQ(jar.cookiesForURL(*URL::parse(c.url)).size(), c.goes ? 1u : 0u)
            << c.c.domain() << c.c.path() << " -> " << c.url;
    }
}

TEST(GTMCookieStorage, ReplacingExpiringAndDeleting) {
    ManualTimeScope time;
    GTMCookieStorage jar;
    jar.setCookies({cookie("a", ".example.com"), cookie("b", ".example.com", "/", false, 10)});
    // Cookies count as the same when name, domain and path agree, and the replacement goes to the
    // end of the stored order.
    jar.setCookies({cookie("a", ".example.com")});  // same name, domain, path: replaced
    EXPECT_EQ(jar.cookies().size(), 2u);
    URL url = *URL::parse("https://example.com/");
    auto sent = jar.cookiesForURL(url);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name(), "b");  // stored order: the replacement came last
    // After 11 seconds b, set to expire in 10, is gone both from the answer for the URL and from
    // the stored list.
    Clock::advance(11);
    EXPECT_EQ(jar.cookiesForURL(url).size(), 1u);
    EXPECT_EQ(jar.cookies().size(), 1u);
    // An already expired cookie only removes its stored twin.
    jar.setCookies({cookie("a", ".example.com", "/", false, -5)});
    EXPECT_TRUE(jar.cookies().empty());
    jar.setCookies({cookie("c", ".example.com")});
    EXPECT_TRUE(jar.cookieMatchingCookie(cookie("c", ".example.com")));
    // Matching goes by name, domain and path, so the same name on another path finds nothing.
    EXPECT_FALSE(jar.cookieMatchingCookie(cookie("c", ".example.com", "/other")));
    jar.deleteCookie(cookie("c", ".example.com"));
    EXPECT_TRUE(jar.cookies().empty());
}

// Four threads each set 200 cookies under ten names of their own (c<t>_0 to c<t>_9) while reading
// the jar. Repeats replace, so 4 × 10 = 40 distinct cookies must remain.
TEST(GTMCookieStorage, SharedByThreads) {
    GTMCookieStorage jar;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                jar.setCookies({cookie(fmt::format("c{}_{}", t, i % 10), ".example.com")});
                jar.cookiesForURL(*URL::parse("https://example.com/"));
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(jar.cookies().size(), 40u);
}

}  // namespace
