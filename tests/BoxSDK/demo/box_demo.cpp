// box_demo: the Box client library from the command line, for trying it
// against the local stand-in of the service (scripts/cloud-mocks.sh) or
// another server.
//
//   box_demo [--api URL] [--upload URL] --token-file FILE COMMAND [ARGS...]
//
//   login                  sign in: the authorize page is fetched and, when it
//                          is a consent page, its "Grant access" link is
//                          followed up to the redirect (the stand-in's page)
//   ls [FOLDER_ID]         list a folder ("0", the root, by default):
//                          id, type, size and name per line
//   mkdir PARENT_ID NAME   create a folder; prints its id
//   rm [-r] ID             delete a file, or with -r a folder and what it holds
//   get FILE_ID PATH       download a file to PATH (PATH appears when whole)
//   put PATH [PARENT_ID]   upload a file into a folder ("0" by default);
//                          prints its id
//
// The API base and upload base default to the Box settings of
// ServiceSettings (LANTREL_SERVICES, as DIR/env of cloud-mocks.sh sets it),
// and so do the client id and secret. The token file (mode 0600) keeps the
// tokens between runs; the library refreshes an expired token by itself,
// and the file follows every refresh. Exit status 0 on success, 1 on a
// failure (told on standard error), 2 on a usage error.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "BoxSDK/BoxCollection.h"
#include "BoxSDK/BoxFile.h"
#include "BoxSDK/BoxFolder.h"
#include "BoxSDK/BoxSDK.h"
#include "BoxSDK/NSURLBoxURLHelper.h"
#include "platform/ErrorValue.h"
#include "platform/Files.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/json/JSONSerialization.h"
#include "platform/net/URLConnection.h"

using namespace platform;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: box_demo [--api URL] [--upload URL] --token-file FILE COMMAND [ARGS...]\n"
                 "  login | ls [FOLDER_ID] | mkdir PARENT_ID NAME | rm [-r] ID | get FILE_ID PATH |\n"
                 "  put PATH [PARENT_ID]\n");
    return 2;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "box_demo: %s\n", escapedForTerminal(what).c_str());
    return 1;
}

// The token file: {"access_token", "refresh_token", "expires_at"}.
class TokenFile {
public:
    explicit TokenFile(std::filesystem::path path) : path_(std::move(path)) {}

    void load(BoxOAuth2Session& session) const {
        auto bytes = files::readFile(path_);
        if (!bytes) return;
        auto json = JSONSerialization::JSONObjectWithData(std::span<const std::uint8_t>(*bytes));
        if (!json || !json->isDictionary()) return;
        if (const Value* v = json->get("access_token"); v && v->isString()) session.setAccessToken(v->asString());
        if (const Value* v = json->get("refresh_token"); v && v->isString()) session.setRefreshToken(v->asString());
        if (const Value* v = json->get("expires_at"); v && v->isNumber())
            session.setAccessTokenExpiration(Date{v->toReal()});
    }

    void save(const BoxOAuth2Session& session) {
        std::lock_guard lock(mutex_);
        Value json = Value::dictionary();
        if (auto t = session.accessToken()) json.set("access_token", *t);
        if (auto t = session.refreshToken()) json.set("refresh_token", *t);
        if (auto d = session.accessTokenExpiration()) json.set("expires_at", d->secondsSince1970);
        auto bytes = JSONSerialization::dataWithJSONObject(json);
        if (!bytes || !files::writeAtomically(path_, *bytes, 0600))
            std::fprintf(stderr, "box_demo: cannot write the token file %s\n", path_.c_str());
    }

private:
    std::filesystem::path path_;
    std::mutex mutex_;
};

// Runs a request that the library may refuse for an expired token: a JSON
// request is sent again by the library after the refresh (its blocks run a
// second time); a download or upload is started again here, once.
class Runner {
public:
    explicit Runner(BoxSDK& sdk) : sdk_(sdk) {}

    void drain() {
        auto& queues = static_cast<BoxParallelAPIQueueManager&>(*sdk_.queueManager());
        for (const auto& queue : {queues.globalQueue(), queues.downloadsQueue(), queues.uploadsQueue()})
            queue->waitUntilAllOperationsAreFinished();
    }

    // Starts the request with `start` and waits; answers the last error.
    std::optional<Error> run(const std::function<std::shared_ptr<Operation>()>& start) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            setError(std::nullopt);
            start()->waitUntilFinished();
            drain();  // the copy of a refused JSON request, and the refresh
            auto last = error();
            if (!last || last->code != BoxSDKOAuth2ErrorAccessTokenExpiredOperationCannotBeReenqueued) return last;
        }
        return error();
    }

    // Failure blocks report here; the copy's success clears what the
    // refused original reported.
    void setError(std::optional<Error> error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    std::optional<Error> error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    BoxJSONFailureBlock JSONFailure() {
        return [this](const URLRequest&, const HTTPURLResponse*, const Error& e, const Value&) { setError(e); };
    }
    BoxDownloadFailureBlock downloadFailure() {
        return [this](const URLRequest&, const HTTPURLResponse*, const Error& e) { setError(e); };
    }

private:
    BoxSDK& sdk_;
    std::mutex mutex_;
    std::optional<Error> error_;
};

std::string describe(const Error& error) {
    const Value& body = error.userInfo[BoxJSONErrorResponseKey];
    if (body.isDictionary() && body["message"].isString())
        return body["message"].asString() + " (" + std::to_string(error.code) + ")";
    return error.description();
}

// The sign-in page, followed up to the redirect back to the application; a
// page that shows a "Grant access" link has it tapped.
std::optional<URL> redirectFromSignInPage(const URL& page, bool followGrantLink = true) {
    struct Catcher : URLConnectionDelegate {
        std::optional<URLRequest> willSendRequest(URLConnection&, URLRequest proposal,
                                                  const HTTPURLResponse&) override {
            if (proposal.url().scheme() == scheme) {
                redirect = proposal.url();
                done = true;
                return std::nullopt;
            }
            return proposal;
        }
        void didReceiveData(URLConnection&, const Data& data) override { body.insert(body.end(), data.begin(), data.end()); }
        void didFinishLoading(URLConnection& connection) override {
            final = connection.currentRequest().url();
            done = true;
        }
        void didFailWithError(URLConnection&, const Error& e) override {
            error = e;
            done = true;
        }
        std::string scheme;
        std::optional<URL> redirect;
        std::optional<URL> final;
        std::optional<Error> error;
        Data body;
        bool done = false;
    };
    auto catcher = std::make_shared<Catcher>();
    catcher->scheme = "boxsdk-" + box_queryDictionary(page)["client_id"].toString();
    auto connection = URLConnection::create(URLRequest(page), catcher);
    RunLoop::current().runUntil([&] { return catcher->done; }, 60);
    connection->cancel();
    if (catcher->error) std::fprintf(stderr, "box_demo: %s\n", escapedForTerminal(catcher->error->description()).c_str());
    if (!catcher->redirect && catcher->final && followGrantLink) {
        const std::string html = toString(catcher->body);
        const std::string marker = "\">Grant access</a>";
        const auto end = html.find(marker);
        const auto start = end == std::string::npos ? end : html.rfind("href=\"", end);
        if (start != std::string::npos) {
            std::string href = html.substr(start + 6, end - start - 6);
            for (std::size_t at; (at = href.find("&amp;")) != std::string::npos;) href.replace(at, 5, "&");
            if (auto link = URL::parse(href, *catcher->final)) return redirectFromSignInPage(*link, false);
        }
    }
    return catcher->redirect;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> api, upload, tokenPath;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (i + 1 >= argc) return usage();
        const std::string flag = argv[i];
        if (flag == "--api") {
            api = argv[i + 1];
        } else if (flag == "--upload") {
            upload = argv[i + 1];
        } else if (flag == "--token-file") {
            tokenPath = argv[i + 1];
        } else {
            return usage();
        }
    }
    if (!tokenPath || i >= argc) return usage();
    const std::string command = argv[i++];
    const std::vector<std::string> args(argv + i, argv + argc);

    try {
        BoxSDK sdk;
        if (api) sdk.setAPIBaseURL(*api);
        if (upload) sdk.filesManager()->setUploadBaseURL(*upload);
        auto session = sdk.OAuth2Session();
        session->setClientID(ServiceSettings::string("Box", "ClientID"));
        session->setClientSecret(ServiceSettings::string("Box", "ClientSecret"));
        TokenFile tokens(*tokenPath);
        tokens.load(*session);

        std::mutex notesMutex;
        std::optional<std::string> signInError;
        auto& center = NotificationCenter::defaultCenter();
        for (auto name : {BoxOAuth2SessionDidBecomeAuthenticatedNotification,
                          BoxOAuth2SessionDidRefreshTokensNotification}) {
            center.addObserver(std::string(name), session.get(), [&](const Notification&) { tokens.save(*session); });
        }
        for (auto name : {BoxOAuth2SessionDidReceiveAuthenticationErrorNotification,
                          BoxOAuth2SessionDidReceiveRefreshErrorNotification}) {
            center.addObserver(std::string(name), session.get(), [&](const Notification& n) {
                const Value& info = n.userInfo[BoxOAuth2AuthenticationErrorKey];
                auto error = errorFromValue(info);
                std::lock_guard lock(notesMutex);
                signInError = n.name + ": " + (error ? describe(*error) : info.toString());
            });
        }
        Runner runner(sdk);
        auto signInFailure = [&]() -> std::optional<std::string> {
            std::lock_guard lock(notesMutex);
            return signInError;
        };

        if (command == "login" && args.empty()) {
            auto redirect = redirectFromSignInPage(session->authorizeURL());
            if (!redirect) return fail("the sign-in page did not send the browser back");
            session->performAuthorizationCodeGrantWithReceivedURL(*redirect);
            runner.drain();
            if (auto e = signInFailure()) return fail(*e);
            if (!session->isAuthorized()) return fail("not signed in");
            std::printf("signed in\n");
            return 0;
        }

        if (command == "ls" && args.size() <= 1) {
            std::vector<std::string> lines;
            std::mutex linesMutex;
            auto error = runner.run([&] {
                return sdk.foldersManager()->folderItemsWithID(
                    args.empty() ? "0" : args[0],
                    std::make_shared<BoxFoldersRequestBuilder>(
                        Value::dictionary({{"fields", "size,name,modified_at"}, {"limit", 1000}})),
                    [&](std::shared_ptr<BoxCollection> listing) {
                        std::lock_guard lock(linesMutex);
                        runner.setError(std::nullopt);
                        lines.clear();
                        for (std::size_t n = 0; n < listing->numberOfEntries(); ++n) {
                            auto item = listing->modelAtIndex(n);
                            const Value& json = item->rawResponseJSON();
                            // Every field comes from the service: shown escaped.
                            lines.push_back(escapedForTerminal(item->modelID().value_or("?")) + "\t" +
                                            escapedForTerminal(item->type().value_or("?")) + "\t" +
                                            escapedForTerminal(json["size"].toString("-")) + "\t" +
                                            escapedForTerminal(json["name"].toString()));
                        }
                    },
                    runner.JSONFailure());
            });
            if (error) return fail(describe(*error));
            for (const auto& line : lines) std::printf("%s\n", line.c_str());
            return 0;
        }

        if (command == "mkdir" && args.size() == 2) {
            std::string id;
            auto builder = std::make_shared<BoxFoldersRequestBuilder>();
            builder->setParentID(args[0]);
            builder->setName(args[1]);
            auto error = runner.run([&] {
                return sdk.foldersManager()->createFolderWithRequestBuilder(
                    builder,
                    [&](std::shared_ptr<BoxFolder> folder) {
                        runner.setError(std::nullopt);
                        id = folder->modelID().value_or("");
                    },
                    runner.JSONFailure());
            });
            if (error) return fail(describe(*error));
            std::printf("%s\n", escapedForTerminal(id).c_str());
            return 0;
        }

        if (command == "rm" && (args.size() == 1 || (args.size() == 2 && args[0] == "-r"))) {
            auto cleared = [&](const std::string&) { runner.setError(std::nullopt); };
            auto error = runner.run([&]() -> std::shared_ptr<Operation> {
                if (args.size() == 2)
                    return sdk.foldersManager()->deleteFolderWithID(
                        args[1], BoxFoldersRequestBuilder::withRecursiveKey(true), cleared, runner.JSONFailure());
                return sdk.filesManager()->deleteFileWithID(args[0], nullptr, cleared, runner.JSONFailure());
            });
            if (error) return fail(describe(*error));
            return 0;
        }

        if (command == "get" && args.size() == 2) {
            const BoxFile file(Value::dictionary({{"type", "file"}, {"id", args[0]}}), true);
            auto error = runner.run([&] {
                return sdk.filesManager()->downloadFile(file, args[1], nullptr, runner.downloadFailure());
            });
            if (error) return fail(describe(*error));
            return 0;
        }

        if (command == "put" && (args.size() == 1 || args.size() == 2)) {
            std::string id;
            auto builder = std::make_shared<BoxFilesRequestBuilder>();
            builder->setParentID(args.size() == 2 ? args[1] : "0");
            builder->setName(std::filesystem::path(args[0]).filename().string());
            auto error = runner.run([&] {
                return sdk.filesManager()->uploadFileAtPath(
                    args[0], builder,
                    [&](std::shared_ptr<BoxFile> file) { id = file->modelID().value_or(""); },
                    runner.JSONFailure());
            });
            if (error) return fail(describe(*error));
            std::printf("%s\n", escapedForTerminal(id).c_str());
            return 0;
        }
        return usage();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
