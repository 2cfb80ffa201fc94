#pragma once

// GTMMIMEDocument builds a multipart body from parts (GTMMIMEPart). It picks
// a boundary that occurs in no part and produces the body as a gather
// stream together with its exact length, so that the body goes out piece
// by piece with a known Content-Length.
//
// The boundary is "END_OF_PART" unless a part contains it; then
// "END_OF_PART_<n>x" with a random n (decimal, at least eight digits), up
// to ten tries, and after that "<n>x_mimepart_<m>x" with two random numbers,
// tried until no part contains it either. Random numbers come from the
// platform's random seam, or, after seedRandomWith(s), are s, s+1, ... so
// that a seeded document is repeatable.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GTMGatherInputStream.h"
#include "GTMMIMEPart.h"

class GTMMIMEDocument {
public:
    // What generateInputStream produces.
    struct Body {
        std::shared_ptr<GTMGatherInputStream> stream;
        std::uint64_t length = 0;
        std::string boundary;
    };

    static std::shared_ptr<GTMMIMEDocument> MIMEDocument();

    void addPartWithHeaders(const GTMMIMEPart::Headers& headers, platform::Data body);
    const std::vector<std::shared_ptr<GTMMIMEPart>>& parts() const { return parts_; }

    // 0 restores the system's random numbers.
    void seedRandomWith(std::uint32_t seed) { randomSeed_ = seed; }
    std::uint32_t random();
    std::string uniqueBoundary();
    // The body: for each part "\r\n--<boundary>\r\n", its header block and
    // its body; then "\r\n--<boundary>--\r\n".
    Body generateInputStream();

private:
    bool anyPartContains(const std::string& boundary) const;

    std::vector<std::shared_ptr<GTMMIMEPart>> parts_;
    std::uint32_t randomSeed_ = 0;
};
