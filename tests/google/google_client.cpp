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
//   ls [FOLDER]          the folder's children ("root" by default), one a
//                        line: id, "folder" or the size in bytes, title
//   get ID               the file's title, type, size and download address
//   mkdir NAME [PARENT]  makes a folder; prints its id
//   put PATH [PARENT]    uploads a file (resumable, with "progress SENT/TOTAL"
//                        lines); prints its id
//   fetch ID PATH        downloads the file (its content, or the PDF export of
//                        a native document) to PATH; an address that is not
//                        on the Drive's hosts of the settings is refused
//                        (the request would carry the user's token)
//   rm ID                deletes a file or folder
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

#include "google/GTLDriveChildList.h"
#include "google/GTLDriveConstants.h"
#include "google/GTLDriveFile.h"
#include "google/GTLDriveParentReference.h"
#include "google/GTLQueryDrive.h"
#include "google/GTLServiceDrive.h"
#include "google/GTLServiceTicket.h"
#include "google/GTLUploadParameters.h"
#include "google/GTLUtilities.h"
#include "google/GTMOAuth2ViewControllerTouch.h"
#include "platform/ApplicationHome.h"
#include "platform/FileHandle.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

namespace {

constexpr const char* kItemName = "Zentak Quarlo";

int usage() {
    std::fprintf(stderr,
                 "usage: google_client --home DIR [--script FILE] COMMAND\n"
                 "  signin [--scope S] | status | signout | ls [FOLDER] | get ID | mkdir NAME [PARENT] |\n"
                 "  put PATH [PARENT] | fetch ID PATH | rm ID\n");
    return 2;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "google_client: %s\n", escapedForTerminal(what).c_str());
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
    std::printf("signed in as %s\n", escapedForTerminal(email).c_str());
    return status;
}

int statusCommand() {
    auto auth = GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItemName, clientID(), clientSecret());
    std::printf("can authorize: %s\n", auth->canAuthorize() ? "yes" : "no");
    if (auto email = auth->userEmail()) std::printf("account: %s\n", escapedForTerminal(*email).c_str());
    if (auto scope = auth->scope()) std::printf("scope: %s\n", escapedForTerminal(*scope).c_str());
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


// ---- the Drive, through the stored sign-in

struct Call {
    bool done = false;
    GTLValue object;
    std::optional<Error> error;
};

class Drive {
public:
    Drive() {
        auth_ = GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItemName, clientID(), clientSecret());
        service_->setAuthorizer(auth_);
        service_->setShouldFetchNextPages(true);
        service_->setRetryEnabled(true);
    }
    bool signedIn() const { return auth_->canAuthorize(); }
    const std::shared_ptr<GTMOAuth2Authentication>& auth() const { return auth_; }

    Call run(const std::shared_ptr<GTLQuery>& query, GTLUploadProgressBlock progress = nullptr) {
        Call call;
        auto ticket = service_->executeQuery(query, [&](const auto&, const GTLValue& o, const std::optional<Error>& e) {
            call.done = true;
            call.object = o;
            call.error = e;
        });
        if (!ticket) {
            call.error = Error("google_client", 1);
            return call;
        }
        if (progress) ticket->setUploadProgressBlock(std::move(progress));
        RunLoop::main().runUntil([&] { return call.done; });
        return call;
    }

private:
    std::shared_ptr<GTMOAuth2Authentication> auth_;
    std::shared_ptr<GTLServiceDrive> service_ = GTLServiceDrive::create();
};

std::shared_ptr<GTLDriveFile> newFile(const std::string& title, const std::string& parent, const std::string& type) {
    auto file = GTLDriveFile::object();
    file->setTitle(title);
    file->setMimeType(type);
    auto ref = GTLDriveParentReference::object();
    ref->setIdentifier(parent);
    file->setParents(std::vector{ref});
    return file;
}

int driveCommand(const std::vector<std::string>& args) {
    Drive drive;
    if (!drive.signedIn()) return fail("not signed in (google_client signin)");
    const std::string& command = args[0];
    auto failed = [](const Call& call) { return fail(call.error->description()); };
    if (command == "ls" && args.size() <= 2) {
        auto query = GTLQueryDrive::queryForChildrenListWithFolderId(args.size() == 2 ? args[1] : "root");
        query->setMaxResults(100);
        Call listed = drive.run(query);
        if (listed.error) return failed(listed);
        auto list = listed.object.as<GTLDriveChildList>();
        auto items = list ? list->items() : std::nullopt;
        if (!items) return 0;
        for (const auto& child : *items) {
            Call got = drive.run(GTLQueryDrive::queryForFilesGetWithFileId(*child->identifier()));
            if (got.error) return failed(got);
            auto file = got.object.as<GTLDriveFile>();
            bool folder = file->mimeType() == "application/vnd.google-apps.folder";
            std::string size = folder ? "folder" : (file->fileSize() ? std::to_string(file->fileSize()->toInt()) : "-");
            std::printf("%s\t%s\t%s\n", escapedForTerminal(*file->identifier()).c_str(), size.c_str(),
                        escapedForTerminal(file->title().value_or("")).c_str());
        }
        return 0;
    }
    if (command == "get" && args.size() == 2) {
        Call got = drive.run(GTLQueryDrive::queryForFilesGetWithFileId(args[1]));
        if (got.error) return failed(got);
        auto file = got.object.as<GTLDriveFile>();
        std::printf("title: %s\ntype: %s\n", escapedForTerminal(file->title().value_or("")).c_str(),
                    escapedForTerminal(file->mimeType().value_or("")).c_str());
        if (file->fileSize()) std::printf("size: %lld\n", static_cast<long long>(file->fileSize()->toInt()));
        if (file->downloadUrl()) std::printf("download: %s\n", escapedForTerminal(*file->downloadUrl()).c_str());
        return 0;
    }
    if (command == "mkdir" && (args.size() == 2 || args.size() == 3)) {
        Call made = drive.run(GTLQueryDrive::queryForFilesInsertWithObject(
            newFile(args[1], args.size() == 3 ? args[2] : "root", "application/vnd.google-apps.folder"), nullptr));
        if (made.error) return failed(made);
        std::printf("%s\n", escapedForTerminal(*made.object.as<GTLDriveFile>()->identifier()).c_str());
        return 0;
    }
    if (command == "put" && (args.size() == 2 || args.size() == 3)) {
        std::filesystem::path path = args[1];
        auto handle = FileHandle::fileHandleForReadingAtPath(path);
        if (!handle) return fail("cannot read " + path.string());
        std::string type = GTLUtilities::MIMETypeForFileAtPath(path, "application/octet-stream");
        auto upload = GTLUploadParameters::uploadParametersWithFileHandle(handle, type);
        std::uint64_t last = 0;
        Call put = drive.run(
            GTLQueryDrive::queryForFilesInsertWithObject(
                newFile(path.filename().string(), args.size() == 3 ? args[2] : "root", type), upload),
            [&](const auto&, std::uint64_t sent, std::uint64_t total) {
                if (sent == last) return;
                last = sent;
                std::printf("progress %llu/%llu\n", static_cast<unsigned long long>(sent),
                            static_cast<unsigned long long>(total));
                std::fflush(stdout);
            });
        if (put.error) return failed(put);
        std::printf("%s\n", escapedForTerminal(*put.object.as<GTLDriveFile>()->identifier()).c_str());
        return 0;
    }
    if (command == "fetch" && args.size() == 3) {
        Call got = drive.run(GTLQueryDrive::queryForFilesGetWithFileId(args[1]));
        if (got.error) return failed(got);
        auto file = got.object.as<GTLDriveFile>();
        std::optional<std::string> url = file->downloadUrl();
        if (!url && file->exportLinks()) {
            auto pdf = file->exportLinks()->JSONValueForKey("application/pdf");
            if (pdf && pdf->isString()) url = pdf->asString();
        }
        if (!url) return fail("the file has no content to fetch");
        // The address comes from the service's reply and the request carries
        // the user's token: only the Drive's own hosts, as in the browser.
        if (!GTLServiceDrive::isDownloadURL(*url))
            return fail("refusing to send the sign-in to " + *url + ", which is not a Drive host of the settings");
        auto fetcher = GTMHTTPFetcher::fetcherWithURLString(*url);
        fetcher->setAuthorizer(drive.auth());
        fetcher->setDownloadPath(std::filesystem::absolute(args[2]));
        bool done = false;
        std::optional<Error> error;
        fetcher->beginFetchWithCompletionHandler([&](const auto&, const std::optional<Error>& e) {
            done = true;
            error = e;
        });
        RunLoop::main().runUntil([&] { return done; });
        if (error) return fail(error->description());
        return 0;
    }
    if (command == "rm" && args.size() == 2) {
        Call removed = drive.run(GTLQueryDrive::queryForFilesDeleteWithFileId(args[1]));
        if (removed.error) return failed(removed);
        return 0;
    }
    return usage();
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
        for (const char* command : {"ls", "get", "mkdir", "put", "fetch", "rm"})
            if (args[0] == command) return driveCommand(args);
    } catch (const platform::Exception& e) {
        return fail(e.what());
    }
    return usage();
}
