// live_demo: the OneDrive library from the command line, for trying it
// against the local stand-in of the service (scripts/cloud-mocks.sh) or
// another server.
//
//   live_demo --home DIR [--host HOST:PORT] [--ca CA.pem] COMMAND [ARGS...]
//
//   signin              sign in through the dialog (headless): the grant
//                       link of the authorize page is tapped
//   ls PATH             list a folder ("me/skydrive" is the root): type, id
//                       and name per line
//   get ID FILE         download a file to FILE
//   put FOLDER FILE     upload FILE into the folder (a new name when the
//                       name is taken); prints the new id
//   signout             sign out: the stored token is deleted
//
// DIR is the application home: the refresh token is kept there across runs
// (its keychain, and Library/LiveService_auth.plist for the client id). The
// hosts and client id come from the Live settings of ServiceSettings
// (LANTREL_SERVICES, as DIR/env of cloud-mocks.sh sets it); --host points
// both the login host and the API host elsewhere, --ca adds a trusted CA.
// Exit status 0 on success, 1 on a failure (told on standard error), 2 on
// a usage error.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LiveSDK/LiveConnectClient.h"
#include "LiveSDK/LiveSDK/Internal/LiveAuthDialog.h"
#include "LiveSDK/LiveSDK/Internal/LiveAuthHelper.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/OutputStream.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/net/ServerTrust.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: live_demo --home DIR [--host HOST:PORT] [--ca CA.pem] COMMAND [ARGS...]\n"
                 "  signin | ls PATH | get ID FILE | put FOLDER FILE | signout\n");
    return 2;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "live_demo: %s\n", escapedForTerminal(what).c_str());
    return 1;
}

std::string describe(const Error& error) {
    for (const char* key : {"message", "error_description", "NSLocalizedDescription"})
        if (const Value* v = error.userInfo.get(key); v && v->isString()) return error.domain + ": " + v->asString();
    return error.description();
}

class Auth : public LiveAuthDelegate {
public:
    bool done = false;
    std::optional<Error> error;
    void authCompleted(LiveConnectSessionStatus, const std::shared_ptr<LiveConnectSession>&, const Value&) override {
        done = true;
    }
    void authFailed(const Error& e, const Value&) override {
        error = e;
        done = true;
    }
};

class Operation : public LiveOperationDelegate {
public:
    bool done = false;
    std::optional<Error> error;
    void liveOperationSucceeded(LiveOperation&) override { done = true; }
    void liveOperationFailed(const Error& e, LiveOperation&) override {
        error = e;
        done = true;
    }
};

bool wait(const std::function<bool()>& done) { return RunLoop::current().runUntil(done, 120); }

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> home;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--home" || a == "--host" || a == "--ca") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--home") home = v;
            if (a == "--host") LiveAuthHelper::overrideLoginServer(v, v);
            if (a == "--ca") ServerTrust::setAdditionalCAFile(v);
        } else {
            args.push_back(a);
        }
    }
    if (!home || args.empty()) return usage();
    const std::string command = args[0];
    const std::size_t wanted = command == "ls" ? 2 : command == "get" || command == "put" ? 3 : 1;
    if (args.size() != wanted ||
        (command != "signin" && command != "signout" && command != "ls" && command != "get" && command != "put"))
        return usage();
    std::error_code ec;
    if (std::filesystem::create_directories(*home, ec))
        std::filesystem::permissions(*home, std::filesystem::perms::owner_all, ec);  // a private home
    if (auto opened = ApplicationHome::open(*home); !opened) return fail(opened.error().description());

    try {
        auto auth = std::make_shared<Auth>();
        LiveConnectClient client(ServiceSettings::string("Live", "ClientID"),
                                 {"wl.signin", "wl.basic", "wl.skydrive", "wl.skydrive_update", "wl.offline_access"},
                                 auth);
        if (!wait([&] { return auth->done; })) return fail("the start did not end");

        if (command == "signin") {
            auto window = std::make_shared<UIWindow>();
            auto root = std::make_shared<UIViewController>();
            window->setRootViewController(root);
            window->makeKeyAndVisible();
            auth->done = false;
            client.login(root, auth);
            auto navigation = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
            auto dialog = navigation ? std::dynamic_pointer_cast<LiveAuthDialog>(navigation->topViewController())
                                     : nullptr;
            if (!dialog) {
                if (wait([&] { return auth->done; }) && client.session()) return std::puts("signed in"), 0;
                return fail("no sign-in dialog");
            }
            auto web = dialog->webView();
            if (!wait([&] { return auth->done || (!web->isLoading() && !web->page().links().empty()); }))
                return fail("the sign-in page did not load");
            // The grant: the link that goes to the redirect URI with a code.
            const auto& links = web->page().links();
            std::optional<std::size_t> grant;
            for (std::size_t i = 0; i < links.size() && !grant; ++i)
                if (links[i].href.find("code=") != std::string::npos) grant = i;
            if (!grant) return fail("the sign-in page offers no grant");
            web->tapLink(*grant);
            if (!wait([&] { return auth->done; })) return fail("the sign-in did not end");
            if (auth->error) return fail("sign-in failed: " + describe(*auth->error));
            std::puts("signed in");
            return 0;
        }
        if (command == "signout") {
            auth->done = false;
            client.logout(auth);
            wait([&] { return auth->done; });
            std::puts("signed out");
            return 0;
        }
        if (!client.session()) return fail("not signed in (run signin first)");

        auto op = std::make_shared<Operation>();
        if (command == "ls") {
            auto listing = client.getWithPath(args[1] + "/files", op);
            if (!wait([&] { return op->done; })) return fail("no answer");
            if (op->error) return fail(describe(*op->error));
            for (const Value& item : (*listing->result())["data"].isArray() ? (*listing->result())["data"].asArray()
                                                                             : Array{})
                std::printf("%s\t%s\t%s\n", escapedForTerminal(item["type"].toString()).c_str(),
                            escapedForTerminal(item["id"].toString()).c_str(), escapedForTerminal(item["name"].toString()).c_str());
            return 0;
        }
        if (command == "get") {
            // The body goes to a file beside FILE as it arrives and becomes
            // FILE once whole.
            const std::filesystem::path part = args[2] + ".part";
            auto download = client.downloadFromPath(args[1], OutputStream::toFileAtPath(part, false), op);
            if (!wait([&] { return op->done; })) return fail("no answer");
            if (op->error) {
                std::error_code ignored;
                std::filesystem::remove(part, ignored);
                return fail(describe(*op->error));
            }
            if (auto moved = files::move(part, args[2], true); !moved) return fail(moved.error().description());
            return 0;
        }
        // put FOLDER FILE
        auto stream = InputStream::withFileAtPath(args[2]);
        auto upload = client.uploadToPath(args[1], std::filesystem::path(args[2]).filename().string(), stream,
                                          LiveUploadOverwriteOption::Rename, op);
        if (!wait([&] { return op->done; })) return fail("no answer");
        if (op->error) return fail(describe(*op->error));
        std::printf("%s\n", escapedForTerminal((*upload->result())["id"].toString()).c_str());
        return 0;
    } catch (const Exception& e) {
        return fail(e.what());
    }
}
