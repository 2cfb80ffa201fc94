// dropbox_client: the Dropbox library from the command line, for trying it
// against the stand-in by hand (not installed).
//
//   dropbox_client [--home DIR] [--api-host H] [--content-host H] [--web-host H]
//                  [--anchors PEM] COMMAND [ARGS]
//
// Commands: link (the desktop token flow: prints the page to approve, waits
// for a line on standard input, then fetches the access token), ls [PATH],
// get REMOTE LOCAL, put LOCAL REMOTE-FOLDER, mkdir PATH, rm PATH, unlink.
// Hosts, the anchors file, the app key and secret come from the settings
// (LANTREL_SERVICES) unless a flag names them. The link is kept in the
// home's keychain; nothing secret is printed.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dropbox/DBRestClient.h"
#include "dropbox/DBSession.h"
#include "platform/ApplicationHome.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"

using namespace platform;

namespace {

// Receives the REST client's callbacks. Each success prints one line to standard output and each
// failure reports on standard error. Either way it sets done, which wait() polls, and a failure
// also sets status to 1.
class Printer : public DBRestClientDelegate {
public:
    bool done = false;
    int status = 0;

    // Prints the operation, the error's domain and code, and the userInfo "error" text when it is
    // a string, escaped for the terminal like every name printed here.
    bool fail(const char* what, const Error& error) {
        const Value* message = error.userInfo.get("error");
        std::cerr << what << " failed: " << error.domain << " " << error.code;
        if (message && message->isString()) std::cerr << " (" << escapedForTerminal(message->asString()) << ")";
        std::cerr << "\n";
        status = 1;
        done = true;
        return true;
    }
    // A folder's metadata lists its children, one "d " or "- " line each with size and name; other
    // metadata prints a single line for itself.
    bool loadedMetadata(Client&, const Metadata& m) override {
        if (m->contents()) {
            for (const auto& child : *m->contents())
                std::cout << (child->isDirectory() ? "d " : "- ") << child->totalBytes() << "\t"
                          << escapedForTerminal(child->filename()) << "\n";
        } else {
            std::cout << (m->isDirectory() ? "d " : "- ") << m->totalBytes() << "\t" << escapedForTerminal(m->filename())
                      << "\n";
        }
        done = true;
        return true;
    }
    bool loadMetadataFailedWithError(Client&, const Error& e) override { return fail("ls", e); }
    bool loadedFile(Client&, const std::string& dest) override {
        std::cout << "downloaded " << escapedForTerminal(dest) << "\n";
        done = true;
        return true;
    }
    bool loadFileFailedWithError(Client&, const Error& e) override { return fail("get", e); }
    bool uploadedFile(Client&, const std::string&, const std::string&, const Metadata& m) override {
        std::cout << "uploaded " << escapedForTerminal(m->path().value_or("?")) << " " << m->totalBytes() << "\n";
        done = true;
        return true;
    }
    bool uploadFileFailedWithError(Client&, const Error& e) override { return fail("put", e); }
    bool createdFolder(Client&, const Metadata& m) override {
        std::cout << "created " << escapedForTerminal(m->path().value_or("?")) << "\n";
        done = true;
        return true;
    }
    bool createFolderFailedWithError(Client&, const Error& e) override { return fail("mkdir", e); }
    bool deletedPath(Client&, const std::string& path) override {
        std::cout << "deleted " << escapedForTerminal(path) << "\n";
        done = true;
        return true;
    }
    bool deletePathFailedWithError(Client&, const Error& e) override { return fail("rm", e); }
    // The request token only ends the wait; main() then prints the page to approve.
    bool restClientLoadedRequestToken(Client&) override {
        done = true;
        return true;
    }
    bool loadRequestTokenFailedWithError(Client&, const Error& e) override { return fail("request token", e); }
    bool restClientLoadedAccessToken(Client& client) override {
        std::cout << "linked user " << client.userId().value_or("?") << "\n";
        done = true;
        return true;
    }
    bool loadAccessTokenFailedWithError(Client&, const Error& e) override { return fail("access token", e); }
};

// Exit status 2 marks a usage error, as distinct from 1 for a failed command.
int usage() {
    std::cerr << "usage: dropbox_client [--home DIR] [--api-host H] [--content-host H] [--web-host H] [--anchors PEM]\n"
                 "                      link | ls [PATH] | get REMOTE LOCAL | put LOCAL FOLDER | mkdir PATH | rm PATH"
                 " | unlink\n";
    return 2;
}

// Clears done so a callback from an earlier step cannot end this wait, then runs the main loop
// until a callback arrives or the 600 cap passes. Success requires a callback and no recorded
// failure; status is never reset, so an earlier failure still counts.
bool wait(Printer& printer) {
    printer.done = false;
    RunLoop::main().runUntil([&] { return printer.done; }, 600);
    return printer.done && printer.status == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<ServiceSettings::Override::Entry> overrides;
    std::vector<std::string> rest;
    // First pass: host and anchors flags become overrides for the Dropbox service, --home and its
    // value are skipped, and every other word goes to rest. A flag with no following value is kept
    // as an ordinary word.
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto flag = [&](const char* name, const char* key) {
            if (args[i] != name || i + 1 >= args.size()) return false;
            overrides.emplace_back("Dropbox", key, Value(args[++i]));
            return true;
        };
        if (args[i] == "--home" && i + 1 < args.size()) {
            ++i;  // read by ApplicationHome::choose
            continue;
        }
        if (flag("--api-host", "APIHost") || flag("--content-host", "ContentHost") || flag("--web-host", "WebHost") ||
            flag("--anchors", "AnchorsFile"))
            continue;
        rest.push_back(args[i]);
    }
    if (rest.empty()) return usage();
    // The home is chosen from the full argv, so --home is read there rather than in the loop
    // above. Failing to choose or open it exits with 1.
    auto home = ApplicationHome::choose(argc, argv);
    if (!home || !ApplicationHome::open(*home)) {
        std::cerr << "cannot open the home\n";
        return 1;
    }
    // The overrides are made only after the home opens and stay alive in scopes until main
    // returns, while the session and clients below are in use.
    std::vector<std::unique_ptr<ServiceSettings::Override>> scopes;
    for (auto& [service, key, value] : overrides)
        scopes.push_back(std::make_unique<ServiceSettings::Override>(service, key, value));

    auto session = DBSession::create(ServiceSettings::string("Dropbox", "AppKey"),
                                     ServiceSettings::string("Dropbox", "AppSecret"),
                                     ServiceSettings::string("Dropbox", "Root"));
    auto printer = std::make_shared<Printer>();
    const std::string& command = rest[0];

    // Unlinking needs neither a linked session nor a callback, so it returns before the link
    // check.
    if (command == "unlink") {
        session->unlinkAll();
        std::cout << "unlinked\n";
        return 0;
    }
    // Linking takes two waits: first the request token, then, after a line on standard input (its
    // text ignored), the access token. A failure in either exits with 1.
    if (command == "link") {
        auto client = DBRestClient::create(session, std::nullopt);
        client->setDelegate(printer);
        client->loadRequestToken();
        if (!wait(*printer)) return 1;
        std::cout << "approve: " << client->authorizeURL()->absoluteString() << "\n"
                  << "then press Enter" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        client->loadAccessToken();
        return wait(*printer) ? 0 : 1;
    }
    // Every remaining command needs a stored link.
    if (!session->isLinked()) {
        std::cerr << "not linked: run dropbox_client link first\n";
        return 1;
    }
    auto client = DBRestClient::create(session);
    client->setDelegate(printer);
    // Each command needs its exact word count, otherwise it falls through to usage(); ls without a
    // path lists "/".
    if (command == "ls" && rest.size() <= 2) {
        client->loadMetadata(rest.size() == 2 ? rest[1] : "/");
    } else if (command == "get" && rest.size() == 3) {
        // Local paths are made absolute against the current directory before the client receives
        // them.
        client->loadFile(rest[1], std::filesystem::absolute(rest[2]).string());
    } else if (command == "put" && rest.size() == 3) {
        const auto local = std::filesystem::absolute(rest[1]);
        // The upload keeps the local file's name inside the given remote folder.
        client->uploadFile(local.filename().string(), rest[2], std::nullopt, local.string());
    } else if (command == "mkdir" && rest.size() == 2) {
        client->createFolder(rest[1]);
    } else if (command == "rm" && rest.size() == 2) {
        client->deletePath(rest[1]);
    } else {
        return usage();
    }
    // Every command started above ends in one callback, and the exit status follows wait().
    return wait(*printer) ? 0 : 1;
}
