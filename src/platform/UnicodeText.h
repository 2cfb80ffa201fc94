#pragma once

// Unicode text forms (ICU): canonical composition (NFC) and lower case
// without regard to a language, for comparing names the way a service that
// ignores case and normal form compares them.

#include <string>
#include <string_view>

namespace platform {

// The UTF-8 text in NFC.
std::string unicodeNFC(std::string_view text);
// The UTF-8 text in lower case (root locale rules) and then NFC. Text that
// is not UTF-8 comes back with only A-Z lowered.
std::string unicodeLowercaseNFC(std::string_view text);

}  // namespace platform
