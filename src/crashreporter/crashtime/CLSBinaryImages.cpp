/*
 * Keeps the crash context's address-sorted linked list of loaded images current, never removing a
 * node. addNewImages runs on the context queue, skips work while the loader's addition count is
 * unchanged, and inserts each (address, path) pair that knownImages has not seen. scheduleCheck
 * repeats that every kCLSBinaryImageCheckSeconds by rescheduling itself. Nodes are published with
 * release stores so that a reader walking the list with acquire loads meets only fully built
 * nodes.
 */
#include "CLSBinaryImages.h"

#include <cstring>
#include <set>
#include <utility>

#include "CLSContext.h"
#include "platform/DispatchQueue.h"
#include "platform/crash/LoadedImages.h"

namespace crash = platform::crash;

namespace {

// Images already in the list (context queue only).
std::set<std::pair<std::uint64_t, std::string>>& knownImages() {
    // Never deleted, so the set stays usable even during static destruction.
    static auto* known = new std::set<std::pair<std::uint64_t, std::string>>;
    return *known;
}

void insert(CLSWritableContext& writable, const crash::ImageInfo& image) {
    auto* node = new CLSBinaryImageNode;
    node->path = strdup(image.path.c_str());
    node->address = image.address;
    node->size = image.size;
    node->uuid = image.identifier;
    node->uuidSize = image.identifierSize;
    // Find the last node at or below the address; the new one goes after it.
    CLSBinaryImageNode* previous = nullptr;
    CLSBinaryImageNode* at = writable.images.load(std::memory_order_acquire);
    // Using "<=" places an image after any node at the same address. Example: for the list 0x1000,
    // 0x3000, inserting 0x2000 stops at 0x3000 with previous set to 0x1000.
    while (at && at->address <= image.address) {
        previous = at;
        at = at->next.load(std::memory_order_acquire);
    }
    // A relaxed store is enough here because no reader can reach the node until the release store
    // below.
    node->next.store(at, std::memory_order_relaxed);
    // Published fully built: a crash walking the list sees old or new.
    if (previous) {
        previous->next.store(node, std::memory_order_release);
    } else {
        writable.images.store(node, std::memory_order_release);
    }
}

// On the context queue: adds the images the list does not hold yet.
void addNewImages() {
    CLSWritableContext* writable = gCLSWritableContext;
    if (!writable) return;
    const std::uint64_t additions = crash::imageAdditions();
    // The set being non-empty forces the first call to list every image, even if the count already
    // matches the seen value.
    if (additions == writable->imageAdditionsSeen && !knownImages().empty()) return;
    writable->imageAdditionsSeen = additions;
    for (const crash::ImageInfo& image : crash::loadedImages()) {
        // The key includes the path, so the same address reached through a different path gets a
        // new node.
        if (knownImages().emplace(image.address, image.path).second) insert(*writable, image);
    }
}

void scheduleCheck() {
    CLSWritableContext* writable = gCLSWritableContext;
    if (!writable || !writable->queue) return;
    // Each check schedules the next one, and the chain stops once there is no context or queue.
    writable->queue->after(kCLSBinaryImageCheckSeconds, [] {
        addNewImages();
        scheduleCheck();
    });
}

}  // namespace

void CLSBinaryImagesStart() {
    CLSContextRunOnQueue(addNewImages);
    scheduleCheck();
}

void CLSBinaryImagesRefresh() {
    if (!gCLSWritableContext || !gCLSWritableContext->queue) return;
    CLSContextRunOnQueue(addNewImages);
}

std::map<std::string, std::uint64_t> CLSBinaryImageUUIDMap() {
    std::map<std::string, std::uint64_t> map;
    if (!CLSContextIsInitialized()) return map;
    // The work runs synchronously, so the map is filled before the function returns. Without a
    // queue nothing runs and the map stays empty.
    CLSContextRunOnQueue([&] {
        for (const CLSBinaryImageNode* node = gCLSWritableContext->images.load(); node; node = node->next.load()) {
            // Images without a build-id are skipped. When a build-id repeats, the later node,
            // which has the higher address, overwrites the earlier entry.
            if (node->uuid && node->uuidSize) map[crash::hexText(node->uuid, node->uuidSize)] = node->address;
        }
    });
    return map;
}
