/*
 * Runs a web view's loads as a chain of main run-loop steps: a load call builds an Entry and calls
 * begin, which cuts short any load under way and schedules start; start consults the delegate and
 * schedules fetch; fetch ends in complete or fail, directly or through the network loader's
 * handlers. Every scheduled step and handler carries the generation it was made for and does
 * nothing once generation_ has moved on or pending_ is gone, so a stale load never touches the
 * view. Only complete changes page_, history_ and historyIndex_. The network loader and default
 * script evaluator are process-wide, held in one function-local static.
 */
#include "UIWebView.h"

#include <algorithm>
#include <sys/stat.h>

#include "MainThreadCheck.h"
#include "UIScrollView.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"

namespace platform {
namespace {

// The codes fileError reports for file URLs; fileError gives any code other than the first two the
// permission text.
constexpr std::int64_t kFileDoesNotExist = -1100;
constexpr std::int64_t kFileIsDirectory = -1101;
constexpr std::int64_t kNoPermissionsToReadFile = -1102;

// Each char goes through unsigned char because std::tolower needs a non-negative value; "HTTP"
// becomes "http".
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

Error fileError(std::int64_t code, const URL& url) {
    const char* text = code == kFileDoesNotExist ? "The requested URL was not found on this server."
                       : code == kFileIsDirectory ? "The file is a directory."
                                                  : "You do not have permission to read the file.";
    return Error(std::string(kURLErrorDomain), code,
                 Value::dictionary({{std::string(kLocalizedDescriptionKey), text},
                                    {std::string(kURLErrorKey), url.absoluteString()}}));
}

// The URL-loading layer as the web view's network loader.
class ConnectionDelegate : public URLConnectionDelegate {
public:
    explicit ConnectionDelegate(WebNetworkHandlers handlers) : handlers_(std::move(handlers)) {}
    // Called for a redirect: a refusing willRedirect cancels the connection, and without a
    // willRedirect every redirect is followed.
    std::optional<URLRequest> willSendRequest(URLConnection& connection, URLRequest proposal,
                                              const HTTPURLResponse&) override {
        if (handlers_.willRedirect && !handlers_.willRedirect(proposal)) {
            connection.cancel();
            return std::nullopt;
        }
        return proposal;
    }
    // Each response starts a fresh body, so finished gets only the bytes after the last response.
    void didReceiveResponse(URLConnection&, const HTTPURLResponse& response) override {
        response_ = response;
        body_.clear();
    }
    void didReceiveData(URLConnection&, const Data& data) override { body_.insert(body_.end(), data.begin(), data.end()); }
    // No response seen means finished is not called.
    void didFinishLoading(URLConnection&) override {
        if (response_ && handlers_.finished) handlers_.finished(*response_, std::move(body_));
    }
    void didFailWithError(URLConnection&, const Error& error) override {
        if (handlers_.failed) handlers_.failed(error);
    }

private:
    WebNetworkHandlers handlers_;
    std::optional<HTTPURLResponse> response_;
    Data body_;
};

// Owns the connection: cancel drops it, so a second cancel, or the one in the destructor, does
// nothing.
class ConnectionLoad : public WebNetworkLoad {
public:
    explicit ConnectionLoad(std::shared_ptr<URLConnection> connection) : connection_(std::move(connection)) {}
    ~ConnectionLoad() override { cancel(); }
    void cancel() override {
        if (connection_) connection_->cancel();
        connection_.reset();
    }

private:
    std::shared_ptr<URLConnection> connection_;
};

// The loader used while none is set; the delegate owns the handlers, so they outlive this call.
std::shared_ptr<WebNetworkLoad> loadThroughConnection(const URLRequest& request, WebNetworkHandlers handlers) {
    auto delegate = std::make_shared<ConnectionDelegate>(std::move(handlers));
    // A page is read whole into memory: its length is bounded like any reply.
    URLRequest bounded = request;
    // A length already on the request is kept; only a request without one gets the service-wide
    // limit.
    if (!bounded.maximumResponseLength()) bounded.setMaximumResponseLength(ServiceSettings::maximumReplyLength());
    return std::make_shared<ConnectionLoad>(URLConnection::create(bounded, delegate));
}

struct WebViewSettings {
    WebNetworkLoader loader;
    UIWebView::ScriptEvaluator evaluator;
};

// Shared by every web view; setNetworkLoader and setDefaultScriptEvaluator write it, and fetch and
// stringByEvaluatingJavaScriptFromString read it on each use.
WebViewSettings& settings() {
    static WebViewSettings s;
    return s;
}

}  // namespace

UIWebView::UIWebView() : UIWebView(CGRectMake(0, 0, 320, 460)) {}

// The scroll view starts at the origin with the frame's size and stretches in both directions as
// the view resizes.
UIWebView::UIWebView(CGRect frame) : UIView(frame), scrollView_(std::make_shared<UIScrollView>(CGRectMake(0, 0, frame.size.width, frame.size.height))) {
    scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
}

UIWebView::~UIWebView() {
    // Drops this view's scheduled start, fetch and cancel notices, and stops the network load so
    // its handlers stay silent.
    RunLoop::main().cancelPerforms(this);
    if (network_) network_->cancel();
}

void UIWebView::setNetworkLoader(WebNetworkLoader loader) { settings().loader = std::move(loader); }

void UIWebView::setDefaultScriptEvaluator(ScriptEvaluator evaluator) { settings().evaluator = std::move(evaluator); }

// The script is recorded before any evaluator runs. The view's own evaluator wins over the shared
// one; with neither, "document.title" answers page_.title() and "1+1" answers "".
std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    uiAssertMainThread("UIWebView::stringByEvaluatingJavaScriptFromString");
    scripts_.push_back(script);
    if (evaluator_) return evaluator_(*this, script);
    if (auto& shared = settings().evaluator) return shared(*this, script);
    // Without a script engine the one script every page can answer: its title.
    if (script == "document.title") return page_.title();
    return {};
}

void UIWebView::loadRequest(const URLRequest& request) {
    URLRequest r = request;
    // A request without a main document URL uses its own URL.
    if (!r.mainDocumentURL()) r.setMainDocumentURL(r.url());
    begin(Entry{r, std::nullopt, {}, {}}, UIWebViewNavigationType::Other, std::nullopt);
}

void UIWebView::loadHTMLString(const std::string& html, const std::optional<URL>& baseURL) {
    // No base URL means about:blank; the Entry carries the content, so fetch builds the page from
    // it and nothing is fetched.
    URLRequest r(baseURL ? *baseURL : *URL::parse("about:blank"));
    r.setMainDocumentURL(r.url());
    begin(Entry{r, toData(html), "text/html", "utf-8"}, UIWebViewNavigationType::Other, std::nullopt);
}

void UIWebView::loadData(const Data& data, const std::string& mimeType, const std::string& textEncodingName,
                         const std::optional<URL>& baseURL) {
    URLRequest r(baseURL ? *baseURL : *URL::parse("about:blank"));
    r.setMainDocumentURL(r.url());
    begin(Entry{r, data, mimeType, textEncodingName}, UIWebViewNavigationType::Other, std::nullopt);
}

void UIWebView::reload() {
    // Reloading the shown history entry passes its index as target, so complete leaves the list as
    // it is; an entry with content is rebuilt from that content. Without history, request_ is
    // reloaded, if any.
    if (historyIndex_ >= 0) {
        begin(history_[static_cast<std::size_t>(historyIndex_)], UIWebViewNavigationType::Reload, historyIndex_);
    } else if (request_) {
        begin(Entry{*request_, std::nullopt, {}, {}}, UIWebViewNavigationType::Reload, std::nullopt);
    }
}

void UIWebView::goBack() {
    if (!canGoBack()) return;
    // The index moves only when this load completes, so canGoBack answers as before until then.
    begin(history_[static_cast<std::size_t>(historyIndex_ - 1)], UIWebViewNavigationType::BackForward, historyIndex_ - 1);
}

void UIWebView::goForward() {
    if (!canGoForward()) return;
    begin(history_[static_cast<std::size_t>(historyIndex_ + 1)], UIWebViewNavigationType::BackForward, historyIndex_ + 1);
}

void UIWebView::stopLoading() {
    uiAssertMainThread("UIWebView::stopLoading");
    cancelInFlight();
}

// Bumping generation_ silences every scheduled step and handler of the old load. Only a load that
// got past start, with webViewDidStartLoad sent, hears -999; one still waiting for start or
// refused by the delegate ends silently.
void UIWebView::cancelInFlight() {
    if (!pending_) return;
    bool started = pendingStarted_;
    if (network_) network_->cancel();
    network_.reset();
    pending_.reset();
    loading_ = false;
    ++generation_;
    if (!started) return;
    // The cut-short load hears of it after the call that cut it returns.
    std::string failing = request_ ? request_->url().absoluteString() : std::string();
    auto weak = std::weak_ptr<UIWebView>(sharedAs<UIWebView>());
    // The notice holds only a weak pointer, so it neither keeps the view alive nor runs after the
    // view is gone.
    RunLoop::main().performAfter(0, this, "UIWebView", [weak, failing] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate_.lock()) d->didFailLoadWithError(*self, makeURLError(kURLErrorCancelled, failing));
    });
}

// Example: loadRequest(A) then loadRequest(B) in one turn of the run loop: A's start sees a newer
// generation and returns, A never started, so only B's callbacks are heard.
void UIWebView::begin(Entry entry, UIWebViewNavigationType type, std::optional<std::ptrdiff_t> historyTarget) {
    uiAssertMainThread("UIWebView::load");
    cancelInFlight();
    std::uint64_t generation = ++generation_;
    pending_ = std::move(entry);
    pendingType_ = type;
    pendingHistoryTarget_ = historyTarget;
    pendingStarted_ = false;
    auto weak = std::weak_ptr<UIWebView>(sharedAs<UIWebView>());
    RunLoop::main().performAfter(0, this, "UIWebView", [weak, generation] {
        if (auto self = weak.lock()) self->start(generation);
    });
}

void UIWebView::start(std::uint64_t generation) {
    if (generation != generation_ || !pending_) return;
    // Keeps the view alive while delegate callbacks run, in case a delegate lets go of the last
    // reference.
    auto self = sharedAs<UIWebView>();
    if (auto d = delegate_.lock()) {
        // A delegate that does not answer lets the load go ahead.
        if (!d->shouldStartLoadWithRequest(*this, pending_->request, pendingType_).value_or(true)) {
            // A new load begun inside the delegate call has its own pending_, which must not be
            // cleared.
            if (generation == generation_) pending_.reset();
            return;
        }
    }
    // Checked again because the delegate may have stopped or replaced the load.
    if (generation != generation_ || !pending_) return;
    pendingStarted_ = true;
    loading_ = true;
    // Set here so request() shows the page being loaded while loading.
    request_ = pending_->request;
    if (auto d = delegate_.lock()) d->webViewDidStartLoad(*this);
    // webViewDidStartLoad may have begun another load or stopped this one; then nothing is
    // fetched.
    if (generation != generation_) return;
    auto weak = std::weak_ptr<UIWebView>(self);
    RunLoop::main().performAfter(0, this, "UIWebView", [weak, generation] {
        if (auto s = weak.lock()) s->fetch(generation);
    });
}

void UIWebView::fetch(std::uint64_t generation) {
    if (generation != generation_ || !pending_) return;
    auto self = sharedAs<UIWebView>();
    const Entry& entry = *pending_;
    const URL& url = entry.request.url();
    if (entry.content) {
        // Given content is shown as is, named by the URL's last path component.
        complete(generation, WebPage::fromContent(*entry.content, entry.mimeType, entry.encoding, url.lastPathComponent()),
                 std::nullopt);
        return;
    }
    std::string scheme = lower(url.scheme());
    if (scheme == "file") {
        auto path = url.filePath();
        struct stat st {};
        if (!path || ::stat(path->c_str(), &st) != 0) return fail(generation, fileError(kFileDoesNotExist, url));
        if (S_ISDIR(st.st_mode)) return fail(generation, fileError(kFileIsDirectory, url));
        auto page = WebPage::fromFile(*path, WebPage::mimeTypeForPath(path->string()), path->filename().string());
        if (!page) return fail(generation, fileError(kNoPermissionsToReadFile, url));
        complete(generation, std::move(*page), std::nullopt);
        return;
    }
    // Only exactly about:blank; any other about URL falls through to the unsupported-URL failure.
    if (scheme == "about" && url.resourceSpecifier() == "blank") {
        complete(generation, WebPage::fromContent({}, "text/html", "utf-8", ""), std::nullopt);
        return;
    }
    if (scheme != "http" && scheme != "https") {
        // Other schemes are never fetched.
        return fail(generation, makeURLError(kURLErrorUnsupportedURL, url.absoluteString()));
    }
    auto weak = std::weak_ptr<UIWebView>(self);
    WebNetworkHandlers handlers;
    // Redirects go to the delegate as Other. A refusal stops the loader and reports
    // WebKitErrorDomain 102 on a later turn of the run loop, not inside the loader's callback; an
    // accepted redirect moves pending_ and request_ to the new URL.
    handlers.willRedirect = [weak, generation](const URLRequest& redirect) {
        auto s = weak.lock();
        if (!s || generation != s->generation_ || !s->pending_) return false;
        if (auto d = s->delegate_.lock()) {
            if (!d->shouldStartLoadWithRequest(*s, redirect, UIWebViewNavigationType::Other).value_or(true)) {
                RunLoop::main().performAfter(0, s.get(), "UIWebView", [weak, generation] {
                    if (auto again = weak.lock())
                        again->fail(generation, Error::withDescription(WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange,
                                                                       "Frame load interrupted"));
                });
                return false;
            }
        }
        // The delegate may have begun another load meanwhile; then the redirect is refused.
        if (generation != s->generation_ || !s->pending_) return false;
        s->pending_->request.setURL(redirect.url());
        s->request_ = s->pending_->request;
        return true;
    };
    handlers.finished = [weak, generation](const HTTPURLResponse& response, Data body) {
        auto s = weak.lock();
        if (!s || generation != s->generation_) return;
        // Without a MIME type from the server, one is guessed from the URL path; the response URL
        // becomes the entry's URL, so history records where redirects ended.
        std::string mime = response.mimeType().value_or(WebPage::mimeTypeForPath(response.url().decodedPath()));
        s->complete(generation,
                    WebPage::fromContent(body, mime, response.textEncodingName().value_or(""), response.suggestedFilename()),
                    response.url());
    };
    handlers.failed = [weak, generation](const Error& error) {
        if (auto s = weak.lock()) s->fail(generation, error);
    };
    auto& loader = settings().loader;
    auto load = loader ? loader(entry.request, std::move(handlers)) : loadThroughConnection(entry.request, std::move(handlers));
    // A loader may finish before returning; pending_ is then gone and its handle is not kept.
    if (generation == generation_ && pending_) network_ = std::move(load);
}

void UIWebView::complete(std::uint64_t generation, WebPage page, std::optional<URL> finalURL) {
    if (generation != generation_ || !pending_) return;
    auto self = sharedAs<UIWebView>();
    Entry entry = std::move(*pending_);
    pending_.reset();
    network_.reset();
    if (finalURL) entry.request.setURL(*finalURL);
    page_ = std::move(page);
    request_ = entry.request;
    // A new page shows from its top; a reload stays where it was.
    if (pendingType_ != UIWebViewNavigationType::Reload) scrollView_->setContentOffset({0, 0});
    // Example: history [A,B,C] at index 2. goBack targets 1: index 1, list unchanged. A new load
    // from there erases C and appends D: [A,B,D], index 2. A reload with no history yet appends
    // its entry.
    if (pendingHistoryTarget_ && *pendingHistoryTarget_ < static_cast<std::ptrdiff_t>(history_.size())) {
        historyIndex_ = *pendingHistoryTarget_;
    } else if (pendingType_ != UIWebViewNavigationType::Reload || historyIndex_ < 0) {
        history_.erase(history_.begin() + (historyIndex_ + 1), history_.end());
        history_.push_back(std::move(entry));
        historyIndex_ = static_cast<std::ptrdiff_t>(history_.size()) - 1;
    }
    loading_ = false;
    if (auto d = delegate_.lock()) d->webViewDidFinishLoad(*this);
}

// The shown page, request_ and history stay as they were; only the load under way is dropped.
void UIWebView::fail(std::uint64_t generation, const Error& error) {
    if (generation != generation_ || !pending_) return;
    auto self = sharedAs<UIWebView>();
    pending_.reset();
    network_.reset();
    loading_ = false;
    if (auto d = delegate_.lock()) d->didFailLoadWithError(*this, error);
}

bool UIWebView::tapLink(std::size_t index) {
    uiAssertMainThread("UIWebView::tapLink");
    if (index >= page_.links().size()) return false;
    const std::string href = page_.links()[index].href;
    // "javascript:" is 11 characters, matched without regard to case; the rest is percent-decoded,
    // or run as written when decoding fails, so "javascript:f(%22a%22)" runs f("a").
    if (lower(href.substr(0, 11)) == "javascript:") {
        auto script = percentDecode(href.substr(11));
        stringByEvaluatingJavaScriptFromString(script ? *script : href.substr(11));
        return true;
    }
    // A fragment link answers true and loads nothing.
    if (!href.empty() && href[0] == '#') return true;
    // Relative links resolve against the shown request's URL; one that does not parse answers
    // false.
    std::optional<URL> target = request_ ? URL::parse(href, request_->url()) : URL::parse(href);
    if (!target) return false;
    URLRequest r(*target);
    r.setMainDocumentURL(*target);
    begin(Entry{r, std::nullopt, {}, {}}, UIWebViewNavigationType::LinkClicked, std::nullopt);
    return true;
}

}  // namespace platform
