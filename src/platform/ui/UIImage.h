#pragma once

// An image known by its resource name. Nothing is decoded: the toolkit only
// needs to know which picture a cell or button shows. An image may also be
// made from bytes (a thumbnail fetched from a service): only PNG and JPEG
// bytes make one, told by their signature. Every image has a scale (pixels
// per point, 1.0 unless made otherwise) and, once made resizable, the cap
// insets that stay fixed when it stretches.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Geometry.h"
#include "platform/Value.h"

namespace platform {

class UIImage {
public:
    using Locator = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

    // The image resource of that file name ("Folder.png") from the
    // application bundle; nullptr when the bundle has no such resource, as
    // the platform answers.
    static std::shared_ptr<UIImage> imageNamed(std::string_view name);
    // An image of a file; nullptr when the file does not exist.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::filesystem::path& path);
    // An image of PNG or JPEG bytes (checked by their signature); nullptr
    // for anything else. `name` is what the image is shown as (empty: its
    // kind, "png image" or "jpeg image").
    static std::shared_ptr<UIImage> imageWithData(const Data& data, double scale = 1.0, std::string name = {});

    // Where imageNamed looks (test seam; an empty function restores the
    // default, which searches the main bundle's images/ folder, then its
    // top level).
    static void setLocator(Locator locator);

    UIImage(std::string name, std::filesystem::path path) : name_(std::move(name)), path_(std::move(path)) {}

    // The resource name ("Folder.png").
    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }
    // The bytes of an image made from data (empty otherwise).
    const Data& data() const { return data_; }

    double scale() const { return scale_; }
    // The same picture at another scale (imageWithCGImage:scale:orientation:).
    std::shared_ptr<UIImage> imageWithScale(double scale) const;
    // The same picture, stretched between the fixed caps.
    std::shared_ptr<UIImage> resizableImageWithCapInsets(UIEdgeInsets insets) const;
    const std::optional<UIEdgeInsets>& capInsets() const { return capInsets_; }

private:
    std::string name_;
    std::filesystem::path path_;
    Data data_;
    double scale_ = 1.0;
    std::optional<UIEdgeInsets> capInsets_;
};

}  // namespace platform
