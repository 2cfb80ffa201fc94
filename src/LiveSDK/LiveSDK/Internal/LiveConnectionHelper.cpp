/*
 * Makes each URL connection through the creator installed under a mutex, or through
 * URLConnection::create when the installed creator is empty.
 */
#include "LiveConnectionHelper.h"

#include <mutex>

using namespace platform;

namespace {
std::mutex creatorMutex;
LiveConnectionHelper::Creator installed;
}  // namespace

std::shared_ptr<URLConnection> LiveConnectionHelper::createConnectionWithRequest(
    const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate) {
    // The creator is copied under the lock and called outside it, so a creator that installs
    // another one cannot deadlock on the mutex.
    Creator creator;
    {
        std::lock_guard lock(creatorMutex);
        creator = installed;
    }
    if (creator) return creator(request, std::move(delegate));
    return URLConnection::create(request, std::move(delegate));
}

void LiveConnectionHelper::setLiveConnectCreator(Creator creator) {
    std::lock_guard lock(creatorMutex);
    installed = std::move(creator);
}
