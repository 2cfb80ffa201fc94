/*
 * Checks property-list bytes against the reading limits before libplist parses them, refusing
 * input whose nesting, node count or expanded size is too large. checkShape checks the raw size
 * first, then uses the magic to choose between the binary and the XML check. For binary,
 * BinaryShape validates the trailer and offset table, then walks references from the top object
 * with an explicit stack. It records each object's height, node count and payload once, but adds
 * them into a parent once per reference. For XML, checkXML scans tags linearly, counting start
 * tags and tracking nesting. Neither check recurses, so deep input cannot exhaust the stack here.
 */
#include "PlistShape.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <vector>

#include "PlistNode.h"

namespace platform::plistnode {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Every refusal here is built with corruptError, so callers get one error kind whichever limit is
// broken, with a message naming it.
Unexpected tooDeep(int maxDepth) {
    return Unexpected(corruptError(fmt::format("nested deeper than {} levels", maxDepth)));
}
Unexpected tooMany(std::uint64_t maxObjects) {
    return Unexpected(corruptError(fmt::format("more than {} objects", maxObjects)));
}
Unexpected malformed(std::string_view what) { return Unexpected(corruptError(std::string(what))); }

// Caps at UINT64_MAX instead of wrapping, so a running total that would overflow still compares
// above every limit; for example UINT64_MAX - 1 plus 5 gives UINT64_MAX.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// --- the binary form ---------------------------------------------------

constexpr std::size_t kHeader = 8;    // "bplist00"
// check() reads the trailer's byte 6 as the offset size, byte 7 as the reference size, bytes 8 to
// 15 as the object count, 16 to 23 as the top object and 24 to 31 as the offset table's position,
// all big-endian.
constexpr std::size_t kTrailer = 32;  // sizes, object count, top object, table offset

// Object kinds by the high nibble of their marker byte.
constexpr std::uint8_t kData = 0x4, kASCII = 0x5, kUTF16 = 0x6, kUTF8 = 0x7, kArray = 0xA, kSet = 0xC,
                       kDict = 0xD;

// What head() learns of one object; a scalar keeps refs and payload at zero, so it adds only
// itself to its parent's node count.
struct ObjectHead {
    std::uint8_t kind = 0;
    std::uint64_t refs = 0;      // references held (a dictionary: keys and values)
    std::uint64_t payload = 0;   // bytes of text or data
    std::size_t refsAt = 0;      // where the references start
};

// Keeps the limits by reference, so the Limits passed in must outlive the object; check() is the
// single entry point.
class BinaryShape {
public:
    BinaryShape(Bytes bytes, const PropertyList::Limits& limits) : bytes_(bytes), limits_(limits) {}

    Expected<void> check() {
        // The smallest acceptable list holds the header, one object marker and the trailer.
        if (bytes_.size() < kHeader + 1 + kTrailer) return malformed("binary property list too short");
        const std::size_t trailer = bytes_.size() - kTrailer;
        offsetSize_ = bytes_[trailer + 6];
        refSize_ = bytes_[trailer + 7];
        count_ = big(trailer + 8, 8);
        const std::uint64_t top = big(trailer + 16, 8);
        tableAt_ = big(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return malformed("binary property list with bad integer sizes");
        // With no objects, or a top index past the count, there is nothing to walk.
        if (count_ == 0 || top >= count_) return malformed("binary property list without its top object");
        // The table must lie between the header and the trailer and hold count_ entries of
        // offsetSize_ bytes. Dividing instead of multiplying keeps the test from overflowing; for
        // example, with the trailer at 100, the table at 60 and 2-byte offsets, at most 20 objects
        // fit.
        if (tableAt_ < kHeader || tableAt_ > trailer || count_ > (trailer - tableAt_) / offsetSize_)
            return malformed("binary property list with a bad offset table");
        // A list whose table holds more objects than may be made is refused
        // as it stands: every object a writer keeps is made at least once.
        if (count_ > limits_.maxObjects) return tooMany(limits_.maxObjects);
        // Refusing a count above maxObjects before this call also bounds the per-object vectors
        // that walk() allocates.
        return walk(top);
    }

private:
    // Big-endian unsigned read of width bytes (at most 8, so it fits); callers have already
    // checked that the bytes lie inside the list.
    std::uint64_t big(std::size_t at, std::size_t width) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = v << 8 | bytes_[at + i];
        return v;
    }

    // The head of object `index`, its references and payload inside the
    // objects' area.
    Expected<ObjectHead> head(std::uint64_t index) const {
        // Callers pass only index < count_, and check() proved the table holds count_ entries, so
        // this read stays inside the table.
        const std::uint64_t at = big(tableAt_ + index * offsetSize_, offsetSize_);
        const std::size_t end = bytes_.size() - kTrailer;
        // An object must start in the objects' area, after the header and before the trailer.
        if (at < kHeader || at >= end) return malformed("binary property list object outside the list");
        const std::uint8_t marker = bytes_[at];
        ObjectHead h;
        h.kind = marker >> 4;
        // Only these kinds carry a length in their low nibble; every other marker is treated as a
        // scalar with no references or payload.
        const bool counted = h.kind == kData || h.kind == kASCII || h.kind == kUTF16 || h.kind == kUTF8 ||
                             h.kind == kArray || h.kind == kSet || h.kind == kDict;
        if (!counted) return h;  // a scalar: nothing to follow
        // A nibble below 0xF is the count itself; 0xF means an integer object with the count
        // follows.
        std::uint64_t n = marker & 0x0f;
        std::size_t content = at + 1;
        if (n == 0x0f) {
            // The count follows as an integer object.
            if (content >= end || (bytes_[content] >> 4) != 0x1 || (bytes_[content] & 0x0f) > 3)
                return malformed("binary property list with a bad length");
            const std::size_t width = std::size_t{1} << (bytes_[content] & 0x0f);
            if (content + 1 + width > end) return malformed("binary property list with a bad length");
            n = big(content + 1, width);
            content += 1 + width;
        }
        // The count must fit in the bytes left before the trailer, one unit per element. For
        // example, a dictionary with 2-byte references has a unit of 4, so 10 bytes of room allow
        // at most 2 entries; dividing avoids overflowing n * unit.
        const std::uint64_t room = end - content;
        std::uint64_t unit = 1;
        if (h.kind == kUTF16) unit = 2;
        else if (h.kind == kArray || h.kind == kSet) unit = refSize_;
        else if (h.kind == kDict) unit = 2 * std::uint64_t{refSize_};
        if (n > room / unit) return malformed("binary property list object runs past its end");
        if (h.kind == kArray || h.kind == kSet || h.kind == kDict) {
            // A dictionary of n entries holds n key references and n value references, walked in
            // sequence.
            h.refs = h.kind == kDict ? 2 * n : n;
            h.refsAt = content;
        } else {
            h.payload = n * unit;
        }
        return h;
    }

    // Depth-first over the references from the top, each object measured
    // once: its height, and the nodes and payload bytes of its copy.
    Expected<void> walk(std::uint64_t top) {
        // Open marks an object on the current path, so meeting it again is a cycle; Done marks an
        // object whose measures are stored and reused.
        enum : std::uint8_t { Unseen, Open, Done };
        std::vector<std::uint8_t> state(count_, Unseen);
        std::vector<std::uint32_t> height(count_, 0);
        std::vector<std::uint64_t> nodes(count_, 0), payload(count_, 0);
        // next is the position of the next reference to visit; nodes starts at 1 for the object
        // itself.
        struct Frame {
            std::uint64_t index;
            ObjectHead head;
            std::uint64_t next = 0;
            std::uint32_t height = 0;  // of its deepest child + 1
            std::uint64_t nodes = 1, payload = 0;
        };
        // Text and data copied once per reference: four times the list's
        // own size at most.
        const std::uint64_t maxPayload =
            limits_.maxBytes > UINT64_MAX / 4 ? UINT64_MAX : std::uint64_t{limits_.maxBytes} * 4;
        std::vector<Frame> stack;

        // Pushes a frame for an object seen for the first time. The top object is depth 0, so
        // maxDepth + 1 frames are allowed: with maxDepth 2, three nested containers pass and a
        // fourth is refused.
        auto enter = [&](std::uint64_t index) -> Expected<void> {
            auto h = head(index);
            if (!h) return Unexpected(h.error());
            state[index] = Open;
            stack.push_back(Frame{index, *h});
            if (stack.size() > static_cast<std::size_t>(limits_.maxDepth) + 1) return tooDeep(limits_.maxDepth);
            return {};
        };
        // Adds a finished child's measures into its parent. This runs once per reference, so an
        // object shared by k references adds its nodes and payload k times, matching the copies
        // libplist makes.
        auto fold = [&](Frame& parent, std::uint64_t child) -> Expected<void> {
            parent.height = std::max(parent.height, height[child] + 1);
            parent.nodes = saturatingAdd(parent.nodes, nodes[child]);
            parent.payload = saturatingAdd(parent.payload, payload[child]);
            if (parent.height > static_cast<std::uint32_t>(limits_.maxDepth)) return tooDeep(limits_.maxDepth);
            if (parent.nodes > limits_.maxObjects) return tooMany(limits_.maxObjects);
            if (parent.payload > maxPayload)
                return malformed(fmt::format("binary property list expands beyond {} bytes", maxPayload));
            return {};
        };

        if (auto e = enter(top); !e) return e;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            // The frame still has references to visit.
            if (frame.next < frame.head.refs) {
                // head() proved that refs references of refSize_ bytes fit after refsAt, so this
                // read is in range.
                const std::uint64_t child = big(frame.head.refsAt + frame.next * refSize_, refSize_);
                ++frame.next;
                if (child >= count_) return malformed("binary property list reference out of range");
                // An Open child is an ancestor of this frame, so the references form a cycle.
                if (state[child] == Open) return malformed("binary property list holds itself");
                if (state[child] == Unseen) {
                    if (auto e = enter(child); !e) return e;
                    continue;
                }
                // A child already measured is folded from its stored values without being walked
                // again.
                if (auto e = fold(frame, child); !e) return e;
                continue;
            }
            // Every reference of the object is measured.
            const std::uint64_t index = frame.index;
            height[index] = frame.height;
            nodes[index] = frame.nodes;
            // An object's payload is its own text or data plus everything beneath it.
            payload[index] = saturatingAdd(frame.payload, frame.head.payload);
            state[index] = Done;
            stack.pop_back();
            // The top object has no parent to fold into, so its total payload is checked here.
            if (stack.empty()) {
                if (payload[index] > maxPayload)
                    return malformed(fmt::format("binary property list expands beyond {} bytes", maxPayload));
                break;
            }
            // The parent is now the frame on top of the stack.
            if (auto e = fold(stack.back(), index); !e) return e;
        }
        return {};
    }

    Bytes bytes_;
    const PropertyList::Limits& limits_;
    std::size_t offsetSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0, tableAt_ = 0;
};

// --- the XML form ------------------------------------------------------

bool startsWith(Bytes bytes, std::size_t at, std::string_view text) {
    // Comparing lengths first keeps the memcmp inside the bytes; at must not exceed the size.
    return bytes.size() - at >= text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// The position just past `text` at or after `from`, or the end.
std::size_t past(Bytes bytes, std::size_t from, std::string_view text) {
    // Returns the size when text is absent, so an unterminated construct ends the scan.
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    const std::string_view all(begin, bytes.size());
    const std::size_t at = all.find(text, from);
    return at == std::string_view::npos ? bytes.size() : at + text.size();
}

// Scans the markup once without building a tree. Text outside '<' is skipped, skipped constructs
// jump past their terminators, start tags count as elements and raise the depth, and closing tags
// lower it.
Expected<void> checkXML(Bytes bytes, const PropertyList::Limits& limits) {
    // Elements of a list whose containers nest maxDepth deep: the plist
    // element, the containers and the innermost value.
    const std::size_t maxElementDepth = static_cast<std::size_t>(limits.maxDepth) + 2;
    std::size_t depth = 0;
    std::uint64_t elements = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '<') {
            ++i;
            continue;
        }
        if (startsWith(bytes, i, "<!--")) {
            // Markup inside comments, CDATA sections and processing instructions is neither
            // counted nor nested.
            i = past(bytes, i + 4, "-->");
        } else if (startsWith(bytes, i, "<![CDATA[")) {
            i = past(bytes, i + 9, "]]>");
        } else if (startsWith(bytes, i, "<?")) {
            i = past(bytes, i + 2, "?>");
        } else if (startsWith(bytes, i, "<!")) {
            // A declaration (the document type) up to its ">", an internal
            // subset in brackets included.
            std::size_t brackets = 0;
            // Brackets are counted so that a '>' inside an internal subset does not end the
            // declaration.
            for (i += 2; i < bytes.size(); ++i) {
                if (bytes[i] == '[') ++brackets;
                else if (bytes[i] == ']' && brackets > 0) --brackets;
                else if (bytes[i] == '>' && brackets == 0) break;
            }
            // Steps past the closing '>', or past the end when none was found, which ends the
            // loop.
            ++i;
        } else if (startsWith(bytes, i, "</")) {
            // The floor at zero means closing tags before any opening tag cannot lend depth to
            // later elements.
            if (depth > 0) --depth;
            i = past(bytes, i + 2, ">");
        } else {
            // A start tag ends at the first ">" (as the library reads it).
            const std::size_t end = past(bytes, i + 1, ">");
            // A self-closing element such as "<true/>" counts toward maxObjects but does not
            // deepen the nesting.
            const bool empty = end >= 2 && end <= bytes.size() && bytes[end - 1] == '>' && bytes[end - 2] == '/';
            // Every start tag counts, the plist element included.
            if (++elements > limits.maxObjects) return tooMany(limits.maxObjects);
            if (!empty && ++depth > maxElementDepth) return tooDeep(limits.maxDepth);
            i = end;
        }
    }
    return {};
}

}  // namespace

// The size is checked first, so neither form is measured when the bytes are already too large.
Expected<void> checkShape(std::span<const std::uint8_t> bytes, const PropertyList::Limits& limits) {
    if (bytes.size() > limits.maxBytes)
        return Unexpected(corruptError(fmt::format("larger than {} bytes", limits.maxBytes)));
    // Anything without the binary magic gets the XML scan, even bytes that are not XML.
    if (PropertyList::detectFormat(bytes) == PropertyList::Format::Binary)
        return BinaryShape(bytes, limits).check();
    return checkXML(bytes, limits);
}

}  // namespace platform::plistnode
