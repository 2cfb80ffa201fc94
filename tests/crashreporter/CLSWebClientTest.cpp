// The crash reporter's web client against a local stand-in: the query, the
// multipart body read back by Python's email parser, headers, the body
// decodings of both roads, the expected status and the server check.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "MockServer.h"
#include "TestSupport.h"
#include "crashreporter/CLSWebClient/CLSWebClient.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/net/ServerTrust.h"

using platform::Value;

namespace {

// Each test trusts the test CA in addition to the system's, and the extra CA file is cleared
// afterwards.
class CLSWebClientTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile); }
    void TearDown() override { platform::ServerTrust::setAdditionalCAFile(""); }

    // Starts the request asynchronously and runs the main loop until the
    // completion ran (on the global queue).
    std::shared_ptr<CLSWebResponse> run(CLSWebClient& client, std::shared_ptr<CLSWebRequest> request,
                                        std::optional<std::uint64_t> expected = std::nullopt) {
        std::mutex mutex;
        std::shared_ptr<CLSWebResponse> answer;
        std::atomic<bool> done{false};
        auto completion = [&](std::shared_ptr<CLSWebResponse> response) {
            std::lock_guard lock(mutex);
            answer = response;
            done = true;
        };
        if (expected) client.startRequest(request, *expected, completion);
        else client.startRequest(request, completion);
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done.load(); }, 20));
        std::lock_guard lock(mutex);
        return answer;
    }
};

// The parts of a multipart body as Python's email parser reads them.
nlohmann::json pythonParts(const std::string& contentType, const std::string& body) {
    testsupport::TempDir scratch;
    testsupport::writeFile(scratch / "body", body);
    int status = 0;
    std::string out = testsupport::runCommand(testsupport::python3() + " " LANTREL_MULTIPART_PARTS " '" + contentType +
                                                  "' '" + (scratch / "body").string() + "'",
                                              &status);
    EXPECT_EQ(status, 0) << out;
    return nlohmann::json::parse(out);
}

// Lowercase hex, two digits per byte; for example "A" gives "41".
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(CLSWebClientTest, QueryIsEscapedAndHasNoTrailingAmpersand) {
    auto request = CLSWebRequest::requestWithMethod("GET", "/x");
    request->setURL(platform::URL::parse("https://127.0.0.1:1/spi/settings"));
    request->setParameters(Value::dictionary({{"build", "1 2"}, {"name", "a&b=c/d"}}));
    // Space becomes %20, and &, = and / are escaped, so a value cannot split the query. The pairs
    // are joined by & with none after the last.
    EXPECT_EQ(request->fullURL(), "https://127.0.0.1:1/spi/settings?build=1%202&name=a%26b%3Dc%2Fd");
    request->setParameters(Value::dictionary());
    // With no parameters, the URL gets no "?" at all.
    EXPECT_EQ(request->fullURL(), "https://127.0.0.1:1/spi/settings");
    // Only "~" stays as it is among the marks. The é is escaped as its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(CLSWebClient::escapeURLString("a b!*'\"();:@&=+$,/?#[]%~é"),
              "a%20b%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%25~%C3%A9");
}

TEST_F(CLSWebClientTest, MultipartBodyReadsBackByteForByte) {
    mocks::MockServer server({.tls = true});
    server.route("POST", "/upload", {.status = 200});
    auto client = CLSWebClient::create(*platform::URL::parse(server.baseURL()));

    // A file holding what a fixed boundary would be, and every byte value.
    std::string binary = "--AaB03x\r\nContent-Type: text/plain\r\n\r\n--AaB03x--\r\n";
    // This adds every byte value 0 to 255, CR, LF and NUL included.
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    auto request = CLSWebRequest::requestWithMethod("POST", "/upload");
    request->addValueForFormField("Kravlo \"quoted\" text", "report[identifier]");
    request->addData(platform::toData(binary), "application/octet-stream", "crash.cls", "report[file]");
    // Here there is no MIME type, and the file name carries a quote plus a CRLF followed by a
    // header line.
    request->addData(platform::toData("raw"), std::nullopt, "evil\"\r\nX-Injected: 1.cls", "odd\"name");
    // The dictionary's key "name" is sent as a field named "[name]", as the last part shows.
    request->addValueForFormFromDict(Value::dictionary({{"name", "Quarlo"}}));
    auto response = run(*client, request);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->wasSuccessful()) << response->description();

    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    const std::string type = sent[0].header("Content-Type").value_or("");
    // rfind at position 0 is a prefix check.
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=AaB03x", 0), 0u) << type;
    // The boundary is "AaB03x" plus 16 more characters, which is why the "--AaB03x" lines inside
    // the file do not end the part.
    EXPECT_EQ(type.size(), std::string("multipart/form-data; boundary=AaB03x").size() + 16);
    // The body opens with a MIME-Version header so the email parser reads it as a MIME message.
    EXPECT_EQ(sent[0].body.rfind("MIME-Version: 1.0\r\n", 0), 0u);
    // No CRLF ever precedes "X-Injected", so the name never starts a header line of its own.
    EXPECT_EQ(sent[0].body.find("\r\nX-Injected"), std::string::npos);

    auto parsed = pythonParts(type, sent[0].body);
    EXPECT_EQ(parsed["defects"], 0);
    const auto& parts = parsed["parts"];
    ASSERT_EQ(parts.size(), 4u) << parsed.dump();
    EXPECT_EQ(parts[0]["name"], "report[identifier]");
    EXPECT_EQ(parts[0]["type"], "text/plain");
    EXPECT_EQ(parts[0]["data_hex"], hex("Kravlo \"quoted\" text"));
    EXPECT_EQ(parts[1]["name"], "report[file]");
    EXPECT_EQ(parts[1]["filename"], "crash.cls");
    EXPECT_EQ(parts[1]["type"], "application/octet-stream");
    EXPECT_EQ(parts[1]["encoding"], "binary");
    EXPECT_EQ(parts[1]["data_hex"], hex(binary));
    // No MIME type given: octet-stream, names with quote and line breaks escaped.
    EXPECT_EQ(parts[2]["type"], "application/octet-stream");
    // No Content-Transfer-Encoding is sent for a part without a MIME type.
    EXPECT_EQ(parts[2]["encoding"], nullptr);
    EXPECT_EQ(parts[2]["name"], "odd%22name");
    // The quote becomes %22, CR becomes %0D and LF becomes %0A; the rest of the name is kept.
    EXPECT_EQ(parts[2]["filename"], "evil%22%0D%0AX-Injected: 1.cls");
    EXPECT_EQ(parts[3]["name"], "[name]");
}

// Headers set on the client go out with every request, and a header the request sets itself
// replaces the client's one of the same name. The Accept header names both answer types.
TEST_F(CLSWebClientTest, HeadersDefaultsAndTheRequestOwnWin) {
    mocks::MockServer server({.tls = true});
    server.route("GET", "/h", {.status = 200});
    auto client = CLSWebClient::create(*platform::URL::parse(server.baseURL()));
    client->addValue("default", "X-One");
    client->addValue("default", "X-Two");
    auto request = CLSWebRequest::requestWithMethod("GET", "/h");
    request->addValue("mine", "X-Two");
    auto response = run(*client, request);
    ASSERT_TRUE(response && response->wasSuccessful());
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-One"), "default");
    EXPECT_EQ(sent[0].header("X-Two"), "mine");
    EXPECT_EQ(sent[0].header("Accept"), "application/json, application/x-plist");
    // Once the completion has run, no transaction is counted as running.
    EXPECT_EQ(client->runningTransactionCount(), 0u);
    EXPECT_EQ(response->requestURL()->absoluteString(), server.url("/h"));
}

// The asynchronous road decodes each body by its Content-Type. JSON is decoded even with a charset
// parameter, and a property list is parsed. A property list that does not parse is an error and
// not successful. text/plain stays as data, and a 204 gives a null body.
TEST_F(CLSWebClientTest, BodiesAreDecodedByTheirTypeOnTheAsynchronousRoad) {
    mocks::MockServer server({.tls = true});
    const std::string plist = platform::toString(
        *platform::PropertyList::serialize(Value::dictionary({{"fetch_settings", true}}), platform::PropertyList::Format::XML));
    server.route("GET", "/json", {.headers = {{"Content-Type", "application/json; charset=utf-8"}}, .body = R"({"a":[1,2]})"});
    server.route("GET", "/plist", {.headers = {{"Content-Type", "application/x-plist"}}, .body = plist});
    server.route("GET", "/badplist", {.headers = {{"Content-Type", "application/x-plist"}}, .body = "not a plist"});
    server.route("GET", "/raw", {.headers = {{"Content-Type", "text/plain"}}, .body = "raw"});
    server.route("GET", "/empty", {.status = 204});
    auto client = CLSWebClient::create(*platform::URL::parse(server.baseURL()));

    auto json = run(*client, CLSWebRequest::requestWithMethod("GET", "/json"));
    EXPECT_EQ(json->body()["a"].at(1).toInt(), 2);
    auto list = run(*client, CLSWebRequest::requestWithMethod("GET", "/plist"));
    EXPECT_TRUE(list->body()["fetch_settings"].toBool());
    auto bad = run(*client, CLSWebRequest::requestWithMethod("GET", "/badplist"));
    EXPECT_TRUE(bad->error().has_value());
    EXPECT_FALSE(bad->wasSuccessful());
    auto raw = run(*client, CLSWebRequest::requestWithMethod("GET", "/raw"));
    EXPECT_EQ(raw->body(), Value(platform::toData("raw")));
    auto empty = run(*client, CLSWebRequest::requestWithMethod("GET", "/empty"));
    EXPECT_TRUE(empty->body().isNull());
    EXPECT_EQ(empty->statusCode(), 204u);

    // The synchronous road leaves JSON raw.
    std::shared_ptr<CLSWebResponse> sync;
    client->syncStartRequest(CLSWebRequest::requestWithMethod("GET", "/json"),
                             [&](std::shared_ptr<CLSWebResponse> response) { sync = response; });
    // The completion has already run by the time syncStartRequest returns.
    ASSERT_TRUE(sync);
    // This road hands back the JSON bytes unparsed, with the status taken as they came.
    EXPECT_EQ(sync->body(), Value(platform::toData(R"({"a":[1,2]})")));
    EXPECT_EQ(sync->statusCode(), 200u);
}

// A status other than the expected one is an error in the client's domain with code −1, even when
// it is a success code such as 201. Expecting 201 clears it, and the synchronous road behaves the
// same.
TEST_F(CLSWebClientTest, AnotherStatusThanTheExpectedOneIsAnError) {
    mocks::MockServer server({.tls = true});
    server.route("POST", "/c", {.status = 201});
    auto client = CLSWebClient::create(*platform::URL::parse(server.baseURL()));
    auto response = run(*client, CLSWebRequest::requestWithMethod("POST", "/c"), 200);
    ASSERT_TRUE(response->error().has_value());
    EXPECT_EQ(response->error()->domain, CLSWebClient::kErrorDomain);
    EXPECT_EQ(response->error()->code, -1);
    auto fine = run(*client, CLSWebRequest::requestWithMethod("POST", "/c"), 201);
    EXPECT_FALSE(fine->error().has_value());

    std::shared_ptr<CLSWebResponse> sync;
    client->syncStartRequest(CLSWebRequest::requestWithMethod("POST", "/c"), 200,
                             [&](std::shared_ptr<CLSWebResponse> r) { sync = r; });
    ASSERT_TRUE(sync && sync->error());
    EXPECT_EQ(sync->error()->code, -1);
}

// With an untrusted certificate, the exchange fails in the URL error domain before the handler is
// asked and before the server sees any request. With a trusted server, a handler that refuses
// gives code −2 in the client's domain, and the handler is shown the host it would connect to.
TEST_F(CLSWebClientTest, UntrustedServersFailAndTheHandlerCanOnlyRefuse) {
    mocks::MockServer untrusted({.tls = true, .certificate = mocks::MockServer::Certificate::OtherCA});
    untrusted.route("GET", "/x", {.status = 200});
    auto client = CLSWebClient::create(*platform::URL::parse(untrusted.baseURL()));
    auto request = CLSWebRequest::requestWithMethod("GET", "/x");
    bool asked = false;
    request->setProtectionSpaceHandler([&](const platform::URLProtectionSpace&) {
        asked = true;
        return true;  // accepting does not make the certificate trusted
    });
    auto response = run(*client, request);
    ASSERT_TRUE(response->error().has_value());
    EXPECT_EQ(response->error()->domain, platform::kURLErrorDomain);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(untrusted.requests().empty());

    mocks::MockServer trusted({.tls = true});
    trusted.route("GET", "/x", {.status = 200, .body = "secret"});
    auto trustedClient = CLSWebClient::create(*platform::URL::parse(trusted.baseURL()));
    auto refused = CLSWebRequest::requestWithMethod("GET", "/x");
    std::string host;
    refused->setProtectionSpaceHandler([&](const platform::URLProtectionSpace& space) {
        host = space.host();
        return false;
    });
    auto answer = run(*trustedClient, refused);
    ASSERT_TRUE(answer->error().has_value());
    EXPECT_EQ(answer->error()->domain, CLSWebClient::kErrorDomain);
    EXPECT_EQ(answer->error()->code, -2);
    EXPECT_EQ(host, "127.0.0.1");
}

TEST_F(CLSWebClientTest, JSONEncodingUsesTheCore) {
    auto data = CLSWebClient::encodeJSON(Value::dictionary({{"a", 1}}));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(platform::toString(*data), R"({"a":1})");
    // A data value has no JSON form, so encoding it gives nothing.
    EXPECT_FALSE(CLSWebClient::encodeJSON(Value(platform::toData("x"))).has_value());
    // A truncated document decodes to null rather than to an error value.
    EXPECT_TRUE(CLSWebClient::decodeJSON(platform::toData("{")).isNull());
}

}  // namespace

// An answer is read up to the bound and no further: the connection stops at
// the first byte past it, the exchange fails, and what was kept is no more
// than the bound. The server below sends a little more than the bound and
// then holds the rest back for ever: before the bound existed, such an
// answer (or an endless one) kept the exchange open and growing.
TEST_F(CLSWebClientTest, AnswersLongerThanTheBoundStopThere) {
    // The bound is 65,536 bytes. The override holds it in the service settings until the end of
    // the test, and the client reads it back.
    constexpr std::uint64_t kBound = 64 * 1024;
    platform::ServiceSettings::Override bound("Kravlo", "MaximumAnswerBytes", Value(static_cast<std::int64_t>(kBound)));
    ASSERT_EQ(CLSWebClient::maximumAnswerBytes(), kBound);
    mocks::MockServer server({.tls = true});
    const mocks::HeaderList plistType = {{"Content-Type", "application/x-plist"}};
    // The route generates 3 GiB but sends only the first 65,536 + 20,000 bytes and then holds. The
    // client must stop on its own once it is past the bound.
    server.route("GET", "/endless", {.headers = plistType, .generatedSize = std::uint64_t{3} << 30,
                                     .hold = "never", .holdAfter = kBound + 20000});
    // Exactly the bound: a property list padded to its length.
    std::string padded = platform::toString(*platform::PropertyList::serialize(
        Value::dictionary({{"pad", std::string(kBound - 400, 'x')}}), platform::PropertyList::Format::XML));
    const std::size_t room = kBound - padded.size();
    padded.insert(padded.find("<dict>"), std::string(room, ' '));
    ASSERT_EQ(padded.size(), kBound);
    server.route("GET", "/bound", {.headers = plistType, .body = padded});
    auto client = CLSWebClient::create(*platform::URL::parse(server.baseURL()));

    auto endless = run(*client, CLSWebRequest::requestWithMethod("GET", "/endless"));
    ASSERT_TRUE(endless);
    ASSERT_TRUE(endless->error().has_value());
    EXPECT_EQ(endless->error()->domain, CLSWebClient::kErrorDomain);
    EXPECT_EQ(endless->error()->code, CLSWebClient::kAnswerTooLargeError);
    EXPECT_LE(endless->responseData().size(), kBound);
    EXPECT_TRUE(endless->body().isNull());

    // An answer of exactly the bound is accepted whole: the bound is inclusive.
    auto whole = run(*client, CLSWebRequest::requestWithMethod("GET", "/bound"));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->error().has_value()) << whole->error()->description();
    EXPECT_EQ(whole->body()["pad"].asString().size(), kBound - 400);
    // This releases the hold named "never", so the server stops holding the endless answer.
    server.command({{"cmd", "release"}, {"hold", "never"}});
}

// Property-list answers are decoded within the answer's nesting bound: a
// list 300,000 levels deep (which used to overflow the decoding thread's
// stack) is an error like any list that does not parse.
TEST_F(CLSWebClientTest, DeeplyNestedAnswersAreRefused) {
    mocks::MockServer server({.tls = true});
    // "<plist>" plus 300,000 "<array>" tags is 2,100,007 bytes.
    std::string deep = "<plist>";
    for (int i = 0; i < 300000; ++i) deep += "<array>";
    server.route("GET", "/deep", {.headers = {{"Content-Type", "application/x-plist"}}, .body = deep});
    auto client = CLSWebClient::create(*platform::URL::parse(server.baseURL()));
    // The bound is raised to 8 MiB before the request runs, so the 2.1 MB body passes the size
    // check. The refusal then comes from the nesting depth alone.
    platform::ServiceSettings::Override bound("Kravlo", "MaximumAnswerBytes", Value(std::int64_t{8} << 20));
    auto response = run(*client, CLSWebRequest::requestWithMethod("GET", "/deep"));
    ASSERT_TRUE(response && response->error());
    // A list nested too deep is reported with the same code as a corrupt list, and its description
    // names the depth as the cause.
    EXPECT_EQ(response->error()->code, platform::PropertyList::kReadCorruptError);
    EXPECT_NE(response->error()->description().find("nested deeper"), std::string::npos);
}
