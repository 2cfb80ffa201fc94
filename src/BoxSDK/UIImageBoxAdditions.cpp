/*
 * Loads a picture from the library's resource bundle, and rescales a picture for a screen of scale
 * 2.0.
 */
#include "UIImageBoxAdditions.h"

#include <string>

#include "BoxSDK.h"
#include "platform/ui/UIScreen.h"

using namespace platform;

std::shared_ptr<UIImage> imageFromBoxSDKResourcesBundleWithName(std::string_view name) {
    // Empty names, names starting with "." and names holding "/" or "\" are refused before the
    // bundle is asked.
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string_view::npos) return nullptr;
    auto bundle = BoxSDK::resourcesBundle();
    if (!bundle) return nullptr;
    auto path = bundle->pathForResource(std::string(name) + ".png", "");
    return path ? UIImage::imageWithContentsOfFile(*path) : nullptr;
}

std::shared_ptr<UIImage> imageWith2XScaleIfRetina(const std::shared_ptr<UIImage>& image) {
    if (image && UIScreen::mainScreen().scale() == 2.0) return image->imageWithScale(2.0);
    return image;
}
