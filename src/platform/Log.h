#pragma once

// The system log: formatted lines to standard error, one per call, safe from
// any thread. Tests can capture the lines instead (LogCapture).
//
// Log lines carry names and text from outside (file names, service
// listings, server replies, request headers), and the log may be a
// terminal. So every line is written with its control characters escaped
// (escapedForTerminal: "\n", "\x1B", "\u202E", ...): whatever it holds,
// one call writes exactly one line, which can neither start a forged line of
// its own nor drive a terminal that shows the log. A message of several
// lines is several calls. LogCapture receives the lines escaped, as written.
//
// Secrets never reach the log in the clear: use the redaction helpers for
// header values and token fields before logging them.

#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

#include "Value.h"

namespace platform {

void logLine(std::string_view line);

template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

// While an instance lives, log lines are collected (and not written to
// standard error). Captures nest; the innermost one receives the lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // True when some captured line contains the text.
    bool contains(std::string_view text) const;
    void clear();

private:
    friend void logLine(std::string_view);
    std::vector<std::string> lines_;
    LogCapture* outer_ = nullptr;
};

// Redaction of secrets.
inline constexpr std::string_view kRedacted = "<redacted>";

// True for headers whose values are credentials: Authorization,
// Proxy-Authorization, Cookie, Set-Cookie (case ignored).
bool isSecretHeader(std::string_view name);
// True for field names that hold credentials: access_token, refresh_token,
// password, client_secret, oauth_signature, code, ... (case ignored; also
// matches names ending in "token" or "secret").
bool isSecretField(std::string_view name);
// The value to log for a header: the value itself, or kRedacted for secret
// headers ("Authorization: Bearer <redacted>" keeps the scheme word).
std::string redactHeaderValue(std::string_view name, std::string_view value);
// A deep copy of a dictionary (or array) with the values of secret fields
// replaced by kRedacted.
Value redactSecrets(const Value& value);
// A query string or form body ("a=1&access_token=x") with secret fields
// redacted.
std::string redactQuery(std::string_view query);

}  // namespace platform
