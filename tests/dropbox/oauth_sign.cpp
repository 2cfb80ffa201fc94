// Prints the signature base string and the HMAC-SHA1 and PLAINTEXT
// signatures of one request, to set beside another OAuth 1.0 library's:
//
//   oauth_sign GET http://photos.example.net/photos file=vacation.jpg size=original  (one command line)
//       oauth_consumer_key=dpf43f3p2l4k3l03 ... --consumer-secret kd94hf93k423kf44
//       --token-secret pfkkdhi9sl3r4s00
//
// Parameters are name=value, unescaped (split at the first "="); the URL may
// carry a query, whose parameters join them.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dropbox/MPOAuthSignatureParameter.h"
#include "dropbox/MPOAuthURLRequest.h"
#include "dropbox/MPOAuthCredentialConcreteStore.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: oauth_sign METHOD URL [name=value ...] [--consumer-secret S] [--token-secret T]\n");
        return 2;
    }
    auto url = platform::URL::parse(argv[2]);
    if (!url) {
        std::fprintf(stderr, "oauth_sign: not a URL: %s\n", argv[2]);
        return 2;
    }
    std::vector<MPURLRequestParameter> parameters;
    std::string consumerSecret, tokenSecret;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--consumer-secret") == 0 && i + 1 < argc) {
            consumerSecret = argv[++i];
        } else if (std::strcmp(argv[i], "--token-secret") == 0 && i + 1 < argc) {
            tokenSecret = argv[++i];
        } else {
            std::string pair = argv[i];
            const auto equals = pair.find('=');
            parameters.emplace_back(pair.substr(0, equals),
                                    equals == std::string::npos ? std::string() : pair.substr(equals + 1));
        }
    }
    MPOAuthURLRequest request(*url, parameters);
    request.setHTTPMethod(argv[1]);
    const std::string key = MPOAuthCredentialConcreteStore::signingKeyFor(consumerSecret, tokenSecret);
    const std::string base = MPOAuthSignatureParameter::signatureBaseStringForRequest(request);
    std::printf("base string: %s\n", base.c_str());
    std::printf("HMAC-SHA1: %s\n", MPOAuthSignatureParameter::HMAC_SHA1SignatureForText(base, key).c_str());
    std::printf("PLAINTEXT: %s\n", key.c_str());
    return 0;
}
