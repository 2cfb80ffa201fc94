/*
 * Runs one OAuth-signed load and turns its answer into credential-store updates and notifications.
 * A loader is made by withURL or withRequest, given a credential store, and started by
 * loadSynchronously. The synchronous road takes the body straight from MPOAuthConnection; the
 * asynchronous one collects it through the did* callbacks that the connection calls. Either road
 * ends in interrogateResponseForOAuthData, which reads the answer against the store's current
 * tokens. Only the asynchronous road then tells the target.
 */
#include "MPOAuthAPIRequestLoader.h"

#include "MPOAuthConnection.h"
#include "platform/Assert.h"
#include "platform/NotificationCenter.h"

using namespace platform;

// Wraps the URL in a fresh MPOAuthURLRequest, so the result is the same as calling withRequest.
std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPIRequestLoader::withURL(const URL& url) {
    return withRequest(MPOAuthURLRequest(url));
}

// The constructor is private and shared_from_this is needed for asynchronous loads, so every
// loader must be made here, owned by a shared_ptr.
std::shared_ptr<MPOAuthAPIRequestLoader> MPOAuthAPIRequestLoader::withRequest(MPOAuthURLRequest request) {
    return std::shared_ptr<MPOAuthAPIRequestLoader>(new MPOAuthAPIRequestLoader(std::move(request)));
}

// With no URL response yet (for example before the first callback, or after a failed synchronous
// load), the body is decoded as UTF-8.
std::string MPOAuthAPIRequestLoader::responseString() const {
    const auto& response = response_.urlResponse();
    return ::responseString(data_, response ? responseEncoding(*response) : std::string("utf-8"));
}

// Both asserts guard the dereference of credentials_ here and in interrogateResponseForOAuthData,
// so setCredentials must come first.
void MPOAuthAPIRequestLoader::loadSynchronously(bool synchronously) {
    LANTREL_ASSERT_TEXT(credentials_ != nullptr, "Unable to load without valid credentials");
    LANTREL_ASSERT_TEXT(credentials_->consumerKey().has_value(), "Unable to load, credentials contain no consumer key");
    if (synchronously) {
        auto data = MPOAuthConnection::sendSynchronousRequest(request_, *credentials_, &response_);
        // On failure data_ is left as it was, and the (possibly empty) body is still interrogated.
        if (data) data_ = std::move(*data);
        interrogateResponseForOAuthData();
        return;
    }
    // The connection is given this loader's own shared_ptr, so the loader stays alive while the
    // load runs even if the caller drops it.
    connection_ = MPOAuthConnection::connectionWithRequest(request_, shared_from_this(), credentials_);
}

void MPOAuthAPIRequestLoader::didReceiveResponse(const HTTPURLResponse& response) { response_.setUrlResponse(response); }

// Appends rather than replaces, so the body is the concatenation of every chunk in arrival order.
void MPOAuthAPIRequestLoader::didReceiveData(const Data& data) { data_.insert(data_.end(), data.begin(), data.end()); }

void MPOAuthAPIRequestLoader::didFinishLoading() {
    // Holds the loader for the rest of this call, because resetting connection_ may release the
    // last other owner of this object.
    auto keepAlive = shared_from_this();
    connection_.reset();
    // Runs before the target is told, so the target sees the store already updated and can read
    // oauthResponse().oauthParameters() from this answer.
    interrogateResponseForOAuthData();
    auto target = target_.lock();
    if (!target) return;
    if (target->isInternalClient()) {
        target->loaderDidLoad(*this, data_);
    } else {
        target->requestDidLoad(request_.url(), responseString());
    }
}

void MPOAuthAPIRequestLoader::didFailWithError(const Error& error) {
    auto keepAlive = shared_from_this();
    connection_.reset();
    if (auto target = target_.lock()) target->loaderDidFailWithError(*this, error);
}

void MPOAuthAPIRequestLoader::interrogateResponseForOAuthData() {
    const std::string text = responseString();
    Value parameters = Value::dictionary();
    // The length check requires at least one character after "oauth"; other bodies leave
    // parameters as an empty dictionary.
    if (text.size() >= 6 && text.starts_with("oauth")) {
        parameters = MPURLRequestParameter::parameterDictionaryFromString(text);
        response_.setOauthParameters(parameters);
    }
    const auto& response = response_.urlResponse();
    // Status 0 stands for no response at all, so it never matches 401.
    const int status = response ? response->statusCode() : 0;
    auto& center = NotificationCenter::defaultCenter();
    auto& store = *credentials_;
    const bool hasRequest = store.requestToken().has_value();
    const bool hasAccess = store.accessToken().has_value();

    // A 401 or an "oauth_problem" body always returns here and never updates tokens. The specific
    // rejection notices need exactly one kind of token in the store. ErrorHasOccurred is posted
    // whenever the parsed parameters name a problem.
    if (status == 401 || (text.size() >= 14 && text.starts_with("oauth_problem"))) {
        if (parameters.size() > 0 && parameters.contains("oauth_problem")) {
            if (parameters["oauth_problem"].toString() == "token_rejected") {
                if (hasRequest && !hasAccess) {
                    store.setRequestToken(std::nullopt);
                    store.setRequestTokenSecret(std::nullopt);
                    center.post(std::string(MPOAuthNotificationRequestTokenRejected), notificationObject_, parameters);
                } else if (hasAccess && !hasRequest) {
                    center.post(std::string(MPOAuthNotificationAccessTokenRejected), notificationObject_, parameters);
                }
            }
            center.post(std::string(MPOAuthNotificationErrorHasOccurred), notificationObject_, parameters);
        }
        return;
    }
    // Chooses by the store's state. For example, "oauth_token=a&oauth_token_secret=b" with an
    // empty store becomes the request token. With only a request token, it replaces it as the
    // access token. With only an access token, it refreshes it. With both tokens set, nothing
    // happens.
    if (text.size() >= 12 && text.starts_with("oauth_token") && parameters.contains("oauth_token")) {
        const std::string token = parameters["oauth_token"].toString();
        const std::string secret = parameters["oauth_token_secret"].toString();
        if (!hasRequest && !hasAccess) {
            store.setRequestToken(token);
            store.setRequestTokenSecret(secret);
            center.post(std::string(MPOAuthNotificationRequestTokenReceived), notificationObject_, parameters);
        } else if (hasRequest && !hasAccess) {
            store.setRequestToken(std::nullopt);
            store.setRequestTokenSecret(std::nullopt);
            store.setAccessToken(token);
            store.setAccessTokenSecret(secret);
            center.post(std::string(MPOAuthNotificationAccessTokenReceived), notificationObject_, parameters);
        } else if (hasAccess && !hasRequest) {
            store.setAccessToken(token);
            store.setAccessTokenSecret(secret);
            center.post(std::string(MPOAuthNotificationAccessTokenRefreshed), notificationObject_, parameters);
        }
    }
}
