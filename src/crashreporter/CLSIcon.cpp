/*
 * Builds application icons from raw PNG data or from a PNG file.
 */
#include "CLSIcon.h"

#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/ui/PNGImage.h"

CLSIcon::CLSIcon(platform::Data data, double width, double height, bool prerendered)
    : data_(std::move(data)), width_(width), height_(height), prerendered_(prerendered) {
    // This constructor hashes the bytes it is given: the SHA-1 digest as hex.
    dataHash_ = platform::hexString(platform::Digest::sha1(data_));
}

std::shared_ptr<CLSIcon> CLSIcon::withPNGImageAtPath(const std::filesystem::path& path, double width, double height,
                                                     bool prerendered) {
    auto stored = platform::files::readFile(path);
    if (!stored) return nullptr;
    auto picture = platform::PNGImage::decode(*stored);
    if (!picture) return nullptr;
    // The bytes sent are the re-encoded picture, while the hash below is taken from the bytes read
    // from disk.
    auto encoded = picture->encode();
    if (!encoded) return nullptr;
    return std::make_shared<CLSIcon>(std::move(*encoded), platform::hexString(platform::Digest::sha1(*stored)), width,
                                     height, prerendered);
}
