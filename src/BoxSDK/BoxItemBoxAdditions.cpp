/*
 * Picks an item's icon from the resource bundle, falling back to the generic file icon.
 */
#include "BoxItemBoxAdditions.h"

#include <array>
#include <string>
#include <utility>

#include "BoxFolder.h"
#include "UIImageBoxAdditions.h"
#include "platform/Text.h"

using namespace platform;

std::shared_ptr<UIImage> icon(const BoxItem& item) {
    // Either test marks a folder, so a plain BoxItem whose JSON type is "folder" also gets the
    // folder icon.
    if (dynamic_cast<const BoxFolder*>(&item) != nullptr || item.type() == "folder")
        return imageFromBoxSDKResourcesBundleWithName("icon-folder");
    const std::string name = item.name().value_or("");
    const auto dot = name.rfind('.');
    // Only the text after the last dot counts: "a.tar.GZ" gives "gz". A name without a dot gives
    // an empty extension and so the lookup "icon-file-".
    std::string extension = dot == std::string::npos ? std::string() : asciiLowercase(name.substr(dot + 1));
    static constexpr std::array<std::pair<const char*, const char*>, 5> sameAs = {
        {{"docx", "doc"}, {"pptx", "ppt"}, {"xlsx", "xls"}, {"html", "htm"}, {"jpeg", "jpg"}}};
    for (const auto& [from, to] : sameAs) {
        if (extension == from) extension = to;
    }
    if (auto image = imageFromBoxSDKResourcesBundleWithName("icon-file-" + extension)) return image;
    return imageFromBoxSDKResourcesBundleWithName("icon-file-generic");
}
