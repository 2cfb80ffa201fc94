#pragma once

// Pictures of the Box library: those shipped in its resource bundle
// (BoxSDKResources.bundle beside the application's resources) and the
// high-resolution form of a fetched one.

#include <memory>
#include <string_view>

#include "platform/ui/UIImage.h"

// "<name>.png" of the resource bundle; nullptr when the bundle or the
// picture is missing, or the name is no plain file name.
std::shared_ptr<platform::UIImage> imageFromBoxSDKResourcesBundleWithName(std::string_view name);

// On a screen of scale 2.0 the same picture at scale 2.0; else the image
// itself (nullptr stays nullptr).
std::shared_ptr<platform::UIImage> imageWith2XScaleIfRetina(const std::shared_ptr<platform::UIImage>& image);
