#pragma once

// An X.509 certificate, held as its DER bytes: the anchors a connection may
// be pinned to (see URLConnection's ServerTrust).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

inline constexpr std::string_view kCertificateErrorDomain = "lantrel.platform.Certificate";

class Certificate {
public:
    // The certificate of DER bytes; an error when they are no certificate.
    static Expected<Certificate> fromDER(std::span<const std::uint8_t> der);
    // Every certificate of a PEM text ("-----BEGIN CERTIFICATE-----"
    // blocks); an error when there is none or one is damaged.
    static Expected<std::vector<Certificate>> fromPEM(std::string_view pem);
    static Expected<std::vector<Certificate>> fromPEMFile(const std::filesystem::path& path);

    const Data& der() const { return der_; }
    std::string pem() const;
    // The subject's common name, or its organisational unit when it has no
    // common name.
    std::string subjectSummary() const;

    friend bool operator==(const Certificate& a, const Certificate& b) { return a.der_ == b.der_; }

private:
    explicit Certificate(Data der) : der_(std::move(der)) {}
    Data der_;
};

}  // namespace platform
