/*
 * Builds images from a resource name, a file, or PNG and JPEG bytes without decoding anything.
 * imageNamed resolves the name through a replaceable locator kept in a static slot guarded by a
 * mutex, and falls back to a bundle search. The copying methods clone the image and change only
 * the scale or the cap insets.
 */
#include "UIImage.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "platform/Bundle.h"

namespace platform {
namespace {

// Function-local statics, so the lock and the slot exist before the first call that uses them.
std::mutex& locatorMutex() {
    static std::mutex m;
    return m;
}

UIImage::Locator& locatorSlot() {
    static UIImage::Locator locator;
    return locator;
}

// The bundle's images/ folder first, then its top level (localized
// variants included, through the bundle's lookup).
std::optional<std::filesystem::path> defaultLocate(std::string_view name) {
    // Names with a slash, and "." or "..", are refused, so lookups take only plain file names.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    // With no main bundle found there is nothing to search.
    if (!Bundle::locateMainBundle()) return std::nullopt;
    const Bundle& bundle = Bundle::main();
    if (auto p = bundle.pathForResource(name, "", "images")) return p;
    return bundle.pathForResource(name, "");
}

}  // namespace

std::shared_ptr<UIImage> UIImage::imageNamed(std::string_view name) {
    Locator locator;
    {
        std::lock_guard lock(locatorMutex());
        locator = locatorSlot();
    }
    auto path = locator ? locator(name) : defaultLocate(name);
    if (!path) return nullptr;
    return std::make_shared<UIImage>(std::string(name), *path);
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::filesystem::path& path) {
    std::error_code ec;
    // Directories and missing paths give nullptr; passing ec keeps a failing filesystem query from
    // throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    return std::make_shared<UIImage>(path.filename().string(), path);
}

std::shared_ptr<UIImage> UIImage::imageWithData(const Data& data, double scale, std::string name) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::uint8_t jpeg[] = {0xff, 0xd8, 0xff};
    auto startsWith = [&](const auto& signature) {
        // Data shorter than the signature never matches; two bytes, for example, cannot be a JPEG.
        return data.size() >= std::size(signature) && std::equal(std::begin(signature), std::end(signature), data.begin());
    };
    const char* kind = startsWith(png) ? "png image" : startsWith(jpeg) ? "jpeg image" : nullptr;
    if (kind == nullptr) return nullptr;
    // The path stays empty, since the picture comes from bytes rather than a file.
    auto image = std::make_shared<UIImage>(name.empty() ? std::string(kind) : std::move(name), std::filesystem::path());
    image->data_ = data;
    // A zero or negative scale falls back to 1.0, as in imageWithScale.
    image->scale_ = scale > 0 ? scale : 1.0;
    return image;
}

std::shared_ptr<UIImage> UIImage::imageWithScale(double scale) const {
    // A copy keeps the name, path, bytes and the other property, so a rescaled image keeps its
    // insets and a resizable one keeps its scale.
    auto image = std::make_shared<UIImage>(*this);
    image->scale_ = scale > 0 ? scale : 1.0;
    return image;
}

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(UIEdgeInsets insets) const {
    auto image = std::make_shared<UIImage>(*this);
    image->capInsets_ = insets;
    return image;
}

void UIImage::setLocator(Locator locator) {
    std::lock_guard lock(locatorMutex());
    locatorSlot() = std::move(locator);
}

}  // namespace platform
