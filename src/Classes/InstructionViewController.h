#pragma once

// The help screen: the application's help page (HelpPage) in a web view
// over the whole screen, on a clear background.

#include <memory>

#include "platform/ui/UIViewController.h"

namespace platform {
class UIWebView;
}

class InstructionViewController : public platform::UIViewController {
public:
    InstructionViewController();

    std::shared_ptr<platform::UIWebView> webView() const { return webView_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }
    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override { return platform::UIInterfaceOrientationMaskAll; }
    platform::UIInterfaceOrientation preferredInterfaceOrientationForPresentation() override {
        return platform::UIInterfaceOrientation::Portrait;
    }

private:
    std::shared_ptr<platform::UIWebView> webView_;
};
