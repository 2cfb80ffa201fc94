#pragma once

// Which root certificates a connection trusts. TLS is always verified:
// the server's chain must end in a trusted root and its certificate must
// name the host. There is no setting that turns this off.
//
// - systemRoots() (the default): the system's root store, plus the roots of
//   the additional CA file when one is set (the tests' own CA, so that the
//   local stand-ins of remote services can be reached over https).
// - anchoredTo(certificates): these roots only; the system store and the
//   additional CA file do not count (a client library that pins its own
//   roots). An empty set trusts nothing.
//
// The additional CA file is a PEM file set with setAdditionalCAFile() or
// through the environment variable LANTREL_ADDITIONAL_CA_FILE (read once,
// when first needed).

#include <filesystem>
#include <string>
#include <vector>

#include "Certificate.h"

namespace platform {

class ServerTrust {
public:
    static ServerTrust systemRoots() { return ServerTrust(); }
    static ServerTrust anchoredTo(std::vector<Certificate> anchors);

    bool isPinned() const { return pinned_; }
    const std::vector<Certificate>& anchors() const { return anchors_; }

    // The roots as one PEM text: the anchors when pinned; the system store
    // and the additional CA file when one is set; empty otherwise (the
    // system store as libcurl finds it).
    std::string rootsPEM() const;

    static void setAdditionalCAFile(std::filesystem::path path);
    static std::filesystem::path additionalCAFile();

    friend bool operator==(const ServerTrust&, const ServerTrust&) = default;

private:
    ServerTrust() = default;
    bool pinned_ = false;
    std::vector<Certificate> anchors_;
};

}  // namespace platform
