#include "UIImage.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& locatorMutex() {
    static std::mutex m;
    return m;
}

UIImage::Locator& locatorSlot() {
    static UIImage::Locator locator;
    return locator;
}

std::optional<std::filesystem::path> defaultLocate(std::string_view name) {
    namespace fs = std::filesystem;
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    const fs::path bundle(LANTREL_BUNDLE_DIR);
    for (const fs::path& candidate : {bundle / "images" / name, bundle / name}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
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
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    return std::make_shared<UIImage>(path.filename().string(), path);
}

void UIImage::setLocator(Locator locator) {
    std::lock_guard lock(locatorMutex());
    locatorSlot() = std::move(locator);
}

}  // namespace platform
