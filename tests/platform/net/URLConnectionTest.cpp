// URL loading: the delegate's callbacks and their order, request and
// response bodies, cancelling, cookies, threads and streamed bodies.

#include <gtest/gtest.h>

#include "URLConnectionTestSupport.h"

using namespace urltest;

// ---- callbacks

TEST_F(URLConnectionTest, CallbacksOfASimpleLoadInOrder) {
    server.route("GET", "/hello", {.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Thing", "v"}},
                                   .body = "hello"});
    // The query string is part of the URL, so the same text is checked twice: against the
    // response's URL and as the query the server recorded.
    auto r = load(request(server.url("/hello?x=1")));
    // Recorder logs each delegate callback by name, so this one comparison checks both the set of
    // callbacks and their order.
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200", "data", "finish"}));
    EXPECT_EQ(r->body, "hello");
    ASSERT_TRUE(r->response);
    EXPECT_EQ(r->response->url().absoluteString(), server.url("/hello?x=1"));
    // Header lookup is expected to ignore case: the route sends X-Thing and the test asks for
    // x-THING.
    EXPECT_EQ(r->response->valueForHTTPHeaderField("x-THING"), "v");
    // The expected length of 5 matches the five-byte body, and the MIME type drops the charset
    // parameter of the Content-Type.
    EXPECT_EQ(r->response->expectedContentLength(), 5);
    EXPECT_EQ(r->response->mimeType(), "text/plain");
    // Every callback must come on the thread that started the load, here the test's own thread.
    EXPECT_EQ(r->threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "x=1");
    // header() yields something that tests false when a field is absent, and a plain GET must
    // carry no Expect field.
    EXPECT_FALSE(requests[0].header("Expect"));
}

TEST_F(URLConnectionTest, InterimAnswersAreSkipped) {
    // The server sends 103 and 100 answers before the final 200, yet the delegate sees only one
    // response, the final one.
    server.route("GET", "/early", {.body = "done", .interim = {103, 100}});
    auto r = load(request(server.url("/early")));
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200", "data", "finish"}));
    EXPECT_EQ(r->body, "done");
}

TEST_F(URLConnectionTest, UnknownLengthBodies) {
    // Neither route sends a Content-Length: one uses chunked framing with 7000-byte chunks, so
    // 100000 bytes ends on a partial chunk, and the other ends its body by closing the connection.
    server.route("GET", "/chunked", {.generatedSize = 100000, .chunked = true, .chunkSize = 7000});
    server.route("GET", "/closing", {.generatedSize = 5000, .closeDelimited = true});
    for (const char* path : {"/chunked", "/closing"}) {
        auto r = load(request(server.url(path)));
        ASSERT_TRUE(r->finished) << path;
        EXPECT_EQ(r->response->expectedContentLength(), HTTPURLResponse::kUnknownLength) << path;
        // Both framings must deliver exactly the generated pattern of the given size, with no
        // chunk framing left in the body.
        EXPECT_EQ(r->body, pattern(path == std::string("/chunked") ? 100000 : 5000)) << path;
    }
}

TEST_F(URLConnectionTest, HeadHasNoBodyButALength) {
    // The HEAD route announces 1234 bytes but sends none. The calls list has no data entry, yet
    // the length is still reported.
    server.route("HEAD", "/file", {.headers = {{"Content-Length", "1234"}}});
    auto req = request(server.url("/file"));
    req.setHTTPMethod("HEAD");
    auto r = load(req);
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200", "finish"}));
    EXPECT_EQ(r->response->expectedContentLength(), 1234);
}

TEST_F(URLConnectionTest, AnyMethodTokenAndHeaders) {
    for (const char* method : {"MOVE", "COPY", "PROPFIND", "DELETE"}) {
        // The loop adds one route per method and loads each once, so the server records four
        // requests in the same order.
        server.route(method, "/item", {.status = 201});
        auto req = request(server.url("/item"));
        req.setHTTPMethod(method);
        req.setValue("/other", "Destination");
        // An empty value must still reach the server as a field that is present but empty, not be
        // dropped.
        req.setValue("", "X-Empty");
        // A caller-set User-Agent must reach the server unchanged.
        req.setValue("custom/1", "User-Agent");
        auto r = load(req);
        EXPECT_EQ(r->response->statusCode(), 201) << method;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "MOVE");
    EXPECT_EQ(requests[1].method, "COPY");
    EXPECT_EQ(requests[2].method, "PROPFIND");
    EXPECT_EQ(requests[3].method, "DELETE");
    EXPECT_EQ(requests[0].header("Destination"), "/other");
    EXPECT_EQ(requests[0].header("X-Empty"), "");
    EXPECT_EQ(requests[0].header("User-Agent"), "custom/1");
}

TEST_F(URLConnectionTest, HeaderThatWouldSplitTheRequestIsRefused) {
    auto req = request(server.url("/x"));
    // The value holds CR LF, which would begin a new header line. The load must fail with a
    // bad-URL error before anything is sent, so the server records no request.
    req.setValue("a\r\nX-Injected: 1", "X-Bad");
    auto r = load(req);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->domain, kURLErrorDomain);
    EXPECT_EQ(r->error->code, kURLErrorBadURL);
    EXPECT_TRUE(server.requests().empty());
}

// ---- bodies

TEST_F(URLConnectionTest, BodyBytesWithLengthAndProgress) {
    server.route("POST", "/up", {.body = "ok"});
    std::string content = uploadBytes(300000);
    auto req = request(server.url("/up"));
    req.setHTTPMethod("POST");
    req.setValue("application/octet-stream", "Content-Type");
    // A 300000-byte in-memory body, whose size is known before sending.
    req.setHTTPBody(toData(content));
    auto r = load(req);
    ASSERT_TRUE(r->finished);
    // The first delegate call is an upload progress report, which comes ahead of the response.
    EXPECT_EQ(r->calls.front(), "sent");
    // For a fixed body, all three progress figures must come to the full 300000 bytes.
    EXPECT_EQ(r->sentSum, 300000);
    EXPECT_EQ(r->sentTotal, 300000);
    EXPECT_EQ(r->sentExpected, 300000);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, content);
    // A body of known size goes out with a Content-Length, with no chunked framing and no Expect
    // handshake.
    EXPECT_EQ(sent.header("Content-Length"), "300000");
    EXPECT_FALSE(sent.header("Transfer-Encoding"));
    EXPECT_FALSE(sent.header("Expect"));
    EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
}

TEST_F(URLConnectionTest, PostWithoutBodySaysLengthZero) {
    server.route("POST", "/empty", {.status = 204});
    auto req = request(server.url("/empty"));
    req.setHTTPMethod("POST");
    auto r = load(req);
    EXPECT_EQ(r->response->statusCode(), 204);
    // A POST with no body still announces a Content-Length of 0.
    EXPECT_EQ(server.requests().at(0).header("Content-Length"), "0");
}

TEST_F(URLConnectionTest, FileBody) {
    testsupport::TempDir dir;
    std::string content = uploadBytes(200001);
    testsupport::writeFile(dir / "up.bin", content);
    server.route("PUT", "/file", {.status = 201});
    auto req = request(server.url("/file"));
    req.setHTTPMethod("PUT");
    // The body is read from the file on disk. Its 200001-byte size must show up both as the
    // expected upload size and as the Content-Length.
    req.setHTTPBodyFile(dir / "up.bin");
    auto r = load(req);
    ASSERT_TRUE(r->finished);
    EXPECT_EQ(r->sentExpected, 200001);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, content);
    EXPECT_EQ(sent.header("Content-Length"), "200001");

    // req is reused with a path to a file that does not exist. The load must fail with an error in
    // the POSIX domain, not the URL domain.
    req.setHTTPBodyFile(dir / "missing.bin");
    auto missing = load(req);
    ASSERT_TRUE(missing->error);
    EXPECT_EQ(missing->error->domain, kPOSIXErrorDomain);
}

TEST_F(URLConnectionTest, StreamedBodyOfUnknownLengthGoesChunked) {
    server.route("PUT", "/stream", {.status = 201});
    std::string content = uploadBytes(300000);
    auto stream = std::make_shared<PieceStream>(content, 10000, true);
    auto req = request(server.url("/stream"));
    req.setHTTPMethod("PUT");
    // No length is given with the stream, so the request must use chunked framing and the expected
    // upload size stays unknown.
    req.setHTTPBodyStream(stream);
    auto r = load(req);
    ASSERT_TRUE(r->finished) << (r->error ? r->error->description() : "");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, content);
    EXPECT_EQ(sent.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(sent.header("Content-Length"));
    EXPECT_FALSE(sent.header("Expect"));
    EXPECT_EQ(r->sentTotal, 300000);
    // With no declared length, the expected size is reported as the same unknown-length value that
    // responses use.
    EXPECT_EQ(r->sentExpected, HTTPURLResponse::kUnknownLength);
    EXPECT_GT(stream->reads, 60);  // it really waited for its producer
}

TEST_F(URLConnectionTest, StreamedBodyOfKnownLength) {
    server.route("POST", "/stream", {.body = "ok"});
    std::string content = uploadBytes(150000);
    auto req = request(server.url("/stream"));
    req.setHTTPMethod("POST");
    // Passing content.size() as the stream's length lets the request use Content-Length 150000 in
    // place of chunked framing.
    req.setHTTPBodyStream(std::make_shared<PieceStream>(content, 50000, false), content.size());
    auto r = load(req);
    ASSERT_TRUE(r->finished);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, content);
    EXPECT_EQ(sent.header("Content-Length"), "150000");
    EXPECT_FALSE(sent.header("Transfer-Encoding"));
    EXPECT_FALSE(sent.header("Expect"));
}

TEST_F(URLConnectionTest, AStreamThatFailsFailsTheLoadWithItsError) {
    auto req = request(server.url("/stream"));
    req.setHTTPMethod("PUT");
    // The stream's own error domain and code must reach the delegate unchanged as the load's
    // error.
    req.setHTTPBodyStream(std::make_shared<FailingStream>());
    auto r = load(req);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->domain, "test.stream");
    EXPECT_EQ(r->error->code, 7);
}

// ---- cancel

TEST_F(URLConnectionTest, CancelDropsEventsAlreadyQueued) {
    server.route("GET", "/small", {.body = "tiny body"});
    auto r = std::make_shared<Recorder>();
    std::size_t queuedAtCancel = 0;
    std::weak_ptr<Recorder> weak = r;
    // The handler captures queuedAtCancel by reference. It records how many events were waiting
    // when the response arrived, then cancels from inside that callback.
    r->onResponse = [&](URLConnection& c) {
        queuedAtCancel = c.queuedEventCountForTesting();
        c.cancel();
    };
    auto c = URLConnection::create(request(server.url("/small")), r);
    // This returns once the response callback has run, which is also when the cancel happens.
    runUntil([&] { return !r->calls.empty(); });
    // A later load on the same loop finishing shows that everything queued
    // before it has had its chance.
    auto after = load(request(server.url("/small")));
    EXPECT_TRUE(after->finished);
    EXPECT_GE(queuedAtCancel, 1u) << "the body and the end were already waiting";
    // Only the response is recorded: the data and finish events queued before the cancel are
    // dropped.
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200"}));
    r->onResponse = nullptr;
    r.reset();
    EXPECT_TRUE(weak.expired()) << "the delegate is released at cancel";
}

TEST_F(URLConnectionTest, CancelInARedirectStopsThere) {
    server.route("GET", "/r", {.status = 302, .headers = {{"Location", "/t"}}});
    server.route("GET", "/t", {.body = "t"});
    auto r = std::make_shared<Recorder>();
    std::shared_ptr<URLConnection> c;
    // The policy cancels through c, which is assigned on the next statement before any callback
    // can run. It still approves the redirect, and the cancel must win over that approval.
    r->redirectPolicy = [&](URLRequest proposal, const HTTPURLResponse&) {
        c->cancel();
        return std::optional<URLRequest>(proposal);
    };
    c = URLConnection::create(request(server.url("/r")), r);
    runUntil([&] { return !r->calls.empty(); });
    // The separate load of /t gives any queued work time to run. The server then counts only two
    // requests, which shows the redirect was never followed.
    load(request(server.url("/t")));
    EXPECT_EQ(r->calls, (std::vector<std::string>{"redirect 302"}));
    EXPECT_EQ(server.requests().size(), 2u);  // /r and the later /t, nothing more
}

TEST_F(URLConnectionTest, CancelWhileWaitingAndFromAnotherThread) {
    // The hold named "h" keeps the answer back until release("h") is called.
    server.route("GET", "/held", {.body = "late", .hold = "h"});
    auto r = std::make_shared<Recorder>();
    auto c = URLConnection::create(request(server.url("/held")), r);
    // Waiting until the server has seen the request makes the cancel land while the answer is
    // still held.
    runUntil([&] { return !server.requests().empty(); });
    // The cancel comes from another thread, and that thread is joined before the answer is
    // released.
    std::thread([c] { c->cancel(); }).join();
    server.release("h");
    load(request(server.url("/held")));
    // After a cancel the delegate gets no callback at all, not even a failure.
    EXPECT_TRUE(r->calls.empty());
}

TEST_F(URLConnectionTest, DroppingTheHandleKeepsTheLoadGoing) {
    server.route("GET", "/x", {.body = "still here"});
    auto r = std::make_shared<Recorder>();
    // The returned handle is discarded, yet the load runs on to the end with the recorder as its
    // delegate.
    URLConnection::create(request(server.url("/x")), r);  // handle dropped at once
    runUntil([&] { return r->done(); });
    EXPECT_EQ(r->body, "still here");
}

TEST_F(URLConnectionTest, CreatedWithoutStartingWaitsForStart) {
    server.route("GET", "/x", {.body = "x"});
    auto r = std::make_shared<Recorder>();
    // The fourth argument, false, creates the connection without starting it. runFor(0) turns the
    // loop once to show that no request goes out until start().
    auto c = URLConnection::create(request(server.url("/x")), r, ServerTrust::systemRoots(), false);
    RunLoop::current().runFor(0);
    EXPECT_TRUE(server.requests().empty());
    c->start();
    runUntil([&] { return r->done(); });
    EXPECT_TRUE(r->finished);
}

TEST_F(URLConnectionTest, ADelegateThatThrowsDoesNotLoseTheRest) {
    server.route("GET", "/x", {.body = "rest"});
    auto r = std::make_shared<Recorder>();
    r->onResponse = [](URLConnection&) { throw std::runtime_error("delegate trouble"); };
    auto c = URLConnection::create(request(server.url("/x")), r);
    // The first run, limited to 120, must pass the delegate's exception out of the loop. The
    // second run resumes the same load and must still see data and finish, so the throw lost no
    // later events.
    EXPECT_THROW(RunLoop::current().runUntil([&] { return r->done(); }, 120), std::runtime_error);
    runUntil([&] { return r->done(); });
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200", "data", "finish"}));
}

// ---- cookies

TEST_F(URLConnectionTest, CookiesAreStoredAndSent) {
    server.route("GET", "/login",
                 {.status = 302,
                  .headers = {{"Set-Cookie", "sid=abc; Path=/"}, {"Set-Cookie", "pref=1; Path=/app"}, {"Location", "/app/home"}}});
    server.route("GET", "/app/home", {.body = "home"});
    server.route("GET", "/other", {.body = "other"});
    load(request(server.url("/login")));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Cookie"));
    // Both cookies match /app/home, and the one with the longer path, /app, comes before the one
    // for /, as RFC 6265 orders them.
    EXPECT_EQ(requests[1].header("Cookie"), "pref=1; sid=abc");  // set by the redirect, sent on the next hop

    load(request(server.url("/other")));
    // /other matches only Path=/, so only sid is sent.
    EXPECT_EQ(server.requests().back().header("Cookie"), "sid=abc");

    // Host-only: 127.0.0.1's cookies do not go to localhost.
    load(request(fmt::format("http://localhost:{}/other", server.port())));
    EXPECT_FALSE(server.requests().back().header("Cookie"));

    // The caller's own Cookie field wins; with cookie handling off none is added or stored.
    auto own = request(server.url("/other"));
    // A Cookie field set by the caller is sent as it is, and no stored cookies are merged into it.
    own.setValue("mine=1", "Cookie");
    load(own);
    EXPECT_EQ(server.requests().back().header("Cookie"), "mine=1");
    auto off = request(server.url("/login"));
    // With cookie handling off and the store emptied, the Set-Cookie fields of /login are not
    // stored. No Cookie field goes out, even on the redirect hop that is the last request
    // recorded.
    off.setHTTPShouldHandleCookies(false);
    HTTPCookieStorage::shared().removeAllCookies();
    load(off);
    EXPECT_FALSE(server.requests().back().header("Cookie"));
    EXPECT_TRUE(HTTPCookieStorage::shared().cookies().empty());
}

// ---- threads and the other ways to load

TEST_F(URLConnectionTest, CallbacksComeOnTheStartingThreadsRunLoop) {
    server.route("POST", "/t", {.body = "threaded"});
    // The spawned loop runs on its own thread, so the connection is created and started there and
    // not on the test's thread.
    auto loop = RunLoop::spawn("net-test");
    auto r = std::make_shared<Recorder>();
    std::promise<void> ended;
    r->onEnd = [&] { ended.set_value(); };
    std::thread::id loopThread;
    std::shared_ptr<URLConnection> c;
    // postAndWait runs the block on the loop thread and blocks until the block returns.
    loop->postAndWait([&] {
        loopThread = std::this_thread::get_id();
        auto req = request(server.url("/t"));
        req.setHTTPMethod("POST");
        req.setHTTPBody(toData("up"));
        c = URLConnection::create(req, r);
    });
    // The test thread waits on the promise that onEnd fulfils, not by turning a loop of its own.
    ended.get_future().wait();
    // The handle is released on the loop thread, and only then is the loop stopped.
    loop->postAndWait([&] { c.reset(); });
    loop->stop();
    EXPECT_EQ(r->body, "threaded");
    EXPECT_EQ(r->threads, (std::set<std::thread::id>{loopThread}));
    EXPECT_NE(loopThread, std::this_thread::get_id());
}

TEST_F(URLConnectionTest, SynchronousLoadDoesNotTurnTheCallersLoop) {
    server.route("GET", "/sync", {.status = 404, .body = "not here"});
    bool turned = false;
    // This posted task would set turned if the caller's loop ran during the synchronous call.
    RunLoop::current().post([&] { turned = true; });
    auto result = URLConnection::sendSynchronousRequest(request(server.url("/sync")));
    EXPECT_FALSE(turned);
    ASSERT_TRUE(result);
    // A 404 is still a successful result that carries its status and body, not an error.
    EXPECT_EQ(result->response.statusCode(), 404);
    EXPECT_EQ(toString(result->data), "not here");
    // Turning the loop once runs the task that the synchronous call left waiting.
    RunLoop::current().runFor(0);
    EXPECT_TRUE(turned);

    ClosedPort port;
    // Nothing accepts connections on this port, so the error is returned inside the Expected with
    // the cannot-connect code.
    auto failed = URLConnection::sendSynchronousRequest(request(fmt::format("http://127.0.0.1:{}/", port.port())));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, kURLErrorCannotConnectToHost);
}

TEST_F(URLConnectionTest, AsynchronousRequestWithCompletion) {
    server.route("GET", "/a", {.body = "async"});
    std::optional<Expected<URLConnection::Result>> result;
    URLConnection::sendAsynchronousRequest(request(server.url("/a")),
                                           [&](Expected<URLConnection::Result> r) { result = std::move(r); });
    // The completion has not run by the time the call returns; it runs later, when the loop turns.
    EXPECT_FALSE(result);
    runUntil([&] { return result.has_value(); });
    ASSERT_TRUE(*result);
    EXPECT_EQ(toString((*result)->data), "async");
}

// ---- streaming

TEST_F(URLConnectionTest, LargeBodyIsStreamedAsItArrives) {
    // The body is 32 MiB. The server pauses after the first 8 MiB until the hold named "half" is
    // released.
    constexpr std::size_t kSize = 32u << 20, kHold = 8u << 20;
    testsupport::TempDir dir;
    server.route("GET", "/big", {.generatedSize = kSize, .holds = {{kHold, "half"}}});
    FILE* out = std::fopen((dir / "big.bin").c_str(), "wb");
    std::size_t received = 0;
    bool intact = true;
    // Written to disk chunk by chunk; the recorder keeps nothing.
    struct Writer : Recorder {
        FILE* out;
        std::size_t* received;
        bool* intact;
        void didReceiveData(URLConnection&, const Data& data) override {
            largestChunk = std::max(largestChunk, data.size());
            // Every 4093rd byte is checked against the pattern at its absolute offset, *received +
            // i, so a lost or repeated chunk is caught. A 65536-byte chunk gives 17 samples, at
            // offsets 0 to 65488.
            for (std::size_t i = 0; i < data.size(); i += 4093)
                if (data[i] != MockServer::patternByte(*received + i)) *intact = false;
            std::fwrite(data.data(), 1, data.size(), out);
            *received += data.size();
        }
    };
    auto writer = std::make_shared<Writer>();
    writer->out = out;
    writer->received = &received;
    writer->intact = &intact;
    auto c = URLConnection::create(request(server.url("/big")), writer);
    runUntil([&] { return received >= kHold; });
    // Exactly the held-back amount must have arrived before the release, which shows the data is
    // handed on while the rest is still pending.
    EXPECT_EQ(received, kHold) << "data arrives while the body is still coming";
    EXPECT_FALSE(writer->done());
    server.release("half");
    runUntil([&] { return writer->done(); });
    std::fclose(out);
    ASSERT_TRUE(writer->finished);
    EXPECT_TRUE(intact);
    EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), kSize);
    // largestChunk records the biggest single delivery, which must stay at or under 256 KiB.
    EXPECT_LE(writer->largestChunk, 256u * 1024) << "chunks are handed on, not gathered";
}

// ---- bounded bodies

TEST_F(URLConnectionTest, ABodyBeyondTheRequestsBoundStopsTheLoad) {
    constexpr std::uint64_t kBound = 64 * 1024;
    constexpr std::uint64_t kHuge = 4ull << 30;  // never sent whole: the load stops first
    server.route("GET", "/announced", {.generatedSize = kHuge});
    server.route("GET", "/chunked", {.generatedSize = kHuge, .chunked = true});
    server.route("GET", "/closing", {.generatedSize = kHuge, .closeDelimited = true});
    server.route("GET", "/exact", {.generatedSize = kBound});
    server.route("GET", "/exact-chunked", {.generatedSize = kBound, .chunked = true});
    server.route("GET", "/moved", {.status = 302, .headers = {{"Location", "/chunked"}}});
    server.route("HEAD", "/announced", {.headers = {{"Content-Length", std::to_string(kHuge)}}});
    server.route("GET", "/not-modified", {.status = 304, .headers = {{"Content-Length", std::to_string(kHuge)}}});
    // Each case says whether the load may still finish under the 64 KiB bound.
    struct Case {
        const char* method;
        const char* path;
        bool finishes;
    } cases[] = {{"GET", "/announced", false}, {"GET", "/chunked", false}, {"GET", "/closing", false},
                 {"GET", "/exact", true},      {"GET", "/exact-chunked", true}, {"GET", "/moved", false},
                 {"HEAD", "/announced", true}, {"GET", "/not-modified", true}};
    for (const auto& c : cases) {
        auto req = request(server.url(c.path));
        req.setHTTPMethod(c.method);
        req.setMaximumResponseLength(kBound);
        auto r = load(req);
        // Even a failed load must never have delivered more than the bound.
        EXPECT_LE(r->body.size(), kBound) << c.path;
        if (c.finishes) {
            EXPECT_TRUE(r->finished) << c.method << " " << c.path;
            if (std::string(c.path).starts_with("/exact")) {
                EXPECT_EQ(r->body, pattern(kBound)) << c.path;
            }
            continue;
        }
        ASSERT_TRUE(r->error) << c.path;
        EXPECT_EQ(r->error->domain, kURLErrorDomain);
        EXPECT_EQ(r->error->code, kURLErrorDataLengthExceedsMaximum) << c.path;
        // Whatever arrived before the failure must be the start of the generated pattern.
        EXPECT_EQ(r->body, pattern(r->body.size())) << "what came before the bound is the body's start";
    }
    // A body announced beyond the bound is refused before any of it is read.
    auto req = request(server.url("/announced"));
    req.setMaximumResponseLength(kBound);
    auto r = load(req);
    // With a Content-Length already beyond the bound, the only callback is the failure: no
    // response or data is delivered first.
    EXPECT_EQ(r->calls, std::vector<std::string>{"fail -1103"});
}
