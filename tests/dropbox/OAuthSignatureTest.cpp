// Signing: RFC 5849's examples, the shapes of signed requests, and a table
// of parameter sets signed by us and by python3-oauthlib.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "dropbox/MPOAuthCredentialConcreteStore.h"
#include "dropbox/MPOAuthExceptions.h"
#include "dropbox/MPOAuthSignatureParameter.h"
#include "dropbox/MPOAuthURLRequest.h"
#include "platform/Clock.h"

using platform::URL;

namespace {

// Dereferences the parse result without a check, so every URL text passed here must parse.
URL parsedURL(std::string_view text) { return *URL::parse(text); }

// Protocol parameters shared by the photo example; callers append their own parameters after them,
// and the order given does not matter because the base string sorts by name.
std::vector<MPURLRequestParameter> rfcProtocolParameters() {
    return {{"oauth_consumer_key", "dpx95u4j0o4d8s18"}, {"oauth_token", "nnpp935s01sl7vtp"},
            {"oauth_signature_method", "HMAC-SHA1"},    {"oauth_timestamp", "137131202"},
            {"oauth_nonce", "chapoH"}};
}

}  // namespace

// Signs a GET with both secrets. The base string lists all seven parameters sorted by name.
// Signing puts them into the URL's query in that sorted order, appends oauth_signature last and
// percent-encoded, and leaves the body empty.
TEST(OAuthSignature, TheRFCsPhotoRequest) {
    auto parameters = rfcProtocolParameters();
    parameters.push_back({"file", "vacation.jpg"});
    parameters.push_back({"size", "original"});
    MPOAuthURLRequest request(parsedURL("http://photos.example.net/photos"), parameters);
    // The key is the two secrets joined by "&", which the command-line test below prints as the
    // PLAINTEXT signature.
    const std::string key = MPOAuthCredentialConcreteStore::signingKeyFor("kd24iq12o263ja94", "pfsferu6ol9j7j98");
    EXPECT_EQ(MPOAuthSignatureParameter::signatureBaseStringForRequest(request),
              "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpx95u4j0o4d8s18"
              "%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202"
              "%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal");
    const auto signedRequest = request.urlRequestSignedWithSecret(key, "HMAC-SHA1");
    EXPECT_EQ(signedRequest.url().absoluteString(),
              "http://photos.example.net/photos?file=vacation.jpg&oauth_consumer_key=dpx95u4j0o4d8s18"
              "&oauth_nonce=chapoH&oauth_signature_method=HMAC-SHA1&oauth_timestamp=137131202"
              "&oauth_token=nnpp935s01sl7vtp&size=original&oauth_signature=MdpQcU8iPSUjWoN%2FUDMsK2sui9I%3D");
    EXPECT_TRUE(signedRequest.httpBody().empty());
    // After signing, the request's own URL request carries the same signed URL.
    EXPECT_EQ(request.urlRequest()->url(), signedRequest.url());
}

// The URL's query parameters join the given ones. Each is decoded once and encoded again, then the
// whole list is encoded a second time for the base string, so b5's value "=%3D" becomes %3D%253D
// and then %253D%25253D. Equal names sort by value: a3=2%20q comes before a3=a because "2" sorts
// before "a". A space becomes %20, not "+".
TEST(OAuthSignature, TheRFCsBaseStringExample) {
    // POST /request?b5=%3D%253D&a3=a&c%40=&a2=r%20b with the form body c2&a3=2+q.
    MPOAuthURLRequest request(parsedURL("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b"),
                              {{"c2", ""}, {"a3", "2 q"}, {"oauth_consumer_key", "9djdj82h48djs9d2"},
                               {"oauth_token", "kkg2d1bg8f75shh5"}, {"oauth_signature_method", "HMAC-SHA1"},
                               {"oauth_timestamp", "137131201"}, {"oauth_nonce", "7d8f3e4a"}});
    request.setHTTPMethod("POST");
    EXPECT_EQ(MPOAuthSignatureParameter::signatureBaseStringForRequest(request),
              "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D"
              "%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a"
              "%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5");
}

// For POST the signed URL keeps no query. The sorted parameters (path before root) go into a form
// body with oauth_signature last, and a PLAINTEXT signature is the key itself, so "s&" appears as
// s%26. Content-Length must match the body's byte count.
TEST(OAuthSignature, SignedPostCarriesAFormBody) {
    MPOAuthURLRequest request(parsedURL("https://api.example.com/1/fileops/create_folder"),
                              {{"root", "dropbox"}, {"path", "/a b"}});
    request.setHTTPMethod("POST");
    const auto signedRequest = request.urlRequestSignedWithSecret("s&", "PLAINTEXT");
    EXPECT_EQ(signedRequest.url().absoluteString(), "https://api.example.com/1/fileops/create_folder");
    EXPECT_EQ(signedRequest.httpMethod(), "POST");
    const std::string body = platform::toString(signedRequest.httpBody().data());
    EXPECT_EQ(body, "path=%2Fa%20b&root=dropbox&oauth_signature=s%26");
    EXPECT_EQ(signedRequest.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(signedRequest.valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
}

// The store supplies the protocol parameters and the key; with no token, no oauth_token parameter
// appears and nothing follows the key's "&".
TEST(OAuthSignature, PlaintextWithoutTokenIsTheConsumerSecretAndAnAmpersand) {
    platform::ManualTimeScope time;
    MPOAuthCredentialConcreteStore store(platform::Value::dictionary(
        {{"kMPOAuthCredentialConsumerKey", "key"}, {"kMPOAuthCredentialConsumerSecret", "se%cret"},
         {"kMPOAuthSignatureMethod", "PLAINTEXT"}}));
    MPOAuthURLRequest request(parsedURL("https://api.example.com/1/account/info"));
    request.addParameters(store.oauthParameters());
    const auto signedRequest = request.urlRequestSignedWithSecret(store.signingKey(), *store.signatureMethod());
    const std::string& text = signedRequest.url().absoluteString();
    // The secret is escaped into the key ("se%cret" becomes "se%25cret&"), and that key is escaped
    // again as a query value, giving se%2525cret%26 at the end of the URL.
    EXPECT_TRUE(text.ends_with("&oauth_signature=se%2525cret%26")) << text;
    EXPECT_EQ(text.find("oauth_token"), std::string::npos);
}

// An unsupported signature method raises its own exception type with a fixed name and reason. The
// try block repeats the call only to read those, and its checks run only if a platform::Exception
// is thrown.
TEST(OAuthSignature, RefusesUnknownMethods) {
    MPOAuthURLRequest request(parsedURL("https://h/p"), {{"a", "1"}});
    EXPECT_THROW(request.urlRequestSignedWithSecret("k&", "RSA-SHA1"), MPOAuthUnsupportedSignatureMethodException);
    try {
        request.urlRequestSignedWithSecret("k&", "RSA-SHA1");
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "Unsupported Signature Method");
        EXPECT_EQ(e.reason(), "The signature method \"RSA-SHA1\" is not currently support by MPOAuthConnection");
    }
    // PUT is refused, and so is a request built without parameters, even though its method was
    // never changed from the default.
    request.setHTTPMethod("PUT");
    EXPECT_THROW(request.urlRequestSignedWithSecret("k&", "PLAINTEXT"), MPOAuthUnhandledHTTPMethodException);
    MPOAuthURLRequest empty(parsedURL("https://h/p"));
    EXPECT_THROW(empty.urlRequestSignedWithSecret("k&", "PLAINTEXT"), MPOAuthUnhandledHTTPMethodException);
}

// Computes each case's base string and HMAC-SHA1 here, hands the same cases as JSON to a python3
// script using oauthlib, and requires agreement case by case, including a PLAINTEXT signature
// equal to the signing key.
TEST(OAuthSignature, AgreesWithOauthlib) {
    struct Case {
        std::string method, url;
        std::vector<std::pair<std::string, std::string>> parameters;
        std::string consumerSecret, tokenSecret;
    };
    // Protocol parameters that with() appends after each case's own; the fixed timestamp and nonce
    // keep both sides' inputs identical.
    const std::vector<std::pair<std::string, std::string>> protocol{
        {"oauth_consumer_key", "key"}, {"oauth_token", "tok"}, {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", "4102444800"}, {"oauth_nonce", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"oauth_version", "1.0"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
        extra.insert(extra.end(), protocol.begin(), protocol.end());
        return extra;
    };
    // Cases cover a trailing slash, an escaped path, repeated names, an upper-case host with an
    // explicit default port, and non-ASCII UTF-8 values and secret. They also cover empty values
    // and secrets, a URL query merged with same-named and differently cased parameters, a name
    // with blanks, and unreserved and reserved punctuation.
    const std::vector<Case> cases{
        {"GET", "https://api.example.com/1/metadata/dropbox/", with({}), "secret", "tsecret"},
        {"GET", "https://api.example.com/1/files/dropbox/a%20b", with({{"rev", "1"}, {"rev", "0"}}), "s", "t"},
        {"POST", "https://API.Example.com:443/1/fileops/delete", with({{"path", "/100% sure+@home"}}), "s p", "t&u"},
        {"GET", "http://127.0.0.1:8080/x", with({{"q", "caf\xC3\xA9 \xE2\x82\xAC"}, {"empty", ""}}), "\xC3\xA9", ""},
        {"GET", "https://h/p?z=1&a=%2B", with({{"a", "+"}, {"A", "b"}, {"name with blank", "v"}}), "c", "d"},
        {"POST", "https://h/", with({{"a", "a%2Fb"}, {"~-._", "*'()"}}), "", ""},
    };

    nlohmann::json input = nlohmann::json::array();
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& c : cases) {
        std::vector<MPURLRequestParameter> parameters;
        nlohmann::json pairs = nlohmann::json::array();
        for (const auto& [name, value] : c.parameters) parameters.emplace_back(name, value);
        MPOAuthURLRequest request(parsedURL(c.url), parameters);
        request.setHTTPMethod(c.method);
        // oauthlib takes the URL's query parameters from the same list.
        for (const auto& parameter : request.parameters()) pairs.push_back({parameter.name(), *parameter.value()});
        input.push_back({{"method", c.method},
                         {"url", c.url},
                         {"params", pairs},
                         {"consumer_secret", c.consumerSecret},
                         {"token_secret", c.tokenSecret}});
        const std::string key = MPOAuthCredentialConcreteStore::signingKeyFor(c.consumerSecret, c.tokenSecret);
        const std::string base = MPOAuthSignatureParameter::signatureBaseStringForRequest(request);
        // ours[i] pairs case i's base string with its signature, so it lines up with the script's
        // i-th output object.
        ours.emplace_back(base, MPOAuthSignatureParameter::HMAC_SHA1SignatureForText(base, key));
    }
    testsupport::TempDir dir;
    // The cases travel through a file in a temporary folder that is fed to the script's standard
    // input.
    testsupport::writeFile(dir / "cases.json", input.dump());
    int status = -1;
    const std::string output = testsupport::runCommand(
        testsupport::python3() + " " LANTREL_SOURCE_DIR "/tests/dropbox/oauthlib_sign.py < " + (dir / "cases.json").string(),
        &status);
    // A failing script stops the test here, printing its output, before any attempt to parse it.
    ASSERT_EQ(status, 0) << output;
    const auto theirs = nlohmann::json::parse(output);
    // The script must answer with one object per case, in the same order.
    ASSERT_EQ(theirs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ours[i].first, theirs[i]["base_string"].get<std::string>()) << i;
        EXPECT_EQ(ours[i].second, theirs[i]["hmac_sha1"].get<std::string>()) << i;
        EXPECT_EQ(MPOAuthCredentialConcreteStore::signingKeyFor(cases[i].consumerSecret, cases[i].tokenSecret),
                  theirs[i]["plaintext"].get<std::string>())
            << i;
    }
}

// Runs the oauth_sign tool on the photo example's parameters and secrets. It must print the same
// HMAC-SHA1 signature as the first test (unescaped), the PLAINTEXT key as the two secrets joined
// by "&", and the start of the base string.
TEST(OAuthSignature, TheCommandLineToolPrintsBaseStringAndSignatures) {
    int status = -1;
    const std::string output = testsupport::runCommand(
        std::string(LANTREL_OAUTH_SIGN) +
            " GET http://photos.example.net/photos file=vacation.jpg size=original oauth_consumer_key=dpx95u4j0o4d8s18"
            " oauth_token=nnpp935s01sl7vtp oauth_signature_method=HMAC-SHA1 oauth_timestamp=137131202"
            " oauth_nonce=chapoH --consumer-secret kd24iq12o263ja94 --token-secret pfsferu6ol9j7j98",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("HMAC-SHA1: MdpQcU8iPSUjWoN/UDMsK2sui9I=\n"), std::string::npos) << output;
    EXPECT_NE(output.find("PLAINTEXT: kd24iq12o263ja94&pfsferu6ol9j7j98\n"), std::string::npos);
    EXPECT_NE(output.find("base string: GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg"),
              std::string::npos);
}
