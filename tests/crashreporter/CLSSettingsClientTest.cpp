// The crash reporter's service requests against a local stand-in over TLS:
// headers (the enciphered identification read back with the openssl tool),
// the settings path, the configuration form, uploads and every answer
// mapping.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "MockServer.h"
#include "RunLoopWait.h"
#include "TestSupport.h"
#include "crashreporter/CLSSettingsClient.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/net/ServerTrust.h"

using platform::Value;

namespace {

// API key the delegate returns; the test expects it verbatim in the API-key headers, and it seeds
// the hashed key that deciphers the identification header.
constexpr const char* kSettingsAPIKey = "0123456789abcdef0123456789abcdef01234567";

// Delegate with fixed answers, each checked back somewhere in a request: query, headers,
// identification or form fields. icon_ stays null unless a test sets it, and that decides whether
// icon fields are sent; removed counts calls of removeInstallEventKey.
class SettingsDelegate : public CLSSettingsClientDelegate {
public:
    std::string APIKey() const override { return kSettingsAPIKey; }
    std::string bundleId() const override { return "com.zentak.quarlo"; }
    std::string applicationName() const override { return "Quarlo"; }
    // The space makes the query's build_version read 40%20a, which shows the value is
    // percent-encoded.
    std::string bundleVersion() const override { return "40 a"; }
    std::optional<std::string> shortBundleVersion() const override { return "1.2"; }
    // std::map orders keys, so arm64 ("aaaa") comes before x86_64 ("bbbb"); the instance hash is
    // taken over "aaaabbbb", and the form carries two arch/uuid pairs in that order.
    std::map<std::string, std::string> executableSlices() const override {
        return {{"x86_64", "bbbb"}, {"arm64", "aaaa"}};
    }
    std::string minimumSDKVersion() const override { return "7.0"; }
    std::string builtSDKVersion() const override { return "8.1"; }
    std::map<std::string, std::string> identificationDictionary() const override {
        // The embedded quote must come back escaped as \" once the identification header is
        // deciphered.
        return {{"device", "quote \" inside"}, {"os", "12"}};
    }
    // Expected in the device-state header as the decimal text "5".
    std::uint32_t deviceState() const override { return 5; }
    std::shared_ptr<CLSIcon> icon() const override { return icon_; }
    void removeInstallEventKey() override { ++removed; }

    // Assigned by a test before the request whose query or form should carry icon data.
    std::shared_ptr<CLSIcon> icon_;
    // Atomic because the client may call removeInstallEventKey off the test thread, while the test
    // reads the count with load().
    std::atomic<int> removed{0};
};

class CLSSettingsClientTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile); }
    void TearDown() override { platform::ServerTrust::setAdditionalCAFile(""); }

    // Hands start a done callback through waitForCompletion and returns whatever is passed to
    // done, so each asynchronous client call reads as a plain call.
    template <typename Result, typename Start>
    Result wait(Start start) {
        return waitForCompletion<Result>(start);
    }

    // url is optional so a test can pass a URL that did not parse and see the missing-URL code;
    // invalid sets the invalid-session header on the upload.
    std::optional<platform::Error> upload(CLSSettingsClient& client, const std::filesystem::path& path,
                                          std::optional<platform::URL> url, bool invalid = false) {
        return wait<std::optional<platform::Error>>(
            [&](auto done) { client.submitCLSFileAtPath(path, url, invalid, done); });
    }

    SettingsDelegate delegate;
};

// Two lowercase hex digits per byte, e.g. "ab" gives "6162". Going through unsigned char keeps
// bytes above 0x7f from sign-extending.
std::string hexOf(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
}

TEST_F(CLSSettingsClientTest, SettingsRequestCarriesEveryHeaderAndTheDecipherableIdentification) {
    mocks::MockServer server({.tls = true});
    const auto settings = platform::PropertyList::serialize(Value::dictionary({{"fetched", true}}),
                                                            platform::PropertyList::Format::XML);
    server.route("GET", "/spi/v2/platforms/ios/apps/com.zentak.quarlo/settings",
                 {.headers = {{"Content-Type", "application/x-plist"}}, .body = platform::toString(*settings)});
    // Scoped to this test: the developer-token header appears here and is absent in the next test,
    // which sets no override.
    platform::ServiceSettings::Override token("Kravlo", "DeveloperToken", "feedfacefeedfacefeedfacefeedfacefeedface");
    // The icon's hash "abc123" is expected as icon_hash in the query.
    delegate.icon_ = std::make_shared<CLSIcon>(platform::toData("png"), "abc123", 152, 152, false);
    CLSSettingsClient client(*platform::URL::parse(server.baseURL()));
    client.setDelegate(&delegate);

    auto answer = wait<platform::Expected<Value>>([&](auto done) { client.loadSettingsWithCompletion(done); });
    ASSERT_TRUE(answer.has_value()) << answer.error().description();
    EXPECT_TRUE((*answer)["fetched"].toBool());

    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto& r = sent[0];
    // The instance: SHA-1 of the slice ids in architecture order (arm64, x86_64).
    const std::string instance =
        testsupport::runCommand("printf %s aaaabbbb | openssl sha1 -r | cut -c1-40").substr(0, 40);
    // An exact string match, so the parameter order build_version, display_version, instance,
    // icon_hash is fixed too.
    EXPECT_EQ(r.query, "build_version=40%20a&display_version=1.2&instance=" + instance + "&icon_hash=abc123");
    EXPECT_EQ(r.header("X-KRAVLO-API-KEY"), kSettingsAPIKey);
    EXPECT_EQ(r.header("X-KRAVLO-DEVICE-STATE"), "5");
    EXPECT_EQ(r.header("X-KRAVLO-DEVELOPER-TOKEN"), "feedfacefeedfacefeedfacefeedfacefeedface");
    EXPECT_EQ(r.header("User-Agent"), "Kravlo iOS SDK/2.2.5");
    EXPECT_EQ(r.header("X-KRAVLO-API-CLIENT-TYPE"), "Kravlo iOS SDK");
    EXPECT_EQ(r.header("X-KRAVLO-API-CLIENT-VERSION"), "2.2.5");
    EXPECT_EQ(r.header("X-KRAVLO-API-CLIENT-DISPLAY-VERSION"), "2.2.5");
    EXPECT_EQ(r.header("X-KRAVLO-API-CLIENT-BUILD-VERSION"), "40");
    EXPECT_EQ(r.header("Accept"), "application/x-plist");
    EXPECT_FALSE(r.header("X-KRAVLO-E").has_value());  // no crash context, no events

    // The key: the first 32 hex digits of SHA-1(API key + salted bundle id),
    // as the service computes it.
    const std::string salted = std::string(kSettingsAPIKey) + "com%2Ezentak%2Equarlo";
    // The dots are sent as %2E before hashing; cut keeps 32 hex digits, and hexOf below turns
    // those 32 characters into the 32 key bytes AES-256 needs, so the hex text itself is the key.
    const std::string key = testsupport::runCommand("printf %s '" + salted + "' | openssl sha1 -r | cut -c1-32").substr(0, 32);
    EXPECT_EQ(CLSClientBase::newHashedKeyWithSeed(kSettingsAPIKey, "com.zentak.quarlo"), key);
    testsupport::TempDir scratch;
    const std::string d = r.header("X-KRAVLO-D").value_or("");
    ASSERT_FALSE(d.empty());
    // The header carries hex text; xxd -r -p turns it back into the cipher bytes openssl reads.
    testsupport::runCommand("printf %s '" + d + "' | xxd -r -p > '" + (scratch / "d.bin").string() + "'");
    int status = -1;
    // ECB takes no IV; openssl strips the padding, so a zero status also shows the padding is well
    // formed.
    const std::string plain = testsupport::runCommand(
        "openssl enc -d -aes-256-ecb -K " + hexOf(key) + " -in '" + (scratch / "d.bin").string() + "'", &status);
    EXPECT_EQ(status, 0);
    // Keys in map order with no spaces; the quote is escaped and nothing else.
    EXPECT_EQ(plain, R"({"device":"quote \" inside","os":"12"})");
    EXPECT_EQ(delegate.removed.load(), 0);  // only with an initialised crash context
}

// An XML array where a dictionary is due maps to code -1 in the client's own domain rather than a
// parse error.
TEST_F(CLSSettingsClientTest, SettingsAnswersAndMissingURLs) {
    mocks::MockServer server({.tls = true});
    const auto array = platform::PropertyList::serialize(Value::array({1, 2}), platform::PropertyList::Format::XML);
    server.route("GET", "/spi/v2/platforms/ios/apps/com.zentak.quarlo/settings",
                 {.headers = {{"Content-Type", "application/x-plist"}}, .body = platform::toString(*array)});
    CLSSettingsClient client(*platform::URL::parse(server.baseURL()));
    client.setDelegate(&delegate);
    auto notDictionary = wait<platform::Expected<Value>>([&](auto done) { client.loadSettingsWithCompletion(done); });
    ASSERT_FALSE(notDictionary.has_value());
    EXPECT_EQ(notDictionary.error().domain, CLSClientBase::kErrorDomain);
    EXPECT_EQ(notDictionary.error().code, -1);
    // No override is in force here, so no developer-token header is sent.
    EXPECT_FALSE(server.requests()[0].header("X-KRAVLO-DEVELOPER-TOKEN").has_value());

    // Nobody listens: the connection error is handed on.
    CLSSettingsClient refused(*platform::URL::parse("https://127.0.0.1:1"));
    // Port 1 on the loopback has no listener, so the error the URL layer reports is passed on in
    // its own domain.
    refused.setDelegate(&delegate);
    auto transport = wait<platform::Expected<Value>>([&](auto done) { refused.loadSettingsWithCompletion(done); });
    ASSERT_FALSE(transport.has_value());
    EXPECT_EQ(transport.error().domain, platform::kURLErrorDomain);

    // The key never goes over plain http.
    CLSSettingsClient plain(*platform::URL::parse("http://127.0.0.1:1"));
    // Refused before any connection: the test expects -3, the same code as a missing URL.
    plain.setDelegate(&delegate);
    auto missing = wait<platform::Expected<Value>>([&](auto done) { plain.loadSettingsWithCompletion(done); });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, -3);
}

TEST_F(CLSSettingsClientTest, ConfigurationFormWithAndWithoutIcon) {
    mocks::MockServer server({.tls = true});
    server.route("POST", "/spi/v1/apps", {.status = 200});
    server.route("PUT", "/spi/v1/apps/com.zentak.quarlo", {.status = 422});
    CLSSettingsClient client(*platform::URL::parse(server.baseURL()));
    client.setDelegate(&delegate);
    // Shows up in the form as the field app[build][libraries][Beta].
    client.setSDKKitVersions({{"Beta", "1.0"}});

    auto created = wait<std::optional<platform::Error>>([&](auto done) {
        // true gives a POST, as the recorded methods below confirm; false gives a PUT.
        client.configureApplicationUsingURL(platform::URL::parse(server.url("/spi/v1/apps")), true, done);
    });
    EXPECT_FALSE(created.has_value());
    // Set between the two requests, so only the PUT body carries icon fields: width 152, height
    // 120, prerendered true.
    delegate.icon_ = std::make_shared<CLSIcon>(platform::toData("\x89PNG"), "abc", 152, 120, true);
    auto refused = wait<std::optional<platform::Error>>([&](auto done) {
        client.configureApplicationUsingURL(platform::URL::parse(server.url("/spi/v1/apps/com.zentak.quarlo")), false,
                                            done);
    });
    ASSERT_TRUE(refused.has_value());
    // A 422 answer to the configuration maps to -2.
    EXPECT_EQ(refused->code, -2);
    auto missing = wait<std::optional<platform::Error>>(
        [&](auto done) { client.configureApplicationUsingURL(std::nullopt, true, done); });
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->code, -3);

    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[1].method, "PUT");
    // Collects each form-data field name in body order, so the comparison pins both which fields
    // are sent and their order; repeated names such as the slice pairs stay repeated.
    auto fieldOrder = [](const std::string& body) {
        std::vector<std::string> names;
        const std::string key = "form-data; name=\"";
        for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
            const std::size_t start = at + key.size();
            names.push_back(body.substr(start, body.find('"', start) - start));
        }
        return names;
    };
    const std::vector<std::string> base = {
        "app[identifier]",          "app[instance_identifier]",  "app[name]",
        "app[build_version]",       "app[display_version]",      "app[minimum_sdk_version]",
        "app[built_sdk_version]",   "app[build][libraries][Beta]", "app[slices][][arch]",
        "app[slices][][uuid]",      "app[slices][][arch]",       "app[slices][][uuid]",
    };
    EXPECT_EQ(fieldOrder(sent[0].body), base);
    auto withIcon = base;
    for (const char* field : {"app[icon][hash]", "app[icon][prerendered]", "app[icon][width]", "app[icon][height]",
                              "app[icon][data]"}) {
        withIcon.push_back(field);
    }
    EXPECT_EQ(fieldOrder(sent[1].body), withIcon);
    EXPECT_NE(sent[1].body.find("name=\"app[icon][data]\"; filename=\"icon.png\"\r\nContent-Type: image/png"),
              std::string::npos);
    // 152 standing alone as a part body is the width; 120 is not checked this way, and "true" is
    // the prerendered flag.
    EXPECT_NE(sent[1].body.find("\r\n\r\n152\r\n"), std::string::npos);
    EXPECT_NE(sent[1].body.find("\r\n\r\ntrue\r\n"), std::string::npos);
    EXPECT_EQ(sent[1].header("X-KRAVLO-API-KEY"), kSettingsAPIKey);
}

// Mapping under test: 202 succeeds, 404 gives -5, 503 gives -6, an unreadable file -4, and an
// empty, http or ftp URL -3. Only the first three calls send a request.
TEST_F(CLSSettingsClientTest, UploadAnswersMapToTheirCodes) {
    mocks::MockServer server({.tls = true});
    server.route("POST", "/ok", {.status = 202, .headers = {{"X-Request-Id", "r-1"}}});
    server.route("POST", "/gone", {.status = 404});
    server.route("POST", "/busy", {.status = 503});
    CLSSettingsClient client(*platform::URL::parse(server.baseURL()));
    client.setDelegate(&delegate);
    testsupport::TempDir folder;
    const auto report = folder / "c9c38d78.cls";
    // The explicit length 12 keeps the embedded NUL and 0xff; the boundary-like text inside the
    // file makes the byte-for-byte body check below meaningful.
    testsupport::writeFile(report, std::string("\x0a\x02--AaB03x\x00\xff", 12));

    EXPECT_FALSE(upload(client, report, platform::URL::parse(server.url("/ok"))).has_value());
    auto gone = upload(client, report, platform::URL::parse(server.url("/gone")));
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->code, -5);
    auto busy = upload(client, report, platform::URL::parse(server.url("/busy")), true);
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->code, -6);
    auto unreadable = upload(client, folder / "missing.cls", platform::URL::parse(server.url("/ok")));
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_EQ(unreadable->code, -4);
    for (const char* url : {"", "http://127.0.0.1:9/ok", "ftp://127.0.0.1/ok"}) {
        auto missing = upload(client, report, platform::URL::parse(url));
        ASSERT_TRUE(missing.has_value()) << url;
        EXPECT_EQ(missing->code, -3) << url;
    }

    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    // Only the third upload, the one passed invalid = true, carries the invalid-session header.
    EXPECT_FALSE(sent[0].header("X-KRAVLO-INVALID-SESSION").has_value());
    EXPECT_EQ(sent[2].header("X-KRAVLO-INVALID-SESSION"), "1");
    // The identifier part is the file name without its extension.
    EXPECT_NE(sent[0].body.find("name=\"report[identifier]\"\r\nContent-Type: text/plain\r\n\r\nc9c38d78\r\n"),
              std::string::npos);
    EXPECT_NE(sent[0].body.find("name=\"report[file]\"; filename=\"c9c38d78.cls\"\r\nContent-Type: "
                                "application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                                testsupport::readFile(report) + "\r\n"),
              std::string::npos);
}

TEST_F(CLSSettingsClientTest, EventFilesGoAsOnePartEachOrNotAtAll) {
    mocks::MockServer server({.tls = true});
    server.route("POST", "/events", {.status = 200});
    CLSSettingsClient client(*platform::URL::parse(server.baseURL()));
    client.setDelegate(&delegate);
    testsupport::TempDir folder;
    testsupport::writeFile(folder / "a.events", "first");
    testsupport::writeFile(folder / "b.events", "second");
    const auto url = platform::URL::parse(server.url("/events"));
    // An empty list completes without an error and without a request.
    auto none = wait<std::optional<platform::Error>>([&](auto done) { client.submitEventLogFilesAtPaths({}, url, done); });
    EXPECT_FALSE(none.has_value());
    auto sentBoth = wait<std::optional<platform::Error>>(
        [&](auto done) { client.submitEventLogFilesAtPaths({folder / "a.events", folder / "b.events"}, url, done); });
    EXPECT_FALSE(sentBoth.has_value());
    // A file that cannot be read fails the whole call with -4 before anything is sent, so only the
    // two-file request reaches the server.
    auto broken = wait<std::optional<platform::Error>>(
        [&](auto done) { client.submitEventLogFilesAtPaths({folder / "a.events", folder / "gone.events"}, url, done); });
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->code, -4);
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    // Each file is its own part, named after the file and sent as binary.
    EXPECT_NE(sent[0].body.find("name=\"a.events\"; filename=\"a.events\"\r\nContent-Type: "
                                "application/vnd.kravlo.ios.events\r\nContent-Transfer-Encoding: binary\r\n\r\nfirst\r\n"),
              std::string::npos);
    EXPECT_NE(sent[0].body.find("filename=\"b.events\""), std::string::npos);
}

// The whole road against the service's stand-in: settings, whose URLs lead
// to the configuration and the uploads; the service deciphers the
// identification and keeps what it received.
TEST_F(CLSSettingsClientTest, TheServiceStandInAcceptsWhatTheClientSends) {
    mocks::MockServer service({.tls = true, .modules = {"crash_service.py"}});
    CLSSettingsClient client(*platform::URL::parse(service.baseURL()));
    client.setDelegate(&delegate);

    // Not registered yet: the service refuses the key.
    auto unknown = wait<platform::Expected<Value>>([&](auto done) { client.loadSettingsWithCompletion(done); });
    ASSERT_FALSE(unknown.has_value());
    // Until the key is registered the service refuses it, and the client reports -1.
    EXPECT_EQ(unknown.error().code, -1);

    service.command({{"cmd", "crash_register"}, {"api_key", kSettingsAPIKey}, {"bundle_id", "com.zentak.quarlo"}});
    auto settings = wait<platform::Expected<Value>>([&](auto done) { client.loadSettingsWithCompletion(done); });
    ASSERT_TRUE(settings.has_value()) << settings.error().description();
    const Value app = (*settings)["app"];
    auto configured = wait<std::optional<platform::Error>>([&](auto done) {
        // The configuration goes to the URL named in the settings answer, as a POST because of
        // true.
        client.configureApplicationUsingURL(platform::URL::parse(app["url"].toString()), true, done);
    });
    EXPECT_FALSE(configured.has_value()) << configured->description();

    testsupport::TempDir folder;
    testsupport::writeFile(folder / "c9c38d78.cls", "\x0a\x03" "abc");
    const auto reports = platform::URL::parse(app["reports_url"].toString());
    EXPECT_FALSE(upload(client, folder / "c9c38d78.cls", reports).has_value());
    // The 503 makes the second upload return -6; the service keeps only the accepted report, so
    // one report is received.
    service.command({{"cmd", "crash_fail"}, {"path", reports->path()}, {"status", 503}});
    auto busy = upload(client, folder / "c9c38d78.cls", reports);
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->code, -6);

    auto received = service.command({{"cmd", "crash_received"}});
    ASSERT_EQ(received["identifications"].size(), 1u);
    // The service deciphered the identification header into the same map the delegate gave.
    EXPECT_EQ(received["identifications"][0], nlohmann::json({{"device", "quote \" inside"}, {"os", "12"}}));
    ASSERT_EQ(received["configurations"].size(), 1u);
    EXPECT_EQ(received["configurations"][0]["method"], "POST");
    ASSERT_EQ(received["reports"].size(), 1u);
    const auto& parts = received["reports"][0]["parts"];
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]["name"], "report[identifier]");
    EXPECT_EQ(parts[1]["filename"], "c9c38d78.cls");
    // The hex of the bytes written above: the two leading bytes and then abc.
    EXPECT_EQ(parts[1]["data_hex"], "0a03616263");
}

TEST_F(CLSSettingsClientTest, IdentificationTextEscapesOnlyWhatJSONMust) {
    // Only the quote, the backslash and control characters are escaped; the slash stays as it is,
    // and an empty map gives {}.
    EXPECT_EQ(CLSClientBase::headerStringForDictionary({{"a", "plain/value"}, {"b", "x\"y\\z\n"}}),
              R"({"a":"plain/value","b":"x\"y\\z\n"})");
    EXPECT_EQ(CLSClientBase::headerStringForDictionary({}), "{}");
    CLSSettingsClient client(*platform::URL::parse("https://127.0.0.1:1"));
    // With no delegate the instance identifier falls back to "(unknown)".
    EXPECT_EQ(client.instanceIdentifier(), "(unknown)");
}

// A request's completion reads the delegate on the global queue while its
// owner may clear it on another thread and free it: setDelegate(nullptr)
// returns only after a call of it under way has ended, and no call reaches
// it afterwards.
TEST_F(CLSSettingsClientTest, ClearingTheDelegateWaitsForItsCallUnderWay) {
    // A log of events shared by three threads; the mutex guards it and the flags, and changed
    // wakes the waiting side.
    struct Events {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> seen;
        bool entered = false, released = false;
        void add(const char* event) {
            std::lock_guard lock(mutex);
            seen.push_back(event);
        }
    } events;
    struct BlockingDelegate : SettingsDelegate {
        explicit BlockingDelegate(Events& events) : events(events) {}
        // Blocks inside a delegate call until released, so a call is still under way while
        // setDelegate(nullptr) runs on another thread.
        std::map<std::string, std::string> executableSlices() const override {
            std::unique_lock lock(events.mutex);
            events.entered = true;
            events.changed.notify_all();
            events.changed.wait(lock, [&] { return events.released; });
            events.seen.push_back("call ended");
            return SettingsDelegate::executableSlices();
        }
        Events& events;
    };
    auto owned = std::make_unique<BlockingDelegate>(events);
    CLSSettingsClient client(*platform::URL::parse("https://127.0.0.1:1"));
    client.setDelegate(owned.get());

    std::string during;
    // instanceIdentifier reads executableSlices from the delegate, so this thread blocks inside
    // the call.
    std::thread call([&] { during = client.instanceIdentifier(); });
    {
        std::unique_lock lock(events.mutex);
        events.changed.wait(lock, [&] { return events.entered; });
    }
    // If clearing waits for the call under way as it should, "cleared" can only be logged after
    // "call ended".
    std::thread clear([&] {
        client.setDelegate(nullptr);
        events.add("cleared");
    });
    // The clearing has begun once the client answers without a delegate.
    while (client.settingsDelegate()) std::this_thread::yield();
    {
        std::lock_guard lock(events.mutex);
        events.released = true;
    }
    events.changed.notify_all();
    clear.join();
    // Freed only once clear has returned; by the rule under test no call can reach it after that.
    owned.reset();  // as its owner may, once cleared
    call.join();

    // The order shows the clearing waited for the blocked call before returning.
    EXPECT_EQ(events.seen, (std::vector<std::string>{"call ended", "cleared"}));
    // The blocked call still used the delegate's slices; once the delegate is cleared the client
    // falls back to "(unknown)".
    EXPECT_NE(during, "(unknown)");
    EXPECT_EQ(client.instanceIdentifier(), "(unknown)");
}

}  // namespace
