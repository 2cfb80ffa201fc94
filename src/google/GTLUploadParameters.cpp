/*
 * Builds upload parameters either from bytes in memory or from a file handle, each paired with a
 * MIME type, and can copy them or render them as text. The factories move their arguments into the
 * properties through the setters. copy builds a new object with the copy constructor. description
 * lists the MIME type and then only the optional fields that are set.
 */
#include "google/GTLUploadParameters.h"

#include <fmt/format.h>

std::shared_ptr<GTLUploadParameters> GTLUploadParameters::uploadParametersWithData(platform::Data data,
                                                                                  std::string MIMEType) {
    auto parameters = std::make_shared<GTLUploadParameters>();
    // The bytes move into a shared const buffer, so objects made by copy() share the one buffer
    // rather than duplicating the bytes.
    parameters->setData(std::make_shared<const platform::Data>(std::move(data)));
    parameters->setMIMEType(std::move(MIMEType));
    return parameters;
}

std::shared_ptr<GTLUploadParameters> GTLUploadParameters::uploadParametersWithFileHandle(
    std::shared_ptr<platform::FileHandle> fileHandle, std::string MIMEType) {
    auto parameters = std::make_shared<GTLUploadParameters>();
    parameters->setFileHandle(std::move(fileHandle));
    parameters->setMIMEType(std::move(MIMEType));
    return parameters;
}

std::shared_ptr<GTLUploadParameters> GTLUploadParameters::copy() const {
    return std::make_shared<GTLUploadParameters>(*this);
}

std::string GTLUploadParameters::description() const {
    std::string parts = fmt::format("MIMEType:{}", MIMEType());
    // Each optional field appears only when it is set, so parameters built from a file handle show
    // no data part.
    if (auto bytes = data()) parts += fmt::format(", data:{} bytes", bytes->size());
    if (auto handle = fileHandle()) parts += fmt::format(", fileHandle:{}", static_cast<const void*>(handle.get()));
    if (auto location = uploadLocationURL()) parts += fmt::format(", uploadLocation:{}", location->absoluteString());
    if (auto name = slug()) parts += fmt::format(", slug:{}", *name);
    if (shouldSendUploadOnly()) parts += ", shouldSendUploadOnly";
    // The doubled braces are fmt escapes for literal "{" and "}" around the list of parts.
    return fmt::format("GTLUploadParameters {}: {{{}}}", static_cast<const void*>(this), parts);
}
