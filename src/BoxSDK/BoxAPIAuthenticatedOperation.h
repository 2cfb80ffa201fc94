#pragma once

// An operation that carries the session's access token ("Authorization:
// Bearer <token>") and reacts when the service refuses it.
//
// The service refuses an expired or unknown token with a "WWW-Authenticate"
// field holding error="invalid_token". The operation then asks the session
// for one refresh with the token it sent (the parallel session sends one
// refresh per refused token, however many requests carried it) and fails:
// - an exact BoxAPIJSONOperation that was not sent again before fails with
//   20000, and a copy of it goes on the session's queue manager, where it
//   waits for the refresh and runs with the new token, calling the same
//   blocks again;
// - a copy refused again fails with 20002, and no refresh is asked for;
// - every other kind (downloads, uploads, subclasses of the JSON
//   operation) fails with 20001 and is not sent again.
// The refresh is queued before the copy, so the copy always finds it to
// wait for.

#include <memory>

#include "BoxAPIOperation.h"

class BoxAPIAuthenticatedOperation : public BoxAPIOperation {
public:
    unsigned timesReenqueued() const { return timesReenqueued_; }
    void setTimesReenqueued(unsigned times) { timesReenqueued_ = times; }

    // The response refused the access token.
    bool isOAuth2TokenExpired() const;
    // Asks the session for a refresh of the token this operation sent.
    void handleExpiredOAuth2Token();

protected:
    using BoxAPIOperation::BoxAPIOperation;

    // Adds the session's bearer field.
    void prepareAPIRequest() override;
    void didReceiveResponse(platform::URLConnection& connection, const platform::HTTPURLResponse& response) override;
    // The copy to send again after a refresh; none for kinds that are not
    // sent again.
    virtual std::shared_ptr<BoxAPIAuthenticatedOperation> copyToReenqueue() const { return nullptr; }

private:
    unsigned timesReenqueued_ = 0;
};
