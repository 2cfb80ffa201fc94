#pragma once

// A server (401) or proxy (407) asks for credentials. The connection hands
// the challenge to its delegate (URLConnectionDelegate::
// didReceiveAuthenticationChallenge), which answers once, at once or later
// from any thread:
// - useCredential: the request goes again with the credential ("Authorization"
//   or "Proxy-Authorization"); a wrong one brings the next challenge with a
//   higher previousFailureCount();
// - continueWithoutCredential: the 401/407 answer is delivered as the
//   response, with its body;
// - cancel: the load fails with -1012 (kURLErrorUserCancelledAuthentication).
// The first answer counts; later ones, and answers after the load ended,
// are ignored. Copies of a challenge share its answer.

#include <functional>
#include <memory>
#include <optional>

#include "HTTPURLResponse.h"
#include "URLCredential.h"
#include "URLProtectionSpace.h"
#include "platform/Value.h"

namespace platform {

class URLAuthenticationChallenge {
public:
    enum class Disposition { UseCredential, ContinueWithoutCredential, Cancel };
    using AnswerHandler = std::function<void(Disposition, std::optional<URLCredential>)>;

    // Made by the connection; `answer` runs once, for the first answer.
    URLAuthenticationChallenge(URLProtectionSpace space, int previousFailureCount, HTTPURLResponse failureResponse,
                               AnswerHandler answer);

    const URLProtectionSpace& protectionSpace() const { return space_; }
    // How many credentials for this space the connection has sent and seen
    // refused.
    int previousFailureCount() const { return failures_; }
    const HTTPURLResponse& failureResponse() const { return response_; }

    void useCredential(const URLCredential& credential) const;
    void continueWithoutCredential() const;
    void cancel() const;
    // True once answered.
    bool isAnswered() const;

    // The protection space's dictionary plus "previousFailureCount" and
    // "statusCode", for error user info.
    Value toValue() const;

private:
    struct Answer;
    void answer(Disposition disposition, std::optional<URLCredential> credential) const;

    URLProtectionSpace space_;
    int failures_;
    HTTPURLResponse response_;
    std::shared_ptr<Answer> answer_;
};

}  // namespace platform
