/*
 * Reads PNG bytes as 8-bit RGBA and writes RGBA back through libpng's simplified interface; a
 * scoped reader frees the png_image on every return, and encoding sizes its output with a first
 * write into no buffer.
 */
#include "PNGImage.h"

#include <png.h>


namespace platform {
namespace {

// A png_image whose resources are released however the caller leaves.
struct ImageReader {
    png_image image{};
    explicit ImageReader(const Data& png) {
        image.version = PNG_IMAGE_VERSION;
        // An empty buffer fails before libpng is called; either failure leaves ok false, and the
        // destructor still frees the image.
        if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size())) ok = false;
    }
    ~ImageReader() { png_image_free(&image); }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
    bool ok = true;
};

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> PNGImage::sizeOfPNG(const Data& png) {
    ImageReader reader(png);
    if (!reader.ok) return std::nullopt;
    return std::pair{reader.image.width, reader.image.height};
}

std::optional<PNGImage> PNGImage::decode(const Data& png) {
    ImageReader reader(png);
    if (!reader.ok) return std::nullopt;
    // Multiplied in 64 bits so that 65536 by 65536 (4294967296) cannot wrap in 32; a zero count,
    // or one above kMaxPixels, is refused before any allocation.
    const std::uint64_t pixels = std::uint64_t(reader.image.width) * reader.image.height;
    if (pixels == 0 || pixels > kMaxPixels) return std::nullopt;
    reader.image.format = PNG_FORMAT_RGBA;
    PNGImage result;
    result.width = reader.image.width;
    result.height = reader.image.height;
    // The format must be set first: PNG_IMAGE_SIZE then counts 4 bytes a pixel, so 10 by 2 pixels
    // give 80 bytes.
    result.rgba.resize(PNG_IMAGE_SIZE(reader.image));
    if (!png_image_finish_read(&reader.image, nullptr, result.rgba.data(), 0, nullptr)) return std::nullopt;
    return result;
}

std::optional<Data> PNGImage::encode() const {
    if (width == 0 || height == 0 || rgba.size() != std::size_t(width) * height * 4) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    Data out(size);
    const bool written = png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    png_image_free(&image);
    if (!written) return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace platform
