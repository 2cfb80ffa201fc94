#pragma once

// What the two document viewers share: the iPad detail pane
// (FirstDetailViewController) and the screen the iPhone pushes
// (DocumentViewController). A viewer shows one document in its web view,
// or the help page while it has none, and prints and mails it.
//
// It is given two file URLs (setFileURL): fileURL, what the web view loads
// and what is printed (the document itself, or the HTML file a conversion
// made of it), and docURL, the document the user chose, whose name is the
// title and which mail attaches. Each time the screen comes on view it
// loads its document again (or the help page).
//
// The twins differ in their bars and in where the title goes
// (setDocumentTitle); each makes its own views in loadView.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DocumentViewer.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWebView.h"

namespace platform {
class UIActivityIndicatorView;
class UIBarButtonItem;
class UIDocumentInteractionController;
}  // namespace platform

class DocumentViewerController : public platform::UIViewController,
                                 public DocumentViewer,
                                 public platform::UIWebViewDelegate,
                                 public platform::MFMailComposeViewControllerDelegate,
                                 public platform::UIAlertViewDelegate {
public:
    using Path = std::filesystem::path;

    ~DocumentViewerController() override;

    // The views (made when the view loads) and the print button.
    std::shared_ptr<platform::UIWebView> webView() const { return webView_; }
    std::shared_ptr<platform::UIActivityIndicatorView> actView() const { return actView_; }
    std::shared_ptr<platform::UIBarButtonItem> actionButtonItem() const { return actionButtonItem_; }
    std::shared_ptr<platform::UIDocumentInteractionController> docInteractionController() const {
        return docInteractionController_;
    }
    void setDocInteractionController(std::shared_ptr<platform::UIDocumentInteractionController> controller) {
        docInteractionController_ = std::move(controller);
    }

    // The document shown; nothing until a browser gives one.
    const std::optional<platform::URL>& fileURL() const { return fileURL_; }
    const std::optional<platform::URL>& docURL() const { return docURL_; }

    // Logs "fileUrl=..." and "docUrl=...", keeps both URLs, loads fileURL
    // when the view is loaded, and titles the screen with docURL's name.
    void setFileURL(const platform::URL& fileURL, const platform::URL& docURL) override;
    // Starts the load indicator (a conversion is under way).
    void showActivityIndicator() override;
    // Stops it when the conversion made nothing to show.
    void hideActivityIndicator() override;
    // Shows the help page on a white background.
    void showHomepage();
    // Prints fileURL through the shared print controller.
    void printImage();
    // Mails the document (docURL) as an attachment.
    void displayComposerSheet();
    // An alert titled "Alert" with the message and an "OK" button.
    void showAlert(const std::string& message);
    // Opens a "mailto:" URL with the system's mail application.
    void launchMailAppOnDevice();

    // File operations of the Documents folder (no screen calls them).
    Path getDocumentFolderPath() const;
    // "<Documents>/<name>".
    Path getAbsolutePath(const std::string& name) const;
    // The names directly in the Documents folder as the file system lists
    // them, without "Inbox"; empty when the folder cannot be read.
    std::vector<std::string> getAllDocuments() const;
    std::optional<std::uint64_t> getFileSize(const std::string& name) const;
    std::optional<platform::Date> getLastestModificationDate(const std::string& name) const;
    // The size in MB: the first four characters of the value, cut, then
    // "MB" ("1.50MB", "10.0MB", "0.00MB"); nothing counts as 0.
    static std::string getFileSizeInMB(std::optional<double> bytes);
    // Removes the entry; true when it is gone (or was never there), false
    // when the removal failed or the name is no single entry of the folder.
    bool deleteFile(const std::string& name) const;

    // Screen life.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }
    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override { return platform::UIInterfaceOrientationMaskAll; }
    platform::UIInterfaceOrientation preferredInterfaceOrientationForPresentation() override {
        return platform::UIInterfaceOrientation::Portrait;
    }

    // The web view's loads drive the indicator.
    void webViewDidStartLoad(platform::UIWebView&) override;
    void webViewDidFinishLoad(platform::UIWebView&) override;
    void didFailLoadWithError(platform::UIWebView&, const platform::Error& error) override;

    // The composer is done: dismiss it and tell the outcome.
    void didFinishWithResult(platform::MFMailComposeViewController&, platform::MFMailComposeResult result,
                             const std::optional<platform::Error>& error) override;

protected:
    DocumentViewerController();

    // Puts the document's name where the twin shows its title.
    virtual void setDocumentTitle(const std::string& name) = 0;
    // For loadView of the twins: the web view and the indicator over the
    // given area of the view. (viewDidLoad makes the print button.)
    void makeContentViews(platform::UIView& view, platform::CGRect area);

private:
    void loadDocument();

    std::shared_ptr<platform::UIWebView> webView_;
    std::shared_ptr<platform::UIActivityIndicatorView> actView_;
    std::shared_ptr<platform::UIBarButtonItem> actionButtonItem_;
    std::shared_ptr<platform::UIDocumentInteractionController> docInteractionController_;
    std::optional<platform::URL> fileURL_;
    std::optional<platform::URL> docURL_;
};
