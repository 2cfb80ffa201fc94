#pragma once

// The nonces of Digest access authentication, shared by every connection of
// the process.
//
// A nonce carries its own proof: the moment it was issued, random bytes, and
// a keyed hash (HMAC-SHA256) of both under a key drawn when the process first
// needs one. Issuing keeps nothing, so a flood of unauthenticated requests
// (each answered with a new nonce) costs no memory that lasts, and checking
// one is a hash whatever the number issued. A nonce is fresh for kLifetime
// seconds after it was issued; one this process did not issue (or that was
// altered, or is empty) is unknown.
//
// What must be remembered is which nonce counts were used, so that a request
// seen once, on any connection, cannot be sent again: for each nonce that
// authenticated a request, the highest count and which of the kWindow counts
// below it were used. A count used before, or older than that window, is
// refused; counts may arrive out of order within it (a browser sends over
// several connections at once). Only nonces of authenticated requests are
// remembered, until they expire, and at most kMaximumTracked of them: past
// that the one issued first is forgotten, and every nonce issued no later
// than a forgotten one is refused from then on (its client asks for a fresh
// one).
//
// Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DigestNonces {
public:
    static constexpr double kLifetime = 300;
    static constexpr std::size_t kWindow = 256;
    static constexpr std::size_t kMaximumTracked = 4096;

    // A new nonce: 64 lower-case hexadecimal digits.
    static std::string issue();

    enum class State { Unknown, Fresh, Expired };
    static State check(std::string_view nonce);

    // Records that a request authenticated with this (fresh) nonce and count;
    // false when the count was used before or is too old to tell.
    static bool useCount(std::string_view nonce, std::uint64_t count);

    // The nonces whose counts are remembered (for tests).
    static std::size_t trackedCount();
};
