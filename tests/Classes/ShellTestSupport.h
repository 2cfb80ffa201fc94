#pragma once

// Helpers of the shell's tests: a fresh application home, defaults, iCloud
// account and crash reporter per test; a viewer screen and an iPad pane that
// record what they were given; a Documents browser whose iPhone viewer is
// that recording screen.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Classes/DocumentViewer.h"
#include "Classes/LantrelAppDelegate.h"
#include "Classes/LantrelAppDelegate_iPad.h"
#include "Classes/MainInterface.h"
#include "Classes/RootViewController.h"
#include "Classes/SubstitutableDetailViewController.h"
#include "TestSupport.h"
#include "crashreporter/Kravlo.h"
#include "platform/ApplicationHome.h"
#include "platform/ui/MIMEMessage.h"
#include "platform/ui/MailAccount.h"
#include "platform/UserDefaults.h"
#include "platform/icloud/Ubiquity.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UISplitViewController.h"
#include "platform/ui/UIWindow.h"

namespace shelltest {

namespace fs = std::filesystem;

// Where an action sheet was shown: in the screen's view, in the view's
// window, or hanging from a bar button.
enum class SheetPlace { InView, InWindow, FromBarButton };

// A sheet as the browsers make theirs: the title, the default style, no
// destructive button, the buttons in order with the cancel button last,
// shown at the place (animated where it hangs from the button).
inline void expectSheet(const platform::UIActionSheet& sheet, const std::string& title,
                        const std::vector<std::string>& buttons, SheetPlace place, platform::UIViewController& screen,
                        const std::shared_ptr<platform::UIBarButtonItem>& button) {
    EXPECT_EQ(sheet.title(), title);
    EXPECT_EQ(sheet.actionSheetStyle(), platform::UIActionSheetStyle::Default);
    EXPECT_EQ(sheet.destructiveButtonIndex(), -1);
    std::vector<std::string> titles;
    for (std::int64_t i = 0; i < sheet.numberOfButtons(); ++i) titles.push_back(sheet.buttonTitleAtIndex(i));
    EXPECT_EQ(titles, buttons);
    EXPECT_EQ(sheet.cancelButtonIndex(), sheet.numberOfButtons() - 1);
    const auto& where = sheet.presentation();
    switch (place) {
        case SheetPlace::InView:
            EXPECT_EQ(where.kind, platform::UIActionSheet::PresentationKind::InView);
            EXPECT_EQ(where.view.lock(), screen.view());
            break;
        case SheetPlace::InWindow:
            EXPECT_EQ(where.kind, platform::UIActionSheet::PresentationKind::InView);
            EXPECT_TRUE(where.view.lock());
            EXPECT_EQ(where.view.lock(), screen.view()->window());
            break;
        case SheetPlace::FromBarButton:
            EXPECT_EQ(where.kind, platform::UIActionSheet::PresentationKind::FromBarButtonItem);
            EXPECT_EQ(where.barButtonItem.lock(), button);
            EXPECT_TRUE(where.animated);
            break;
    }
}

// What a viewer was given, in order.
struct Shown {
    platform::URL fileURL;
    platform::URL docURL;
};

// The iPhone viewer screen.
class RecordingViewer : public platform::UIViewController, public DocumentViewer {
public:
    void setFileURL(const platform::URL& fileURL, const platform::URL& docURL) override { shown.push_back({fileURL, docURL}); }
    std::vector<Shown> shown;
};

// The iPad detail pane.
class RecordingPane : public platform::UIViewController, public DocumentViewer, public SubstitutableDetailViewController {
public:
    void setFileURL(const platform::URL& fileURL, const platform::URL& docURL) override { shown.push_back({fileURL, docURL}); }
    void showRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) override { button = item; }
    void invalidateRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) override {
        if (button == item) button.reset();
    }
    std::vector<Shown> shown;
    std::shared_ptr<platform::UIBarButtonItem> button;
};

// Taps the button of an alert or sheet by its title.
template <typename T>
void tapTitled(T& alertOrSheet, const std::string& title) {
    for (std::int64_t i = 0; i < alertOrSheet.numberOfButtons(); ++i) {
        if (alertOrSheet.buttonTitleAtIndex(i) == title) {
            ASSERT_TRUE(alertOrSheet.tapButtonAtIndex(i));
            return;
        }
    }
    FAIL() << "no " << title << " to tap";
}

// The alert or sheet of that type shown last, or nothing.
template <typename T>
std::shared_ptr<T> lastShown() {
    auto& shown = platform::UIApplication::sharedApplication().shownAlerts();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (auto typed = std::dynamic_pointer_cast<T>(*it)) return typed;
    return nullptr;
}

// A file browser (Browser: the Documents browser or another one on the same
// code) whose iPhone viewer records, its deeper levels too.
template <typename Browser>
class ViewingBrowser : public Browser {
public:
    explicit ViewingBrowser(std::shared_ptr<std::vector<std::shared_ptr<RecordingViewer>>> viewers =
                                std::make_shared<std::vector<std::shared_ptr<RecordingViewer>>>())
        : viewers(std::move(viewers)) {}
    std::shared_ptr<std::vector<std::shared_ptr<RecordingViewer>>> viewers;

protected:
    std::shared_ptr<platform::UIViewController> makeDocumentViewController() override {
        auto v = std::make_shared<RecordingViewer>();
        viewers->push_back(v);
        return v;
    }
    std::shared_ptr<FileBrowserViewController> makeFolderLevel() const override {
        return std::make_shared<ViewingBrowser>(viewers);
    }
};

// A Documents browser whose iPhone viewer records.
using ViewingRoot = ViewingBrowser<RootViewController>;

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UIApplication::resetForTesting();
        home_.emplace(dir_.path() / "home");
        platform::UserDefaults::resetStandardUserDefaults();
        platform::Ubiquity::setRoot(dir_.path() / "icloud");
        Kravlo::resetForTesting();
        LantrelAppDelegate::registerInitialDefaults();
    }
    void TearDown() override {
        platform::UIApplication::resetForTesting();
        Kravlo::resetForTesting();
        platform::Ubiquity::setRoot(std::nullopt);
        platform::UserDefaults::resetStandardUserDefaults();
        home_.reset();
    }

    fs::path documents() const { return platform::ApplicationHome::documents(); }
    fs::path outside() const { return dir_.path(); }
    void write(const fs::path& relative, std::string_view text) { testsupport::writeFile(documents() / relative, text); }
    void makeFolder(const fs::path& relative) { fs::create_directories(documents() / relative); }

    // A mail account in the home's settings and keychain, on the server at
    // the address (by default one where nobody listens: enough for tests
    // that send nothing).
    void setUpMailAccount(const std::string& url = "smtp://127.0.0.1:1", const std::string& user = "ann",
                          const std::string& password = "s3cret pass") {
        ASSERT_TRUE(platform::MailAccount::save({url, "Ann Lee <ann@example.org>", user}, password));
    }

    // The bytes of a composer's attachment (read from its file when it is one).
    static std::string attachmentBytes(const platform::MailAttachment& attachment) {
        std::string bytes(attachment.size, '\0');
        auto n = attachment.read(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        if (!n) return "(unreadable: " + n.error().localizedDescription() + ")";
        bytes.resize(*n);
        return bytes;
    }

    void setDevice(platform::UIUserInterfaceIdiom idiom, std::string version = "7.1") {
        platform::UIDevice::currentDevice().setUserInterfaceIdiom(idiom);
        platform::UIDevice::currentDevice().setSystemVersion(std::move(version));
    }

    // Launches the application with its main interface (root: the root
    // browser to use).
    std::shared_ptr<LantrelAppDelegate> launch(std::shared_ptr<RootViewController> root = nullptr,
                                               const platform::Value& options = platform::Value::dictionary()) {
        auto delegate = loadMainInterface(std::move(root));
        auto& app = platform::UIApplication::sharedApplication();
        app.setDelegate(delegate);
        app.launch(options);
        return delegate;
    }

    // Launches an iPad (in the orientation) whose first detail pane is `pane`.
    std::shared_ptr<LantrelAppDelegate_iPad> launchPad(const std::shared_ptr<RecordingPane>& pane,
                                                        platform::UIInterfaceOrientation orientation,
                                                        const platform::Value& options = platform::Value::dictionary()) {
        setDevice(platform::UIUserInterfaceIdiom::Pad);
        auto& app = platform::UIApplication::sharedApplication();
        app.setStatusBarOrientation(orientation);
        auto root = std::make_shared<RootViewController>();
        auto delegate = std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(loadMainInterface(root));
        root->setFirstDetailViewController(pane);
        delegate->splitViewController()->setViewControllers({delegate->navigationController(), pane});
        app.setDelegate(delegate);
        app.launch(options);
        return delegate;
    }

    testsupport::TempDir dir_;

private:
    std::optional<platform::ApplicationHomeScope> home_;
};

}  // namespace shelltest
