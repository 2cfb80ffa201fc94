#pragma once

// An image known by its resource name. Nothing is decoded: the toolkit only
// needs to know which picture a cell or button shows.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

    // Where imageNamed looks (test seam; an empty function restores the
    // default, which searches the main bundle's images/ folder, then its
    // top level).
    static void setLocator(Locator locator);

    UIImage(std::string name, std::filesystem::path path) : name_(std::move(name)), path_(std::move(path)) {}

    // The resource name ("Folder.png").
    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::string name_;
    std::filesystem::path path_;
};

}  // namespace platform
