#pragma once

// The advertising identifier. On this platform no advertising support is
// linked: sharedManager() answers nullptr, and a caller that looks for the
// support finds none. A test that needs it installs a manager of its own
// (installForTesting); uninstalling returns to none.
//
// Any thread.

#include <memory>

#include "UUID.h"

namespace platform {

class ASIdentifierManager {
public:
    // The linked manager, or nullptr when advertising support is not linked.
    static std::shared_ptr<ASIdentifierManager> sharedManager();
    static void installForTesting(std::shared_ptr<ASIdentifierManager> manager);

    ASIdentifierManager(UUID identifier, bool trackingEnabled)
        : identifier_(identifier), trackingEnabled_(trackingEnabled) {}

    // Whether the user allows advertising tracking.
    bool isAdvertisingTrackingEnabled() const { return trackingEnabled_; }
    // The device's advertising identifier; all zeros while tracking is off,
    // as the platform answers then.
    UUID advertisingIdentifier() const { return trackingEnabled_ ? identifier_ : UUID(UUID::Bytes{}); }

private:
    const UUID identifier_;
    const bool trackingEnabled_;
};

}  // namespace platform
