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

int compareNumericAware(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::string_view x = digitRun(a, i);
            std::string_view y = digitRun(b, j);
            // Without leading zeros, the longer run is the larger number.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c;
            continue;
        }
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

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
    return (pa < ea) - (pb < eb);
}

}  // namespace platform
