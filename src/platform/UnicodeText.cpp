/*
 * Converts UTF-8 to ICU's UTF-16, lowers case and composes to NFC there, and converts back; domain
 * names go to ICU's UTS #46 converter straight as UTF-8. Each conversion helper calls ICU twice:
 * first with no buffer to learn the length (ICU answers U_BUFFER_OVERFLOW_ERROR, which counts as
 * success here), then into a buffer of that size. When ICU fails, the text functions hand back the
 * input unchanged (or with only A-Z lowered) instead of failing.
 */
#include "UnicodeText.h"

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>

#include "Text.h"

namespace platform {

namespace {

std::optional<std::u16string> toUTF16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    // Text that is not UTF-8 fails here with an error other than the overflow, so nothing comes
    // back.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    // Reset because ICU functions do nothing when handed a failure status.
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::string toUTF8(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // The input came from ICU, so only the second pass is checked; its failure gives an empty
    // string.
    u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    return U_FAILURE(status) ? std::string() : out;
}

std::optional<std::u16string> nfc(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return std::nullopt;
    const int32_t length = unorm2_normalize(normalizer, text.data(), static_cast<int32_t>(text.size()), nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(normalizer, text.data(), static_cast<int32_t>(text.size()), out.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::optional<std::u16string> lower(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name selects the root rules, so no language's special casing applies.
    const int32_t length = u_strToLower(nullptr, 0, text.data(), static_cast<int32_t>(text.size()), "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(out.data(), length, text.data(), static_cast<int32_t>(text.size()), "", &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

}  // namespace

std::string unicodeNFC(std::string_view text) {
    auto wide = toUTF16(text);
    // Text ICU cannot read as UTF-8 comes back as given.
    if (!wide) return std::string(text);
    auto composed = nfc(*wide);
    return composed ? toUTF8(*composed) : std::string(text);
}

std::string unicodeLowercaseNFC(std::string_view text) {
    auto wide = toUTF16(text);
    if (!wide) return asciiLowercase(text);
    auto lowered = lower(*wide);
    if (!lowered) return asciiLowercase(text);
    auto composed = nfc(*lowered);
    return composed ? toUTF8(*composed) : asciiLowercase(text);
}

std::optional<std::string> domainToASCII(std::string_view domain) {
    constexpr uint32_t kOptions = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(uidna_openUTS46(kOptions, &status), &uidna_close);
    // Input longer than the output buffer is refused before any conversion.
    if (U_FAILURE(status) || domain.size() > 1024) return std::nullopt;
    // A valid name is at most 253 bytes: one that overflows the buffer is none.
    char out[1024];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out, sizeof out,
                                            &info, &status);
    // info.errors gathers the UTS #46 problems (empty label, label or name too long, bidi or
    // joiner rules) that leave status itself a success; any of them, or an empty result, gives
    // none.
    if (U_FAILURE(status) || info.errors != 0 || length <= 0) return std::nullopt;
    return std::string(out, static_cast<std::size_t>(length));
}

}  // namespace platform
