/*
 * Drives one HTTP load through the platform URL connection. create() builds the request, and
 * start() opens the connection with the current trust anchors; the connection then calls the
 * delegate methods below. didReceiveResponse chooses between a temporary file and memory for the
 * body, didReceiveData stores chunks and reports progress, and didFinishLoading turns a status
 * other than 200 into an error or moves the file into place. Every ending other than cancel()
 * informs the target and then calls sendStopped(), where stopped_ limits the stop notice to one. A
 * process-wide weak delegate slot and a cached anchors file are shared between requests, each
 * under its own mutex.
 */
#include "DBRequest.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "DBJsonParser.h"
#include "DBLog.h"
#include "DBRootCertificates.h"
#include "MPBase64.h"
#include "platform/json/JSONCategories.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/InputStream.h"
#include "platform/ServiceSettings.h"
#include "platform/UUID.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLError.h"

using namespace platform;

namespace {

// Guarded by slotMutex. The slot is weak, so it never keeps its delegate alive.
std::mutex slotMutex;
std::weak_ptr<DBNetworkRequestDelegate> slot;

// The anchors file of the settings, read once per path.
std::mutex anchorsMutex;
// anchorsFromFile holds the certificates read from anchorsPath. A failed read caches an empty set
// for that path, and the file is read again only when the setting names a different path.
std::filesystem::path anchorsPath;
std::vector<Certificate> anchorsFromFile;

// Uses the application's temporary directory while its home is open, else the system one.
std::filesystem::path temporaryFolder() {
    return ApplicationHome::isOpen() ? ApplicationHome::temporaryDirectory()
                                     : std::filesystem::temp_directory_path();
}

// Origin means scheme, host and port; path and query may differ.
bool sameOrigin(const URL& a, const URL& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

}  // namespace

std::shared_ptr<DBNetworkRequestDelegate> DBRequest::networkRequestDelegate() {
    std::lock_guard lock(slotMutex);
    return slot.lock();
}

void DBRequest::setNetworkRequestDelegate(std::weak_ptr<DBNetworkRequestDelegate> delegate) {
    std::lock_guard lock(slotMutex);
    slot = std::move(delegate);
}

const std::vector<Certificate>& DBRequest::rootCertificates() {
    // Each base64 text is cut to 10000 characters before decoding. A text that fails to decode or
    // parse is logged and skipped, so the set can hold fewer certificates than there are texts.
    static const std::vector<Certificate> roots = [] {
        std::vector<Certificate> made;
        for (std::string_view text : DBRootCertificateTexts()) {
            if (text.size() > 10000) text = text.substr(0, 10000);
            Data der = MPBase64DecodeString(text);
            if (der.empty()) {
                DBLogEmitError("Root certificate base64 decoding failed!");
                continue;
            }
            auto certificate = Certificate::fromDER(der);
            if (!certificate) {
                DBLogEmitError("Invalid root certificate!");
                continue;
            }
            made.push_back(std::move(*certificate));
        }
        return made;
    }();
    return roots;
}

std::vector<Certificate> DBRequest::trustedAnchors() {
    auto setting = ServiceSettings::value("Dropbox", "AnchorsFile");
    // A missing, non-text or empty setting falls back to the built-in roots, returned as a copy.
    if (!setting || !setting->isString() || setting->asString().empty()) return rootCertificates();
    std::filesystem::path path = setting->asString();
    std::lock_guard lock(anchorsMutex);
    // A copy is returned under the lock, so callers keep a usable set even when another thread
    // switches paths later.
    if (path != anchorsPath) {
        auto read = Certificate::fromPEMFile(path);
        anchorsFromFile = read ? std::move(*read) : std::vector<Certificate>{};
        if (!read) DBLogEmitError("DropboxSDK: cannot read the anchors file ({})", read.error().code);
        anchorsPath = path;
    }
    return anchorsFromFile;
}

std::shared_ptr<DBRequest> DBRequest::create(URLRequest request, std::weak_ptr<void> target, Selector selector) {
    // start() needs shared_from_this(), which works only once a shared_ptr owns the object, so it
    // runs here and not in the constructor.
    std::shared_ptr<DBRequest> made(new DBRequest(std::move(request), std::move(target), std::move(selector)));
    made->start();
    return made;
}

DBRequest::DBRequest(URLRequest request, std::weak_ptr<void> target, Selector selector)
    : request_(std::move(request)), target_(std::move(target)), selector_(std::move(selector)) {}

void DBRequest::start() {
    // The trust policy takes the anchors as they stand at start, so a later change of the setting
    // affects only new requests.
    connection_ = URLConnection::create(request_, shared_from_this(), ServerTrust::anchoredTo(trustedAnchors()));
    if (auto delegate = networkRequestDelegate()) delegate->networkRequestStarted();
}

DBRequest::~DBRequest() {
    // Cancels the connection, closes the descriptor and deletes any leftover temporary file;
    // removal errors are ignored here, and no stop notice is sent.
    if (connection_) connection_->cancel();
    closeTemporaryFile();
    if (tempFilename_) {
        std::error_code ignored;
        std::filesystem::remove(*tempFilename_, ignored);
    }
}

void DBRequest::cancel() {
    // The target is dropped first, even when the request has already ended, so no selector can
    // reach it after cancel().
    target_.reset();
    if (stopped_) return;
    if (connection_) connection_->cancel();
    closeTemporaryFile();
    removeTemporaryFile("DBRequest#cancel Error removing temp file: {}");
    sendStopped();
}

std::optional<Value> DBRequest::resultJSON() const { return JSONValue(resultString()); }

std::optional<Value> DBRequest::parseResponseAsType(Value::Type type) {
    // An earlier error is kept: the body is not parsed and 1004 is not set over it.
    if (error_) return std::nullopt;
    auto parsed = resultJSON();
    if (parsed && parsed->type() == type) return parsed;
    setError(errorWithCode(std::string(DBSDKErrorDomain), DBErrorInvalidResponse));
    return std::nullopt;
}

std::int64_t DBRequest::responseBodySize() const {
    if (response_) {
        // A header that does not parse, or that is 0 or negative, falls through to the metadata
        // header; for example "abc" or "0" leads on to "bytes".
        if (auto length = response_->valueForHTTPHeaderField("Content-Length")) {
            try {
                const long long value = std::stoll(*length);
                if (value > 0) return value;
            } catch (const std::exception&) {
            }
        }
    }
    if (metadataJSON_ && metadataJSON_->isDictionary()) {
        if (const Value* bytes = metadataJSON_->get("bytes"); bytes && bytes->isNumber()) return bytes->toInt();
    }
    return 0;
}

Error DBRequest::errorWithCode(std::string domain, std::int64_t code) const {
    // Each error gets its own deep copy of userInfo_, so a later setUserInfo does not show in an
    // error already made.
    return Error(std::move(domain), code, userInfo_.isDictionary() ? userInfo_.deepCopy() : Value::dictionary());
}

void DBRequest::setError(Error error) {
    // An error equal to the current one is neither logged again nor stored again. A 304 of the
    // library domain is stored without the warning line.
    if (error_ && *error_ == error) return;
    if (!(error.domain == DBSDKErrorDomain && error.code == 304)) {
        const Value* message = error.userInfo.get("error");
        DBLogEmitWarning("DropboxSDK: error making request to {} - ({}) {}", request_.url().path(), error.code,
                         message && message->isString() ? message->asString() : error.description());
    }
    error_ = std::move(error);
}

void DBRequest::closeTemporaryFile() {
    if (tempFd_ >= 0) ::close(tempFd_);
    // Resetting to -1 keeps a second call, such as the destructor after a finish, from closing the
    // descriptor twice.
    tempFd_ = -1;
}

void DBRequest::removeTemporaryFile(std::string_view failureLine) {
    if (!tempFilename_) return;
    // A file that is already gone (ENOENT) is not logged. The path is forgotten whether or not
    // removal worked, so the destructor does not try it again.
    if (auto removed = files::remove(*tempFilename_); !removed && removed.error().code != ENOENT)
        DBLogEmitError(fmt::runtime(failureLine), removed.error().localizedDescription());
    tempFilename_.reset();
}

std::optional<URLRequest> DBRequest::willSendRequest(URLConnection&, URLRequest proposal,
                                                     const HTTPURLResponse&) {
    // The request is signed (its query or body holds the signature): it may
    // not be handed to another origin.
    if (!sameOrigin(proposal.url(), request_.url())) return std::nullopt;
    return proposal;
}

void DBRequest::didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {
    response_ = response;
    // Metadata of any earlier response is cleared before this one's header is read.
    metadataJSON_.reset();
    if (auto header = response.valueForHTTPHeaderField("X-Dropbox-Metadata")) metadataJSON_ = JSONValue(*header);
    // Only a download (resultFilename set) answered with 200 gets a temporary file. Any other
    // body, including a failed download's error body, stays in memory so that didFinishLoading can
    // parse it.
    if (!resultFilename_ || response.statusCode() != 200) return;

    auto path = temporaryFolder() / UUID::random().string();
    // O_EXCL with a random name and O_NOFOLLOW make open fail rather than reuse or follow anything
    // already at that path.
    tempFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (tempFd_ < 0) {
        // errno is saved before the logging calls can change it.
        const int err = errno;
        DBLogEmitError("DBRequest#connection:didReceiveData: Error creating temp file: ({}) {}", err,
                       std::strerror(err));
        connection.cancel();
        setError(errorWithCode(std::string(DBSDKErrorDomain), DBErrorTemporaryFile));
        informTarget();
        sendStopped();
        return;
    }
    tempFilename_ = path;
}

void DBRequest::didReceiveData(URLConnection& connection, const Data& data) {
    if (tempFd_ >= 0) {
        std::size_t written = 0;
        while (written < data.size()) {
            const ssize_t n = ::write(tempFd_, data.data() + written, data.size() - written);
            // An interrupted write is retried, and a short write loops on the remaining bytes.
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as a failure too, which also keeps the loop from spinning.
            if (n <= 0) {
                connection.cancel();
                closeTemporaryFile();
                removeTemporaryFile("DBRequest#connection:didReceiveData: error removing temporary file: {}");
                setError(errorWithCode(std::string(DBSDKErrorDomain), DBErrorTemporaryFile));
                informTarget();
                sendStopped();
                return;
            }
            written += static_cast<std::size_t>(n);
        }
    } else {
        // A body kept in memory (an answer, the body of a failed download)
        // stays within the reply bound, whatever the service sends.
        if (resultData_.size() + data.size() > ServiceSettings::maximumReplyLength()) {
            // The bound is checked before appending, so resultData_ never grows past the limit;
            // the request then ends through didFailWithError like a transport failure.
            connection.cancel();
            didFailWithError(connection, makeURLError(kURLErrorDataLengthExceedsMaximum, request_.url().path()));
            return;
        }
        resultData_.insert(resultData_.end(), data.begin(), data.end());
    }
    // Counts every chunk, whether it went to the file or into memory.
    bytesDownloaded_ += static_cast<std::int64_t>(data.size());
    if (const std::int64_t expected = responseBodySize(); expected > 0) {
        // For example, 250 of 1000 expected bytes gives 0.25. With no known size the progress
        // stays as it was.
        downloadProgress_ = static_cast<double>(bytesDownloaded_) / static_cast<double>(expected);
        if (downloadProgressSelector_ && !target_.expired()) {
            // keep holds the request alive while the selector runs, even if the selector drops the
            // last outside reference; the locked target lives for the same span.
            auto keep = shared_from_this();
            if (auto target = target_.lock()) downloadProgressSelector_(keep);
        }
    }
}

void DBRequest::didSendBodyData(URLConnection&, std::int64_t, std::int64_t totalBytesWritten,
                                std::int64_t totalBytesExpectedToWrite) {
    // A total of 0 or less leaves uploadProgress_ unchanged and sends no callback.
    if (totalBytesExpectedToWrite <= 0) return;
    uploadProgress_ = static_cast<double>(totalBytesWritten) / static_cast<double>(totalBytesExpectedToWrite);
    if (uploadProgressSelector_) {
        auto keep = shared_from_this();
        if (auto target = target_.lock()) uploadProgressSelector_(keep);
    }
}

std::shared_ptr<BodyStream> DBRequest::needNewBodyStream(URLConnection&, const URLRequest&) {
    if (!sourcePath_) {
        DBLogEmitWarning("DropboxSDK: need new body stream, but none available");
        return nullptr;
    }
    // Each call opens a fresh stream on the source file.
    return InputStream::withFileAtPath(*sourcePath_);
}

void DBRequest::finishTemporaryFile() {
    // Reached only when tempFilename_ was set, which happens only when resultFilename_ was set and
    // the status was 200.
    auto attributes = files::attributes(*tempFilename_);
    if (!attributes) {
        DBLogEmitError("DBRequest#connectionDidFinishLoading: error getting file attrs: {}",
                       attributes.error().localizedDescription());
        removeTemporaryFile("DBRequest#connectionDidFinishLoading: error removing temporary file: {}");
        setError(errorWithCode(attributes.error().domain, attributes.error().code));
        return;
    }
    const std::int64_t expected = responseBodySize();
    // An expected size of 0 skips the check. For example, a Content-Length of 1000 with a 999-byte
    // file fails with 1000 and removes the file.
    if (expected != 0 && static_cast<std::uint64_t>(expected) != attributes->size) {
        removeTemporaryFile("DBRequest#connectionDidFinishLoading: error removing temporary file: {}");
        setError(errorWithCode(std::string(DBSDKErrorDomain), DBErrorSizeMismatch));
        return;
    }
    // One rename replaces a file or a link at the destination; a folder
    // there is never removed: the download fails and the folder stays.
    const auto& destination = *resultFilename_;
    Expected<void> moved;
    // A folder at the destination fails with EISDIR without any call to rename.
    if (files::typeOf(destination) == files::FileType::Directory) {
        moved = Unexpected(Error::posix(EISDIR, destination.string()));
    } else if (::rename(tempFilename_->c_str(), destination.c_str()) != 0) {
        const int err = errno;
        // Across file systems (EXDEV) the function falls back to files::move; any other rename
        // failure is reported with its errno.
        moved = err == EXDEV ? files::move(*tempFilename_, destination, true)
                             : Expected<void>(Unexpected(Error::posix(err, destination.string())));
    }
    if (!moved) {
        DBLogEmitError("DBRequest#connectionDidFinishLoading: error moving temp file to desired location: {}",
                       moved.error().localizedDescription());
        removeTemporaryFile("DBRequest#connectionDidFinishLoading: error removing temporary file: {}");
        setError(errorWithCode(moved.error().domain, moved.error().code));
        return;
    }
    // The file now lives at the destination, so the path is forgotten and the destructor will not
    // remove it.
    tempFilename_.reset();
}

void DBRequest::didFinishLoading(URLConnection&) {
    closeTemporaryFile();
    const int status = statusCode();
    // A status other than 200 is always an error. For example, a 404 with body {"error":"not
    // found"} gives code 404 with "error" in its user info, and body entries override userInfo_
    // entries of the same key.
    if (status != 200) {
        Value info = userInfo_.isDictionary() ? userInfo_.deepCopy() : Value::dictionary();
        const std::string body = resultString();
        if (!body.empty()) {
            DBJsonParser parser;
            auto parsed = parser.objectWithString(body);
            if (parsed && parsed->isDictionary()) {
                for (const auto& [key, value] : parsed->asDictionary()) info.set(key, value);
            }
        }
        setError(Error(std::string(DBSDKErrorDomain), status, std::move(info)));
    } else if (tempFilename_) {
        finishTemporaryFile();
    }
    informTarget();
    sendStopped();
}

void DBRequest::didFailWithError(URLConnection&, const Error& error) {
    closeTemporaryFile();
    if (error.domain == kURLErrorDomain && error.code == kURLErrorServerCertificateUntrusted)
        DBLogEmitError("DropboxSDK: SSL Error. Cannot validate a certificate for the host: {}", request_.url().host());
    // Only the domain and code are kept; the platform error's own user info is replaced by a copy
    // of userInfo_.
    setError(errorWithCode(error.domain, error.code));
    // Progress is reset, so a failed request reports none.
    bytesDownloaded_ = 0;
    downloadProgress_ = 0;
    uploadProgress_ = 0;
    removeTemporaryFile("DBRequest#connection:didFailWithError: error removing temporary file: {}");
    informTarget();
    sendStopped();
}

void DBRequest::informTarget() {
    // Without a live target there is no callback; keep holds the request alive during one.
    auto target = target_.lock();
    if (!target) return;
    auto keep = shared_from_this();
    // failureSelector_ takes the call only when there is an error and it is set; otherwise
    // selector_ gets both success and failure.
    const Selector& selector = error_ && failureSelector_ ? failureSelector_ : selector_;
    if (selector) selector(keep);
}

void DBRequest::sendStopped() {
    if (stopped_) return;
    stopped_ = true;
    if (auto delegate = networkRequestDelegate()) delegate->networkRequestStopped();
}
