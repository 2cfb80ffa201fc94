/*
 * Assembles a multipart body from the stored parts. uniqueBoundary keeps trying candidates until
 * none occurs in any part's header block or body. generateInputStream then lays out, for each
 * part, a separator, its header block and its body, followed by one closing line. It adds up those
 * sizes into the length returned with the gather stream.
 */
#include "GTMMIMEDocument.h"

#include <fmt/format.h>

#include "platform/Random.h"

using namespace platform;

namespace {

constexpr std::string_view kBoundaryBase = "END_OF_PART";
constexpr int kBoundaryTries = 10;
// The marker word of the last-resort boundaries.
constexpr std::string_view kLastResortMarker = "mimepart";

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

}  // namespace

std::shared_ptr<GTMMIMEDocument> GTMMIMEDocument::MIMEDocument() { return std::make_shared<GTMMIMEDocument>(); }

void GTMMIMEDocument::addPartWithHeaders(const GTMMIMEPart::Headers& headers, Data body) {
    parts_.push_back(GTMMIMEPart::partWithHeaders(headers, std::move(body)));
}

std::uint32_t GTMMIMEDocument::random() {
    if (randomSeed_ == 0) return Random::uint32();
    // Returns the seed and advances it, so a seed s yields s, s+1, and so on; if the counter wraps
    // to 0, later calls fall back to the platform's random numbers.
    return randomSeed_++;
}

bool GTMMIMEDocument::anyPartContains(const std::string& boundary) const {
    Data bytes = bytesOf(boundary);
    for (const auto& part : parts_)
        if (part->containsBytes(bytes)) return true;
    return false;
}

std::string GTMMIMEDocument::uniqueBoundary() {
    std::string boundary(kBoundaryBase);
    // tries counts candidates already rejected, starting with the plain base, so nine random
    // candidates of the first form are tried before the last-resort form takes over.
    for (int tries = 1; anyPartContains(boundary); ++tries) {
        if (tries < kBoundaryTries) {
            boundary = fmt::format("{}_{:08}x", kBoundaryBase, random());
        } else {
            // The last-resort form is checked like the others: a body that
            // happened to contain it would be cut at the wrong place.
            std::uint32_t first = random();
            boundary = fmt::format("{:08}x_{}_{:08}x", first, kLastResortMarker, random());
        }
    }
    return boundary;
}

GTMMIMEDocument::Body GTMMIMEDocument::generateInputStream() {
    Body out;
    out.boundary = uniqueBoundary();
    Data separator = bytesOf(fmt::format("\r\n--{}\r\n", out.boundary));
    Data closing = bytesOf(fmt::format("\r\n--{}--\r\n", out.boundary));
    std::vector<Data> pieces;
    for (const auto& part : parts_) {
        pieces.push_back(separator);
        pieces.push_back(part->header());
        pieces.push_back(part->body());
        // part->length() covers header block plus body, so the total matches the bytes of every
        // piece: with "END_OF_PART" the separator is 17 bytes and the closing 19, so two 40-byte
        // parts give 2*(17+40)+19 = 133.
        out.length += separator.size() + part->length();
    }
    pieces.push_back(closing);
    out.length += closing.size();
    out.stream = GTMGatherInputStream::streamWithArray(std::move(pieces));
    return out;
}
