#pragma once

// Makes fetchers that share settings (authorizer, User-Agent, time-out,
// credentials, cookie policy, fetch history) and limits how many of them
// run at once against one host: the others wait in a per-host queue and
// start, lowest servicePriority first (then in arrival order), as running
// ones stop.
//
// The tables are locked, so fetchers of several threads may share one
// service; a fetcher is always started and stopped on the thread it asked
// to begin from (the service posts there when it acts from elsewhere).
// Make it with std::make_shared: fetchers hold on to their service.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "GTMHTTPFetchHistory.h"
#include "GTMHTTPFetcher.h"
#include "GTMHTTPFetcherServiceProtocol.h"

class GTMHTTPFetcherService : public GTMHTTPFetcherServiceProtocol,
                              public std::enable_shared_from_this<GTMHTTPFetcherService> {
public:
    // A fetcher class: its creator (GTMHTTPFetcher::fetcherWithRequest,
    // GTMHTTPUploadFetcher::fetcherWithRequest).
    using FetcherClass = std::function<std::shared_ptr<GTMHTTPFetcher>(const std::optional<platform::URLRequest>&)>;
    using FetcherList = std::vector<std::shared_ptr<GTMHTTPFetcher>>;
    using HostTable = std::map<std::string, FetcherList>;

    static constexpr std::uint64_t kDefaultMaxRunningFetchersPerHost = 10;

    GTMHTTPFetcherService();
    ~GTMHTTPFetcherService() override;
    GTMHTTPFetcherService(const GTMHTTPFetcherService&) = delete;
    GTMHTTPFetcherService& operator=(const GTMHTTPFetcherService&) = delete;

    // ---- making fetchers
    // A fetcher of the class with the service's settings; the request may
    // be absent (an upload that restarts from a saved location has none).
    std::shared_ptr<GTMHTTPFetcher> fetcherWithRequest(const std::optional<platform::URLRequest>& request,
                                                       const FetcherClass& fetcherClass);
    std::shared_ptr<GTMHTTPFetcher> fetcherWithRequest(const platform::URLRequest& request) override;
    std::shared_ptr<GTMHTTPFetcher> fetcherWithURL(const platform::URL& url);
    std::shared_ptr<GTMHTTPFetcher> fetcherWithURLString(std::string_view url);

    // ---- what fetchers call
    bool fetcherShouldBeginFetching(const std::shared_ptr<GTMHTTPFetcher>& fetcher) override;
    void fetcherDidStop(const std::shared_ptr<GTMHTTPFetcher>& fetcher) override;
    bool isDelayingFetcher(const std::shared_ptr<GTMHTTPFetcher>& fetcher) override;

    // Starts or stops a fetcher on its own thread (posted, without waiting,
    // when that is not the calling thread).
    void startFetcher(const std::shared_ptr<GTMHTTPFetcher>& fetcher);
    void stopFetcher(const std::shared_ptr<GTMHTTPFetcher>& fetcher);

    std::size_t numberOfRunningFetchers() const;
    std::size_t numberOfDelayedFetchers() const;
    std::size_t numberOfFetchers() const;
    void stopAllFetchers();
    // Runs the calling thread's run loop while fetchers remain, at most
    // `seconds` (on the clock seam).
    void waitForCompletionOfAllFetchersWithTimeout(double seconds);

    // ---- the fetch history's ETag settings
    bool shouldCacheETaggedData() const { return fetchHistory_->shouldCacheETaggedData(); }
    void setShouldCacheETaggedData(bool on) { fetchHistory_->setShouldCacheETaggedData(on); }
    std::uint64_t ETaggedDataCacheCapacity() const { return fetchHistory_->memoryCapacity(); }
    void setETaggedDataCacheCapacity(std::uint64_t bytes) { fetchHistory_->setMemoryCapacity(bytes); }
    bool shouldRememberETags() const { return fetchHistory_->shouldRememberETags(); }
    void setShouldRememberETags(bool on) { fetchHistory_->setShouldRememberETags(on); }
    void clearETaggedDataCache() { fetchHistory_->clearETaggedDataCache(); }
    // The cache, then every cookie of the history.
    void clearHistory();

    // ---- settings
    std::uint64_t maxRunningFetchersPerHost() const;
    // 0: no limit.
    void setMaxRunningFetchersPerHost(std::uint64_t limit);
    const std::shared_ptr<GTMHTTPFetchHistory>& fetchHistory() const { return fetchHistory_; }
    void setFetchHistory(std::shared_ptr<GTMHTTPFetchHistory> history) { fetchHistory_ = std::move(history); }
    const std::vector<std::string>& runLoopModes() const { return runLoopModes_; }
    void setRunLoopModes(std::vector<std::string> modes) { runLoopModes_ = std::move(modes); }
    const std::optional<std::string>& userAgent() const { return userAgent_; }
    void setUserAgent(std::optional<std::string> agent) { userAgent_ = std::move(agent); }
    double timeout() const { return timeout_; }
    void setTimeout(double seconds) { timeout_ = seconds; }
    const std::optional<platform::URLCredential>& credential() const { return credential_; }
    void setCredential(std::optional<platform::URLCredential> c) { credential_ = std::move(c); }
    const std::optional<platform::URLCredential>& proxyCredential() const { return proxyCredential_; }
    void setProxyCredential(std::optional<platform::URLCredential> c) { proxyCredential_ = std::move(c); }
    std::int64_t cookieStorageMethod() const { return cookieStorageMethod_; }
    void setCookieStorageMethod(std::int64_t method) { cookieStorageMethod_ = method; }
    bool shouldFetchInBackground() const { return shouldFetchInBackground_; }
    void setShouldFetchInBackground(bool on) { shouldFetchInBackground_ = on; }
    const std::shared_ptr<GTMFetcherAuthorizationProtocol>& authorizer() const { return authorizer_; }
    // Detaches the old authorizer from this service and gives the new one
    // this service for its own fetches (when it takes one).
    void setAuthorizer(std::shared_ptr<GTMFetcherAuthorizationProtocol> authorizer);

    // The tables (copies).
    HostTable runningHosts() const;
    HostTable delayedHosts() const;
    void setRunningHosts(HostTable table);
    void setDelayedHosts(HostTable table);

private:
    void detachAuthorizer();
    // The thread a fetcher asked to begin from (read under the lock).
    std::shared_ptr<platform::RunLoop> threadOf(const std::shared_ptr<GTMHTTPFetcher>& fetcher) const;
    // Runs the work there: at once on that thread, else posted.
    static void performOn(const std::shared_ptr<platform::RunLoop>& loop, std::function<void()> work);
    static std::size_t count(const HostTable& table);

    mutable std::mutex mutex_;
    HostTable delayedHosts_;
    HostTable runningHosts_;
    std::uint64_t maxRunningFetchersPerHost_ = kDefaultMaxRunningFetchersPerHost;
    std::shared_ptr<GTMHTTPFetchHistory> fetchHistory_;
    std::vector<std::string> runLoopModes_;
    std::optional<std::string> userAgent_;
    double timeout_ = 0;
    std::optional<platform::URLCredential> credential_;
    std::optional<platform::URLCredential> proxyCredential_;
    std::int64_t cookieStorageMethod_ = kGTMHTTPFetcherCookieStorageMethodFetchHistory;
    bool shouldFetchInBackground_ = false;
    std::shared_ptr<GTMFetcherAuthorizationProtocol> authorizer_;
};
