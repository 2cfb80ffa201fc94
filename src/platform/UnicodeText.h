#pragma once

// Unicode text forms (ICU): canonical composition (NFC) and lower case
// without regard to a language, for comparing names the way a service that
// ignores case and normal form compares them; domain names beyond ASCII as
// the ASCII names that DNS and mail servers take.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The UTF-8 text in NFC.
std::string unicodeNFC(std::string_view text);
// The UTF-8 text in lower case (root locale rules) and then NFC. Text that
// is not UTF-8 comes back with only A-Z lowered.
std::string unicodeLowercaseNFC(std::string_view text);
// A UTF-8 domain name as IDNA has it on the wire: mapped and checked as
// UTS #46 (nontransitional, host name characters only, the bidi and joiner
// rules) and each label beyond ASCII as its A-label ("b\u00fccher.example"
// gives "xn--bcher-kva.example"). Nothing when it is no valid domain name
// (a character no domain may hold, an empty label, a label over 63 or a
// name over 253 bytes, text that is not UTF-8).
std::optional<std::string> domainToASCII(std::string_view domain);

}  // namespace platform
