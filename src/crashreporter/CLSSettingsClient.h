#pragma once

// The four requests of the crash reporter to its service: the settings, the
// application configuration (with its icon), the upload of a crash report
// or an invalid record, and the upload of analytics event files.
//
// Completions run on the global queue (the web client's asynchronous road).
// Errors of the answers are in CLSClientErrorDomain:
//   -1 the settings answer was unsuccessful or not a dictionary
//   -2 the configuration was not accepted
//   -3 the target URL is missing (or is not https: keys, identifiers and
//      reports never travel in the clear)
//   -4 a file to upload could not be read (it must be a regular file of at
//      most kMaximumUploadBytes, reached without following a link at its
//      last component)
//   -5 the service answered 400-499
//   -6 any other unsuccessful answer
// A transport error is handed on as it is. Debug logs never show the
// X-KRAVLO-API-KEY, -D or -E values.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CLSClientBase.h"

class CLSSettingsClientDelegate : public CLSClientDelegate {
public:
    // The analytics events, each a dictionary of texts.
    virtual std::vector<std::map<std::string, std::string>> eventArray() const { return {}; }
    virtual void removeInstallEventKey() {}
    virtual std::shared_ptr<CLSIcon> icon() const { return nullptr; }
};

class CLSSettingsClient : public CLSClientBase {
public:
    using SettingsCompletion = std::function<void(platform::Expected<platform::Value>)>;
    using Completion = std::function<void(std::optional<platform::Error>)>;

    static constexpr std::uint64_t kMaximumUploadBytes = 16u << 20;

    explicit CLSSettingsClient(platform::URL baseURL);

    // The delegate (held as CLSClientBase::delegate() is), when it is a
    // CLSSettingsClientDelegate.
    CLSDelegateHold<CLSSettingsClientDelegate> settingsDelegate() const {
        return delegateAs<CLSSettingsClientDelegate>();
    }
    void setDelegate(CLSSettingsClientDelegate* delegate) { CLSClientBase::setDelegate(delegate); }

    // Library name -> version, sent with the configuration.
    const std::map<std::string, std::string>& SDKKitVersions() const { return kitVersions_; }
    void setSDKKitVersions(std::map<std::string, std::string> versions) { kitVersions_ = std::move(versions); }

    void loadSettingsWithCompletion(SettingsCompletion completion);
    void configureApplicationUsingURL(const std::optional<platform::URL>& url, bool asNewApp, Completion completion);
    void submitCLSFileAtPath(const std::filesystem::path& path, const std::optional<platform::URL>& url,
                             Completion completion);
    void submitInvalidRecordAtPath(const std::filesystem::path& path, const std::optional<platform::URL>& url,
                                   Completion completion);
    void submitCLSFileAtPath(const std::filesystem::path& path, const std::optional<platform::URL>& url,
                             bool asInvalid, Completion completion);
    void submitEventLogFilesAtPaths(const std::vector<std::filesystem::path>& paths,
                                    const std::optional<platform::URL>& url, Completion completion);

    // The enciphered event array (logs "[CT] events N.").
    std::optional<platform::Data> eventData() const;
    void removeInstallEventKey();

    // True when the URL may carry the key and reports (https).
    static bool isUsableURL(const std::optional<platform::URL>& url);
    // The settings request's path and query.
    std::string settingsPath() const;

private:
    // The settings delegate's icon; none without one.
    std::shared_ptr<CLSIcon> iconOfDelegate() const;

    std::map<std::string, std::string> kitVersions_;
};
