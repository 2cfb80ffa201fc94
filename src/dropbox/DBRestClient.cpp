/*
 * Wraps the storage service's HTTP endpoints in one client that signs each request with the OAuth
 * credentials of one user of a DBSession, sends it as a DBRequest and reports the outcome to the
 * delegate. Each public operation builds a signed URLRequest with requestWithHost,
 * fileRequestWithHost or uploadRequest and hands it to send, naming a completion handler. send
 * keeps the running request in a set or in a table keyed by path. The handler calls finish or a
 * background parser and then one delegate method. Metadata and delta replies are parsed off the
 * run loop and delivered back on it, and metadata answers for one path go out in the order the
 * requests were made. The counter generation_ is raised by cancelAllRequests so that callbacks
 * queued before it are dropped.
 */
#include "DBRestClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>

#include "DBLog.h"
#include "DBValueFields.h"
#include "MPOAuthSignatureParameter.h"
#include "MPOAuthURLRequest.h"
#include "platform/json/JSONCategories.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/InputStream.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"

#include <unistd.h>

using namespace platform;

namespace {

constexpr std::string_view kVersion = "1";
// Appended to the User-Agent header built by userAgent.
constexpr std::string_view kSDKVersion = "1.3.11";
// Upper bound of one chunked-upload body: 2 * 1024 * 1024 = 2,097,152 bytes.
constexpr std::size_t kChunkSize = 2 * 1024 * 1024;

// Both hosts are read from ServiceSettings on each call, so a changed setting applies to the next
// request built.
std::string apiHost() { return ServiceSettings::string("Dropbox", "APIHost"); }
std::string contentHost() { return ServiceSettings::string("Dropbox", "ContentHost"); }

// A field that DBStringField does not yield reads as an empty string, so callers pass "" on to the
// delegate rather than failing.
std::string textOf(const Value& dictionary, std::string_view key) {
    return DBStringField(dictionary, key).value_or(std::string());
}

// A dictionary built from pairs that ends at the first missing value (the
// order of the pairs is the order of the keys).
Value dictionaryUntilMissing(std::initializer_list<std::pair<const char*, std::optional<Value>>> pairs) {
    Value out = Value::dictionary();
    for (const auto& [key, value] : pairs) {
        // Example: {"hash", nullopt} gives an empty dictionary, so the parameter is simply left
        // out of the request.
        if (!value) break;
        out.set(key, *value);
    }
    return out;
}

// Keys of extra overwrite those of base, and a non-dictionary extra such as the empty Value()
// passed by several operations adds nothing. Example: {"locale":"en"} merged with
// {"locale":"fr","rev":"x"} yields {"locale":"fr","rev":"x"}.
Value merged(Value base, const Value& extra) {
    if (extra.isDictionary())
        for (const auto& [key, value] : extra.asDictionary()) base.set(key, value);
    return base;
}

// Strips trailing slashes from the folder and leading slashes from the name so exactly one slash
// joins them: ("/docs//", "/a.txt") gives "/docs/a.txt", and ("", "a.txt") gives "/a.txt".
std::string joinedPath(const std::string& folder, const std::string& name) {
    std::string out = folder;
    while (!out.empty() && out.back() == '/') out.pop_back();
    std::string_view rest = name;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return out + "/" + std::string(rest);
}

}  // namespace

// Returns nullptr after logging when no session is given; the constructor dereferences the
// session, so this check must come first.
std::shared_ptr<DBRestClient> DBRestClient::create(std::shared_ptr<DBSession> session,
                                                   std::optional<std::string> userId) {
    if (!session) {
        DBLogEmitError("DropboxSDK: cannot initialize a DBRestClient with a nil session");
        return nullptr;
    }
    return std::shared_ptr<DBRestClient>(new DBRestClient(std::move(session), std::move(userId)));
}

// Uses the session's first user id, or no user id when the session lists none; a null session goes
// through the other overload so the same error is logged.
std::shared_ptr<DBRestClient> DBRestClient::create(std::shared_ptr<DBSession> session) {
    if (!session) return create(nullptr, std::nullopt);
    auto users = session->userIds();
    return create(session, users.empty() ? std::nullopt : std::optional<std::string>(users.front()));
}

// root_ is copied from the session once here, so every path built later uses the root the session
// had at construction.
DBRestClient::DBRestClient(std::shared_ptr<DBSession> session, std::optional<std::string> userId)
    : session_(std::move(session)), userId_(std::move(userId)), root_(session_->root()) {}

// Cancels every request as the client is destroyed; callbacks already posted hold only a weak
// reference and find the client gone.
DBRestClient::~DBRestClient() { cancelAllRequests(); }

// Can return an empty pointer; requestWithHost and uploadRequest then build no request and send
// reports DBErrorNoCredentials later.
std::shared_ptr<MPOAuthCredentialConcreteStore> DBRestClient::credentialStore() const {
    return session_->credentialStoreForUserId(userId_);
}

// --- housekeeping ---

void DBRestClient::cancelAllRequests() {
    // Raising generation_ voids every callback posted by failLater or parseInBackground before
    // this call: each compares its captured generation and does nothing on a mismatch.
    ++generation_;
    // Pending metadata listings are dropped, so a late answer finds no entry in listingAnswered
    // and is ignored.
    listings_.clear();
    // Each container is moved out and cleared before any cancel runs, so anything a cancel does to
    // the client's tables changes the emptied member, not the copy being iterated; clear also
    // leaves the moved-from member in a known empty state.
    auto set = std::move(requests_);
    requests_.clear();
    for (const auto& request : set) request->cancel();
    for (auto* table : {&loadRequests_, &imageLoadRequests_, &uploadRequests_}) {
        auto entries = std::move(*table);
        table->clear();
        for (const auto& [key, request] : entries) request->cancel();
    }
}

// A request replaced in a table under the same key is moved into requests_ by keep, so each
// running request is counted once.
std::size_t DBRestClient::requestCount() const {
    return requests_.size() + loadRequests_.size() + imageLoadRequests_.size() + uploadRequests_.size();
}

// Only the request currently stored under the path is cancelled; an older load of the same path
// that was replaced sits in requests_ and keeps running.
void DBRestClient::cancelFileLoad(const std::string& path) {
    if (auto found = loadRequests_.find(path); found != loadRequests_.end()) {
        auto request = found->second;
        loadRequests_.erase(found);
        request->cancel();
    }
}

// The key joins path and size with "##" exactly as loadThumbnail builds it; a thumbnail loaded
// without a size is found with an empty size, giving a key such as "/a.jpg##".
void DBRestClient::cancelThumbnailLoad(const std::string& path, const std::string& size) {
    if (auto found = imageLoadRequests_.find(path + "##" + size); found != imageLoadRequests_.end()) {
        auto request = found->second;
        imageLoadRequests_.erase(found);
        request->cancel();
    }
}

void DBRestClient::cancelFileUpload(const std::string& path) {
    if (auto found = uploadRequests_.find(path); found != uploadRequests_.end()) {
        auto request = found->second;
        uploadRequests_.erase(found);
        request->cancel();
    }
}

// Table::Load, Image and Upload select a keyed map; any other value puts the request in the
// unkeyed set.
void DBRestClient::keep(const std::shared_ptr<DBRequest>& request, Table table, const std::string& key) {
    auto* map = table == Table::Load ? &loadRequests_ : table == Table::Image ? &imageLoadRequests_
                : table == Table::Upload                  ? &uploadRequests_
                                                          : nullptr;
    if (!map) {
        requests_.insert(request);
        return;
    }
    // A request replaced under the same key stays reachable (by
    // cancelAllRequests and its own completion) in the set.
    if (auto found = map->find(key); found != map->end() && found->second != request) requests_.insert(found->second);
    (*map)[key] = request;
}

// The request is removed wherever it is held, set or map, so one call covers either way keep
// stored it; finding nothing is harmless.
void DBRestClient::forget(const std::shared_ptr<DBRequest>& request) {
    requests_.erase(request);
    for (auto* table : {&loadRequests_, &imageLoadRequests_, &uploadRequests_})
        std::erase_if(*table, [&](const auto& entry) { return entry.second == request; });
}

// --- requests ---

std::string DBRestClient::escapePath(std::string_view path) {
    // Percent-escapes each byte outside A–Z, a–z, 0–9, '-', '.' and '_' with uppercase hex,
    // keeping the slashes between segments. Example: "/a b/.." becomes "/a%20b/%2E%2E", and the
    // empty segment before a leading slash leaves that slash in place.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // Works on unsigned bytes, so a UTF-8 byte such as 0xC3 becomes "%C3" rather than a negative
    // index into kHex.
    auto escape = [&](unsigned char c) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // When no slash follows, npos as the length takes the rest of the path.
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // A segment that is "." or ".." is a name here, never a step: its
        // dots are escaped so that nothing on the way (URL resolution, the
        // transfer library, a proxy) can climb out of the path's root.
        const bool dotSegment = segment == "." || segment == "..";
        for (unsigned char c : segment) {
            const bool keep = !dotSegment && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
            if (keep)
                out += static_cast<char>(c);
            else
                escape(c);
        }
        // The last segment ends the loop; a trailing slash yields one more empty segment, so "/a/"
        // stays "/a/".
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

const std::string& DBRestClient::bestLanguage() {
    // Computed once per process: the first preferred language if the main bundle has a
    // localization of exactly that name, else "en". Later preferred languages are not consulted.
    static const std::string language = [] {
        const auto preferred = Bundle::preferredLanguages();
        if (!preferred.empty()) {
            const auto localizations = Bundle::main().localizations();
            if (std::find(localizations.begin(), localizations.end(), preferred.front()) != localizations.end())
                return preferred.front();
        }
        return std::string("en");
    }();
    return language;
}

const std::string& DBRestClient::userAgent() {
    // Built once and cached: the bundle display name with spaces removed, a slash, the short
    // version string, then the SDK tag. A display name of "My App" at version 2.0 gives "MyApp/2.0
    // OfficialDropboxIosSdk/1.3.11"; missing keys leave empty pieces.
    static const std::string agent = [] {
        auto info = [](std::string_view key) {
            const Value value = Bundle::main().objectForInfoDictionaryKey(key);
            return value.isString() ? value.asString() : std::string();
        };
        std::string name = info("CFBundleDisplayName");
        std::erase(name, ' ');
        return name + "/" + info("CFBundleShortVersionString") + " OfficialDropboxIosSdk/" + std::string(kSDKVersion);
    }();
    return agent;
}

std::string DBRestClient::hostURL(const std::string& host, const std::string& path) const {
    return "https://" + host + "/" + std::string(kVersion) + escapePath(path);
}

std::optional<URLRequest> DBRestClient::requestWithHost(const std::string& host, const std::string& path,
                                                        const Value& parameters,
                                                        const std::optional<std::string>& method) const {
    // Both an absent credential store and an unparsable URL yield no request, which send turns
    // into a deferred DBErrorNoCredentials failure.
    auto store = credentialStore();
    if (!store) return std::nullopt;
    auto url = URL::parse(hostURL(host, path));
    if (!url) return std::nullopt;
    // locale goes in first, so a caller's own "locale" parameter overrides it.
    Value all = merged(Value::dictionary({{"locale", bestLanguage()}}), parameters);
    auto list = store->oauthParameters();
    auto given = MPURLRequestParameter::parametersFromDictionary(all);
    list.insert(list.end(), given.begin(), given.end());
    MPOAuthURLRequest oauthRequest(*url, std::move(list));
    if (method) oauthRequest.setHTTPMethod(*method);
    // The store's OAuth parameters precede the caller's, and the whole list is signed with the
    // store's signing key, using PLAINTEXT when the store names no method.
    URLRequest request =
        oauthRequest.urlRequestSignedWithSecret(store->signingKey(), store->signatureMethod().value_or("PLAINTEXT"));
    // Every request built here gets a timeout interval of 20 and the User-Agent from userAgent.
    request.setTimeoutInterval(20);
    request.setValue(userAgent(), "User-Agent");
    // The answer is read into memory: a bounded one.
    request.setMaximumResponseLength(ServiceSettings::maximumReplyLength());
    return request;
}

std::optional<URLRequest> DBRestClient::fileRequestWithHost(const std::string& host, const std::string& path,
                                                            const Value& parameters) const {
    auto request = requestWithHost(host, path, parameters);
    // The body goes to a file as it arrives, whatever its length; the body
    // of an error answer stays bounded in the request (DBRequest).
    if (request) request->setMaximumResponseLength(std::nullopt);
    return request;
}

// Builds a POST whose parameters and OAuth signature travel in the query string, leaving the body
// free for file data. The body itself is not part of the signed text.
std::optional<URLRequest> DBRestClient::uploadRequest(const std::string& urlText, const Value& params) const {
    auto store = credentialStore();
    if (!store) return std::nullopt;
    auto url = URL::parse(urlText);
    if (!url) return std::nullopt;
    auto list = store->oauthParameters();
    auto given = MPURLRequestParameter::parametersFromDictionary(params);
    list.insert(list.end(), given.begin(), given.end());
    // signatureForParams:url:
    auto sorted = list;
    // Parameters are sorted with their own compare before signing, and the same sorted string goes
    // into the URL, so the signed text and the sent query match; stable_sort keeps equal
    // parameters in their given order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.compare(b) < 0; });
    const std::string parameterString = MPURLRequestParameter::parameterStringForParameters(sorted);
    MPOAuthURLRequest oauthRequest(*url, sorted);
    oauthRequest.setHTTPMethod("POST");
    const MPOAuthSignatureParameter signature(parameterString, store->signingKey(), oauthRequest,
                                              store->signatureMethod().value_or("PLAINTEXT"));
    // requestForParams:urlString:signature:
    auto signedURL = URL::parse(urlText + "?" + parameterString + "&" + signature.URLEncodedParameterString());
    if (!signedURL) return std::nullopt;
    URLRequest request(*signedURL);
    request.setHTTPMethod("POST");
    request.setMaximumResponseLength(ServiceSettings::maximumReplyLength());
    return request;
}

std::shared_ptr<DBRequest> DBRestClient::send(std::optional<URLRequest> request, Value userInfo, Handler handler,
                                              Failure failure, Table table, const std::string& key) {
    // A request that could not be built is reported through failLater rather than at once, so the
    // delegate hears of it only after the starting call returns. The nullptr return tells the
    // caller not to attach progress handlers or a listing.
    if (!request) {
        failLater(failure, std::move(userInfo));
        return nullptr;
    }
    // The request gets only a weak reference to the client. userInfo rides along so the handler
    // can tell the delegate which path or ids the answer is for.
    auto made = DBRequest::create(std::move(*request), weak_from_this(),
                                  [this, handler = std::move(handler)](const std::shared_ptr<DBRequest>& finished) {
                                      handler(finished);
                                  });
    made->setUserInfo(std::move(userInfo));
    keep(made, table, key);
    return made;
}

// Calls the chosen delegate method through a pointer to member; with no delegate set, the error is
// dropped.
void DBRestClient::fail(Failure failure, const Error& error) {
    if (auto listener = delegate()) ((*listener).*failure)(*this, error);
}

void DBRestClient::failLater(Failure failure, Value userInfo) {
    // Nothing can be signed for a user without a credential store.
    Error error(std::string(DBSDKErrorDomain), DBErrorNoCredentials, std::move(userInfo));
    std::weak_ptr<DBRestClient> weak = weak_from_this();
    const std::uint64_t generation = generation_;
    // Posted to the current run loop, the error is delivered only if the client still exists and
    // cancelAllRequests has not run since.
    RunLoop::current().post([weak, generation, failure, error] {
        auto self = weak.lock();
        if (self && self->generation_ == generation) self->fail(failure, error);
    });
}

// Only a 401 in the SDK error domain counts. The session delegate hears it with the client's user
// id, or with an empty id when none was set.
void DBRestClient::checkForAuthenticationFailure(const DBRequest& request) {
    const auto& error = request.error();
    if (!error || error->code != 401 || error->domain != DBSDKErrorDomain) return;
    if (auto listener = session_->delegate())
        listener->sessionDidReceiveAuthorizationFailure(*session_, userId_.value_or(std::string()));
}

void DBRestClient::finish(const std::shared_ptr<DBRequest>& request, Failure failure, bool check401,
                          const std::function<bool()>& success) {
    // The request is forgotten before any delegate call, so requestCount no longer includes it and
    // a delegate that starts or cancels requests sees the tables without it.
    forget(request);
    // success runs only when the request carries no error, and the failure method is called only
    // when it carries one; check401 lets an operation first tell the session of a rejected
    // credential.
    if (!request->error() && success()) return;
    if (!request->error()) return;
    if (check401) checkForAuthenticationFailure(*request);
    fail(failure, *request->error());
}

// Null when the body does not parse as a dictionary.
std::shared_ptr<DBMetadata> DBRestClient::metadataOfBody(const std::shared_ptr<DBRequest>& request) {
    auto body = request->parseResponseAsType(Value::Type::Dictionary);
    return body ? std::make_shared<DBMetadata>(*body) : nullptr;
}

// Shared path for operations whose reply is one metadata dictionary. success gets the delegate,
// the request's userInfo and the parsed DBMetadata, and runs only when a delegate is set.
void DBRestClient::sendForMetadata(std::optional<URLRequest> request, Value userInfo, Failure failure,
                                   bool check401, MetadataSuccess success) {
    send(std::move(request), std::move(userInfo),
         [this, failure, check401, success = std::move(success)](const std::shared_ptr<DBRequest>& finished) {
             finish(finished, failure, check401, [&] {
                 auto metadata = metadataOfBody(finished);
                 if (!metadata) return false;
                 if (auto listener = delegate()) success(*listener, finished->userInfo(), metadata);
                 return true;
             });
         },
         failure);
}

void DBRestClient::parseInBackground(const std::shared_ptr<DBRequest>& request,
                                     std::function<std::function<void(DBRestClient&)>(const std::string&)> parse) {
    // The parsing thread gets its own copy of the body and hands back a
    // finished result; it touches nothing of the client.
    std::shared_ptr<RunLoop> loop = RunLoop::current().shared_from_this();
    std::weak_ptr<DBRestClient> weak = weak_from_this();
    const std::uint64_t generation = generation_;
    // The run loop is held by a shared pointer so the post target lives until the result comes
    // back, and the body string is captured by value.
    DispatchQueue::global().async([loop, weak, generation, body = request->resultString(), parse = std::move(parse)] {
        auto deliver = parse(body);
        loop->post([weak, generation, deliver = std::move(deliver)] {
            auto self = weak.lock();
            // A result is delivered only if the client still exists and no cancelAllRequests
            // happened in between.
            if (self && self->generation_ == generation) deliver(*self);
        });
    });
}

// --- the browser's five operations ---

void DBRestClient::loadMetadataWithHash(const std::string& path, const std::optional<std::string>& hash) {
    // With no hash the parameter dictionary is empty and the server gets no hash; with one, a 304
    // answer ends in metadataUnchangedAtPath.
    loadMetadata(path, dictionaryUntilMissing({{"hash", hash ? std::optional<Value>(*hash) : std::nullopt}}));
}

void DBRestClient::loadMetadataAtRev(const std::string& path, const std::optional<std::string>& rev) {
    loadMetadata(path, dictionaryUntilMissing({{"rev", rev ? std::optional<Value>(*rev) : std::nullopt}}));
}

// userInfo is params plus the path, so the handler can recover which listing it answers.
void DBRestClient::loadMetadata(const std::string& path, const Value& params) {
    auto request = send(requestWithHost(apiHost(), "/metadata/" + root_ + path, params),
                        merged(Value::dictionary({{"path", path}}), params),
                        [this](const auto& finished) { requestDidLoadMetadata(finished); },
                        &DBRestClientDelegate::loadMetadataFailedWithError);
    // Listings for a path are queued in request order, and listingAnswered releases reports in
    // that order. Only a request that was actually sent is queued.
    if (request) listings_[path].push_back({request, nullptr});
}

// Stores the report for the given request, then delivers every report ready at the head of the
// path's queue. Example: listings A then B for "/x"; if B answers first its report waits, and when
// A answers, A's report and then B's go out.
void DBRestClient::listingAnswered(const std::string& path, const DBRequest* request, Report report) {
    auto self = shared_from_this();  // a report may end the delegate's hold on this client
    auto pending = listings_.find(path);
    if (pending == listings_.end()) return;  // cancelled meanwhile
    auto listing = std::find_if(pending->second.begin(), pending->second.end(),
                                [&](const PendingListing& l) { return l.request.get() == request; });
    // A request not in the queue is ignored, such as one sent before a cancelAllRequests that was
    // followed by new listings of the same path.
    if (listing == pending->second.end()) return;
    listing->report = std::move(report);
    // The reports that are ready from the oldest listing on; one may ask
    // for more listings, or cancel them all.
    while ((pending = listings_.find(path)) != listings_.end()) {
        auto& queue = pending->second;
        if (queue.empty() || !queue.front().report) break;
        Report next = std::move(queue.front().report);
        queue.pop_front();
        // The path's entry is erased once empty, so the next lookup ends the loop and a later
        // listing starts a fresh queue.
        if (queue.empty()) listings_.erase(pending);
        next(*this);
    }
}

void DBRestClient::requestDidLoadMetadata(const std::shared_ptr<DBRequest>& request) {
    forget(request);
    const std::string path = textOf(request->userInfo(), "path");
    if (const auto& error = request->error()) {
        // 304 means the listing is unchanged since the given hash; it goes through the queue like
        // any other answer.
        if (error->domain == DBSDKErrorDomain && error->code == 304) {
            listingAnswered(path, request.get(), [path](DBRestClient& client) {
                if (auto listener = client.delegate()) listener->metadataUnchangedAtPath(client, path);
            });
            return;
        }
        // The error is copied into the report because the report may run after later answers for
        // the same path.
        listingAnswered(path, request.get(), [request, error = *error](DBRestClient& client) {
            client.checkForAuthenticationFailure(*request);
            client.fail(&DBRestClientDelegate::loadMetadataFailedWithError, error);
        });
        return;
    }
    // Deep copy, so the background thread owns a userInfo that shares nothing with the request's.
    Value userInfo = request->userInfo().deepCopy();
    // key is the raw request pointer, used only to find the queue entry by identity in
    // listingAnswered and never dereferenced.
    parseInBackground(request, [userInfo, path, key = request.get()](const std::string& body) -> Report {
        auto json = JSONValue(body);
        Report report;
        if (json && json->isDictionary()) {
            auto metadata = std::make_shared<DBMetadata>(*json);
            report = [metadata](DBRestClient& client) {
                if (auto listener = client.delegate()) listener->loadedMetadata(client, metadata);
            };
        } else {
            report = [userInfo](DBRestClient& client) {
                Error error(std::string(DBSDKErrorDomain), DBErrorInvalidResponse, userInfo);
                DBLogEmitWarning("DropboxSDK: error parsing metadata");
                client.fail(&DBRestClientDelegate::loadMetadataFailedWithError, error);
            };
        }
        // The parsed report is wrapped so that, back on the run loop, it enters the listing queue
        // rather than reaching the delegate directly.
        return [path, key, report = std::move(report)](DBRestClient& client) {
            client.listingAnswered(path, key, report);
        };
    });
}

void DBRestClient::loadFile(const std::string& path, const std::optional<std::string>& rev,
                            const std::string& destPath) {
    // rev is sent as a parameter and also kept in userInfo; destinationPath is kept for progress
    // and completion callbacks.
    const Value params = rev ? Value::dictionary({{"rev", *rev}}) : Value::dictionary();
    Value userInfo = Value::dictionary({{"path", path}, {"destinationPath", destPath}});
    if (rev) userInfo.set("rev", *rev);
    // Kept in the load table under the path. A second load of the same path replaces the first
    // there (the first moves to requests_), and cancelFileLoad then reaches only the second.
    auto request = send(fileRequestWithHost(contentHost(), "/files/" + root_ + path, params), userInfo,
                        [this](const auto& finished) { requestDidLoadFile(finished); },
                        &DBRestClientDelegate::loadFileFailedWithError, Table::Load, path);
    if (!request) return;
    // The body is written to destPath as it arrives rather than held in memory.
    request->setResultFilename(std::filesystem::path(destPath));
    request->setDownloadProgressSelector([this](const std::shared_ptr<DBRequest>& running) {
        if (auto listener = delegate())
            listener->loadProgress(*this, running->downloadProgress(), textOf(running->userInfo(), "destinationPath"));
    });
}

void DBRestClient::requestDidLoadFile(const std::shared_ptr<DBRequest>& request) {
    finish(request, &DBRestClientDelegate::loadFileFailedWithError, true, [&] {
        auto listener = delegate();
        if (!listener) return true;
        const std::string destination = textOf(request->userInfo(), "destinationPath");
        const auto contentType = request->response() ? request->response()->valueForHTTPHeaderField("Content-Type")
                                                     : std::nullopt;
        // The delegate's loadedFile overloads are tried from fewest arguments to most, each
        // returning whether it handled the call; the first that does ends the chain, and the
        // three-argument form is called last without a check.
        if (listener->loadedFile(*this, destination)) return true;
        // Metadata comes from the JSON the request exposes as xDropboxMetadataJSON; anything but a
        // dictionary gives null metadata.
        const auto& header = request->xDropboxMetadataJSON();
        auto metadata = header && header->isDictionary() ? std::make_shared<DBMetadata>(*header) : nullptr;
        if (listener->loadedFile(*this, destination, contentType, metadata)) return true;
        listener->loadedFile(*this, destination, contentType);
        return true;
    });
}

void DBRestClient::uploadFile(const std::string& filename, const std::string& toPath,
                              const std::optional<std::string>& parentRev, const std::string& fromPath) {
    // overwrite is always "false" here; parent_rev is added only when given.
    Value params = Value::dictionary({{"overwrite", "false"}});
    if (parentRev) params.set("parent_rev", *parentRev);
    uploadFile(filename, toPath, fromPath, params);
}

void DBRestClient::uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath,
                              const Value& params) {
    // Example: ("a.txt", "/docs/") gives "/docs/a.txt".
    const std::string destPath = joinedPath(toPath, filename);
    const auto type = files::typeOf(fromPath);
    const bool isFolder = files::isDirectoryFollowingLinks(fromPath);
    // size stays empty unless the source is not a directory, has a known type, reports a size and
    // is readable by this process.
    std::optional<std::uint64_t> size;
    if (!isFolder && type) {
        std::error_code sizeError;
        const auto real = std::filesystem::file_size(fromPath, sizeError);
        if (!sizeError && ::access(fromPath.c_str(), R_OK) == 0) size = real;
    }
    if (isFolder || !size) {
        // Folders fail with DBErrorIllegalFileType and any other unreadable source with
        // DBErrorFileNotFound. This failure reaches the delegate synchronously, before uploadFile
        // returns.
        Error error(std::string(DBSDKErrorDomain), isFolder ? DBErrorIllegalFileType : DBErrorFileNotFound,
                    Value::dictionary({{"sourcePath", fromPath}, {"destinationPath", destPath}}));
        DBLogEmitWarning("DropboxSDK: {} ({})", isFolder ? "Unable to upload folders" : "File does not exist", fromPath);
        fail(&DBRestClientDelegate::uploadFileFailedWithError, error);
        return;
    }
    // The full URL text is built here because uploadRequest takes a URL string; only destPath is
    // escaped, and root_ goes in as it is.
    const std::string urlText =
        "https://" + contentHost() + "/" + std::string(kVersion) + "/files_put/" + root_ + escapePath(destPath);
    auto request = uploadRequest(urlText, params);
    if (request) {
        // Content-Length is the size measured above; the body streams from the file instead of
        // being read into memory.
        request->setValue(std::to_string(*size), "Content-Length");
        request->setValue("application/octet-stream", "Content-Type");
        request->setHTTPBodyStream(InputStream::withFileAtPath(fromPath), *size);
    }
    // Kept in the upload table under destPath, so cancelFileUpload takes the destination path, not
    // the source.
    auto made = send(std::move(request), Value::dictionary({{"sourcePath", fromPath}, {"destinationPath", destPath}}),
                     [this](const auto& finished) { requestDidUploadFile(finished); },
                     &DBRestClientDelegate::uploadFileFailedWithError, Table::Upload, destPath);
    if (!made) return;
    made->setSourcePath(std::filesystem::path(fromPath));
    made->setUploadProgressSelector([this](const std::shared_ptr<DBRequest>& running) {
        if (auto listener = delegate())
            listener->uploadProgress(*this, running->uploadProgress(), textOf(running->userInfo(), "destinationPath"),
                                     textOf(running->userInfo(), "sourcePath"));
    });
}

void DBRestClient::requestDidUploadFile(const std::shared_ptr<DBRequest>& request) {
    finish(request, &DBRestClientDelegate::uploadFileFailedWithError, true, [&] {
        auto metadata = metadataOfBody(request);
        if (!metadata) return false;
        if (auto listener = delegate()) {
            const std::string destination = textOf(request->userInfo(), "destinationPath");
            const std::string source = textOf(request->userInfo(), "sourcePath");
            // uploadedFile with metadata is tried first; the form without metadata is called only
            // when that one returns false.
            if (!listener->uploadedFile(*this, destination, source, metadata))
                listener->uploadedFile(*this, destination, source);
        }
        return true;
    });
}

void DBRestClient::createFolder(const std::string& path) {
    // root and path go as request parameters rather than in the URL path; the same dictionary,
    // deep-copied, becomes userInfo.
    const Value params = Value::dictionary({{"root", root_}, {"path", path}});
    sendForMetadata(requestWithHost(apiHost(), "/fileops/create_folder", params, "POST"), params.deepCopy(),
                    &DBRestClientDelegate::createFolderFailedWithError, true,
                    [this](DBRestClientDelegate& listener, const Value&, const auto& metadata) {
                        listener.createdFolder(*this, metadata);
                    });
}

void DBRestClient::deletePath(const std::string& path) {
    const Value params = Value::dictionary({{"root", root_}, {"path", path}});
    // The reply body is not read; the delegate gets the path back from userInfo.
    send(requestWithHost(apiHost(), "/fileops/delete", params, "POST"), params.deepCopy(),
         [this](const auto& request) {
             finish(request, &DBRestClientDelegate::deletePathFailedWithError, true, [&] {
                 if (auto listener = delegate()) listener->deletedPath(*this, textOf(request->userInfo(), "path"));
                 return true;
             });
         },
         &DBRestClientDelegate::deletePathFailedWithError);
}

// --- the other operations ---

void DBRestClient::loadDelta(const std::optional<std::string>& cursor) {
    // With no cursor no cursor parameter is sent; the cursor from each reply is passed back here
    // to continue.
    const Value params = cursor ? Value::dictionary({{"cursor", *cursor}}) : Value::dictionary();
    send(requestWithHost(apiHost(), "/delta", params, "POST"), params.deepCopy(),
         [this](const auto& request) { requestDidLoadDelta(request); }, &DBRestClientDelegate::loadDeltaFailedWithError);
}

void DBRestClient::requestDidLoadDelta(const std::shared_ptr<DBRequest>& request) {
    forget(request);
    if (const auto& error = request->error()) {
        // Errors skip the background parse, and a 401 is reported to the session first.
        checkForAuthenticationFailure(*request);
        fail(&DBRestClientDelegate::loadDeltaFailedWithError, *error);
        return;
    }
    Value userInfo = request->userInfo().deepCopy();
    parseInBackground(request, [userInfo](const std::string& body) -> std::function<void(DBRestClient&)> {
        auto json = JSONValue(body);
        if (json && json->isDictionary()) {
            std::vector<DBDeltaEntry> entries;
            // Missing or non-array entries give an empty list, a missing reset or has_more reads
            // as false, and a missing cursor reads as "".
            if (const Value* list = json->get("entries"); list && list->isArray())
                for (const Value& entry : list->asArray()) entries.emplace_back(entry);
            const bool reset = json->get("reset") && json->get("reset")->toBool();
            const bool hasMore = json->get("has_more") && json->get("has_more")->toBool();
            const std::string cursor = textOf(*json, "cursor");
            // entries are moved into the report, so after this only the run loop thread touches
            // them.
            return [entries = std::move(entries), reset, hasMore, cursor](DBRestClient& client) {
                if (auto listener = client.delegate())
                    listener->loadedDeltaEntries(client, entries, reset, cursor, hasMore);
            };
        }
        return [userInfo](DBRestClient& client) {
            Error error(std::string(DBSDKErrorDomain), DBErrorInvalidResponse, userInfo);
            DBLogEmitWarning("DropboxSDK: error parsing metadata");
            client.fail(&DBRestClientDelegate::loadDeltaFailedWithError, error);
        };
    });
}

void DBRestClient::loadThumbnail(const std::string& path, const std::optional<std::string>& size,
                                 const std::string& destPath) {
    // The last four characters, uppercased, choose the format, but only when the path has at least
    // five characters: "/a.gif" gives ".GIF" and PNG, while ".png" alone or any other ending gives
    // JPEG.
    std::string upper = path.size() >= 5 ? path.substr(path.size() - 4) : std::string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Value params = Value::dictionary({{"format", upper == ".PNG" || upper == ".GIF" ? "PNG" : "JPEG"}});
    if (size) params.set("size", *size);
    // size is the last pair, so without it userInfo just lacks "size"; the other three keys are
    // always present.
    const Value userInfo = dictionaryUntilMissing({{"root", Value(root_)},
                                                   {"path", Value(path)},
                                                   {"destinationPath", Value(destPath)},
                                                   {"size", size ? std::optional<Value>(*size) : std::nullopt}});
    // Keyed as path + "##" + size to match cancelThumbnailLoad; the thumbnail is written to
    // destPath like a file load.
    auto request = send(fileRequestWithHost(contentHost(), "/thumbnails/" + root_ + path, params), userInfo,
                        [this](const auto& finished) { requestDidLoadThumbnail(finished); },
                        &DBRestClientDelegate::loadThumbnailFailedWithError, Table::Image,
                        path + "##" + size.value_or(std::string()));
    if (request) request->setResultFilename(std::filesystem::path(destPath));
}

void DBRestClient::requestDidLoadThumbnail(const std::shared_ptr<DBRequest>& request) {
    finish(request, &DBRestClientDelegate::loadThumbnailFailedWithError, true, [&] {
        if (auto listener = delegate()) {
            const std::string destination = textOf(request->userInfo(), "destinationPath");
            const auto& header = request->xDropboxMetadataJSON();
            auto metadata = header && header->isDictionary() ? std::make_shared<DBMetadata>(*header) : nullptr;
            // loadedThumbnail with metadata is tried first; the two-argument form is called only
            // if it returns false.
            if (!listener->loadedThumbnail(*this, destination, metadata)) listener->loadedThumbnail(*this, destination);
        }
        return true;
    });
}

void DBRestClient::uploadFileChunk(const std::optional<std::string>& uploadId, std::uint64_t offset,
                                   const std::string& fromPath) {
    // upload_id is the last pair, so its absence drops only that key; the first chunk of an upload
    // has no id.
    const Value userInfo = dictionaryUntilMissing({{"offset", Value(offset)},
                                                   {"fromPath", Value(fromPath)},
                                                   {"upload_id", uploadId ? std::optional<Value>(*uploadId) : std::nullopt}});
    std::ifstream file(fromPath, std::ios::binary);
    // This failure is reported synchronously. The warning is logged only when no delegate takes
    // the error, that is, when there is no delegate or its method returns false.
    if (!file || files::isDirectoryFollowingLinks(fromPath)) {
        Error error(std::string(DBSDKErrorDomain), DBErrorFileNotFound, userInfo);
        auto listener = delegate();
        if (!listener || !listener->uploadFileChunkFailedWithError(*this, error))
            DBLogEmitWarning("DropboxSDK: unable to read file in -[DBRestClient uploadFileChunk:offset:fromPath:] "
                             "(fromPath={})",
                             fromPath);
        return;
    }
    // Reads at most kChunkSize bytes from offset. If the read stops short the stream fails and
    // gcount gives the bytes read: a 3 MiB file at offset 2 MiB yields 1 MiB, and an offset at or
    // past the end yields an empty chunk that is still sent.
    Data chunk(kChunkSize);
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(file ? chunk.size() : static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    if (chunk.empty()) DBLogEmitWarning("DropboxSDK: did not read any data from file (fromPath={})", fromPath);

    // offset goes as decimal text, and upload_id joins it once the server has assigned one.
    Value params = Value::dictionary({{"offset", std::to_string(offset)}});
    if (uploadId) params.set("upload_id", *uploadId);
    auto request = uploadRequest("https://" + contentHost() + "/" + std::string(kVersion) + "/chunked_upload", params);
    if (request) {
        request->setValue(std::to_string(chunk.size()), "Content-Length");
        request->setValue("application/octet-stream", "Content-Type");
        // The chunk is sent from memory as the whole body; it is bounded by kChunkSize.
        request->setHTTPBody(std::move(chunk));
    }
    auto made = send(std::move(request), userInfo, [this](const auto& finished) { requestDidUploadChunk(finished); },
                     &DBRestClientDelegate::uploadFileChunkFailedWithError);
    if (!made) return;
    made->setSourcePath(std::filesystem::path(fromPath));
    // Progress reports the upload id and offset from userInfo, so progress for the first chunk
    // carries an empty id.
    made->setUploadProgressSelector([this](const std::shared_ptr<DBRequest>& running) {
        if (auto listener = delegate())
            listener->uploadFileChunkProgress(*this, running->uploadProgress(), textOf(running->userInfo(), "upload_id"),
                                              static_cast<std::uint64_t>(running->userInfo()["offset"].toInt()),
                                              textOf(running->userInfo(), "fromPath"));
    });
}

void DBRestClient::requestDidUploadChunk(const std::shared_ptr<DBRequest>& request) {
    // The delegate gets the server's upload_id, the offset it reports and expires parsed with
    // DBMetadata's date formatter; the caller feeds the id and offset into the next
    // uploadFileChunk.
    finish(request, &DBRestClientDelegate::uploadFileChunkFailedWithError, false, [&] {
        auto body = request->parseResponseAsType(Value::Type::Dictionary);
        if (!body) return false;
        if (auto listener = delegate()) {
            const auto expires = DBMetadata::dateFormatter().date(textOf(*body, "expires"));
            listener->uploadedFileChunk(*this, textOf(*body, "upload_id"),
                                        static_cast<std::uint64_t>((*body)["offset"].toInt()),
                                        textOf(request->userInfo(), "fromPath"), expires);
        }
        return true;
    });
}

void DBRestClient::uploadFileFromUploadId(const std::string& filename, const std::string& toPath,
                                          const std::optional<std::string>& parentRev, const std::string& uploadId) {
    // Joins with one slash unless toPath already ends in one: ("a.txt", "/docs") gives
    // "/docs/a.txt". Unlike joinedPath, leading slashes of filename are kept.
    const std::string destPath = (toPath.ends_with('/') ? toPath : toPath + "/") + filename;
    Value params = Value::dictionary({{"upload_id", uploadId}, {"overwrite", "false"}});
    if (parentRev) params.set("parent_rev", *parentRev);
    const Value userInfo =
        dictionaryUntilMissing({{"uploadId", Value(uploadId)},
                                {"destPath", Value(destPath)},
                                {"parentRev", parentRev ? std::optional<Value>(*parentRev) : std::nullopt}});
    // The commit goes to the content host, and hostURL escapes destPath into the URL path.
    sendForMetadata(requestWithHost(contentHost(), "/commit_chunked_upload/" + root_ + destPath, params, "POST"),
                    userInfo, &DBRestClientDelegate::uploadFromUploadIdFailedWithError, false,
                    [this](DBRestClientDelegate& listener, const Value& info, const auto& metadata) {
                        listener.uploadedFileFromUploadId(*this, textOf(info, "destPath"), textOf(info, "uploadId"),
                                                          metadata);
                    });
}

void DBRestClient::loadRevisionsForFile(const std::string& path, long limit) {
    // rev_limit is sent as decimal text; limit stays a number in userInfo.
    send(requestWithHost(apiHost(), "/revisions/" + root_ + path, Value::dictionary({{"rev_limit", std::to_string(limit)}})),
         Value::dictionary({{"path", path}, {"limit", limit}}),
         [this](const auto& request) {
             finish(request, &DBRestClientDelegate::loadRevisionsFailedWithError, false, [&] {
                 auto body = request->parseResponseAsType(Value::Type::Array);
                 if (!body) return false;
                 std::vector<std::shared_ptr<DBMetadata>> revisions;
                 // Each array item becomes one DBMetadata, in the server's order.
                 for (const Value& item : body->asArray()) revisions.push_back(std::make_shared<DBMetadata>(item));
                 if (auto listener = delegate())
                     listener->loadedRevisions(*this, revisions, textOf(request->userInfo(), "path"));
                 return true;
             });
         },
         &DBRestClientDelegate::loadRevisionsFailedWithError);
}

void DBRestClient::restoreFile(const std::string& path, const std::string& rev) {
    // rev is sent as a parameter and kept in userInfo with the path; the reply's metadata goes to
    // restoredFile.
    sendForMetadata(requestWithHost(apiHost(), "/restore/" + root_ + path, Value::dictionary({{"rev", rev}})),
                    Value::dictionary({{"path", path}, {"rev", rev}}), &DBRestClientDelegate::restoreFileFailedWithError,
                    false, [this](DBRestClientDelegate& listener, const Value&, const auto& metadata) {
                        listener.restoredFile(*this, metadata);
                    });
}

void DBRestClient::moveFrom(const std::string& fromPath, const std::string& toPath) {
    const Value params = Value::dictionary({{"root", root_}, {"from_path", fromPath}, {"to_path", toPath}});
    // The deep-copied params become userInfo, from which movedPath reads the source path.
    sendForMetadata(requestWithHost(apiHost(), "/fileops/move", params, "POST"), params.deepCopy(),
                    &DBRestClientDelegate::movePathFailedWithError, true,
                    [this](DBRestClientDelegate& listener, const Value& info, const auto& metadata) {
                        listener.movedPath(*this, textOf(info, "from_path"), metadata);
                    });
}

void DBRestClient::copyFrom(const std::string& fromPath, const std::string& toPath) {
    const Value params = Value::dictionary({{"root", root_}, {"from_path", fromPath}, {"to_path", toPath}});
    sendForMetadata(requestWithHost(apiHost(), "/fileops/copy", params, "POST"), params.deepCopy(),
                    &DBRestClientDelegate::copyPathFailedWithError, true,
                    [this](DBRestClientDelegate& listener, const Value& info, const auto& metadata) {
                        listener.copiedPath(*this, textOf(info, "from_path"), metadata);
                    });
}

void DBRestClient::createCopyRef(const std::string& path) {
    // Value() parameters add nothing, so locale is the only parameter sent; the path goes in the
    // URL.
    send(requestWithHost(apiHost(), "/copy_ref/" + root_ + path, Value(), "POST"), Value::dictionary({{"path", path}}),
         [this](const auto& request) {
             finish(request, &DBRestClientDelegate::createCopyRefFailedWithError, true, [&] {
                 auto body = request->parseResponseAsType(Value::Type::Dictionary);
                 if (!body) return false;
                 if (auto listener = delegate()) {
                     const std::string copyRef = textOf(*body, "copy_ref");
                     if (!listener->createdCopyRef(*this, copyRef, textOf(request->userInfo(), "path")))
                         listener->createdCopyRef(*this, copyRef);
                 }
                 return true;
             });
         },
         &DBRestClientDelegate::createCopyRefFailedWithError);
}

void DBRestClient::copyFromRef(const std::string& copyRef, const std::string& toPath) {
    // from_copy_ref is kept in userInfo so copiedRef can name the reference it used.
    const Value params = Value::dictionary({{"from_copy_ref", copyRef}, {"root", root_}, {"to_path", toPath}});
    sendForMetadata(requestWithHost(apiHost(), "/fileops/copy/", params, "POST"), params.deepCopy(),
                    &DBRestClientDelegate::copyFromRefFailedWithError, true,
                    [this](DBRestClientDelegate& listener, const Value& info, const auto& metadata) {
                        listener.copiedRef(*this, textOf(info, "from_copy_ref"), metadata);
                    });
}

void DBRestClient::loadAccountInfo() {
    // userInfo holds only the root; the reply dictionary becomes a DBAccountInfo.
    send(requestWithHost(apiHost(), "/account/info", Value()), Value::dictionary({{"root", root_}}),
         [this](const auto& request) {
             finish(request, &DBRestClientDelegate::loadAccountInfoFailedWithError, true, [&] {
                 auto body = request->parseResponseAsType(Value::Type::Dictionary);
                 if (!body) return false;
                 if (auto listener = delegate()) listener->loadedAccountInfo(*this, DBAccountInfo(*body));
                 return true;
             });
         },
         &DBRestClientDelegate::loadAccountInfoFailedWithError);
}

void DBRestClient::searchPath(const std::string& path, const std::string& keyword) {
    send(requestWithHost(apiHost(), "/search/" + root_ + path, Value::dictionary({{"query", keyword}})),
         Value::dictionary({{"path", path}, {"keyword", keyword}}),
         [this](const auto& request) {
             finish(request, &DBRestClientDelegate::searchFailedWithError, true, [&] {
                 // results stays nullopt when the reply is not a JSON array, and the delegate is
                 // still called with it, so it must tell an unusable reply from an empty result
                 // list.
                 std::optional<std::vector<std::shared_ptr<DBMetadata>>> results;
                 if (auto body = request->resultJSON(); body && body->isArray()) {
                     results.emplace();
                     for (const Value& item : body->asArray()) results->push_back(std::make_shared<DBMetadata>(item));
                 }
                 if (auto listener = delegate())
                     listener->loadedSearchResults(*this, results, textOf(request->userInfo(), "path"),
                                                   textOf(request->userInfo(), "keyword"));
                 return true;
             });
         },
         &DBRestClientDelegate::searchFailedWithError);
}

void DBRestClient::loadSharableLinkForFile(const std::string& path, bool shortUrl) {
    // short_url is sent as the text "true" or "false".
    send(requestWithHost(apiHost(), "/shares/" + root_ + path,
                         Value::dictionary({{"short_url", shortUrl ? "true" : "false"}})),
         Value::dictionary({{"path", path}}),
         [this](const auto& request) {
             finish(request, &DBRestClientDelegate::loadSharableLinkFailedWithError, true, [&] {
                 auto body = request->parseResponseAsType(Value::Type::Dictionary);
                 if (!body) return false;
                 if (auto listener = delegate())
                     listener->loadedSharableLink(*this, textOf(*body, "url"), textOf(request->userInfo(), "path"));
                 return true;
             });
         },
         &DBRestClientDelegate::loadSharableLinkFailedWithError);
}

void DBRestClient::loadStreamableURLForFile(const std::string& path) {
    send(requestWithHost(apiHost(), "/media/" + root_ + path, Value()), Value::dictionary({{"path", path}}),
         [this](const auto& request) {
             finish(request, &DBRestClientDelegate::loadStreamableURLFailedWithError, true, [&] {
                 auto body = request->parseResponseAsType(Value::Type::Dictionary);
                 if (!body) return false;
                 // URL::parse's result is passed on as it is, so the delegate gets an empty URL
                 // when the reply lacks a parsable "url".
                 if (auto listener = delegate())
                     listener->loadedStreamableURL(*this, URL::parse(textOf(*body, "url")),
                                                   textOf(request->userInfo(), "path"));
                 return true;
             });
         },
         &DBRestClientDelegate::loadStreamableURLFailedWithError);
}
