/*
 * A user as the API returns it. Every accessor answers with an optional, so a caller must treat
 * each field as possibly absent.
 */
#pragma once

#include <optional>
#include <string>

#include "BoxModel.h"

// Adds no state of its own, so all values come from the JSON held by the inherited model.
class BoxUser : public BoxModel {
public:
    using BoxModel::BoxModel;

    // Names follow the API's keys in camel case, and the definitions pair each accessor with its
    // key.
    std::optional<std::string> name() const;
    std::optional<std::string> login() const;
    std::optional<platform::Date> createdAt() const;
    std::optional<platform::Date> modifiedAt() const;
    std::optional<std::string> role() const;
    std::optional<std::string> language() const;
    // Bytes.
    std::optional<double> spaceAmount() const;
    std::optional<double> spaceUsed() const;
    std::optional<double> maxUploadSize() const;
    std::optional<platform::Value> trackingCodes() const;  // a JSON object
    std::optional<bool> canSeeManagedUsers() const;
    std::optional<bool> isSyncEnabled() const;
    std::optional<std::string> status() const;
    std::optional<std::string> jobTitle() const;
    std::optional<std::string> phone() const;
    std::optional<std::string> address() const;
    std::optional<platform::URL> avatarURL() const;
    std::optional<bool> isExemptFromDeviceLimits() const;
    std::optional<bool> isExemptFromLoginVerification() const;
    std::optional<bool> isDeactivated() const;
    std::optional<bool> isPasswordResetRequired() const;
    std::optional<std::string> deactivatedReason() const;  // "deactivated_reason"
    std::optional<bool> hasCustomAvatar() const;           // "has_custom_avatar"
};
