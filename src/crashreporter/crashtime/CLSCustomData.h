#pragma once

// The custom data a crash record ends with: the user fields, the custom
// log's position, and the custom keys. It lives in the writable context and
// changes only on the context queue (the functions below go there
// themselves); the crash record reads it without a lock.
//
// Custom keys (CLSCustomKeySet): nothing happens before the context is
// initialised. The limit is the attribute count of the server settings once
// they are loaded, else 64; a limit of 0 stores nothing.
// 1. A key already stored gets the new value.
// 2. Else, below the limit, the list grows by one entry.
// 3. Else the entry at the replacement cursor is taken over (the cursor
//    goes back to 0 when it reached the limit), and the cursor moves on: with
//    a limit of 20 the 21st key replaces the first, the 22nd the second.
// Values and keys longer than 1024 bytes are cut to their first 1024 bytes.
//
// The custom log: at start the current log file ("session.clslog") is
// created when missing (0600, no symbolic link followed) and emptied; the
// facade writes it and moves the log offset. At a crash the file is renamed
// to the crash-time log path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CLSContext.h"

inline constexpr std::size_t kCLSCustomValueLimit = 1024;

// The collector: sets up the store of the writable context.
void CLSCustomDataInitialize(CLSCustomData& store, const char* currentLogPath, const char* crashLogPath);

void CLSCustomKeySet(const char* value, const char* key);
// The key and value pairs in entry order (a copy, from the context queue).
std::vector<std::pair<std::string, std::string>> CLSCustomKeys();
// The attribute count of the server settings (nothing: not loaded).
void CLSCustomKeySetSettingsLimit(std::optional<std::uint32_t> limit);

// The user fields (nothing clears one).
void CLSCustomDataSetUserIdentifier(std::optional<std::string> value);
void CLSCustomDataSetUserName(std::optional<std::string> value);
void CLSCustomDataSetUserEmail(std::optional<std::string> value);
// The write position in the custom log file.
void CLSCustomDataSetLogOffset(std::uint64_t offset);

// The key algorithm on a given store, with a given limit (context queue or
// a store nobody else sees).
void CLSCustomDataStoreKey(CLSCustomData& store, std::string_view key, std::string_view value,
                           std::uint32_t limit);
// Frees the keys and user fields of a store that goes away.
void CLSCustomDataClear(CLSCustomData& store);
// The store's limit now (settings, else the default).
std::uint32_t CLSCustomDataKeyLimit(const CLSCustomData& store);
