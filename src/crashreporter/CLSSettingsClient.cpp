/*
 * Builds and sends the crash reporter's requests to its service: the settings fetch, the
 * application configuration, crash report and invalid record uploads, and batched event file
 * uploads. Each public request first checks its target with isUsableURL and answers -3 without any
 * network work when that check fails. It then adds the API key header, reads any files through
 * readFile, and hands the request to webClient(). Answers are turned into the completion's value:
 * settings requests map them inline, and both upload kinds share mapUploadAnswer.
 */
#include "CLSSettingsClient.h"

#include <fmt/format.h>

#include "Kravlo.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A regular file to upload, never read through a link (the last component
// is opened without following one) and at most kMaximumUploadBytes long.
std::optional<platform::Data> readFile(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last component is a link, and O_NONBLOCK keeps a
    // FIFO from blocking the open so the S_ISREG check can reject it.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // Checking the opened descriptor rather than the path ties the type and size checks to the
    // very file that is read.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > CLSSettingsClient::kMaximumUploadBytes)
        return std::nullopt;
    platform::Data data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    // Reads in 64 KiB chunks until end of file instead of trusting st_size, because the file can
    // change after fstat.
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // Checking again while reading stops a file that grew past kMaximumUploadBytes after
        // fstat, so at most that many bytes are ever held.
        if (data.size() + static_cast<std::size_t>(n) > CLSSettingsClient::kMaximumUploadBytes) return std::nullopt;
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

}  // namespace

CLSSettingsClient::CLSSettingsClient(platform::URL baseURL) : CLSClientBase(std::move(baseURL)) {}

bool CLSSettingsClient::isUsableURL(const std::optional<platform::URL>& url) {
    // Needs a value, the "https" scheme and a non-empty host, so a missing URL, plain http or
    // "https:" with no host all count as unusable.
    return url && url->scheme() == "https" && !url->host().empty();
}

std::shared_ptr<CLSIcon> CLSSettingsClient::iconOfDelegate() const {
    const auto d = settingsDelegate();
    return d ? d->icon() : nullptr;
}

std::optional<platform::Data> CLSSettingsClient::eventData() const {
    const auto d = settingsDelegate();
    // With no settings delegate the list is empty, so no event data is sent.
    const auto events = d ? d->eventArray() : std::vector<std::map<std::string, std::string>>{};
    platform::log("[CT] events {}.", events.size());
    if (events.empty()) return std::nullopt;
    return headerDataForArray(events);
}

void CLSSettingsClient::removeInstallEventKey() {
    if (const auto d = settingsDelegate()) d->removeInstallEventKey();
}

std::string CLSSettingsClient::settingsPath() const {
    const auto d = delegate();
    // Example: bundle "com.a" and build "7" with no short version, no icon and instance "i" give
    // "/spi/v2/platforms/ios/apps/com.a/settings?build_version=7&instance=i".
    std::string path = fmt::format("/spi/v2/platforms/{}/apps/{}/settings", "ios",
                                   CLSWebClient::escapeURLString(d ? d->bundleId() : ""));
    path += "?build_version=" + CLSWebClient::escapeURLString(d ? d->bundleVersion() : "");
    if (auto shortVersion = d ? d->shortBundleVersion() : std::nullopt) {
        path += "&display_version=" + CLSWebClient::escapeURLString(*shortVersion);
    }
    path += "&instance=" + CLSWebClient::escapeURLString(instanceIdentifier());
    // The icon hash is sent only when a delegate icon exists and its hash is not empty.
    if (auto icon = iconOfDelegate(); icon && !icon->dataHash().empty()) {
        path += "&icon_hash=" + CLSWebClient::escapeURLString(icon->dataHash());
    }
    return path;
}

void CLSSettingsClient::loadSettingsWithCompletion(SettingsCompletion completion) {
    // Only the base URL is checked; the settings path is appended to it.
    if (!isUsableURL(webClient()->URL())) {
        if (completion) completion(std::unexpected(error(-3, "The settings URL is missing or not https")));
        return;
    }
    const std::string path = settingsPath();
    Kravlo::debugLog(fmt::format("[Kravlo] Settings url string: '{}{}'", webClient()->URL().absoluteString(), path));
    auto request = CLSWebRequest::requestWithMethod("GET", path);
    // Event data is attached only once the crash-time context exists; removeInstallEventKey below
    // follows the same rule.
    if (CLSContextIsInitialized()) {
        if (auto events = eventData()) request->addValue(headerValue(*events), "X-KRAVLO-E");
    }
    if (auto identification = identificationData()) {
        request->addValue(headerValue(*identification), "X-KRAVLO-D");
        Kravlo::debugLog("[Kravlo] header data added.");
    }
    {
        const auto d = delegate();
        // Without a delegate the device state header is "0".
        request->addValue(std::to_string(d ? d->deviceState() : 0), "X-KRAVLO-DEVICE-STATE");
    }
    request->addValue(delegateAPIKey(), "X-KRAVLO-API-KEY");
    webClient()->startRequest(request, [this, completion](std::shared_ptr<CLSWebResponse> response) {
        Kravlo::debugLog(fmt::format("[Kravlo] Settings response: {{status: {}, error: {}}}", response->statusCode(),
                             response->error() ? response->error()->description() : "(null)"));
        // The request is still sent and logged when there is no completion; only the mapping is
        // skipped.
        if (!completion) return;
        // A transport error is handed on; a body that did not parse is
        // an unusable answer like any other.
        if (response->error() && response->error()->domain == platform::kURLErrorDomain) {
            completion(std::unexpected(*response->error()));
        } else if (response->wasSuccessful() && response->body().isDictionary()) {
            // The install event key is removed only after a successful dictionary answer, so a
            // failed fetch leaves it in place for the next request.
            if (CLSContextIsInitialized()) removeInstallEventKey();
            completion(response->body());
        } else if (response->error()) {
            completion(std::unexpected(
                error(-1, "The settings answer cannot be used: " + response->error()->localizedDescription())));
        } else {
            completion(std::unexpected(error(-1, fmt::format("The settings answer cannot be used: status {}, "
                                                             "and no dictionary",
                                                             response->statusCode()))));
        }
    });
}

void CLSSettingsClient::configureApplicationUsingURL(const std::optional<platform::URL>& url, bool asNewApp,
                                                     Completion completion) {
    if (!isUsableURL(url)) {
        Kravlo::debugLog("[Kravlo] [Client] configure URL invalid");
        if (completion) completion(error(-3, "The configuration URL is missing or not https"));
        return;
    }
    const auto d = delegate();
    // POST registers a new app and PUT updates an existing one. The empty path is replaced by
    // setURL with the full configuration URL.
    auto request = CLSWebRequest::requestWithMethod(asNewApp ? "POST" : "PUT", "");
    request->setURL(url);
    request->addValueForFormField(d ? d->bundleId() : "", "app[identifier]");
    request->addValueForFormField(instanceIdentifier(), "app[instance_identifier]");
    request->addValueForFormField(d ? d->applicationName() : "", "app[name]");
    request->addValueForFormField(d ? d->bundleVersion() : "", "app[build_version]");
    request->addValueForFormField(d ? d->shortBundleVersion().value_or("") : "", "app[display_version]");
    request->addValueForFormField(d ? d->minimumSDKVersion() : "", "app[minimum_sdk_version]");
    request->addValueForFormField(d ? d->builtSDKVersion() : "", "app[built_sdk_version]");
    // Each library becomes a field named like "app[build][libraries][name]" holding its version.
    for (const auto& [library, version] : kitVersions_) {
        request->addValueForFormField(version, fmt::format("{}[{}]", "app[build][libraries]", library));
    }
    // Each slice adds an arch field then a uuid field under the same repeated names, so the pairs
    // are matched by their order.
    for (const auto& [architecture, uuid] : d ? d->executableSlices() : std::map<std::string, std::string>{}) {
        request->addValueForFormField(architecture, "app[slices][][arch]");
        request->addValueForFormField(uuid, "app[slices][][uuid]");
    }
    if (auto icon = iconOfDelegate()) {
        request->addValueForFormField(icon->dataHash(), "app[icon][hash]");
        request->addValueForFormField(icon->prerendered() ? "true" : "false", "app[icon][prerendered]");
        // Icon width and height are sent as whole numbers, because the cast drops any fraction.
        request->addValueForFormField(fmt::format("{}", static_cast<unsigned long>(icon->width())), "app[icon][width]");
        request->addValueForFormField(fmt::format("{}", static_cast<unsigned long>(icon->height())), "app[icon][height]");
        request->addData(icon->data(), "image/png", "icon.png", "app[icon][data]");
    }
    request->addValue(delegateAPIKey(), "X-KRAVLO-API-KEY");
    webClient()->startRequest(request, [completion](std::shared_ptr<CLSWebResponse> response) {
        if (!completion) return;
        // Here any transport or other error is passed on unchanged; only an answer that was not
        // successful and has no error becomes -2.
        if (response->wasSuccessful()) completion(std::nullopt);
        else if (response->error()) completion(*response->error());
        else completion(error(-2, "The configuration was not accepted"));
    });
}

void CLSSettingsClient::submitCLSFileAtPath(const std::filesystem::path& path, const std::optional<platform::URL>& url,
                                            Completion completion) {
    // Sends an ordinary crash report, with no invalid-session header.
    submitCLSFileAtPath(path, url, false, std::move(completion));
}

void CLSSettingsClient::submitInvalidRecordAtPath(const std::filesystem::path& path,
                                                  const std::optional<platform::URL>& url, Completion completion) {
    // Same upload as a crash report, but with the X-KRAVLO-INVALID-SESSION header set to "1".
    submitCLSFileAtPath(path, url, true, std::move(completion));
}

namespace {

void mapUploadAnswer(const std::shared_ptr<CLSWebResponse>& response, const CLSSettingsClient::Completion& completion) {
    if (!completion) return;
    // The order matters: an attached error wins over the status code. Then 404 gives -5, and any
    // other answer that wasSuccessful rejects gives -6.
    if (response->error()) completion(*response->error());
    else if (response->statusCode() >= 400 && response->statusCode() <= 499) {
        completion(CLSClientBase::error(-5, fmt::format("The service refused the upload ({})", response->statusCode())));
    } else if (!response->wasSuccessful()) {
        completion(CLSClientBase::error(-6, fmt::format("The upload failed ({})", response->statusCode())));
    } else {
        completion(std::nullopt);
    }
}

}  // namespace

void CLSSettingsClient::submitCLSFileAtPath(const std::filesystem::path& path, const std::optional<platform::URL>& url,
                                            bool asInvalid, Completion completion) {
    if (!isUsableURL(url)) {
        Kravlo::debugLog("[Kravlo] [Client] submission URL invalid");
        if (completion) completion(error(-3, "The submission URL is missing or not https"));
        return;
    }
    // The file is read before the request is built, so a file that cannot be read sends nothing.
    auto data = readFile(path);
    if (!data) {
        Kravlo::debugLog(fmt::format("[Kravlo] [Client] Could not read data from {}", path.string()));
        if (completion) completion(error(-4, "Could not read " + path.string()));
        return;
    }
    auto request = CLSWebRequest::requestWithMethod("POST", "");
    request->setURL(url);
    if (asInvalid) request->addValue("1", "X-KRAVLO-INVALID-SESSION");
    request->addValue(delegateAPIKey(), "X-KRAVLO-API-KEY");
    // Example: "abc.clsrecord" is sent with identifier "abc" and file name "abc.clsrecord".
    request->addValueForFormField(path.stem().string(), "report[identifier]");
    request->addData(std::move(*data), "application/octet-stream", path.filename().string(), "report[file]");
    // The name is copied into the callback so the log does not depend on the caller's path after
    // this call returns.
    const std::string name = path.filename().string();
    webClient()->startRequest(request, [completion, name](std::shared_ptr<CLSWebResponse> response) {
        Kravlo::debugLog(fmt::format("[Kravlo] Submission response: {{status: {}, error: {}}}", response->statusCode(),
                             response->error() ? response->error()->description() : "(null)"));
        Kravlo::debugLog(fmt::format("[Kravlo] Submitted crash report with file name: \"{}\", request-id: {}", name,
                             response->responseHeaders().value("X-Request-Id").value_or("<none received>")));
        mapUploadAnswer(response, completion);
    });
}

void CLSSettingsClient::submitEventLogFilesAtPaths(const std::vector<std::filesystem::path>& paths,
                                                   const std::optional<platform::URL>& url, Completion completion) {
    // The URL is checked before the list, so an empty list with an unusable URL still yields -3.
    if (!isUsableURL(url)) {
        Kravlo::debugLog("[Kravlo] [Client] submision URL invalid");
        if (completion) completion(error(-3, "The submission URL is missing or not https"));
        return;
    }
    // An empty list completes as a success and sends no request.
    if (paths.empty()) {
        if (completion) completion(std::nullopt);
        return;
    }
    auto request = CLSWebRequest::requestWithMethod("POST", "");
    request->setURL(url);
    request->addValue(delegateAPIKey(), "X-KRAVLO-API-KEY");
    for (const auto& path : paths) {
        auto data = readFile(path);
        // One unreadable file fails the whole batch with -4 before anything is sent.
        if (!data) {
            if (completion) completion(error(-4, "Could not read " + path.string()));
            return;
        }
        const std::string name = path.filename().string();
        // Each part uses the file's own name both as its form field and as its file name.
        request->addData(std::move(*data), "application/vnd.kravlo.ios.events", name, name);
    }
    webClient()->startRequest(request, [completion](std::shared_ptr<CLSWebResponse> response) {
        mapUploadAnswer(response, completion);
    });
}
