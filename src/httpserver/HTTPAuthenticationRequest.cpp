#include "HTTPAuthenticationRequest.h"

#include <algorithm>
#include <vector>

#include "platform/Text.h"

namespace {

using platform::equalsIgnoringASCIICase;
using platform::hasPrefixIgnoringASCIICase;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view trim(std::string_view s) { return platform::trimASCIIWhitespace(s); }

// One name=value parameter of an authorization header.
struct Parameter {
    std::string_view name;
    std::string_view raw;  // as written, trimmed; a quoted value keeps its quotes
    bool quoted = false;
    std::string value;     // the value with quotes and escapes removed
};

// Splits "Scheme a=1, b="x, y", c=\"q\"" into its parameters. A leading
// token that is not followed by "=" is the scheme word and is skipped.
std::vector<Parameter> parseParameters(std::string_view header) {
    std::vector<Parameter> params;
    std::size_t i = 0;
    const std::size_t n = header.size();
    while (i < n) {
        while (i < n && (isBlank(header[i]) || header[i] == ',')) ++i;
        if (i >= n) break;
        const std::size_t nameStart = i;
        while (i < n && header[i] != '=' && header[i] != ',' && !isBlank(header[i])) ++i;
        std::string_view name = header.substr(nameStart, i - nameStart);
        std::size_t j = i;
        while (j < n && isBlank(header[j])) ++j;
        if (j >= n || header[j] != '=') {
            // A bare token: the scheme word at the start, or a stray token
            // (token68 credentials, garbage) that names no parameter.
            i = j;
            continue;
        }
        i = j + 1;  // past "="
        while (i < n && isBlank(header[i])) ++i;
        Parameter p;
        p.name = name;
        const std::size_t rawStart = i;
        if (i < n && header[i] == '"') {
            p.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = header[i];
                if (c == '\\' && i + 1 < n) {
                    p.value.push_back(header[i + 1]);
                    i += 2;
                } else if (c == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    p.value.push_back(c);
                    ++i;
                }
            }
            if (!closed) p.quoted = false;  // an unterminated quote is not a quoted value
            p.raw = trim(header.substr(rawStart, i - rawStart));
            // Anything between the closing quote and the next comma belongs to no value.
            while (i < n && header[i] != ',') ++i;
        } else {
            while (i < n && header[i] != ',') ++i;
            p.raw = trim(header.substr(rawStart, i - rawStart));
            p.value = std::string(p.raw);
        }
        params.push_back(std::move(p));
    }
    return params;
}

const Parameter* findParameter(const std::vector<Parameter>& params, std::string_view name) {
    for (const Parameter& p : params)
        if (equalsIgnoringASCIICase(p.name, name)) return &p;
    return nullptr;
}

}  // namespace

std::optional<std::string> HTTPAuthenticationRequest::quotedSubHeaderFieldValue(std::string_view name,
                                                                                std::string_view headerValue) {
    const auto params = parseParameters(headerValue);
    const Parameter* p = findParameter(params, name);
    if (!p || !p->quoted) return std::nullopt;
    return p->value;
}

std::optional<std::string> HTTPAuthenticationRequest::nonquotedSubHeaderFieldValue(std::string_view name,
                                                                                   std::string_view headerValue) {
    const auto params = parseParameters(headerValue);
    const Parameter* p = findParameter(params, name);
    if (!p || p->raw.empty()) return std::nullopt;
    return std::string(p->raw);
}

HTTPAuthenticationRequest::HTTPAuthenticationRequest(std::optional<std::string_view> authorizationHeader) {
    if (!authorizationHeader) return;
    const std::string_view header = *authorizationHeader;
    isBasic_ = hasPrefixIgnoringASCIICase(header, "Basic ");
    isDigest_ = hasPrefixIgnoringASCIICase(header, "Digest ");

    if (isBasic_) base64Credentials_ = std::string(trim(header.substr(6)));

    if (isDigest_) {
        username_ = quotedSubHeaderFieldValue("username", header);
        realm_ = quotedSubHeaderFieldValue("realm", header);
        nonce_ = quotedSubHeaderFieldValue("nonce", header);
        uri_ = quotedSubHeaderFieldValue("uri", header);
        // qop and nc are tokens, but some clients quote qop.
        qop_ = nonquotedSubHeaderFieldValue("qop", header);
        if (qop_ && qop_->starts_with('"')) qop_ = quotedSubHeaderFieldValue("qop", header);
        nc_ = nonquotedSubHeaderFieldValue("nc", header);
        cnonce_ = quotedSubHeaderFieldValue("cnonce", header);
        response_ = quotedSubHeaderFieldValue("response", header);
        algorithm_ = nonquotedSubHeaderFieldValue("algorithm", header);
        if (algorithm_ && algorithm_->starts_with('"')) algorithm_ = quotedSubHeaderFieldValue("algorithm", header);
    }
}
