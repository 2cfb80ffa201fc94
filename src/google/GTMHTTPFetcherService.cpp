/*
 * Makes fetchers that carry the service's settings and limits how many run at once per URL host. A
 * fetcher asks fetcherShouldBeginFetching before it starts: it is added to runningHosts_, or
 * queued in delayedHosts_ when its host is full. When it reports fetcherDidStop, it leaves both
 * tables and queued fetchers fill the freed slots. Each promoted fetcher is begun on the run loop
 * recorded when it was first admitted. Both tables are guarded by mutex_, and every start or stop
 * is dispatched outside that lock through performOn.
 */
#include "GTMHTTPFetcherService.h"

#include <algorithm>

using namespace platform;

// Every fetcher made here shares this one history unless setFetchHistory replaces it.
GTMHTTPFetcherService::GTMHTTPFetcherService() : fetchHistory_(std::make_shared<GTMHTTPFetchHistory>()) {}

// Only clears the authorizer's back-reference when it still names this service.
GTMHTTPFetcherService::~GTMHTTPFetcherService() { detachAuthorizer(); }

// ---- making fetchers

std::shared_ptr<GTMHTTPFetcher> GTMHTTPFetcherService::fetcherWithRequest(const std::optional<URLRequest>& request,
                                                                          const FetcherClass& fetcherClass) {
    // Settings are copied into the fetcher when it is made, so changing them later leaves existing
    // fetchers unchanged.
    std::shared_ptr<GTMHTTPFetcher> fetcher = fetcherClass(request);
    fetcher->setFetchHistory(fetchHistory_);
    fetcher->setRunLoopModes(runLoopModes_);
    fetcher->setCookieStorageMethod(cookieStorageMethod_);
    fetcher->setCredential(credential_);
    fetcher->setProxyCredential(proxyCredential_);
    fetcher->setShouldFetchInBackground(shouldFetchInBackground_);
    fetcher->setAuthorizer(authorizer_);
    fetcher->setService(shared_from_this());
    const std::shared_ptr<URLRequest>& own = fetcher->mutableRequest();
    // The service's User-Agent is added only when the caller's request has none of its own.
    if (own && userAgent_ && !userAgent_->empty() && !request->valueForHTTPHeaderField("User-Agent"))
        own->setValue(*userAgent_, "User-Agent");
    // The default timeout of 0 keeps the request's own interval.
    if (own && timeout_ > 0) own->setTimeoutInterval(timeout_);
    return fetcher;
}

std::shared_ptr<GTMHTTPFetcher> GTMHTTPFetcherService::fetcherWithRequest(const URLRequest& request) {
    return fetcherWithRequest(request, [](const std::optional<URLRequest>& r) { return GTMHTTPFetcher::fetcherWithRequest(r); });
}

std::shared_ptr<GTMHTTPFetcher> GTMHTTPFetcherService::fetcherWithURL(const URL& url) {
    return fetcherWithRequest(URLRequest(url));
}

std::shared_ptr<GTMHTTPFetcher> GTMHTTPFetcherService::fetcherWithURLString(std::string_view url) {
    auto parsed = URL::parse(url);
    // A string that does not parse gives nullptr, and no fetcher is made.
    if (!parsed) return nullptr;
    return fetcherWithURL(*parsed);
}

// ---- admission and release

bool GTMHTTPFetcherService::fetcherShouldBeginFetching(const std::shared_ptr<GTMHTTPFetcher>& fetcher) {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<URLRequest>& request = fetcher->mutableRequest();
    std::string host = request ? request->url().host() : std::string();
    // A fetcher with no host is never counted or limited, and it never enters either table.
    if (host.empty()) return true;  // never queued

    // operator[] creates an empty list on a host's first use.
    FetcherList& running = runningHosts_[host];
    bool already = std::find(running.begin(), running.end(), fetcher) != running.end();
    // A fetcher that is already running and asks again is admitted without being added a second
    // time.
    if (already) return true;

    fetcher->setServiceHost(host);
    // The run loop of the thread that asks here is where a later promotion or stopFetcher will run
    // this fetcher.
    fetcher->setThread(RunLoop::current().shared_from_this());
    // A limit of 0 means no limit. With a limit of 2 and two fetchers running, a third is queued
    // and gets false.
    if (maxRunningFetchersPerHost_ > 0 && running.size() >= maxRunningFetchersPerHost_) {
        if (running.empty()) runningHosts_.erase(host);
        delayedHosts_[host].push_back(fetcher);
        return false;
    }
    running.push_back(fetcher);
    return true;
}

void GTMHTTPFetcherService::fetcherDidStop(const std::shared_ptr<GTMHTTPFetcher>& fetcher) {
    std::vector<std::pair<std::shared_ptr<GTMHTTPFetcher>, std::shared_ptr<RunLoop>>> toStart;
    {
        std::lock_guard lock(mutex_);
        // A fetcher that was never admitted has no serviceHost, and nothing changes.
        if (!fetcher->serviceHost()) return;
        std::string host = *fetcher->serviceHost();
        FetcherList& running = runningHosts_[host];
        FetcherList& delayed = delayedHosts_[host];
        std::erase(running, fetcher);
        std::erase(delayed, fetcher);
        // Each pass moves one queued fetcher into a freed slot until the host is full again or its
        // queue is empty.
        while (!delayed.empty() && (maxRunningFetchersPerHost_ == 0 || running.size() < maxRunningFetchersPerHost_)) {
            // Lowest priority value first; the earliest among equals.
            auto next = std::min_element(delayed.begin(), delayed.end(), [](const auto& a, const auto& b) {
                return a->servicePriority() < b->servicePriority();
            });
            std::shared_ptr<GTMHTTPFetcher> chosen = *next;
            delayed.erase(next);
            running.push_back(chosen);
            // The run loop is read while the lock is held and used after the lock is released.
            toStart.emplace_back(chosen, chosen->thread());
        }
        if (running.empty()) runningHosts_.erase(host);
        if (delayed.empty()) delayedHosts_.erase(host);
        // Clearing the host makes a repeated fetcherDidStop return early at the serviceHost check.
        fetcher->setServiceHost(std::nullopt);
        fetcher->setThread(nullptr);
    }
    // Started outside the lock: a start that fails at once stops again.
    for (const auto& [f, loop] : toStart) performOn(loop, [f] { f->beginFetchMayDelay(false, true); });
}

bool GTMHTTPFetcherService::isDelayingFetcher(const std::shared_ptr<GTMHTTPFetcher>& fetcher) {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<URLRequest>& request = fetcher->mutableRequest();
    if (!request) return false;
    auto it = delayedHosts_.find(request->url().host());
    return it != delayedHosts_.end() && std::find(it->second.begin(), it->second.end(), fetcher) != it->second.end();
}

void GTMHTTPFetcherService::performOn(const std::shared_ptr<RunLoop>& loop, std::function<void()> work) {
    // A fetcher with no recorded loop, or a call made on its own loop, runs the work inline.
    if (!loop || loop->isCurrent())
        work();
    else
        loop->post(std::move(work));
}

std::shared_ptr<RunLoop> GTMHTTPFetcherService::threadOf(const std::shared_ptr<GTMHTTPFetcher>& fetcher) const {
    std::lock_guard lock(mutex_);
    return fetcher->thread();
}

void GTMHTTPFetcherService::startFetcher(const std::shared_ptr<GTMHTTPFetcher>& fetcher) {
    performOn(threadOf(fetcher), [fetcher] { fetcher->beginFetchMayDelay(false, true); });
}

void GTMHTTPFetcherService::stopFetcher(const std::shared_ptr<GTMHTTPFetcher>& fetcher) {
    performOn(threadOf(fetcher), [fetcher] { fetcher->stopFetching(); });
}

// ---- counts and stopping

std::size_t GTMHTTPFetcherService::count(const HostTable& table) {
    std::size_t n = 0;
    for (const auto& [host, list] : table) n += list.size();
    return n;
}

std::size_t GTMHTTPFetcherService::numberOfRunningFetchers() const {
    std::lock_guard lock(mutex_);
    return count(runningHosts_);
}

std::size_t GTMHTTPFetcherService::numberOfDelayedFetchers() const {
    std::lock_guard lock(mutex_);
    return count(delayedHosts_);
}

std::size_t GTMHTTPFetcherService::numberOfFetchers() const {
    std::lock_guard lock(mutex_);
    return count(runningHosts_) + count(delayedHosts_);
}

void GTMHTTPFetcherService::stopAllFetchers() {
    // Each table is taken out under the lock before its fetchers are stopped. The fetcherDidStop
    // calls those stops cause then find empty lists and promote nothing.
    HostTable delayed, running;
    {
        std::lock_guard lock(mutex_);
        delayed = std::move(delayedHosts_);
        delayedHosts_.clear();
    }
    for (const auto& [host, list] : delayed)
        for (const auto& fetcher : list) stopFetcher(fetcher);
    {
        std::lock_guard lock(mutex_);
        running = std::move(runningHosts_);
        runningHosts_.clear();
    }
    for (const auto& [host, list] : running)
        for (const auto& fetcher : list) stopFetcher(fetcher);
}

void GTMHTTPFetcherService::waitForCompletionOfAllFetchersWithTimeout(double seconds) {
    // Keeps the current run loop running until both tables are empty or `seconds` has passed.
    RunLoop::current().runUntil([this] { return numberOfFetchers() == 0; }, seconds);
}

void GTMHTTPFetcherService::clearHistory() { fetchHistory_->clearHistory(); }

// ---- settings

std::uint64_t GTMHTTPFetcherService::maxRunningFetchersPerHost() const {
    std::lock_guard lock(mutex_);
    return maxRunningFetchersPerHost_;
}

void GTMHTTPFetcherService::setMaxRunningFetchersPerHost(std::uint64_t limit) {
    std::lock_guard lock(mutex_);
    maxRunningFetchersPerHost_ = limit;
}

void GTMHTTPFetcherService::setAuthorizer(std::shared_ptr<GTMFetcherAuthorizationProtocol> authorizer) {
    // Setting the same authorizer again does nothing, so its back-reference is not cleared.
    if (authorizer == authorizer_) return;
    detachAuthorizer();
    authorizer_ = std::move(authorizer);
    // The authorizer gets only a weak reference, so it does not keep the service alive.
    if (authorizer_ && authorizer_->respondsToFetcherService()) authorizer_->setFetcherService(weak_from_this());
}

void GTMHTTPFetcherService::detachAuthorizer() {
    if (!authorizer_ || !authorizer_->respondsToFetcherService()) return;
    // Compares through the protocol base, since that is the type the authorizer stores.
    if (authorizer_->fetcherService().get() == static_cast<GTMHTTPFetcherServiceProtocol*>(this))
        authorizer_->setFetcherService({});
}

GTMHTTPFetcherService::HostTable GTMHTTPFetcherService::runningHosts() const {
    std::lock_guard lock(mutex_);
    return runningHosts_;
}

GTMHTTPFetcherService::HostTable GTMHTTPFetcherService::delayedHosts() const {
    std::lock_guard lock(mutex_);
    return delayedHosts_;
}

void GTMHTTPFetcherService::setRunningHosts(HostTable table) {
    std::lock_guard lock(mutex_);
    runningHosts_ = std::move(table);
}

void GTMHTTPFetcherService::setDelayedHosts(HostTable table) {
    std::lock_guard lock(mutex_);
    delayedHosts_ = std::move(table);
}
