/*
 * Trades an account's e-mail address and password for a client-login token and stamps that token
 * onto requests. Each of the three authorizeRequest forms wraps its request and callback as Args
 * and hands them to authorizeRequestArgs. With a current token the request is signed at once;
 * otherwise it queues behind one token fetch built by clientLoginFetcher. When that fetch ends,
 * authFetcherFinished parses the key=value reply, keeps the "Auth" value with its issue time, and
 * drains the queue through authorizeRequestImmediateArgs, which signs the request or attaches an
 * error and calls back. All state sits behind one recursive mutex, so these methods re-lock freely
 * while calling one another.
 */
#include "GTLClientLoginAuthentication.h"

#include <openssl/crypto.h>

#include <algorithm>

#include <fmt/format.h>

#include "GTLUtilities.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/URL.h"

using platform::Clock;
using platform::Data;
using platform::Error;
using platform::URLRequest;
using platform::Value;

namespace {

// An absent token and an empty one both count as no token.
bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Compares in lowercase after taking off IPv6 brackets: "[::1]" becomes "::1" and matches, as do
// "LocalHost", "a.localhost" and any host starting "127.".
bool isLoopbackHost(std::string_view host) {
    std::string h = platform::asciiLowercase(host);
    // The size test leaves a bare "[]" as it is rather than cutting it to nothing.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return h == "localhost" || h.ends_with(".localhost") || h.starts_with("127.") || h == "::1";
}

}  // namespace

std::shared_ptr<GTLClientLoginAuthentication> GTLClientLoginAuthentication::authenticationForService(
    std::string serviceID, std::string source) {
    // Built with new because the constructor is protected, which make_shared cannot reach.
    auto auth = std::shared_ptr<GTLClientLoginAuthentication>(new GTLClientLoginAuthentication());
    auth->serviceID_ = std::move(serviceID);
    auth->source_ = std::move(source);
    return auth;
}

// The masked bytes and the pad are cleansed before the vectors release their memory.
GTLClientLoginAuthentication::~GTLClientLoginAuthentication() { wipePassword(); }

// Each getter returns a copy taken under the lock, and each setter moves the value in under the
// lock; unlike setUserEmail, none of them touches the token.
#define GTL_LOCKED_FIELD(Type, getter, setter, field)           \
    Type GTLClientLoginAuthentication::getter() const {         \
        std::lock_guard lock(mutex_);                           \
        return field;                                           \
    }                                                           \
    void GTLClientLoginAuthentication::setter(Type value) {     \
        std::lock_guard lock(mutex_);                           \
        field = std::move(value);                               \
    }
GTL_LOCKED_FIELD(std::string, serviceID, setServiceID, serviceID_)
GTL_LOCKED_FIELD(std::string, source, setSource, source_)
GTL_LOCKED_FIELD(std::string, domain, setDomain, domain_)
GTL_LOCKED_FIELD(Value, additionalParams, setAdditionalParams, additionalParams_)
GTL_LOCKED_FIELD(Value, customHeaders, setCustomHeaders, customHeaders_)
GTL_LOCKED_FIELD(std::optional<std::string>, token, setToken, token_)
GTL_LOCKED_FIELD(std::optional<double>, tokenIssueDate, setTokenIssueDate, tokenIssueDate_)
#undef GTL_LOCKED_FIELD

std::optional<std::string> GTLClientLoginAuthentication::userEmail() const {
    std::lock_guard lock(mutex_);
    return userEmail_;
}

void GTLClientLoginAuthentication::setUserEmail(std::optional<std::string> email) {
    std::lock_guard lock(mutex_);
    // Optionals compare by presence and then by text, so setting the same address keeps the token,
    // while going from no address to "" drops it.
    if (email != userEmail_) token_.reset();
    userEmail_ = std::move(email);
}

// Cleansing comes before clear() because clear() only shrinks the size and leaves the old bytes in
// the buffer.
void GTLClientLoginAuthentication::wipePassword() {
    if (!maskedPassword_.empty()) OPENSSL_cleanse(maskedPassword_.data(), maskedPassword_.size());
    if (!pad_.empty()) OPENSSL_cleanse(pad_.data(), pad_.size());
    maskedPassword_.clear();
    pad_.clear();
    hasPassword_ = false;
}

void GTLClientLoginAuthentication::setPassword(std::optional<std::string> password) {
    std::lock_guard lock(mutex_);
    // The old password is always wiped first, so setPassword(std::nullopt) leaves no password at
    // all.
    wipePassword();
    if (!password) return;
    // A pad of random bytes as long as the password, its own for each one.
    Data pad = platform::Random::bytes(password->size());
    pad_.assign(pad.begin(), pad.end());
    maskedPassword_.resize(password->size());
    for (std::size_t i = 0; i < password->size(); ++i)
        maskedPassword_[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>((*password)[i]) ^ pad_[i]);
    // Only the local pad copy is cleansed here; pad_ keeps its own bytes for later unmasking.
    if (!pad.empty()) OPENSSL_cleanse(pad.data(), pad.size());
    // The argument is this method's own string, so cleansing it removes the plain text held in
    // this call.
    OPENSSL_cleanse(password->data(), password->size());
    // An empty password still sets the flag, with empty vectors, so "" and no password stay
    // distinct.
    hasPassword_ = true;
}

std::optional<std::string> GTLClientLoginAuthentication::password() const {
    std::lock_guard lock(mutex_);
    if (!hasPassword_) return std::nullopt;
    // The plain text returned belongs to the caller and is not wiped here.
    std::string text(maskedPassword_.size(), '\0');
    for (std::size_t i = 0; i < maskedPassword_.size(); ++i) text[i] = static_cast<char>(maskedPassword_[i] ^ pad_[i]);
    return text;
}

std::string GTLClientLoginAuthentication::description() const {
    return fmt::format("GTLClientLoginAuthentication {}: {{{}}}", static_cast<const void*>(this),
                       userEmail().value_or("(null)"));
}

// ---- authorizing

void GTLClientLoginAuthentication::authorizeRequest(std::shared_ptr<URLRequest> request, std::shared_ptr<void> delegate,
                                                    Args::Selector selector) {
    authorizeRequestArgs(Args::onThisThread(std::move(request), std::move(delegate), std::move(selector)));
}

void GTLClientLoginAuthentication::authorizeRequest(std::shared_ptr<URLRequest> request,
                                                    Args::CompletionHandler handler) {
    authorizeRequestArgs(Args::onThisThread(std::move(request), std::move(handler)));
}

// Always returns true; the outcome reaches the caller only through finished.
bool GTLClientLoginAuthentication::authorizeRequest(const std::shared_ptr<URLRequest>& request, Completion finished) {
    authorizeRequestArgs(Args::forFetcher(request, std::move(finished)));
    return true;
}

bool GTLClientLoginAuthentication::authorizeRequestArgs(const std::shared_ptr<Args>& args) {
    std::lock_guard lock(mutex_);
    if (nonEmpty(token_)) {
        // A token with no issue date, such as one given through setToken alone, never expires.
        // Otherwise one issued at time t is still used at t+1123200 and fetched anew at t+1123201.
        if (!tokenIssueDate_ || Clock::now() - *tokenIssueDate_ <= kTokenLifetime)
            return authorizeRequestImmediateArgs(args);
        token_.reset();  // too old: fetch anew
    }
    // Only one fetch runs at a time, and requests that arrive during it simply join the queue.
    if (!fetcher_) {
        auto fetcher = clientLoginFetcher();
        // fetcher_ and the queue entry are in place before the fetch starts, so a completion that
        // runs at once finds the request queued and clears fetcher_.
        fetcher_ = fetcher;
        authorizationQueue_.push_back(args);
        bool started = fetcher->beginFetchWithDelegate(
            shared_from_this(), [](GTMHTTPFetcher& f, const std::optional<Data>& data, const MaybeError& error) {
                if (auto auth = std::static_pointer_cast<GTLClientLoginAuthentication>(f.delegate()))
                    auth->authFetcherFinished(f, data, error);
            });
        (void)started;  // a fetch that cannot start has reported through authFetcherFinished
        return true;
    }
    authorizationQueue_.push_back(args);
    return true;
}

// With a token, the request gets "Authorization: GoogleLogin auth=<token>" and any earlier error
// is cleared. Without one, an error already set is kept; otherwise a NoToken error is made that
// carries the request's URL.
bool GTLClientLoginAuthentication::authorizeRequestImmediateArgs(const std::shared_ptr<Args>& args) {
    std::lock_guard lock(mutex_);
    if (nonEmpty(token_)) {
        if (args->request) args->request->setValue("GoogleLogin auth=" + *token_, "Authorization");
        args->error.reset();
    } else if (!args->error) {
        Value userInfo = Value::dictionary();
        if (args->request) userInfo.set("request", Value(args->request->url().absoluteString()));
        args->error = Error(std::string(kGTLClientLoginErrorDomain), kGTLClientLoginErrorNoToken, std::move(userInfo));
    }
    // The callback runs while the lock is still held, which the recursive mutex allows if it calls
    // back into this object.
    Args::callBack(shared_from_this(), args);
    return !args->error;
}

void GTLClientLoginAuthentication::authFetcherFinished(GTMHTTPFetcher& fetcher, const std::optional<Data>& data,
                                                       MaybeError error) {
    std::lock_guard lock(mutex_);
    // fetcher_ is cleared first, so an authorize call made from a callback below starts a fresh
    // fetch.
    fetcher_.reset();
    // Missing data gives an empty reply, which has no "Auth" and so clears the token.
    Value reply = data ? dictionaryWithResponseData(*data) : Value::dictionary();
    const Value* auth = reply.get("Auth");
    if (auth && auth->isString() && !auth->asString().empty()) {
        token_ = auth->asString();
        tokenIssueDate_ = Clock::now();
    } else {
        token_.reset();
        tokenIssueDate_.reset();
    }
    // A moved-from vector is left in a valid but unspecified state, so clear() is needed to make
    // it empty; requests queued during the callbacks below land in this new queue.
    auto queue = std::move(authorizationQueue_);
    authorizationQueue_.clear();
    // A failed fetch that still returned a reply keeps its domain and code but takes the parsed
    // reply as its user info.
    if (error && reply.size() > 0) error = Error(error->domain, error->code, reply);
    for (const auto& args : queue) {
        // Only requests with no error of their own take the fetch error; if there is neither a
        // token nor a fetch error, authorizeRequestImmediateArgs makes a NoToken error.
        if (!nonEmpty(token_) && !args->error) args->error = error;
        authorizeRequestImmediateArgs(args);
    }
}

bool GTLClientLoginAuthentication::isAuthorizedRequest(const URLRequest& request) {
    // Any non-empty Authorization header counts, whatever scheme or token it carries.
    auto header = request.valueForHTTPHeaderField("Authorization");
    return header && !header->empty();
}

bool GTLClientLoginAuthentication::isAuthorizingRequest(const std::shared_ptr<URLRequest>& request) {
    std::lock_guard lock(mutex_);
    // Requests are matched by pointer identity, not by equal URLs.
    return std::any_of(authorizationQueue_.begin(), authorizationQueue_.end(),
                       [&](const auto& a) { return a->request == request; });
}

void GTLClientLoginAuthentication::stopAuthorization() {
    std::shared_ptr<GTMHTTPFetcher> fetcher;
    {
        std::lock_guard lock(mutex_);
        // The fetcher is taken out under the lock and stopped after the lock is released; clearing
        // fetcher_ lets the next authorize start a new fetch.
        fetcher = std::move(fetcher_);
        fetcher_.reset();
    }
    if (fetcher) fetcher->stopFetching();
}

void GTLClientLoginAuthentication::stopAuthorizationForRequest(const std::shared_ptr<URLRequest>& request) {
    std::lock_guard lock(mutex_);
    // Removed requests are dropped without being called back.
    std::erase_if(authorizationQueue_, [&](const auto& a) { return a->request == request; });
}

std::optional<bool> GTLClientLoginAuthentication::primeForRefresh() {
    std::lock_guard lock(mutex_);
    // Without both an address and a password nothing changes and false comes back; otherwise the
    // token and its date are dropped, so the next authorize fetches anew.
    if (!nonEmpty(userEmail_) || !hasPassword_) return false;
    token_.reset();
    tokenIssueDate_.reset();
    return true;
}

void GTLClientLoginAuthentication::waitForCompletionWithTimeout(double seconds) {
    std::shared_ptr<GTMHTTPFetcher> fetcher;
    {
        std::lock_guard lock(mutex_);
        // Only a copy of the fetcher is taken under the lock, and the wait happens outside it, so
        // authFetcherFinished, which takes the lock, can run in the meantime.
        fetcher = fetcher_;
    }
    if (fetcher) fetcher->waitForCompletionWithTimeout(seconds);
}

// ---- the token request

std::shared_ptr<GTMHTTPFetcher> GTLClientLoginAuthentication::clientLoginFetcher() const {
    // password() below takes the same lock again, which the recursive mutex allows.
    std::lock_guard lock(mutex_);
    // The configured web host always over https; a domain of the caller's
    // over plain http only when it is the loopback itself, judged on the URL
    // as built ("localhost:1@elsewhere" names the host "elsewhere").
    std::string domain = domain_.empty() ? platform::ServiceSettings::string("Google", "WebHost") : domain_;
    // This parse exists only to read the host as a URL parser sees it.
    auto plain = platform::URL::parse("http://" + domain + "/accounts/ClientLogin");
    // For example, a domain of "localhost:8080" gives host "localhost" and plain http, while the
    // configured web host always gets https.
    std::string scheme = !domain_.empty() && plain && isLoopbackHost(plain->host()) ? "http" : "https";
    auto url = platform::URL::parse(scheme + "://" + domain + "/accounts/ClientLogin");
    std::optional<URLRequest> request;  // none for a domain that makes no URL: the fetch then fails to start
    if (url) {
        // Local cache data is ignored, and the request uses a 60-second timeout.
        request.emplace(*url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 60);
        // Custom headers are set only when they form a dictionary, and each value is converted
        // with toString().
        if (customHeaders_.isDictionary())
            for (const auto& [name, value] : customHeaders_.asDictionary()) request->setValue(value.toString(), name);
    }

    auto encode = [](std::string_view text) { return GTLUtilities::stringByURLEncodingForURI(text); };
    std::string pass = password().value_or("");
    // Every value is percent-encoded, so an "&" or "=" inside the password or address cannot split
    // or add fields.
    std::string body = "Email=" + encode(userEmail_.value_or("")) + "&Passwd=" + encode(pass) +
                       "&source=" + encode(source_) + "&service=" + encode(serviceID_) + "&accountType=GOOGLE";
    // Additional parameters come after the fixed fields, with both keys and values encoded.
    if (additionalParams_.isDictionary())
        for (const auto& [key, value] : additionalParams_.asDictionary())
            body += "&" + encode(key) + "=" + encode(value.toString());

    auto fetcher = GTMHTTPFetcher::fetcherWithRequest(request);
    fetcher->setComment(std::string("ClientLogin"));
    fetcher->setPostData(Data(body.begin(), body.end()));
    fetcher->setCredential(platform::URLCredential::credentialWithUser(userEmail_.value_or(""), pass,
                                                                       platform::URLCredentialPersistence::ForSession));
    // Failed fetches are retried, with the wait between tries capped at 15 seconds.
    fetcher->setRetryEnabled(true);
    fetcher->setMaxRetryInterval(15.0);
    // The post data was copied into its own Data above, so wiping body and pass leaves the fetch
    // intact.
    OPENSSL_cleanse(body.data(), body.size());
    OPENSSL_cleanse(pass.data(), pass.size());
    return fetcher;
}

// Splits the reply at '\n' and each line at its first '='. Lines with no '=', with nothing before
// it or with nothing after it are skipped. For example, "SID=x\nAuth=tok\n" gives {SID: x, Auth:
// tok}; the trailing newline leaves empty text and the loop ends.
Value GTLClientLoginAuthentication::dictionaryWithResponseData(std::span<const std::uint8_t> data) {
    Value dictionary = Value::dictionary();
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0 && eq + 1 < line.size())
            dictionary.set(line.substr(0, eq), Value(std::string(line.substr(eq + 1))));
        // A last line without a newline is still parsed before the loop stops.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return dictionary;
}
