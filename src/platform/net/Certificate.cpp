/*
 * Holds a certificate as DER bytes that OpenSSL has accepted on the way in, and parses them again
 * whenever the PEM text or subject summary is asked for. fromPEM reads each PEM block, then
 * re-encodes it to DER before storing it.
 */
#include "Certificate.h"

#include "OpenSSLPointers.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace platform {

namespace {

using openssl::BIOPtr;
using openssl::X509Ptr;

Error certificateError(std::string description) {
    return Error::withDescription(std::string(kCertificateErrorDomain), 1, std::move(description));
}

// d2i_X509 moves p past the bytes it used, so a certificate followed by extra bytes is rejected as
// a whole, as is an unparsable one.
X509Ptr parse(const Data& der) {
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (x && p != der.data() + der.size()) return nullptr;  // trailing bytes
    return x;
}

std::string nameEntry(X509_NAME* name, int nid) {
    // Only the first entry with that NID counts; the result is empty when there is none or it
    // cannot be converted to UTF-8.
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0) return {};
    std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
    OPENSSL_free(utf8);
    return out;
}

}  // namespace

Expected<Certificate> Certificate::fromDER(std::span<const std::uint8_t> der) {
    Data bytes(der.begin(), der.end());
    // The bytes kept are exactly the ones given, not a re-encoding.
    if (bytes.empty() || !parse(bytes)) return Unexpected(certificateError("not a DER certificate"));
    return Certificate(std::move(bytes));
}

Expected<std::vector<Certificate>> Certificate::fromPEM(std::string_view pem) {
    BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::vector<Certificate> out;
    for (;;) {
        X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!x) break;
        // The first call only measures the encoding; the second writes it and advances p.
        int len = i2d_X509(x.get(), nullptr);
        Data der(static_cast<std::size_t>(len));
        unsigned char* p = der.data();
        i2d_X509(x.get(), &p);
        out.push_back(Certificate(std::move(der)));
    }
    // The end of the text reads as "no start line"; anything else is damage.
    unsigned long err = ERR_peek_last_error();
    // A damaged block fails the whole call, even after good certificates were read.
    bool damaged = err != 0 && ERR_GET_REASON(err) != PEM_R_NO_START_LINE;
    // Empties the thread's OpenSSL error queue so these errors do not surface in later calls.
    ERR_clear_error();
    if (damaged) return Unexpected(certificateError("damaged PEM certificate"));
    if (out.empty()) return Unexpected(certificateError("no certificate in the PEM text"));
    return out;
}

Expected<std::vector<Certificate>> Certificate::fromPEMFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Unexpected(Error::posix(errno, path.string()));
    std::ostringstream ss;
    ss << in.rdbuf();
    return fromPEM(ss.str());
}

std::string Certificate::pem() const {
    X509Ptr x = parse(der_);
    BIOPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), x.get());
    char* data = nullptr;
    // data points into the BIO's own buffer, so it is copied before bio is freed.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

std::string Certificate::subjectSummary() const {
    X509Ptr x = parse(der_);
    X509_NAME* subject = X509_get_subject_name(x.get());
    std::string cn = nameEntry(subject, NID_commonName);
    // Empty when the subject has neither entry.
    return cn.empty() ? nameEntry(subject, NID_organizationalUnitName) : cn;
}

}  // namespace platform
