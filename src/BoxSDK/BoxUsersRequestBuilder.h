/*
 * Holds the settable fields of a user for a create or edit request. Each field is an optional:
 * setting one to std::nullopt drops its key from the body, rather than sending null. Flags, the
 * space amount and the tracking codes are kept as platform::Value, which bodyParameters passes
 * through unchecked, so the caller decides their JSON type.
 */
#pragma once

// A user of an enterprise: every field the API lets an administrator set.
// Numbers (flags and the space amount) are JSON values as the caller gives
// them; "tracking_codes" is a JSON object.

#include "BoxAPIRequestBuilder.h"

// Setters take their value by copy and move it in; getters return references into the builder,
// which stay valid only while the builder lives and is not changed.
class BoxUsersRequestBuilder : public BoxAPIRequestBuilder {
public:
    using BoxAPIRequestBuilder::BoxAPIRequestBuilder;
    const std::optional<std::string>& login() const { return login_; }
    void setLogin(std::optional<std::string> value) { login_ = std::move(value); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> value) { name_ = std::move(value); }
    const std::optional<std::string>& role() const { return role_; }
    void setRole(std::optional<std::string> value) { role_ = std::move(value); }
    const std::optional<std::string>& language() const { return language_; }
    void setLanguage(std::optional<std::string> value) { language_ = std::move(value); }
    const std::optional<std::string>& jobTitle() const { return jobTitle_; }
    void setJobTitle(std::optional<std::string> value) { jobTitle_ = std::move(value); }
    const std::optional<std::string>& phone() const { return phone_; }
    void setPhone(std::optional<std::string> value) { phone_ = std::move(value); }
    const std::optional<std::string>& address() const { return address_; }
    void setAddress(std::optional<std::string> value) { address_ = std::move(value); }
    const std::optional<std::string>& status() const { return status_; }
    void setStatus(std::optional<std::string> value) { status_ = std::move(value); }
    // This and the following Value-typed fields accept any JSON value. The builder does not check
    // that a flag is a boolean or that the space amount is a number.
    const std::optional<platform::Value>& isSyncEnabled() const { return isSyncEnabled_; }
    void setIsSyncEnabled(std::optional<platform::Value> value) { isSyncEnabled_ = std::move(value); }
    const std::optional<platform::Value>& spaceAmount() const { return spaceAmount_; }
    void setSpaceAmount(std::optional<platform::Value> value) { spaceAmount_ = std::move(value); }
    const std::optional<platform::Value>& canSeeManagedUsers() const { return canSeeManagedUsers_; }
    void setCanSeeManagedUsers(std::optional<platform::Value> value) { canSeeManagedUsers_ = std::move(value); }
    const std::optional<platform::Value>& isExemptFromDeviceLimits() const { return isExemptFromDeviceLimits_; }
    void setIsExemptFromDeviceLimits(std::optional<platform::Value> value) { isExemptFromDeviceLimits_ = std::move(value); }
    const std::optional<platform::Value>& isExemptFromLoginVerification() const { return isExemptFromLoginVerification_; }
    void setIsExemptFromLoginVerification(std::optional<platform::Value> value) { isExemptFromLoginVerification_ = std::move(value); }
    const std::optional<platform::Value>& isPasswordResetRequired() const { return isPasswordResetRequired_; }
    void setIsPasswordResetRequired(std::optional<platform::Value> value) { isPasswordResetRequired_ = std::move(value); }
    // The tracking codes are expected to be a JSON object, matching BoxUser::trackingCodes, but
    // nothing here enforces that.
    const std::optional<platform::Value>& trackingCodes() const { return trackingCodes_; }
    void setTrackingCodes(std::optional<platform::Value> value) { trackingCodes_ = std::move(value); }

    // Writes only the fields that hold a value, using their API key names.
    platform::Value bodyParameters() const override;

private:
    // String fields that bodyParameters writes as JSON strings when present.
    std::optional<std::string> login_;
    std::optional<std::string> name_;
    std::optional<std::string> role_;
    std::optional<std::string> language_;
    std::optional<std::string> jobTitle_;
    std::optional<std::string> phone_;
    std::optional<std::string> address_;
    std::optional<std::string> status_;
    // Optional JSON values that bodyParameters writes unchanged when present.
    std::optional<platform::Value> isSyncEnabled_;
    std::optional<platform::Value> spaceAmount_;
    std::optional<platform::Value> canSeeManagedUsers_;
    std::optional<platform::Value> isExemptFromDeviceLimits_;
    std::optional<platform::Value> isExemptFromLoginVerification_;
    std::optional<platform::Value> isPasswordResetRequired_;
    std::optional<platform::Value> trackingCodes_;
};
