/*
 * Keeps the custom data that a crash record ends with: the user fields, the custom log's files and
 * offset, and a list of key and value pairs, all in the store of the writable context. The public
 * setters copy their input, then change the store inside CLSContextRunOnQueue and return early
 * before the context is initialised. Every string in the store is a malloc'd copy cut to
 * kCLSCustomValueLimit bytes. Each change publishes a new pointer by atomic store or exchange and
 * frees the previous one afterwards. CLSCustomDataInitialize has to run before anything else
 * touches the store.
 */
#include "CLSCustomData.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <utility>

#include "CLSDebugPrint.h"

namespace {

char* duplicate(std::string_view text) {
    if (text.size() > kCLSCustomValueLimit) text = text.substr(0, kCLSCustomValueLimit);
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// CLSCustomKeyList already holds one entry, so only capacity - 1 more are added: a capacity of 3
// takes the header plus 2 extra entries, and 0 takes the header alone.
std::size_t listBytes(std::uint32_t capacity) {
    return sizeof(CLSCustomKeyList) + (capacity ? capacity - 1 : 0) * sizeof(CLSCustomKeyEntry);
}

void setUserField(std::atomic<char*> CLSCustomData::*field, std::optional<std::string> value) {
    if (!CLSContextIsInitialized()) return;
    CLSContextRunOnQueue([&] {
        char* copy = value ? duplicate(*value) : nullptr;
        // The exchange publishes the new copy, or nullptr when value is empty, before the previous
        // string is freed.
        std::free((gCLSWritableContext->custom.*field).exchange(copy, std::memory_order_acq_rel));
    });
}

}  // namespace

void CLSCustomDataInitialize(CLSCustomData& store, const char* currentLogPath, const char* crashLogPath) {
    store.currentLogPath = currentLogPath;
    store.crashLogPath = crashLogPath;
    store.logSizeLimit = kCLSLogSizeLimit;
    store.logOffset.store(0);
    store.timebaseNumerator = 1;
    store.timebaseDenominator = 1;
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        CLSDebugLog("[Kravlo] Call to mach_timebase_info failed");
    }
    // The start time is in nanoseconds: 5 s and 250 ns give 5000000250. If clock_gettime fails,
    // now stays zeroed and the start time is 0.
    store.startTime = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    if (currentLogPath) {
        // There is no O_TRUNC, so the file is emptied by ftruncate instead. If open fails, logFile
        // keeps whatever value it had.
        int fd = open(currentLogPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (ftruncate(fd, 0) != 0) CLSDebugLog("[Kravlo] Unable to truncate the custom log");
            store.logFile = fd;
        }
    }
    store.userIdentifier.store(nullptr);
    store.userName.store(nullptr);
    store.userEmail.store(nullptr);
    store.replacementCursor = 0;
    store.keys.store(nullptr);
    store.defaultLimit = 64;
    store.unloadedLimit = 64;
}

std::uint32_t CLSCustomDataKeyLimit(const CLSCustomData& store) {
    // Once settings are loaded, their limit wins even when it is 0, and a limit of 0 makes
    // CLSCustomDataStoreKey store nothing.
    return store.settingsLimit ? *store.settingsLimit : store.defaultLimit;
}

void CLSCustomDataStoreKey(CLSCustomData& store, std::string_view key, std::string_view value, std::uint32_t limit) {
    if (limit == 0) return;
    // The key is cut before the comparison, so two keys that match in their first 1024 bytes count
    // as the same key.
    if (key.size() > kCLSCustomValueLimit) key = key.substr(0, kCLSCustomValueLimit);
    CLSCustomKeyList* list = store.keys.load(std::memory_order_acquire);
    // A store with no list yet counts as empty.
    const std::uint32_t count = list ? list->count : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (key == list->entries[i].key) {
            std::free(std::exchange(list->entries[i].value, duplicate(value)));
            return;
        }
    }
    if (count < limit) {
        // A new block, filled before it is published; the old one is freed
        // (a crash reading it meanwhile reads through the kernel).
        auto* grown = static_cast<CLSCustomKeyList*>(std::calloc(1, listBytes(count + 1)));
        if (!grown) return;
        grown->capacity = count + 1;
        grown->count = count + 1;
        // Only the pointers are copied, so the strings now belong to the grown block. This is why
        // only the old block itself is freed below.
        for (std::uint32_t i = 0; i < count; ++i) grown->entries[i] = list->entries[i];
        grown->entries[count].key = duplicate(key);
        grown->entries[count].value = duplicate(value);
        store.keys.store(grown, std::memory_order_release);
        std::free(list);
        return;
    }
    // The cursor wraps at whichever is smaller, limit or count. With a limit of 3 and 3 entries,
    // it takes the values 0, 1 and 2, and is then reset from 3 to 0. If the limit drops below the
    // count, entries at or beyond the limit are never replaced.
    if (store.replacementCursor >= limit || store.replacementCursor >= count) store.replacementCursor = 0;
    CLSCustomKeyEntry& entry = list->entries[store.replacementCursor];
    // The new copies are stored before the old strings are freed, so the entry never points at
    // freed memory.
    char* oldKey = entry.key;
    char* oldValue = entry.value;
    entry.key = duplicate(key);
    entry.value = duplicate(value);
    std::free(oldKey);
    std::free(oldValue);
    store.replacementCursor += 1;
}

void CLSCustomDataClear(CLSCustomData& store) {
    // The list is taken out of the store before its strings are freed, so the store never points
    // at a freed block.
    if (CLSCustomKeyList* list = store.keys.exchange(nullptr)) {
        for (std::uint32_t i = 0; i < list->count; ++i) {
            std::free(list->entries[i].key);
            std::free(list->entries[i].value);
        }
        std::free(list);
    }
    std::free(store.userIdentifier.exchange(nullptr));
    std::free(store.userName.exchange(nullptr));
    std::free(store.userEmail.exchange(nullptr));
}

void CLSCustomKeySet(const char* value, const char* key) {
    if (!CLSContextIsInitialized() || !key || !value) return;
    // Key and value are copied into strings owned by this call before the work goes to the queue.
    std::string k = key, v = value;
    CLSContextRunOnQueue([&] {
        CLSCustomData& store = gCLSWritableContext->custom;
        CLSCustomDataStoreKey(store, k, v, CLSCustomDataKeyLimit(store));
    });
}

std::vector<std::pair<std::string, std::string>> CLSCustomKeys() {
    std::vector<std::pair<std::string, std::string>> keys;
    if (!CLSContextIsInitialized()) return keys;
    CLSContextRunOnQueue([&] {
        const CLSCustomKeyList* list = gCLSWritableContext->custom.keys.load();
        for (std::uint32_t i = 0; list && i < list->count; ++i) {
            keys.emplace_back(list->entries[i].key, list->entries[i].value);
        }
    });
    return keys;
}

void CLSCustomKeySetSettingsLimit(std::optional<std::uint32_t> limit) {
    if (!CLSContextIsInitialized()) return;
    CLSContextRunOnQueue([&] { gCLSWritableContext->custom.settingsLimit = limit; });
}

void CLSCustomDataSetUserIdentifier(std::optional<std::string> value) {
    setUserField(&CLSCustomData::userIdentifier, std::move(value));
}
void CLSCustomDataSetUserName(std::optional<std::string> value) {
    setUserField(&CLSCustomData::userName, std::move(value));
}
void CLSCustomDataSetUserEmail(std::optional<std::string> value) {
    setUserField(&CLSCustomData::userEmail, std::move(value));
}

void CLSCustomDataSetLogOffset(std::uint64_t offset) {
    if (!CLSContextIsInitialized()) return;
    CLSContextRunOnQueue([&] { gCLSWritableContext->custom.logOffset.store(offset); });
}
