/*
 * Validates the arguments of each public call of the OneDrive client and hands the work to its
 * core (LiveConnectClientCore). That covers sign-in, sign-out, the session, and requests made of
 * an HTTP method, an API path and an optional body. Each public call other than the constructor
 * first checks that the core exists with a client id, then checks its path and body, raising
 * before anything reaches the core. The verbs with a body share sendJSON, sendDictionary and
 * sendCopyMove, which differ only in how the body is produced. Download and upload accept full
 * URLs as well as relative paths.
 */
#include "LiveConnectClient.h"

#include <fmt/format.h>

#include "LiveSDK/LiveSDK/Internal/LiveApiHelper.h"
#include "LiveSDK/LiveSDK/Internal/LiveAuthHelper.h"
#include "LiveSDK/LiveSDK/Internal/LiveConnectClientCore.h"
#include "LiveSDK/LiveSDK/Internal/StringHelper.h"
#include "LiveSDK/LiveSDK/Internal/UrlHelper.h"
#include "MSJSONWriter.h"

using namespace platform;

namespace {

// Marked noreturn so callers can use it as a one-line guard. Example: missing("path",
// "getWithPath:delegate:userState:") raises NSInvalidArgumentException with "The parameter 'path'
// must be specified when calling 'getWithPath:delegate:userState:'."
[[noreturn]] void missing(std::string_view parameter, std::string_view method) {
    throw Exception("NSInvalidArgumentException",
                    fmt::format("The parameter '{}' must be specified when calling '{}'.", parameter, method));
}

// An empty path always raises. The full-URL test runs only when relative is true; download and
// upload pass false, so they accept full URLs.
void checkPath(std::string_view path, std::string_view method, bool relative) {
    if (StringHelper::isNullOrEmpty(path)) missing("path", method);
    if (relative && UrlHelper::isFullUrl(path))
        throw Exception("NSInvalidArgumentException",
                        fmt::format("The 'path' parameter must be a relative path when calling '{}'.", method));
}

// Raises when the text is null or empty as StringHelper judges it; the parameter name only goes
// into the message.
void checkText(std::string_view text, std::string_view parameter, std::string_view method) {
    if (StringHelper::isNullOrEmpty(text)) missing(parameter, method);
}

}  // namespace

LiveConnectClient::LiveConnectClient(std::string_view clientId, const std::vector<std::string>& scopes,
                                     std::weak_ptr<LiveAuthDelegate> delegate, Value userState) {
    // An empty client id raises before any core exists, so a constructed client always has a core
    // with a client id.
    if (StringHelper::isNullOrEmpty(clientId)) missing("clientId", "initWithClientId:redirectUri:scopes:delegate:userState");
    // Scopes are normalised once here and stored in the core; login falls back to them.
    core_ = LiveConnectClientCore::create(std::string(clientId), LiveAuthHelper::normalizeScopes(scopes),
                                          std::move(delegate), std::move(userState));
}

void LiveConnectClient::checkInitialized() const {
    // Catches the default-constructed client (null core) as well as a core whose client id is
    // empty.
    if (!core_ || core_->clientId().empty())
        throw LiveException("The LiveConnectClient instance must be initialized before being used.");
}

std::shared_ptr<LiveConnectSession> LiveConnectClient::session() const {
    checkInitialized();
    return core_->session();
}

void LiveConnectClient::login(std::shared_ptr<UIViewController> currentViewController,
                              const std::vector<std::string>& scopes, std::weak_ptr<LiveAuthDelegate> delegate,
                              Value userState) {
    checkInitialized();
    constexpr std::string_view method = "login:scopes:delegate:userState:";
    // The pending-dialog check comes before the argument checks, so a second login raises
    // LiveException even if its arguments are also wrong.
    if (core_->hasPendingUIRequest()) throw LiveException("There is already a pending login request.");
    if (!currentViewController) missing("currentViewController", method);
    auto normalized = LiveAuthHelper::normalizeScopes(scopes);
    // When no scopes are given (or none survive normalising), the creation scopes are used; if
    // those are empty too, the call raises as if scopes were missing.
    if (normalized.empty()) normalized = core_->scopes();
    if (normalized.empty()) missing("scopes", method);
    core_->login(std::move(currentViewController), std::move(normalized), std::move(delegate), std::move(userState));
}

void LiveConnectClient::logout(std::weak_ptr<LiveAuthDelegate> delegate, Value userState) {
    checkInitialized();
    // Logout needs nothing beyond an initialised client; the delegate and user state go to the
    // core as they are.
    core_->logout(std::move(delegate), std::move(userState));
}

// Does no checking of its own: each caller validates the path and body first and chooses the
// method string.
std::shared_ptr<LiveOperation> LiveConnectClient::send(std::string_view method, std::string_view path,
                                                       std::optional<std::string> body, Delegate delegate,
                                                       Value userState) {
    return core_->sendRequest(std::string(method), std::string(path), std::move(body), std::move(delegate),
                              std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::getWithPath(std::string_view path, Delegate delegate, Value userState) {
    checkInitialized();
    checkPath(path, "getWithPath:delegate:userState:", true);
    return send("GET", path, std::nullopt, std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::deleteWithPath(std::string_view path, Delegate delegate,
                                                                 Value userState) {
    checkInitialized();
    checkPath(path, "deleteWithPath:delegate:userState:", true);
    return send("DELETE", path, std::nullopt, std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::sendJSON(std::string_view method, std::string_view selector,
                                                           std::string_view path,
                                                           std::optional<std::string_view> jsonBody, Delegate delegate,
                                                           Value userState) {
    checkInitialized();
    // The selector is the name used in the error messages, so each public overload reports its own
    // method name.
    checkPath(path, selector, true);
    // Only absence raises: an empty but present JSON string is sent as an empty body.
    if (!jsonBody) missing("jsonBody", selector);
    return send(method, path, std::string(*jsonBody), std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::sendDictionary(std::string_view method, std::string_view selector,
                                                                 std::string_view path, const Dictionary& dictBody,
                                                                 Delegate delegate, Value userState) {
    checkInitialized();
    checkPath(path, selector, true);
    // A dictionary with no entries counts as missing; otherwise it is written to JSON text and
    // sent as the body.
    if (dictBody.empty()) missing("dictBody", selector);
    return send(method, path, MSJSONWriter::textForValue(Value(dictBody)), std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::putWithPath(std::string_view path,
                                                              std::optional<std::string_view> jsonBody,
                                                              Delegate delegate, Value userState) {
    return sendJSON("PUT", "putWithPath:jsonBody:delegate:userState:", path, jsonBody, std::move(delegate),
                    std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::putWithPath(std::string_view path, const Dictionary& dictBody,
                                                              Delegate delegate, Value userState) {
    return sendDictionary("PUT", "putWithPath:dictBody:delegate:userState:", path, dictBody, std::move(delegate),
                          std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::postWithPath(std::string_view path,
                                                               std::optional<std::string_view> jsonBody,
                                                               Delegate delegate, Value userState) {
    return sendJSON("POST", "postWithPath:jsonBody:delegate:userState:", path, jsonBody, std::move(delegate),
                    std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::postWithPath(std::string_view path, const Dictionary& dictBody,
                                                               Delegate delegate, Value userState) {
    return sendDictionary("POST", "postWithPath:dictBody:delegate:userState:", path, dictBody, std::move(delegate),
                          std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::sendCopyMove(std::string_view method, std::string_view selector,
                                                               std::string_view path, std::string_view destination,
                                                               Delegate delegate, Value userState) {
    checkInitialized();
    checkPath(path, selector, true);
    // The destination must not be empty; LiveApiHelper builds the request body from it, and the
    // path names the item to move or copy.
    checkText(destination, "destination", selector);
    return send(method, path, LiveApiHelper::buildCopyMoveBody(destination), std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::moveFromPath(std::string_view path, std::string_view destination,
                                                               Delegate delegate, Value userState) {
    return sendCopyMove("MOVE", "moveFromPath:toDestination:delegate:userState:", path, destination,
                        std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::copyFromPath(std::string_view path, std::string_view destination,
                                                               Delegate delegate, Value userState) {
    return sendCopyMove("COPY", "copyFromPath:toDestination:delegate:userState:", path, destination,
                        std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveDownloadOperation> LiveConnectClient::downloadFromPath(std::string_view path, Delegate delegate,
                                                                           Value userState) {
    checkInitialized();
    // The path may be a full URL (relative is false). "/content" is appended, so "folder/file"
    // becomes "folder/file/content".
    checkPath(path, "downloadFromPath:delegate:userState:", false);
    return core_->download(std::string(path) + "/content", std::move(delegate), std::move(userState));
}

std::shared_ptr<LiveDownloadOperation> LiveConnectClient::downloadFromPath(std::string_view path,
                                                                           std::shared_ptr<OutputStream> outputStream,
                                                                           Delegate delegate, Value userState) {
    checkInitialized();
    constexpr std::string_view method = "downloadFromPath:outputStream:delegate:userState:";
    checkPath(path, method, false);
    // The stream is checked after the path, so a call missing both reports the path first.
    if (!outputStream) missing("outputStream", method);
    return core_->download(std::string(path) + "/content", std::move(delegate), std::move(userState),
                           std::move(outputStream));
}

std::shared_ptr<LiveOperation> LiveConnectClient::uploadToPath(std::string_view path, std::string_view fileName,
                                                               std::optional<Data> data,
                                                               LiveUploadOverwriteOption overwrite, Delegate delegate,
                                                               Value userState) {
    checkInitialized();
    constexpr std::string_view method = "uploadToPath:fileName:data:overwrite:delegate:userState:";
    checkPath(path, method, false);
    checkText(fileName, "fileName", method);
    // Only absence of data raises; present but empty data passes on to the core.
    if (!data) missing("data", method);
    // The data is moved into the core, so the caller's optional is left with a moved-from value.
    return core_->upload(std::string(path), std::string(fileName), std::move(*data), overwrite, std::move(delegate),
                         std::move(userState));
}

std::shared_ptr<LiveOperation> LiveConnectClient::uploadToPath(std::string_view path, std::string_view fileName,
                                                               std::shared_ptr<InputStream> inputStream,
                                                               LiveUploadOverwriteOption overwrite, Delegate delegate,
                                                               Value userState) {
    checkInitialized();
    constexpr std::string_view method = "uploadToPath:fileName:inputStream:overwrite:delegate:userState:";
    checkPath(path, method, false);
    checkText(fileName, "fileName", method);
    // Same checks as the data form, in the same order (path, file name, then the stream), with a
    // null stream counting as missing.
    if (!inputStream) missing("inputStream", method);
    return core_->upload(std::string(path), std::string(fileName), std::move(inputStream), overwrite,
                         std::move(delegate), std::move(userState));
}
