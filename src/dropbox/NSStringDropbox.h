#pragma once

// Dropbox paths compare ignoring case and Unicode normal form, and "/" is
// the same path as "".

#include <string>
#include <string_view>

// "" for "/"; otherwise the text in lower case and NFC.
std::string normalizedDropboxPath(std::string_view path);
bool isEqualToDropboxPath(std::string_view a, std::string_view b);
