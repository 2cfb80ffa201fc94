#pragma once

// The picture the item picker shows for an item.

#include <memory>

#include "BoxItem.h"
#include "platform/ui/UIImage.h"

// "icon-folder" for a folder; otherwise "icon-file-<extension>" with the
// name's extension lower-cased and docx, pptx, xlsx, html, jpeg read as
// doc, ppt, xls, htm, jpg; "icon-file-generic" when the library has no
// such picture. From the library's resource bundle.
std::shared_ptr<platform::UIImage> icon(const BoxItem& item);
