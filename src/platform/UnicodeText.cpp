#include "UnicodeText.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <optional>

#include "Text.h"

namespace platform {

namespace {

std::optional<std::u16string> toUTF16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::string toUTF8(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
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

}  // namespace platform
