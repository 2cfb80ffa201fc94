#pragma once

// Internal to the platform's libcurl users (URL loading, mail submission):
// a transfer's TLS verification from a ServerTrust.

#include <curl/curl.h>

#include "ServerTrust.h"

namespace platform::detail {

// The peer's chain and name are always verified. With roots to give (pinned
// anchors, or the system store plus the additional CA file) only those
// count; otherwise libcurl uses the system store as it finds it. A pinned
// transfer reuses no TLS session of another trust setting.
void applyServerTrust(CURL* easy, const ServerTrust& trust);

}  // namespace platform::detail
