// The API service against the Drive stand-in over TLS: queries as JSON-RPC
// calls and batches, pages followed and merged, server errors as error
// values, cancellation while a reply is parsed, callbacks on the calling
// thread's run loop, a token that expires between two calls; and the
// request building rules (ETags, API key, user agent) on their own.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "FetcherTestSupport.h"
#include "google/GTLDriveChildList.h"
#include "google/GTLDriveConstants.h"
#include "google/GTLErrorObject.h"
#include "google/GTLJSONParser.h"
#include "google/GTLQueryDrive.h"
#include "google/GTLServiceDrive.h"
#include "google/GTMHTTPUploadFetcher.h"
#include "platform/ServiceSettings.h"

using fetchtest::runUntil;
using fetchtest::TestAuthorizer;
using platform::Error;
using platform::Value;

namespace {

// Path to the Python module the mock server loads. The tests steer it through server_.command with
// "cmd" names such as drive_grant, drive_seed and drive_expire_tokens.
const std::string kStandIn = std::string(LANTREL_GOOGLE_TEST_DIR) + "/drive_stand_in.py";

// What a call reported, and how often.
struct ServiceOutcome {
    // Counts reports so a test can check there was exactly one. run waits until this becomes
    // positive.
    int calls = 0;
    GTLValue object;
    std::optional<Error> error;
    // Run loop that was current when the handler ran. The run-loop test compares it with a spawned
    // loop.
    platform::RunLoop* loop = nullptr;

    // The lambda captures this, so the outcome must outlive the ticket's callback. Each call
    // overwrites object and error, so only the last report is kept.
    GTLQueryCompletionBlock handler() {
        return [this](const std::shared_ptr<GTLServiceTicket>&, const GTLValue& o, const std::optional<Error>& e) {
            ++calls;
            object = o;
            error = e;
            loop = &platform::RunLoop::current();
        };
    }
};

// Returns nullopt when the user info has no failure reason, so a comparison against a Value fails
// instead of dereferencing null.
std::optional<Value> failureReason(const Error& error) {
    const Value* reason = error.userInfo.get(platform::kLocalizedFailureReasonKey);
    return reason ? std::optional<Value>(*reason) : std::nullopt;
}

// A body that does not parse yields a default Value, so later get calls find no fields.
Value json(const mocks::RecordedRequest& request) {
    auto value = GTLJSONParser::objectWithString(request.body);
    return value ? *value : Value();
}

class GTLServiceTest : public ::testing::Test {
protected:
    // Members are built in declaration order: server_ comes before apisHost_, so its port is known
    // for the host override. drive_ comes after apisHost_, so the override is in place when the
    // service is created.
    GTLServiceTest()
        : homeScope_(home_.path()),
          apisHost_("Google", "APIsHost", Value("127.0.0.1:" + std::to_string(server_.port()))) {
        // TLS connections to the mock server validate against the test CA. The destructor resets
        // this so later tests don't inherit it.
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        // The server grants token t1 for the Drive file scope, and the authorizer holds the same
        // token, so requests carry "Bearer t1".
        server_.command({{"cmd", "drive_grant"}, {"token", "t1"}, {"scope", GTLAuthScopeDriveFile()}});
        authorizer_->token = "t1";
        drive_->setAuthorizer(authorizer_);
    }
    ~GTLServiceTest() override { platform::ServerTrust::setAdditionalCAFile(""); }

    // Runs the query and waits for its one report.
    ServiceOutcome run(const std::shared_ptr<GTLQueryProtocol>& query) {
        ServiceOutcome outcome;
        // Without a ticket, the EXPECT fails and the outcome comes back with calls at 0, no object
        // and no error.
        auto ticket = drive_->executeQuery(query, outcome.handler());
        EXPECT_TRUE(ticket);
        if (ticket) {
            EXPECT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        }
        return outcome;
    }

    // Keeps only JSON-RPC calls to /rpc, in the order the server recorded them. REST paths are
    // left out.
    std::vector<mocks::RecordedRequest> rpcRequests() {
        std::vector<mocks::RecordedRequest> out;
        for (auto& r : server_.requests())
            if (r.path == "/rpc") out.push_back(r);
        return out;
    }

    std::string seedFolder(const std::string& title) {
        // Seeds one folder and returns its ID, the first entry of the reply's "ids".
        return server_.command({{"cmd", "drive_seed"}, {"folders", {title}}})["ids"][0];
    }

    testsupport::TempDir home_;
    platform::ApplicationHomeScope homeScope_;
    mocks::MockServer server_{{.tls = true, .modules = {kStandIn}}};
    platform::ServiceSettings::Override apisHost_;
    std::shared_ptr<TestAuthorizer> authorizer_ = std::make_shared<TestAuthorizer>();
    std::shared_ptr<GTLServiceDrive> drive_ = GTLServiceDrive::create();
};

}  // namespace

TEST_F(GTLServiceTest, FoldersAndFilesGoThroughJSONRPC) {
    auto folder = GTLDriveFile::object();
    folder->setTitle("Reports");
    folder->setMimeType("application/vnd.google-apps.folder");
    // The first query sent in this test, so rpcRequests below holds exactly this call.
    auto insert = GTLQueryDrive::queryForFilesInsertWithObject(folder, nullptr);
    ServiceOutcome made = run(insert);
    // The streamed description is evaluated only when the assertion fails, which is when error is
    // set.
    ASSERT_FALSE(made.error) << made.error->description();
    auto created = made.object.as<GTLDriveFile>();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->title(), "Reports");
    ASSERT_TRUE(created->identifier());

    // What went out: one JSON-RPC call with the query's ID and the body as
    // "resource".
    auto sent = rpcRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json-rpc; charset=utf-8");
    EXPECT_EQ(sent[0].header("Accept"), "application/json-rpc");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer t1");
    // The query string comes from the service's RPC URL, which ends in prettyPrint=false.
    EXPECT_EQ(sent[0].query, "prettyPrint=false");
    Value call = json(sent[0]);
    EXPECT_EQ(*call.get("jsonrpc"), Value("2.0"));
    EXPECT_EQ(*call.get("apiVersion"), Value("v2"));
    EXPECT_EQ(*call.get("method"), Value("drive.files.insert"));
    // The RPC id equals the query's requestID. The batch tests rely on this to key results back to
    // queries.
    EXPECT_EQ(*call.get("id"), Value(insert->requestID()));
    EXPECT_EQ(*call.get("params")->get("resource")->get("title"), Value("Reports"));

    // A file inside, listed and fetched.
    auto file = GTLDriveFile::object();
    file->setTitle("notes.txt");
    auto parent = GTLDriveParentReference::object();
    parent->setIdentifier(*created->identifier());
    // The parent reference is what places the file inside the folder, so the child list below
    // finds it.
    file->setParents(std::vector{parent});
    ServiceOutcome inner = run(GTLQueryDrive::queryForFilesInsertWithObject(file, nullptr));
    ASSERT_FALSE(inner.error);
    auto list = GTLQueryDrive::queryForChildrenListWithFolderId(*created->identifier());
    ServiceOutcome listed = run(list);
    auto children = listed.object.as<GTLDriveChildList>();
    ASSERT_TRUE(children);
    auto items = children->items();
    // Exactly one child is expected: the file just inserted.
    ASSERT_TRUE(items && items->size() == 1u);
    ServiceOutcome got = run(GTLQueryDrive::queryForFilesGetWithFileId(*(*items)[0]->identifier()));
    auto fetched = got.object.as<GTLDriveFile>();
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->title(), "notes.txt");
    ASSERT_TRUE(fetched->parents());
    EXPECT_EQ((*fetched->parents())[0]->identifier(), created->identifier());
    ASSERT_TRUE(fetched->modifiedDate());

    // Deleting the folder takes the file with it; a delete returns no object.
    ServiceOutcome removed = run(GTLQueryDrive::queryForFilesDeleteWithFileId(*created->identifier()));
    EXPECT_FALSE(removed.error);
    EXPECT_TRUE(removed.object.isNil());
    ServiceOutcome gone = run(GTLQueryDrive::queryForFilesGetWithFileId(*fetched->identifier()));
    ASSERT_TRUE(gone.error);
    // The server's JSON-RPC error object becomes an error in the JSON-RPC domain, with the
    // object's code.
    EXPECT_EQ(gone.error->domain, "com.google.GTLJSONRPCErrorDomain");
    EXPECT_EQ(gone.error->code, 404);
    // Recovers the structured error object from the error value, so its message can be checked.
    auto structured = GTLErrorObject::underlyingObjectForError(*gone.error);
    ASSERT_TRUE(structured);
    EXPECT_EQ(structured->message(), "File not found: " + *fetched->identifier());
}

TEST_F(GTLServiceTest, PagesAreFollowedAndMergedIntoOneReport) {
    // 250 children with maxResults 100 give pages of 100, 100 and 50, so three RPC calls are
    // expected.
    std::string folder = seedFolder("Many");
    auto seeded = server_.command({{"cmd", "drive_seed"}, {"parent", folder}, {"count", 250}})["ids"];
    // With page following on, the service keeps asking for pages until none is left. It makes one
    // report with all items in order.
    drive_->setShouldFetchNextPages(true);
    auto query = GTLQueryDrive::queryForChildrenListWithFolderId(folder);
    query->setMaxResults(100);
    ServiceOutcome outcome = run(query);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.calls, 1);
    auto list = outcome.object.as<GTLDriveChildList>();
    ASSERT_TRUE(list);
    auto items = list->items();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 250u);
    for (std::size_t i = 0; i < items->size(); ++i) EXPECT_EQ((*items)[i]->identifier(), seeded[i].get<std::string>());
    // The merged list clears its token because the last page had none.
    EXPECT_FALSE(list->nextPageToken());
    auto sent = rpcRequests();
    ASSERT_EQ(sent.size(), 3u);
    // Every page answers to the same request ID; the later ones carry the token.
    EXPECT_EQ(*json(sent[2]).get("id"), Value(query->requestID()));
    EXPECT_TRUE(json(sent[2]).get("params")->get("pageToken"));
    EXPECT_FALSE(json(sent[0]).get("params")->get("pageToken"));
}

TEST_F(GTLServiceTest, PageFollowingStopsAfterTwentySevenPages) {
    // 30 children with one per page would take 30 calls. Following stops at 27 calls and 27 items.
    std::string folder = seedFolder("Endless");
    server_.command({{"cmd", "drive_seed"}, {"parent", folder}, {"count", 30}});
    drive_->setShouldFetchNextPages(true);
    auto query = GTLQueryDrive::queryForChildrenListWithFolderId(folder);
    query->setMaxResults(1);
    ServiceOutcome outcome = run(query);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(rpcRequests().size(), 27u);
    auto list = outcome.object.as<GTLDriveChildList>();
    ASSERT_TRUE(list && list->items());
    EXPECT_EQ(list->items()->size(), 27u);
    // The cut list keeps its last token, so a caller can tell.
    EXPECT_TRUE(list->nextPageToken());
}

// Per-query completion blocks run in batch order before the handler given to executeQuery.
TEST_F(GTLServiceTest, BatchesReportPerQueryThenToTheCaller) {
    std::string folder = seedFolder("Batch");
    std::vector<std::string> order;
    auto good = GTLQueryDrive::queryForFilesGetWithFileId(folder);
    auto bad = GTLQueryDrive::queryForFilesGetWithFileId("missing");
    // silent has no completion block of its own, but its result still lands in the batch result's
    // successes.
    auto silent = GTLQueryDrive::queryForChildrenListWithFolderId(folder);
    GTLValue goodObject;
    std::optional<Error> badError;
    good->setCompletionBlock([&](const auto&, const GTLValue& o, const std::optional<Error>& e) {
        order.push_back("good");
        goodObject = o;
        EXPECT_FALSE(e);
    });
    bad->setCompletionBlock([&](const auto&, const GTLValue& o, const std::optional<Error>& e) {
        order.push_back("bad");
        EXPECT_TRUE(o.isNil());
        badError = e;
    });
    auto batch = GTLBatchQuery::batchQueryWithQueries({good, bad, silent});
    ServiceOutcome outcome;
    // Passed as the delegate argument. Its contents are never read.
    auto delegate = std::make_shared<int>(0);
    auto ticket = drive_->executeQuery(batch, delegate, [&](const auto&, const GTLValue&, const std::optional<Error>& e) {
        order.push_back("delegate");
        EXPECT_FALSE(e);
    });
    ASSERT_TRUE(ticket);
    // Waits on the ticket itself, because this handler does not update a ServiceOutcome.
    ASSERT_TRUE(runUntil([&] { return ticket->hasCalledCallback(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"good", "bad", "delegate"}));
    ASSERT_TRUE(goodObject.as<GTLDriveFile>());
    EXPECT_EQ(goodObject.as<GTLDriveFile>()->title(), "Batch");
    ASSERT_TRUE(badError);
    EXPECT_EQ(badError->domain, "com.google.GTLJSONRPCErrorDomain");
    EXPECT_EQ(badError->code, 404);
    // The ticket's fetched object is the batch result, keyed by request ID. Here there are two
    // successes and one failure.
    auto result = ticket->fetchedObject().as<GTLBatchResult>();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->successes().size(), 2u);
    EXPECT_EQ(result->failures().size(), 1u);
    EXPECT_TRUE(result->successes().at(silent->requestID()).as<GTLDriveChildList>());
    // The whole batch goes out as one RPC call whose body is a JSON array.
    ASSERT_EQ(rpcRequests().size(), 1u);
    EXPECT_TRUE(json(rpcRequests()[0]).isArray());
}

TEST_F(GTLServiceTest, ABatchedQueryWithoutAnAnswerGetsItsOwnError) {
    auto answered = GTLQueryDrive::queryForFilesGetWithFileId("a");
    auto forgotten = GTLQueryDrive::queryForFilesGetWithFileId("b");
    std::optional<Error> forgottenError;
    forgotten->setCompletionBlock([&](const auto&, const GTLValue&, const std::optional<Error>& e) { forgottenError = e; });
    // The reply answers only the first query's ID, so the second gets no entry.
    server_.route("POST", "/rpc",
                  {.headers = {{"Content-Type", "application/json"}},
                   .body = R"([{"id": ")" + answered->requestID() + R"(", "result": {"kind": "drive#file", "id": "a"}}])"});
    ServiceOutcome outcome = run(GTLBatchQuery::batchQueryWithQueries({answered, forgotten}));
    // The batch as a whole still succeeds. Only the unanswered query sees the GTLServiceDomain
    // -3000 error.
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(forgottenError);
    EXPECT_EQ(forgottenError->domain, "com.google.GTLServiceDomain");
    EXPECT_EQ(forgottenError->code, -3000);
}

// Each refused call returns a null ticket. The test then checks that no callback ever ran and
// nothing reached /rpc.
TEST_F(GTLServiceTest, CallsThatCannotStartGiveNoTicket) {
    int calls = 0;
    auto count = [&](const auto&, const GTLValue&, const std::optional<Error>&) { ++calls; };
    // A query without a method cannot even be made; the service refuses an
    // empty method name as well.
    EXPECT_FALSE(GTLQueryDrive::queryWithMethodName(""));
    EXPECT_FALSE(drive_->fetchObjectWithMethodNamed("", Value::dictionary(), nullptr, count));
    EXPECT_FALSE(drive_->executeQuery(nullptr, count));
    // Two queries of one batch with the same request ID.
    auto first = GTLQueryDrive::queryForFilesGetWithFileId("a");
    auto second = GTLQueryDrive::queryForFilesGetWithFileId("b");
    // Duplicate request IDs within one batch are refused, since batch results are keyed by ID.
    second->setRequestID(first->requestID());
    EXPECT_FALSE(drive_->executeQuery(GTLBatchQuery::batchQueryWithQueries({first, second}), count));
    // An empty batch is refused too.
    EXPECT_FALSE(drive_->executeQuery(GTLBatchQuery::batchQuery(), count));
    // Gives the run loop 0.2 s of real time, so any callback that had been scheduled would have
    // run.
    fetchtest::runRealFor(0.2);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(rpcRequests().empty());
}

TEST_F(GTLServiceTest, FailingRepliesBecomeErrorValues) {
    // JSON: the server's error object.
    server_.route("POST", "/rpc",
                  {.status = 404,
                   .headers = {{"Content-Type", "application/json; charset=UTF-8"}},
                   .body = R"({"error": {"code": 404, "message": "Not Found", "data": [{"reason": "notFound"}]}})"},
                  1);
    // Each route override here is followed by exactly one query.
    ServiceOutcome json404 = run(GTLQueryDrive::queryForFilesGetWithFileId("x"));
    ASSERT_TRUE(json404.error);
    EXPECT_EQ(json404.error->domain, "com.google.GTLJSONRPCErrorDomain");
    EXPECT_EQ(json404.error->code, 404);
    // The server's message appears as the failure reason, wrapped in parentheses.
    EXPECT_EQ(failureReason(*json404.error), Value("(Not Found)"));
    // Anything else: the HTTP status and the body's text.
    server_.route("POST", "/rpc",
                  {.status = 404, .headers = {{"Content-Type", "text/html"}}, .body = "<html>no such page</html>"}, 1);
    ServiceOutcome html404 = run(GTLQueryDrive::queryForFilesGetWithFileId("x"));
    ASSERT_TRUE(html404.error);
    // A non-JSON error body falls back to the HTTP status domain, with the body text as the
    // reason.
    EXPECT_EQ(html404.error->domain, "com.google.HTTPStatus");
    EXPECT_EQ(html404.error->code, 404);
    EXPECT_EQ(failureReason(*html404.error), Value("<html>no such page</html>"));
    // A JSON-RPC reply without a result and a reply that is no JSON.
    server_.route("POST", "/rpc",
                  {.headers = {{"Content-Type", "application/json"}},
                   .body = R"({"id": "x", "error": {"code": 500, "message": "Backend Error"}})"},
                  1);
    // The status is 200, but the JSON-RPC reply carries an error object instead of a result. The
    // code is taken from that object.
    ServiceOutcome noResult = run(GTLQueryDrive::queryForFilesGetWithFileId("x"));
    ASSERT_TRUE(noResult.error);
    EXPECT_EQ(noResult.error->code, 500);
    server_.route("POST", "/rpc", {.headers = {{"Content-Type", "application/json"}}, .body = "{broken"}, 1);
    // Malformed JSON gives an error from outside the JSON-RPC domain.
    ServiceOutcome broken = run(GTLQueryDrive::queryForFilesGetWithFileId("x"));
    ASSERT_TRUE(broken.error);
    EXPECT_NE(broken.error->domain, "com.google.GTLJSONRPCErrorDomain");
    // Nesting no parser takes (nor any code that walks a value) fails as cleanly.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    server_.route("POST", "/rpc", {.headers = {{"Content-Type", "application/json"}}, .body = deep}, 1);
    ServiceOutcome nested = run(GTLQueryDrive::queryForFilesGetWithFileId("x"));
    ASSERT_TRUE(nested.error);
    EXPECT_NE(nested.error->domain, "com.google.GTLJSONRPCErrorDomain");
}

TEST_F(GTLServiceTest, ACancelWhileTheReplyIsParsedCallsNobody) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> once{false};
    // The hook runs while the reply is being parsed. Its first call signals entered and blocks
    // until released. The once flag lets any later calls pass straight through.
    drive_->setParseHookForTesting([&](const std::shared_ptr<GTLServiceTicket>&) {
        if (once.exchange(true)) return;
        entered.set_value();
        released.wait();
    });
    auto entering = entered.get_future();
    ServiceOutcome outcome;
    auto query = GTLQueryDrive::queryForFilesGetWithFileId("root");
    bool blockCalled = false;
    query->setCompletionBlock([&](const auto&, const GTLValue&, const std::optional<Error>&) { blockCalled = true; });
    // The query's own block and the service handler both run under cancellation, so the test
    // checks that neither is called.
    auto ticket = drive_->executeQuery(query, outcome.handler());
    ASSERT_TRUE(ticket);
    // Polls the future without blocking, so the calling thread's run loop keeps turning while
    // parsing is held.
    ASSERT_TRUE(runUntil([&] { return entering.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // The ticket is cancelled while the parse is blocked, and only then is the parse let go.
    ticket->cancelTicket();
    release.set_value();
    fetchtest::runRealFor(0.3);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_FALSE(blockCalled);
    EXPECT_FALSE(ticket->hasCalledCallback());
    // After cancellation the ticket no longer points to its service.
    EXPECT_FALSE(ticket->service());
    // Waits for the parse queue to finish before the promises and flags on this stack go away,
    // since the hook still refers to them.
    drive_->parseQueue()->waitUntilAllOperationsAreFinished();
}

TEST_F(GTLServiceTest, CallbacksArriveOnTheRunLoopThatExecuted) {
    auto loop = platform::RunLoop::spawn("second");
    ServiceOutcome outcome;
    std::atomic<bool> done{false};
    // The query is executed on the second loop's thread. Meanwhile the main thread only sleeps, so
    // its own loop never turns.
    loop->postAndWait([&] {
        auto handler = outcome.handler();
        drive_->executeQuery(GTLQueryDrive::queryForFilesGetWithFileId("root"),
                             [&, handler](const auto& t, const GTLValue& o, const std::optional<Error>& e) {
                                 handler(t, o, e);
                                 done = true;
                             });
    });
    // A 60-second limit keeps the test from hanging if the callback never arrives.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An empty task flushes the second loop, so the callback lambda has returned before outcome is
    // read.
    loop->postAndWait([] {});
    EXPECT_TRUE(done);
    EXPECT_EQ(outcome.loop, loop.get());
    EXPECT_FALSE(outcome.error);
    // The lambda captures loop by value, which keeps the loop alive until the stop runs on it.
    loop->post([loop] { loop->stop(); });
}

TEST_F(GTLServiceTest, AnExpiredTokenIsRefreshedWithoutTheCallerNoticing) {
    ASSERT_FALSE(run(GTLQueryDrive::queryForFilesGetWithFileId("root")).error);
    server_.command({{"cmd", "drive_expire_tokens"}});
    server_.command({{"cmd", "drive_grant"}, {"token", "t2"}, {"scope", GTLAuthScopeDriveFile()}});
    ServiceOutcome outcome = run(GTLQueryDrive::queryForFilesGetWithFileId("root"));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_TRUE(outcome.object.as<GTLDriveFile>());
    // The refresh should prime the authorizer exactly once, and the retried call should carry the
    // new token.
    EXPECT_EQ(authorizer_->primeCalls, 1);
    EXPECT_EQ(rpcRequests().back().header("Authorization"), "Bearer t2");
}

TEST_F(GTLServiceTest, RetryBlockDecidesAndWaitingTimesOut) {
    // The retry block is asked about a failure the fetcher could retry.
    server_.route("POST", "/rpc", {.status = 503, .headers = {{"Content-Type", "text/plain"}}, .body = "busy"}, 1);
    drive_->setRetryEnabled(true);
    int asked = 0;
    // The block receives the fetcher's suggestion, true here, and returns false to refuse the
    // retry, so the 503 reaches the caller.
    drive_->setRetryBlock([&](const auto&, bool suggested, const Error&) {
        ++asked;
        EXPECT_TRUE(suggested);
        return false;
    });
    ServiceOutcome outcome = run(GTLQueryDrive::queryForFilesGetWithFileId("root"));
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 503);

    // A reply held back: waiting gives up with -3001.
    server_.route("POST", "/rpc", {.hold = "later"}, 1);
    // executeQuery also takes a null handler. The ticket is still returned.
    auto ticket = drive_->executeQuery(GTLQueryDrive::queryForFilesGetWithFileId("root"), nullptr);
    ASSERT_TRUE(ticket);
    std::optional<Error> error;
    // Waiting 0.2 s for the held reply fails with GTLServiceDomain -3001.
    EXPECT_FALSE(drive_->waitForTicket(ticket, 0.2, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "com.google.GTLServiceDomain");
    EXPECT_EQ(error->code, -3001);
    // The ticket is cancelled and the held reply released, so neither outlives the test.
    ticket->cancelTicket();
    server_.release("later");
}

TEST_F(GTLServiceTest, RESTCallsCarryTheKeyInTheURLAndTheirETags) {
    // The API key goes in the URL query for REST calls and into params for JSON-RPC calls.
    drive_->setAPIKey("k3y");
    server_.route("DELETE", "/rest/thing", {.status = 204});
    server_.route("GET", "/rest/thing", {.headers = {{"Content-Type", "application/json"}}, .body = R"({"id": "t"})"});
    auto url = *platform::URL::parse(server_.url("/rest/thing"));
    ServiceOutcome weak, strong, get;
    // A weak ETag (W/ prefix) on DELETE adds no If-Match. The strong "2" below does.
    ASSERT_TRUE(drive_->deleteResourceURL(url, "W/\"1\"", weak.handler()));
    ASSERT_TRUE(runUntil([&] { return weak.calls > 0; }));
    ASSERT_TRUE(drive_->deleteResourceURL(url, "\"2\"", strong.handler()));
    ASSERT_TRUE(runUntil([&] { return strong.calls > 0; }));
    // A plain GET carries Accept application/json, and its reply is read as a generic object.
    ASSERT_TRUE(drive_->fetchObjectWithURL(url, nullptr, get.handler()));
    ASSERT_TRUE(runUntil([&] { return get.calls > 0; }));
    EXPECT_FALSE(weak.error);
    ASSERT_TRUE(get.object.object());
    EXPECT_EQ(get.object.object()->JSONValueForKey("id"), Value("t"));
    std::vector<mocks::RecordedRequest> rest;
    for (auto& r : server_.requests())
        if (r.path == "/rest/thing") rest.push_back(r);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].query, "key=k3y");
    EXPECT_FALSE(rest[0].header("If-Match"));
    EXPECT_EQ(rest[1].header("If-Match"), "\"2\"");
    EXPECT_EQ(rest[2].header("Accept"), "application/json");

    // For JSON-RPC the key goes among the parameters (unless they name one).
    ASSERT_FALSE(run(GTLQueryDrive::queryForFilesGetWithFileId("root")).error);
    Value call = json(rpcRequests().back());
    EXPECT_EQ(*call.get("params")->get("key"), Value("k3y"));
    EXPECT_EQ(rpcRequests().back().query, "prettyPrint=false");
    Value own = Value::dictionary();
    own.set("key", "mine");
    // When the caller's params already name a key, the service keeps "mine" and does not overwrite
    // it.
    Value payload = drive_->rpcPayloadForMethodNamed("m", own, nullptr, "gtl_9");
    EXPECT_EQ(*payload.get("params")->get("key"), Value("mine"));
}

TEST(GTLServiceRequests, ConditionHeadersFollowTheMethodAndTheETag) {
    // The host points at port 1 because only requests are built here. Nothing is sent.
    platform::ServiceSettings::Override apis("Google", "APIsHost", Value("127.0.0.1:1"));
    auto service = GTLService::create();
    auto url = *platform::URL::parse("https://127.0.0.1:1/x");
    struct Case {
        std::optional<std::string> method;
        std::optional<std::string> etag;
        std::optional<std::string> ifNoneMatch;
        std::optional<std::string> ifMatch;
    };
    // Method names match in any case. With a strong ETag, no method or GET gives If-None-Match,
    // and PUT or DELETE gives If-Match. PATCH with a weak ETag, POST, or no ETag at all gives
    // neither header.
    const Case cases[] = {
        {std::nullopt, "\"e\"", "\"e\"", std::nullopt}, {"get", "\"e\"", "\"e\"", std::nullopt},
        {"PUT", "\"e\"", std::nullopt, "\"e\""},        {"delete", "\"e\"", std::nullopt, "\"e\""},
        {"PATCH", "W/\"e\"", std::nullopt, std::nullopt}, {"POST", "\"e\"", std::nullopt, std::nullopt},
        {"GET", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto request = service->requestForURL(url, c.etag, c.method);
        EXPECT_EQ(request.valueForHTTPHeaderField("If-None-Match"), c.ifNoneMatch) << c.method.value_or("none");
        EXPECT_EQ(request.valueForHTTPHeaderField("If-Match"), c.ifMatch) << c.method.value_or("none");
        // Every request built here has a 60-second timeout.
        EXPECT_EQ(request.timeoutInterval(), 60);
    }
    // An object's own ETag is used when none is given.
    auto file = GTLDriveFile::object();
    file->setETag("\"own\"");
    // No ETag is given, so the object's own "\"own\"" is used. The request also gets Cache-Control
    // no-cache and the extra headers passed in.
    auto request = service->objectRequestForURL(url, file, std::nullopt, "PUT", false, {{"X-Extra", "1"}});
    EXPECT_EQ(request.valueForHTTPHeaderField("If-Match"), "\"own\"");
    EXPECT_EQ(request.valueForHTTPHeaderField("Cache-Control"), "no-cache");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-Extra"), "1");
}

TEST(GTLServiceRequests, UserAgentNamesTheLibraryOnce) {
    auto service = GTLService::create();
    service->setUserAgent("My App/1.0");
    std::string agent = service->requestUserAgent();
    // "My App/1.0" becomes "My_App1.0": the space turns into an underscore and the slash is
    // dropped. Then comes the library token, and the agent ends in " (gzip)".
    EXPECT_EQ(agent.rfind("My_App1.0 gtl-client/2.0 ", 0), 0u) << agent;
    EXPECT_TRUE(agent.ends_with(" (gzip)")) << agent;
    service->setUserAgentAddition("extra");
    // The addition goes just before " (gzip)".
    EXPECT_NE(service->requestUserAgent().find(" extra (gzip)"), std::string::npos);
    service->setExactUserAgent("Thing gtl-client/9.9 custom");
    // An exact user agent is used as given. Nothing is added, not even the library token again.
    EXPECT_EQ(service->requestUserAgent(), "Thing gtl-client/9.9 custom");
    // The standard chunk size.
    EXPECT_EQ(service->serviceUploadChunkSize(), 1'000'000u);
    service->setServiceUploadChunkSize(10);
    EXPECT_EQ(service->serviceUploadChunkSize(), 10u);
}

TEST(GTLServiceRequests, TheDriveServiceUsesTheConfiguredHost) {
    platform::ServiceSettings::Override apis("Google", "APIsHost", Value("127.0.0.1:4443"));
    auto drive = GTLServiceDrive::create();
    EXPECT_EQ(drive->apiVersion(), "v2");
    // The RPC URL is built from the configured host, with prettyPrint=false. The upload URL adds
    // uploadType=resumable.
    EXPECT_EQ(drive->rpcURL()->absoluteString(), "https://127.0.0.1:4443/rpc?prettyPrint=false");
    EXPECT_EQ(drive->rpcUploadURL()->absoluteString(),
              "https://127.0.0.1:4443/upload/rpc?uploadType=resumable&prettyPrint=false");
    // The kind string maps to the registered child reference class.
    EXPECT_EQ(GTLObject::registeredObjectClassForKind("drive#childReference"), &GTLDriveChildReference::staticClass());
    // The library's resumable upload fetcher is there under its class name.
    auto cls = GTLService::uploadFetcherClassNamed("GTMHTTPUploadFetcher");
    ASSERT_TRUE(cls);
    auto fetcher = cls->withData(*platform::URLRequest::withString("https://127.0.0.1:4443/upload/rpc"),
                                 platform::Data{'x'}, "text/plain", 262'144, nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<GTMHTTPUploadFetcher>(fetcher));
}
