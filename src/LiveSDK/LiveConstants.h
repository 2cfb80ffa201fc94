#pragma once

// The values the OneDrive library shares with its callers: the error domain
// and codes of sign-in and API failures, the user-info keys of those errors,
// the session status and the overwrite options of uploads.

#include <cstdint>
#include <string_view>

inline constexpr std::string_view kLiveServicesErrorDomain = "LiveServicesErrorDomain";

enum LiveErrorCode : std::int64_t {
    kLiveAuthRequestFailed = 1,    // the sign-in or a token request failed
    kLiveAuthRequestCanceled = 2,  // the user closed the sign-in dialog
    kLiveAuthResponseParseFailed = 3,
    kLiveOperationCanceled = 4,
    kLiveApiError = 5,             // an API request failed
};

// User-info keys of sign-in errors ...
inline constexpr std::string_view kLiveErrorKeyError = "error";
inline constexpr std::string_view kLiveErrorKeyDescription = "error_description";
inline constexpr std::string_view kLiveErrorKeyInnerError = "internal_error";
// ... and of API errors.
inline constexpr std::string_view kLiveErrorKeyCode = "code";
inline constexpr std::string_view kLiveErrorKeyMessage = "message";

// The session status that authCompleted reports.
enum class LiveConnectSessionStatus : std::int32_t {
    Unknown = 0,
    Connected = 1,
    NotConnected = 2,
};

// What an upload does when the folder holds a file of that name.
enum class LiveUploadOverwriteOption : std::int32_t {
    Overwrite = 0,
    DoNotOverwrite = 1,
    Rename = 2,  // the service chooses a new name
};
