#pragma once

// The client of the Dropbox REST API version 1 for one linked user of a
// session: every operation builds one request signed with the user's
// credential store (PLAINTEXT), runs it as a DBRequest on the calling
// thread's run loop and reports through the delegate (held weakly). Listing
// and delta bodies are parsed on a background thread and handed back to the
// calling thread's run loop. The listings of one path report in the order
// they were asked for: an answer that arrives (or is parsed) first waits for
// those of the earlier listings of its path, so that the last report is
// always the newest listing's.
//
// Hosts come from the settings ("Dropbox": "APIHost", "ContentHost",
// "WebHost"); every URL is https.
//
// Safety and soundness:
// - Paths are escaped whole ("%" too); only "/" and A-Z a-z 0-9 - . _ stay,
//   and a path segment that is "." or ".." is written "%2E" or "%2E%2E":
//   a listing entry named "/../../x" stays a name below the root of every
//   call that takes a remote path, never another API path of the host.
// - A reply read into memory is bounded (ServiceSettings::maximumReplyLength):
//   a longer one fails with NSURLErrorDomain -1103 and is never read whole.
//   A download's body goes to its temporary file whatever its length.
// - A client whose user has no credential store (unlinked since) sends
//   nothing: the operation's failure callback gets DBSDKErrorDomain 1005 on
//   the next turn of the run loop.
// - A completion removes a container entry only when it holds that very
//   request; a download or upload replaced under the same key stays
//   reachable by cancelAllRequests().
// - After cancelAllRequests() or the client's end nothing is reported, also
//   not the result of a background parse that was still running.
// - Secrets (the signed URL) stay out of errors and logs.
//
// One thread: every call on the thread that runs the run loop.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "DBRequest.h"
#include "DBRestClientDelegate.h"
#include "DBSession.h"
#include "MPOAuthCredentialConcreteStore.h"
#include "platform/Value.h"
#include "platform/net/URLRequest.h"

class DBRestClient : public std::enable_shared_from_this<DBRestClient> {
public:
    using Error = platform::Error;
    using Value = platform::Value;

    // initWithSession:userId: (none for a null session, with the ERROR line).
    static std::shared_ptr<DBRestClient> create(std::shared_ptr<DBSession> session,
                                                std::optional<std::string> userId);
    // initWithSession: the session's first user (none: the anonymous store).
    static std::shared_ptr<DBRestClient> create(std::shared_ptr<DBSession> session);
    ~DBRestClient();
    DBRestClient(const DBRestClient&) = delete;
    DBRestClient& operator=(const DBRestClient&) = delete;

    std::shared_ptr<DBRestClientDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DBRestClientDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<DBSession>& session() const { return session_; }
    const std::optional<std::string>& userId() const { return userId_; }
    const std::string& root() const { return root_; }
    std::shared_ptr<MPOAuthCredentialConcreteStore> credentialStore() const;

    void cancelAllRequests();
    std::size_t requestCount() const;
    void cancelFileLoad(const std::string& path);
    void cancelThumbnailLoad(const std::string& path, const std::string& size);
    void cancelFileUpload(const std::string& path);

    // The operations.
    void loadMetadata(const std::string& path) { loadMetadata(path, Value()); }
    void loadMetadataWithHash(const std::string& path, const std::optional<std::string>& hash);
    void loadMetadataAtRev(const std::string& path, const std::optional<std::string>& rev);
    void loadMetadata(const std::string& path, const Value& params);
    void loadDelta(const std::optional<std::string>& cursor);
    void loadFile(const std::string& path, const std::string& destPath) { loadFile(path, std::nullopt, destPath); }
    void loadFile(const std::string& path, const std::optional<std::string>& rev, const std::string& destPath);
    void loadThumbnail(const std::string& path, const std::optional<std::string>& size, const std::string& destPath);
    void uploadFile(const std::string& filename, const std::string& toPath, const std::optional<std::string>& parentRev,
                    const std::string& fromPath);
    // uploadFile:toPath:fromPath: (no parameters at all) and
    // uploadFile:toPath:fromPath:params:.
    void uploadFile(const std::string& filename, const std::string& toPath, const std::string& fromPath,
                    const Value& params = Value());
    void uploadFileChunk(const std::optional<std::string>& uploadId, std::uint64_t offset, const std::string& fromPath);
    void uploadFileFromUploadId(const std::string& filename, const std::string& toPath,
                                const std::optional<std::string>& parentRev, const std::string& uploadId);
    void loadRevisionsForFile(const std::string& path, long limit = 10);
    void restoreFile(const std::string& path, const std::string& rev);
    void moveFrom(const std::string& fromPath, const std::string& toPath);
    void copyFrom(const std::string& fromPath, const std::string& toPath);
    void createCopyRef(const std::string& path);
    void copyFromRef(const std::string& copyRef, const std::string& toPath);
    void loadAccountInfo();
    void searchPath(const std::string& path, const std::string& keyword);
    void loadSharableLinkForFile(const std::string& path, bool shortUrl = true);
    void loadStreamableURLForFile(const std::string& path);
    void createFolder(const std::string& path);
    void deletePath(const std::string& path);

    // The desktop token flow (DBRestClient+OSX.cpp).
    void loadRequestToken();
    bool requestTokenLoaded() const;
    std::optional<platform::URL> authorizeURL() const;
    void loadAccessToken();
    struct OAuthResult {
        std::optional<std::string> token, secret, userId;
    };
    // parse:intoToken:secret:userId: (values taken as they are).
    static OAuthResult parse(std::string_view result);

    // Helpers of the request factory.
    static std::string escapePath(std::string_view path);
    static const std::string& bestLanguage();
    static const std::string& userAgent();
    // requestWithHost:path:parameters:method: (none without a credential store).
    std::optional<platform::URLRequest> requestWithHost(const std::string& host, const std::string& path,
                                                        const Value& parameters,
                                                        const std::optional<std::string>& method = std::nullopt) const;
    // The same for a GET whose body goes to a file (no bound on its length).
    std::optional<platform::URLRequest> fileRequestWithHost(const std::string& host, const std::string& path,
                                                            const Value& parameters) const;

private:
    using Handler = std::function<void(const std::shared_ptr<DBRequest>&)>;
    using Failure = bool (DBRestClientDelegate::*)(DBRestClient&, const Error&);
    enum class Table { Set, Load, Image, Upload };

    DBRestClient(std::shared_ptr<DBSession> session, std::optional<std::string> userId);
    std::shared_ptr<DBRequest> send(std::optional<platform::URLRequest> request, Value userInfo, Handler handler,
                                    Failure failure, Table table = Table::Set, const std::string& key = {});
    void keep(const std::shared_ptr<DBRequest>& request, Table table, const std::string& key);
    void forget(const std::shared_ptr<DBRequest>& request);
    void fail(Failure failure, const Error& error);
    void failLater(Failure failure, Value userInfo);
    void checkForAuthenticationFailure(const DBRequest& request);
    // The common completion: success() answers false when it set an error.
    void finish(const std::shared_ptr<DBRequest>& request, Failure failure, bool check401,
                const std::function<bool()>& success);
    // An operation whose answer is one item's metadata (a JSON object).
    using MetadataSuccess =
        std::function<void(DBRestClientDelegate&, const Value& userInfo, const std::shared_ptr<DBMetadata>&)>;
    void sendForMetadata(std::optional<platform::URLRequest> request, Value userInfo, Failure failure, bool check401,
                         MetadataSuccess success);
    // A JSON object body made into a record (none: the request's error is 1004).
    std::shared_ptr<DBMetadata> metadataOfBody(const std::shared_ptr<DBRequest>& request);
    // The upload request (OAuth in the query, POST).
    std::optional<platform::URLRequest> uploadRequest(const std::string& urlText, const Value& params) const;
    std::string hostURL(const std::string& host, const std::string& path) const;
    // Background parsing of listings and delta pages.
    void parseInBackground(const std::shared_ptr<DBRequest>& request,
                           std::function<std::function<void(DBRestClient&)>(const std::string& body)> parse);

    // A listing's report, once ready: sent when the earlier listings of its
    // path have reported.
    using Report = std::function<void(DBRestClient&)>;
    void listingAnswered(const std::string& path, const DBRequest* request, Report report);

    void requestDidLoadMetadata(const std::shared_ptr<DBRequest>& request);
    void requestDidLoadDelta(const std::shared_ptr<DBRequest>& request);
    void requestDidLoadFile(const std::shared_ptr<DBRequest>& request);
    void requestDidLoadThumbnail(const std::shared_ptr<DBRequest>& request);
    void requestDidUploadFile(const std::shared_ptr<DBRequest>& request);
    void requestDidUploadChunk(const std::shared_ptr<DBRequest>& request);
    void requestDidLoadRequestToken(const std::shared_ptr<DBRequest>& request);
    void requestDidLoadAccessToken(const std::shared_ptr<DBRequest>& request);

    std::shared_ptr<DBSession> session_;
    std::optional<std::string> userId_;
    std::string root_;
    std::set<std::shared_ptr<DBRequest>> requests_;
    std::map<std::string, std::shared_ptr<DBRequest>> loadRequests_;
    std::map<std::string, std::shared_ptr<DBRequest>> imageLoadRequests_;
    std::map<std::string, std::shared_ptr<DBRequest>> uploadRequests_;
    std::weak_ptr<DBRestClientDelegate> delegate_;
    // The listings under way by path, in the order they were asked for, each
    // with its report once its answer is in.
    struct PendingListing {
        std::shared_ptr<DBRequest> request;
        Report report;
    };
    std::map<std::string, std::deque<PendingListing>> listings_;
    // Grows with every cancelAllRequests(): a background result of an
    // older generation is dropped.
    std::uint64_t generation_ = 0;
};
