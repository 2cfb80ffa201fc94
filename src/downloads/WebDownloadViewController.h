#pragma once

// The in-app web browser: a web view under a URL field, a toolbar with back
// and forward (and three buttons that do nothing), and a context menu that
// opens when a finger is held still on a link or a picture (MyWindow's
// "TapAndHoldNotification"): "Open Link" and "Download Link" for a link,
// "Save Picture" for a picture. A download goes to the download screen
// handed over with setDownloadManagerViewController.
//
// What lies under the held point is asked of the page through the page
// script "JSTools.js" of the bundle. The web view is given the
// PageScriptEvaluator, which answers those questions from the page's text
// layout; a test may install another evaluator on webView() after the view
// loaded.
//
// Every browser that exists hears the notification; one whose view is not
// in a window (a pane or a pushed screen out of sight) leaves it alone, so
// that only the browser a person sees opens a menu.
//
// Typed text becomes a URL through urlForText (the file browsers hand
// over the application delegate's smartURLForString); without one, typed
// text loads nothing.
//
// Load failures show a red error page whose text is the error's
// description, escaped as HTML; a load cut short by a newer one
// (NSURLErrorDomain -999) shows nothing, so that the newer load goes on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/NotificationCenter.h"
#include "platform/URL.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"

namespace platform {
class UIBarButtonItem;
class UIToolbar;
}  // namespace platform

class DownloadManagerViewController;

class WebDownloadViewController : public platform::UIViewController,
                                  public platform::UIWebViewDelegate,
                                  public platform::UITextFieldDelegate,
                                  public platform::UIActionSheetDelegate {
public:
    using URLForText = std::function<std::optional<platform::URL>(std::string_view text)>;

    // The sheet and its buttons.
    static constexpr std::string_view kContextMenuTitle = "Context Menu";
    static constexpr std::string_view kOpenLink = "Open Link";
    static constexpr std::string_view kDownloadLink = "Download Link";
    static constexpr std::string_view kSavePicture = "Save Picture";
    // The page script, a resource of the bundle.
    static constexpr std::string_view kPageScriptName = "JSTools";
    static constexpr std::string_view kPageScriptType = "js";
    // The iPad menu's anchor: a rectangle of this size at the held point.
    static constexpr double kAnchorWidth = 60.0;
    static constexpr double kAnchorHeight = 20.0;

    WebDownloadViewController();
    ~WebDownloadViewController() override;

    // The views (made when the view loads).
    std::shared_ptr<platform::UIWebView> webView() const { return webView_; }
    std::shared_ptr<platform::UITextField> urlTextField() const { return urlTextField_; }
    std::shared_ptr<platform::UIBarButtonItem> backButton() const { return backButton_; }
    std::shared_ptr<platform::UIBarButtonItem> forwardButton() const { return forwardButton_; }
    std::shared_ptr<platform::UIBarButtonItem> actionButton() const { return actionButton_; }
    std::shared_ptr<platform::UIBarButtonItem> bookmarkButton() const { return bookmarkButton_; }
    std::shared_ptr<platform::UIBarButtonItem> organizerButton() const { return organizerButton_; }

    // The link address found at the last hold.
    const std::string& contextURL() const { return contextURL_; }
    std::shared_ptr<DownloadManagerViewController> downloadManagerViewController() const { return downloads_; }
    void setDownloadManagerViewController(std::shared_ptr<DownloadManagerViewController> screen) {
        downloads_ = std::move(screen);
    }
    void setURLForText(URLForText urlForText) { urlForText_ = std::move(urlForText); }

    // Toolbar actions.
    void backAction();
    void forwardAction();
    void actionAction() {}
    void bookmarkAction() {}
    void organizerAction() {}

    // Loads the URL in the web view.
    void openURL(const platform::URL& url);
    // A page asked for a new window: nothing is opened.
    void openNewTabWithURL(const platform::URL&) {}
    // The window's hold: maps the window point into page coordinates and
    // opens the menu there. The user info carries "x" and "y".
    void contextualMenuAction(const platform::Notification& notification);
    // Asks the page what lies at the page point and shows the menu for it.
    void openContextualMenuAt(platform::CGPoint pagePoint);

    void loadView() override;
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }

    // URL field.
    std::optional<bool> textFieldShouldReturn(platform::UITextField& field) override;
    // Web view.
    std::optional<bool> shouldStartLoadWithRequest(platform::UIWebView& webView, const platform::URLRequest& request,
                                                   platform::UIWebViewNavigationType type) override;
    void webViewDidStartLoad(platform::UIWebView& webView) override;
    void webViewDidFinishLoad(platform::UIWebView& webView) override;
    void didFailLoadWithError(platform::UIWebView& webView, const platform::Error& error) override;
    // Context menu.
    void clickedButtonAtIndex(platform::UIActionSheet& sheet, std::int64_t buttonIndex) override;

    // The error page for a failed load.
    static std::string errorPage(std::string_view description);

private:
    std::optional<std::string> pageScript() const;

    std::shared_ptr<platform::UIWebView> webView_;
    std::shared_ptr<platform::UITextField> urlTextField_;
    std::shared_ptr<platform::UIToolbar> toolbar_;
    std::shared_ptr<platform::UIBarButtonItem> backButton_;
    std::shared_ptr<platform::UIBarButtonItem> forwardButton_;
    std::shared_ptr<platform::UIBarButtonItem> actionButton_;
    std::shared_ptr<platform::UIBarButtonItem> bookmarkButton_;
    std::shared_ptr<platform::UIBarButtonItem> organizerButton_;
    std::string contextURL_;
    std::shared_ptr<DownloadManagerViewController> downloads_;
    URLForText urlForText_;
    platform::NotificationCenter::Token observer_;
};
