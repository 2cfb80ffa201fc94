#pragma once

// A newer test build the service offers: its download URL, its version and
// the texts of the alert that offers it. The texts come from the bundle's
// string table "Kravlo" when it has them, else from the English defaults;
// the message names the application (CFBundleDisplayName, else
// CFBundleName, else the bundle version).

#include <optional>
#include <string>

#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {
class Bundle;
}

class CLSBetaUpdate {
public:
    // initWithDictionary: with the main bundle's texts (the defaults when
    // there is no main bundle).
    explicit CLSBetaUpdate(const platform::Value& dictionary);
    CLSBetaUpdate(const platform::Value& dictionary, const platform::Bundle* bundle);

    const std::optional<platform::URL>& url() const { return url_; }
    const std::string& version() const { return version_; }
    const std::string& promptTitle() const { return promptTitle_; }
    const std::string& promptMessage() const { return promptMessage_; }
    const std::string& cancelLabel() const { return cancelLabel_; }
    const std::string& installLabel() const { return installLabel_; }

private:
    std::optional<platform::URL> url_;
    std::string version_;
    std::string promptTitle_, promptMessage_, cancelLabel_, installLabel_;
};
