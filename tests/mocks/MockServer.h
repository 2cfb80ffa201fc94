#pragma once

// The C++ side of tests/mocks/mock_server.py: starts a loopback stand-in of a
// remote web service for one test, installs its routes, reads what it
// received and releases held replies.
//
//     mocks::MockServer server;                       // http://127.0.0.1:<port>
//     server.route("GET", "/file", {.body = "hello"});
//     ... load server.url("/file") ...
//     auto requests = server.requests();
//
//     mocks::MockServer secure({.tls = true});        // https, test CA
//     platform::TrustSettings::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
//
// The server listens on 127.0.0.1 only, on an ephemeral port, and stops when
// the object dies. Service modules (Python files under tests/mocks/) add the
// routes of a particular service; `command` reaches their commands.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace mocks {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer (see mock_server.py for the meaning of each field).
struct Reply {
    int status = 200;
    HeaderList headers{};
    std::string body{};
    // Instead of body: this many bytes of the pattern (byte i is patternByte(i)).
    std::optional<std::uint64_t> generatedSize{};
    // With generatedSize: the body is `body` followed by this text again and
    // again, generatedSize bytes in all (an endless JSON listing, say).
    std::string repeat{};
    bool chunked = false;
    std::size_t chunkSize = 16384;
    bool closeDelimited = false;
    std::optional<std::uint64_t> closeAfter{};
    std::string hold{};
    std::optional<std::uint64_t> holdAfter{};
    // More places to wait: after the headers and n bytes of the body, wait
    // for the release of the name.
    std::vector<std::pair<std::uint64_t, std::string>> holds{};
    // Interim (1xx) answers sent before this one.
    std::vector<int> interim{};
    bool silent = false;
    bool noReply = false;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::optional<std::string> query;
    std::string target;
    HeaderList headers;
    std::string body;  // empty for routes that keep only the size and digest of bodies
    std::uint64_t bodySize = 0;

    // The first value of a header (name compared ignoring case).
    std::optional<std::string> header(std::string_view name) const;
    // Every value of a header, in order.
    std::vector<std::string> headerValues(std::string_view name) const;
};

// The certificates made by make_test_certs.sh, once per test process.
struct TestCertificates {
    std::filesystem::path folder;
    std::filesystem::path caFile;           // the test CA, trusted by the tests
    std::filesystem::path serverCert, serverKey;        // by the test CA, for 127.0.0.1 and localhost
    std::filesystem::path wrongHostCert, wrongHostKey;  // by the test CA, for another name
    std::filesystem::path otherCAFile;      // a CA nobody trusts
    std::filesystem::path otherCert, otherKey;          // by the other CA, for 127.0.0.1 and localhost
    static const TestCertificates& get();
};

class MockServer {
public:
    enum class Certificate { TestCA, WrongHost, OtherCA };
    struct Options {
        bool tls = false;
        Certificate certificate = Certificate::TestCA;
        // Service modules: file names under tests/mocks/ (or absolute paths).
        std::vector<std::string> modules{};
    };

    MockServer();
    explicit MockServer(Options options);
    ~MockServer();
    MockServer(const MockServer&) = delete;
    MockServer& operator=(const MockServer&) = delete;

    int port() const { return port_; }
    // The settings the service modules name (SETTINGS), filled in with this
    // server's address: {"Box": {"APIHost": "127.0.0.1:<port>", ...}}.
    const nlohmann::json& settings() const { return settings_; }
    // "http://127.0.0.1:<port>" (or https).
    std::string baseURL() const;
    std::string url(std::string_view pathAndQuery) const;

    // Installs a route; the newest matching route answers. times = 0: for
    // ever, else that many requests. prefix: the path is a prefix.
    int route(std::string_view method, std::string_view path, const Reply& reply,
              int times = 0, bool prefix = false);
    std::vector<RecordedRequest> requests();
    void release(std::string_view hold);
    void clearRequests();
    void reset();

    // Sends any command and answers the server's reply; throws when the
    // reply says {"ok": false}.
    nlohmann::json command(const nlohmann::json& cmd);

    // Byte i of a generated body.
    static std::uint8_t patternByte(std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); }

private:
    std::string readLine();

    pid_t pid_ = -1;
    int toServer_ = -1;
    int fromServer_ = -1;
    std::string buffer_;
    int port_ = 0;
    bool tls_ = false;
    nlohmann::json settings_ = nlohmann::json::object();
};

}  // namespace mocks
