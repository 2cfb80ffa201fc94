#pragma once

// One request waiting for an authorizer's signature (the OAuth 2 and the
// client-login authentications keep a queue of them): the request, how to
// tell the requester (a delegate's selector and/or a block) and the run loop
// of the thread that asked, where the answer goes.

#include <functional>
#include <memory>
#include <optional>

#include "platform/Error.h"
#include "platform/RunLoop.h"
#include "platform/net/URLRequest.h"

template <class Authorizer>
struct GTMAuthorizationArgs {
    // (authorizer, request, error or none)
    using Selector = std::function<void(Authorizer& auth, const std::shared_ptr<platform::URLRequest>& request,
                                        const std::optional<platform::Error>& error)>;
    using CompletionHandler = std::function<void(const std::optional<platform::Error>& error)>;

    std::shared_ptr<platform::URLRequest> request;
    std::shared_ptr<void> delegate;
    Selector selector;
    CompletionHandler completionHandler;
    std::shared_ptr<platform::RunLoop> thread;
    std::optional<platform::Error> error;

    static std::shared_ptr<GTMAuthorizationArgs> argsWithRequest(std::shared_ptr<platform::URLRequest> request,
                                                                 std::shared_ptr<void> delegate, Selector selector,
                                                                 CompletionHandler handler,
                                                                 std::shared_ptr<platform::RunLoop> thread) {
        auto args = std::make_shared<GTMAuthorizationArgs>();
        args->request = std::move(request);
        args->delegate = std::move(delegate);
        args->selector = std::move(selector);
        args->completionHandler = std::move(handler);
        args->thread = std::move(thread);
        return args;
    }

    // The pending authorization of a request made on the calling thread: for
    // a delegate and selector, for a block, or for a fetcher (its completion
    // plays the selector; the request itself stands for the delegate).
    static std::shared_ptr<GTMAuthorizationArgs> onThisThread(std::shared_ptr<platform::URLRequest> request,
                                                              std::shared_ptr<void> delegate, Selector selector) {
        return argsWithRequest(std::move(request), std::move(delegate), std::move(selector), nullptr,
                               platform::RunLoop::current().shared_from_this());
    }
    static std::shared_ptr<GTMAuthorizationArgs> onThisThread(std::shared_ptr<platform::URLRequest> request,
                                                              CompletionHandler handler) {
        return argsWithRequest(std::move(request), nullptr, nullptr, std::move(handler),
                               platform::RunLoop::current().shared_from_this());
    }
    template <class FetcherCompletion>
    static std::shared_ptr<GTMAuthorizationArgs> forFetcher(const std::shared_ptr<platform::URLRequest>& request,
                                                            FetcherCompletion finished) {
        Selector selector = [finished = std::move(finished)](Authorizer& auth,
                                                             const std::shared_ptr<platform::URLRequest>& r,
                                                             const std::optional<platform::Error>& e) {
            finished(auth, r, e);
        };
        return onThisThread(request, request, std::move(selector));
    }

    // Tells the requester, when it asked to be told: the delegate's selector
    // first, then the block; at once when the requester's thread is the
    // calling one, else posted to its run loop.
    static void callBack(const std::shared_ptr<Authorizer>& auth, const std::shared_ptr<GTMAuthorizationArgs>& args) {
        if (!args->delegate && !args->completionHandler) return;
        auto invoke = [auth, args] {
            if (args->delegate && args->selector) args->selector(*auth, args->request, args->error);
            if (args->completionHandler) args->completionHandler(args->error);
        };
        if (args->thread && !args->thread->isCurrent())
            args->thread->post(std::move(invoke));
        else
            invoke();
    }
};
