#pragma once

// Errors as values and exceptions.
//
// An Error carries a domain (reverse-DNS text, a library name, or for some
// subsystems a readable sentence), a numeric code and a user-info
// dictionary. Calls that "answer NO/nil and set an error" return
// Expected<T>; Expected<void> for calls that only succeed or fail.
//
// Exception is the base of every exception the system raises on misuse
// (ZipException, AsyncSocketException, ...): a name, a reason and user info.

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "Value.h"

namespace platform {

// Well-known user-info keys.
inline constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr std::string_view kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr std::string_view kFilePathErrorKey = "NSFilePath";
inline constexpr std::string_view kURLErrorKey = "NSErrorFailingURLStringKey";

// Domains the platform layers use.
inline constexpr std::string_view kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view kURLErrorDomain = "NSURLErrorDomain";

struct Error {
    std::string domain;
    std::int64_t code = 0;
    Value userInfo = Value::dictionary();

    Error() = default;
    Error(std::string domain, std::int64_t code, Value userInfo = Value::dictionary());
    // An error whose user info holds only a localized description.
    static Error withDescription(std::string domain, std::int64_t code, std::string description);
    // An error in the POSIX domain for errno value err, with the path (if
    // any) and strerror text in its user info.
    static Error posix(int err, std::string_view path = {});

    // The user info's description; else the sentence the error's domain
    // gives for its code (setDescriptionProvider), as an error made from a
    // domain and a code alone reads to a person; else the platform's
    // generic sentence "The operation couldn’t be completed. (<domain>
    // error <code>.)".
    std::string localizedDescription() const;
    // The sentences of a domain's codes (nothing: no sentence for that
    // code). The layer that owns a domain registers its provider once, at
    // start.
    using DescriptionProvider = std::optional<std::string> (*)(std::int64_t code);
    static void setDescriptionProvider(std::string_view domain, DescriptionProvider provider);
    // "Error Domain=<domain> Code=<code> "<description>" UserInfo=..." as logs show it.
    std::string description() const;

    friend bool operator==(const Error& a, const Error& b) {
        return a.domain == b.domain && a.code == b.code && a.userInfo == b.userInfo;
    }
};

template <typename T>
using Expected = std::expected<T, Error>;
using Unexpected = std::unexpected<Error>;

class Exception : public std::exception {
public:
    Exception(std::string name, std::string reason, Value userInfo = Value());
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Value& userInfo() const { return userInfo_; }
    // "<name>: <reason>"
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string name_;
    std::string reason_;
    Value userInfo_;
    std::string what_;
};

}  // namespace platform
