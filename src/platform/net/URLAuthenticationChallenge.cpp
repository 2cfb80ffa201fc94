/*
 * Gives every copy of a challenge one shared answer, so that only the first of useCredential,
 * continueWithoutCredential or cancel reaches the connection's handler, from whichever copy and
 * thread it comes. Each copy holds the same Answer block through a shared pointer, and its atomic
 * flag decides which call wins. toValue flattens the protection space, the failure count and the
 * response's status code into one dictionary.
 */
#include "URLAuthenticationChallenge.h"

#include <atomic>

namespace platform {

// Shared by every copy of the challenge, so answering through any copy marks all of them answered.
struct URLAuthenticationChallenge::Answer {
    std::atomic<bool> given{false};
    AnswerHandler handler;
};

Value URLProtectionSpace::toValue() const {
    Value v = Value::dictionary({{"host", host_},
                                 {"port", port_},
                                 {"protocol", protocol_},
                                 {"authenticationMethod", method_},
                                 {"isProxy", isProxy_}});
    // The key is left out, not set empty, when the space has no realm.
    if (realm_) v.set("realm", *realm_);
    return v;
}

URLAuthenticationChallenge::URLAuthenticationChallenge(URLProtectionSpace space, int previousFailureCount,
                                                       HTTPURLResponse failureResponse, AnswerHandler answer)
    : space_(std::move(space)), failures_(previousFailureCount), response_(std::move(failureResponse)),
      answer_(std::make_shared<Answer>()) {
    answer_->handler = std::move(answer);
}

void URLAuthenticationChallenge::answer(Disposition disposition, std::optional<URLCredential> credential) const {
    // The exchange is a single atomic test-and-set: if two threads answer at once, only one of
    // them sees false and goes on.
    if (answer_->given.exchange(true)) return;
    // The handler runs from a local, outside the shared block; with no handler the answer is still
    // recorded as given.
    AnswerHandler handler = std::move(answer_->handler);
    if (handler) handler(disposition, std::move(credential));
}

void URLAuthenticationChallenge::useCredential(const URLCredential& credential) const {
    answer(Disposition::UseCredential, credential);
}

void URLAuthenticationChallenge::continueWithoutCredential() const {
    answer(Disposition::ContinueWithoutCredential, std::nullopt);
}

void URLAuthenticationChallenge::cancel() const { answer(Disposition::Cancel, std::nullopt); }

bool URLAuthenticationChallenge::isAnswered() const { return answer_->given.load(); }

Value URLAuthenticationChallenge::toValue() const {
    Value v = space_.toValue();
    v.set("previousFailureCount", failures_);
    v.set("statusCode", response_.statusCode());
    return v;
}

}  // namespace platform
