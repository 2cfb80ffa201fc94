#pragma once

// The one keychain item that keeps the Dropbox session's linked accounts
// across runs: a generic password of service "<bundle identifier>.dropbox.auth"
// whose data is the keyed archive of the stored form (app key, format
// version, one dictionary per user with user id, token and token secret).
//
// The item lives in the platform keychain (a 0600 file in a 0700 folder of
// the application home, never in the user defaults). It is written in one
// step (added, or replaced when there is one), readable after the first
// unlock. Every query names the service and the account (empty), so a
// delete reaches this item and no other. Failures are logged with their
// status and otherwise ignored: a failed read reads as nothing, a failed
// write leaves the old item.

#include "platform/Value.h"

class DBKeychain {
public:
    // The stored dictionary, or null (no item, or one that cannot be read).
    static platform::Value credentials();
    static void setCredentials(const platform::Value& credentials);
    static void deleteCredentials();

private:
    static platform::Value baseQuery();
};
