#pragma once

// One request of the crash reporter's web client: method, path (or a whole
// URL), query parameters, headers and multipart form fields, turned into a
// platform URL request with a 15-second time-out.
//
// The multipart body's boundary is "AaB03x" followed by 16 random hex
// digits, chosen again should it occur inside any part, so that no report
// or event file can cut its own upload short. Field and file names enter
// the Content-Disposition lines with '"', CR and LF percent-encoded, so a
// name can never add a header or a part of its own.
//
// protectionSpaceHandler adds a check of the server to the platform's TLS
// verification, which is always done in full: it is asked once the server
// has been verified, and answering false refuses the server. Nothing can
// make an untrusted certificate acceptable.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/URLProtectionSpace.h"
#include "platform/net/URLRequest.h"

// One form field: a text, or a file part with its MIME type (none:
// "application/octet-stream") and file name.
struct CLSFormRecord {
    std::string field;
    std::variant<std::string, platform::Data> value;
    std::optional<std::string> mimeType;
    std::optional<std::string> fileName;
};

class CLSWebRequest {
public:
    static constexpr double kTimeoutInterval = 15.0;
    static constexpr std::string_view kBoundaryStem = "AaB03x";

    using ProtectionSpaceHandler = std::function<bool(const platform::URLProtectionSpace&)>;

    static std::shared_ptr<CLSWebRequest> requestWithMethod(std::string method, std::string path);
    explicit CLSWebRequest(std::string method);

    const std::string& method() const { return method_; }
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // The absolute URL; none: the client resolves the path against its base.
    const std::optional<platform::URL>& URL() const { return url_; }
    void setURL(std::optional<platform::URL> url) { url_ = std::move(url); }
    // The query parameters (a dictionary of texts).
    const platform::Value& parameters() const { return parameters_; }
    void setParameters(platform::Value parameters) { parameters_ = std::move(parameters); }
    const platform::HTTPHeaderFields& customHeaders() const { return headers_; }
    const std::optional<std::vector<CLSFormRecord>>& formFields() const { return formFields_; }
    const ProtectionSpaceHandler& protectionSpaceHandler() const { return protectionSpaceHandler_; }
    void setProtectionSpaceHandler(ProtectionSpaceHandler handler) { protectionSpaceHandler_ = std::move(handler); }

    // Sets (or replaces) a header.
    void addValue(std::string_view value, std::string_view field);
    // Adds each header the request does not have yet.
    void addHeaders(const platform::HTTPHeaderFields& headers);

    // A text field.
    void addValueForFormField(std::string value, std::string field);
    // A file part.
    void addData(platform::Data data, std::optional<std::string> mimeType, std::string fileName, std::string field);
    // A text field per entry of a dictionary.
    void setFormData(const platform::Value& dictionary);
    // A text field per entry, named "prefix[key]".
    void addValueForFormFromDict(const platform::Value& dictionary, std::string_view prefix = {});
    void addFormRecord(CLSFormRecord record);

    // The URL's text with the query: "?k=v&k2=v2", keys and values escaped
    // with CLSWebClient::escapeURLString, no trailing "&".
    std::string fullURL() const;
    // The multipart body (none without form fields); sets the request's
    // "Content-Type" to "multipart/form-data; boundary=...".
    std::optional<platform::Data> formData();
    // The boundary of the last formData().
    const std::string& boundary() const { return boundary_; }
    // The platform request: fullURL, reloading ignoring caches, 15 s, the
    // method, the form body, every custom header. None when the URL is not
    // a URL.
    std::optional<platform::URLRequest> URLRequest();

private:
    std::string method_;
    std::string path_;
    std::optional<platform::URL> url_;
    platform::Value parameters_;
    platform::HTTPHeaderFields headers_;
    std::optional<std::vector<CLSFormRecord>> formFields_;
    ProtectionSpaceHandler protectionSpaceHandler_;
    std::string boundary_;
};
