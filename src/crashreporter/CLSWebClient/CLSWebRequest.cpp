/*
 * Holds a request's method, path, URL, query parameters, headers and form parts, and builds the
 * platform URLRequest from them. Form records are collected through addValueForFormField and
 * addData. formData writes them as a multipart body with a fresh boundary and sets the matching
 * Content-Type header, so URLRequest calls it before copying the headers. fullURL appends the
 * parameters as a percent-escaped query.
 */
#include "CLSWebRequest.h"

#include <fmt/format.h>

#include "CLSWebClient.h"
#include "platform/Digest.h"
#include "platform/PercentEncoding.h"
#include "platform/Random.h"

namespace {

// A name as it may stand between the quotes of a Content-Disposition line.
std::string dispositionName(std::string_view name) {
    std::string out;
    for (char c : name) {
        // Quote, CR and LF are escaped so that a name can neither close the quoted value nor start
        // a new header line: a"b becomes a%22b.
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

void append(platform::Data& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

bool contains(const platform::Data& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

std::shared_ptr<CLSWebRequest> CLSWebRequest::requestWithMethod(std::string method, std::string path) {
    auto request = std::make_shared<CLSWebRequest>(std::move(method));
    request->setPath(std::move(path));
    return request;
}

CLSWebRequest::CLSWebRequest(std::string method) : method_(std::move(method)) {}

void CLSWebRequest::addValue(std::string_view value, std::string_view field) { headers_.set(field, value); }

void CLSWebRequest::addHeaders(const platform::HTTPHeaderFields& headers) {
    // A name is copied only when the request does not already have it.
    for (const auto& [name, value] : headers.fields()) {
        if (!headers_.contains(name)) headers_.set(name, value);
    }
}

void CLSWebRequest::addFormRecord(CLSFormRecord record) {
    // formFields_ is created by the first record, so a request with no records has no form, and
    // formData returns nothing.
    if (!formFields_) formFields_.emplace();
    formFields_->push_back(std::move(record));
}

void CLSWebRequest::addValueForFormField(std::string value, std::string field) {
    addFormRecord({std::move(field), std::move(value), "text/plain", std::nullopt});
}

void CLSWebRequest::addData(platform::Data data, std::optional<std::string> mimeType, std::string fileName,
                            std::string field) {
    addFormRecord({std::move(field), std::move(data), std::move(mimeType), std::move(fileName)});
}

void CLSWebRequest::setFormData(const platform::Value& dictionary) {
    if (!dictionary.isDictionary()) return;
    // Each key becomes a field name and each value becomes text through toString; an argument that
    // is not a dictionary adds nothing.
    for (const auto& [key, value] : dictionary.asDictionary()) addValueForFormField(value.toString(), key);
}

void CLSWebRequest::addValueForFormFromDict(const platform::Value& dictionary, std::string_view prefix) {
    if (!dictionary.isDictionary()) return;
    for (const auto& [key, value] : dictionary.asDictionary()) {
        // Field names take the form prefix[key]: the prefix user and the key name give user[name].
        addValueForFormField(value.toString(), fmt::format("{}[{}]", prefix, key));
    }
}

std::string CLSWebRequest::fullURL() const {
    std::string text = url_ ? url_->absoluteString() : std::string();
    // No "?" is added when the parameters are empty or are not a dictionary.
    if (parameters_.isDictionary() && parameters_.size() > 0) {
        text += "?";
        std::string query;
        for (const auto& [key, value] : parameters_.asDictionary()) {
            query += fmt::format("{}={}&", CLSWebClient::escapeURLString(key),
                                 CLSWebClient::escapeURLString(value.toString()));
        }
        // The loop leaves a trailing "&"; the query is not empty here because size() > 0, so
        // "a=1&b=2&" becomes "a=1&b=2".
        query.pop_back();
        text += query;
    }
    return text;
}

std::optional<platform::Data> CLSWebRequest::formData() {
    if (!formFields_ || formFields_->empty()) return std::nullopt;
    // A boundary that no part holds.
    for (;;) {
        // Each round draws a new 16-hex-digit suffix until no text or data part contains the
        // boundary, so no part's own bytes can end it early.
        boundary_ = fmt::format("{}{:016x}", kBoundaryStem, platform::Random::uint64());
        bool clash = false;
        for (const auto& record : *formFields_) {
            if (const auto* data = std::get_if<platform::Data>(&record.value)) clash = clash || contains(*data, boundary_);
            else clash = clash || std::get<std::string>(record.value).find(boundary_) != std::string::npos;
        }
        if (!clash) break;
    }
    platform::Data body;
    append(body, "MIME-Version: 1.0\r\n");
    for (const auto& record : *formFields_) {
        if (const auto* text = std::get_if<std::string>(&record.value)) {
            append(body, fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n", boundary_,
                                     dispositionName(record.field)));
            append(body, "Content-Type: text/plain\r\n\r\n");
            append(body, *text);
            append(body, "\r\n");
        } else {
            const auto& data = std::get<platform::Data>(record.value);
            append(body, fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n",
                                     boundary_, dispositionName(record.field),
                                     dispositionName(record.fileName.value_or(""))));
            if (record.mimeType) {
                // A part with a MIME type also declares binary transfer encoding; a part without
                // one is sent as application/octet-stream.
                append(body, fmt::format("Content-Type: {}\r\nContent-Transfer-Encoding: binary\r\n\r\n",
                                         *record.mimeType));
            } else {
                append(body, "Content-Type: application/octet-stream\r\n\r\n");
            }
            body.insert(body.end(), data.begin(), data.end());
            append(body, "\r\n");
        }
    }
    append(body, fmt::format("--{}--\r\n", boundary_));
    // Each call draws a new boundary, so the header is set only once the boundary is final,
    // replacing any earlier Content-Type.
    addValue(fmt::format("multipart/form-data; boundary={}", boundary_), "Content-Type");
    return body;
}

std::optional<platform::URLRequest> CLSWebRequest::URLRequest() {
    auto url = platform::URL::parse(fullURL());
    if (!url) return std::nullopt;
    // Local cached data is ignored, so each request goes to the server, using the class's timeout.
    platform::URLRequest request(*url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 kTimeoutInterval);
    request.setHTTPMethod(method_);
    if (auto body = formData()) request.setHTTPBody(std::move(*body));
    // Headers are copied last, after formData has set the multipart Content-Type.
    for (const auto& [name, value] : headers_.fields()) request.setValue(value, name);
    return request;
}
