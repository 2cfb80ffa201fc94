#pragma once

// What callers of the Box client library see besides its classes: the error
// domain and codes of its failures, the names of the session's
// notifications, and the shapes of the completion blocks.
//
// Every block of the library runs on its network thread ("Box API Operation
// Thread", BoxAPIOperation.h); a caller that touches its screens from a
// block moves that work to the main thread itself, without waiting for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"

class BoxCollection;
class BoxComment;
class BoxFile;
class BoxFolder;
class BoxUser;

// ---- errors

inline constexpr std::string_view BoxSDKErrorDomain = "com.box.sdk.errordomain";
// The service's JSON error body, in the user info of a status error.
inline constexpr std::string_view BoxJSONErrorResponseKey = "com.box.sdk.jsonerrorresponse";

enum BoxSDKErrorCode : std::int64_t {
    // The service answered with this status (202: accepted, not ready yet).
    BoxSDKAPIErrorAccepted = 202,
    BoxSDKAPIErrorBadRequest = 400,
    BoxSDKAPIErrorUnauthorized = 401,
    BoxSDKAPIErrorForbidden = 403,
    BoxSDKAPIErrorNotFound = 404,
    BoxSDKAPIErrorMethodNotAllowed = 405,
    BoxSDKAPIErrorConflict = 409,
    BoxSDKAPIErrorPreconditionFailed = 412,
    BoxSDKAPIErrorRequestEntityTooLarge = 413,
    BoxSDKAPIErrorPreconditionRequired = 428,
    BoxSDKAPIErrorTooManyRequests = 429,
    BoxSDKAPIErrorInternalServerError = 500,
    BoxSDKAPIErrorInsufficientStorage = 507,
    // Any other status outside 200 to 299.
    BoxSDKAPIErrorUnknownStatusCode = 999,
    // The answer is no JSON (underlying error: the parser's).
    BoxSDKJSONErrorDecodeFailed = 10000,
    // The request body could not be written as JSON (underlying error: the writer's).
    BoxSDKJSONErrorEncodeFailed = 10001,
    // The answer is JSON but no object (the value under BoxJSONErrorResponseKey).
    BoxSDKJSONErrorUnexpectedType = 10002,
    // The access token was refused: a copy of the request runs after the refresh.
    BoxSDKOAuth2ErrorAccessTokenExpiredOperationWillBeReenqueued = 20000,
    // The access token was refused: this kind of request is not sent again.
    BoxSDKOAuth2ErrorAccessTokenExpiredOperationCannotBeReenqueued = 20001,
    // The access token of the copy was refused too.
    BoxSDKOAuth2ErrorAccessTokenExpiredOperationReenqueued = 20002,
    // Writing a download to its output stream failed (underlying error: the stream's).
    BoxSDKStreamErrorWriteFailed = 30000,
    // Reading a part of an upload failed, or it did not hold its declared length.
    BoxSDKStreamErrorReadFailed = 30001,
};

// ---- notifications of the OAuth 2 session (object: the session)

// The authorization-code grant stored new tokens.
inline constexpr std::string_view BoxOAuth2SessionDidBecomeAuthenticatedNotification =
    "BoxOAuth2SessionDidBecomeAuthenticated";
// Sign-in failed: the redirect carried an error (its text) or the grant
// request failed (the error, errorAsValue()), under BoxOAuth2AuthenticationErrorKey.
inline constexpr std::string_view BoxOAuth2SessionDidReceiveAuthenticationErrorNotification =
    "BoxOAuth2SessionDidReceiveAuthenticationError";
// A refresh grant stored new tokens.
inline constexpr std::string_view BoxOAuth2SessionDidRefreshTokensNotification = "BoxOAuth2SessionDidRefreshTokens";
// A refresh grant failed (the error under BoxOAuth2AuthenticationErrorKey).
inline constexpr std::string_view BoxOAuth2SessionDidReceiveRefreshErrorNotification =
    "BoxOAuth2SessionDidReceiveRefreshError";
// A token request finished, after its blocks (object: the operation).
inline constexpr std::string_view BoxOAuth2OperationDidCompleteNotification = "BoxOAuth2OperationDidComplete";
inline constexpr std::string_view BoxOAuth2AuthenticationErrorKey = "BoxOAuth2AuthenticationError";

// ---- completion blocks. The response is null when the request got none
// (a connection failure, a cancelled request); a JSON argument is null when
// there is no JSON object.

using BoxAPIJSONSuccessBlock =
    std::function<void(const platform::URLRequest& request, const platform::HTTPURLResponse* response,
                       const platform::Value& JSON)>;
using BoxAPIJSONFailureBlock =
    std::function<void(const platform::URLRequest& request, const platform::HTTPURLResponse* response,
                       const platform::Error& error, const platform::Value& JSON)>;
using BoxJSONFailureBlock = BoxAPIJSONFailureBlock;

using BoxCollectionSuccessBlock = std::function<void(std::shared_ptr<BoxCollection> collection)>;
using BoxFileSuccessBlock = std::function<void(std::shared_ptr<BoxFile> file)>;
using BoxFolderSuccessBlock = std::function<void(std::shared_ptr<BoxFolder> folder)>;
using BoxUserSuccessBlock = std::function<void(std::shared_ptr<BoxUser> user)>;
using BoxCommentSuccessBlock = std::function<void(std::shared_ptr<BoxComment> comment)>;
// The id of what was deleted.
using BoxDeleteSuccessBlock = std::function<void(const std::string& deletedID)>;

// Downloads: the file's id and the length the response announced (-1 when
// it announced none).
using BoxDownloadSuccessBlock = std::function<void(const std::string& fileID, std::int64_t expectedTotalBytes)>;
using BoxDownloadFailureBlock =
    std::function<void(const platform::URLRequest& request, const platform::HTTPURLResponse* response,
                       const platform::Error& error)>;
using BoxDownloadProgressBlock = std::function<void(std::int64_t expectedTotalBytes, std::uint64_t bytesReceived)>;
// Uploads: the length of the whole request body and the bytes sent so far.
using BoxUploadProgressBlock = std::function<void(std::uint64_t totalBytes, std::uint64_t bytesSent)>;
