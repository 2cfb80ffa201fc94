#pragma once

// Finds the application's icon in its bundle, by the Info.plist
// conventions, for the reporter to send to its service: the largest PNG
// whose pixel area is at most CLSIcon::kMaxSurfaceArea (152 x 152).
//
// Search order, the first that gives an icon wins: "CFBundleIcons~ipad",
// then "CFBundleIcons" (their "CFBundlePrimaryIcon" with "CFBundleIconFiles"
// and "UIPrerenderedIcon"), the array "CFBundleIconFiles", the string
// "CFBundleIconFile", and last the classic names ("Icon.png", "Icon@2x.png",
// ...). A name without the extension "png" also stands for its "@2x",
// "~ipad" and "@2x~ipad" variants. A field of the wrong kind gives no icon
// (logged in debug mode). Only sizes are read from the header while
// searching; the chosen file alone is decoded.
//
// Names are the bundle's own; one that is absolute or climbs out of the
// bundle folder ("..") is skipped.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CLSIcon.h"
#include "platform/Value.h"

class CLSAppIconController {
public:
    // The main bundle's Info.plist and folder.
    CLSAppIconController();
    // Another bundle (tests).
    CLSAppIconController(platform::Value infoDictionary, std::filesystem::path iconRootPath);

    // The icon, searched on first use and kept once found.
    std::shared_ptr<CLSIcon> applicationIcon();
    std::shared_ptr<CLSIcon> fetchApplicationIcon() const;

    const platform::Value& appInfoDictionary() const { return info_; }
    const std::filesystem::path& iconRootPath() const { return root_; }

    std::shared_ptr<CLSIcon> iconFromIOS7StyleCFBundleIconsInFieldWithKey(std::string_view key) const;
    std::shared_ptr<CLSIcon> iconFromCFBundleIconFiles() const;
    std::shared_ptr<CLSIcon> iconFromCFBundleIconFile() const;
    std::shared_ptr<CLSIcon> iconByFallingBackOnDefaultIconNamingConvention() const;
    std::shared_ptr<CLSIcon> largestIconInIconNames(const std::vector<std::string>& names, bool prerendered) const;

    // The picture's size in pixels (point size times scale), or nothing
    // when the file is not a PNG.
    static std::optional<std::pair<double, double>> sizeForImage(const std::filesystem::path& path);
    static bool isIconImageFileNameExtensionPresentInName(std::string_view name);
    static void addIconNameWithModifier(std::string_view modifier, std::string_view name,
                                        std::set<std::string>& names);
    static std::set<std::string> iconNameSetWithAlternateNamesAddedToIconNameSet(const std::set<std::string>& names);

private:
    std::optional<std::filesystem::path> fileForName(const std::string& name) const;

    platform::Value info_;
    std::filesystem::path root_;
    std::mutex mutex_;
    std::shared_ptr<CLSIcon> icon_;
};
