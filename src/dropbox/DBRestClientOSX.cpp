// The desktop-style token flow of DBRestClient: a request token, the page
// where the user authorizes it, and the access token that links the user.
// An access-token answer lacking token, secret or user id fails with 1004
// and stores nothing.

#include "DBLog.h"
#include "DBRestClient.h"
#include "platform/ServiceSettings.h"

using namespace platform;

// Splits the text on '&' into name=value pieces. A piece with no '=' or with two '=' logs an error
// and returns whatever was filled so far. Unknown names are logged and skipped, and a repeated
// name keeps its last value. For example, "oauth_token=a&uid=7" gives token "a", user id "7" and
// no secret. Empty text, or a trailing '&' as in "a=b&", ends on an empty piece and logs the
// error.
DBRestClient::OAuthResult DBRestClient::parse(std::string_view result) {
    OAuthResult out;
    std::size_t start = 0;
    // The bound is <= so that the empty piece after a trailing '&' is still examined.
    while (start <= result.size()) {
        const std::size_t end = std::min(result.find('&', start), result.size());
        const std::string_view piece = result.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos || piece.find('=', equals + 1) != std::string_view::npos) {
            DBLogEmitError("DBRestClient+OSX: error parsing oauth result");
            return out;
        }
        const std::string name(piece.substr(0, equals));
        std::string value(piece.substr(equals + 1));
        if (name == "oauth_token") out.token = std::move(value);
        else if (name == "oauth_token_secret") out.secret = std::move(value);
        else if (name == "uid") out.userId = std::move(value);
        else DBLogEmitError("DBRestClient+Dropbox: unknown parameter received");
        // When the last piece has been read, end equals the size, and breaking here keeps start
        // from running past it.
        if (end == result.size()) break;
        start = end + 1;
    }
    return out;
}

// With no credential store, requestWithHost yields none, and send then reports the failure instead
// of sending anything.
void DBRestClient::loadRequestToken() {
    send(requestWithHost(ServiceSettings::string("Dropbox", "APIHost"), "/oauth/request_token", Value()),
         Value::dictionary(), [this](const auto& request) { requestDidLoadRequestToken(request); },
         &DBRestClientDelegate::loadRequestTokenFailedWithError);
}

// The answer's token and secret are stored as they come, so a piece the answer lacks overwrites
// any earlier value with none. Success is still reported; requestTokenLoaded tells whether a token
// actually arrived.
void DBRestClient::requestDidLoadRequestToken(const std::shared_ptr<DBRequest>& request) {
    forget(request);
    auto listener = delegate();
    if (const auto& error = request->error()) {
        if (listener) listener->loadRequestTokenFailedWithError(*this, *error);
        return;
    }
    const OAuthResult result = parse(request->resultString());
    if (auto store = credentialStore()) {
        store->setRequestToken(result.token);
        store->setRequestTokenSecret(result.secret);
    }
    if (listener) listener->restClientLoadedRequestToken(*this);
}

bool DBRestClient::requestTokenLoaded() const {
    auto store = credentialStore();
    return store && store->requestToken().has_value();
}

std::optional<URL> DBRestClient::authorizeURL() const {
    auto store = credentialStore();
    if (!store || !store->requestToken()) {
        DBLogEmitError("DBRestClient: You must get a request token before creating the authorize url");
        return std::nullopt;
    }
    return URL::parse("https://" + ServiceSettings::string("Dropbox", "WebHost") + "/1/oauth/authorize?oauth_token=" +
                      *store->requestToken() + "&osx_protocol=db-" + store->consumerKey().value_or("") +
                      "&embedded=1");
}

void DBRestClient::loadAccessToken() {
    // Without a request token, nothing is sent and no delegate method is called; only the log line
    // appears.
    if (!requestTokenLoaded()) {
        DBLogEmitError("DBRestClient: You must get a request token and authorize it before getting an access token");
        return;
    }
    send(requestWithHost(ServiceSettings::string("Dropbox", "APIHost"), "/oauth/access_token", Value()),
         Value::dictionary(), [this](const auto& request) { requestDidLoadAccessToken(request); },
         &DBRestClientDelegate::loadAccessTokenFailedWithError);
}

void DBRestClient::requestDidLoadAccessToken(const std::shared_ptr<DBRequest>& request) {
    forget(request);
    auto listener = delegate();
    auto store = credentialStore();
    auto error = request->error();
    if (error) {
        // A refused exchange drops the request token, so requestTokenLoaded turns false until
        // loadRequestToken runs again.
        if (store && error->domain == DBSDKErrorDomain && (error->code == 401 || error->code == 403)) {
            store->setRequestToken(std::nullopt);
            store->setRequestTokenSecret(std::nullopt);
        }
        if (listener) listener->loadAccessTokenFailedWithError(*this, *error);
        return;
    }
    const OAuthResult result = parse(request->resultString());
    if (!result.token || !result.secret || !result.userId || result.token->empty() || result.secret->empty() ||
        result.userId->empty()) {
        DBLogEmitWarning("DropboxSDK: access token answer without token, secret or user id");
        if (listener)
            listener->loadAccessTokenFailedWithError(
                *this, Error(std::string(DBSDKErrorDomain), DBErrorInvalidResponse, request->userInfo().deepCopy()));
        return;
    }
    // The spent request token is cleared only after a complete answer, so a later loadAccessToken
    // logs and returns instead of reusing it.
    if (store) {
        store->setRequestToken(std::nullopt);
        store->setRequestTokenSecret(std::nullopt);
    }
    session_->updateAccessToken(*result.token, *result.secret, *result.userId);
    // A client created without a user id adopts the newly linked user's id; one created with an id
    // keeps it.
    if (!userId_) userId_ = result.userId;
    if (listener) listener->restClientLoadedAccessToken(*this);
}
