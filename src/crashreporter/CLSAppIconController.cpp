/*
 * Finds the application's icon by trying Info dictionary sources in a fixed order: the iPad
 * CFBundleIcons, then CFBundleIcons, then CFBundleIconFiles, then CFBundleIconFile, then default
 * file names. The first source that yields an icon wins. Within a source, every name plus its @2x
 * and ~ipad variants resolves to a PNG under the bundle root, and the file with the largest pixel
 * area that CLSIcon accepts is chosen. applicationIcon caches a found icon under a mutex.
 */
#include "CLSAppIconController.h"

#include <fmt/format.h>

#include "Kravlo.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/ui/PNGImage.h"

namespace {

// Sets the log prefix depending on whether Kravlo::weftalPresent() reports true.
std::string label() { return Kravlo::weftalPresent() ? "Weftal" : "Kravlo"; }

void logMalformed(std::string_view key) {
    Kravlo::debugLog(fmt::format("[{}] Info.plist field {} appears malformed", label(), key));
}

// The strings of an array value; nothing when the value is not an array.
std::optional<std::vector<std::string>> stringsOf(const platform::Value& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& item : value.asArray()) {
        // Non-string items are dropped without a complaint. An empty array gives an empty list,
        // which is not treated as malformed.
        if (item.isString()) names.push_back(item.asString());
    }
    return names;
}

}  // namespace

CLSAppIconController::CLSAppIconController() {
    // Without a main bundle, info_ and root_ stay default-constructed.
    if (platform::Bundle::locateMainBundle()) {
        info_ = platform::Bundle::main().infoDictionary();
        root_ = platform::Bundle::main().bundlePath();
    }
}

CLSAppIconController::CLSAppIconController(platform::Value infoDictionary, std::filesystem::path iconRootPath)
    : info_(std::move(infoDictionary)), root_(std::move(iconRootPath)) {}

std::shared_ptr<CLSIcon> CLSAppIconController::applicationIcon() {
    std::lock_guard lock(mutex_);
    // Only a found icon is cached. A failed search leaves icon_ null, so every later call searches
    // again.
    if (!icon_) icon_ = fetchApplicationIcon();
    return icon_;
}

std::shared_ptr<CLSIcon> CLSAppIconController::fetchApplicationIcon() const {
    // A source that is present but malformed logs and yields nullptr, so the search moves on to
    // the next source.
    std::shared_ptr<CLSIcon> icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey("CFBundleIcons~ipad");
    if (!icon) icon = iconFromIOS7StyleCFBundleIconsInFieldWithKey("CFBundleIcons");
    if (!icon) icon = iconFromCFBundleIconFiles();
    if (!icon) icon = iconFromCFBundleIconFile();
    if (!icon) icon = iconByFallingBackOnDefaultIconNamingConvention();
    if (!icon) platform::log("[{}] Unable to locate application icon", label());
    return icon;
}

std::shared_ptr<CLSIcon> CLSAppIconController::iconFromIOS7StyleCFBundleIconsInFieldWithKey(
    std::string_view key) const {
    const platform::Value* field = info_.get(key);
    if (!field) return nullptr;
    const platform::Value* primary = field->isDictionary() ? field->get("CFBundlePrimaryIcon") : nullptr;
    const platform::Value* files = primary && primary->isDictionary() ? primary->get("CFBundleIconFiles") : nullptr;
    const platform::Value* prerendered = primary && primary->isDictionary() ? primary->get("UIPrerenderedIcon") : nullptr;
    auto names = files ? stringsOf(*files) : std::nullopt;
    // Malformed means the field is not a dictionary, has no CFBundlePrimaryIcon dictionary, has no
    // icon-file array, or has a UIPrerenderedIcon that is not a boolean.
    if (!names || (prerendered && !prerendered->isBool())) {
        logMalformed(key);
        return nullptr;
    }
    // A missing UIPrerenderedIcon counts as not prerendered.
    return largestIconInIconNames(*names, prerendered && prerendered->asBool());
}

std::shared_ptr<CLSIcon> CLSAppIconController::iconFromCFBundleIconFiles() const {
    const platform::Value* field = info_.get("CFBundleIconFiles");
    if (!field) return nullptr;
    auto names = stringsOf(*field);
    if (!names) {
        logMalformed("CFBundleIconFiles");
        return nullptr;
    }
    return largestIconInIconNames(*names, false);
}

std::shared_ptr<CLSIcon> CLSAppIconController::iconFromCFBundleIconFile() const {
    const platform::Value* field = info_.get("CFBundleIconFile");
    if (!field) return nullptr;
    if (!field->isString()) {
        logMalformed("CFBundleIconFile");
        return nullptr;
    }
    return largestIconInIconNames({field->asString()}, false);
}

std::shared_ptr<CLSIcon> CLSAppIconController::iconByFallingBackOnDefaultIconNamingConvention() const {
    return largestIconInIconNames({"Icon.png", "Icon@2x.png", "Icon-72.png", "Icon-72@2x.png", "Icon-Small.png",
                                   "Icon-Small@2x.png", "Icon-Small-50.png", "Icon-Small-50@2x.png"},
                                  false);
}

std::optional<std::filesystem::path> CLSAppIconController::fileForName(const std::string& name) const {
    std::filesystem::path relative(name);
    // Rejects names that are empty, absolute, or contain a ".." component, so the joined path
    // stays lexically under root_.
    if (name.empty() || relative.is_absolute()) return std::nullopt;
    for (const auto& part : relative) {
        if (part == "..") return std::nullopt;
    }
    if (!relative.has_extension()) relative += ".png";
    return root_ / relative;
}

std::shared_ptr<CLSIcon> CLSAppIconController::largestIconInIconNames(const std::vector<std::string>& names,
                                                                      bool prerendered) const {
    // The set removes duplicate names and orders them, alternates included.
    const auto candidates =
        iconNameSetWithAlternateNamesAddedToIconNameSet(std::set<std::string>(names.begin(), names.end()));
    std::optional<std::filesystem::path> best;
    double bestWidth = 0, bestHeight = 0;
    for (const auto& name : candidates) {
        auto path = fileForName(name);
        if (!path) continue;
        auto size = sizeForImage(*path);
        if (!size) continue;
        const auto [width, height] = *size;
        // The comparison is strict, so on equal areas the earlier name in set order is kept. For
        // example, 57x57 (3249) loses to 114x114 (12996), as long as CLSIcon's area limit allows
        // the larger one.
        if (width * height > bestWidth * bestHeight && CLSIcon::isWithinMaxSurfaceArea(width, height)) {
            best = *path;
            bestWidth = width;
            bestHeight = height;
        }
    }
    if (!best) return nullptr;
    return CLSIcon::withPNGImageAtPath(*best, bestWidth, bestHeight, prerendered);
}

std::optional<std::pair<double, double>> CLSAppIconController::sizeForImage(const std::filesystem::path& path) {
    // Reads the whole file and takes the width and height from the PNG data. A read or parse
    // failure skips the candidate.
    auto bytes = platform::files::readFile(path);
    if (!bytes) return std::nullopt;
    auto size = platform::PNGImage::sizeOfPNG(*bytes);
    if (!size) return std::nullopt;
    return std::pair<double, double>(size->first, size->second);
}

bool CLSAppIconController::isIconImageFileNameExtensionPresentInName(std::string_view name) {
    const auto extension = std::filesystem::path(name).extension().string();
    // Matches ".png" in any letter case, so "Icon.PNG" also gets no alternates.
    return platform::equalsIgnoringASCIICase(extension, ".png");
}

void CLSAppIconController::addIconNameWithModifier(std::string_view modifier, std::string_view name,
                                                   std::set<std::string>& names) {
    names.insert(std::string(name) + std::string(modifier));
}

std::set<std::string> CLSAppIconController::iconNameSetWithAlternateNamesAddedToIconNameSet(
    const std::set<std::string>& names) {
    std::set<std::string> all = names;
    for (const auto& name : names) {
        // A name that already ends in .png is used only as written. "Icon-60" also adds
        // Icon-60@2x, Icon-60~ipad and Icon-60@2x~ipad.
        if (isIconImageFileNameExtensionPresentInName(name)) continue;
        for (std::string_view modifier : {"@2x", "~ipad", "@2x~ipad"}) addIconNameWithModifier(modifier, name, all);
    }
    return all;
}
