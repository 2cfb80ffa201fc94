#pragma once

// What a signed load answered: the platform response and the OAuth values
// found in its body ("oauth_token", "oauth_problem", ...).

#include <optional>

#include "platform/Value.h"
#include "platform/net/HTTPURLResponse.h"

class MPOAuthURLResponse {
public:
    const std::optional<platform::HTTPURLResponse>& urlResponse() const { return urlResponse_; }
    void setUrlResponse(std::optional<platform::HTTPURLResponse> response) { urlResponse_ = std::move(response); }
    // A dictionary of texts (empty until a body is inspected).
    const platform::Value& oauthParameters() const { return oauthParameters_; }
    void setOauthParameters(platform::Value parameters) { oauthParameters_ = std::move(parameters); }

private:
    std::optional<platform::HTTPURLResponse> urlResponse_;
    platform::Value oauthParameters_ = platform::Value::dictionary();
};

// The text encoding a response names ("charset", lower case), "utf-8" when
// it names none or one this system cannot decode (it decodes UTF-8,
// US-ASCII and ISO-8859-1).
std::string responseEncoding(const platform::HTTPURLResponse& response);
// The body as UTF-8 text, decoded by the response's encoding.
std::string responseString(const platform::Data& body, const std::string& encoding);
