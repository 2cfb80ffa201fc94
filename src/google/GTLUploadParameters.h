#pragma once

// The media source of an upload query: the bytes in memory or a file
// handle to read them from, their MIME type, and for resuming an upload
// already begun the address the server gave it. When both data and a file
// handle are set, the data is sent.
//
// Every property may be read and set from any thread.

#include <memory>
#include <optional>
#include <string>

#include "google/GTLAtomicProperty.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {
class FileHandle;
}

class GTLUploadParameters {
public:
    GTLUploadParameters() = default;

    static std::shared_ptr<GTLUploadParameters> uploadParametersWithData(platform::Data data, std::string MIMEType);
    static std::shared_ptr<GTLUploadParameters> uploadParametersWithFileHandle(
        std::shared_ptr<platform::FileHandle> fileHandle, std::string MIMEType);

    std::string MIMEType() const { return MIMEType_.get(); }
    void setMIMEType(std::string MIMEType) { MIMEType_.set(std::move(MIMEType)); }
    // The bytes to send; nullptr when they come from a file.
    std::shared_ptr<const platform::Data> data() const { return data_.get(); }
    void setData(std::shared_ptr<const platform::Data> data) { data_.set(std::move(data)); }
    std::shared_ptr<platform::FileHandle> fileHandle() const { return fileHandle_.get(); }
    void setFileHandle(std::shared_ptr<platform::FileHandle> fileHandle) { fileHandle_.set(std::move(fileHandle)); }
    std::optional<platform::URL> uploadLocationURL() const { return uploadLocationURL_.get(); }
    void setUploadLocationURL(std::optional<platform::URL> url) { uploadLocationURL_.set(std::move(url)); }
    // Sent as the "Slug" header.
    std::optional<std::string> slug() const { return slug_.get(); }
    void setSlug(std::optional<std::string> slug) { slug_.set(std::move(slug)); }
    // Send the media without the JSON-RPC body.
    bool shouldSendUploadOnly() const { return shouldSendUploadOnly_.get(); }
    void setShouldSendUploadOnly(bool uploadOnly) { shouldSendUploadOnly_.set(uploadOnly); }

    // A copy of all six fields (the bytes and the handle are shared).
    std::shared_ptr<GTLUploadParameters> copy() const;
    // "GTLUploadParameters 0x...: {MIMEType:text/plain, data:5 bytes}"
    std::string description() const;

private:
    GTLAtomicProperty<std::string> MIMEType_;
    GTLAtomicProperty<std::shared_ptr<const platform::Data>> data_;
    GTLAtomicProperty<std::shared_ptr<platform::FileHandle>> fileHandle_;
    GTLAtomicProperty<std::optional<platform::URL>> uploadLocationURL_;
    GTLAtomicProperty<std::optional<std::string>> slug_;
    GTLAtomicProperty<bool> shouldSendUploadOnly_;
};
