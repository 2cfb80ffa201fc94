#include "DBRequest.h"

#include <mutex>

namespace {

std::mutex slotMutex;
std::weak_ptr<DBNetworkRequestDelegate> slot;

}  // namespace

std::shared_ptr<DBNetworkRequestDelegate> DBRequest::networkRequestDelegate() {
    std::lock_guard lock(slotMutex);
    return slot.lock();
}

void DBRequest::setNetworkRequestDelegate(std::weak_ptr<DBNetworkRequestDelegate> delegate) {
    std::lock_guard lock(slotMutex);
    slot = std::move(delegate);
}
