/*
 * A nonce is 32 bytes written as hex: an 8-byte big-endian millisecond time, 8 random bytes, and
 * the first 16 bytes of an HMAC-SHA256 of those 16 under a per-process random key. issue builds
 * and signs one; issuedAt re-signs the decoded bytes and compares the tags to recover the time,
 * which both check and useCount rely on. useCount keeps, under one mutex, a map from nonce text to
 * its count window and a set ordered by issue time, so expiry and eviction always take the
 * earliest-issued entry.
 */
#include "DigestNonces.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "platform/Clock.h"
#include "platform/Digest.h"
#include "platform/Random.h"

namespace {

constexpr std::size_t kTimeBytes = 8;
constexpr std::size_t kRandomBytes = 8;
constexpr std::size_t kMacBytes = 16;
constexpr std::size_t kNonceBytes = kTimeBytes + kRandomBytes + kMacBytes;
// A nonce from the future (beyond rounding) is none of ours.
constexpr double kClockSlack = 1;

using Bytes = std::array<unsigned char, kNonceBytes>;

// Milliseconds on the monotonic clock: the nonces live as long as the
// process and its key.
std::uint64_t nowMilliseconds() {
    // Seconds become rounded milliseconds; the same scale is written into each nonce and compared
    // in check.
    return static_cast<std::uint64_t>(std::llround(platform::Clock::monotonic() * 1000));
}

const std::array<unsigned char, 32>& key() {
    // Drawn once, on first use; a function-local static is initialised only once even when threads
    // race for it, so every nonce of the process shares one key.
    static const std::array<unsigned char, 32> k = [] {
        std::array<unsigned char, 32> bytes{};
        platform::Random::fill(bytes);
        return bytes;
    }();
    return k;
}

void sign(Bytes& nonce) {
    const platform::Data mac = platform::Digest::hmac(platform::Digest::Algorithm::SHA256, key(),
                                                      std::span(nonce).first(kTimeBytes + kRandomBytes));
    std::copy_n(mac.begin(), kMacBytes, nonce.begin() + kTimeBytes + kRandomBytes);
}

std::string hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::optional<Bytes> unhex(std::string_view text) {
    // Only exactly 64 lower-case digits pass, so the upper-case spelling of a real nonce is
    // unknown.
    if (text.size() != kNonceBytes * 2) return std::nullopt;
    Bytes bytes{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return std::nullopt;
        bytes[i / 2] = static_cast<unsigned char>(bytes[i / 2] << 4 | digit);
    }
    return bytes;
}

// The moment an authentic nonce was issued (milliseconds), or nothing.
std::optional<std::uint64_t> issuedAt(std::string_view text) {
    auto bytes = unhex(text);
    if (!bytes) return std::nullopt;
    Bytes expected = *bytes;
    sign(expected);
    // CRYPTO_memcmp takes the same time wherever the tags differ.
    if (CRYPTO_memcmp(expected.data() + kTimeBytes + kRandomBytes, bytes->data() + kTimeBytes + kRandomBytes,
                      kMacBytes) != 0)
        return std::nullopt;
    std::uint64_t issued = 0;
    // Reads the time back in the big-endian order that issue wrote it.
    for (std::size_t i = 0; i < kTimeBytes; ++i) issued = issued << 8 | (*bytes)[i];
    return issued;
}

// The counts used with each nonce that authenticated a request.
struct Uses {
    struct Entry {
        std::uint64_t issued = 0;
        std::uint64_t highest = 0;
        std::bitset<DigestNonces::kWindow> seen;  // bit d: count highest - d was used
    };
    std::mutex mutex;
    std::map<std::string, Entry, std::less<>> byNonce;
    std::set<std::pair<std::uint64_t, std::string>> byIssue;
    std::uint64_t forgottenUpTo = 0;  // nonces issued no later than this have lost their history

    void forget(std::set<std::pair<std::uint64_t, std::string>>::iterator at) {
        byNonce.erase(at->second);
        byIssue.erase(at);
    }
    void dropExpired(std::uint64_t now) {
        const auto lifetime = static_cast<std::uint64_t>(DigestNonces::kLifetime * 1000);
        while (!byIssue.empty() && byIssue.begin()->first + lifetime < now) forget(byIssue.begin());
    }
};

Uses& uses() {
    static Uses* u = new Uses;  // used by connections until the process ends
    return *u;
}

}  // namespace

std::string DigestNonces::issue() {
    Bytes nonce{};
    const std::uint64_t now = nowMilliseconds();
    for (std::size_t i = 0; i < kTimeBytes; ++i) nonce[i] = static_cast<unsigned char>(now >> (8 * (kTimeBytes - 1 - i)));
    platform::Random::fill(std::span(nonce).subspan(kTimeBytes, kRandomBytes));
    sign(nonce);
    return hex(nonce);
}

DigestNonces::State DigestNonces::check(std::string_view nonce) {
    const auto issued = issuedAt(nonce);
    if (!issued) return State::Unknown;
    const std::uint64_t now = nowMilliseconds();
    // A nonce more than one second ahead of this clock cannot have been issued earlier.
    if (*issued > now + static_cast<std::uint64_t>(kClockSlack * 1000)) return State::Unknown;
    // The now > issued test keeps the subtraction from wrapping for a nonce up to a second in the
    // future.
    if (now > *issued && now - *issued > static_cast<std::uint64_t>(kLifetime * 1000)) return State::Expired;
    return State::Fresh;
}

bool DigestNonces::useCount(std::string_view nonce, std::uint64_t count) {
    const auto issued = issuedAt(nonce);
    if (!issued || count == 0) return false;
    Uses& u = uses();
    std::lock_guard lock(u.mutex);
    u.dropExpired(nowMilliseconds());
    auto found = u.byNonce.find(nonce);
    if (found == u.byNonce.end()) {
        // Its history may have been evicted, so a count here cannot be told new from replayed.
        if (*issued <= u.forgottenUpTo) return false;
        if (u.byNonce.size() >= kMaximumTracked) {
            // The earliest-issued nonce is evicted; if the new nonce was issued no later than it,
            // the new one is refused too.
            u.forgottenUpTo = std::max(u.forgottenUpTo, u.byIssue.begin()->first);
            u.forget(u.byIssue.begin());
            if (*issued <= u.forgottenUpTo) return false;
        }
        found = u.byNonce.emplace(std::string(nonce), Uses::Entry{*issued, 0, {}}).first;
        u.byIssue.emplace(*issued, found->first);
    }
    Uses::Entry& entry = found->second;
    if (count > entry.highest) {
        const std::uint64_t shift = count - entry.highest;
        // With highest 10 and count 13, the shift is 3: the bit for count 10 moves to bit 3, and
        // bit 0 then marks 13. A jump of 256 or more leaves no earlier count in the window.
        entry.seen = shift >= kWindow ? std::bitset<kWindow>() : entry.seen << shift;
        entry.seen.set(0);
        entry.highest = count;
        return true;
    }
    // Highest 13 and count 11 give distance 2, the bit that records count 11; a distance of 256 or
    // more is outside the window and refused.
    const std::uint64_t distance = entry.highest - count;
    if (distance >= kWindow || entry.seen.test(distance)) return false;
    entry.seen.set(distance);
    return true;
}

std::size_t DigestNonces::trackedCount() {
    Uses& u = uses();
    std::lock_guard lock(u.mutex);
    return u.byNonce.size();
}
