#pragma once

// The Dropbox library's own root certificates: Base64 texts of their DER
// bytes (line breaks inside), in a generated source
// (scripts/make-dropbox-anchors.sh). DBRequest::rootCertificates() decodes
// them once.

#include <span>
#include <string_view>

std::span<const std::string_view> DBRootCertificateTexts();
