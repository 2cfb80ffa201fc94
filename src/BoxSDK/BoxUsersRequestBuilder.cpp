/*
 * Builds the JSON body for creating or editing a user. Each field goes in only when the caller has
 * set it: strings directly, and JSON-valued fields through setObjectIfNotNil.
 */
#include "BoxUsersRequestBuilder.h"

using namespace platform;

// A builder with nothing set yields an empty dictionary, so an edit sent with it changes no field.
Value BoxUsersRequestBuilder::bodyParameters() const {
    Value body = Value::dictionary();
    if (login_) body.set("login", *login_);
    if (name_) body.set("name", *name_);
    if (role_) body.set("role", *role_);
    if (language_) body.set("language", *language_);
    setObjectIfNotNil(isSyncEnabled_, "is_sync_enabled", body);
    if (jobTitle_) body.set("job_title", *jobTitle_);
    if (phone_) body.set("phone", *phone_);
    if (address_) body.set("address", *address_);
    setObjectIfNotNil(spaceAmount_, "space_amount", body);
    setObjectIfNotNil(trackingCodes_, "tracking_codes", body);
    setObjectIfNotNil(canSeeManagedUsers_, "can_see_managed_users", body);
    if (status_) body.set("status", *status_);
    setObjectIfNotNil(isExemptFromDeviceLimits_, "is_exempt_from_device_limits", body);
    setObjectIfNotNil(isExemptFromLoginVerification_, "is_exempt_from_login_verification", body);
    setObjectIfNotNil(isPasswordResetRequired_, "is_password_reset_required", body);
    return body;
}
