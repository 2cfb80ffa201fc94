#pragma once

// The store behind the keychain calls (SecItem.h): one binary property list
// under the application home, Library/Keychains/keychain.plist, readable by
// the owner only (file 0600 in a folder 0700), never under Documents.
//
// Every call reads the store, and a call that changes it writes the whole
// store anew beside it and renames it into place (Files.h,
// writeAtomically): a crash or a kill at any moment leaves the old store or
// the new one, never a mix or none. An flock on Library/Keychains/
// keychain.lock makes each read-change-write one step across threads and
// processes. A store that exists but cannot be read is never overwritten:
// the calls answer errSecDecode until it is repaired or removed.

#include <filesystem>

#include "SecItem.h"

namespace platform {

class Keychain {
public:
    // Library/Keychains/keychain.plist of the open application home.
    static std::filesystem::path storePath();

    // Adds the item that `query` names, or, when one exists, replaces its
    // attributes and data with `attributes`, in one write: the item is never
    // missing in between. The query must name the class and every key field
    // (as for SecItemUpdate); `attributes` must not change them.
    static OSStatus save(const Value& query, const Value& attributes);

    // Test switch: while set, every call answers errSecNotAvailable (a
    // locked device).
    static void setUnavailable(bool unavailable);
    static bool isUnavailable();
};

}  // namespace platform
