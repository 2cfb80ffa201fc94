#pragma once

// A web view: loads a page and shows it (as text, see WebPage), keeps a
// back/forward list and tells its delegate, as the platform does and always
// from the main run loop after the call that started the load has returned:
// shouldStartLoadWithRequest (for the request and for every redirect), then
// webViewDidStartLoad, then webViewDidFinishLoad or didFailLoadWithError.
//
// What it loads: file URLs itself (a missing file fails with
// NSURLErrorDomain -1100, a folder with -1101, an unreadable file with
// -1102); "about:blank"; http and https through the network loader (the
// URL-loading layer by default; a redirect the delegate refuses ends the
// load with WebKitErrorDomain 102, "Frame load interrupted"); HTML text and
// data given to it. Any other scheme is never fetched: the load fails with
// NSURLErrorDomain -1002 (unsupported URL). A load that a new load or
// stopLoading cuts short fails with -999 (cancelled).
//
// Scripts (stringByEvaluatingJavaScriptFromString) are answered by a
// pluggable evaluator; every script is recorded. Without one, "document.title"
// is answered with the page's title and any other script with "".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UIView.h"
#include "WebPage.h"
#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"

namespace platform {

class UIWebView;
class UIScrollView;

enum class UIWebViewNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

inline constexpr const char* WebKitErrorDomain = "WebKitErrorDomain";
inline constexpr std::int64_t WebKitErrorFrameLoadInterruptedByPolicyChange = 102;

class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    // webView:shouldStartLoadWithRequest:navigationType:. Empty: not
    // implemented (the load goes ahead).
    virtual std::optional<bool> shouldStartLoadWithRequest(UIWebView&, const URLRequest&, UIWebViewNavigationType) {
        return std::nullopt;
    }
    virtual void webViewDidStartLoad(UIWebView&) {}
    virtual void webViewDidFinishLoad(UIWebView&) {}
    // webView:didFailLoadWithError:
    virtual void didFailLoadWithError(UIWebView&, const Error&) {}
};

// The seam through which http and https pages are fetched.
class WebNetworkLoad {
public:
    virtual ~WebNetworkLoad() = default;
    virtual void cancel() = 0;
};
struct WebNetworkHandlers {
    // A redirect to this request; answer false to stop the load.
    std::function<bool(const URLRequest& redirect)> willRedirect;
    std::function<void(const HTTPURLResponse& response, Data body)> finished;
    std::function<void(const Error& error)> failed;
};
using WebNetworkLoader = std::function<std::shared_ptr<WebNetworkLoad>(const URLRequest&, WebNetworkHandlers)>;

class UIWebView : public UIView {
public:
    using ScriptEvaluator = std::function<std::string(UIWebView&, const std::string& script)>;

    UIWebView();
    explicit UIWebView(CGRect frame);
    ~UIWebView() override;

    std::shared_ptr<UIWebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIWebViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadRequest(const URLRequest& request);
    void loadHTMLString(const std::string& html, const std::optional<URL>& baseURL);
    void loadData(const Data& data, const std::string& mimeType, const std::string& textEncodingName,
                  const std::optional<URL>& baseURL);
    void reload();
    void stopLoading();
    bool canGoBack() const { return historyIndex_ > 0; }
    bool canGoForward() const { return historyIndex_ + 1 < static_cast<std::ptrdiff_t>(history_.size()); }
    void goBack();
    void goForward();
    bool isLoading() const { return loading_; }
    // The request of the page shown (or being loaded); none before the first load.
    const std::optional<URLRequest>& request() const { return request_; }

    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool on) { scalesPageToFit_ = on; }
    unsigned dataDetectorTypes() const { return dataDetectorTypes_; }
    void setDataDetectorTypes(unsigned types) { dataDetectorTypes_ = types; }
    std::shared_ptr<UIScrollView> scrollView() const { return scrollView_; }

    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    // This view's evaluator (an empty one: the shared default).
    void setScriptEvaluator(ScriptEvaluator evaluator) { evaluator_ = std::move(evaluator); }
    static void setDefaultScriptEvaluator(ScriptEvaluator evaluator);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }

    // How http and https pages are fetched (an empty loader restores the
    // URL-loading layer).
    static void setNetworkLoader(WebNetworkLoader loader);

    // What is shown: the page (empty before the first page).
    const WebPage& page() const { return page_; }
    // A person taps the page's link (index into page().links()). A
    // "javascript:" link runs its script; a link to a place in the same page
    // loads nothing. Answers false for no such link.
    bool tapLink(std::size_t index);

private:
    struct Entry {
        URLRequest request;
        std::optional<Data> content;  // given HTML text or data
        std::string mimeType;
        std::string encoding;
    };
    void begin(Entry entry, UIWebViewNavigationType type, std::optional<std::ptrdiff_t> historyTarget);
    void start(std::uint64_t generation);
    void fetch(std::uint64_t generation);
    void complete(std::uint64_t generation, WebPage page, std::optional<URL> finalURL);
    void fail(std::uint64_t generation, const Error& error);
    void cancelInFlight();

    std::weak_ptr<UIWebViewDelegate> delegate_;
    std::shared_ptr<UIScrollView> scrollView_;
    bool scalesPageToFit_ = false;
    unsigned dataDetectorTypes_ = 0;
    ScriptEvaluator evaluator_;
    std::vector<std::string> scripts_;

    WebPage page_;
    std::optional<URLRequest> request_;
    bool loading_ = false;
    std::vector<Entry> history_;
    std::ptrdiff_t historyIndex_ = -1;

    // The load under way.
    std::uint64_t generation_ = 0;
    std::optional<Entry> pending_;
    UIWebViewNavigationType pendingType_ = UIWebViewNavigationType::Other;
    std::optional<std::ptrdiff_t> pendingHistoryTarget_;
    bool pendingStarted_ = false;
    std::shared_ptr<WebNetworkLoad> network_;
};

}  // namespace platform
