#pragma once

// The Dropbox library's own root certificates: Base64 texts of their DER
// bytes (line breaks inside), in a generated source
// (scripts/make-dropbox-anchors.sh). DBRequest::rootCertificates() decodes
// them once.
//
// They are the DigiCert, Entrust and Go Daddy roots among the authorities
// the library was written to trust: the ones the system's trust store still
// carries. The GeoTrust and thawte roots (distrusted by the browsers, or
// retired for their 1024-bit key) and Go Daddy's intermediate authority (no
// root) are left out on purpose: docs/design.md says why.

#include <span>
#include <string_view>

std::span<const std::string_view> DBRootCertificateTexts();
