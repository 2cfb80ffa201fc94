/*
 * Builds the response's one-line debugging text: the headers are flattened into a "{ name = value;
 * }" list, and any missing URL, body or error prints as "(null)".
 */
#include "CLSWebResponse.h"

#include <fmt/format.h>

std::string CLSWebResponse::description() const {
    std::string headers = "{";
    for (const auto& [name, value] : headers_.fields()) headers += fmt::format(" {} = {};", name, value);
    headers += " }";
    return fmt::format("{{request: {}, status: {}, body: {}, error: {}, headers: {}}}",
                       requestURL_ ? requestURL_->absoluteString() : "(null)", statusCode_,
                       body_.isNull() ? "(null)" : body_.description(), error_ ? error_->description() : "(null)",
                       headers);
}
