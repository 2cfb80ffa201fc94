/*
 * Each line is escaped, then, under one process-wide mutex, either appended to the innermost
 * LogCapture or stamped with local time, milliseconds and process id and written to standard
 * error. Captures form a stack through outer_: construction pushes, destruction pops. The
 * redaction helpers decide by lowercased name whether a header or field holds a credential, then
 * replace its value with kRedacted.
 */
#include "Log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "Text.h"

namespace platform {

namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// The innermost capture; read and written only under logMutex().
LogCapture* g_capture = nullptr;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

void logLine(std::string_view text) {
    // Escaped before locking, so the mutex covers only the append or the write.
    std::string line = escapedForTerminal(text);
    std::lock_guard lock(logMutex());
    if (g_capture) {
        g_capture->lines_.push_back(std::move(line));
        return;
    }
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    // The sub-second part: 1700000000123 ms since the epoch gives 123, printed "123"; 5 gives
    // "005".
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = fmt::format("{}.{:03d} lantrel[{}] {}\n", stamp, static_cast<int>(ms), getpid(), line);
    // One fwrite per line under the mutex keeps lines from this process's threads from
    // interleaving.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

LogCapture::LogCapture() {
    std::lock_guard lock(logMutex());
    outer_ = g_capture;
    g_capture = this;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(logMutex());
    if (g_capture == this) g_capture = outer_;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(logMutex());
    return lines_;
}

bool LogCapture::contains(std::string_view text) const {
    std::lock_guard lock(logMutex());
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

void LogCapture::clear() {
    std::lock_guard lock(logMutex());
    lines_.clear();
}

bool isSecretHeader(std::string_view name) {
    std::string n = lower(name);
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie" ||
           n == "x-api-key";
}

bool isSecretField(std::string_view name) {
    std::string n = lower(name);
    static const char* const exact[] = {"password", "passwd", "code", "oauth_signature", "oauth_verifier",
                                        "authorization", "assertion", "sid", "lsid", "auth"};
    for (const char* e : exact)
        if (n == e) return true;
    // Suffix match: "access_token" and "client_secret" match, "tokens" does not.
    return endsWith(n, "token") || endsWith(n, "secret");
}

std::string redactHeaderValue(std::string_view name, std::string_view value) {
    if (!isSecretHeader(name)) return std::string(value);
    std::string n = lower(name);
    if (n == "authorization" || n == "proxy-authorization") {
        // Keep the scheme ("Bearer", "Basic", "OAuth") so logs stay useful.
        auto space = value.find(' ');
        // "Bearer abc" has its space at 6 and becomes "Bearer <redacted>"; a value without a space
        // is redacted whole.
        if (space != std::string_view::npos) return std::string(value.substr(0, space + 1)) + std::string(kRedacted);
    }
    return std::string(kRedacted);
}

Value redactSecrets(const Value& value) {
    if (value.isDictionary()) {
        Dictionary out;
        for (const auto& [k, v] : value.asDictionary())
            out.emplace(k, isSecretField(k) && !v.isDictionary() && !v.isArray() ? Value(kRedacted) : redactSecrets(v));
        return Value(std::move(out));
    }
    if (value.isArray()) {
        Array out;
        for (const Value& v : value.asArray()) out.push_back(redactSecrets(v));
        return Value(std::move(out));
    }
    return value;
}

std::string redactQuery(std::string_view query) {
    std::string out;
    std::size_t pos = 0;
    // The "<=" makes an empty query yield one empty pair, and a trailing "&" yield an empty last
    // pair.
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view pair = query.substr(pos, amp - pos);
        std::size_t eq = pair.find('=');
        // Every pair after the first gets a leading "&": "a=1&token=x" gives
        // "a=1&token=<redacted>".
        if (!out.empty() || pos > 0) out += '&';
        if (eq != std::string_view::npos && isSecretField(pair.substr(0, eq)))
            out += std::string(pair.substr(0, eq + 1)) + std::string(kRedacted);
        else
            out += pair;
        // After the last pair amp equals the size, so pos passes it and the loop ends.
        pos = amp + 1;
    }
    return out;
}

}  // namespace platform
