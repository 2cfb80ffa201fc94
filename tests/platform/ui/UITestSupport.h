#pragma once

// Helpers for the toolkit's tests: a clean application per test, a window
// on screen, and a screen that records its lifecycle calls.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace uitest {

using Journal = std::shared_ptr<std::vector<std::string>>;

inline Journal makeJournal() { return std::make_shared<std::vector<std::string>>(); }

// Writes "<name>.<event>" for each lifecycle call.
class RecordingController : public platform::UIViewController {
public:
    RecordingController(std::string name, Journal journal) : name_(std::move(name)), journal_(std::move(journal)) {
        setTitle(name_);
    }
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        note("viewDidLoad");
    }
    void viewWillAppear(bool a) override {
        UIViewController::viewWillAppear(a);
        note("viewWillAppear");
    }
    void viewDidAppear(bool a) override {
        UIViewController::viewDidAppear(a);
        note("viewDidAppear");
    }
    void viewWillDisappear(bool a) override {
        UIViewController::viewWillDisappear(a);
        note("viewWillDisappear");
    }
    void viewDidDisappear(bool a) override {
        UIViewController::viewDidDisappear(a);
        note("viewDidDisappear");
    }
    void viewDidUnload() override {
        UIViewController::viewDidUnload();
        note("viewDidUnload");
    }
    void note(const std::string& event) { journal_->push_back(name_ + "." + event); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    Journal journal_;
};

// Every test starts from a fresh application with a phone in portrait.
class UIFixture : public ::testing::Test {
protected:
    void SetUp() override { platform::UIApplication::resetForTesting(); }
    void TearDown() override { platform::UIApplication::resetForTesting(); }

    // A key window on screen whose root is the controller.
    std::shared_ptr<platform::UIWindow> show(std::shared_ptr<platform::UIViewController> root) {
        auto w = std::make_shared<platform::UIWindow>();
        w->setRootViewController(std::move(root));
        w->makeKeyAndVisible();
        return w;
    }
};

}  // namespace uitest
