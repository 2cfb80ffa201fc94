// box_picker_demo: the Box library's item picker in the console front end,
// against the local stand-in of the service (scripts/cloud-mocks.sh) or
// another server. Nothing in the application opens the picker; this shows it.
//
//   box_picker_demo [--api URL] [--upload URL] [--home DIR] [--files] [--script FILE]
//
// The picker starts signed out, so the sign-in page shows first (tap
// "Grant access" on the stand-in's page); then the root folder lists, a page
// of 100 at a time ("Load more files ..."), a folder row walks in, "Back"
// walks out, Select prints the folder shown ("chosen folder: NAME (ID)") and
// Close prints "cancelled". By default only folders can be chosen; with
// --files a file row prints "chosen file: NAME (ID)". Thumbnails go to the
// home's Library/Caches/BoxThumbnails (the home is DIR, else a new temporary
// folder), never under its Documents.
//
// The API base and upload base default to the Box settings of
// ServiceSettings (LANTREL_SERVICES, as DIR/env of cloud-mocks.sh sets it),
// and so do the client id and secret. Commands come from standard input (or
// the script), one a line, as in lantrel's console; after each one the
// screen is printed once the picker is quiet (no request under way).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "BoxSDK/BoxAuthorizationViewController.h"
#include "BoxSDK/BoxItemPickerViewController.h"
#include "BoxSDK/BoxSDK.h"
#include "platform/ApplicationHome.h"
#include "platform/OperationQueue.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: box_picker_demo [--api URL] [--upload URL] [--home DIR] [--files] [--script FILE]\n");
    return 2;
}

class Printer : public BOXItemPickerDelegate {
public:
    void itemPickerControllerDidSelectBoxFile(BoxItemPickerViewController&, const std::shared_ptr<BoxFile>& file) override {
        say("chosen file: " + file->name().value_or("?") + " (" + file->modelID().value_or("?") + ")");
    }
    void itemPickerControllerDidSelectBoxFolder(BoxItemPickerViewController&,
                                                const std::shared_ptr<BoxFolder>& folder) override {
        if (!folder) return say("chosen folder: (not known yet)");
        say("chosen folder: " + folder->name().value_or("?") + " (" + folder->modelID().value_or("?") + ")");
    }
    void itemPickerControllerDidCancel(BoxItemPickerViewController&) override { say("cancelled"); }

private:
    static void say(const std::string& line) { std::cout << line << std::endl; }
};

// True while the SDK has requests under way or a sign-in page is loading.
bool busy(BoxSDK& sdk, const std::shared_ptr<UINavigationController>& navigation) {
    auto& queues = static_cast<BoxParallelAPIQueueManager&>(*sdk.queueManager());
    for (const auto& queue : {queues.globalQueue(), queues.downloadsQueue(), queues.uploadsQueue()})
        if (queue->operationCount() > 0) return true;
    auto picker = std::dynamic_pointer_cast<BoxItemPickerViewController>(navigation->topViewController());
    if (!picker) return false;
    for (const auto& child : picker->childViewControllers()) {
        auto signIn = std::dynamic_pointer_cast<UINavigationController>(child);
        auto screen = signIn ? std::dynamic_pointer_cast<BoxAuthorizationViewController>(signIn->topViewController()) : nullptr;
        if (screen && (screen->connection() || (screen->webView() && screen->webView()->isLoading()))) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> api, upload, home, script;
    bool files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--files") {
            files = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (flag == "--api") api = argv[++i];
        else if (flag == "--upload") upload = argv[++i];
        else if (flag == "--home") home = argv[++i];
        else if (flag == "--script") script = argv[++i];
        else return usage();
    }

    std::filesystem::path homePath;
    if (home) {
        homePath = *home;
    } else {
        char pattern[] = "/tmp/box-picker-demo-XXXXXX";
        if (!::mkdtemp(pattern)) return std::perror("box_picker_demo"), 1;
        homePath = pattern;
    }
    if (auto opened = ApplicationHome::open(homePath); !opened) {
        std::fprintf(stderr, "box_picker_demo: %s\n", opened.error().description().c_str());
        return 1;
    }

    BoxSDK sdk;
    if (api) sdk.setAPIBaseURL(*api);
    if (upload) sdk.filesManager()->setUploadBaseURL(*upload);
    sdk.OAuth2Session()->setClientID(ServiceSettings::string("Box", "ClientID"));
    sdk.OAuth2Session()->setClientSecret(ServiceSettings::string("Box", "ClientSecret"));

    auto printer = std::make_shared<Printer>();
    auto picker = sdk.itemPickerWithDelegate(printer, files ? BoxItemPickerObjectTypeFileAndFolder
                                                           : BoxItemPickerObjectTypeFolder);
    auto navigation = std::make_shared<BoxItemPickerNavigationController>();
    navigation->setViewControllers({picker});
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();

    // Runs the main loop until the picker has been quiet for a moment (at
    // most half a minute).
    auto settle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int quiet = 0;
        while (quiet < 4 && std::chrono::steady_clock::now() < deadline) {
            RunLoop::main().runFor(0.025);
            quiet = busy(sdk, navigation) ? 0 : quiet + 1;
        }
    };
    settle();
    Console console;
    console.setSettler(settle);
    std::ifstream scriptFile;
    std::istream* in = &std::cin;
    if (script) {
        scriptFile.open(*script);
        if (!scriptFile) return std::fprintf(stderr, "box_picker_demo: cannot read %s\n", script->c_str()), 2;
        in = &scriptFile;
    }
    std::cout << "box_picker_demo: home " << homePath.string() << std::endl;
    const int status = console.run(*in, std::cout, true, !script && ::isatty(STDIN_FILENO));
    window->setRootViewController(nullptr);
    window.reset();
    navigation.reset();
    picker.reset();
    auto& queues = static_cast<BoxParallelAPIQueueManager&>(*sdk.queueManager());
    for (const auto& queue : {queues.globalQueue(), queues.downloadsQueue(), queues.uploadsQueue()})
        queue->waitUntilAllOperationsAreFinished();
    RunLoop::main().runFor(0.05);
    return status;
}
