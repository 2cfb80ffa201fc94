/*
 * Turns a Value tree into JSON text without recursion. run writes the root through writeValue,
 * which writes a scalar at once; for an array or dictionary it only opens the bracket and pushes a
 * WriteFrame. The loop in run then takes the top frame and writes its next element or member,
 * pushing again for a nested container, or closes the bracket once the frame is used up. push
 * rejects nesting beyond the limit and any container already on the stack. Every failure goes
 * through fail, which reports to the sink and unwinds to run, after which write cuts the output
 * back to where it began.
 */
#include "JSONWriter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "JSONParser.h"
#include "platform/Text.h"
#include "platform/UTF8.h"

namespace platform {

namespace {

using WriteKind = JSONWriteErrorKind;
using WriteOptions = JSONWriteOptions;
using Member = std::pair<const std::string, Value>;

// Lowers only the bytes A–Z; every other byte, including each byte of a multi-byte UTF-8 sequence,
// stays as it is, so the length never changes.
std::string foldASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// String comparison ignoring ASCII case; texts equal but for case keep
// their plain order.
int compareIgnoringCase(std::string_view a, std::string_view b) {
    // Example: "a" and "B" fold to "a" and "b", so "a" comes first although plain order puts "B"
    // first; "B" and "b" fold equal and fall back to plain order, "B" first.
    if (int c = compareUTF16Order(foldASCII(a), foldASCII(b))) return c;
    return compareUTF16Order(a, b);
}

// Checks the JSON number grammar: an optional minus, an integer part that is a lone 0 or starts
// with 1–9, an optional fraction, an optional exponent, and nothing left over. "-0.5e+3" passes;
// "01" fails because the 0 is taken and "1" is left, as do "1.", ".5", "+1" and the empty text.
bool isJSONNumber(std::string_view t) {
    std::size_t i = 0;
    // Consumes a run of digits from i and tells whether there was at least one.
    auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (i >= t.size() || t[i] < '1' || t[i] > '9' || !digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

// One open container on the writer's own stack: which array or dictionary is being written, how
// far it has got, and for a dictionary either the live iterator (Map order) or the members sorted
// up front.
struct WriteFrame {
    const void* identity = nullptr;
    const Array* array = nullptr;
    const Dictionary* dictionary = nullptr;
    Dictionary::const_iterator next;        // map order
    std::vector<const Member*> ordered;     // sorted orders
    std::size_t index = 0;
    const std::string* key = nullptr;       // the member being written
    Value holder;                           // keeps a proxy's container alive
};

class Writer {
public:
    Writer(const WriteOptions& o, const JSONWriteErrorSink& sink, std::string& out) : o_(o), sink_(sink), out_(out) {
        // maxDepth 0 means only the hard limit applies; otherwise the smaller of the two wins, so
        // a caller can lower the hard limit but never raise it.
        const std::size_t limit = o_.maxDepth ? std::min(o_.maxDepth, JSONParser::kHardDepthLimit)
                                              : JSONParser::kHardDepthLimit;
        limit_ = limit;
    }

    bool run(const Value& root);

private:
    struct Failed {};

    // Each open dictionary's current key is reported from the innermost out; the throw unwinds
    // straight to run, leaving the partial text for write to cut back.
    [[noreturn]] void fail(WriteKind kind, std::string detail = {}) {
        emit(kind, std::move(detail));
        for (std::size_t i = depth_; i-- > 0;)
            if (frames_[i].dictionary && frames_[i].key) emit(WriteKind::ValueForKey, *frames_[i].key);
        throw Failed{};
    }

    void emit(WriteKind kind, std::string detail) {
        if (sink_) sink_(JSONWriteError{kind, std::move(detail)});
    }

    void newline(std::size_t level) {
        out_.push_back('\n');
        for (std::size_t i = 0; i < level; ++i) out_.append(o_.indent);
    }

    void writeString(std::string_view s);
    void writeEscapedRun(const unsigned char* p, const unsigned char* end);
    void writeValue(const Value& v, bool proxied = false);
    void push(const Value& container, bool object, bool proxied);
    bool onStack(const void* identity) const;

    const WriteOptions& o_;
    const JSONWriteErrorSink& sink_;
    std::string& out_;
    std::size_t limit_;
    // Only grows; a slot is reused by later pushes at the same depth, so push resets every field
    // it relies on.
    std::vector<WriteFrame> frames_;
    std::size_t depth_ = 0;
    std::unordered_set<const void*> deepIdentities_;  // of frames beyond kScanned
    static constexpr std::size_t kScanned = 32;
};

// The linear scan covers only the first kScanned frames; deeper frames are looked up in
// deepIdentities_, which push fills and run empties for frames at index kScanned or above.
bool Writer::onStack(const void* identity) const {
    for (std::size_t i = 0; i < std::min(depth_, kScanned); ++i)
        if (frames_[i].identity == identity) return true;
    return depth_ > kScanned && deepIdentities_.contains(identity);
}

void Writer::push(const Value& container, bool object, bool proxied) {
    const void* identity = object ? static_cast<const void*>(&container.asDictionary())
                                  : static_cast<const void*>(&container.asArray());
    // The detail is the low 32 bits of the address as eight hex digits, e.g. 0x7ffd12345678 gives
    // "12345678".
    if (onStack(identity)) fail(WriteKind::Cycle, fmt::format("{:08X}", reinterpret_cast<std::uintptr_t>(identity) & 0xFFFFFFFFu));
    // With a limit of 1 the root container is written and any container inside it fails.
    if (depth_ + 1 > limit_) fail(WriteKind::TooDeep);
    if (depth_ == frames_.size()) frames_.emplace_back();
    WriteFrame& f = frames_[depth_];
    if (depth_ >= kScanned) deepIdentities_.insert(identity);
    ++depth_;
    f.identity = identity;
    f.index = 0;
    f.key = nullptr;
    f.ordered.clear();
    // A proxy's container is a temporary: the frame keeps it alive.
    if (proxied) f.holder = container;
    if (object) {
        f.array = nullptr;
        f.dictionary = &container.asDictionary();
        // Set for every order; run reads it only when ordered stays empty, that is in Map order.
        f.next = f.dictionary->begin();
        if (o_.keyOrder != WriteOptions::KeyOrder::Map) {
            f.ordered.reserve(f.dictionary->size());
            for (const Member& m : *f.dictionary) f.ordered.push_back(&m);
            // Sorted compares UTF-16 code units; CaseInsensitive uses compareIgnoringCase, whose
            // ties fall back to that same code-unit order.
            if (o_.keyOrder == WriteOptions::KeyOrder::Sorted)
                std::sort(f.ordered.begin(), f.ordered.end(),
                          [](const Member* a, const Member* b) { return compareUTF16Order(a->first, b->first) < 0; });
            else
                std::stable_sort(f.ordered.begin(), f.ordered.end(), [](const Member* a, const Member* b) {
                    return compareIgnoringCase(a->first, b->first) < 0;
                });
        }
        out_.push_back('{');
    } else {
        f.array = &container.asArray();
        f.dictionary = nullptr;
        out_.push_back('[');
    }
}

void Writer::writeEscapedRun(const unsigned char* p, const unsigned char* end) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto unit = [&](std::uint32_t u) {
        const char text[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
        out_.append(text, 6);
    };
    const bool ascii = o_.escapes == WriteOptions::Escapes::ASCII;
    const unsigned char* run = p;
    while (p < end) {
        // Eight plain bytes at a time.
        while (end - p >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            const std::uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
            // Flags a byte that may be a quote or backslash (zero after the XOR), below 0x20 (the
            // subtraction borrows) or with its high bit set; harmless bytes caught by the test are
            // stepped over by the byte check below, and the fast loop resumes.
            std::uint64_t stop = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (x - ones * 0x20) | x;
            if (o_.escapeSlash) {
                const std::uint64_t solidus = x ^ (ones * '/');
                stop |= (solidus - ones) & ~solidus;
            }
            if (ascii) {
                const std::uint64_t del = x ^ (ones * 0x7F);
                stop |= (del - ones) & ~del;
            }
            // p moves up to the flagged byte and leaves the fast loop, so that byte is handled one
            // at a time.
            if (stop & highs) {
                p += std::countr_zero(stop & highs) / 8;
                break;
            }
            p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p;
        // Printable ASCII that needs no escape stays in the pending run.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && !(c == '/' && o_.escapeSlash)) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            std::uint32_t cp = 0;
            // decodeUTF8 gives the sequence length, 0 for an invalid sequence, and the code point
            // in cp.
            const std::size_t n = decodeUTF8(p, end, cp);
            if (!n) fail(WriteKind::InvalidUTF8);
            if (!ascii) {
                p += n;
                continue;
            }
            out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            if (cp >= 0x10000) {
                unit(0xD800 + ((cp - 0x10000) >> 10));
                unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                unit(cp);
            }
            p += n;
            run = p;
            continue;
        }
        if (c == 0x7F && !ascii) {
            ++p;
            continue;
        }
        out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '/': out_.append("\\/"); break;
            case '\b': out_.append("\\b"); break;
            case '\t': out_.append("\\t"); break;
            case '\n': out_.append("\\n"); break;
            case '\f': out_.append("\\f"); break;
            case '\r': out_.append("\\r"); break;
            default: unit(c); break;
        }
        ++p;
        run = p;
    }
    out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
}

void Writer::writeString(std::string_view s) {
    out_.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    writeEscapedRun(p, p + s.size());
    out_.push_back('"');
}

void Writer::writeValue(const Value& v, bool proxied) {
    // The replacement is written with proxied set, so the hook is not asked about it again, but
    // its elements are, since run writes them later with proxied false. When the hook answers
    // nothing, the value is written as usual.
    if (o_.proxyEverything && o_.proxy && !proxied) {
        if (auto replacement = o_.proxy(v)) {
            if (auto* raw = std::get_if<JSONRawText>(&*replacement)) {
                out_.append(raw->text);
                return;
            }
            return writeValue(std::get<Value>(*replacement), true);
        }
    }
    switch (v.type()) {
        case Value::Type::Null: out_.append("null"); return;
        case Value::Type::Bool: out_.append(v.asBool() ? "true" : "false"); return;
        case Value::Type::Integer: {
            // 24 characters hold any 64-bit integer in decimal (at most 20 digits and a sign).
            char buffer[24];
            auto r = v.isUnsigned() ? std::to_chars(buffer, buffer + sizeof buffer, v.asUInt())
                                    : std::to_chars(buffer, buffer + sizeof buffer, v.asInt());
            out_.append(buffer, r.ptr);
            return;
        }
        case Value::Type::Real: {
            const double d = v.asReal();
            // Checked before the NaN and infinity failures, so nonFiniteAsNull takes precedence.
            if (!std::isfinite(d) && o_.nonFiniteAsNull) {
                out_.append("null");
                return;
            }
            if (std::isnan(d)) fail(WriteKind::NotANumber);
            if (std::isinf(d)) fail(WriteKind::Infinite);
            out_.append(JSONWriter::realText(d));
            return;
        }
        case Value::Type::Decimal:
            // The text goes out verbatim, so it is checked first: "1.50" passes and keeps its
            // trailing zero, while "1e" fails with the text as detail.
            if (!isJSONNumber(v.asDecimal().text)) fail(WriteKind::InvalidNumberText, v.asDecimal().text);
            out_.append(v.asDecimal().text);
            return;
        case Value::Type::String: writeString(v.asString()); return;
        case Value::Type::Array: push(v, false, proxied); return;
        case Value::Type::Dictionary: push(v, true, proxied); return;
        case Value::Type::Data:
        case Value::Type::Date:
            // With proxyEverything the hook was already asked above, so these types fail here when
            // it gave nothing; a replacement that is itself Data or Date fails too.
            if (o_.proxy && !proxied && !o_.proxyEverything) {
                if (auto replacement = o_.proxy(v)) {
                    if (auto* raw = std::get_if<JSONRawText>(&*replacement)) {
                        out_.append(raw->text);
                        return;
                    }
                    return writeValue(std::get<Value>(*replacement), true);
                }
            }
            fail(WriteKind::UnsupportedType, Value::typeName(v.type()));
    }
}

bool Writer::run(const Value& root) {
    try {
        // Looks at the root as given, before any proxy replaces it.
        if (!o_.allowFragments && !root.isArray() && !root.isDictionary()) fail(WriteKind::NotAContainer);
        writeValue(root);
        const bool pretty = !o_.indent.empty();
        while (depth_ > 0) {
            WriteFrame& f = frames_[depth_ - 1];
            const std::size_t size = f.array ? f.array->size() : f.dictionary->size();
            if (f.index < size) {
                if (f.index > 0) out_.push_back(',');
                // Each element starts its own line at the current depth: with indent "  ", [1,[2]]
                // becomes "[\n  1,\n  [\n    2\n  ]\n]".
                if (pretty) newline(depth_);
                const Value* item;
                if (f.array) {
                    item = &(*f.array)[f.index];
                } else {
                    // In Map order the iterator advances together with index; the sorted orders
                    // index the prepared list.
                    const Member* m = f.ordered.empty() ? &*f.next++ : f.ordered[f.index];
                    // key stays set while the member's value is written, so that fail can name it.
                    f.key = &m->first;
                    writeString(m->first);
                    out_.append(o_.keySeparator);
                    item = &m->second;
                }
                ++f.index;
                writeValue(*item);  // a container pushes a frame; the loop goes on inside it
                continue;
            }
            // A closing bracket goes at the parent's level; an empty container stays "[]" unless
            // breakEmptyContainers adds one indented empty line.
            if (pretty && size > 0) {
                newline(depth_ - 1);
            } else if (pretty && o_.breakEmptyContainers) {
                newline(depth_);
                newline(depth_ - 1);
            }
            out_.push_back(f.array ? ']' : '}');
            // push entered frames at index kScanned or above in deepIdentities_, so they leave it
            // here.
            if (depth_ - 1 >= kScanned) deepIdentities_.erase(f.identity);
            // Lets a proxy's container go as soon as its frame closes, rather than when the slot
            // is reused.
            if (!f.holder.isNull()) f.holder = Value();
            --depth_;
        }
        return true;
    } catch (const Failed&) {
        return false;
    }
}

}  // namespace

JSONWriter::JSONWriter(JSONWriteOptions options) : options_(std::move(options)) {}

std::optional<std::string> JSONWriter::write(const Value& value, const JSONWriteErrorSink& sink) const {
    std::string out;
    out.reserve(128);
    if (!write(value, out, sink)) return std::nullopt;
    return out;
}

bool JSONWriter::write(const Value& value, std::string& out, const JSONWriteErrorSink& sink) const {
    // Only the text appended by this call is removed on failure; whatever out held before is kept.
    const std::size_t mark = out.size();
    Writer writer(options_, sink, out);
    if (writer.run(value)) return true;
    out.resize(mark);
    return false;
}

std::string JSONWriter::realText(double d) {
    char buffer[32];
    if (d == 0 && std::signbit(d)) return "-0.0";  // "-0" would read back as the integer 0
    // The bound keeps the cast inside the int64 range (about 9.22e18): 3.0 becomes "3", while
    // 1e19, though whole, takes the shortest form "1e+19".
    if (d == std::trunc(d) && std::abs(d) < 9.2e18) {
        auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(d));
        return std::string(buffer, r.ptr);
    }
    auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, r.ptr);
}

std::string describe(const JSONWriteError& e) {
    switch (e.kind) {
        case WriteKind::UnsupportedType: return fmt::format("a {} value has no JSON form", e.detail);
        case WriteKind::NotANumber: return "NaN has no JSON form";
        case WriteKind::Infinite: return "an infinite number has no JSON form";
        case WriteKind::InvalidNumberText: return fmt::format("'{}' is not a JSON number", e.detail);
        case WriteKind::InvalidUTF8: return "a string is not valid UTF-8";
        case WriteKind::TooDeep: return "nested too deep";
        case WriteKind::Cycle: return fmt::format("the container {} contains itself", e.detail);
        case WriteKind::NotAContainer: return "the value is not an object or an array";
        case WriteKind::ValueForKey: return fmt::format("in the value of '{}'", e.detail);
    }
    // Reached only for a kind outside the listed enumerators.
    return "?";
}

}  // namespace platform
