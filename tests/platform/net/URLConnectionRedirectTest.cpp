// URL loading: redirects (what is followed, rewritten or refused) and
// failures, each produced for real.

#include <gtest/gtest.h>

#include "URLConnectionTestSupport.h"

using namespace urltest;
// ---- redirects

TEST_F(URLConnectionTest, RedirectProposalsByStatusAndMethod) {
    struct Case {
        int status;
        const char* method;
        const char* expectedMethod;
        bool bodyKept;
    };
    // 301 and 302 turn POST into a GET without body, while 303 does so for every method but HEAD.
    // 307 keeps the method and body, and 302 keeps PUT, since only POST is rewritten.
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {302, "PUT", "PUT", true},
        {301, "GET", "GET", false},  {303, "HEAD", "HEAD", false},
    };
    for (const auto& c : cases) {
        // Reset clears routes and the request log, so index 1 is always the redirected request.
        server.reset();
        // The "*" route takes any method. Against /dir/start the relative Location ../end?q=1 goes
        // from /dir/ up to /, giving /end?q=1.
        server.route("*", "/dir/start", {.status = c.status, .headers = {{"Location", "../end?q=1"}}});
        server.route("*", "/end", {.body = "landed"});
        auto req = request(server.url("/dir/start"));
        req.setHTTPMethod(c.method);
        req.setValue("text/plain", "Content-Type");
        // Only methods other than GET and HEAD send a body.
        if (std::string(c.method) != "GET" && std::string(c.method) != "HEAD") req.setHTTPBody(toData("payload"));
        auto r = load(req);
        std::string label = fmt::format("{} {}", c.status, c.method);
        ASSERT_TRUE(r->finished) << label;
        // Exactly one redirect proposal reaches the delegate.
        ASSERT_EQ(r->proposals.size(), 1u) << label;
        EXPECT_EQ(r->proposals[0].url().absoluteString(), server.url("/end?q=1")) << label;
        EXPECT_EQ(r->redirectResponses[0].statusCode(), c.status) << label;
        EXPECT_EQ(r->response->url().absoluteString(), server.url("/end?q=1")) << label;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << label;
        EXPECT_EQ(requests[1].method, c.expectedMethod) << label;
        EXPECT_EQ(requests[1].path, "/end") << label;
        EXPECT_EQ(requests[1].body, c.bodyKept ? "payload" : "") << label;
        // A body-less GET made of the request drops the fields that described its body.
        bool becameGet = std::string(c.expectedMethod) != c.method;
        // 301 GET and 303 HEAD keep their method and so keep Content-Type.
        EXPECT_EQ(requests[1].header("Content-Type").has_value(), !becameGet) << label;
    }
}

TEST_F(URLConnectionTest, LocationWithBlanksAndUTF8IsEscaped) {
    // The Location holds a raw space and raw UTF-8 bytes in both the path and the query.
    server.route("GET", "/r", {.status = 302, .headers = {{"Location", "/a b/\xC3\xA9?q=x y"}}});
    server.route("GET", "/a%20b/%C3%A9", {.body = "found"});
    auto r = load(request(server.url("/r")));
    EXPECT_EQ(r->body, "found");
    // Each space and each byte above ASCII is percent-escaped, in the query as well.
    EXPECT_EQ(server.requests().at(1).target, "/a%20b/%C3%A9?q=x%20y");
}

TEST_F(URLConnectionTest, PermanentRedirect308IsAnOrdinaryResponse) {
    // 308 is not followed: it arrives as the response with all its fields, and no second request
    // is made.
    server.route("PUT", "/upload", {.status = 308, .headers = {{"Location", "/elsewhere"}, {"Range", "bytes=0-99"}}});
    auto req = request(server.url("/upload"));
    req.setHTTPMethod("PUT");
    req.setHTTPBody(toData("x"));
    auto r = load(req);
    EXPECT_TRUE(r->proposals.empty());
    ASSERT_TRUE(r->finished);
    EXPECT_EQ(r->response->statusCode(), 308);
    EXPECT_EQ(r->response->valueForHTTPHeaderField("range"), "bytes=0-99");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(URLConnectionTest, DelegateMayRefuseOrRewriteARedirect) {
    server.route("GET", "/r", {.status = 302, .headers = {{"Location", "/target"}}, .body = "moved"});
    server.route("GET", "/target", {.body = "target"});
    server.route("GET", "/mine", {.body = "mine"});

    auto refuse = std::make_shared<Recorder>();
    // Returning nullopt refuses the redirect: the 302 itself becomes the response, with its body.
    refuse->redirectPolicy = [](URLRequest, const HTTPURLResponse&) { return std::nullopt; };
    auto c1 = URLConnection::create(request(server.url("/r")), refuse);
    runUntil([&] { return refuse->done(); });
    // The redirect callback comes first, then the 302 as the response, then its data and the
    // finish.
    EXPECT_EQ(refuse->calls, (std::vector<std::string>{"redirect 302", "response 302", "data", "finish"}));
    EXPECT_EQ(refuse->body, "moved");

    auto rewrite = std::make_shared<Recorder>();
    // The delegate may rewrite the proposal; both the new URL and the added field must reach the
    // server.
    rewrite->redirectPolicy = [&](URLRequest proposal, const HTTPURLResponse&) {
        proposal.setURL(*URL::parse(server.url("/mine")));
        proposal.setValue("yes", "X-Rewritten");
        return std::optional<URLRequest>(proposal);
    };
    auto c2 = URLConnection::create(request(server.url("/r")), rewrite);
    runUntil([&] { return rewrite->done(); });
    EXPECT_EQ(rewrite->body, "mine");
    // currentRequest follows the rewrite, while originalRequest stays the request the load began
    // with.
    EXPECT_EQ(c2->currentRequest().url().absoluteString(), server.url("/mine"));
    EXPECT_EQ(c2->originalRequest().url().absoluteString(), server.url("/r"));
    auto requests = server.requests();
    EXPECT_EQ(requests.back().path, "/mine");
    EXPECT_EQ(requests.back().header("X-Rewritten"), "yes");
}

TEST_F(URLConnectionTest, RedirectToAnotherOriginDropsCredentials) {
    // Listens on another port, so its URLs are a different origin.
    MockServer other;
    server.route("GET", "/same", {.status = 302, .headers = {{"Location", "/landing"}}});
    server.route("GET", "/cross", {.status = 302, .headers = {{"Location", other.url("/landing")}}});
    server.route("GET", "/landing", {.body = "here"});
    other.route("GET", "/landing", {.body = "there"});
    for (const char* path : {"/same", "/cross"}) {
        auto req = request(server.url(path));
        req.setValue("Bearer secret", "Authorization");
        req.setValue("session=1", "Cookie");
        req.setValue("kept", "X-Custom");
        auto r = load(req);
        ASSERT_TRUE(r->finished) << path;
    }
    auto same = server.requests().at(1);  // /same, /landing, /cross
    EXPECT_EQ(same.path, "/landing");
    EXPECT_EQ(same.header("Authorization"), "Bearer secret");
    EXPECT_EQ(same.header("Cookie"), "session=1");
    auto cross = other.requests().at(0);
    // Across origins Authorization and Cookie are dropped, but other fields are kept.
    EXPECT_FALSE(cross.header("Authorization"));
    EXPECT_FALSE(cross.header("Cookie"));
    EXPECT_EQ(cross.header("X-Custom"), "kept");
}

TEST_F(URLConnectionTest, RedirectsThatLeaveHTTPOrSecurityAreRefused) {
    ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    MockServer secure({.tls = true});
    MockServer plain;
    // Redirects from https to http, to ftp and to file, and one from http to https.
    secure.route("GET", "/down", {.status = 302, .headers = {{"Location", plain.url("/x")}}});
    secure.route("GET", "/ftp", {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/x"}}});
    secure.route("GET", "/file", {.status = 307, .headers = {{"Location", "file:///etc/passwd"}}});
    plain.route("GET", "/up", {.status = 302, .headers = {{"Location", secure.url("/fine")}}});
    secure.route("GET", "/fine", {.body = "secure"});

    auto down = load(request(secure.url("/down")));
    ASSERT_TRUE(down->error);
    // Leaving https is refused before anything is sent, so the plain server logs no request.
    EXPECT_EQ(down->error->code, kURLErrorAppTransportSecurityRequiresSecureConnection);
    EXPECT_TRUE(plain.requests().empty());
    for (const char* path : {"/ftp", "/file"}) {
        auto r = load(request(secure.url(path)));
        ASSERT_TRUE(r->error) << path;
        // Schemes other than http and https are refused as unsupported.
        EXPECT_EQ(r->error->code, kURLErrorUnsupportedURL) << path;
    }
    auto up = load(request(plain.url("/up")));  // http to https is fine
    EXPECT_EQ(up->body, "secure");
}

TEST_F(URLConnectionTest, SixteenRedirectsAreFollowedASeventeenthFails) {
    // /hop0 through /hop15 each redirect to the next; /hop16 answers.
    for (int i = 0; i < 16; ++i)
        server.route("GET", fmt::format("/hop{}", i), {.status = 302, .headers = {{"Location", fmt::format("/hop{}", i + 1)}}});
    server.route("GET", "/hop16", {.body = "arrived"});
    auto ok = load(request(server.url("/hop0")));
    ASSERT_TRUE(ok->finished);
    EXPECT_EQ(ok->body, "arrived");
    // 16 redirects are followed, one proposal for each.
    EXPECT_EQ(ok->proposals.size(), 16u);

    server.reset();
    server.route("GET", "/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
    auto looping = load(request(server.url("/loop")));
    ASSERT_TRUE(looping->error);
    EXPECT_EQ(looping->error->domain, kURLErrorDomain);
    EXPECT_EQ(looping->error->code, kURLErrorHTTPTooManyRedirects);
    EXPECT_EQ(looping->proposals.size(), 16u);
    // The first request plus 16 followed redirects makes 17 requests; the 17th redirect fails
    // without a proposal.
    EXPECT_EQ(server.requests().size(), 17u);
}

TEST_F(URLConnectionTest, RedirectKeepingAStreamBodyAsksForANewStream) {
    server.route("POST", "/a", {.status = 307, .headers = {{"Location", "/b"}}});
    server.route("POST", "/b", {.body = "got it"});
    // A 20000-byte upload read in 4096-byte pieces, so the stream is used up by the first request.
    std::string content = uploadBytes(20000);
    auto makeRequest = [&] {
        auto req = request(server.url("/a"));
        req.setHTTPMethod("POST");
        req.setHTTPBodyStream(std::make_shared<PieceStream>(content, 4096, false));
        return req;
    };

    auto withStream = std::make_shared<Recorder>();
    // When the 307 keeps the body, the connection asks for a fresh stream; this supplies one and
    // records "new stream".
    withStream->newStream = [&] { return std::make_shared<PieceStream>(content, 4096, false); };
    auto c1 = URLConnection::create(makeRequest(), withStream);
    runUntil([&] { return withStream->done(); });
    ASSERT_TRUE(withStream->finished);
    EXPECT_NE(std::find(withStream->calls.begin(), withStream->calls.end(), "new stream"), withStream->calls.end());
    // The redirected request carries the whole content again.
    EXPECT_EQ(server.requests().at(1).body, content);

    auto without = load(makeRequest());
    ASSERT_TRUE(without->error);
    // Without a way to get a new stream, the used-up stream ends the load.
    EXPECT_EQ(without->error->code, kURLErrorRequestBodyStreamExhausted);
}

// ---- failures, each produced for real

TEST_F(URLConnectionTest, ClosedPortCannotConnect) {
    // Reserves a port with nothing listening on it.
    ClosedPort port;
    auto r = load(request(fmt::format("http://127.0.0.1:{}/", port.port())));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->domain, kURLErrorDomain);
    EXPECT_EQ(r->error->code, kURLErrorCannotConnectToHost);
    // The error names the URL that failed and carries the underlying error as a dictionary.
    EXPECT_EQ(r->error->userInfo[kURLErrorKey].toString(), fmt::format("http://127.0.0.1:{}/", port.port()));
    EXPECT_TRUE(r->error->userInfo[kUnderlyingErrorKey].isDictionary());
    EXPECT_EQ(r->error->localizedDescription(), "Could not connect to the server.");
}

// An error of the URL domain that carries only its code (a library copies
// the code into an error of its own) reads the same sentence as the one the
// connection made; a code the layer does not know reads the generic one.
TEST(URLErrors, ACodeAloneReadsAsASentence) {
    struct Case {
        std::int64_t code;
        const char* sentence;
    };
    const Case cases[] = {
        {kURLErrorCannotConnectToHost, "Could not connect to the server."},
        {kURLErrorNetworkConnectionLost, "The network connection was lost."},
        {kURLErrorTimedOut, "The request timed out."},
        {kURLErrorCannotFindHost, "A server with the specified hostname could not be found."},
        {kURLErrorServerCertificateUntrusted, "The certificate for this server is invalid."},
        {-1234, "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1234.)"},
    };
    for (const auto& c : cases) {
        // Built from the domain and code alone, with unrelated info, as another library would
        // build it.
        const Error bare(std::string(kURLErrorDomain), c.code, Value::dictionary({{"other", Value("info")}}));
        EXPECT_EQ(bare.localizedDescription(), c.sentence) << c.code;
        // -1234 has no sentence of its own, so only the hand-built error is checked for it.
        if (c.code != -1234) {
            EXPECT_EQ(makeURLError(c.code).localizedDescription(), c.sentence) << c.code;
        }
    }
    // A known code in another domain still reads the generic sentence, naming that domain and the
    // code's number.
    EXPECT_EQ(Error("SomeOtherDomain", kURLErrorCannotConnectToHost).localizedDescription(),
              "The operation couldn\u2019t be completed. (SomeOtherDomain error -1004.)");
}

TEST_F(URLConnectionTest, LostConnectionsAndShortBodies) {
    // Both cut routes close after 40000 of 100000 bytes, one with a known length and one chunked;
    // /nothing closes without a reply.
    server.route("GET", "/cut", {.generatedSize = 100000, .closeAfter = 40000});
    server.route("GET", "/cutchunked", {.generatedSize = 100000, .chunked = true, .closeAfter = 40000});
    server.route("GET", "/nothing", {.noReply = true});
    for (const char* path : {"/cut", "/cutchunked", "/nothing"}) {
        auto r = load(request(server.url(path)));
        ASSERT_TRUE(r->error) << path;
        EXPECT_EQ(r->error->code, kURLErrorNetworkConnectionLost) << path;
        // A cut body must never look like a finished load.
        EXPECT_FALSE(r->finished);
    }
}

TEST_F(URLConnectionTest, SilentServerTimesOutOnTheClock) {
    ManualTimeScope time;
    server.route("GET", "/silent", {.silent = true});
    auto req = request(server.url("/silent"));
    req.setTimeoutInterval(30);
    auto r = std::make_shared<Recorder>();
    auto c = URLConnection::create(req, r);
    // Waits until the server holds the request, so the load is waiting on the reply.
    runUntil([&] { return !server.requests().empty(); });
    Clock::advance(29);
    // 29 seconds is under the 30-second limit; runFor(0) handles what is due without waiting.
    RunLoop::current().runFor(0);
    EXPECT_FALSE(r->done());
    // 30.5 seconds in all passes the limit.
    Clock::advance(1.5);
    runUntil([&] { return r->done(); });
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code, kURLErrorTimedOut);
}

TEST_F(URLConnectionTest, TimeOutCountsInactivityNotTheWholeLoad) {
    ManualTimeScope time;
    // The server pauses after 1000 and after 2000 bytes until each hold is released.
    server.route("GET", "/slow", {.generatedSize = 3000, .holds = {{1000, "h1"}, {2000, "h2"}}});
    auto req = request(server.url("/slow"));
    req.setTimeoutInterval(30);
    auto r = std::make_shared<Recorder>();
    auto c = URLConnection::create(req, r);
    runUntil([&] { return r->body.size() == 1000; });
    // 25 seconds idle stays under the 30-second limit.
    Clock::advance(25);
    server.release("h1");
    runUntil([&] { return r->body.size() == 2000; });
    Clock::advance(25);  // 50 seconds in all, never 30 without a byte
    server.release("h2");
    runUntil([&] { return r->done(); });
    EXPECT_TRUE(r->finished);
    EXPECT_EQ(r->body, pattern(3000));
}

TEST_F(URLConnectionTest, UntrustedCertificates) {
    const auto& certs = mocks::TestCertificates::get();
    MockServer byTestCA({.tls = true});
    MockServer byOtherCA({.tls = true, .certificate = MockServer::Certificate::OtherCA});
    MockServer wrongHost({.tls = true, .certificate = MockServer::Certificate::WrongHost});
    for (auto* s : {&byTestCA, &byOtherCA, &wrongHost}) s->route("GET", "/", {.body = "secret"});

    // The system roots alone know nothing of the test CA.
    auto unknown = load(request(byTestCA.url("/")));
    ASSERT_TRUE(unknown->error);
    EXPECT_EQ(unknown->error->code, kURLErrorServerCertificateUntrusted);

    // With the test CA added, the server it signed is trusted.
    ServerTrust::setAdditionalCAFile(certs.caFile);
    EXPECT_EQ(load(request(byTestCA.url("/")))->body, "secret");
    for (auto* s : {&byOtherCA, &wrongHost}) {
        auto r = load(request(s->url("/")));
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->domain, kURLErrorDomain);
        EXPECT_EQ(r->error->code, kURLErrorServerCertificateUntrusted);
        // The handshake fails before HTTP, so no request reaches the server.
        EXPECT_TRUE(s->requests().empty());
    }
}

TEST_F(URLConnectionTest, PinnedAnchorsAreTheOnlyRoots) {
    const auto& certs = mocks::TestCertificates::get();
    ServerTrust::setAdditionalCAFile(certs.caFile);
    MockServer secure({.tls = true});
    secure.route("GET", "/", {.body = "pinned"});
    auto testCA = *Certificate::fromPEMFile(certs.caFile);
    auto otherCA = *Certificate::fromPEMFile(certs.otherCAFile);
    // Checks that the CA file is the expected one before pinning to it.
    EXPECT_EQ(testCA.at(0).subjectSummary(), "Lantrel Test CA");

    // A connection made under the wider trust is not reused by a pinned one.
    EXPECT_EQ(load(request(secure.url("/")))->body, "pinned");
    // Pinning to the other CA, or to no anchors at all, must fail even though the extra CA file
    // would trust the server.
    for (const auto& anchors : {otherCA, std::vector<Certificate>{}}) {
        auto r = load(request(secure.url("/")), ServerTrust::anchoredTo(anchors));
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->code, kURLErrorServerCertificateUntrusted);
    }
    EXPECT_EQ(load(request(secure.url("/")), ServerTrust::anchoredTo(testCA))->body, "pinned");
    ServerTrust::setAdditionalCAFile("");
    // Pinned trust works on its own, without the extra CA file.
    EXPECT_EQ(load(request(secure.url("/")), ServerTrust::anchoredTo(testCA))->body, "pinned");
    // The first load plus the two loads pinned to the test CA; the failed pinned loads never
    // reached the server.
    EXPECT_EQ(secure.requests().size(), 3u);
}

TEST_F(URLConnectionTest, OnlyHTTPAndHTTPSLoad) {
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
        auto r = std::make_shared<Recorder>();
        auto c = URLConnection::create(request(url), r);
        // create must return before reporting the failure, so the delegate sees it only on the run
        // loop.
        EXPECT_FALSE(r->done()) << "failures are reported on the run loop, not during create";
        runUntil([&] { return r->done(); });
        ASSERT_TRUE(r->error) << url;
        EXPECT_EQ(r->error->code, kURLErrorUnsupportedURL) << url;
    }
}

TEST(URLConnectionWithoutNetwork, HostNotFoundAndOffline) {
    int status = 0;
    // Probes for an unprivileged empty network namespace and skips the test where none can be
    // made.
    testsupport::runCommand("unshare -rn true 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "no empty network namespace here (unshare -rn)";
    // In an empty namespace not even the loopback interface is up, so no
    // packet can go anywhere.
    std::string helper = LANTREL_NET_FETCH;
    // The helper prints the error domain and code of its failed fetch; here the host name cannot
    // be looked up.
    EXPECT_EQ(testsupport::runCommand("unshare -rn '" + helper + "' http://no-such-host.invalid/"),
              "NSURLErrorDomain -1003\n");
    // The loopback address fails as well, because no interface is up in the namespace.
    EXPECT_EQ(testsupport::runCommand("unshare -rn '" + helper + "' http://127.0.0.1:8080/"),
              "NSURLErrorDomain -1009\n");
}
