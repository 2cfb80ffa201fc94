/*
 * Byte-level text helpers: ASCII-only case folding and whitespace trimming, HTML and terminal
 * escaping, and two orderings. Only A–Z are folded and only space, tab, CR and LF count as
 * whitespace, so other bytes pass through unchanged. escapedForTerminal and compareUTF16Order
 * decode UTF-8 with decodeUTF8 and treat a zero length as one invalid byte, taken alone, after
 * which decoding resumes at the next byte.
 */
#include "Text.h"

#include <algorithm>
#include <cstdint>

#include "UTF8.h"

namespace platform {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at pos, without its leading zeros; pos moves past it.
std::string_view digitRun(std::string_view s, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    std::string_view run = s.substr(start, pos - start);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    return run;
}
}  // namespace

// Bytes at or above 0x80 must match exactly.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool hasPrefixIgnoringASCIICase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoringASCIICase(s.substr(0, prefix.size()), prefix);
}

std::string asciiLowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::string_view trimASCIIWhitespace(std::string_view s) {
    while (!s.empty() && isWhitespace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isWhitespace(s.back())) s.remove_suffix(1);
    return s;
}

// Both quote characters are escaped, so the result fits inside either kind of quoted attribute
// value.
std::string escapedForHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// ASCII controls become \n, \r, \t or \x with two hex digits, so ESC (0x1B) becomes \x1B and DEL
// becomes \x7F.
std::string escapedForTerminal(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            else out += static_cast<char>(c);
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = decodeUTF8(p, end, cp);
        // Only the offending byte is written as \xHH.
        if (length == 0) {
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            ++p;
            continue;
        }
        const bool control = (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x200E ||
                             cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
                             cp == 0x061C;
        if (control) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
        } else {
            out.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
    }
    return out;
}

// Digit runs compare by numeric value. "file9" against "file10" compares runs "9" and "10":
// lengths 1 and 2 give -1. "a01" against "a1" reduces both runs to "1" and answers 0.
int compareNumericAware(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::string_view x = digitRun(a, i);
            std::string_view y = digitRun(b, j);
            // Without leading zeros, the longer run is the larger number.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            // The sign is what counts here, because compare's result may be other than -1 or 1.
            if (int c = x.compare(y)) return c;
            continue;
        }
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text is a prefix of the other, the shorter sorts first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Orders as UTF-16 code units would. Code points U+E000–U+FFFF are ranked above supplementary
// ones, whose UTF-16 form starts with a surrogate below 0xE000. So U+FFFD ranks 0x11FFFD and sorts
// after U+1F600. An invalid byte compares as its own value.
int compareUTF16Order(std::string_view a, std::string_view b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    const auto* ea = pa + a.size();
    const auto* eb = pb + b.size();
    auto rank = [](std::uint32_t cp) -> std::uint32_t {
        return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x110000 : cp;
    };
    while (pa < ea && pb < eb) {
        std::uint32_t ca = 0, cb = 0;
        std::size_t na = decodeUTF8(pa, ea, ca), nb = decodeUTF8(pb, eb, cb);
        if (!na) ca = *pa, na = 1;
        if (!nb) cb = *pb, nb = 1;
        if (ca != cb) return rank(ca) < rank(cb) ? -1 : 1;
        pa += na;
        pb += nb;
    }
    // Answers 1 if only a still has bytes left, -1 if only b does, and 0 if both are used up.
    return (pa < ea) - (pb < eb);
}

}  // namespace platform
