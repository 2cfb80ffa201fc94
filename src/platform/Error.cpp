/*
 * Builds Error values from a domain, a code and a dictionary userInfo, plus Exception objects
 * whose what_ text joins name and reason. localizedDescription() uses the description stored in
 * userInfo first, then a provider registered for the domain in a process-wide map, then a generic
 * sentence. description() adds domain, code and any userInfo to that text.
 */
#include "Error.h"

#include <cstring>
#include <map>
#include <mutex>
#include <fmt/format.h>

namespace platform {

Error::Error(std::string d, std::int64_t c, Value info)
    : domain(std::move(d)), code(c), userInfo(info.isDictionary() ? std::move(info) : Value::dictionary()) {}

Error Error::withDescription(std::string domain, std::int64_t code, std::string description) {
    Value info = Value::dictionary();
    info.set(kLocalizedDescriptionKey, std::move(description));
    return Error(std::move(domain), code, std::move(info));
}

Error Error::posix(int err, std::string_view path) {
    Value info = Value::dictionary();
    info.set(kLocalizedDescriptionKey, std::string(std::strerror(err)));
    if (!path.empty()) info.set(kFilePathErrorKey, std::string(path));
    return Error(std::string(kPOSIXErrorDomain), err, std::move(info));
}

namespace {

struct Providers {
    std::mutex mutex;
    // std::less<> allows lookup by string_view without building a std::string.
    std::map<std::string, Error::DescriptionProvider, std::less<>> byDomain;
};

Providers& providers() {
    static Providers shared;
    return shared;
}

}  // namespace

void Error::setDescriptionProvider(std::string_view domain, DescriptionProvider provider) {
    auto& p = providers();
    std::lock_guard lock(p.mutex);
    // A later call for the same domain replaces the earlier provider.
    p.byDomain[std::string(domain)] = provider;
}

std::string Error::localizedDescription() const {
    if (const Value* d = userInfo.get(kLocalizedDescriptionKey); d && d->isString()) return d->asString();
    DescriptionProvider provider = nullptr;
    {
        auto& p = providers();
        std::lock_guard lock(p.mutex);
        if (auto it = p.byDomain.find(domain); it != p.byDomain.end()) provider = it->second;
    }
    if (provider) {
        // An empty answer from the provider falls through to the generic sentence.
        if (auto sentence = provider(code)) return *sentence;
    }
    // Domain "Net" with code 7 gives "The operation couldn’t be completed. (Net error 7.)".
    return fmt::format("The operation couldn\u2019t be completed. ({} error {}.)", domain, code);
}

std::string Error::description() const {
    std::string out = fmt::format("Error Domain={} Code={} \"{}\"", domain, code, localizedDescription());
    if (userInfo.size() > 0) out += " UserInfo=" + userInfo.description();
    return out;
}

Exception::Exception(std::string name, std::string reason, Value userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {
    // what_ is built once here, so the text what() returns stays valid for the exception's life.
    what_ = name_ + ": " + reason_;
}

}  // namespace platform
