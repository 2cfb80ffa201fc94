/*
 * Formats a FileRepresentation for the log, with its path shown as a file URL.
 */
#include "FileRepresentation.h"

#include <fmt/format.h>

#include "platform/URL.h"

std::string FileRepresentation::description() const {
    return fmt::format("<FileRepresentation fileName={} url={}>", fileName,
                       platform::URL::fileURL(url).absoluteString());
}
