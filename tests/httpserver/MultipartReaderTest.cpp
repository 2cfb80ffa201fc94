// The reader of multipart bodies, fed whole and in chunks of every size that
// matters: the parts and their data come out exactly, never a byte of a
// delimiter, and malformed bodies are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpserver/HTTPConnection.h"
#include "httpserver/MultipartReader.h"

namespace {

// Records what the reader hands a delegate: one entry per part, opened by partBegins, filled by
// partData and closed by partEnds. Both callbacks return true, so reading goes on.
struct PartRecorder : MultipartReader::Delegate {
    struct Seen {
        std::string disposition;
        std::string data;
        bool ended = false;
    };
    std::vector<Seen> parts;
    bool partBegins(const MultipartReader::Part& part) override {
        // A part with no Content-Disposition field records an empty disposition instead of
        // failing.
        parts.push_back({part.field("content-disposition").value_or(""), "", false});
        return true;
    }
    bool partData(const std::uint8_t* bytes, std::size_t count) override {
        // Appends to the last entry, so it relies on partBegins having come before any data of the
        // part.
        parts.back().data.append(reinterpret_cast<const char*>(bytes), count);
        return true;
    }
    void partEnds() override { parts.back().ended = true; }
};

const std::string kBoundary = "boundary";
// The delimiter between parts is CR LF, "--" and the boundary, 12 bytes here. The chunked checks
// below measure held-back data against this length.
const std::string d = "\r\n--" + kBoundary;  // a delimiter

// A part's header, a blank line, then its data. The data has no line end of its own because the
// next delimiter begins with CR LF.
std::string part(const std::string& name, const std::string& data) {
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + data;
}

// A body of parts: "--boundary" CR LF, each part, delimiters between, the close.
std::string body(const std::vector<std::string>& parts) {
    std::string out = "--" + kBoundary + "\r\n";
    // The first part follows the opening line directly, and each later part follows a delimiter
    // and its CR LF.
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? d + "\r\n" : "") + parts[i];
    // The close is a delimiter followed by "--" and CR LF.
    return out + d + "--\r\n";
}

}  // namespace

TEST(MultipartReader, PartsAndTheirDataComeOutExactlyWhereverTheChunksSplitThem) {
    using E = MultipartReader::Error;
    // 200000 bytes, enough that a part's data crosses many feeds at every chunk size tried.
    const std::string big(200000, 'q');
    struct Case {
        std::string name;
        std::string body;
        std::vector<std::string> data;  // of each part
        bool complete;
        E error;
    };
    const std::vector<Case> cases = {
        {"one part", body({part("file", "abc")}), {"abc"}, true, E::None},
        {"file then button", body({part("file", "abc"), part("button", "Submit")}), {"abc", "Submit"}, true, E::None},
        {"three parts", body({part("file", "abc"), part("x", "1"), part("y", "2")}), {"abc", "1", "2"}, true, E::None},
        {"empty data", body({part("file", "")}), {""}, true, E::None},
        {"empty data then button", body({part("file", ""), part("button", "Submit")}), {"", "Submit"}, true, E::None},
        {"data shorter than the delimiter", body({part("file", "\r\n--")}), {"\r\n--"}, true, E::None},
        {"a delimiter's beginning in the data", body({part("file", "ab\r\n--bound")}), {"ab\r\n--bound"}, true, E::None},
        {"lines and dashes in the data", body({part("file", "\r\n\r\n--\r\n--x\r\n")}), {"\r\n\r\n--\r\n--x\r\n"}, true,
         E::None},
        {"far from the start", body({part("file", big + big)}), {big + big}, true, E::None},
        {"a big part then a small one", body({part("file", big), part("b", big.substr(0, 10))}),
         {big, big.substr(0, 10)}, true, E::None},
        {"a preamble", "preamble\r\nmore\r\n" + body({part("file", "abc")}), {"abc"}, true, E::None},
        {"an epilogue", body({part("file", "abc")}) + "epilogue" + d + "\r\n", {"abc"}, true, E::None},
        {"blanks after a delimiter", "--" + kBoundary + " \t\r\n" + part("file", "abc") + d + "  \r\n" + part("b", "1") +
                                         d + "--",
         {"abc", "1"}, true, E::None},
        {"bare LF line ends", "--" + kBoundary + "\nContent-Disposition: form-data; name=\"f\"\n\nabc" + d + "--", {"abc"},
         true, E::None},
        {"a part without header fields", "--" + kBoundary + "\r\n\r\nabc" + d + "--", {"abc"}, true, E::None},
        // Bodies that are not whole (the last bytes, which might still have
        // begun a delimiter, are not handed on).
        {"no close", "--" + kBoundary + "\r\n" + part("file", "abc"), {"abc"}, false, E::None},
        {"ends right after the part header", "--" + kBoundary + "\r\n" + part("file", ""), {""}, false, E::None},
        {"ends inside the part header", "--" + kBoundary + "\r\nContent-Disposition: form", {}, false, E::None},
        {"no delimiter at all", "plain data", {}, false, E::None},
        {"a delimiter's beginning only", "--" + kBoundary + "\r\n" + part("file", big + "ab") + "\r\n--bou",
         {big + "ab\r\n--bou"}, false, E::None},
        // Malformed.
        {"a delimiter followed by other bytes", "--" + kBoundary + "\r\n" + part("file", "abc") + d + "x\r\n", {"abc"},
         false, E::MalformedDelimiter},
        {"a CR without LF after a delimiter", "--" + kBoundary + "\r\n" + part("file", "abc") + d + "\rX", {"abc"}, false,
         E::MalformedDelimiter},
        {"a header line without a colon", "--" + kBoundary + "\r\nno colon here\r\n\r\nabc" + d + "--", {}, false,
         E::MalformedPartHeader},
        {"a part header too long", "--" + kBoundary + "\r\nX-Long: " + std::string(17000, 'l') + "\r\n\r\nabc" + d + "--",
         {}, false, E::PartHeaderTooLong},
    };
    // Whole, in chunks of the server's size, and in chunks so small that
    // every delimiter is split.
    for (const std::size_t chunkSize : {std::size_t{0}, HTTPConnection::kBodyChunkSize, std::size_t{65536},
                                        std::size_t{7}, std::size_t{1}}) {
        for (const auto& c : cases) {
            // Feeding byte by byte is skipped for the cases built on the 200000-byte string, which
            // would each take hundreds of thousands of calls.
            if (chunkSize == 1 && c.body.size() > 20000) continue;  // byte by byte only for the short ones
            PartRecorder recorder;
            MultipartReader reader(kBoundary, recorder);
            // A chunk size of 0 stands for the whole body in a single feed.
            const std::size_t step = chunkSize == 0 ? c.body.size() : chunkSize;
            for (std::size_t at = 0; at < c.body.size(); at += step) {
                // The last chunk is whatever remains. A 30-byte body in chunks of 7 goes as 7, 7,
                // 7, 7 and 2.
                const std::size_t n = std::min(step, c.body.size() - at);
                // Once feed reports false the reader has stopped, so the rest of the body is not
                // offered.
                if (!reader.feed(reinterpret_cast<const std::uint8_t*>(c.body.data()) + at, n)) break;
            }
            const std::string where = c.name + ", chunks of " + std::to_string(step);
            EXPECT_EQ(reader.isComplete(), c.complete) << where;
            EXPECT_EQ(reader.error(), c.error) << where;
            std::vector<std::string> data;
            for (const auto& p : recorder.parts) data.push_back(p.data);
            // The counts are compared first, so indexing both vectors by i stays in range.
            if (data.size() == c.data.size()) {
                for (std::size_t i = 0; i < data.size(); ++i) {
                    // Of a part cut short, all but at most a delimiter's length.
                    const bool cut = !c.complete && i + 1 == data.size();
                    // A part cut short may keep back fewer than a delimiter's 12 bytes, since they
                    // could still begin one. For "a delimiter's beginning only" the data is 200009
                    // bytes, so at least 200009 - 12 + 1 = 199998 must arrive. For "abc" (3 bytes,
                    // under 12) any prefix passes, even an empty one.
                    const std::size_t shortest = cut && c.data[i].size() >= d.size() ? c.data[i].size() - d.size() + 1 : 0;
                    EXPECT_TRUE(cut ? c.data[i].starts_with(data[i]) && data[i].size() >= shortest : data[i] == c.data[i])
                        << where << ", part " << i << ": " << data[i].size() << " bytes";
                }
            } else {
                ADD_FAILURE() << where << ": " << data.size() << " parts";
            }
            // Only a body that reached its close must have ended every part. A cut or refused body
            // may leave its last part open.
            if (c.complete) {
                for (const auto& p : recorder.parts) EXPECT_TRUE(p.ended) << where;
            }
        }
    }
}

TEST(MultipartReader, PartsAreCountedAndADelegateMayStopTheReading) {
    // One part more than allowed. The reader must refuse at the extra part, having passed on
    // exactly kMaxParts.
    std::vector<std::string> parts(MultipartReader::kMaxParts + 1, part("f", "x"));
    PartRecorder recorder;
    MultipartReader many(kBoundary, recorder);
    EXPECT_FALSE(many.feed(platform::toData(body(parts))));
    EXPECT_EQ(many.error(), MultipartReader::Error::TooManyParts);
    EXPECT_EQ(recorder.parts.size(), MultipartReader::kMaxParts);

    // Refusing the data of the first part makes the reader stop with the Stopped error.
    struct Stopper : PartRecorder {
        bool partData(const std::uint8_t*, std::size_t) override { return false; }
    } stopper;
    MultipartReader stopped(kBoundary, stopper);
    EXPECT_FALSE(stopped.feed(platform::toData(body({part("f", "abc")}))));
    EXPECT_EQ(stopped.error(), MultipartReader::Error::Stopped);
}

TEST(MultipartReader, TheBoundaryComesFromTheContentType) {
    struct Case {
        const char* contentType;
        std::optional<std::string> boundary;
    };
    // Type and parameter names match whatever their case, and a quoted value may hold ";" and
    // spaces. A missing, empty or unclosed value gives no boundary, and so does a type that is not
    // multipart.
    const Case cases[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundaryAb12", "----WebKitFormBoundaryAb12"},
        {"Multipart/Form-Data;BOUNDARY=x", "x"},
        {"multipart/form-data; charset=utf-8; boundary=\"a;b c\"", "a;b c"},
        {"multipart/mixed; boundary=abc; other=1", "abc"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"unclosed", std::nullopt},
        {"text/plain; boundary=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MultipartReader::boundaryOf(c.contentType), c.boundary) << c.contentType;
    // A boundary of 70 characters is accepted and one of 71 is refused.
    EXPECT_EQ(MultipartReader::boundaryOf("multipart/form-data; boundary=" + std::string(70, 'b')), std::string(70, 'b'));
    EXPECT_EQ(MultipartReader::boundaryOf("multipart/form-data; boundary=" + std::string(71, 'b')), std::nullopt);
}
