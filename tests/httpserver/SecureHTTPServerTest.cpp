// The Documents connection over TLS: a connection class that says
// isSecureServer, with a certificate of the tests' CA, answers curl over
// https exactly as the plain one answers over http (listing, files, ranges),
// and refuses plain text.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "HTTPTestSupport.h"
#include "MockServer.h"
#include "httpserver/MyHTTPConnection.h"
#include "platform/Log.h"

using httptest::curl;
using httptest::ServerHarness;
using httptest::shellQuote;

namespace {

// The Documents connection, secured with the test CA's certificate for
// 127.0.0.1 and localhost.
class SecureDocumentsConnection : public MyHTTPConnection {
public:
    SecureDocumentsConnection(std::shared_ptr<AsyncSocket> socket, HTTPServer* server)
        : MyHTTPConnection(std::move(socket), server) {}
    bool isSecureServer() override { return true; }
    platform::Array sslIdentityAndCertificates() override {
        const auto& certs = mocks::TestCertificates::get();
        const std::string identity = testsupport::readFile(certs.serverKey) + testsupport::readFile(certs.serverCert);
        return {platform::Value(platform::toData(identity))};
    }
};

// Two servers over one folder: plain and secured.
struct PlainAndSecure {
    testsupport::TempDir documents;
    ServerHarness plain{[this](HTTPServer& s) {
        s.setDocumentRoot(platform::URL::fileURL(documents.path(), true));
        s.setConnectionClass<MyHTTPConnection>();
    }};
    ServerHarness secure{[this](HTTPServer& s) {
        s.setDocumentRoot(platform::URL::fileURL(documents.path(), true));
        s.setConnectionClass<SecureDocumentsConnection>();
    }};

    httptest::CurlResult overHTTP(const std::string& args, std::string_view path) {
        return curl(args + " " + shellQuote(plain.url(path)));
    }
    httptest::CurlResult overHTTPS(const std::string& args, std::string_view path) {
        return curl("--cacert " + shellQuote(mocks::TestCertificates::get().caFile.string()) + " " + args + " " +
                    shellQuote(fmt::format("https://127.0.0.1:{}{}", secure.port(), path)));
    }
};

// A multipart body with its boundary made the same for comparing.
std::string withoutBoundary(const httptest::Reply& reply) {
    const std::string type = reply.header("Content-Type").value_or("");
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    return std::regex_replace(reply.body, std::regex(boundary), "BOUNDARY");
}

}  // namespace

TEST(SecureHTTPServer, AnswersOverHttpsAsThePlainServerOverHttp) {
    PlainAndSecure servers;
    testsupport::writeFile(servers.documents / "notes.txt", "0123456789");
    testsupport::writeFile(servers.documents / "Reports/q1.txt", "first quarter");
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    testsupport::writeFile(servers.documents / "big.bin", big);

    struct Case {
        std::string what, args, path;
    };
    const Case cases[] = {
        {"the listing", "", "/"},
        {"a folder's listing", "", "/Reports/"},
        {"a file", "", "/notes.txt"},
        {"a large file (sent from the file)", "", "/big.bin"},
        {"one range", "-H 'Range: bytes=2-5'", "/notes.txt"},
        {"a range of the large file", "-H 'Range: bytes=1000-600000'", "/big.bin"},
        {"two ranges", "-H 'Range: bytes=0-0,-1'", "/notes.txt"},
        {"HEAD", "-I", "/big.bin"},
        {"a missing file", "", "/none.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto http = servers.overHTTP(c.args, c.path);
        const auto https = servers.overHTTPS(c.args, c.path);
        ASSERT_EQ(https.exitCode, 0) << https.output;
        ASSERT_FALSE(https.replies.empty()) << https.output;
        EXPECT_EQ(https.last().status, http.last().status);
        for (const char* header : {"Content-Length", "Content-Range", "Accept-Ranges"})
            EXPECT_EQ(https.last().header(header), http.last().header(header)) << header;
        if (http.last().header("Content-Type").value_or("").starts_with("multipart/byteranges"))
            EXPECT_EQ(withoutBoundary(https.last()), withoutBoundary(http.last()));
        else
            EXPECT_EQ(https.last().body, http.last().body);
    }
    EXPECT_EQ(servers.overHTTPS("", "/big.bin").last().body, big);
}

TEST(SecureHTTPServer, PlainTextAndUntrustingClientsGetNothing) {
    PlainAndSecure servers;
    testsupport::writeFile(servers.documents / "secret.txt", "secret");
    platform::LogCapture log;

    // Plain HTTP to the secured port: no answer, the connection closes.
    const auto plain = curl(shellQuote(fmt::format("http://127.0.0.1:{}/secret.txt", servers.secure.port())));
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_TRUE(plain.replies.empty()) << plain.output;
    EXPECT_EQ(plain.output.find("secret"), std::string::npos);
    EXPECT_TRUE(testsupport::waitFor([&] { return log.contains("TLS handshake failed"); }));
    EXPECT_TRUE(testsupport::waitFor([&] { return servers.secure.connections() == 0; }));

    // A client that does not trust the tests' CA stops at the certificate.
    const auto untrusting =
        curl(shellQuote(fmt::format("https://127.0.0.1:{}/secret.txt", servers.secure.port())));
    EXPECT_EQ(untrusting.exitCode, 60) << untrusting.output;  // curl: peer certificate cannot be verified
    EXPECT_TRUE(untrusting.replies.empty());
    EXPECT_TRUE(testsupport::waitFor([&] { return servers.secure.connections() == 0; }));

    // The secured server still serves those who trust it.
    EXPECT_EQ(servers.overHTTPS("", "/secret.txt").last().body, "secret");
}
