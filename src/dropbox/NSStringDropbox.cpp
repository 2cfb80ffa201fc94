/*
 * Normalises Dropbox paths so that "/" equals "" and case or normal form do not matter when
 * comparing.
 */
#include "NSStringDropbox.h"

#include "platform/UnicodeText.h"

std::string normalizedDropboxPath(std::string_view path) {
    if (path == "/") return {};
    return platform::unicodeLowercaseNFC(path);
}

bool isEqualToDropboxPath(std::string_view a, std::string_view b) {
    return normalizedDropboxPath(a) == normalizedDropboxPath(b);
}
