#pragma once

// Files: information, changes, copies, deletion, shared links, downloads,
// thumbnails and uploads. Paths under "<API base>/2.0/" unless said:
//
//   fileInfoWithID            GET    files/{id}                BoxFile
//   editFileWithID            PUT    files/{id}                BoxFile
//   copyFileWithID            POST   files/{id}/copy           BoxFile
//   deleteFileWithID          DELETE files/{id}                the id
//   createSharedLinkForItem   PUT    files/{item id}           BoxFile
//   downloadFileWithID        GET    files/{id}/content        into the output stream
//   downloadFile              GET    files/{file id}/content   into a file at a path
//   thumbnailForFileWithID    GET    files/{id}/thumbnail.png?min_height=&min_width=
//   uploadFile...             POST   <upload base>/2.1/files/content       BoxFile
//   overwriteFileWithID       POST   <upload base>/2.1/files/{id}/content  BoxFile
//
// Uploads are multipart (BoxAPIMultipartToJSONOperation.h): the builder's
// form fields ("parent_id", the content dates), then the field "file" named
// by the builder's name, or "upload <short date and time>" when it has none
// (with "-" for the date's "/", which the service refuses in names), with
// the MIME type when one is given.
//
// downloadFile() writes into a new temporary file beside the destination
// and moves it over the destination only when the download succeeded: a
// failed download leaves an older file at the path as it was, and no part
// of a file is ever seen there.

#include <cstdint>
#include <filesystem>

#include "BoxAPIDataOperation.h"
#include "BoxAPIMultipartToJSONOperation.h"
#include "BoxAPIResourceManager.h"
#include "BoxFilesRequestBuilder.h"
#include "platform/InputStream.h"
#include "platform/OutputStream.h"

class BoxFile;
class BoxItem;

class BoxFilesResourceManager : public BoxAPIResourceManager {
public:
    using Builder = std::shared_ptr<BoxFilesRequestBuilder>;
    using MIMEType = std::optional<std::string_view>;

    // The upload base and version start as copies of the API's.
    BoxFilesResourceManager(std::string APIBaseURL, std::shared_ptr<BoxOAuth2Session> session,
                            std::shared_ptr<BoxAPIQueueManager> queueManager);

    std::string uploadBaseURL() const;
    void setUploadBaseURL(std::string base);
    std::string uploadAPIVersion() const;
    void setUploadAPIVersion(std::string version);
    platform::URL uploadURLWithResource(std::optional<std::string_view> resource,
                                        std::optional<std::string_view> ID = {},
                                        std::optional<std::string_view> subresource = {}) const;

    std::shared_ptr<BoxAPIJSONOperation> fileOperationWithURL(const platform::URL& url, std::string_view method,
                                                              const platform::Value& queryStringParameters,
                                                              const platform::Value& body,
                                                              BoxFileSuccessBlock success,
                                                              BoxJSONFailureBlock failure, bool mini) const;

    std::shared_ptr<BoxAPIJSONOperation> fileInfoWithID(std::string_view fileID, const Builder& builder,
                                                        BoxFileSuccessBlock success, BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> editFileWithID(std::string_view fileID, const Builder& builder,
                                                        BoxFileSuccessBlock success, BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> copyFileWithID(std::string_view fileID, const Builder& builder,
                                                        BoxFileSuccessBlock success, BoxJSONFailureBlock failure);
    std::shared_ptr<BoxAPIJSONOperation> deleteFileWithID(std::string_view fileID, const Builder& builder,
                                                          BoxDeleteSuccessBlock success, BoxJSONFailureBlock failure);
    // The builder's body, with its shared link.
    std::shared_ptr<BoxAPIJSONOperation> createSharedLinkForItem(const BoxItem& item, const Builder& builder,
                                                                 BoxFileSuccessBlock success,
                                                                 BoxJSONFailureBlock failure);

    std::shared_ptr<BoxAPIDataOperation> downloadFileWithID(std::string_view fileID,
                                                            std::shared_ptr<platform::OutputStream> outputStream,
                                                            const Builder& builder, BoxDownloadSuccessBlock success,
                                                            BoxDownloadFailureBlock failure,
                                                            BoxDownloadProgressBlock progress = {});
    // Nothing is started for a file without an id (the failure block gets
    // the POSIX error EINVAL); a temporary file that cannot be made fails
    // the same way with its error.
    std::shared_ptr<BoxAPIDataOperation> downloadFile(const BoxFile& file,
                                                      const std::filesystem::path& destinationPath,
                                                      BoxDownloadSuccessBlock success,
                                                      BoxDownloadFailureBlock failure,
                                                      BoxDownloadProgressBlock progress = {});
    std::shared_ptr<BoxAPIDataOperation> thumbnailForFileWithID(std::string_view fileID,
                                                                std::shared_ptr<platform::OutputStream> outputStream,
                                                                int thumbnailSize, BoxDownloadSuccessBlock success,
                                                                BoxDownloadFailureBlock failure);

    std::shared_ptr<BoxAPIMultipartToJSONOperation> uploadFileWithData(platform::Data data, MIMEType MIMEType,
                                                                       const Builder& builder,
                                                                       BoxFileSuccessBlock success,
                                                                       BoxJSONFailureBlock failure,
                                                                       BoxUploadProgressBlock progress = {});
    std::shared_ptr<BoxAPIMultipartToJSONOperation> uploadFileWithInputStream(
        std::shared_ptr<platform::InputStream> stream, std::uint64_t contentLength, MIMEType MIMEType,
        const Builder& builder, BoxFileSuccessBlock success, BoxJSONFailureBlock failure,
        BoxUploadProgressBlock progress = {});
    // The file's size from the file system; a path that is no readable
    // regular file fails with its POSIX error, without a request.
    std::shared_ptr<BoxAPIMultipartToJSONOperation> uploadFileAtPath(const std::filesystem::path& path,
                                                                     const Builder& builder,
                                                                     BoxFileSuccessBlock success,
                                                                     BoxJSONFailureBlock failure,
                                                                     BoxUploadProgressBlock progress = {});
    std::shared_ptr<BoxAPIMultipartToJSONOperation> overwriteFileWithID(std::string_view fileID, platform::Data data,
                                                                        MIMEType MIMEType, const Builder& builder,
                                                                        BoxFileSuccessBlock success,
                                                                        BoxJSONFailureBlock failure,
                                                                        BoxUploadProgressBlock progress = {});
    std::shared_ptr<BoxAPIMultipartToJSONOperation> overwriteFileWithID(
        std::string_view fileID, std::shared_ptr<platform::InputStream> stream, std::uint64_t contentLength,
        MIMEType MIMEType, const Builder& builder, BoxFileSuccessBlock success, BoxJSONFailureBlock failure,
        BoxUploadProgressBlock progress = {});

    // The name an upload goes out with: the given one, or "upload " and the
    // short date and time of now ("upload 2-19-13, 3:31 PM") when it is
    // missing or empty.
    static std::string nonEmptyFilename(const std::optional<std::string>& name);

private:
    // The multipart operation of an upload to `url`, the file part added by
    // `addFile`, enqueued.
    std::shared_ptr<BoxAPIMultipartToJSONOperation> upload(
        const platform::URL& url, const Builder& builder,
        const std::function<void(BoxAPIMultipartToJSONOperation&, const std::string& filename)>& addFile,
        BoxFileSuccessBlock success, BoxJSONFailureBlock failure, BoxUploadProgressBlock progress,
        std::optional<platform::Error> cannotSend = std::nullopt);
    std::shared_ptr<BoxAPIDataOperation> download(const platform::URL& url, const platform::Value& query,
                                                  std::string_view fileID,
                                                  std::shared_ptr<platform::OutputStream> outputStream,
                                                  BoxDownloadSuccessBlock success, BoxDownloadFailureBlock failure,
                                                  BoxDownloadProgressBlock progress);

    mutable std::mutex uploadMutex_;
    std::string uploadBaseURL_;
    std::string uploadAPIVersion_;
};
