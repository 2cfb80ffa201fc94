#include "Kravlo.h"

#include <fmt/format.h>

#include "KravloException.h"
#include "platform/Log.h"

namespace {

std::atomic<bool> gDebugMode{false};
std::atomic<bool> gWeftalPresent{false};

std::shared_ptr<Kravlo>& instanceSlot() {
    static std::shared_ptr<Kravlo> instance = std::make_shared<Kravlo>();
    return instance;
}

std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

void debugLog(std::string_view line) {
    if (gDebugMode.load()) platform::log("{}", line);
}

}  // namespace

std::shared_ptr<Kravlo> Kravlo::sharedInstance() {
    std::lock_guard lock(instanceMutex());
    return instanceSlot();
}

void Kravlo::resetForTesting() {
    std::lock_guard lock(instanceMutex());
    instanceSlot() = std::make_shared<Kravlo>();
    gDebugMode = false;
    gWeftalPresent = false;
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey) {
    return startWithAPIKey(apiKey, std::weak_ptr<KravloDelegate>());
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey, double delay) {
    return startWithAPIKey(apiKey, std::weak_ptr<KravloDelegate>(), delay);
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate) {
    return startWithAPIKey(apiKey, std::move(delegate), kDefaultStartDelay);
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate,
                                                double delay) {
    return startWithAPIKey(apiKey, std::move(delegate), delay, KravloEnvironment{});
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate,
                                                double delay, const KravloEnvironment& environment) {
    auto shared = sharedInstance();
    if (!delegate.expired()) {
        std::lock_guard lock(shared->mutex_);
        shared->delegate_ = std::move(delegate);
    }
    shared->initializeWithAPIKey(apiKey, delay, environment);
    return shared;
}

void Kravlo::initializeWithAPIKey(std::string_view apiKey, double delay, const KravloEnvironment& environment) {
    if (apiKey.empty()) {
        const char* product = gWeftalPresent ? "Weftal" : "Kravlo";
        throw KravloException(fmt::format("{}Exception", product),
                              fmt::format("{} cannot start with the API key '{}'", product, apiKey));
    }
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            started_ = true;
            apiKey_ = std::string(apiKey);
            delay_ = delay;
            environment_ = environment;
            debugLog(fmt::format("[Kravlo] Welcome to Kravlo {}", version()));
            return;
        }
    }
    debugLog(
        "[Kravlo] startWithAPIKey: called more than once. startWithAPIKey: should only be called once, at app launch "
        "time. This call is being ignored.");
}

void Kravlo::setDebugMode(bool on) { gDebugMode = on; }
bool Kravlo::debugMode() { return gDebugMode.load(); }

void Kravlo::debugLog(std::string_view line) { ::debugLog(line); }
void Kravlo::setWeftalPresent(bool present) { gWeftalPresent = present; }
bool Kravlo::weftalPresent() { return gWeftalPresent.load(); }

std::string Kravlo::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

bool Kravlo::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

double Kravlo::startDelay() const {
    std::lock_guard lock(mutex_);
    return delay_;
}

KravloEnvironment Kravlo::environment() const {
    std::lock_guard lock(mutex_);
    return environment_;
}

std::shared_ptr<KravloDelegate> Kravlo::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}
