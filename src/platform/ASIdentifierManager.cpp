/*
 * Keeps the manager installed for tests behind one mutex. Until one is installed, sharedManager
 * answers an empty pointer.
 */
#include "ASIdentifierManager.h"

#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
std::shared_ptr<ASIdentifierManager> gInstalled;
}  // namespace

std::shared_ptr<ASIdentifierManager> ASIdentifierManager::sharedManager() {
    std::lock_guard lock(gMutex);
    return gInstalled;
}

void ASIdentifierManager::installForTesting(std::shared_ptr<ASIdentifierManager> manager) {
    std::lock_guard lock(gMutex);
    gInstalled = std::move(manager);
}

}  // namespace platform
