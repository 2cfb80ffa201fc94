// JSON operations on the library's network thread: statuses and answers,
// request shape, cancellation, connection failures.

#include <gtest/gtest.h>

#include <atomic>

#include "BoxSDK/BoxAPIJSONOperation.h"
#include "BoxSDK/BoxParallelAPIQueueManager.h"
#include "BoxSDK/BoxParallelOAuth2Session.h"
#include "BoxTestSupport.h"
#include "platform/ErrorValue.h"
#include "platform/ServiceSettings.h"
#include "platform/net/URLError.h"

using namespace platform;

namespace {

// What the blocks of one operation saw.
struct Outcome {
    // Atomic because the blocks run on the network thread, which is checked through
    // onNetworkThread, while the test thread reads the counts.
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    // Set only by the failure block, so it stays empty after a success.
    std::optional<Error> error;
    Value JSON;
    // Empty when the block got no HTTP response, as when the body could not be encoded or the
    // connection failed.
    std::optional<int> status;
    bool onNetworkThread = false;
};

// A session with a token and a manager, against a scripted server.
struct Rig {
    Rig() {
        // The session's base URL is the scripted server's, so every path below resolves against
        // it. The token "T" comes back in the request test as "Bearer T".
        session = std::make_shared<BoxParallelOAuth2Session>("id", "secret", server.baseURL(), nullptr);
        session->setAccessToken("T");
        manager = std::make_shared<BoxParallelAPIQueueManager>(session);
        // Session and manager are linked both ways: the manager is built from the session and then
        // handed back to it.
        session->setQueueManager(manager);
    }
    // Waits for every queued operation so that no block writes into an Outcome after the rig is
    // gone.
    ~Rig() { manager->globalQueue()->waitUntilAllOperationsAreFinished(); }

    // An operation whose blocks report to `seen` (the rig's outcome unless given).
    std::shared_ptr<BoxAPIJSONOperation> operation(std::string_view path, std::string method = "GET",
                                                   Value body = Value(), Value query = Value(),
                                                   Outcome* seen = nullptr) {
        // The blocks capture this reference, so `seen` must outlive the operation's run. The table
        // test passes a fresh Outcome per case so that the cases do not mix.
        Outcome& o = seen ? *seen : outcome;
        auto op = BoxAPIJSONOperation::create(*URL::parse(server.url(path)), std::move(method), std::move(body),
                                              std::move(query), session);
        op->setSuccess([&o](const URLRequest&, const HTTPURLResponse* response, const Value& JSON) {
            o.JSON = JSON;
            // A null response leaves the status empty.
            o.status = response ? std::optional<int>(response->statusCode()) : std::nullopt;
            o.onNetworkThread = boxtest::onNetworkThread();
            ++o.successes;
        });
        op->setFailure([&o](const URLRequest&, const HTTPURLResponse* response, const Error& error,
                            const Value& JSON) {
            o.error = error;
            o.JSON = JSON;
            o.status = response ? std::optional<int>(response->statusCode()) : std::nullopt;
            o.onNetworkThread = boxtest::onNetworkThread();
            ++o.failures;
        });
        return op;
    }
    // Enqueues and waits for the end.
    void run(const std::shared_ptr<BoxAPIJSONOperation>& op) {
        // Returns only once waitFor sees the operation end, so the callers can check the outcome
        // right away.
        manager->enqueueOperation(op);
        boxtest::waitFor(op);
    }

    mocks::MockServer server;
    std::shared_ptr<BoxOAuth2Session> session;
    std::shared_ptr<BoxParallelAPIQueueManager> manager;
    Outcome outcome;
};

// Every scripted answer carries the JSON label, even the non-JSON bodies, so those cases fail on
// the body itself.
const mocks::HeaderList kJSON = {{"Content-Type", "application/json"}};

}  // namespace

// Each row is one scripted answer and what the blocks must see. 200, 201 and 204 succeed; 202 and
// the error statuses fail with the status as the code; 418 and 302 fail with 999. A 500 with a
// plain-text body fails with 500, not with a decode error. An unparsable body on 200 fails with
// BoxSDKJSONErrorDecodeFailed. A JSON array on 404 fails with BoxSDKJSONErrorUnexpectedType. An
// error body that parses goes under BoxJSONErrorResponseKey, while the JSON handed to the failure
// block stays empty.
TEST(BoxAPIJSONOperation, StatusesAndAnswers) {
    struct Case {
        int status;
        std::string body;
        bool succeeds;
        std::int64_t code;  // of the failure
        Value JSON;         // handed to the block
        Value errorBody;    // under BoxJSONErrorResponseKey
    } cases[] = {
        {200, R"({"id": "5"})", true, 0, Value::dictionary({{"id", "5"}}), Value()},
        {201, R"({"id": "6"})", true, 0, Value::dictionary({{"id", "6"}}), Value()},
        {204, "", true, 0, Value(), Value()},
        {202, "", false, 202, Value(), Value()},
        {404, R"({"type": "error", "status": 404})", false, 404, Value(),
         Value::dictionary({{"type", "error"}, {"status", 404}})},
        {409, R"({"code": "item_name_in_use"})", false, 409, Value(),
         Value::dictionary({{"code", "item_name_in_use"}})},
        {500, "Internal Server Error", false, 500, Value(), Value()},
        {418, "", false, 999, Value(), Value()},
        {302, "", false, 999, Value(), Value()},
        {200, "no JSON", false, BoxSDKJSONErrorDecodeFailed, Value(), Value()},
        {404, "[1, 2]", false, BoxSDKJSONErrorUnexpectedType, Value(), Value::array({1, 2})},
        // Nesting deeper than the parser takes, refused before any value is made.
        {200, std::string(200000, '[') + std::string(200000, ']'), false, BoxSDKJSONErrorDecodeFailed, Value(), Value()},
    };
    Rig rig;
    int n = 0;
    for (const auto& c : cases) {
        // A distinct path for each case keeps one case's route from answering another's request.
        const std::string path = "/2.0/x" + std::to_string(++n);
        rig.server.route("GET", path, {.status = c.status, .headers = kJSON, .body = c.body});
        Outcome outcome;
        rig.run(rig.operation(path, "GET", Value(), Value(), &outcome));
        // Traces at most 40 characters of the body, so the 400000-character nesting case does not
        // flood the output.
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body.substr(0, 40));
        // Exactly one of the two blocks runs, and only once.
        EXPECT_EQ(outcome.successes + outcome.failures, 1);
        EXPECT_TRUE(outcome.onNetworkThread);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.JSON, c.JSON);
        if (c.succeeds) {
            EXPECT_EQ(outcome.successes, 1);
            continue;
        }
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, BoxSDKErrorDomain);
        EXPECT_EQ(outcome.error->code, c.code);
        EXPECT_EQ(outcome.error->userInfo[BoxJSONErrorResponseKey], c.errorBody);
        // A decode failure also carries the parser's own error under kUnderlyingErrorKey, in
        // kCocoaErrorDomain.
        if (c.code == BoxSDKJSONErrorDecodeFailed) {
            auto underlying = errorFromValue(outcome.error->userInfo[kUnderlyingErrorKey]);
            ASSERT_TRUE(underlying);
            EXPECT_EQ(underlying->domain, kCocoaErrorDomain);
        }
    }
}

// The request as it goes out: bearer field, JSON body labelled on POST and
// PUT only, query keys and values escaped.
TEST(BoxAPIJSONOperation, RequestsCarryTheTokenTheJSONAndTheEscapedQuery) {
    Rig rig;
    // One route answering {} serves all four requests below.
    rig.server.route("*", "/2.0/", {.headers = kJSON, .body = "{}"}, 0, true);
    // The query value holds &, = and a space, and each must be percent-escaped to stay a single
    // value.
    rig.run(rig.operation("/2.0/search", "GET", Value(), Value::dictionary({{"query", "a&b=c d"}, {"limit", 5}})));
    rig.run(rig.operation("/2.0/folders", "POST", Value::dictionary({{"name", "x/y"}})));
    rig.run(rig.operation("/2.0/folders/1", "PUT", Value::dictionary({{"name", "z"}})));
    rig.run(rig.operation("/2.0/folders/1", "DELETE"));
    auto requests = rig.server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The keys come out sorted, limit before query, and the space becomes %20 rather than +.
    EXPECT_EQ(requests[0].query, "limit=5&query=a%26b%3Dc%20d");
    // The slash in the JSON body is written escaped as \/.
    EXPECT_EQ(requests[1].body, R"({"name":"x\/y"})");
    EXPECT_EQ(requests[2].body, R"({"name":"z"})");
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer T") << r.method;
    // Content-Type is sent only with a JSON body, on POST and PUT. GET and DELETE carry none, and
    // DELETE also carries no body.
    EXPECT_FALSE(requests[0].header("Content-Type"));
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[3].header("Content-Type"));
    EXPECT_EQ(requests[3].body, "");
}

TEST(BoxAPIJSONOperation, ABodyThatIsNoJSONFailsWithoutSending) {
    Rig rig;
    // A byte Data value has no JSON form, so encoding the body fails before any request is made.
    auto op = rig.operation("/2.0/folders", "POST", Value::dictionary({{"bytes", Data{1, 2, 3}}}));
    rig.run(op);
    ASSERT_TRUE(rig.outcome.error);
    EXPECT_EQ(rig.outcome.error->code, BoxSDKJSONErrorEncodeFailed);
    EXPECT_TRUE(errorFromValue(rig.outcome.error->userInfo[kUnderlyingErrorKey]));
    // There is no status because nothing was sent, and the server saw no request.
    EXPECT_FALSE(rig.outcome.status);
    EXPECT_TRUE(rig.server.requests().empty());
}

TEST(BoxAPIOperation, CancellingAQueuedOperationSendsNothing) {
    Rig rig;
    rig.server.route("GET", "/2.0/x", {.headers = kJSON, .body = "{}"});
    // Suspending the global queue keeps the operation waiting in Ready, so the cancel lands before
    // it starts.
    rig.manager->globalQueue()->setSuspended(true);
    auto op = rig.operation("/2.0/x");
    rig.manager->enqueueOperation(op);
    EXPECT_EQ(op->state(), BoxAPIOperation::State::Ready);
    op->cancel();
    rig.manager->globalQueue()->setSuspended(false);
    // Even when cancelled before it starts, the operation reaches Finished. It calls the failure
    // block once with kURLErrorCancelled and its URL under kURLErrorKey.
    boxtest::waitFor(op);
    EXPECT_EQ(op->state(), BoxAPIOperation::State::Finished);
    ASSERT_TRUE(rig.outcome.error);
    EXPECT_EQ(rig.outcome.error->domain, kURLErrorDomain);
    EXPECT_EQ(rig.outcome.error->code, kURLErrorCancelled);
    EXPECT_EQ(rig.outcome.error->userInfo[kURLErrorKey], Value(rig.server.url("/2.0/x")));
    EXPECT_EQ(rig.outcome.failures, 1);
    EXPECT_TRUE(rig.server.requests().empty());
}

TEST(BoxAPIOperation, CancellingARunningOperationEndsIt) {
    Rig rig;
    // The answer is held under "h" until it is released, so the operation is still Executing when
    // cancelled.
    rig.server.route("GET", "/2.0/x", {.headers = kJSON, .body = "{}", .hold = "h"});
    auto op = rig.operation("/2.0/x");
    rig.manager->enqueueOperation(op);
    // Waiting until the server has the request makes sure the cancel hits a running operation.
    ASSERT_TRUE(boxtest::eventually([&] { return rig.server.requests().size() == 1; }));
    EXPECT_EQ(op->state(), BoxAPIOperation::State::Executing);
    op->cancel();
    boxtest::waitFor(op);
    // Released only after the operation ended, so the late answer reaches no block: one failure
    // and no success.
    rig.server.release("h");
    EXPECT_EQ(rig.outcome.error->code, kURLErrorCancelled);
    EXPECT_EQ(rig.outcome.failures, 1);
    EXPECT_EQ(rig.outcome.successes, 0);
}

TEST(BoxAPIJSONOperation, AnAnswerBeyondTheReplyBoundIsNeverReadWhole) {
    // Caps replies at 64 KiB while `small` lives.
    ServiceSettings::Override small("Replies", "MaximumLength", Value(std::int64_t{64 * 1024}));
    Rig rig;
    // Two answers of 8 GiB each. The first is chunked and built by repeating an entry object after
    // an opening, so no length is known up front; the second is not chunked. Both must fail with
    // kURLErrorDataLengthExceedsMaximum and call no success block.
    rig.server.route("GET", "/2.0/folders/0/items",
                     {.headers = kJSON, .body = R"({"entries": [)", .generatedSize = 8ull << 30,
                      .repeat = R"({"type": "file", "id": "1", "name": "x"}, )", .chunked = true});
    rig.server.route("GET", "/2.0/announced", {.headers = kJSON, .generatedSize = 8ull << 30});
    for (const char* path : {"/2.0/folders/0/items", "/2.0/announced"}) {
        Outcome seen;
        auto op = rig.operation(path, "GET", Value(), Value(), &seen);
        rig.run(op);
        ASSERT_TRUE(seen.error) << path;
        EXPECT_EQ(seen.error->domain, kURLErrorDomain) << path;
        EXPECT_EQ(seen.error->code, kURLErrorDataLengthExceedsMaximum) << path;
        EXPECT_EQ(seen.successes, 0);
    }
}

TEST(BoxAPIOperation, ConnectionFailuresPassThePlatformErrorOn) {
    Rig rig;
    auto op = BoxAPIJSONOperation::create(*URL::parse("http://127.0.0.1:1/2.0/x"), "GET", Value(), Value(),
                                          rig.session);
    // The failure block is set by hand here. It must get a null response and the platform's
    // kURLErrorCannotConnectToHost as it is.
    std::optional<Error> failure;
    op->setFailure([&](const URLRequest&, const HTTPURLResponse* response, const Error& error, const Value&) {
        failure = error;
        EXPECT_EQ(response, nullptr);
    });
    rig.run(op);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, kURLErrorDomain);
    EXPECT_EQ(failure->code, kURLErrorCannotConnectToHost);
}

TEST(BoxAPIJSONOperation, CopiesMakeTheSameRequestWithTheSameBlocks) {
    Rig rig;
    auto op = rig.operation("/2.0/folders", "POST", Value::dictionary({{"name", "a"}}),
                            Value::dictionary({{"fields", "name"}}));
    // A nonzero reenqueue count shows that the copy carries it over.
    op->setTimesReenqueued(1);
    auto copy = op->copy();
    EXPECT_NE(copy, op);
    EXPECT_EQ(copy->APIRequest().url(), op->APIRequest().url());
    EXPECT_EQ(copy->HTTPMethod(), "POST");
    // Equal data pointers mean the copy shares the encoded HTTP body's bytes, while body() below
    // must not share its container.
    EXPECT_EQ(copy->APIRequest().httpBody().data(), op->APIRequest().httpBody().data());
    EXPECT_EQ(copy->timesReenqueued(), 1u);
    EXPECT_FALSE(copy->body().sharesContainerWith(op->body()));
    // The description names the class and the method with the full URL.
    EXPECT_NE(op->description().find("BoxAPIJSONOperation"), std::string::npos);
    EXPECT_NE(op->description().find("POST " + rig.server.url("/2.0/folders")), std::string::npos);
    // The route is added only now, and the success is counted on the rig's outcome, which only the
    // original's blocks write to.
    rig.server.route("POST", "/2.0/folders", {.headers = kJSON, .body = "{}"});
    rig.run(copy);
    EXPECT_EQ(rig.outcome.successes, 1) << "the copy calls the original's blocks";
}
