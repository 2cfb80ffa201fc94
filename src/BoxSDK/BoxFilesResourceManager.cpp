/*
 * Turns each file call into one queued operation. Information, edits, copies, deletions and shared
 * links use JSON operations. Downloads and thumbnails use data operations that stream into an
 * output stream. Uploads use multipart operations sent to a separate upload base and version,
 * which are held under a mutex. Every upload goes through upload(), which sets the form fields,
 * names the file part, wraps success to build a full BoxFile and can fail the operation before it
 * is sent. downloadFile adds a temporary file beside the destination, moved over it only after
 * success and removed on failure.
 */
#include "BoxFilesResourceManager.h"

#include <algorithm>

#include <fmt/format.h>

#include "BoxFile.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/Random.h"

using namespace platform;

namespace {

// A name beside the destination that no one else uses: "." + its name +
// ".box-download-" + random hex.
std::filesystem::path temporaryPathBeside(const std::filesystem::path& destination) {
    // Eight random bytes, each written as two lowercase hex digits, give a 16-character suffix, so
    // two downloads to the same destination get different temporary names.
    std::string suffix;
    for (std::uint8_t byte : Random::bytes(8)) suffix += fmt::format("{:02x}", byte);
    // The temporary file sits in the destination's own parent directory, so the later move stays
    // within one directory. For example, "a/b.pdf" becomes "a/.b.pdf.box-download-" followed by
    // the suffix.
    return destination.parent_path() / ("." + destination.filename().string() + ".box-download-" + suffix);
}

}  // namespace

// The base class is built first from a copy of APIBaseURL, so moving the same string into
// uploadBaseURL_ afterwards leaves the base's copy untouched. APIVersion() is read from the
// already finished base.
BoxFilesResourceManager::BoxFilesResourceManager(std::string APIBaseURL, std::shared_ptr<BoxOAuth2Session> session,
                                                 std::shared_ptr<BoxAPIQueueManager> queueManager)
    : BoxAPIResourceManager(APIBaseURL, std::move(session), std::move(queueManager)),
      uploadBaseURL_(std::move(APIBaseURL)),
      uploadAPIVersion_(APIVersion()) {}

std::string BoxFilesResourceManager::uploadBaseURL() const {
    // The one mutex guards both upload fields, so a reader on another thread gets a whole string,
    // never one being replaced. The value is returned as a copy.
    std::lock_guard lock(uploadMutex_);
    return uploadBaseURL_;
}

void BoxFilesResourceManager::setUploadBaseURL(std::string base) {
    std::lock_guard lock(uploadMutex_);
    uploadBaseURL_ = std::move(base);
}

std::string BoxFilesResourceManager::uploadAPIVersion() const {
    std::lock_guard lock(uploadMutex_);
    return uploadAPIVersion_;
}

void BoxFilesResourceManager::setUploadAPIVersion(std::string version) {
    std::lock_guard lock(uploadMutex_);
    uploadAPIVersion_ = std::move(version);
}

URL BoxFilesResourceManager::uploadURLWithResource(std::optional<std::string_view> resource,
                                                   std::optional<std::string_view> ID,
                                                   std::optional<std::string_view> subresource) const {
    // Uses the upload base and version instead of the API's, with no query. For ("files",
    // "content") this gives <upload base>/<version>/files/content.
    return URLWithBase(uploadBaseURL(), uploadAPIVersion(), resource, ID, subresource, std::nullopt);
}

std::shared_ptr<BoxAPIJSONOperation> BoxFilesResourceManager::fileOperationWithURL(
    const URL& url, std::string_view method, const Value& queryStringParameters, const Value& body,
    BoxFileSuccessBlock success, BoxJSONFailureBlock failure, bool mini) const {
    // The success block gets a BoxFile built from the JSON reply, compact when mini is set; every
    // caller here passes false.
    return modelOperationWithURL<BoxFile>(url, method, queryStringParameters, body, std::move(success),
                                          std::move(failure), mini);
}

std::shared_ptr<BoxAPIJSONOperation> BoxFilesResourceManager::fileInfoWithID(std::string_view fileID,
                                                                             const Builder& builder,
                                                                             BoxFileSuccessBlock success,
                                                                             BoxJSONFailureBlock failure) {
    // A GET with no body; the builder contributes only query parameters.
    return enqueued(fileOperationWithURL(URLWithResource("files", fileID), "GET", queryOf(builder.get()), Value(),
                                         std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxFilesResourceManager::editFileWithID(std::string_view fileID,
                                                                             const Builder& builder,
                                                                             BoxFileSuccessBlock success,
                                                                             BoxJSONFailureBlock failure) {
    return enqueued(fileOperationWithURL(URLWithResource("files", fileID), "PUT", queryOf(builder.get()),
                                         bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxFilesResourceManager::copyFileWithID(std::string_view fileID,
                                                                             const Builder& builder,
                                                                             BoxFileSuccessBlock success,
                                                                             BoxJSONFailureBlock failure) {
    // Whatever the builder's body holds goes into the POST, and the success block gets the BoxFile
    // of the reply.
    return enqueued(fileOperationWithURL(URLWithResource("files", fileID, "copy"), "POST", queryOf(builder.get()),
                                         bodyOf(builder.get()), std::move(success), std::move(failure), false));
}

std::shared_ptr<BoxAPIJSONOperation> BoxFilesResourceManager::deleteFileWithID(std::string_view fileID,
                                                                               const Builder& builder,
                                                                               BoxDeleteSuccessBlock success,
                                                                               BoxJSONFailureBlock failure) {
    // The id is copied into an owned string, since the view is only sure to live during this call.
    return enqueued(deleteOperationWithURL(URLWithResource("files", fileID), "DELETE", queryOf(builder.get()), Value(),
                                           std::move(success), std::move(failure), std::string(fileID)));
}

std::shared_ptr<BoxAPIJSONOperation> BoxFilesResourceManager::createSharedLinkForItem(const BoxItem& item,
                                                                                      const Builder& builder,
                                                                                      BoxFileSuccessBlock success,
                                                                                      BoxJSONFailureBlock failure) {
    // A shared link is made as an edit of the file, a PUT on files/{id} with the builder's body.
    // An item with no id gives an empty id string.
    return enqueued(fileOperationWithURL(URLWithResource("files", item.modelID().value_or("")), "PUT",
                                         queryOf(builder.get()), bodyOf(builder.get()), std::move(success),
                                         std::move(failure), false));
}

std::shared_ptr<BoxAPIDataOperation> BoxFilesResourceManager::download(const URL& url, const Value& query,
                                                                       std::string_view fileID,
                                                                       std::shared_ptr<OutputStream> outputStream,
                                                                       BoxDownloadSuccessBlock success,
                                                                       BoxDownloadFailureBlock failure,
                                                                       BoxDownloadProgressBlock progress) {
    // Builds a data operation without queueing it, so a caller such as downloadFile can still
    // replace its blocks before it is enqueued. The method is always GET and the body empty.
    auto operation = BoxAPIDataOperation::create(url, "GET", Value(), query, OAuth2Session());
    operation->setFileID(std::string(fileID));
    operation->setOutputStream(std::move(outputStream));
    operation->setSuccessBlock(std::move(success));
    operation->setFailureBlock(std::move(failure));
    // The progress block is passed through as given; thumbnails pass nullptr.
    operation->setProgressBlock(std::move(progress));
    return operation;
}

std::shared_ptr<BoxAPIDataOperation> BoxFilesResourceManager::downloadFileWithID(
    std::string_view fileID, std::shared_ptr<OutputStream> outputStream, const Builder& builder,
    BoxDownloadSuccessBlock success, BoxDownloadFailureBlock failure, BoxDownloadProgressBlock progress) {
    return enqueued(download(URLWithResource("files", fileID, "content"), queryOf(builder.get()), fileID,
                            std::move(outputStream), std::move(success), std::move(failure), std::move(progress)));
}

std::shared_ptr<BoxAPIDataOperation> BoxFilesResourceManager::downloadFile(const BoxFile& file,
                                                                           const std::filesystem::path& destinationPath,
                                                                           BoxDownloadSuccessBlock success,
                                                                           BoxDownloadFailureBlock failure,
                                                                           BoxDownloadProgressBlock progress) {
    // A file without an id gives an empty fileID, which the next step turns into an EINVAL failure
    // instead of a request.
    const std::string fileID = file.modelID().value_or("");
    const std::filesystem::path temporary = temporaryPathBeside(destinationPath);
    // The temporary file is made now, before anything is sent. With no id it is never made, and
    // EINVAL takes the place of its result, so both cases fail the operation the same way.
    auto created = fileID.empty() ? Expected<void>(Unexpected(Error::posix(EINVAL))) : files::createFile(temporary);
    // The file appears at the destination only when the download is whole.
    BoxDownloadFailureBlock failed = [temporary, failure](const URLRequest& request, const HTTPURLResponse* response,
                                                          const Error& error) {
        std::error_code ignored;
        // Removing a file that may not exist must not throw, so the error_code overload is used
        // and its result ignored. The caller's failure block, if there is one, runs afterwards.
        std::filesystem::remove(temporary, ignored);
        if (failure) failure(request, response, error);
    };
    // The download goes into an output stream at the temporary path. The success block is left
    // null here and set next, because it needs a weak pointer to the operation itself.
    auto operation = download(URLWithResource("files", fileID, "content"), Value(), fileID,
                              OutputStream::toFileAtPath(temporary, false), nullptr, failed, std::move(progress));
    // A weak pointer avoids a cycle: the operation owns its success block, and a shared pointer
    // captured there would keep the operation alive.
    std::weak_ptr<BoxAPIDataOperation> weak = operation;
    operation->setSuccessBlock([weak, temporary, destinationPath, success, failed](const std::string& id,
                                                                                   std::int64_t expected) {
        // The move comes first: the caller's success block runs only once the file is at the
        // destination.
        if (auto moved = files::move(temporary, destinationPath, true); !moved) {
            if (auto self = weak.lock()) {
                // A failed move takes the failure path with the move's error, which also removes
                // the temporary file. The response pointer is null when no HTTP response is held.
                // If the operation is already gone, nothing runs.
                failed(self->APIRequest(), self->HTTPResponse() ? &*self->HTTPResponse() : nullptr, moved.error());
            }
            return;
        }
        if (success) success(id, expected);
    });
    // A failed create marks the operation as failed before sending. It is still enqueued and
    // returned, so the failure block reaches the caller through the queue.
    if (!created) operation->failBeforeSending(created.error());
    return enqueued(operation);
}

std::shared_ptr<BoxAPIDataOperation> BoxFilesResourceManager::thumbnailForFileWithID(
    std::string_view fileID, std::shared_ptr<OutputStream> outputStream, int thumbnailSize,
    BoxDownloadSuccessBlock success, BoxDownloadFailureBlock failure) {
    // The same size is asked for on both sides; for 256 the query is min_height=256&min_width=256.
    const Value query = Value::dictionary({{"min_height", thumbnailSize}, {"min_width", thumbnailSize}});
    return enqueued(download(URLWithResource("files", fileID, "thumbnail.png"), query, fileID, std::move(outputStream),
                             std::move(success), std::move(failure), nullptr));
}

std::string BoxFilesResourceManager::nonEmptyFilename(const std::optional<std::string>& name) {
    if (name && !name->empty()) return *name;
    // The service refuses "/" in names, and the short date has two.
    std::string when =
        DateFormatter::withStyles(DateFormatter::Style::Short, DateFormatter::Style::Short).string(Date::now());
    // std::replace changes every "/", not only the first two, so any short date form is cleaned.
    std::replace(when.begin(), when.end(), '/', '-');
    return "upload " + when;
}

std::shared_ptr<BoxAPIMultipartToJSONOperation> BoxFilesResourceManager::upload(
    const URL& url, const Builder& builder,
    const std::function<void(BoxAPIMultipartToJSONOperation&, const std::string&)>& addFile,
    BoxFileSuccessBlock success, BoxJSONFailureBlock failure, BoxUploadProgressBlock progress,
    std::optional<Error> cannotSend) {
    // The form fields and the query come from the builder. With no builder there are no fields,
    // and the name falls back below.
    auto operation = BoxAPIMultipartToJSONOperation::create(
        url, "POST", builder ? builder->multipartBodyParameters() : Value(), queryOf(builder.get()), OAuth2Session());
    // The fields given at creation come before the file part appended here. The caller's addFile
    // chooses data or stream and the MIME type.
    addFile(*operation, nonEmptyFilename(builder ? builder->name() : std::nullopt));
    if (success) {
        // The caller's file block is wrapped so the JSON reply becomes a full BoxFile (mini
        // false). With no success block, none is set.
        operation->setSuccess([success = std::move(success)](const URLRequest&, const HTTPURLResponse*,
                                                             const Value& JSON) {
            success(std::make_shared<BoxFile>(JSON, false));
        });
    }
    if (failure) operation->setFailure(std::move(failure));
    operation->setProgressBlock(std::move(progress));
    // A reason found before sending, such as a path that cannot be measured, fails the operation
    // early. It is still queued, so the failure block runs like any other.
    if (cannotSend) operation->failBeforeSending(std::move(*cannotSend));
    return enqueued(operation);
}

std::shared_ptr<BoxAPIMultipartToJSONOperation> BoxFilesResourceManager::uploadFileWithData(
    Data data, MIMEType MIMEType, const Builder& builder, BoxFileSuccessBlock success, BoxJSONFailureBlock failure,
    BoxUploadProgressBlock progress) {
    // The lambda captures by reference. This works because upload() calls addFile before it
    // returns, while data and MIMEType are still alive.
    return upload(
        uploadURLWithResource("files", "content"), builder,
        [&](BoxAPIMultipartToJSONOperation& operation, const std::string& filename) {
            operation.appendMultipartPieceWithData(std::move(data), "file", filename, MIMEType);
        },
        std::move(success), std::move(failure), std::move(progress));
}

std::shared_ptr<BoxAPIMultipartToJSONOperation> BoxFilesResourceManager::uploadFileWithInputStream(
    std::shared_ptr<InputStream> stream, std::uint64_t contentLength, MIMEType MIMEType, const Builder& builder,
    BoxFileSuccessBlock success, BoxJSONFailureBlock failure, BoxUploadProgressBlock progress) {
    return upload(
        uploadURLWithResource("files", "content"), builder,
        [&](BoxAPIMultipartToJSONOperation& operation, const std::string& filename) {
            // The caller's contentLength goes out as given; it is not checked against the stream
            // here.
            operation.appendMultipartPieceWithInputStream(std::move(stream), contentLength, "file", filename,
                                                          MIMEType);
        },
        std::move(success), std::move(failure), std::move(progress));
}

std::shared_ptr<BoxAPIMultipartToJSONOperation> BoxFilesResourceManager::uploadFileAtPath(
    const std::filesystem::path& path, const Builder& builder, BoxFileSuccessBlock success,
    BoxJSONFailureBlock failure, BoxUploadProgressBlock progress) {
    // The length goes out in the request's head: a file that cannot be
    // measured is not sent at all.
    std::error_code error;
    // A path that exists but is no regular file, such as a directory, leaves error clear and
    // regular false.
    const bool regular = std::filesystem::is_regular_file(path, error);
    // The size is read only for a regular file, and a failure there lands in the same error_code.
    const std::uint64_t size = regular ? std::filesystem::file_size(path, error) : 0;
    std::optional<Error> cannotSend;
    // A file system error takes precedence over the not-regular case and keeps its own code, with
    // the path.
    if (error) {
        cannotSend = Error::posix(error.value(), path.string());
    } else if (!regular) {
        // The not-regular case is refused with EISDIR and the path.
        cannotSend = Error::posix(EISDIR, path.string());
    }
    return upload(
        uploadURLWithResource("files", "content"), builder,
        [&](BoxAPIMultipartToJSONOperation& operation, const std::string& filename) {
            // The stream for the path is made when upload() adds the part, even when cannotSend is
            // set. It goes out with the measured size and no MIME type.
            operation.appendMultipartPieceWithInputStream(InputStream::withFileAtPath(path), size, "file", filename);
        },
        std::move(success), std::move(failure), std::move(progress), std::move(cannotSend));
}

std::shared_ptr<BoxAPIMultipartToJSONOperation> BoxFilesResourceManager::overwriteFileWithID(
    std::string_view fileID, Data data, MIMEType MIMEType, const Builder& builder, BoxFileSuccessBlock success,
    BoxJSONFailureBlock failure, BoxUploadProgressBlock progress) {
    // Overwrites post to files/{id}/content under the upload base, and the builder's form fields
    // and name go along as for a new upload.
    return upload(
        uploadURLWithResource("files", fileID, "content"), builder,
        [&](BoxAPIMultipartToJSONOperation& operation, const std::string& filename) {
            operation.appendMultipartPieceWithData(std::move(data), "file", filename, MIMEType);
        },
        std::move(success), std::move(failure), std::move(progress));
}

std::shared_ptr<BoxAPIMultipartToJSONOperation> BoxFilesResourceManager::overwriteFileWithID(
    std::string_view fileID, std::shared_ptr<InputStream> stream, std::uint64_t contentLength, MIMEType MIMEType,
    const Builder& builder, BoxFileSuccessBlock success, BoxJSONFailureBlock failure, BoxUploadProgressBlock progress) {
    return upload(
        uploadURLWithResource("files", fileID, "content"), builder,
        [&](BoxAPIMultipartToJSONOperation& operation, const std::string& filename) {
            operation.appendMultipartPieceWithInputStream(std::move(stream), contentLength, "file", filename,
                                                          MIMEType);
        },
        std::move(success), std::move(failure), std::move(progress));
}
