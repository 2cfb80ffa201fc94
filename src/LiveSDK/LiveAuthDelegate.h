#pragma once

// What the application hears about sign-in, refresh and sign-out. The
// library holds its delegates without owning them; a delegate that has gone
// (or none at all) hears nothing.

#include <memory>

#include "LiveConstants.h"
#include "LiveConnectSession.h"
#include "platform/Error.h"
#include "platform/Value.h"

class LiveAuthDelegate {
public:
    virtual ~LiveAuthDelegate() = default;
    // The client's status and session after a sign-in, a refresh, a
    // sign-out, or the start of a client; userState as it was given.
    virtual void authCompleted(LiveConnectSessionStatus status, const std::shared_ptr<LiveConnectSession>& session,
                               const platform::Value& userState) = 0;
    // A sign-in failed (errors of LiveServicesErrorDomain, codes 1 to 3).
    virtual void authFailed(const platform::Error& error, const platform::Value& userState) {}
};
