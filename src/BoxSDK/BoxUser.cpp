/*
 * Reads a user's fields out of the model's JSON. Each accessor looks up its API key through the
 * typed helper of the inherited model, so the key string here is the only place each field's wire
 * name is fixed. Nothing is cached, and every call reads the JSON again.
 */
#include "BoxUser.h"

std::optional<std::string> BoxUser::name() const { return stringForKey("name"); }
std::optional<std::string> BoxUser::login() const { return stringForKey("login"); }
std::optional<platform::Date> BoxUser::createdAt() const { return dateForKey("created_at"); }
std::optional<platform::Date> BoxUser::modifiedAt() const { return dateForKey("modified_at"); }
std::optional<std::string> BoxUser::role() const { return stringForKey("role"); }
std::optional<std::string> BoxUser::language() const { return stringForKey("language"); }
// The space and upload sizes are read as doubles rather than integers, so byte counts past the
// 32-bit range still arrive as numbers.
std::optional<double> BoxUser::spaceAmount() const { return doubleForKey("space_amount"); }
std::optional<double> BoxUser::spaceUsed() const { return doubleForKey("space_used"); }
std::optional<double> BoxUser::maxUploadSize() const { return doubleForKey("max_upload_size"); }
// Unlike the other accessors, this one asks the general lookup for a dictionary-typed value
// instead of using a per-type helper.
std::optional<platform::Value> BoxUser::trackingCodes() const { return valueForKey("tracking_codes", BoxJSONType::Dictionary); }
std::optional<bool> BoxUser::canSeeManagedUsers() const { return boolForKey("can_see_managed_users"); }
std::optional<bool> BoxUser::isSyncEnabled() const { return boolForKey("is_sync_enabled"); }
std::optional<std::string> BoxUser::status() const { return stringForKey("status"); }
std::optional<std::string> BoxUser::jobTitle() const { return stringForKey("job_title"); }
std::optional<std::string> BoxUser::phone() const { return stringForKey("phone"); }
std::optional<std::string> BoxUser::address() const { return stringForKey("address"); }
std::optional<platform::URL> BoxUser::avatarURL() const { return urlForKey("avatar_url"); }
std::optional<bool> BoxUser::isExemptFromDeviceLimits() const { return boolForKey("is_exempt_from_device_limits"); }
std::optional<bool> BoxUser::isExemptFromLoginVerification() const {
    return boolForKey("is_exempt_from_login_verification");
}
std::optional<bool> BoxUser::isDeactivated() const { return boolForKey("is_deactivated"); }
std::optional<bool> BoxUser::isPasswordResetRequired() const { return boolForKey("is_password_reset_required"); }
std::optional<std::string> BoxUser::deactivatedReason() const { return stringForKey("deactivated_reason"); }
std::optional<bool> BoxUser::hasCustomAvatar() const { return boolForKey("has_custom_avatar"); }
