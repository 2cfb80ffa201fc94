/*
 * The help screen's controller: loadView makes a web view that fills a full-screen view,
 * viewDidLoad titles the screen and hands the web view to HelpPage, and viewDidUnload lets it go.
 */
#include "InstructionViewController.h"

#include "HelpPage.h"
#include "platform/Bundle.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWebView.h"

using namespace platform;

InstructionViewController::InstructionViewController() = default;

void InstructionViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // The web view takes the whole view and resizes with it.
    webView_ = std::make_shared<UIWebView>(view->bounds());
    webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->addSubview(webView_);
    setView(view);
}

void InstructionViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle(localizedString("Help"));
    // webView_ is set by loadView, which runs before viewDidLoad.
    HelpPage::show(*webView_, UIColor::clearColor());
}

void InstructionViewController::viewDidUnload() {
    UIViewController::viewDidUnload();
    webView_.reset();
}
