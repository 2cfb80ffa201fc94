// The HTTP fetcher against a TLS stand-in: how it starts, reports, retries,
// downloads into files, follows redirects, keeps cookies, answers
// authentication challenges and works with an authorizer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <thread>

#include "FetcherTestSupport.h"
#include "google/GTMCookieStorage.h"
#include "google/GTMHTTPFetchHistory.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "platform/ServiceSettings.h"
#include "platform/net/URLError.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/UIApplication.h"

using namespace platform;
using namespace fetchtest;
using mocks::MockServer;
using mocks::Reply;

namespace {

// Path to the helper module that the guarded servers load for the authentication-challenge tests.
// It is built from LANTREL_SOURCE_DIR, so it points into the source tree whatever the working
// directory of the test run.
const std::string kAuthModule = std::string(LANTREL_SOURCE_DIR) + "/tests/platform/net/helpers/http_auth.py";

// Shared fixture for the non-retry tests. It adds one helper on top of FetcherTest, which supplies
// server_, home_, request(), runUntil() and temporaryFiles() as they are used below.
class GTMHTTPFetcherTest : public FetcherTest {
protected:
    // Starts a fetch with both callbacks and runs until it reported.
    Reports fetch(const std::shared_ptr<GTMHTTPFetcher>& fetcher) {
        // Both reporting paths are registered before the fetch begins, so one report reaches both
        // the selector and the block. A failed wait is only an EXPECT, so the caller still gets
        // Reports back and can inspect it, even if it is incomplete.
        Reports reports;
        fetcher->setCompletionBlock(reports.block());
        // The delegate is a fresh shared_ptr<int> that nothing else holds, so the fetcher owns it
        // for the whole fetch.
        fetcher->beginFetchWithDelegate(std::make_shared<int>(0), reports.selector());
        EXPECT_TRUE(runUntil([&] { return reports.done(); }));
        return reports;
    }
};

TEST_F(GTMHTTPFetcherTest, ReportsOnceToSelectorThenBlockAndReleasesThem) {
    server_.route("GET", "/hello", {.body = "hello"});
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/hello"));
    // The weak_ptr is taken before the delegate is moved into the fetcher. After the report, the
    // test can then check that it was released without holding a strong reference itself.
    auto delegate = std::make_shared<int>(7);
    std::weak_ptr<int> weakDelegate = delegate;
    Reports reports;
    fetcher->setCompletionBlock(reports.block());
    // The log is attached before the fetch begins, so the started notification is recorded as
    // well.
    NotificationLog notes(fetcher.get());
    ASSERT_TRUE(fetcher->beginFetchWithDelegate(std::move(delegate), reports.selector()));
    EXPECT_TRUE(fetcher->isFetching());
    ASSERT_TRUE(runUntil([&] { return reports.done(); }));
    // A zero-length run lets work queued after the report finish before the release of the
    // delegate and the block is checked.
    RunLoop::current().runFor(0);
    EXPECT_EQ(reports.order, (std::vector<std::string>{"selector", "block"}));
    EXPECT_EQ(text(reports.data), "hello");
    EXPECT_FALSE(reports.error);
    EXPECT_EQ(fetcher->statusCode(), 200);
    // Five bytes is the length of "hello", the body the route answers with.
    EXPECT_EQ(fetcher->downloadedLength(), 5u);
    EXPECT_FALSE(fetcher->isFetching());
    EXPECT_TRUE(weakDelegate.expired()) << "the delegate is released after the report";
    EXPECT_FALSE(fetcher->completionBlock());
    EXPECT_EQ(notes.names, (std::vector<std::string>{kGTMHTTPFetcherStartedNotification,
                                                     kGTMHTTPFetcherStoppedNotification}));
    // Called after the fetch has already finished; its result is not checked here.
    fetcher->waitForCompletionWithTimeout(1);
}

TEST_F(GTMHTTPFetcherTest, MethodAndBodyOfTheStart) {
    // One start configuration: the method set on the request, an optional override header, an
    // optional body, whether that body goes in as a stream, and the method the server is expected
    // to see.
    struct Case {
        std::string method;
        std::optional<std::string> override;
        std::optional<std::string> body;
        bool streamed;
        std::string sentMethod;
    };
    // A GET with a body goes out as POST, whether the body is data or a stream, even when the
    // override header says GET. PUT and PATCH keep their method, and the override header is passed
    // through as given.
    const std::vector<Case> cases = {
        {"GET", std::nullopt, std::nullopt, false, "GET"},
        {"GET", std::nullopt, "a=1", false, "POST"},
        {"PUT", std::nullopt, "a=1", false, "PUT"},
        {"DELETE", std::nullopt, std::nullopt, false, "DELETE"},
        {"GET", "GET", "a=1", false, "POST"},
        {"PATCH", "PATCH", "a=1", false, "PATCH"},
        {"GET", std::nullopt, "streamed body", true, "POST"},
    };
    // The "*" route answers every method, so each case gets a 200 whatever it sends.
    server_.route("*", "/echo", {.body = "ok"});
    for (const Case& c : cases) {
        // The request log is cleared per case, so requests().at(0) is this case's request; at()
        // throws rather than reading past the end if nothing arrived.
        server_.clearRequests();
        URLRequest r = request(server_.url("/echo"));
        r.setHTTPMethod(c.method);
        if (c.override) r.setValue(*c.override, "X-HTTP-Method-Override");
        auto fetcher = GTMHTTPFetcher::fetcherWithRequest(r);
        if (c.body && c.streamed)
            fetcher->setPostStream(InputStream::withData(toData(*c.body)));
        else if (c.body)
            fetcher->setPostData(toData(*c.body));
        Reports reports = fetch(fetcher);
        ASSERT_FALSE(reports.error) << c.method;
        auto sent = server_.requests().at(0);
        EXPECT_EQ(sent.method, c.sentMethod) << c.method << " " << c.body.value_or("-");
        // A case without a body expects the server to see an empty body.
        EXPECT_EQ(sent.body, c.body.value_or("")) << c.method;
        // header() returns an optional, so a case without an override also checks that the header
        // is absent.
        EXPECT_EQ(sent.header("X-HTTP-Method-Override"), c.override);
    }
}

// Before a fetch the maximum reads -1, meaning none has been chosen. After one fetch it resolves
// to 60 s for GET and HEAD and to 600 s for DELETE and POST, while an explicitly set value is
// kept.
TEST_F(GTMHTTPFetcherTest, RetryMaximumDependsOnTheMethod) {
    server_.route("*", "/m", {.body = "ok"});
    struct Case {
        std::string method;
        double explicitMax;
        double expected;
    };
    for (const Case& c : {Case{"GET", 0, 60.0}, Case{"HEAD", 0, 60.0}, Case{"DELETE", 0, 600.0},
                          Case{"POST", 0, 600.0}, Case{"GET", 30, 30.0}}) {
        URLRequest r = request(server_.url("/m"));
        r.setHTTPMethod(c.method);
        auto fetcher = GTMHTTPFetcher::fetcherWithRequest(r);
        fetcher->setRetryEnabled(true);
        EXPECT_EQ(fetcher->maxRetryInterval(), -1.0);
        // Whatever the default minimum is, the test only requires that it lies between 1 and 2
        // seconds.
        EXPECT_GE(fetcher->minRetryInterval(), 1.0);
        EXPECT_LE(fetcher->minRetryInterval(), 2.0);
        if (c.explicitMax > 0) fetcher->setMaxRetryInterval(c.explicitMax);
        // The fetch result is ignored; only the maximum it settles on is checked.
        fetch(fetcher);
        EXPECT_EQ(fetcher->maxRetryInterval(), c.expected) << c.method;
    }
}

TEST_F(GTMHTTPFetcherTest, StatusErrorsCarryTheBodyUnderData) {
    // These three routes cover a 404 with a body, a 404 without a body and a 500, so both codes
    // and the empty-body case get checked.
    server_.route("GET", "/missing", {.status = 404, .body = "{\"error\": \"not here\"}"});
    server_.route("GET", "/empty", {.status = 404});
    server_.route("GET", "/broken", {.status = 500, .body = "oops"});
    for (std::string path : {"/missing", "/empty", "/broken"}) {
        auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url(path));
        fetcher->setRetryEnabled(true);  // neither 404 nor 500 is retried
        Reports reports = fetch(fetcher);
        ASSERT_TRUE(reports.error) << path;
        EXPECT_EQ(reports.error->domain, kGTMHTTPFetcherStatusDomain);
        EXPECT_EQ(reports.error->code, path == "/broken" ? 500 : 404);
        EXPECT_EQ(fetcher->retryCount(), 0u);
        // get() returns null when the key is absent. An empty error body adds no data key, while a
        // non-empty one is carried as raw bytes.
        const Value* data = reports.error->userInfo.get(kGTMHTTPFetcherStatusDataKey);
        if (path == "/empty") {
            EXPECT_EQ(data, nullptr);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(toString(data->asData()), path == "/broken" ? "oops" : "{\"error\": \"not here\"}");
        }
        EXPECT_EQ(reports.calls(), 2);  // selector and block, one report
    }
}

// Retries on the clock seam: the back-off waits pass in no time. The clock
// moves only while a fetch waits for its retry (or, for a silent server,
// once the request is out), so nothing else can time out meanwhile.
class RetryTest : public GTMHTTPFetcherTest {
protected:
    // Every retry test installs the same RandomSourceScope, built from 7, alongside the manual
    // clock held in time_.
    RetryTest() : random_(7) {}
    // Runs until the fetch reported; `idle` answers how far to move the
    // clock when the fetch is neither reporting nor waiting for a retry.
    void driveUntilReported(const std::shared_ptr<GTMHTTPFetcher>& fetcher, Reports& reports,
                            const std::function<double()>& idle = [] { return 0.0; }) {
        // The log is created per call, so the counts below cover only notifications posted while
        // this drive runs.
        NotificationLog notes(fetcher.get());
        // Bounded at 3000 rounds of 10 ms of real time, about 30 s, before the final assertion
        // gives up.
        for (int i = 0; i < 3000 && !reports.done(); ++i) {
            runRealFor(0.01);
            if (reports.done()) break;
            auto started = std::count(notes.names.begin(), notes.names.end(), kGTMHTTPFetcherRetryDelayStartedNotification);
            auto stopped = std::count(notes.names.begin(), notes.names.end(), kGTMHTTPFetcherRetryDelayStoppedNotification);
            // More started than stopped delay notifications means a retry wait is pending. Moving
            // the clock by the last interval fires it; after the first 503, for example, started
            // is 1, stopped is 0, and the clock jumps by the minimum interval.
            if (started > stopped)
                Clock::advance(fetcher->lastRetryInterval());
            else if (double seconds = idle(); seconds > 0)
                Clock::advance(seconds);
        }
        // An ASSERT in a void helper only leaves the helper, so callers still run their own checks
        // on the reports.
        ASSERT_TRUE(reports.done());
    }
    // time_ is declared before random_, so the manual clock is installed first and removed last.
    ManualTimeScope time_;
    RandomSourceScope random_;
};

TEST_F(RetryTest, ServiceUnavailableIsRetriedWithGrowingWaits) {
    // The counted route answers 503 for the first three requests; after that the plain route
    // answers "finally", giving exactly three retries.
    server_.route("GET", "/busy", {.body = "finally"});
    server_.route("GET", "/busy", {.status = 503, .body = "later"}, 3);
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/busy"));
    fetcher->setRetryEnabled(true);
    double min = fetcher->minRetryInterval();
    std::vector<double> waits;
    std::vector<bool> suggestions;
    // Records each suggestion and the wait about to be used. Returning the suggestion leaves the
    // fetcher's own decision in force.
    fetcher->setRetryBlock([&](bool suggested, const Error& e) {
        suggestions.push_back(suggested);
        EXPECT_EQ(e.code, 503);
        waits.push_back(fetcher->nextRetryInterval());
        return suggested;
    });
    NotificationLog notes(fetcher.get());
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    driveUntilReported(fetcher, reports);
    EXPECT_FALSE(reports.error);
    EXPECT_EQ(text(reports.data), "finally");
    EXPECT_EQ(fetcher->retryCount(), 3u);
    EXPECT_EQ(suggestions, (std::vector<bool>{true, true, true}));
    // Each wait doubles the previous one, the default retry factor of 2: min, 2·min, 4·min.
    EXPECT_EQ(waits, (std::vector<double>{min, min * 2, min * 4}));
    EXPECT_EQ(std::count(notes.names.begin(), notes.names.end(), kGTMHTTPFetcherRetryDelayStartedNotification), 3);
    // Four starts and four stops: one pair for the first request and one for each of the three
    // retries.
    EXPECT_EQ(std::count(notes.names.begin(), notes.names.end(), kGTMHTTPFetcherStartedNotification), 4);
    EXPECT_EQ(std::count(notes.names.begin(), notes.names.end(), kGTMHTTPFetcherStoppedNotification), 4);
    EXPECT_EQ(reports.calls(), 1);
}

TEST_F(RetryTest, RetriesEndWhenTheNextWaitReachesTheMaximum) {
    server_.route("GET", "/down", {.status = 504});
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/down"));
    fetcher->setRetryEnabled(true);
    fetcher->setMinRetryInterval(1);
    fetcher->setMaxRetryInterval(10);
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    driveUntilReported(fetcher, reports);
    // Waits 1, 2, 4, 8; the next (16, capped to 10) is not below 10.
    EXPECT_EQ(fetcher->retryCount(), 4u);
    ASSERT_TRUE(reports.error);
    EXPECT_EQ(reports.error->code, 504);
    // Five requests: the first one plus the four retries counted above.
    EXPECT_EQ(server_.requests().size(), 5u);
}

TEST_F(RetryTest, TransportErrorsThatAreRetried) {
    // A silent server times out (-1001); a body cut short loses the
    // connection (-1005). Both are retried, then succeed.
    server_.route("GET", "/silent", {.body = "awake"});
    // The counted route leaves only the first request unanswered; the retry gets "awake".
    server_.route("GET", "/silent", {.silent = true}, 1);
    server_.route("GET", "/cut", {.body = "whole body"});
    // Only the first request is cut after 3 bytes; the retry receives the whole body.
    server_.route("GET", "/cut", {.body = "whole body", .closeAfter = 3}, 1);
    for (std::string path : {"/silent", "/cut"}) {
        URLRequest r = request(server_.url(path));
        // A 5 s timeout, matching the single 5 s jump the idle callback makes for the silent path.
        r.setTimeoutInterval(5);
        auto fetcher = GTMHTTPFetcher::fetcherWithRequest(r);
        fetcher->setRetryEnabled(true);
        std::vector<std::int64_t> codes;
        fetcher->setRetryBlock([&](bool suggested, const Error& e) {
            codes.push_back(e.code);
            EXPECT_EQ(e.domain, kURLErrorDomain);
            EXPECT_TRUE(suggested);
            return suggested;
        });
        Reports reports;
        server_.clearRequests();
        fetcher->beginFetchWithCompletionHandler(reports.block());
        bool timedOut = false;
        // Moves the clock only for /silent, only once, and only after the request has reached the
        // server. Jumping earlier could expire the timeout before the server sees anything.
        driveUntilReported(fetcher, reports, [&] {
            if (path != "/silent" || timedOut || server_.requests().empty()) return 0.0;
            timedOut = true;
            return 5.0;
        });
        EXPECT_EQ(text(reports.data), path == "/cut" ? "whole body" : "awake") << path;
        // Exactly one retry per path, with the transport error code that path produces.
        EXPECT_EQ(codes, std::vector<std::int64_t>{path == "/cut" ? kURLErrorNetworkConnectionLost : kURLErrorTimedOut});
    }
}

TEST_F(RetryTest, OfflineIsNotRetried) {
    server_.route("GET", "/never", {.silent = true});
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/never"));
    fetcher->setRetryEnabled(true);
    std::optional<bool> suggestion;
    fetcher->setRetryBlock([&](bool suggested, const Error&) {
        suggestion = suggested;
        return suggested;
    });
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    // The test waits until the request is out, so connection() exists to be failed by hand.
    ASSERT_TRUE(runUntil([&] { return !server_.requests().empty(); }));
    // The connection reports that the machine is offline.
    fetcher->didFailWithError(*fetcher->connection(), makeURLError(kURLErrorNotConnectedToInternet));
    ASSERT_TRUE(reports.done());
    EXPECT_EQ(suggestion, false);
    EXPECT_EQ(reports.error->code, kURLErrorNotConnectedToInternet);
    EXPECT_EQ(fetcher->retryCount(), 0u);
    EXPECT_FALSE(fetcher->isFetching());
}

TEST_F(RetryTest, DelegateAndBlockHaveTheLastWord) {
    // A 418 is not suggested for retry, so only the callbacks below can cause a retry.
    server_.route("GET", "/teapot", {.status = 418});
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/teapot"));
    fetcher->setRetryEnabled(true);
    std::vector<std::string> asked;
    // The selector is asked first, and its answer reaches the block as the suggestion. Round one:
    // the selector sees false and returns true (count 0), the block passes true, and the fetch
    // retries. Round two: the count is 1, so the selector returns false and the block passes it
    // on.
    fetcher->setRetrySelector([&](GTMHTTPFetcher& f, bool suggested, const Error&) {
        asked.push_back(fmt::format("selector {}", suggested));
        return f.retryCount() < 1;  // one retry, then give up
    });
    fetcher->setRetryBlock([&](bool suggested, const Error&) {
        asked.push_back(fmt::format("block {}", suggested));
        return suggested;
    });
    Reports reports;
    fetcher->setCompletionBlock(reports.block());
    fetcher->beginFetchWithDelegate(std::make_shared<int>(1), reports.selector());
    driveUntilReported(fetcher, reports);
    EXPECT_EQ(asked, (std::vector<std::string>{"selector false", "block true", "selector false", "block false"}));
    EXPECT_EQ(fetcher->retryCount(), 1u);
    EXPECT_EQ(reports.error->code, 418);
}

TEST_F(RetryTest, StopDuringTheWaitCancelsTheTimerAndReportsNothing) {
    server_.route("GET", "/busy", {.status = 503});
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/busy"));
    fetcher->setRetryEnabled(true);
    NotificationLog notes(fetcher.get());
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    // The wait ends as soon as the first retry wait begins, so the stop below lands inside the
    // delay.
    ASSERT_TRUE(runUntil([&] {
        return std::count(notes.names.begin(), notes.names.end(), kGTMHTTPFetcherRetryDelayStartedNotification) == 1;
    }));
    EXPECT_TRUE(fetcher->isFetching());
    fetcher->stopFetching();
    // Stopping posts the delay-stopped notification synchronously, before stopFetching returns.
    EXPECT_EQ(notes.names.back(), kGTMHTTPFetcherRetryDelayStoppedNotification);
    EXPECT_FALSE(fetcher->isFetching());
    // A 100 s jump would fire any retry timer still armed. Neither a report nor a second request
    // follows, so the timer is gone.
    Clock::advance(100);
    runRealFor(0.05);
    EXPECT_FALSE(reports.done());
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(RetryTest, ExpiredBackgroundTaskReportsOnce) {
    // The route never answers, so only the expiry of the background task can end this fetch.
    server_.route("GET", "/slow", {.silent = true});
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/slow"));
    fetcher->setShouldFetchInBackground(true);
    // Counts are compared against the number at entry, so tasks left by other code don't matter.
    std::size_t before = UIApplication::sharedApplication().backgroundTaskCount();
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    EXPECT_EQ(UIApplication::sharedApplication().backgroundTaskCount(), before + 1);
    ASSERT_TRUE(runUntil([&] { return !server_.requests().empty(); }));
    // Expiring the task ends the fetch at once with the background-expiration error and returns
    // the task it took.
    UIApplication::sharedApplication().expireBackgroundTasksForTesting();
    ASSERT_TRUE(reports.done());
    EXPECT_EQ(reports.error->domain, kGTMHTTPFetcherErrorDomain);
    EXPECT_EQ(reports.error->code, kGTMHTTPFetcherErrorBackgroundExpiration);
    EXPECT_EQ(UIApplication::sharedApplication().backgroundTaskCount(), before);
    EXPECT_FALSE(fetcher->isFetching());
    // Runs on so that a late failure of the connection would show up as a second report.
    runRealFor(0.05);
    EXPECT_EQ(reports.calls(), 1);
}

TEST_F(GTMHTTPFetcherTest, FailuresToBegin) {
    // No request.
    auto none = GTMHTTPFetcher::fetcherWithRequest(std::nullopt);
    Reports a;
    EXPECT_FALSE(none->beginFetchWithCompletionHandler(a.block()));
    ASSERT_TRUE(a.done());
    EXPECT_EQ(a.error->domain, kGTMHTTPFetcherErrorDomain);
    EXPECT_EQ(a.error->code, kGTMHTTPFetcherErrorDownloadFailed);
    EXPECT_FALSE(none->completionBlock());

    // No connection comes back: the temporary download file goes too.
    GTMHTTPFetcher::setConnectionClass([](const URLRequest&, auto, bool) { return nullptr; });
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/x"));
    fetcher->setDownloadPath(home_ / "x.bin");
    Reports b;
    EXPECT_FALSE(fetcher->beginFetchWithCompletionHandler(b.block()));
    ASSERT_TRUE(b.done());
    EXPECT_EQ(b.error->code, kGTMHTTPFetcherErrorDownloadFailed);
    // That temporary file is deleted, and the fetcher forgets its path.
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(fetcher->temporaryDownloadPath());

    // The authorizer's error passes unchanged.
    GTMHTTPFetcher::setConnectionClass(nullptr);
    auto authorized = GTMHTTPFetcher::fetcherWithURLString(server_.url("/x"));
    auto authorizer = std::make_shared<TestAuthorizer>();
    authorizer->failWith = Error("com.google.GTMOAuth2", -1001);
    authorized->setAuthorizer(authorizer);
    Reports c;
    // Fails only if begin returns true and has not reported yet. A synchronous failure is accepted
    // whether begin returns false or true.
    EXPECT_FALSE(authorized->beginFetchWithCompletionHandler(c.block()) && !c.done());
    ASSERT_TRUE(c.done());
    // The authorizer's own domain and code reach the caller, not a fetcher error.
    EXPECT_EQ(*c.error, Error("com.google.GTMOAuth2", -1001));
    // After the failure the fetcher no longer holds the authorizer, and no request was sent.
    EXPECT_FALSE(authorized->authorizer());
    EXPECT_TRUE(server_.requests().empty());
}

// ---- downloads into files

TEST_F(GTMHTTPFetcherTest, DownloadIntoAFileIsWhatCurlGets) {
    server_.route("GET", "/big", {.generatedSize = 3'000'000});
    std::filesystem::path target = home_ / "Documents" / "big.bin";
    // An existing file at the target shows that a successful download replaces it.
    testsupport::writeFile(target, "the old file");
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/big"));
    fetcher->setDownloadPath(target);
    std::vector<bool> dataWasNil;
    // When the body goes to a file, the received-data block is called with no data every time.
    fetcher->setReceivedDataBlock([&](const std::optional<Data>& d) { dataWasNil.push_back(!d); });
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    // The temporary file exists right after begin, in the application's temporary directory, with
    // owner-only permissions.
    ASSERT_TRUE(fetcher->temporaryDownloadPath());
    std::filesystem::path temporary = *fetcher->temporaryDownloadPath();
    EXPECT_EQ(temporary.parent_path(), ApplicationHome::temporaryDirectory());
    struct stat st{};
    ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(runUntil([&] { return reports.done(); }));
    ASSERT_FALSE(reports.error) << reports.error->description();
    // No data is handed back when the body went into the file.
    EXPECT_FALSE(reports.data);
    EXPECT_FALSE(dataWasNil.empty());
    EXPECT_TRUE(std::all_of(dataWasNil.begin(), dataWasNil.end(), [](bool b) { return b; }));
    EXPECT_EQ(fetcher->downloadedLength(), 3'000'000u);

    std::filesystem::path curled = home_ / "curl.bin";
    int status = 0;
    // An independent client fetches the same URL, trusting the same CA file, so the two files must
    // match byte for byte.
    testsupport::runCommand(fmt::format("curl -s --cacert '{}' -o '{}' '{}'", mocks::TestCertificates::get().caFile.string(),
                                        curled.string(), server_.url("/big")),
                            &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(testsupport::readFile(target) == testsupport::readFile(curled));
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(fetcher->temporaryDownloadPath());
}

TEST_F(GTMHTTPFetcherTest, ABodyKeptInMemoryIsBoundedOneIntoAFileIsNot) {
    // Limits bodies kept in memory to 64 KiB for this test.
    ServiceSettings::Override small("Replies", "MaximumLength", Value(std::int64_t{64 * 1024}));
    // Three ways past the limit: a chunked body with no announced length, an announced 8 GiB body,
    // and a 1 MiB body. Each fails with the data-length error.
    server_.route("GET", "/endless", {.generatedSize = 8ull << 30, .chunked = true});
    server_.route("GET", "/announced", {.generatedSize = 8ull << 30});
    server_.route("GET", "/big", {.generatedSize = 1u << 20});
    for (const char* path : {"/endless", "/announced", "/big"}) {
        Reports reports = fetch(GTMHTTPFetcher::fetcherWithURLString(server_.url(path)));
        ASSERT_TRUE(reports.error) << path;
        EXPECT_EQ(reports.error->domain, kURLErrorDomain) << path;
        EXPECT_EQ(reports.error->code, kURLErrorDataLengthExceedsMaximum) << path;
    }
    // The same 1 MiB body succeeds when it goes into a file, since the in-memory limit does not
    // apply there.
    std::filesystem::path target = home_ / "Documents" / "big.bin";
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/big"));
    fetcher->setDownloadPath(target);
    Reports reports = fetch(fetcher);
    ASSERT_FALSE(reports.error) << reports.error->description();
    EXPECT_EQ(std::filesystem::file_size(target), 1u << 20);
}

TEST_F(GTMHTTPFetcherTest, FailedOrStoppedDownloadsKeepTheOldFileAndLeaveNothing) {
    server_.route("GET", "/gone", {.status = 404, .body = "no such file"});
    // The connection closes after 10 of the 100000 bytes, so the transfer fails partway through.
    server_.route("GET", "/cut", {.body = std::string(100000, 'x'), .closeAfter = 10});
    // Held forever, so this fetch can only end by being stopped.
    server_.route("GET", "/held", {.body = "x", .hold = "never"});
    std::filesystem::path target = home_ / "Documents" / "keep.txt";
    for (std::string path : {"/gone", "/cut", "/held"}) {
        // The old content is rewritten per case, so each case starts from the same file.
        testsupport::writeFile(target, "the old file");
        auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url(path));
        fetcher->setDownloadPath(target);
        Reports reports;
        fetcher->beginFetchWithCompletionHandler(reports.block());
        if (path == "/held") {
            ASSERT_TRUE(runUntil([&] { return !server_.requests().empty(); }));
            server_.clearRequests();
            // A stopped fetch reports nothing, unlike the two failed ones.
            fetcher->stopFetching();
            EXPECT_FALSE(reports.done());
        } else {
            ASSERT_TRUE(runUntil([&] { return reports.done(); }));
            EXPECT_TRUE(reports.error) << path;
        }
        // In all three cases the old file is left untouched and no temporary file remains.
        EXPECT_EQ(testsupport::readFile(target), "the old file") << path;
        EXPECT_TRUE(temporaryFiles().empty()) << path;
    }
}

TEST_F(GTMHTTPFetcherTest, AFolderAtTheTargetFailsTheFetch) {
    server_.route("GET", "/file", {.body = "content"});
    std::filesystem::path target = home_ / "Documents" / "folder";
    // A directory with content at the target path; the fetch must fail with EISDIR and leave that
    // content in place.
    std::filesystem::create_directories(target / "inside");
    testsupport::writeFile(target / "inside" / "precious.txt", "keep me");
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/file"));
    fetcher->setDownloadPath(target);
    Reports reports = fetch(fetcher);
    ASSERT_TRUE(reports.error);
    EXPECT_EQ(reports.error->domain, kPOSIXErrorDomain);
    EXPECT_EQ(reports.error->code, EISDIR);
    EXPECT_EQ(testsupport::readFile(target / "inside" / "precious.txt"), "keep me");
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(GTMHTTPFetcherTest, DownloadAcrossFileSystemsIsStillReplacedWhole) {
    server_.route("GET", "/file", {.body = "new content"});
    std::filesystem::path target = home_ / "Documents" / "moved.txt";
    testsupport::writeFile(target, "old");
    // Makes moves behave as if across file systems. It is turned off right after the fetch, before
    // any ASSERT can leave the test with it still on.
    files::testing::simulateCrossDeviceMoves(true);
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/file"));
    fetcher->setDownloadPath(target);
    Reports reports = fetch(fetcher);
    files::testing::simulateCrossDeviceMoves(false);
    ASSERT_FALSE(reports.error);
    EXPECT_EQ(testsupport::readFile(target), "new content");
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(GTMHTTPFetcherTest, AWriteFailureOfTheDownloadFileIsMinusFour) {
    server_.route("GET", "/file", {.body = std::string(50000, 'z')});
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/file"));
    fetcher->setDownloadPath(home_ / "Documents" / "full.bin");
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    // A full disk: every write fails.
    auto full = FileHandle::fileHandleForWritingAtPath("/dev/full");
    ASSERT_TRUE(full);
    fetcher->setDownloadFileHandle(full);
    ASSERT_TRUE(runUntil([&] { return reports.done(); }));
    ASSERT_TRUE(reports.error);
    EXPECT_EQ(reports.error->domain, kGTMHTTPFetcherStatusDomain);
    EXPECT_EQ(reports.error->code, kGTMHTTPFetcherErrorFileHandleException);
    // The description names the path that failed to write.
    EXPECT_NE(reports.error->localizedDescription().find("/dev/full"), std::string::npos)
        << reports.error->localizedDescription();
    // The target is never created, and the temporary file is removed.
    EXPECT_FALSE(std::filesystem::exists(home_ / "Documents" / "full.bin"));
    EXPECT_TRUE(temporaryFiles().empty());
}

// ---- redirects

TEST_F(GTMHTTPFetcherTest, RedirectsKeepHTTPSAndDropCredentialsForOtherServers) {
    // A second TLS server on another port, so the redirect goes to a different server.
    MockServer other({.tls = true});
    other.route("GET", "/landing", {.body = "other server"});
    server_.route("GET", "/landing", {.body = "same server"});
    server_.route("GET", "/same", {.status = 302, .headers = {{"Location", "/landing"}}});
    // The stand-in speaks https only: an "http" Location stays https.
    server_.route("GET", "/downgrade",
                  {.status = 301, .headers = {{"Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/landing"}}});
    server_.route("GET", "/away", {.status = 307, .headers = {{"Location", other.url("/landing")}}});
    for (std::string path : {"/same", "/downgrade", "/away"}) {
        server_.clearRequests();
        other.clearRequests();
        URLRequest r = request(server_.url(path));
        // Two credentials and one neutral header, to see which of them survive each redirect.
        r.setValue("Bearer secret-token", "Authorization");
        r.setValue("session=1", "Cookie");
        r.setValue("yes", "X-Custom");
        auto fetcher = GTMHTTPFetcher::fetcherWithRequest(r);
        // With cookie storage off, any Cookie header can only come from the request itself.
        fetcher->setCookieStorageMethod(kGTMHTTPFetcherCookieStorageMethodNone);
        Reports reports = fetch(fetcher);
        ASSERT_FALSE(reports.error) << path << " " << reports.error->description();
        bool away = path == "/away";
        EXPECT_EQ(text(reports.data), away ? "other server" : "same server");
        // The scheme is https after every redirect, including the downgrade.
        EXPECT_EQ(fetcher->mutableRequest()->url().scheme(), "https");
        auto sent = (away ? other : server_).requests();
        const auto& last = sent.back();
        EXPECT_EQ(last.path, "/landing");
        EXPECT_EQ(last.header("X-Custom"), "yes");
        // Authorization and Cookie go to the same server and are dropped for the other one;
        // X-Custom goes along in every case.
        EXPECT_EQ(last.header("Authorization").has_value(), !away) << path;
        EXPECT_EQ(last.header("Cookie").has_value(), !away) << path;
    }
}

// ---- cookies

TEST_F(GTMHTTPFetcherTest, EachCookiePolicy) {
    server_.route("GET", "/set", {.headers = {{"Set-Cookie", "flavour=oat; Path=/"}}, .body = "set"});
    server_.route("GET", "/read", {.body = "read"});
    // Both jars start empty, so each count below reflects only this test.
    GTMHTTPFetcher::staticCookieStorage()->removeAllCookies();
    HTTPCookieStorage::shared().removeAllCookies();
    auto history = std::make_shared<GTMHTTPFetchHistory>();
    struct Case {
        std::int64_t policy;
        bool staticJar, historyJar, systemJar;
    };
    // One case per policy, naming the jar expected to hold the cookie; with None, no jar gets it.
    for (const Case& c : {Case{kGTMHTTPFetcherCookieStorageMethodStatic, true, false, false},
                          Case{kGTMHTTPFetcherCookieStorageMethodFetchHistory, false, true, false},
                          Case{kGTMHTTPFetcherCookieStorageMethodSystemDefault, false, false, true},
                          Case{kGTMHTTPFetcherCookieStorageMethodNone, false, false, false}}) {
        server_.clearRequests();
        for (std::string path : {"/set", "/read"}) {
            auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url(path));
            // Attaching a fetch history selects the history policy, as the property test below
            // shows.
            if (c.policy == kGTMHTTPFetcherCookieStorageMethodFetchHistory)
                fetcher->setFetchHistory(history);
            else
                fetcher->setCookieStorageMethod(c.policy);
            // The request handles cookies itself only under the system-default policy.
            EXPECT_EQ(fetcher->mutableRequest()->httpShouldHandleCookies(), c.systemJar);
            fetch(fetcher);
        }
        EXPECT_EQ(GTMHTTPFetcher::staticCookieStorage()->cookies().size(), c.staticJar ? 1u : 0u) << c.policy;
        EXPECT_EQ(history->cookieJar()->cookies().size(), c.historyJar ? 1u : 0u) << c.policy;
        EXPECT_EQ(HTTPCookieStorage::shared().cookies().size(), c.systemJar ? 1u : 0u) << c.policy;
        bool sent = c.staticJar || c.historyJar || c.systemJar;
        // The second request, /read, carries the cookie whenever any jar stored it.
        EXPECT_EQ(server_.requests().at(1).header("Cookie"), sent ? std::optional<std::string>("flavour=oat")
                                                                  : std::nullopt)
            << c.policy;
        // All jars are emptied after each case, so the next policy starts clean.
        GTMHTTPFetcher::staticCookieStorage()->removeAllCookies();
        history->removeAllCookies();
        HTTPCookieStorage::shared().removeAllCookies();
    }
}

TEST_F(GTMHTTPFetcherTest, FetcherCookiesJoinACallersCookieAndFollowRedirects) {
    GTMHTTPFetcher::staticCookieStorage()->removeAllCookies();
    // One reply both sets the cookie and redirects, so the stored cookie has to reach the
    // redirected request.
    server_.route("GET", "/login", {.status = 302, .headers = {{"Set-Cookie", "sid=42; Path=/"}, {"Location", "/home"}}});
    server_.route("GET", "/home", {.body = "home"});
    URLRequest r = request(server_.url("/login"));
    r.setValue("mine=1", "Cookie");
    auto fetcher = GTMHTTPFetcher::fetcherWithRequest(r);
    fetch(fetcher);
    auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 2u);
    // The first request carries only the caller's cookie, and the redirected request carries only
    // the stored one.
    EXPECT_EQ(sent[0].header("Cookie"), "mine=1");
    EXPECT_EQ(sent[1].header("Cookie"), "sid=42");
    GTMHTTPFetcher::staticCookieStorage()->removeAllCookies();
}

// ---- authentication challenges

TEST_F(GTMHTTPFetcherTest, BasicAndDigestChallengesTakeTheCredential) {
    // The guarded server loads the auth module; the command below switches it between basic and
    // digest.
    MockServer guarded({.tls = true, .modules = {kAuthModule}});
    for (std::string scheme : {"basic", "digest"}) {
        guarded.command({{"cmd", "auth"}, {"scheme", scheme}});
        auto fetcher = GTMHTTPFetcher::fetcherWithURLString(guarded.url("/auth/page"));
        fetcher->setCredential(URLCredential("user", "secret"));
        Reports reports = fetch(fetcher);
        ASSERT_FALSE(reports.error) << scheme << " " << reports.error->description();
        EXPECT_EQ(text(reports.data), "welcome user");
    }
}

TEST_F(GTMHTTPFetcherTest, ThreeBadPasswordsGiveMinusTwo) {
    MockServer guarded({.tls = true, .modules = {kAuthModule}});
    for (std::string scheme : {"basic", "digest"}) {
        guarded.command({{"cmd", "auth"}, {"scheme", scheme}});
        auto fetcher = GTMHTTPFetcher::fetcherWithURLString(guarded.url("/auth/page"));
        fetcher->setCredential(URLCredential("user", "wrong"));
        Reports reports = fetch(fetcher);
        ASSERT_TRUE(reports.error);
        EXPECT_EQ(reports.error->domain, kGTMHTTPFetcherErrorDomain);
        EXPECT_EQ(reports.error->code, kGTMHTTPFetcherErrorAuthenticationChallengeFailed);
        const Value* challenge = reports.error->userInfo.get(kGTMHTTPFetcherErrorChallengeKey);
        ASSERT_NE(challenge, nullptr);
        // Three failed attempts are recorded in the challenge, along with the server's realm.
        EXPECT_EQ((*challenge)["previousFailureCount"].toInt(), 3);
        EXPECT_EQ((*challenge)["realm"].toString(), "lantrel");
        auto log = guarded.command({{"cmd", "auth_log"}})["log"];
        EXPECT_EQ(log.size(), 4u) << scheme;  // none, then three wrong ones
        // Runs on, then checks that no further report came after the selector and the block.
        RunLoop::current().runFor(0.05);
        EXPECT_EQ(reports.calls(), 2);
    }
    // Without any credential the first challenge fails the fetch.
    auto bare = GTMHTTPFetcher::fetcherWithURLString(guarded.url("/auth/page"));
    // A fetcher without any credential fails on the first challenge.
    Reports reports = fetch(bare);
    EXPECT_EQ(reports.error->code, kGTMHTTPFetcherErrorAuthenticationChallengeFailed);
}

// ---- authorizer

TEST_F(GTMHTTPFetcherTest, AuthorizerSignsAndA401RefreshesOnce) {
    server_.route("GET", "/api", {.body = "data"});
    // Only the first request gets the 401; the retry gets "data".
    server_.route("GET", "/api", {.status = 401, .body = "expired"}, 1);
    auto authorizer = std::make_shared<TestAuthorizer>();
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/api"));
    fetcher->setAuthorizer(authorizer);
    Reports reports = fetch(fetcher);  // retry is off: the 401 retry is forced
    ASSERT_FALSE(reports.error);
    EXPECT_EQ(text(reports.data), "data");
    auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 2u);
    // TestAuthorizer signs with t1 and switches to t2 after the refresh prompted by the 401.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer t1");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer t2");
    EXPECT_EQ(authorizer->primeCalls, 1);
    EXPECT_EQ(authorizer->stopAllCalls, 0);

    // A second 401 fails.
    server_.reset();
    server_.route("GET", "/api", {.status = 401, .body = "no"});
    auto again = GTMHTTPFetcher::fetcherWithURLString(server_.url("/api"));
    again->setAuthorizer(authorizer);
    Reports failed = fetch(again);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, 401);
    // Two requests: the first one and the single refresh retry. The second 401 then fails the
    // fetch.
    EXPECT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(failed.calls(), 2);

    // An authorizer that cannot refresh: no retry.
    server_.clearRequests();
    // With refresh off, the first 401 ends the fetch after one request.
    authorizer->refreshable = false;
    auto once = GTMHTTPFetcher::fetcherWithURLString(server_.url("/api"));
    once->setAuthorizer(authorizer);
    EXPECT_EQ(fetch(once).error->code, 401);
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(GTMHTTPFetcherTest, StoppingOneOfTwoFetchesWaitingForARefreshLeavesTheOther) {
    server_.route("GET", "/a", {.body = "a"});
    server_.route("GET", "/b", {.body = "b"});
    auto authorizer = std::make_shared<TestAuthorizer>();
    // Refresh is held, so both fetches wait on the authorizer and neither is sent yet.
    authorizer->holdRefresh = true;
    auto first = GTMHTTPFetcher::fetcherWithURLString(server_.url("/a"));
    auto second = GTMHTTPFetcher::fetcherWithURLString(server_.url("/b"));
    first->setAuthorizer(authorizer);
    second->setAuthorizer(authorizer);
    Reports one, two;
    EXPECT_TRUE(first->beginFetchWithCompletionHandler(one.block()));
    EXPECT_TRUE(second->beginFetchWithCompletionHandler(two.block()));
    EXPECT_TRUE(first->isFetching());
    EXPECT_TRUE(second->isFetching());
    EXPECT_EQ(authorizer->waiting.size(), 2u);

    // Stopping one fetch removes only its own wait and does not stop the authorizer as a whole.
    first->stopFetching();
    EXPECT_FALSE(first->isFetching());
    EXPECT_EQ(authorizer->waiting.size(), 1u);
    EXPECT_EQ(authorizer->stopAllCalls, 0);

    // Releasing the refresh sends the remaining fetch, signed with the first token; the stopped
    // one is never sent.
    authorizer->refreshNow();
    ASSERT_TRUE(runUntil([&] { return two.done(); }));
    EXPECT_EQ(text(two.data), "b");
    EXPECT_FALSE(one.done());
    auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/b");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer t1");
}

// ---- conditional GET

TEST_F(GTMHTTPFetcherTest, NotModifiedBecomesTheCachedBody) {
    // Per the expectations, the first request gets 200 with an ETag and later ones get 304.
    server_.route("GET", "/doc", {.status = 304}, 0);
    server_.route("GET", "/doc", {.headers = {{"Etag", "\"v1\""}}, .body = "document body"}, 1);
    auto history = std::make_shared<GTMHTTPFetchHistory>();
    // With ETagged data cached, a 304 is answered from the history with the stored body.
    history->setShouldCacheETaggedData(true);
    for (int i = 0; i < 2; ++i) {
        auto fetcher = GTMHTTPFetcher::fetcherWithURLString(server_.url("/doc"));
        fetcher->setFetchHistory(history);
        Reports reports = fetch(fetcher);
        ASSERT_FALSE(reports.error) << i;
        EXPECT_EQ(text(reports.data), "document body") << i;
        // The status code still reads 304 on the second fetch, even though the data is the full
        // body.
        EXPECT_EQ(fetcher->statusCode(), i == 0 ? 200 : 304);
    }
    auto sent = server_.requests();
    // Only the second request sends the ETag from the first reply as If-None-Match.
    EXPECT_FALSE(sent[0].header("If-None-Match"));
    EXPECT_EQ(sent[1].header("If-None-Match"), "\"v1\"");

    // Into a file, the cached body is what the file gets.
    auto toFile = GTMHTTPFetcher::fetcherWithURLString(server_.url("/doc"));
    toFile->setFetchHistory(history);
    toFile->setDownloadPath(home_ / "Documents" / "doc.txt");
    Reports reports = fetch(toFile);
    ASSERT_FALSE(reports.error) << reports.error->description();
    EXPECT_EQ(testsupport::readFile(home_ / "Documents" / "doc.txt"), "document body");
}

// ---- helpers

TEST(GTMUserAgent, SafeStringsAndPieces) {
    EXPECT_EQ(GTMUserAgentSafeString(std::nullopt), std::nullopt);
    // Spaces become underscores and parentheses are dropped: "App (beta) 1.0" becomes
    // "App_beta_1.0".
    EXPECT_EQ(GTMUserAgentSafeString("My App (beta) 1.0"), "My_App_beta_1.0");
    // Every separator, quote, bracket and control character in the list is removed, leaving only
    // the letters.
    EXPECT_EQ(GTMUserAgentSafeString("a<b>@c,d;e:f\\g\"h/i[j]k?l=m{n}o\tp\nq"), "abcdefghijklmnopq");
    std::string device = GTMDeviceSystemString();
    // The device string contains a '/' and is the same on every call.
    EXPECT_NE(device.find('/'), std::string::npos);
    EXPECT_EQ(device, GTMDeviceSystemString());
    std::string app = GTMAppIdentifierString();
    EXPECT_FALSE(app.empty());
    // The app identifier has no spaces and stays the same between calls.
    EXPECT_EQ(app.find(' '), std::string::npos);
    EXPECT_EQ(GTMAppIdentifierString(), app);
}

TEST(GTMHTTPFetcherProperties, PropertiesAndRetrySettings) {
    // Port 1 is never contacted; this fetcher only exercises properties and settings.
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString("https://127.0.0.1:1/x");
    fetcher->setProperty("ticket", std::string("t-1"));
    EXPECT_EQ(std::any_cast<std::string>(fetcher->propertyForKey("ticket")), "t-1");
    // Merging a dictionary overwrites an existing key with the new value.
    fetcher->addPropertiesFromDictionary({{"a", 1}, {"ticket", std::string("t-2")}});
    EXPECT_EQ(std::any_cast<std::string>(fetcher->propertyForKey("ticket")), "t-2");
    // Setting an empty any removes the key, leaving only "a".
    fetcher->setProperty("ticket", std::any());
    EXPECT_FALSE(fetcher->propertyForKey("ticket").has_value());
    EXPECT_EQ(fetcher->properties().size(), 1u);

    // Comment arguments are filled in fmt style.
    fetcher->setCommentWithFormat("download {} of {}", 1, 3);
    EXPECT_EQ(fetcher->comment(), "download 1 of 3");
    EXPECT_NE(fetcher->description().find("https://127.0.0.1:1/x"), std::string::npos);

    fetcher->setRetryEnabled(true);
    fetcher->setMinRetryInterval(3);
    fetcher->setRetryEnabled(true);  // on again: nothing changes
    EXPECT_EQ(fetcher->minRetryInterval(), 3);
    EXPECT_EQ(fetcher->retryFactor(), 2.0);
    // Before any retry, the next interval equals the minimum.
    EXPECT_EQ(fetcher->nextRetryInterval(), 3);
    // A negative maximum reads back as -1.
    fetcher->setMaxRetryInterval(-5);
    EXPECT_EQ(fetcher->maxRetryInterval(), -1.0);

    auto history = std::make_shared<GTMHTTPFetchHistory>();
    // Setting a history switches cookies to the history's storage; clearing it returns to the
    // static storage.
    fetcher->setFetchHistory(history);
    EXPECT_EQ(fetcher->cookieStorageMethod(), kGTMHTTPFetcherCookieStorageMethodFetchHistory);
    EXPECT_EQ(fetcher->cookieStorage(), history->cookieStorage());
    fetcher->setFetchHistory(nullptr);
    EXPECT_EQ(fetcher->cookieStorageMethod(), kGTMHTTPFetcherCookieStorageMethodStatic);
    EXPECT_EQ(fetcher->cookieStorage(), GTMHTTPFetcher::staticCookieStorage());
}

}  // namespace
