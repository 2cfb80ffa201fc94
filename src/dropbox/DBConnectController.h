#pragma once

// The Dropbox login screen: a web view on the login page of the Dropbox web
// host, inside a navigation controller presented modally. The page ends the
// link by loading the callback URL ("db-<app key>://1/connect?..."), which
// this screen hands to the application delegate (as another application's
// URL would arrive) and then closes. Other pages of the site open in a
// screen of their own pushed on top, titled by their "embed_title"; the
// App Store link leaves for the App Store; Cancel closes the screen and
// sends the application the cancel callback.
//
// A page that fails to load shows an alert by the failure (no connection,
// connection lost, anything else): "Cancel"/"Retry" before the first page
// has loaded, "OK" after. Page loads are reported to the request class's
// network-activity delegate, "stopped" only after a "started". Log lines
// never hold the page's or the callback's URL.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"

class DBSession;

class DBConnectController : public platform::UIViewController,
                            public platform::UIWebViewDelegate,
                            public platform::UIAlertViewDelegate {
public:
    // initWithUrl:fromController: (the shared session) and
    // initWithUrl:fromController:session:.
    static std::shared_ptr<DBConnectController> create(const platform::URL& url,
                                                       const std::shared_ptr<platform::UIViewController>& rootController,
                                                       std::shared_ptr<DBSession> session = nullptr);
    // initWithUrlRequest:fromController:session:; `withCancelButton` false
    // for the screens pushed for other pages.
    static std::shared_ptr<DBConnectController> create(const platform::URLRequest& request,
                                                       const std::shared_ptr<platform::UIViewController>& rootController,
                                                       std::shared_ptr<DBSession> session,
                                                       bool withCancelButton = true);
    // The request for a page: cached data when there is any, 20 seconds.
    static platform::URLRequest requestForUrl(const platform::URL& url);

    const platform::URL& url() const { return url_; }
    const platform::URLRequest& request() const { return request_; }
    const std::shared_ptr<DBSession>& session() const { return session_; }
    std::shared_ptr<platform::UIWebView> webView() const { return webView_; }
    std::shared_ptr<platform::UIAlertView> alertView() const { return alertView_; }
    bool hasLoaded() const { return hasLoaded_; }

    void loadRequest();
    // Hands the URL to the application delegate; false when it takes no URLs.
    bool openUrl(const platform::URL& url);
    void cancel() { cancelAnimated(true); }
    void cancelAnimated(bool animated);
    void dismiss() { dismissAnimated(true); }
    void dismissAnimated(bool animated);

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation orientation) override;

    std::optional<bool> shouldStartLoadWithRequest(platform::UIWebView& webView, const platform::URLRequest& request,
                                                   platform::UIWebViewNavigationType type) override;
    void webViewDidStartLoad(platform::UIWebView& webView) override;
    void webViewDidFinishLoad(platform::UIWebView& webView) override;
    void didFailLoadWithError(platform::UIWebView& webView, const platform::Error& error) override;
    void clickedButtonAtIndex(platform::UIAlertView& alertView, std::int64_t buttonIndex) override;

    ~DBConnectController() override;

private:
    DBConnectController(platform::URLRequest request, const std::shared_ptr<platform::UIViewController>& rootController,
                        std::shared_ptr<DBSession> session, bool withCancelButton);
    void setAlertView(std::shared_ptr<platform::UIAlertView> alert);
    void stopActivity();

    std::weak_ptr<platform::UIViewController> rootController_;
    std::shared_ptr<DBSession> session_;
    std::shared_ptr<platform::UIAlertView> alertView_;
    bool hasLoaded_ = false;
    bool activityStarted_ = false;
    platform::URL url_;
    platform::URLRequest request_;
    std::shared_ptr<platform::UIWebView> webView_;
};

// The path components of a URL: "/" first, then each segment ("/1/connect"
// -> "/", "1", "connect").
std::vector<std::string> dbPathComponents(const platform::URL& url);
