// google_client: the Google Drive library's sign-in from the command line,
// for trying it against the local stand-in (scripts/cloud-mocks.sh DIR, then
// ". DIR/env") or another server. Not installed.
//
//   google_client --home DIR [--script FILE] COMMAND
//
//   signin [--scope S]   shows the sign-in screen through the console front
//                        end (commands from standard input, or from the
//                        script); prints the signed-in account's e-mail
//   status               whether the stored sign-in can authorize, its
//                        account and scope (never a token)
//   signout              removes the stored sign-in
//
// The sign-in lives in the keychain of the application home DIR (under
// DIR/Library) as the item "Zentak Quarlo", as the Drive browser keeps it.
// Hosts, client id and secret come from ServiceSettings (LANTREL_SERVICES).
// Exit status 0 on success, 1 on a failure, 2 on a usage error.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "google/GTLDriveConstants.h"
#include "google/GTMOAuth2ViewControllerTouch.h"
#include "platform/ApplicationHome.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

namespace {

constexpr const char* kItemName = "Zentak Quarlo";

int usage() {
    std::fprintf(stderr,
                 "usage: google_client --home DIR [--script FILE] COMMAND\n"
                 "  signin [--scope S] | status | signout\n");
    return 2;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "google_client: %s\n", what.c_str());
    return 1;
}

std::string clientID() { return ServiceSettings::string("Google", "ClientID"); }
std::string clientSecret() { return ServiceSettings::string("Google", "ClientSecret"); }

int signIn(const std::string& scope, const std::optional<std::string>& script) {
    auto window = std::make_shared<UIWindow>();
    auto root = std::make_shared<UIViewController>();
    root->setTitle("Google Drive");
    window->setRootViewController(root);
    window->makeKeyAndVisible();

    bool finished = false;
    std::optional<Error> failure;
    std::string email;
    auto screen = GTMOAuth2ViewControllerTouch::controllerWithScope(
        scope, clientID(), clientSecret(), kItemName, root,
        [&](GTMOAuth2ViewControllerTouch&, const std::shared_ptr<GTMOAuth2Authentication>& auth,
            const std::optional<Error>& error) {
            finished = true;
            failure = error;
            if (!error) email = auth->userEmail().value_or("");
            root->dismissViewControllerAnimated(true);  // the presenter dismisses the screen
        });
    root->presentViewController(screen, true);

    Console console;
    // Wait for the page before the first command.
    RunLoop::main().runUntil([&] { return finished || !screen->webView()->page().title().empty(); }, 30);
    int status;
    if (script) {
        std::ifstream in(*script);
        if (!in) return fail("cannot read the script " + *script);
        status = console.run(in, std::cout, true);
    } else if (isatty(STDIN_FILENO)) {
        status = console.serve(STDIN_FILENO, std::cout);
    } else {
        status = console.run(std::cin, std::cout, true);
    }
    // The exchange and the e-mail fetch may still be under way.
    RunLoop::main().runUntil([&] { return finished; }, 60);
    if (!finished) {
        screen->cancelSigningIn();
        return fail("the sign-in did not finish");
    }
    if (failure) return fail("sign-in failed: " + failure->description());
    std::printf("signed in as %s\n", email.c_str());
    return status;
}

int statusCommand() {
    auto auth = GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItemName, clientID(), clientSecret());
    std::printf("can authorize: %s\n", auth->canAuthorize() ? "yes" : "no");
    if (auto email = auth->userEmail()) std::printf("account: %s\n", email->c_str());
    if (auto scope = auth->scope()) std::printf("scope: %s\n", scope->c_str());
    std::printf("access token stored: %s\n", auth->accessToken() ? "yes" : "no");
    return auth->canAuthorize() ? 0 : 1;
}

int signOut() {
    if (!GTMOAuth2ViewControllerTouch::removeAuthFromKeychainForName(kItemName)) {
        std::printf("no sign-in was stored\n");
        return 0;
    }
    std::printf("signed out\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto home = ApplicationHome::choose(argc, argv);
    if (!home) return usage();
    std::vector<std::string> args;
    std::optional<std::string> script;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--home") {
            ++i;
        } else if (a.rfind("--home=", 0) == 0) {
        } else if (a == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return usage();
    if (auto opened = ApplicationHome::open(*home); !opened) return fail("cannot open the home " + home->string());
    try {
        if (args[0] == "signin") {
            std::string scope = GTLAuthScopeDriveFile();
            if (args.size() == 3 && args[1] == "--scope")
                scope = args[2];
            else if (args.size() != 1)
                return usage();
            return signIn(scope, script);
        }
        if (args[0] == "status" && args.size() == 1) return statusCommand();
        if (args[0] == "signout" && args.size() == 1) return signOut();
    } catch (const platform::Exception& e) {
        return fail(e.what());
    }
    return usage();
}
